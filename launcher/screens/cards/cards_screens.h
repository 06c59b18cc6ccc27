// What the cards folder offers the other screens: the saves panel of the home dashboard, the
// game-patch page and the Memory Card Manager window of other consoles' profiles. UI thread
// only.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// The saves panel (inside an ImGui frame).
void panel_save_draw(LauncherModel *model, const LauncherTheme *theme);
// The game-patch page (inside an ImGui frame).
void draw_rom_patch(LauncherModel *model, const LauncherTheme *theme);

// The Memory Card Manager window.
namespace card_manager_ui {
extern bool exit_ready;  // the held-back quit may go on
// True when the manager has a service and either draft is dirty.
bool unsaved();
// The launcher's close while a draft is unsaved: the quit guard, the manager reopened.
void hold_quit(LauncherModel *model);
// The manager's window (inside an ImGui frame).
void draw(LauncherModel *model);
// Runs the queued native file dialog (the main loop, after presenting; blocks this thread
// while open).
void run_pending_dialog();
void shutdown();
}  // namespace card_manager_ui
