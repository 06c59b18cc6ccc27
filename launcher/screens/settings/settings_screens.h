// What the settings folder offers the other screens: the settings page (view 1) and the
// display, sound and system panels of the home dashboard. UI thread only, inside an ImGui
// frame.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// The settings page (view 1).
void draw_settings(LauncherModel *model, const LauncherTheme *theme);
// The dashboard's display, sound and system panels.
void panel_video_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_audio_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_system_draw(LauncherModel *model, const LauncherTheme *theme);
