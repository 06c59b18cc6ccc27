// What the mods folder offers the other screens: the two pages of the mods view (view 4),
// drawn by the view dispatcher. UI thread only, inside an ImGui frame.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// The Features page (when the provider offers features).
void draw_mod_features(LauncherModel *model, const LauncherTheme *theme);
// The Installed packages page.
void draw_mod_packages(LauncherModel *model, const LauncherTheme *theme);
