// Stand-ins for the other share of the screens until each of its pieces lands: the panels
// draw nothing, the tab rows only apply the step, and the lobby connection and host
// addresses start nothing. Each piece that
// lands removes its stand-in from this file.
#include "launcher/screens/screens_common.h"
#include "launcher/screens/screens_second_share.h"

// ---- Bodies, dialogs and services of later pieces (launcher/screens/screens_second_share.h) ----

void draw_lobby(LauncherModel *, const LauncherTheme *) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_host_modal(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_automatch_modal(LauncherModel *, const LauncherTheme *) {}
int np_debug_lan_command(LauncherModel *, const char *) { return -1; }
