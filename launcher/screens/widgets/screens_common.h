// What the controller, settings and dashboard screens share: the table of connected
// controllers, the controller pictures, the player-tab look, the screens' colour helpers and
// the pieces of the other share of the screens that these call (game, saves, video, audio,
// system and controller-configuration panels, the tab rows, the Transfer Pak body and the
// local seat guess). UI thread only, inside an ImGui frame unless a comment says otherwise.
#pragma once

#include <imgui.h>
#include <stdint.h>

#include "launcher/launcher_theme.h"
#include "launcher/shell/launcher_gl.h"
#include "launcher/shell/launcher_input.h"
#include "launcher/screens/online/online_name.h"
#include "launcher/screens/frame/screens_second_share.h"

struct LauncherModel;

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

// A theme colour as an ImGui colour.
inline ImVec4 screen_color(const ZodColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
// Draws a (translated) text in a theme colour; wrapped when wrap is set.
void screen_text(const ZodColor &color, const char *text, bool wrap = false);
// Draws a text as it is (already translated, or a name) in a theme colour.
inline void screen_text_as_is(const ZodColor &color, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, screen_color(color));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// ---- The other share of the screens (a null provider stands in until each lands) ----

void panel_game_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_save_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_video_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_audio_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_system_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_controller_config_draw(LauncherModel *model, const LauncherTheme *theme);
// Draws at most eight tabs in rows of at most per_row; a nonzero step moves the selection
// by that step with wrap-around first. Returns the selected index. icons may be null.
int vui_tab_rows(const char *id, int count, int current, const char *const *labels, const bool *dots, float width,
                 const VuiPlayerTabsLook &look, int per_row, int step, const LauncherTexture *icons);
// The Transfer Pak card body of a port.
void pak_body_transfer(LauncherModel *model, const LauncherTheme *theme, int port);
// Rebuilds the addresses a hosted room advertises.
void np_refresh_host_ip(LauncherModel *model);

// ---- Layout probe ----

// Called with a name and the rectangle of the last drawn item for the named pieces of these
// screens (player card controls, pak cards, hotkey buttons, dashboard regions); null (the
// default) reports nothing. Tests and galleries read layouts through it.
typedef void (*ScreenItemProbe)(const char *name, const ImVec2 &min, const ImVec2 &max);
extern ScreenItemProbe g_screen_item_probe;
// Reports the last item's rectangle under name (printf-style) when a probe is installed.
void screen_probe(const char *fmt, ...);
