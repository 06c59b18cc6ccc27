// Extras-less default: no game supplies a table of extras. A program that carries a game
// defines rez_host_extras in its own objects, and this one is then never linked.
#include "runtime/rez_session.h"

const rez_host_extras_table *rez_host_extras() { return nullptr; }
