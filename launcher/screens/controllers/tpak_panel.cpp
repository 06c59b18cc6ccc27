// The Transfer Pak body of one pak port (N64 profile): the Game Boy cartridge, its picture and
// identity, and its battery save.
#include "launcher/launcher_files.h"
#include "launcher/screens/controllers/tpak_panel.h"

#include <imgui.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/frame/launcher_main_loop.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "launcher/shell/launcher_widgets.h"

namespace {

// Draws the Transfer Pak controls of one port and writes the user's choices into the model. With a
// cartridge library (room_cartridges set) the cartridge is picked from a combo, and a stored
// cartridge that matches no entry is cleared while drawing; without one, Browse and Clear set the
// file directly. The battery-save part below serves both ways. File dialogs answer through
// callbacks that write to the model, and the body reads paths, readable flags and tpak_info from
// there whenever it is drawn.
bool button(const char *label, bool enabled, const ImVec2 &size) { return probed_button("tpak", label, enabled, size); }

bool file_check(const LauncherModel *m) { return m->tpak_offered != 0; }

// The readable flag counts only while tpak_offered is set; otherwise a non-empty path is enough.
// An empty path is not usable in either case.
bool cart_usable(const LauncherModel *m, int port) {
  return m->settings.tpak_rom_path[port][0] && (!file_check(m) || m->tpak_rom_readable[port]);
}

// The kind is set after the clear, so the port ends on kind 1 whatever the clear did to it.
void clear_keep_pak(LauncherModel *m, int port) {
  launcher_model_clear_tpak(m, port);
  launcher_model_set_n64_pak_kind(m, port, 1);
}

// Shortens the text to width w before drawing; a null color means the theme's muted text.
void muted_left(const LauncherTheme *theme, const char *text, float w, const ZodColor *color = nullptr) {
  char shown[512];
  elide_left(text, w, shown, sizeof shown);
  screen_text(color ? *color : theme->text_muted, shown);
}

// kind indexes g_cart's five pictures without a check, so callers pass 0 or the clamped result of
// tpak_picture_kind.
void picture(int kind) {
  ImGui::BeginGroup();
  ImVec2 at = ImGui::GetCursorPos();
  const LauncherTexture &t = g_cart[kind];
  if (t.texture && t.width > 0 && t.height > 0) {
    ImVec2 s = image_fit_size(t, 120, 78);
    // Centres the fitted picture in the 120 by 78 box: one fitted to 60 by 78 starts 30 units in.
    ImGui::SetCursorPos(ImVec2(at.x + (120 - s.x) / 2, at.y + (78 - s.y) / 2));
    image_fit(t, 120, 78);
  }
  // Drawing the image moved the cursor. Going back and reserving the whole box keeps the layout
  // the same with a small picture or none.
  ImGui::SetCursorPos(at);
  ImGui::Dummy(ImVec2(120, 78));
  ImGui::EndGroup();
  screen_probe("tpak.picture%d", kind);
}

// The library's entries: the index whose name begins with the cartridge's library name when
// the current cartridge is chosen, identified, unwarned and usable; else -1.
int matching_entry(const LauncherModel *m, int port, std::string *label) {
  const LauncherRoomCartridges *lib = m->room_cartridges;
  const LauncherTpakInfo &info = m->tpak_info[port];
  char library_name[sizeof info.cart_title];
  launcher_text_copy(library_name, sizeof library_name, info.cart_title);
  // lib is used without a null check, so this may be called only when the model has a library.
  if (!m->settings.tpak_rom_path[port][0] || !m->tpak_info_valid[port] || info.cart_refused || !library_name[0] ||
      !cart_usable(m, port) || !lib->get)
    return -1;
  for (int i = 0; i < lib->cartridge_count; i++) {
    char name[96] = "", path[4096] = "";
    int verified = 0;
    if (!lib->get(lib->user, i, name, sizeof name, path, sizeof path, &verified)) continue;
    name[sizeof name - 1] = '\0';
    // Only the start of the entry's name has to match, and the first such entry in library order
    // wins.
    if (strncmp(name, library_name, strlen(library_name)) == 0) {
      *label = library_name;
      return i;
    }
  }
  // label is left as the caller set it, so the combo goes on showing "No Cartridge".
  return -1;
}

}  // namespace

int tpak_picture_kind(const LauncherModel *m, int port) {
  if (!m || port < 0 || port > 3 || !m->tpak_info_valid[port]) return 0;
  int kind = m->tpak_info[port].cart_kind;
  // Kinds outside the range go to the nearest end: -1 gives 0 and 7 gives 4.
  return kind < 0 ? 0 : (kind > 4 ? 4 : kind);
}

void tpak_locate_picked(LauncherModel *m, int port, int index, const char *path) {
  const LauncherRoomCartridges *lib = m->room_cartridges;
  // Cancelling also drops a cartridge chosen earlier, unlike the Browse dialog used without a
  // library, where a null path changes nothing.
  if (!path || !lib) {
    clear_keep_pak(m, port);
    return;
  }
  // A library without a check callback accepts no file, so the pick ends in the refusal below.
  if (lib->check && lib->check(lib->user, index, path)) {
    launcher_model_set_tpak_rom(m, port, path);
    return;
  }
  const char *why = lib->error_text ? lib->error_text(lib->user) : nullptr;
  std::string text = why && why[0] ? why : tr("That file is not this cartridge.");
  // The reason was copied into text before this clear and is stored after it, so the clear cannot
  // wipe the message.
  clear_keep_pak(m, port);
  launcher_text_copy(m->tpak_message[port], sizeof m->tpak_message[port], text.c_str());
}

void pak_body_transfer(LauncherModel *m, const LauncherTheme *theme, int port) {
  if (!m || !theme || port < 0 || port > 3) return;
  // At most 340 wide; two buttons and the gap fill it, so with a gap of 8 each button is 166 wide.
  float w = fminf(340, ImGui::GetContentRegionAvail().x);
  float bw = (w - theme->spacing[1]) / 2;
  const LauncherTpakInfo &info = m->tpak_info[port];
  bool chosen = m->settings.tpak_rom_path[port][0] != 0;
  bool usable = cart_usable(m, port);
  bool identified = m->tpak_info_valid[port] != 0;
  // Keeps the widgets of different ports apart in ImGui. Each return after this point needs its
  // own PopID.
  ImGui::PushID(port);
  const LauncherRoomCartridges *lib = m->room_cartridges;
  if (lib) {
    std::string label = tr("No Cartridge");
    int match = matching_entry(m, port, &label);
    if (chosen && match < 0) {
      clear_keep_pak(m, port);
      // These flags were read before the clear, so they are reset by hand to match the emptied
      // port for the rest of this frame.
      chosen = usable = identified = false;
    }
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##tpak_cart", label.c_str())) {
      if (ImGui::Selectable(tr("No Cartridge"), match < 0)) clear_keep_pak(m, port);
      for (int i = 0; lib->get && i < lib->cartridge_count; i++) {
        char name[96] = "", path[4096] = "";
        int verified = 0;
        if (!lib->get(lib->user, i, name, sizeof name, path, sizeof path, &verified)) continue;
        name[sizeof name - 1] = '\0';
        path[sizeof path - 1] = '\0';
        // The index as ID keeps entries with equal names apart.
        ImGui::PushID(i);
        bool marked = match >= 0 && strncmp(name, label.c_str(), label.size()) == 0;
        if (ImGui::Selectable(name, marked)) {
          // A verified entry already has a usable path; for others the user has to point to the
          // file, which tpak_locate_picked then checks.
          if (verified) {
            launcher_model_set_tpak_rom(m, port, path);
          } else {
            char title[128];
            snprintf(title, sizeof title, tr("Locate %s"), name);
            ui_pick_file(m, title, {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                         [m, port, i](const char *p) { tpak_locate_picked(m, port, i, p); });
          }
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    screen_probe("tpak.combo");
    // Without a matching entry the body stops here, so no battery-save controls appear until a
    // cartridge is chosen.
    if (match < 0) {
      picture(0);
      if (m->tpak_message[port][0]) screen_text(theme->warn, m->tpak_message[port], true);
      screen_probe("tpak.message");
      ImGui::PopID();
      return;
    }
    picture(tpak_picture_kind(m, port));
  } else {
    picture(tpak_picture_kind(m, port));
    char library_name[sizeof info.cart_title];
    launcher_text_copy(library_name, sizeof library_name, identified ? info.cart_title : "");
    const char *name = library_name[0] ? library_name
                       : chosen        ? lm_file_name_part(m->settings.tpak_rom_path[port])
                                       : tr("No cartridge");
    // The cartridge title comes first, then the file name, then "No cartridge"; the text is bright
    // only when the file is usable.
    muted_left(theme, name, w, usable ? &theme->text : nullptr);
  }
  if (identified && info.cart_title[0]) {
    char line[192];
    char title[sizeof info.cart_title], code[sizeof info.cart_code];
    launcher_text_copy(title, sizeof title, info.cart_title);
    launcher_text_copy(code, sizeof code, info.cart_code);
    if (code[0])
      snprintf(line, sizeof line, "%s  \xC2\xB7  ID %s", title, code);
    else
      snprintf(line, sizeof line, "%s", title);
    muted_left(theme, line, w);
  }
  // Reached only without a library: matching_entry returns an entry only for a usable cartridge,
  // and the body has already returned when there is none.
  if (chosen && !usable) {
    screen_text(theme->text_muted, "Cartridge file unavailable");
    screen_probe("tpak.cart_unavailable");
  }
  if (!lib) {
    if (button("Browse", true, ImVec2(bw, 32)))
      ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                   [m, port](const char *p) {
                     if (p) launcher_model_set_tpak_rom(m, port, p);
                   });
    ImGui::SameLine(0, theme->spacing[1]);
    // Also enabled when only a save path is left, so that it can be removed too.
    if (button("Clear", chosen || m->settings.tpak_save_path[port][0], ImVec2(bw, 32))) clear_keep_pak(m, port);
  }
  ImGui::Dummy(ImVec2(0, 6));
  screen_text(theme->text, "Battery save");
  const char *save = m->settings.tpak_save_path[port];
  if (save[0]) {
    muted_left(theme, lm_file_name_part(save), w);
    if (file_check(m) && !m->tpak_save_readable[port]) screen_text(theme->text_muted, "Battery save file unavailable");
  } else {
    screen_text(theme->text_muted, "No save selected");
  }
  // The port's own message takes precedence over the refusal text of the cartridge info, so one
  // warning shows at a time.
  if (m->tpak_message[port][0]) {
    screen_text(theme->warn, m->tpak_message[port], true);
    screen_probe("tpak.message");
  } else if (identified && (info.cart_refused || info.save_refused)) {
    char note[sizeof info.message];
    launcher_text_copy(note, sizeof note, info.message);
    if (note[0]) screen_text(theme->warn, note, true);
  }
  // A save can be picked only for a usable cartridge, but Clear needs just a stored path. The
  // "##save" suffix gives these buttons other IDs than the cartridge's Browse and Clear.
  if (button("Browse##save", chosen && usable, ImVec2(bw, 32)))
    ui_pick_file(m, "Select battery save", {"*.sav", "*.srm"}, "Game Boy battery save (.sav .srm)",
                 [m, port](const char *p) {
                   if (p) launcher_model_set_tpak_save(m, port, p);
                 });
  ImGui::SameLine(0, theme->spacing[1]);
  if (button("Clear##save", save[0] != 0, ImVec2(bw, 32))) launcher_model_set_tpak_save(m, port, "");
  ImGui::PopID();
}
