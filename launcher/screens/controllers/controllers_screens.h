// What the controllers folder offers the other screens: the table of connected controllers
// and the controller pictures, the player-tab look and tab rows, the controller
// configuration view and the Transfer Pak card body. UI thread only, inside an ImGui frame
// unless a comment says otherwise.
#pragma once

#include <stdint.h>

#include "launcher/launcher_pad_info.h"
#include "launcher/shell/launcher_gl.h"

struct LauncherModel;
struct LauncherTheme;

// Connected controllers (at most eight rows), filled by the main loop every frame through
// launcher_input_poll; the source lists and the capture read them.
extern LauncherPadInfo g_pads[LAUNCHER_PAD_SLOTS];
extern int g_pad_count;

// Controller pictures, loaded by the main loop (id 0 when not loaded): the generic pad, the
// digital and analog pads of profiles with a pad picture, and the host's fixed controller.
extern LauncherTexture g_pad, g_pad_digital, g_pad_analog, g_fixed_controller;

// Colours and metrics of the player tabs (built from the theme by dash_tabs_look).
struct VuiPlayerTabsLook {
  uint32_t tab;          // control
  uint32_t tab_hovered;  // control_hovered
  uint32_t strip;        // panel
  uint32_t border;       // border
  uint32_t text_muted;   // text_muted
  uint32_t text;         // text
  uint32_t selected;     // accent
  uint32_t dot;          // good
  uint32_t dot_off;      // text_muted
  float height;          // 34
  float gap;             // 4
  float rounding;        // the theme's frame rounding (6)
};

// Draws at most eight tabs in rows of at most per_row; a nonzero step moves the selection
// by that step with wrap-around first. Returns the selected index. icons may be null.
int vui_tab_rows(const char *id, int count, int current, const char *const *labels, const bool *dots, float width,
                 const VuiPlayerTabsLook &look, int per_row, int step, const LauncherTexture *icons);

// The controller configuration view.
void panel_controller_config_draw(LauncherModel *model, const LauncherTheme *theme);
// The Transfer Pak card body of a port.
void pak_body_transfer(LauncherModel *model, const LauncherTheme *theme, int port);
