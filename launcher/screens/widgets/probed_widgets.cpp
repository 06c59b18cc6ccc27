// Small pieces the card, saves, Transfer Pak and setup screens share.
#include "launcher/screens/widgets/probed_widgets.h"

#include "launcher/launcher_text.h"
#include "launcher/screens/widgets/screens_common.h"

bool probed_button(const char *prefix, const char *label, bool enabled, const ImVec2 &size) {
  if (!enabled) ImGui::BeginDisabled();
  bool hit = ImGui::Button(launcher_i18n_text(label), size);
  if (!enabled) ImGui::EndDisabled();
  // Reports the last drawn item, so nothing may be drawn between the button and this call; the
  // name uses the untranslated label and so does not change with the language.
  screen_probe(enabled ? "%s.%s" : "%s.off.%s", prefix, label);
  return hit && enabled;
}

const char *path_last_component(const char *path) {
  if (!path) return "";
  const char *name = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}
