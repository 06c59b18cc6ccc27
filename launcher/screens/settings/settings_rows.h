// Settings rows: a muted label on the left and one control on the right, the control width
// from the widest choice, the label tooltips, the rows whose whole behaviour is local
// (fullscreen, run-ahead, window scale, vsync locked by a mod, aspect, render pipeline, audio
// buffer), the grouping of built-in settings packages, the file-pick callbacks of the
// display, shader and audio rows, and the per-frame hand-over of the window's logical size.
// UI thread only; the draw functions run inside an ImGui frame.
#pragma once

struct LauncherModel;
struct LauncherTheme;
struct LauncherPlatform;

// Set by the PlayStation settings page while it draws: labels sit in a left column.
extern bool g_psx_compact_settings;

// The label, in text_muted, then the same line after the theme's horizontal spacing.
void row_label(const char *label, const LauncherTheme *theme);
// The label of a row whose control is control_w wide: the control ends at the right edge
// (normal) or starts beside the label column (compact).
void row_label_right(const char *label, const LauncherTheme *theme, float control_w);
// Raises *max_w (a float) to the width of the translated text (cycle-label visitor).
void settings_measure_label(const char *text, void *max_w);
// The control width of a row (at least 150 in normal mode, at most 230 in compact mode).
float settings_fit_w(const char *label, const LauncherTheme *theme, float content_w, bool with_arrow);
typedef void (*SettingsCycleFn)(LauncherModel *model);
typedef const char *(*SettingsLabelFn)(const LauncherModel *model);
float settings_cycle_w(const LauncherModel *model, const char *label, const LauncherTheme *theme,
                       SettingsCycleFn cycle_fn, SettingsLabelFn label_fn);
// The settings page a built-in package belongs to ("Display", "General", "Runtime"), or null.
const char *launcher_settings_group(const char *package_id);

// The label's tooltip of the table, or null.
const char *settings_row_tooltip(const char *label);

void row_fullscreen(LauncherModel *model, const LauncherTheme *theme);
void row_run_ahead(LauncherModel *model, const LauncherTheme *theme);
void row_window_scale(LauncherModel *model, const LauncherTheme *theme);
// The locked "Off" vsync row while an enabled mod feature forces vsync off: 1 when drawn, 0
// (nothing drawn) otherwise.
int draw_vsync_overridden_row(LauncherModel *model, const LauncherTheme *theme);
void draw_aspect_row(LauncherModel *model, const LauncherTheme *theme);
void draw_render_pipeline_controls(LauncherModel *model, const LauncherTheme *theme);
// The audio buffer slider over *value_ms; 1 when the value changed.
int draw_audio_buffer_slider(const char *id, int *value_ms);
// The slider step (0..32) of a buffer length and its word ("Experimental", ...).
int audio_buffer_step(int value_ms, const char **word);

// Hands the platform's logical size, scale and (where the driver allows) the global mouse
// position to ImGui; once per frame before the ImGui frame starts.
void apply_logical_display(LauncherPlatform *platform);

// File-pick completions (path null: cancelled, nothing happens).
void settings_msu1_dir_picked(LauncherModel *model, const char *path);
void settings_hdpack_dir_picked(LauncherModel *model, const char *path);
void settings_shader_picked(LauncherModel *model, const char *path);
