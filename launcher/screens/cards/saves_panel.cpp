// The saves panel (dashboard panel "save"): host-managed memory cards, the PlayStation memory
// cards with the Memory Card Manager, or the game password and battery-save row; and the ROM
// patch box of the mods view.
#include <imgui.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/cards/card_manager.h"
#include "launcher/screens/controllers/controller_panel.h"
#include "launcher/screens/library/dashboard.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/screens/frame/launcher_main_loop.h"
#include "launcher/screens/cards/memcard_rows.h"
#include "launcher/screens/mods/mod_options.h"
#include "launcher/screens/cards/saves_panel.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "launcher/screens/cards/cards_screens.h"
#include "launcher/shell/launcher_widgets.h"

namespace {

// Draws the saves panel in one of three arrangements chosen by the profile's card kind: cards kept
// by the host, cards kept by the launcher, or a box with the password and battery-save row.
// panel_save_draw chooses each frame; the slots are drawn by the memcard rows, side by side,
// stacked, or behind tabs whose current index lives in the model. A password being edited stays in
// two file-level variables until Save commits it or Cancel ends the edit. The panel also uses up
// g_save_fill_h, a request for taller cells that lasts one draw. The ROM patch box is independent
// of all this.
bool s_password_editing = false;
// Holds the typed text between frames, apart from the model's password, which changes only on
// Save.
char s_password_buf[128] = "";

bool button(const char *label, bool enabled, const ImVec2 &size = ImVec2(0, 0)) {
  return probed_button("save", label, enabled, size);
}

int card_kind(const LauncherModel *m) { return m->system_profile ? m->system_profile->card_kind : 0; }

bool password_offered(const LauncherModel *m) {
  return (m->password_text_path && m->password_text_path[0]) ||
         (m->password_sidecar_path && m->password_sidecar_path[0]);
}

// Without tabs each slot gets its own bordered box, one under the other. With tabs the labels
// carry the block counts and a single box shows the chosen slot.
void host_cards(LauncherModel *m, const LauncherTheme *theme) {
  int n = launcher_model_host_card_slot_count(m);
  if (n < 1) return;
  if (!launcher_model_card_tabs(m)) {
    for (int i = 0; i < n; i++) {
      if (i > 0) ImGui::Dummy(ImVec2(0, theme->spacing[1]));
      char id[32];
      snprintf(id, sizeof id, "host_card_box%d", i);
      ImGui::BeginChild(id, ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar);
      draw_host_card_slot(m, theme, i);
      ImGui::EndChild();
      screen_probe("save.host_box%d", i);
    }
    return;
  }
  if (n > 3) n = 3;
  // labels owns the text and ptrs points into it, so each pointer is taken only after the count
  // has been appended: appending may move the string's storage.
  std::string labels[3];
  const char *ptrs[3];
  bool dots[3];
  bool has_switch = launcher_model_host_card_has_switch(m) != 0;
  const LauncherHostCardService *svc = m->host_card_service;
  for (int i = 0; i < n; i++) {
    const LauncherHostCardDescriptor *d =
        svc && svc->card_descriptors ? (const LauncherHostCardDescriptor *)svc->card_descriptors + i : nullptr;
    char text[160];
    if (d && d->label)
      launcher_text_copy(text, sizeof text, d->label);
    else
      snprintf(text, sizeof text, "%s %d", tr("Card"), i + 1);
    labels[i] = text;
    // Status is read for slots 0 and 1 only; a third tab shows just its name.
    if (i < 2 && m->host_card_status_valid[i] && m->host_card_status[i].total_blocks > 0) {
      snprintf(text, sizeof text, " \xC2\xB7 %d/%d", m->host_card_status[i].used_blocks,
               m->host_card_status[i].total_blocks);
      labels[i] += text;
    }
    ptrs[i] = labels[i].c_str();
    dots[i] = launcher_model_host_card_enabled(m, i) != 0;
  }
  int current = launcher_model_card_tab(m);
  int chosen = vui_tab_rows("host_card_tabs", n, current, ptrs, has_switch ? dots : nullptr,
                            ImGui::GetContentRegionAvail().x, dash_tabs_look(theme), n, 0, nullptr);
  // The box below asks the model for the tab again instead of using current, so a click already
  // shows its slot in this frame.
  if (chosen != current) launcher_model_set_card_tab(m, chosen);
  ImGui::BeginChild("host_card_box", ImVec2(0, 0), true);
  draw_host_card_slot(m, theme, launcher_model_card_tab(m));
  ImGui::EndChild();
}

// Draws nothing unless the model carries a card service of version 1. The test of
// card_manager_ui::open keeps a click from opening a manager that is already open.
void manager_button(LauncherModel *m) {
  const auto *api = static_cast<const VorelCardApi *>(m->card_api);
  if (!api || api->version != 1) return;
  bool in_game = m->in_game != 0;
  if (button("Open Memory Card Manager", !in_game) && !card_manager_ui::open) card_manager_ui::open_manager(m);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("Close the game before editing memory cards."));
}

// Below 480 pixels the stacked slot row is used. From 480 up, the strip and the buttons move into
// the group to the right of the picture.
void tabbed_card_box(LauncherModel *m, const LauncherTheme *theme, int slot) {
  float width = ImGui::GetContentRegionAvail().x;
  if (width < 480) {
    draw_memcard_slot(m, theme, slot);
    return;
  }
  bool enabled = m->settings.memcard_enabled[slot] != 0;
  uint16_t mask = launcher_model_memcard_blocks_used(m, slot);
  ImGui::BeginGroup();
  // The height is fixed at 108 and the width follows the texture: 200 by 100 gives 216. The float
  // comes first so that the division is not done in integers.
  if (g_memcard.texture && g_memcard.height > 0)
    ImGui::Image((ImTextureID)(intptr_t)g_memcard.texture, ImVec2(108.0f * g_memcard.width / g_memcard.height, 108));
  else
    ImGui::Dummy(ImVec2(97.46f, 108));
  ImGui::EndGroup();
  ImGui::SameLine(0, 14);
  ImGui::BeginGroup();
  bool on = enabled;
  if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
  std::string name = memcard_display_name(m->settings.memcard_path[slot], slot);
  screen_text(enabled ? theme->accent : theme->text_muted, name.c_str());
  char used[24];
  snprintf(used, sizeof used, "%d / 15", memcard_used_count(mask));
  screen_text(theme->text_muted, used);
  screen_probe("memcard.used%d.%d", slot, memcard_used_count(mask));
  if (!enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
  memcard_block_strip(theme, mask);
  memcard_browse_new(m, theme, slot, 150);
  if (!enabled) ImGui::PopStyleVar();
  ImGui::EndGroup();
}

// Lays out the launcher's cards, and the quick mods box when offered, as a grid of cells or as
// tabs. The profile's slot number is capped at 2 before it is passed on, in line with the
// two-entry tab arrays below.
void launcher_cards(LauncherModel *m, const LauncherTheme *theme) {
  int profile_slots = m->system_profile ? m->system_profile->card_slots : 0;
  int count = launcher_model_memcard_slot_count(m, profile_slots < 2 ? profile_slots : 2);
  float spacing = theme->spacing[1];
  if (!launcher_model_card_tabs(m)) {
    int cells = count + (m->quick_mods_offered ? 1 : 0);
    if (cells < 1) {
      g_save_fill_h = false;
      return;
    }
    float width = ImGui::GetContentRegionAvail().x;
    // n cells need n * 300 + (n - 1) * spacing pixels, hence the spacing added above and below the
    // division. With a spacing of 8, a width of 700 gives 708 / 308, so 2 columns, and 600 gives
    // 1.
    int columns = (int)floorf((width + spacing) / (300 + spacing));
    if (columns < 1) columns = 1;
    if (columns > cells) columns = cells;
    float cell_w = columns == 1 ? fminf(width, 300) : 300;
    bool fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180;
    for (int i = 0; i < cells; i++) {
      // Cells that do not start a row stay on the line: 3 cells in 2 columns put cell 2 on a
      // second row.
      if (i % columns) ImGui::SameLine(0, spacing);
      char id[24];
      snprintf(id, sizeof id, "card_cell%d", i);
      bool quick = i >= count;
      // Quick mods has a fixed height, a card takes the remaining height when filling, and 0
      // switches the flags below to AlwaysAutoResize.
      float h = quick ? 250 : (fill ? ImGui::GetContentRegionAvail().y : 0);
      ImGui::BeginChild(id, ImVec2(cell_w, h), true,
                        h > 0 ? ImGuiWindowFlags_NoScrollbar : ImGuiWindowFlags_AlwaysAutoResize);
      if (quick)
        draw_quick_mods(m, theme);
      else
        draw_memcard_slot(m, theme, i);
      ImGui::EndChild();
    }
    // draw_memcard_slot reads this flag too, so it is cleared only after the last cell.
    g_save_fill_h = false;
    return;
  }
  std::string labels[2];
  const char *ptrs[2];
  bool dots[2];
  // One tab is drawn even when the model reports no slot.
  int n = count < 1 ? 1 : count;
  for (int i = 0; i < n; i++) {
    char text[64];
    snprintf(text, sizeof text, "%s %d \xC2\xB7 %d/15", tr("Card"), i + 1,
             memcard_used_count(launcher_model_memcard_blocks_used(m, i)));
    labels[i] = text;
    ptrs[i] = labels[i].c_str();
    dots[i] = m->settings.memcard_enabled[i] != 0;
  }
  int current = launcher_model_card_tab(m);
  int chosen = vui_tab_rows("card_tabs", n, current, ptrs, dots, ImGui::GetContentRegionAvail().x,
                            dash_tabs_look(theme), n, 0, nullptr);
  if (chosen != current) launcher_model_set_card_tab(m, chosen);
  ImGui::BeginChild("card_box", ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysAutoResize);
  tabbed_card_box(m, theme, launcher_model_card_tab(m));
  ImGui::EndChild();
  if (m->quick_mods_offered) {
    ImGui::BeginChild("quick_mods_box", ImVec2(0, 250), true);
    draw_quick_mods(m, theme);
    ImGui::EndChild();
  }
}

}  // namespace

// Shortens from the end, one character per step, and measures each candidate with the ellipsis
// included. At 10 pixels per character and a room of 50, "game.srm" becomes "game…". A null name
// counts as empty.
std::string save_row_file_text(const char *file_name, float room, float (*measure)(const char *)) {
  auto w = [measure](const std::string &s) { return measure ? measure(s.c_str()) : ImGui::CalcTextSize(s.c_str()).x; };
  std::string name = file_name ? file_name : "";
  if (w(name) <= room) return name;
  size_t n = name.size();
  while (n > 0) {
    // Steps back one byte, and the loop after it skips UTF-8 continuation bytes (10xxxxxx), so n
    // ends on the first byte of a character and the cut does not split one.
    n--;
    while (n > 0 && ((unsigned char)name[n] & 0xC0) == 0x80) n--;
    std::string cut = name.substr(0, n) + "\xE2\x80\xA6";
    if (w(cut) <= room) return cut;
  }
  // Reached when even the ellipsis alone is too wide, or when an empty name meets a negative room;
  // it is shown regardless.
  return "\xE2\x80\xA6";
}

// Draws the password line when one is offered, then the battery-save line. With a password but no
// native save the row ends early; without a password the save line is drawn whatever
// has_native_save says.
void draw_save_row(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme) return;
  bool password_drawn = false;
  if (password_offered(m)) {
    password_drawn = true;
    const char *label = m->password_label && m->password_label[0] ? m->password_label : "Password";
    screen_text(theme->text_muted, label);
    float right = ImGui::GetContentRegionAvail().x;
    if (!s_password_editing) {
      if (m->password_text[0])
        ImGui::TextUnformatted(m->password_text);
      else
        screen_text(theme->text_muted, "(Not set)");
      // Right-aligns the 84-pixel button: 400 pixels of room put it at 316. In a very narrow panel
      // the offset becomes 0, which makes SameLine place it directly after the text.
      ImGui::SameLine(fmaxf(0, right - 84));
      if (button("Edit", true, ImVec2(84, 30))) {
        // Each edit starts from the model's current text, so nothing of a cancelled edit comes
        // back.
        launcher_text_copy(s_password_buf, sizeof s_password_buf, m->password_text);
        s_password_editing = true;
      }
    } else {
      // Leaves room for two 84-pixel buttons and two gaps: 400 pixels with a spacing of 8 give a
      // field of 216. The field is at least 80 wide.
      ImGui::SetNextItemWidth(fmaxf(80, right - 2 * 84 - 2 * ImGui::GetStyle().ItemSpacing.x));
      ImGui::InputText("##password", s_password_buf, sizeof s_password_buf);
      ImGui::SameLine();
      if (button("Save", true, ImVec2(84, 30))) {
        launcher_model_password_commit(m, s_password_buf);
        s_password_editing = false;
      }
      ImGui::SameLine();
      if (button("Cancel", true, ImVec2(84, 30))) s_password_editing = false;
    }
    if (!m->has_native_save) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  (void)password_drawn;
  const char *path = launcher_model_native_save_path(m);
  int size = launcher_native_save_size(path);
  screen_text(theme->text_muted, "Save");
  ImGui::SameLine(76);
  float buttons_w = 2 * 84 + ImGui::GetStyle().ItemSpacing.x;
  // What remains for the file name after both buttons, the gap between them and the gap before
  // them. It can turn negative in a narrow panel, and the name then shrinks to the ellipsis.
  float room = ImGui::GetContentRegionAvail().x - buttons_w - ImGui::GetStyle().ItemSpacing.x;
  // A negative size stands for no save. A size of 0 still counts as one: it is shown by name and
  // can be cleared.
  if (size < 0) {
    screen_text(theme->text_muted, "no save yet");
  } else {
    std::string shown = save_row_file_text(lm_file_name_part(path), room);
    ImGui::TextUnformatted(shown.c_str());
  }
  screen_probe("save.file");
  ImGui::SameLine(fmaxf(76, ImGui::GetWindowContentRegionMax().x - buttons_w));
  // Import needs a target path and no lock, but no existing save, unlike Clear.
  if (button("Import", path && path[0] && !m->save_import_locked, ImVec2(84, 30)))
    ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [m](const char *p) {
      if (p) launcher_model_import_sram(m, p);
    });
  ImGui::SameLine();
  if (button("Clear", size >= 0, ImVec2(84, 30))) launcher_model_clear_sram(m);
  if (m->native_save_status[0]) ImGui::TextWrapped("%s", m->native_save_status);
}

void draw_rom_patch(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme || !m->rom_patch_offered) return;
  ImGui::BeginChild("rom_patch_box", ImVec2(0, 170), true);
  eyebrow_tracked(tr("ROM PATCH"));
  bool on = m->settings.rom_patch_enabled != 0;
  if (ImGui::Checkbox(tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
  if (button("Browse...", true, ImVec2(95, 28)))
    ui_pick_file(m, "Select ROM patch", {"*.ips", "*.ips32", "*.bps"}, "ROM patches", [m](const char *p) {
      if (p) launcher_model_set_rom_patch(m, p);
    });
  ImGui::SameLine();
  if (button("Clear", m->settings.rom_patch_path[0] != 0, ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
  const char *path = m->settings.rom_patch_path[0] ? m->settings.rom_patch_path : tr("No patch selected");
  char shown[512];
  elide_left(path, ImGui::GetContentRegionAvail().x, shown, sizeof shown);
  screen_text(theme->text_muted, shown);
  screen_probe("save.patch_path");
  // IsItemHovered refers to the last submitted item, so this has to come right after the path
  // text. The tooltip gives the whole path where the line above may show it shortened.
  if (ImGui::IsItemHovered() && m->settings.rom_patch_path[0]) ImGui::SetTooltip("%s", m->settings.rom_patch_path);
  if (m->rom_patch_label && m->rom_patch_label[0]) ImGui::TextWrapped("%s", m->rom_patch_label);
  if (m->rom_patch_status[0]) screen_text(theme->accent, m->rom_patch_status, true);
  ImGui::EndChild();
}

// The order of calls is the order on screen: host cards stand above the manager button, launcher
// cards or the save row below it.
void panel_save_draw(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme) return;
  int kind = card_kind(m);
  if (kind == LAUNCHER_CARD_HOST) host_cards(m, theme);
  manager_button(m);
  if (kind == LAUNCHER_CARD_FILES) {
    launcher_cards(m, theme);
  } else if (kind != LAUNCHER_CARD_HOST) {
    ImGui::BeginChild("saves_box", ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysAutoResize);
    eyebrow_tracked(tr("SAVES"));
    draw_save_row(m, theme);
    ImGui::EndChild();
  }
  // Cleared for each card kind, so a request that the drawn arrangement did not read does not
  // carry over to the next draw.
  g_save_fill_h = false;
}
