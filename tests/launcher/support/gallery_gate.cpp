// The "picker" and "pieces" gallery pages of the launcher test host.
//
// "picker": the built-in file browser in its own window titled by the request, opened at
// ZOD_GALLERY_PICKER_DIR (the folder is taken as given, even when it cannot be listed) in
// the mode ZOD_GALLERY_PICKER_MODE ("open", the default, "save" or "folder") for NES ROMs;
// the callback prints "[picked] <path>" or "[picked] (null)" and the page ends with one
// "[picker] ..." line of the browser's state.
// "pieces": pieces of the mods screen and the game panel at fixed places: an author line
// whose links are listed in the opposite order, a binding editor, integer editors (number
// box and a scale-100 slider) and the placeholder cartridge of a missing cover.
#include <imgui.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/pickers/builtin_picker.h"
#include "launcher/screens/library/game_pieces.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/screens/mods/mod_pieces.h"
#include "support/gallery_gate.h"

namespace {

bool s_picker_page = false;
char s_pieces_out[128];
std::string s_pieces_changes;

VorelLauncherCModOption option(const char *key, const char *label, const char *value, int type, int64_t min,
                               int64_t max, int64_t step, int slider, int64_t scale) {
  VorelLauncherCModOption o{};
  snprintf(o.key, sizeof o.key, "%s", key);
  snprintf(o.label, sizeof o.label, "%s", label);
  snprintf(o.value, sizeof o.value, "%s", value);
  snprintf(o.default_value, sizeof o.default_value, "key:29");
  o.type = type;
  o.min = min;
  o.max = max;
  o.step = step;
  o.slider = slider;
  o.scale = scale;
  o.allow_wheel = 1;
  return o;
}

VorelLauncherCModOption s_options[3];
VorelLauncherCModAuthorLink s_links[2];

}  // namespace

bool gallery_gate_prepare(const char *name, LauncherModel *model) {
  if (gallery_cards_prepare(name, model)) return true;
  if (strcmp(name, "picker") == 0) {
    s_picker_page = true;
    const char *dir = getenv("ZOD_GALLERY_PICKER_DIR");
    const char *mode = getenv("ZOD_GALLERY_PICKER_MODE");
    PickRequest request;
    request.kind = (mode && strcmp(mode, "save") == 0) ? 1 : (mode && strcmp(mode, "folder") == 0) ? 2 : 0;
    request.title = request.kind == 1 ? "Save game file" : request.kind == 2 ? "Select folder" : "Select game file";
    if (request.kind != 2) request.filters = {"*.nes"};
    request.filter_label = "NES ROM";
    request.start_path = dir ? dir : "";
    request.on_done = [](const char *path) {
      printf("[picked] %s\n", path ? path : "(null)");
      fflush(stdout);
    };
    open_builtin_picker(model, std::move(request));
    if (dir) snprintf(g_picker.folder, sizeof g_picker.folder, "%s", dir);
    g_picker.name[0] = 0;
    return true;
  }
  if (strcmp(name, "pieces") == 0) {
    s_options[0] = option("fire", "Fire", "key:4,none,mouse:3", 4, 0, 0, 0, 0, 0);
    s_options[1] = option("speed", "Scroll speed", "abc", 2, 3, 200, 5, 0, 0);
    s_options[2] = option("gamma", "Gamma", "350", 2, 0, 1000, 1, 1, 100);
    snprintf(s_links[0].name, sizeof s_links[0].name, "Rin");
    snprintf(s_links[0].url, sizeof s_links[0].url, "https://example.org/rin");
    snprintf(s_links[1].name, sizeof s_links[1].name, "Dana");
    snprintf(s_links[1].url, sizeof s_links[1].url, "https://example.org/dana");
    return true;
  }
  return false;
}

void gallery_gate_draw(const char *name, LauncherModel *model, const LauncherTheme *theme) {
  if (gallery_cards_draw(name, model, theme)) return;
  if (strcmp(name, "picker") == 0) {
    if (g_picker.open) {
      ImGui::SetNextWindowPos(ImVec2(40, 30));
      ImGui::SetNextWindowSize(ImVec2(920, 700));
      std::string title = std::string(g_picker.title) + "###picker";
      ImGui::Begin(title.c_str(), nullptr,
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                       ImGuiWindowFlags_NoSavedSettings);
      draw_builtin_rom_picker_contents(model, theme, false);
      ImGui::End();
    }
    return;
  }
  if (strcmp(name, "pieces") != 0) return;
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                           ImGuiWindowFlags_NoSavedSettings;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("pieces", nullptr, flags);
  ImVec4 muted(theme->text_muted.r, theme->text_muted.g, theme->text_muted.b, 1);
  ImGui::SetCursorScreenPos(ImVec2(40, 30));
  ImGui::TextColored(muted, "MOD PIECES");
  ImGui::SetCursorScreenPos(ImVec2(40, 60));
  draw_linkified_mod_author("Dana and Rin", s_links, 2, theme);
  ImGui::SetCursorScreenPos(ImVec2(40, 100));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(600);
  for (int i = 0; i < 3; i++) {
    ImGui::PushID(i);
    bool changed = s_options[i].type == 4 ? draw_mod_binding_option(s_options[i], s_pieces_out)
                                          : draw_mod_integer_option(s_options[i], s_pieces_out, false);
    if (changed) {
      s_pieces_changes += std::string(s_options[i].key) + "=" + s_pieces_out + " ";
      snprintf(s_options[i].value, sizeof s_options[i].value, "%s", s_pieces_out);
    }
    ImGui::PopID();
  }
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::SetCursorScreenPos(ImVec2(40, 260));
  ImGui::TextColored(muted, "COVER PLACEHOLDER");
  ImGui::SetCursorScreenPos(ImVec2(40, 290));
  hero_boxart_centered(LauncherTexture{0, 0, 0}, 300, 400);
  ImGui::End();
}

void gallery_gate_shutdown(const char *name) {
  if (gallery_cards_shutdown(name)) return;
  if (strcmp(name, "picker") == 0) {
    printf("[picker] open=%d armed=%d folder=%s name=%s message=%s\n", g_picker.open ? 1 : 0,
           g_picker.overwrite_armed ? 1 : 0, g_picker.folder, g_picker.name, g_picker.message);
    if (g_picker.open) {
      const std::vector<PickerEntry> *entries = nullptr;
      builtin_picker_listing(&entries);
      printf("[picker-list]");
      for (const PickerEntry &e : *entries)
        printf(" %s%s", e.path.substr(e.path.find_last_of('/') + 1).c_str(), e.is_dir ? "/" : "");
      printf("\n");
    }
  } else if (strcmp(name, "pieces") == 0) {
    printf("[pieces] %s\n", s_pieces_changes.c_str());
  }
  fflush(stdout);
}
