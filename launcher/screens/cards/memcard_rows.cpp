// Memory-card slot rows (host-managed and launcher-managed), the Browse/New buttons and the
// 15-block usage strip.
#include "launcher/launcher_files.h"
#include "launcher/screens/cards/memcard_rows.h"

#include <imgui.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/library/dashboard.h"
#include "launcher/screens/frame/launcher_main_loop.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"

namespace {

// Draws one memory-card slot per call, in two forms. The host-managed form takes its label, status
// and dialog patterns from the host's card table and hands path changes to
// launcher_model_select_card_path. The launcher-managed form reads path and switch from the
// settings record and adds a picture, the block strip and the Browse and New buttons. Nothing is
// cached here: each frame reads the model again, and a click either calls a model function or
// opens a picker whose callback does.
bool button(const char *label, bool enabled, const ImVec2 &size = ImVec2(0, 0)) {
  return probed_button("memcard", label, enabled, size);
}

std::vector<std::string> descriptor_patterns(const LauncherHostCardDescriptor *d) {
  std::vector<std::string> out;
  if (!d || !d->patterns) return out;
  for (int32_t i = 0; i < d->pattern_count; i++)
    if (d->patterns[i]) out.push_back(d->patterns[i]);
  return out;
}

// Null when the host has no card table or slot lies outside 0..card_count-1, and the slot row then
// falls back to generic texts. The array must really hold LauncherHostCardDescriptor entries, as
// the cast decides the stride.
const LauncherHostCardDescriptor *descriptor(const LauncherModel *m, int slot) {
  const LauncherHostCardService *svc = m->host_card_service;
  if (!svc || !svc->card_descriptors || slot < 0 || slot >= svc->card_count) return nullptr;
  return (const LauncherHostCardDescriptor *)svc->card_descriptors + slot;
}

}  // namespace

int memcard_used_count(uint16_t mask) {
  int n = 0;
  for (int i = 0; i < 15; i++) n += (mask >> i) & 1;
  return n;
}

std::string memcard_display_name(const char *path, int slot) {
  const char *name = path ? lm_file_name_part(path) : "";
  // Declared outside the if because name may point into it until the copy below is made.
  char fallback[64];
  if (!name[0]) {
    snprintf(fallback, sizeof fallback, "%s %d", tr("Memory Card"), slot + 1);
    name = fallback;
  }
  char cut[40];
  launcher_text_copy(cut, sizeof cut, name);
  return cut;
}

// 56 is the 14 gaps of 4 pixels between 15 boxes. A width of 201 gives 145 / 15 = 9.666, rounded
// down to 9.66 so that the row stays within the width; from 326 up the side is 18.
float memcard_box_side(float available_width) {
  float side = (available_width - 56) / 15;
  if (side > 18) side = 18;
  // A narrow region would give a zero or negative side: a box is always at least a pixel.
  return side < 1 ? 1 : floorf(side * 100) / 100;
}

// The boxes go straight to the window's draw list, which does not move the layout cursor, so box i
// is placed by hand at i * (side + 4) from the start.
void memcard_block_strip(const LauncherTheme *theme, uint16_t mask) {
  float side = memcard_box_side(ImGui::GetContentRegionAvail().x);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImU32 on = ImGui::GetColorU32(screen_color(theme->accent));
  ImU32 off = ImGui::GetColorU32(screen_color(theme->control));
  ImU32 edge = ImGui::GetColorU32(screen_color(theme->background));
  for (int i = 0; i < 15; i++) {
    ImVec2 a(p.x + i * (side + 4), p.y), b(a.x + side, a.y + side);
    dl->AddRectFilled(a, b, (mask >> i) & 1 ? on : off, 3);
    dl->AddRect(a, b, edge, 3, 0, 1);
    if (g_screen_item_probe) {
      char name[24];
      snprintf(name, sizeof name, "memcard.box%d%s", i, (mask >> i) & 1 ? ".used" : "");
      g_screen_item_probe(name, a, b);
    }
  }
  // Reserves the strip's area in the layout, 326 by 18 pixels at full size. Without it the next
  // widget would be drawn over the boxes.
  ImGui::Dummy(ImVec2(15 * side + 56, side));
  screen_probe("memcard.strip");
}

// The slot number is pushed as an ID because both slots use the same button labels. The callbacks
// keep slot by value and the model by pointer, so the model has to outlive an open picker; a null
// path changes nothing.
void memcard_browse_new(LauncherModel *model, const LauncherTheme *theme, int slot, float width) {
  ImGui::PushID(slot);
  if (button("Browse", true, ImVec2(width, 32)))
    ui_pick_file(model, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                 [model, slot](const char *path) {
                   if (path) launcher_model_set_memcard_path(model, slot, path);
                 });
  ImGui::SameLine(0, theme->spacing[1]);
  if (button("New", true, ImVec2(width, 32)))
    ui_pick_save_file(model, "Create new memory card", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd)",
                      [model, slot](const char *path) {
                        if (path) launcher_model_new_memcard(model, slot, path);
                      });
  ImGui::PopID();
}

void draw_host_card_slot(LauncherModel *m, const LauncherTheme *theme, int slot) {
  if (!m || !theme || slot < 0 || slot > 1) return;
  const LauncherHostCardDescriptor *d = descriptor(m, slot);
  char name[128];
  if (d && d->label)
    launcher_text_copy(name, sizeof name, d->label);
  else
    snprintf(name, sizeof name, "%s %d", tr("Card"), slot + 1);
  bool has_switch = launcher_model_host_card_has_switch(m) != 0;
  bool enabled = launcher_model_host_card_enabled(m, slot) != 0;
  bool known = m->host_card_status_valid[slot] != 0;
  const LauncherHostCardStatus &st = m->host_card_status[slot];
  bool in_game = m->in_game != 0;
  ImGui::PushID(slot);
  if (has_switch) {
    // The checkbox flips this copy only. The model changes through the toggle call, and the name
    // keeps its old colour until the next frame reads the new state.
    bool on = enabled;
    if (in_game) ImGui::BeginDisabled();
    if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_host_card(m, slot);
    if (in_game) ImGui::EndDisabled();
    screen_probe(in_game ? "memcard.off.Enabled" : "memcard.Enabled");
    ImGui::SameLine(0, 16);
    screen_text(enabled ? theme->accent : theme->text_muted, name);
  } else {
    ImGui::TextUnformatted(name);
  }
  screen_probe(enabled || !has_switch ? "memcard.name%d" : "memcard.name%d.muted", slot);
  // A total of zero shows no count; the same test further down keeps the usage bar from dividing
  // by zero.
  if (known && st.total_blocks > 0) {
    ImGui::SameLine(0, 12);
    char blocks[32];
    snprintf(blocks, sizeof blocks, "%d / %d", st.used_blocks, st.total_blocks);
    screen_text(theme->text_muted, blocks);
  }
  // Dimming multiplies the current alpha by 0.4 and changes only the look: the buttons still take
  // clicks. The flag is kept so that the pop near the end matches this push.
  bool dim = has_switch && !enabled;
  if (dim) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
  const char *path = m->settings.memcard_path[slot];
  if (path[0]) {
    const char *last = lm_file_name_part(path);
    char fallback[64];
    if (!last[0]) {
      snprintf(fallback, sizeof fallback, "%s %d", tr("Memory Card"), slot + 1);
      last = fallback;
    }
    ImGui::TextWrapped("%s", last);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
  } else {
    ImGui::TextWrapped("%s", d && d->empty_text ? tr(d->empty_text) : tr("No card"));
  }
  screen_probe("memcard.line%d", slot);
  if (known) {
    if (st.total_blocks > 0) {
      ImGui::PushStyleColor(ImGuiCol_PlotHistogram, screen_color(theme->accent));
      ImGui::ProgressBar((float)st.used_blocks / (float)st.total_blocks, ImVec2(-1, 18), "");
      ImGui::PopStyleColor();
    }
    char message[sizeof st.message];
    launcher_text_copy(message, sizeof message, st.message);
    if (message[0]) screen_text(st.ok ? theme->text_muted : theme->warn, message, true);
  }
  std::vector<std::string> patterns = descriptor_patterns(d);
  const char *filter = d ? d->filter_label : nullptr;
  std::string title = name;
  if (button("Browse", !in_game))
    ui_pick_file(m, title.c_str(), patterns, filter, [m, slot](const char *p) {
      if (p) launcher_model_select_card_path(m, slot, p, 0);
    });
  // New needs the host's create callback. Its model call passes 1 as the last argument where
  // Browse and Eject pass 0.
  if (m->host_card_service && m->host_card_service->create) {
    ImGui::SameLine(0, theme->spacing[1]);
    if (button("New", !in_game))
      ui_pick_save_file(m, title.c_str(), patterns, filter, [m, slot](const char *p) {
        if (p) launcher_model_select_card_path(m, slot, p, 1);
      });
  }
  ImGui::SameLine(0, theme->spacing[1]);
  if (button("Eject", !in_game && path[0])) launcher_model_select_card_path(m, slot, "", 0);
  if (dim) ImGui::PopStyleVar();
  if (in_game) screen_text(theme->text, "Close the game before changing memory cards.", true);
  char reason[sizeof m->card_message[0]];
  launcher_text_copy(reason, sizeof reason, m->card_message[slot]);
  if (reason[0]) screen_text(theme->warn, reason, true);
  ImGui::PopID();
}

void draw_memcard_slot(LauncherModel *m, const LauncherTheme *theme, int slot) {
  if (!m || !theme || slot < 0 || slot > 1) return;
  bool enabled = m->settings.memcard_enabled[slot] != 0;
  uint16_t mask = launcher_model_memcard_blocks_used(m, slot);
  int used = memcard_used_count(mask);
  float pic_h = 108, pic_w = 97.46f;
  if (g_save_fill_h) {
    ImVec2 avail = ImGui::GetContentRegionAvail();
    // With the fill request set, the picture takes at most half the region's width (1.1081081 is
    // the inverse of 0.902439) and leaves 110 pixels of height for the rows below, then is held
    // within 92 to 200. A region of 400 by 300 gives min(221.6, 190) = 190 high and about 171
    // wide.
    pic_h = fminf(avail.x / 2 * 1.1081081f, avail.y - 110);
    if (pic_h > 200) pic_h = 200;
    if (pic_h < 92) pic_h = 92;
    pic_w = 0.902439f * pic_h;
  }
  ImGui::PushID(slot);
  ImVec2 top = ImGui::GetCursorPos();
  if (g_memcard.texture && g_memcard.width > 0 && g_memcard.height > 0) {
    float w = pic_h * (float)g_memcard.width / (float)g_memcard.height;
    ImGui::Image((ImTextureID)(intptr_t)g_memcard.texture, ImVec2(w, pic_h));
    pic_w = w;
  } else {
    ImGui::Dummy(ImVec2(pic_w, pic_h));
  }
  // Taken before the cursor jumps up to the picture's right side, so that the strip can resume
  // under the picture.
  ImVec2 below = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(top.x + pic_w + 14, top.y));
  bool on = enabled;
  if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
  ImGui::SetCursorPos(ImVec2(top.x + pic_w + 14, ImGui::GetCursorPosY() + 10));
  std::string name = memcard_display_name(m->settings.memcard_path[slot], slot);
  screen_text(enabled ? theme->accent : theme->text_muted, name.c_str());
  screen_probe(enabled ? "memcard.name%d" : "memcard.name%d.muted", slot);
  ImGui::SetCursorPos(ImVec2(top.x + pic_w + 14, ImGui::GetCursorPosY() + 6));
  char count[24];
  snprintf(count, sizeof count, "%d / 15", used);
  screen_text(theme->text_muted, count);
  screen_probe("memcard.used%d.%d", slot, used);
  ImGui::SetCursorPos(ImVec2(below.x, below.y + 14));
  if (!enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
  memcard_block_strip(theme, mask);
  float gap = 16;
  // Pushes the 32-pixel button row to the bottom of the region: 200 pixels left give a gap of 168.
  // The gap does not fall below 16.
  if (g_save_fill_h) gap = fmaxf(16, ImGui::GetContentRegionAvail().y - 32);
  ImGui::Dummy(ImVec2(0, gap));
  memcard_browse_new(m, theme, slot, (ImGui::GetContentRegionAvail().x - theme->spacing[1]) / 2);
  if (!enabled) ImGui::PopStyleVar();
  ImGui::PopID();
}
