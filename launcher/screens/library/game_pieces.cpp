// Game panel pieces: cover, disc chooser, verdict block, setup modal, pick callbacks, host button.
#include "launcher/screens/library/game_pieces.h"
#include "launcher/screens/online/online_name.h"

#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "launcher/launcher_cover.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/launcher_background.h"
#include "launcher/shell/launcher_widgets.h"
#include "launcher/shell/screen_basics.h"

// Draws parts of the game screen with ImGui and applies what the user picks there. The draw
// functions read the LauncherModel afresh on each call and hold no copy of its state, so a change
// made by a pick shows up the next time they draw. The cover and verdict textures are globals
// shared with other files; the cover is replaced here, while the verdict icons are only read. The
// pick functions pass a chosen path on to the model or, for the wizard's text field, into a
// caller's buffer. Hosting a lobby works through flags in the model's online state that ask for a
// dialog.
std::string g_cover_path;
LauncherTexture g_boxart = {0, 0, 0};
LauncherTexture g_verdict_ok = {0, 0, 0}, g_verdict_warn = {0, 0, 0}, g_verdict_bad = {0, 0, 0},
                g_verdict_none = {0, 0, 0};
// Raised by draw_verdict_block in the same step that stores the note's top and bottom in screen
// coordinates, so the two edges mean something only once this is set.
bool g_disc_note_reveal = false;
float g_disc_note_top = 0, g_disc_note_bottom = 0;

namespace {

const ImVec4 kFailureRed(0.945f, 0.322f, 0.322f, 1.0f);

ImU32 u32(const ZodColor &c) { return ImGui::GetColorU32(screen_color(c)); }

// A null theme falls back to the shared g_th, which can itself be null, so callers still test the
// result or supply fixed colours.
const LauncherTheme *pick_theme(const LauncherTheme *theme) { return theme ? theme : g_th; }

}  // namespace

// The path is rebuilt on every call and stays set even when no usable picture is found there. The
// file name is appended without a separator, so the user directory has to end in one. With no user
// directory the path becomes empty and the texture already on show is kept.
void cover_show(LauncherModel *model) {
  const char *dir = launcher_model_user_dir(model);
  g_cover_path = (dir && dir[0]) ? std::string(dir) + "launcher-cover.jpg" : std::string();
  if (g_cover_path.empty()) return;
  int w = 0, h = 0;
  if (!launcher_cover_check_file(g_cover_path.c_str(), &w, &h)) return;
  // The new picture is loaded before the old one is freed, so a failed load leaves the previous
  // cover on screen.
  LauncherTexture loaded = launcher_texture_load(g_cover_path.c_str());
  if (!loaded.texture) return;
  launcher_texture_free(&g_boxart);
  g_boxart = loaded;
}

// Fits the picture to max_h first and falls back to max_w if that comes out too wide, keeping the
// aspect ratio. A 600x800 picture with max_h 368 and max_w 200 would be 276 wide, so it becomes
// 200 by about 267. Without a texture the shape is 0.72 of max_h wide, also capped at max_w. The
// indent is half the width left over, and each out pointer may be null.
void hero_boxart_size(const LauncherTexture &texture, float max_h, float max_w, float *width, float *height,
                      float *indent) {
  float w, h;
  if (texture.texture && texture.width > 0 && texture.height > 0) {
    float full_w = max_h / (float)texture.height * (float)texture.width;
    if (full_w > max_w) {
      w = max_w;
      h = max_w / (float)texture.width * (float)texture.height;
    } else {
      w = full_w;
      h = max_h;
    }
  } else {
    w = std::min(max_w, 0.72f * max_h);
    h = max_h;
  }
  if (width) *width = w;
  if (height) *height = h;
  if (indent) *indent = (max_w - w) / 2;
}

// Draws the cover at the size hero_boxart_size gives, or a placeholder built from plain rectangles
// when there is no texture. The fixed colours stand in when no theme is set.
void hero_boxart_centered(const LauncherTexture &texture, float max_h, float max_w) {
  const LauncherTheme *t = pick_theme(nullptr);
  float w = 0, h = 0, indent = 0;
  hero_boxart_size(texture, max_h, max_w, &w, &h, &indent);
  if (indent > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
  ImVec2 a = ImGui::GetCursorScreenPos();
  ImVec2 b(a.x + w, a.y + h);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImU32 border = t ? u32(t->border) : IM_COL32(90, 90, 90, 255);
  if (texture.texture && texture.width > 0 && texture.height > 0) {
    dl->AddImageRounded((ImTextureID)(intptr_t)texture.texture, a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
    dl->AddRect(a, b, border, 4.0f, 0, 1.0f);
  } else {
    ImU32 hovered = t ? u32(t->panel_hovered) : IM_COL32(40, 40, 50, 255);
    ImU32 body_c = t ? u32(t->accent_dim) : IM_COL32(80, 40, 120, 255);
    ImU32 contact_c = t ? u32(t->accent) : IM_COL32(160, 90, 255, 255);
    ImU32 label_c = t ? u32(t->panel) : IM_COL32(30, 30, 40, 255);
    dl->AddRectFilled(a, b, hovered, 6.0f);
    dl->AddRect(a, b, border, 6.0f, 0, 1.0f);
    // The placeholder's body is sized from the width alone and centred in the frame: a frame 200
    // wide gives a body of 104 by about 108.
    float bw = 0.52f * w, bh = bw * 1.04f;
    ImVec2 bo(a.x + (w - bw) / 2, a.y + (h - bh) / 2);
    dl->AddRectFilled(bo, ImVec2(bo.x + bw, bo.y + bh), body_c, 0.1f * bw);
    // The three tabs start at 0.2, 0.44 and 0.68 of the body width and are 0.12 wide, so the last
    // ends at 0.8 and the row is symmetric. Each straddles the body's top edge, half above and
    // half below it.
    for (int i = 0; i < 3; i++) {
      float cx = bo.x + (0.2f + 0.24f * (float)i) * bw;
      float cy = bo.y - 0.05f * bh;
      dl->AddRectFilled(ImVec2(cx, cy), ImVec2(cx + 0.12f * bw, cy + 0.1f * bh), contact_c, 0.03f * bw);
    }
    dl->AddRectFilled(ImVec2(bo.x + 0.16f * bw, bo.y + 0.3f * bh),
                      ImVec2(bo.x + bw - 0.16f * bw, bo.y + bh - 0.16f * bh), label_c, 0.04f * bw);
  }
  // Draw list calls don't move the cursor, so this item reserves the space; without it the next
  // widget would land on top of the cover.
  ImGui::Dummy(ImVec2(w, h));
  screen_probe("hero_boxart");
}

// Draws nothing when the ROM path is fixed or there are fewer than two discs, so callers needn't
// check first. The boxed form puts label and combo on one line in a panel; the other stacks them.
void draw_disc_selector(LauncherModel *model, const LauncherTheme *theme, float width, bool boxed) {
  if (!model || model->rom_path_fixed || launcher_model_disc_count(model) < 2) return;
  const LauncherTheme *t = pick_theme(theme);
  int count = launcher_model_disc_count(model);
  int selected = launcher_model_disc_selected(model);
  std::string preview = selected >= 0 ? launcher_model_disc_label(model, selected) : "";
  auto combo = [&](float w) {
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##disc_selection", preview.c_str())) {
      for (int i = 0; i < count; i++) {
        bool is = i == selected;
        // The index after ## gives each entry its own ImGui ID, so two discs with the same label
        // can still be told apart. The part from ## on isn't displayed.
        std::string label = std::string(launcher_model_disc_label(model, i)) + "##disc" + std::to_string(i);
        if (ImGui::Selectable(label.c_str(), is)) launcher_model_select_disc(model, i);
        if (is) ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }
    screen_probe("disc_selector");
  };
  ImVec4 muted = t ? screen_color(t->text_muted) : ImVec4(0.7f, 0.7f, 0.7f, 1);
  if (boxed) {
    ImGui::Dummy(ImVec2(0, 10));
    ImVec2 a = ImGui::GetCursorScreenPos();
    // The 16 leaves 8 above and 8 below the combo, matching the a.y + 8 used to place it; a frame
    // height of 24 gives a box 40 high.
    float h = ImGui::GetFrameHeight() + 16;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    float r = ImGui::GetStyle().ChildRounding;
    if (t) {
      dl->AddRectFilled(a, ImVec2(a.x + width, a.y + h), u32(t->panel_hovered), r);
      dl->AddRect(a, ImVec2(a.x + width, a.y + h), u32(t->border), r, 0, 1.0f);
    }
    // Centres the shorter text line on the combo's height, since the two are placed by hand and
    // not aligned by ImGui.
    float label_y = a.y + 8 + (ImGui::GetFrameHeight() - ImGui::GetTextLineHeight()) / 2;
    ImGui::SetCursorScreenPos(ImVec2(a.x + 12, label_y));
    ImGui::TextColored(muted, "%s", launcher_i18n_text("Disc to boot"));
    ImGui::SameLine(0, 12);
    float x = ImGui::GetCursorScreenPos().x;
    ImGui::SetCursorScreenPos(ImVec2(x, a.y + 8));
    // The combo fills what is left up to a 12 pixel right margin: with the box at 0, width 300 and
    // x at 110 it gets 178. The floor of 1 matters because ImGui reads a negative item width as a
    // distance from the right edge.
    combo(std::max(a.x + width - 12 - x, 1.0f));
    ImGui::SetCursorScreenPos(ImVec2(a.x, a.y + h));
    // An empty item after moving the cursor makes ImGui count the box's full height in the
    // window's content.
    ImGui::Dummy(ImVec2(0, 0));
  } else {
    ImGui::TextColored(muted, "%s", launcher_i18n_text("Disc Selection"));
    ImGui::Dummy(ImVec2(0, 4));
    combo(width);
    ImGui::Dummy(ImVec2(0, 10));
  }
}

// Draws only for a disc-based system profile. The verdict counts only while a ROM is loaded;
// otherwise the headline stays "No disc selected" and the rows show dashes. reveal_note lets the
// block report where the note was drawn, through the g_disc_note globals.
void draw_verdict_block(LauncherModel *model, const LauncherTheme *theme, float width, bool with_selector,
                        bool reveal_note) {
  const LauncherTheme *t = pick_theme(theme);
  if (!model || !t || !model->system_profile || !model->system_profile->disc_based) return;
  bool loaded = model->rom_loaded != 0;
  const char *headline = "No disc selected";
  const LauncherTexture *icon = &g_verdict_none;
  ImVec4 color = screen_color(t->text_muted);
  if (loaded) {
    switch (model->disc_verdict) {
      case 1:
        headline = "Disc verified", icon = &g_verdict_ok, color = screen_color(t->good);
        break;
      case 2:
        headline = "Disc verified (warnings)", icon = &g_verdict_warn, color = screen_color(t->warn);
        break;
      case 3:
        headline = "Disc verification failed", icon = &g_verdict_bad, color = kFailureRed;
        break;
      default:
        headline = "Disc not recognized", icon = &g_verdict_none, color = screen_color(t->warn);
        break;
    }
  }
  headline = launcher_i18n_text(headline);
  float icon_h = 1.35f * ImGui::GetTextLineHeight();
  // Keeps the icon's aspect ratio, or reserves a square without a texture. A text line of 20 gives
  // a height of 27, so a 64x32 icon is 54 wide.
  float icon_w = (icon->texture && icon->height > 0) ? icon_h * (float)icon->width / (float)icon->height : icon_h;
  float text_w = ImGui::CalcTextSize(headline).x;
  // The 6 is the same gap that SameLine uses below, so icon and text are centred as one unit. The
  // floor of zero stops a headline wider than the block from starting left of it.
  float start = ImGui::GetCursorPosX() + std::max(0.0f, (width - (icon_w + 6 + text_w)) / 2);
  ImGui::SetCursorPosX(start);
  if (icon->texture) {
    ImGui::Image((ImTextureID)(intptr_t)icon->texture, ImVec2(icon_w, icon_h));
  } else if (loaded) {
    state_mark(model->disc_verdict == 1, t);
  } else {
    ImVec2 a = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRect(a, ImVec2(a.x + icon_h, a.y + icon_h), u32(t->text_muted));
    ImGui::Dummy(ImVec2(icon_h, icon_h));
  }
  ImGui::SameLine(0, 6);
  ImGui::TextColored(color, "%s", headline);
  screen_probe("verdict_headline");
  ImGui::Dummy(ImVec2(0, 8));
  if (with_selector) draw_disc_selector(model, t, width, false);

  const char *dash = "\xE2\x80\x94";
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp)) {
    // Measured on the translated "ISO header", so the label column widens for a longer translation
    // but never drops below 96.
    float k_w = std::max(96.0f, ImGui::CalcTextSize(launcher_i18n_text("ISO header")).x + 18);
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, k_w);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    bool region_known = loaded && model->disc_region[0];
    if (!model->system_profile->verdict_by_serial) {
      kv_row("Region", region_known ? model->disc_region : dash, t, loaded, region_known);
      // A disc verified with warnings (2) still counts as a match here, just like a clean one (1).
      const char *match = !loaded                                                  ? dash
                          : (model->disc_verdict == 1 || model->disc_verdict == 2) ? "Matches"
                                                                                   : "Mismatch";
      kv_row("Disc image", match, t, loaded, loaded && (model->disc_verdict == 1 || model->disc_verdict == 2));
    } else {
      bool refused = launcher_model_disc_serial_refused(model) != 0;
      ImVec4 red = kFailureRed;
      ZodColor red_c{red.x, red.y, red.z, red.w};
      kv_row("Serial", (loaded && model->disc_serial[0]) ? model->disc_serial : dash, t, loaded,
             launcher_model_disc_serial_ok(model) != 0, refused ? &red_c : nullptr);
      kv_row("Region", region_known ? model->disc_region : dash, t, loaded, region_known);
      kv_row("ISO header",
             !loaded                    ? dash
             : model->disc_verdict == 3 ? "Mismatch"
                                        : "OK",
             t, loaded, model->disc_verdict != 3);
      if (loaded && launcher_model_disc_refused_by_setup(model))
        kv_row("Disc image", "Not the image this build was made from", t, true, false, &red_c);
    }
    ImGui::EndTable();
  }
  char note[256];
  int warning = 0;
  launcher_model_disc_note(model, note, sizeof note, &warning);
  // The model is asked only when reveal_note is set, because && stops at the first false operand.
  bool reveal = reveal_note && launcher_model_disc_note_reveal(model);
  if (note[0]) {
    ImGui::Dummy(ImVec2(0, 4));
    float top = ImGui::GetCursorScreenPos().y;
    // The wrap position is window-local, so it is built from GetCursorPosX, while the stored top
    // and bottom are screen coordinates.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(warning ? kFailureRed : screen_color(t->warn), "%s", note);
    ImGui::PopTextWrapPos();
    if (reveal) {
      g_disc_note_reveal = true;
      g_disc_note_top = top;
      // GetItemRectMax refers to the last item submitted, so this has to come before anything else
      // is drawn after the note.
      g_disc_note_bottom = ImGui::GetItemRectMax().y;
    }
  }
}

std::string setup_message_fit(const char *message, float width) {
  std::string text = message ? message : "";
  float limit = 2 * ImGui::GetTextLineHeight() + 1;
  auto height = [&](const std::string &s) { return ImGui::CalcTextSize(s.c_str(), nullptr, false, width).y; };
  if (height(text) <= limit) return text;
  // Longest prefix (cut on a character boundary) whose "…" form fits two lines.
  std::vector<size_t> cuts;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are never cut points; "aé" gives 0,
  // 1 and 3. The end of the text is always included, so the list can't be empty and hi can't wrap
  // below zero.
  for (size_t i = 0; i <= text.size(); i++)
    if (i == text.size() || ((unsigned char)text[i] & 0xC0) != 0x80) cuts.push_back(i);
  size_t lo = 0, hi = cuts.size() - 1;
  while (lo < hi) {
    // Rounding up guarantees progress: with lo 3 and hi 4, rounding down would give 3 again and lo
    // = mid would loop forever. If nothing fits, lo stays 0 and the result is the ellipsis alone.
    size_t mid = (lo + hi + 1) / 2;
    if (height(text.substr(0, cuts[mid]) + "\xE2\x80\xA6") <= limit)
      lo = mid;
    else
      hi = mid - 1;
  }
  return text.substr(0, cuts[lo]) + "\xE2\x80\xA6";
}

// Meant to be called each frame while a job is to be shown: it opens the popup itself and closes
// it once job_running is zero. The window has no close button, and a height of 0 makes it fit its
// content.
void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme *theme) {
  const LauncherTheme *t = pick_theme(theme);
  if (!model || !t) return;
  if (!ImGui::IsPopupOpen("Setup progress")) ImGui::OpenPopup("Setup progress");
  ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0));
  if (!ImGui::BeginPopupModal("Setup progress", nullptr,
                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse))
    return;
  ImGui::TextColored(screen_color(t->accent), "%s",
                     model->job_title[0] ? model->job_title : launcher_i18n_text("Setup"));
  char wait[320];
  snprintf(wait, sizeof wait, "Please wait \xE2\x80\x94 %s is working. Do not close this window.",
           (model->title && model->title[0]) ? model->title : "this game");
  ImGui::PushStyleColor(ImGuiCol_Text, screen_color(t->text_muted));
  ImGui::TextWrapped("%s", wait);
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 14));
  const char *message = model->job_status[0] ? model->job_status : "Working\xE2\x80\xA6";
  // The prefix and phrase tests are case-sensitive, and a match changes only the colour.
  bool warning = strncmp(message, "WARNING", 7) == 0 || strstr(message, "Do not close") || strstr(message, "DO NOT");
  float avail = ImGui::GetContentRegionAvail().x;
  std::string shown = setup_message_fit(message, avail);
  float area = 2 * ImGui::GetTextLineHeight() + 1;
  ImVec2 top = ImGui::GetCursorPos();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + avail);
  ImGui::TextColored(warning ? screen_color(t->warn) : screen_color(t->accent), "%s", shown.c_str());
  ImGui::PopTextWrapPos();
  screen_probe("setup_message");
  // Moves to a fixed offset of two lines whatever the message's real height, so the progress bar
  // doesn't jump when the status changes between one and two lines.
  ImGui::SetCursorPos(ImVec2(top.x, top.y + area));
  ImGui::Dummy(ImVec2(0, 8));
  // A negative job_progress means no known fraction, so the job_anim value drives the bar instead;
  // 0 is a real value and shows an empty bar.
  float fraction = model->job_progress >= 0 ? model->job_progress : model->job_anim;
  ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(-1, 14), "");
  if (model->setup_error[0]) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushStyleColor(ImGuiCol_Text, screen_color(t->warn));
    ImGui::TextWrapped("%s", model->setup_error);
    ImGui::PopStyleColor();
  }
  // CloseCurrentPopup acts on the popup being built, so it has to run before EndPopup.
  if (!model->job_running) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// A null path means there is nothing to apply and leaves the model untouched, as in the other pick
// functions below. An empty string is not filtered out and is passed on.
void game_bios_picked(LauncherModel *model, const char *path) {
  if (path) launcher_model_request_bios_path(model, path);
}
void game_rom_picked(LauncherModel *model, const char *path) {
  if (path) launcher_model_set_rom(model, path);
}
void game_sram_picked(LauncherModel *model, const char *path) {
  if (path) launcher_model_import_sram(model, path);
}
void game_rom_patch_picked(LauncherModel *model, const char *path) {
  if (path) launcher_model_set_rom_patch(model, path);
}
void wizard_prepare_disc_picked(LauncherModel *model, const char *path) {
  if (path) launcher_model_start_prepare_disc(model, path);
}
void wizard_disc_slot_picked(LauncherModel *model, int slot, const char *path) {
  if (path) launcher_model_set_disc_path(model, slot, path);
}

// path_text must have room for 512 bytes, since its size isn't passed in. A path of 511 characters
// fits with its terminator; one of 512 is refused with an error and the old text is kept. A
// successful pick clears any earlier error.
void wizard_path_picked(char *path_text, char *error_text, size_t error_size, const char *path) {
  if (!path || !path_text) return;
  if (strlen(path) >= 512) {
    if (error_text && error_size) launcher_text_copy(error_text, error_size, "That path is too long to use.");
    return;
  }
  memcpy(path_text, path, strlen(path) + 1);
  if (error_text && error_size) error_text[0] = 0;
}

// Passes its checks in order: a disc fit for netplay, then a player name, and only then the host
// dialog. A failed disc check leaves a status text, and a missing name opens the name dialog; both
// return before any connection is attempted.
void host_lobby_action(LauncherModel *model) {
  if (!model) return;
  LauncherOnlineState &o = model->online;
  if (!launcher_model_netplay_disc_ok(model)) {
    launcher_text_copy(
        o.status, sizeof o.status,
        model->disc_netplay_note[0] ? model->disc_netplay_note : "Mount the supported .cue dump before hosting.");
    return;
  }
  const char *name = np_effective_name(model);
  if (!name || !name[0]) {
    launcher_text_copy(o.name_dialog_text, sizeof o.name_dialog_text, name ? name : "");
    o.name_dialog_open = 1;
    return;
  }
  bool lan = o.lan_mode != 0;
  // In LAN mode the connect-and-list step is skipped, but the host address is refreshed either
  // way.
  if (!lan) np_connect_and_list(model);
  np_refresh_host_ip(model);
  // The default title is made only when none is set, so one typed earlier survives; the password
  // below is blanked every time.
  if (!o.lobby_title[0]) {
    std::string title = std::string(name) + "'s Lobby";
    launcher_text_copy(o.lobby_title, sizeof o.lobby_title, title.c_str());
  }
  o.lobby_password[0] = 0;
  o.host_dialog_open = 1;
}

// Substring search that folds only the letters A to Z, so it doesn't depend on the locale and
// other bytes must match exactly. An empty word is found in any text, while a null argument gives
// false.
bool setup_plat_contains_ci(const char *text, const char *word) {
  if (!text || !word) return false;
  size_t n = strlen(word), m = strlen(text);
  if (n == 0) return true;
  // Written as i + n <= m because m - n would wrap around for a word longer than the text; with n
  // 5 and m 3 the loop simply never runs.
  for (size_t i = 0; i + n <= m; i++) {
    size_t k = 0;
    while (k < n) {
      unsigned char a = (unsigned char)text[i + k], b = (unsigned char)word[k];
      if (a >= 'A' && a <= 'Z') a = (unsigned char)(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = (unsigned char)(b - 'A' + 'a');
      if (a != b) break;
      k++;
    }
    if (k == n) return true;
  }
  return false;
}
