// The launcher's main window, one frame at a time: header, top bar, the current view's body,
// the footer and every launcher-wide dialog, with the current view kept in step with the
// netplay lobby. The main loop calls draw_ui once per frame while no commit job and no
// prepare job runs. UI thread only.
#pragma once

#include <stddef.h>

struct LauncherModel;
struct LauncherTheme;

// Draws one frame of the main window; width is the platform window's width (for the
// dashboard).
void draw_ui(LauncherModel *model, const LauncherTheme *theme, float width);

// The match-settings panel of the lobby room has taken the room's settings (cleared when
// the player enters or leaves a room).
extern bool g_lobby_settings_synced;

// ---- The dispatcher's rules, apart from drawing ----

// Keeps the view in step with the lobby: into the room (7) while in a lobby, back to the
// browser (3) with the room's state cleared when the lobby ended. Returns the view.
int dispatcher_lobby_presence(LauncherModel *model);
// The top bar has "< Back" on this view: not on the home view, the lobby room (its mods line
// stands there) or the sign-in page (its own Back goes to the same place).
bool dispatcher_top_bar_back(int view);
// The Join Direct dialog's explanation.
const char *dispatcher_join_direct_help(void);
// The target of "< Back" on a view: 8 from the browser (3) and the sign-in (9), else 0.
int dispatcher_back_target(int view);
// The home view's top-bar buttons in order ("Settings", "Mods", "Assist Tools", "Credits"):
// their count, at most max labels written.
int dispatcher_home_buttons(const LauncherModel *model, const char **labels, int max);
// The lobby room's header line: "LOBBY" without a mod provider, else "Mods: vanilla match",
// "Mods: %s" or "Mods: %s +%d more" over the enabled, listed features (cut to 191 bytes).
void dispatcher_mods_line(const LauncherModel *model, char *out, size_t out_size);
// The fast-forward slider of the assist tools page is shown.
bool dispatcher_ff_slider_shown(const LauncherModel *model);
// "Join Direct" may be pressed: a host and a port of digits only from 1 to 65535.
bool dispatcher_join_direct_enabled(const char *host, const char *port);
// "Join Direct" pressed: 1 joined (dialog closes), 0 refused (the reason in the status line,
// the dialog stays), -1 nothing to call.
int dispatcher_join_direct(LauncherModel *model);
// "Join" of the password dialog for the selected lobby row: as dispatcher_join_direct.
int dispatcher_join_lobby(LauncherModel *model);
