// Stand-ins for the other share of the screens until each of its pieces lands: the panels
// draw nothing, the tab rows only apply the step, the local seat is 0, the online name is
// empty and the lobby connection and host addresses start nothing. Each piece that
// lands removes its stand-in from this file.
#include "launcher/screens/screens_common.h"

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

int np_guess_local_seat(const LauncherModel *) { return 0; }

const char *np_effective_name(const LauncherModel *) { return ""; }

void np_connect_and_list(LauncherModel *) {}

void np_refresh_host_ip(LauncherModel *) {}
