// Editors of the bindings that are not controller buttons: the assist (or host shortcut)
// actions with a keyboard key and a controller button or chord each, the hotkeys panel, and
// the labels of stored pad binding values. The editors only arm captures in the model and
// show the result; binding_capture.h takes the input. UI thread only.
//
// Pad binding values: 0 or less unbound; 1..99 a controller button (value - 1); 100..999 an
// axis direction (SDL axis value / 2 - 50, odd positive); 1000 and more a chord (value - 1000
// is the mask of SDL controller buttons 0..31).
#pragma once

#include <stddef.h>

struct LauncherModel;
struct LauncherTheme;

// Short name of an SDL controller button ("a", "select", "l1", ...; "button" when SDL has
// none). The text is constant.
const char *settings_pad_button_label(int button);
// Writes the label of a pad binding value into out (cut to size, always terminated).
void settings_pad_label(int value, char *out, size_t size);
// The label of a key binding: "(unbound)", "Mouse1".."Mouse5" or SDL's scancode name.
const char *settings_key_label(int value);

// The assist editor with its table id ("assist_binds" or "controller_shortcuts"); callers
// draw it only when assist_count is above 0 and the action names exist.
void draw_assist_binding_editor(LauncherModel *model, const LauncherTheme *theme,
                                const char *table_id);
void draw_assist_pad_chord_hint(const LauncherModel *model, const LauncherTheme *theme);
bool assist_pad_column_available(const LauncherModel *model);
// The registry's "hotkeys" panel.
void panel_hotkeys_draw(LauncherModel *model, const LauncherTheme *theme);
// The hotkeys the panel shows (indices 0..20, ascending) into out[21]; returns the count.
int hotkeys_shown(const LauncherModel *model, int out[21]);
// Columns of the hotkeys table for an available width (1..3).
int hotkeys_columns(float available_width);
