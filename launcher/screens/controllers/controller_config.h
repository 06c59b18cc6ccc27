// The controller configuration page (view 2): for the configured player the input source,
// the dead zone, the accessory pak, mouse, motion and camera boxes, the binding table of the
// profile (the generic table, or the PlayStation grids), the light gun and the shortcut
// boxes; also the player tab row and the keyboard-file button used elsewhere. The page only
// arms captures in the model; binding_capture.h takes the input. UI thread only; the draw
// functions run inside an ImGui frame.
#pragma once

#include <stdint.h>

struct LauncherModel;
struct LauncherTheme;

// The "Auto Map All" pass of the generic table: the next step (-1 idle) and its player (-1).
// The capture's Escape ends the pass by setting the step to -1.
extern int s_automap_i;
extern int s_automap_player;

void draw_controller_config_view(LauncherModel *model, const LauncherTheme *theme);
// "Load from file" (140 wide) at the right edge of the line: loads a keyboard profile file
// onto the 0-based player and starts the profile row's note.
void draw_kb_load_file_button(LauncherModel *model, int player);

// The binding table's shape: columns and, per cell, the button it shows.
struct BindTableShape {
  int columns;     // 1..4, or the layout's column count
  int cells;       // the number of cells (the button count)
  int button[24];  // button index per cell (row-major)
};
// The shape for n buttons (clamped to 0..24): a layout of cols x rows (column-major button
// indices, layout_len entries readable) is used when cols x rows == n and the layout holds
// that many entries, else columns = clamp(floor(available / column_w), 1, 4) in button order.
BindTableShape bind_table_shape(int n, const int32_t *layout, int layout_len, int layout_cols, int layout_rows,
                                float available, float column_w);
// The dead-zone slider's upper end for a stored value (50, or 100 from 51 on).
int deadzone_slider_max(int stored);
// The selection of the tab rows after a step: count clamped to 1..8, selected clamped into
// range, then moved by step with a floored modulo. count <= 0 answers 0.
int vui_tab_step(int count, int selected, int step);
