// Stand-ins for the other share of the screens until each of its pieces lands: the panels
// draw nothing, the tab rows only apply the step, and the lobby connection and host
// addresses start nothing. Each piece that
// lands removes its stand-in from this file.
#include "launcher/screens/screens_common.h"
#include "launcher/screens/screens_second_share.h"

void panel_game_draw(LauncherModel *, const LauncherTheme *) {}
void panel_save_draw(LauncherModel *, const LauncherTheme *) {}
void panel_video_draw(LauncherModel *, const LauncherTheme *) {}
void panel_audio_draw(LauncherModel *, const LauncherTheme *) {}
void panel_system_draw(LauncherModel *, const LauncherTheme *) {}
void panel_controller_config_draw(LauncherModel *, const LauncherTheme *) {}

int vui_tab_rows(const char *, int count, int current, const char *const *, const bool *, float,
                 const VuiPlayerTabsLook &, int, int step, const LauncherTexture *) {
  if (count <= 0) return 0;
  if (count > 8) count = 8;
  int index = current;
  if (step) index = ((index + step) % count + count) % count;
  return index;
}

void pak_body_transfer(LauncherModel *, const LauncherTheme *, int) {}

// ---- Bodies, dialogs and services of later pieces (launcher/screens/screens_second_share.h) ----

void draw_settings(LauncherModel *, const LauncherTheme *) {}
void draw_lobby(LauncherModel *, const LauncherTheme *) {}
void draw_mod_features(LauncherModel *, const LauncherTheme *) {}
void draw_mod_packages(LauncherModel *, const LauncherTheme *) {}
void draw_rom_patch(LauncherModel *, const LauncherTheme *) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme *) {}
void draw_setup_wizard_modal(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_host_modal(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_automatch_modal(LauncherModel *, const LauncherTheme *) {}
int np_debug_lan_command(LauncherModel *, const char *) { return -1; }

namespace card_manager_ui {
bool exit_ready = false;
bool unsaved() { return false; }
void hold_quit(LauncherModel *) {}
void draw(LauncherModel *) {}
void run_pending_dialog() {}
void shutdown() {}
}  // namespace card_manager_ui
