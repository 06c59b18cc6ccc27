// The one place where the launcher meets Dear ImGui 1.86 for calls that later versions
// offer: font rasterizer density, text links, the navigation cursor colour, self-sizing
// child regions, the indeterminate progress bar and item tooltips. Everything else calls
// ImGui directly. Header only; UI thread only.
//
// Emoji sprite i stands in display text as the private code point
// LAUNCHER_EMOJI_CODEPOINT_BASE + i (at most LAUNCHER_EMOJI_SPRITE_MAX sprites). The native
// build's Dear ImGui (scripts/build-imgui) has 32-bit characters (IMGUI_USE_WCHAR32), so
// emoji typed or pasted into text fields arrive whole; a 16-bit build drops characters above
// U+FFFF in its input handling.
#pragma once

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <math.h>
#include <stdarg.h>
#include <stdint.h>

inline constexpr uint32_t LAUNCHER_EMOJI_CODEPOINT_BASE = 0xE000;
inline constexpr int LAUNCHER_EMOJI_SPRITE_MAX = 1024;

// The navigation cursor (NavCursor in later versions).
inline constexpr ImGuiCol COMPAT_COL_NAV_CURSOR = ImGuiCol_NavHighlight;

// Keeps the navigation cursor shown even after the mouse moved (ZOD_NAV_ALWAYS); call once
// per frame after ImGui::NewFrame.
inline void compat_nav_cursor_always_visible(void) {
  if (ImGuiContext *g = ImGui::GetCurrentContext()) g->NavDisableHighlight = false;
}

// Moves the keyboard focus to the last drawn item and shows the navigation cursor on it
// (SetKeyboardFocusHere reaches only text fields in 1.86).
inline void compat_focus_last_item(void) {
  ImGuiContext &g = *ImGui::GetCurrentContext();
  if (!g.CurrentWindow || !g.LastItemData.ID) return;
  ImGui::SetFocusID(g.LastItemData.ID, g.CurrentWindow);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

// Return or keypad Enter went down while the last drawn item has the keyboard focus (1.86
// activates buttons with Space only).
inline bool compat_enter_on_last_item(void) {
  if (!ImGui::IsItemFocused()) return false;
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

// Colour of text links (TextLink in later versions); apply_scale sets it from the theme.
inline ImVec4 g_compat_text_link_color = ImVec4(0.6f, 0.4f, 1.0f, 1.0f);

// Rasterizer density: fonts are rasterized at size x density and shown at 1 / density, so
// glyphs stay sharp on scaled displays. compat_font_config fills the size; call
// compat_apply_font_density after the atlas is built.
inline float g_compat_font_density = 1.0f;

inline void compat_font_config(ImFontConfig *config, float size_pixels, float density) {
  if (!(density > 0.0f)) density = 1.0f;
  g_compat_font_density = density;
  config->SizePixels = size_pixels * density;
}

inline void compat_apply_font_density(void) { ImGui::GetIO().FontGlobalScale = 1.0f / g_compat_font_density; }

// Opens a web address; tests replace it to watch what a text link opens.
using CompatOpenUrlFn = int (*)(const char *url);
inline int compat_open_url_sdl(const char *url) { return SDL_OpenURL(url) == 0; }
inline CompatOpenUrlFn g_compat_open_url = compat_open_url_sdl;

// A clickable text in the link colour, underlined while hovered. True when clicked; with a
// url the link also opens it.
inline bool compat_text_link(const char *label, const char *url = nullptr) {
  ImGui::PushStyleColor(ImGuiCol_Text, g_compat_text_link_color);
  ImGui::TextUnformatted(label);
  ImGui::PopStyleColor();
  bool hovered = ImGui::IsItemHovered();
  bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  if (hovered) {
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(g_compat_text_link_color), 1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  if (clicked && url && g_compat_open_url) g_compat_open_url(url);
  return clicked;
}

// Self-sizing child region: the height is the one its content took last frame (per id).
inline bool compat_begin_child_auto_height(const char *id, float width, bool border = false,
                                           ImGuiWindowFlags flags = 0) {
  ImGuiStorage *storage = ImGui::GetStateStorage();
  ImGuiID key = ImGui::GetID(id) ^ 0x5A17C0DEu;
  float height = storage->GetFloat(key, 1.0f);
  bool open = ImGui::BeginChild(id, ImVec2(width, height), border, flags | ImGuiWindowFlags_NoScrollbar);
  return open;
}

inline void compat_end_child_auto_height(const char *id) {
  float content = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
  ImGui::EndChild();
  ImGuiStorage *storage = ImGui::GetStateStorage();
  ImGuiID key = ImGui::GetID(id) ^ 0x5A17C0DEu;
  storage->SetFloat(key, content > 1.0f ? content : 1.0f);
}

// A progress bar; a negative fraction draws the indeterminate form (a moving block).
inline void compat_progress_bar(float fraction, const ImVec2 &size, const char *overlay = nullptr) {
  if (fraction >= 0.0f) {
    ImGui::ProgressBar(fraction, size, overlay);
    return;
  }
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::ProgressBar(0.0f, size, overlay ? overlay : "");
  ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  float w = b.x - a.x;
  float t = (float)fmod(ImGui::GetTime() * 0.8, 1.0);
  float x0 = a.x + (t * 1.3f - 0.3f) * w, x1 = x0 + 0.3f * w;
  if (x0 < a.x) x0 = a.x;
  if (x1 > b.x) x1 = b.x;
  if (x1 > x0)
    ImGui::GetWindowDrawList()->AddRectFilled(
        ImVec2(x0, a.y), ImVec2(x1, b.y), ImGui::GetColorU32(ImGuiCol_PlotHistogram), ImGui::GetStyle().FrameRounding);
  (void)pos;
}

// A tooltip for the last item while it is hovered.
inline void compat_set_item_tooltip(const char *fmt, ...) {
  if (!ImGui::IsItemHovered()) return;
  va_list args;
  va_start(args, fmt);
  ImGui::SetTooltipV(fmt, args);
  va_end(args);
}
