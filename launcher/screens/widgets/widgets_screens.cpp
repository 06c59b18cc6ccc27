// Texts in a theme colour, the layout probe and the small pieces the card, saves, Transfer Pak
// and setup screens share (see widgets_screens.h).
#include "launcher/screens/widgets/widgets_screens.h"

#include <stdarg.h>
#include <stdio.h>

#include "launcher/shell/screen_basics.h"

// Draws texts and buttons in the theme's colours and tells an optional callback the name and
// rectangle of the item just drawn. While this pointer is null, screen_probe returns before any
// formatting, so its calls can stay in the drawing code.
ScreenItemProbe g_screen_item_probe = nullptr;

void screen_probe(const char *fmt, ...) {
  if (!g_screen_item_probe || !fmt) return;
  char name[64];
  va_list args;
  va_start(args, fmt);
  // A longer name is cut to 63 characters.
  vsnprintf(name, sizeof name, fmt, args);
  va_end(args);
  g_screen_item_probe(name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void screen_text(const ZodColor &color, const char *text, bool wrap) {
  ImGui::PushStyleColor(ImGuiCol_Text, screen_color(color));
  if (wrap)
    ImGui::TextWrapped("%s", tr(text));
  else
    ImGui::TextUnformatted(tr(text));
  ImGui::PopStyleColor();
}

void screen_text_as_is(const ZodColor &color, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, screen_color(color));
  // Unformatted, so a % sign in a name is drawn as it stands.
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

bool probed_button(const char *prefix, const char *label, bool enabled, const ImVec2 &size) {
  if (!enabled) ImGui::BeginDisabled();
  bool hit = ImGui::Button(launcher_i18n_text(label), size);
  if (!enabled) ImGui::EndDisabled();
  // Must follow the button directly, since the probe reads the last item's rectangle.
  screen_probe(enabled ? "%s.%s" : "%s.off.%s", prefix, label);
  return hit && enabled;
}
