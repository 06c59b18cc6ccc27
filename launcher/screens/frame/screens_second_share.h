// The pieces of the other share of the screens that the main loop, the view dispatcher and
// the footer call: view bodies, dialogs, the lobby footers, the online settings calls, the
// netplay script commands and the Memory Card Manager. UI thread only.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// View bodies.
void draw_settings(LauncherModel *model, const LauncherTheme *theme);             // view 1
void draw_netplay(LauncherModel *model, const LauncherTheme *theme);              // view 3
void draw_lobby(LauncherModel *model, const LauncherTheme *theme);                // view 7
void draw_netplay_mode_page(LauncherModel *model, const LauncherTheme *theme);    // view 8
void draw_netplay_signin_page(LauncherModel *model, const LauncherTheme *theme);  // view 9
void draw_mod_features(LauncherModel *model, const LauncherTheme *theme);
void draw_mod_packages(LauncherModel *model, const LauncherTheme *theme);
void draw_rom_patch(LauncherModel *model, const LauncherTheme *theme);
// The lobby browser's and the lobby room's footers.
void draw_lobby_footer(LauncherModel *model, const LauncherTheme *theme);

// Dialogs with their own request state.
void draw_setup_wizard_modal(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_player_modal(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_host_modal(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_automatch_modal(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_report_modal(LauncherModel *model, const LauncherTheme *theme);

// The network settings file, and connecting to the lobby server and listing its rooms.
void np_save_network_settings(LauncherModel *model);
void np_connect_and_list(LauncherModel *model);
// The "netplay:" command of the UI script: 1 done, 0 again next step, -1 refused.
int np_debug_lan_command(LauncherModel *model, const char *argument);

// The Memory Card Manager window of other consoles' profiles.
namespace card_manager_ui {
extern bool exit_ready;  // the held-back quit may go on
// True when either edited card has unsaved changes.
bool unsaved();
// Holds back the window's close: the manager opens and asks what to do with the cards.
void hold_quit(LauncherModel *model);
void draw(LauncherModel *model);
// Shows a pending native file dialog of the manager (blocks this thread while open).
void run_pending_dialog();
void shutdown();
}  // namespace card_manager_ui
