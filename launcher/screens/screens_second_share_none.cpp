// Stand-ins for the other share of the screens until each of its pieces lands: the panels
// draw nothing, the tab rows only apply the step, and the lobby connection and host
// addresses start nothing. Each piece that
// lands removes its stand-in from this file.
#include "launcher/screens/screens_common.h"
#include "launcher/screens/screens_second_share.h"

// ---- Bodies, dialogs and services of later pieces (launcher/screens/screens_second_share.h) ----

