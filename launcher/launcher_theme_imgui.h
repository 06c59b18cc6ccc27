// The launcher theme as Dear ImGui colours: one table for the launcher's windows, its dialogs
// and the in-game overlays (state browser, rewind, the game's own overlay), so that every
// title bar, button, slider, tab and progress bar of the program has the launcher's look.
// Header only: included by code that draws with Dear ImGui.
#pragma once

#include <imgui.h>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_theme.h"

inline ImVec4 launcher_theme_imgui_color(const ZodColor &c, float alpha_scale = 1.0f) {
  return ImVec4(c.r, c.g, c.b, c.a * alpha_scale);
}

// Fills the colour table c (ImGuiCol_COUNT entries) from the theme; nothing for a null theme.
inline void launcher_theme_imgui_colors(const LauncherTheme *t, ImVec4 *c) {
  if (!t || !c) return;
  auto v4 = [](const ZodColor &z) { return launcher_theme_imgui_color(z); };
  c[ImGuiCol_Text] = v4(t->text);
  c[ImGuiCol_TextDisabled] = v4(t->text_muted);
  c[ImGuiCol_WindowBg] = v4(t->background);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = v4(t->panel);
  c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = v4(t->border);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = v4(t->control);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
      c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = v4(t->control_hovered);
  c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = v4(t->accent);
  c[COMPAT_COL_NAV_CURSOR] = v4(t->focus_ring);
  // Title bars (dialogs, the state browser), sliders, tabs, grips, tables and progress bars.
  c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgCollapsed] = c[ImGuiCol_MenuBarBg] = v4(t->panel);
  c[ImGuiCol_TitleBgActive] = v4(t->accent_dim);
  c[ImGuiCol_ScrollbarGrabActive] = c[ImGuiCol_SeparatorActive] = c[ImGuiCol_ResizeGripActive] = v4(t->accent);
  c[ImGuiCol_SeparatorHovered] = c[ImGuiCol_ResizeGripHovered] = v4(t->control_hovered);
  c[ImGuiCol_ResizeGrip] = v4(t->border);
  c[ImGuiCol_SliderGrab] = v4(t->accent);
  c[ImGuiCol_SliderGrabActive] = v4(t->accent2);
  c[ImGuiCol_Tab] = c[ImGuiCol_TabUnfocused] = v4(t->control);
  c[ImGuiCol_TabHovered] = v4(t->control_hovered);
  c[ImGuiCol_TabActive] = c[ImGuiCol_TabUnfocusedActive] = v4(t->accent_dim);
  c[ImGuiCol_PlotLines] = c[ImGuiCol_PlotHistogram] = v4(t->accent);
  c[ImGuiCol_PlotLinesHovered] = c[ImGuiCol_PlotHistogramHovered] = v4(t->accent2);
  c[ImGuiCol_TableHeaderBg] = v4(t->panel_hovered);
  c[ImGuiCol_TableBorderStrong] = c[ImGuiCol_TableBorderLight] = v4(t->border);
  c[ImGuiCol_TextSelectedBg] = launcher_theme_imgui_color(t->accent, 0.45f);
  c[ImGuiCol_DragDropTarget] = v4(t->accent2);
  c[ImGuiCol_NavWindowingHighlight] = v4(t->focus_ring);
  c[ImGuiCol_NavWindowingDimBg] = c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.55f);
}
