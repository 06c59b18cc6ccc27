// Stand-ins for the other share of the screens until each of its pieces lands: the panels
// draw nothing, the tab rows only apply the step, and the lobby connection and host
// addresses start nothing. Each piece that
// lands removes its stand-in from this file.
#include "launcher/screens/screens_common.h"
#include "launcher/screens/screens_second_share.h"

void panel_save_draw(LauncherModel *, const LauncherTheme *) {}

void pak_body_transfer(LauncherModel *, const LauncherTheme *, int) {}

// ---- Bodies, dialogs and services of later pieces (launcher/screens/screens_second_share.h) ----

void draw_rom_patch(LauncherModel *, const LauncherTheme *) {}
void draw_setup_wizard_modal(LauncherModel *, const LauncherTheme *) {}

namespace card_manager_ui {
bool exit_ready = false;
bool unsaved() { return false; }
void hold_quit(LauncherModel *) {}
void draw(LauncherModel *) {}
void run_pending_dialog() {}
void shutdown() {}
}  // namespace card_manager_ui
