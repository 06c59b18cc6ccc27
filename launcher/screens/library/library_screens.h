// What the library folder offers the other screens: the game panel of the home dashboard and
// the setup wizard's dialog. UI thread only, inside an ImGui frame.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// The game panel (cover, title, image details, Play).
void panel_game_draw(LauncherModel *model, const LauncherTheme *theme);
// The setup wizard's dialog with its own request state.
void draw_setup_wizard_modal(LauncherModel *model, const LauncherTheme *theme);
