// TEMPORARY: definitions the machine reads before their own modules are on main. Each one is
// deleted here when its real module lands.
#include "core/hw_prg_guard.h"

uint8_t hw_prg_modified = 0;
uint8_t hw_prg_data_modified = 0;
