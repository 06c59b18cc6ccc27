// Editors of the bindings that are not controller buttons: the assist (or host shortcut)
// actions with a keyboard key and a controller button or chord each, the hotkeys panel, and
// the labels of stored pad binding values (launcher_input_names.h). The editors only arm
// captures in the model and show the result; binding_capture.h takes the input. UI thread only.
#pragma once

#include <stddef.h>

#include "launcher/launcher_input_names.h"  // the labels of stored key and pad bindings

struct LauncherModel;
struct LauncherTheme;

// The assist editor with its table id ("assist_binds" or "controller_shortcuts"); callers
// draw it only when assist_count is above 0 and the action names exist.
void draw_assist_binding_editor(LauncherModel *model, const LauncherTheme *theme, const char *table_id);
void draw_assist_pad_chord_hint(const LauncherModel *model, const LauncherTheme *theme);
bool assist_pad_column_available(const LauncherModel *model);
// The registry's "hotkeys" panel.
void panel_hotkeys_draw(LauncherModel *model, const LauncherTheme *theme);
// The hotkeys the panel shows (indices 0..20, ascending) into out[21]; returns the count.
int hotkeys_shown(const LauncherModel *model, int out[21]);
// Columns of the hotkeys table for an available width (1..3).
int hotkeys_columns(float available_width);
