// Game panel of the home view.
#include "launcher/screens/library/game_panel.h"

#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/library/dashboard.h"
#include "launcher/screens/library/game_pieces.h"
#include "launcher/screens/library/launcher_artwork.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/screens/cards/saves_panel.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/library/library_screens.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_widgets.h"

// Draws the home view's game panel: cover art or a cover gallery, the ROM verdict and facts, the
// file buttons and the notices. draw_game_panel first measures the optional blocks,
// game_cover_height turns that into the height left for the cover, and the pieces are then drawn
// from top to bottom. Disc-based profiles use the gallery, and the "ps2" profile has its own
// shorter lower part. The gallery, the cover download's status line and its settings are
// file-level state that lives across frames, so there is one gallery at a time, rebuilt when the
// disc serial changes.
const char *game_picker_note(bool failed, bool switched_off) {
  return failed         ? "The desktop file picker could not run."
         : switched_off ? "Desktop file dialogs are off for this run."
                        : "No desktop file picker (zenity/kdialog) found.";
}

namespace {

// The cover gallery of one disc serial.
struct Artwork {
  // The serial the gallery was built for. It is set even when no image was found, so an empty
  // result is not scanned again on each frame.
  std::string serial;
  // Runs parallel to textures: both are filled together and cleared together, so one index fits
  // both.
  std::vector<std::string> paths;
  std::vector<LauncherTexture> textures;
  // Readers reduce it modulo the number of textures, so it must not be used while the gallery is
  // empty.
  unsigned index = 0;
  // Handed to ImGui as the modal's open flag; ImGui clears it when the title bar's close button is
  // pressed.
  bool window_open = false;
};
Artwork g_artwork;
char g_cover_line[200] = "";
double g_cover_line_until = 0;
// -1 means not looked up yet, 0 no download tool, 1 tool present. The first draw of the download
// button fills it in.
int g_cover_tool = -1;
LauncherCoverFetchFn g_cover_fetch = nullptr;  // null: the system's curl
void *g_cover_fetch_user = nullptr;

// Accepts a null model, profile or key and answers false; gallery_profile below needs a real
// model.
bool profile_is(const LauncherModel *m, const char *key) {
  return m && m->system_profile && m->system_profile->key && strcmp(m->system_profile->key, key) == 0;
}

bool gallery_profile(const LauncherModel *m) { return m->system_profile && m->system_profile->disc_based; }

const char *media_word(const LauncherModel *m) { return m->media_word && m->media_word[0] ? m->media_word : "ROM"; }

// 0 means that no disc number belongs in the labels, which is the case with fewer than two discs.
int selected_disc_number(const LauncherModel *m) {
  if (launcher_model_disc_count(m) < 2) return 0;
  return launcher_model_disc_number(m, launcher_model_disc_selected(m));
}

bool password_offered(const LauncherModel *m) {
  return (m->password_text_path && m->password_text_path[0]) ||
         (m->password_sidecar_path && m->password_sidecar_path[0]);
}

// True when the desktop picker failed or does not exist. The same answer drives the note, the
// built-in browse button and the height reserved for both, so the three stay in agreement.
bool picker_notice(void) { return g_native_picker_failed || !launcher_native_file_picker_available(); }

// The text goes through "%s", so a percent sign in a note or an error message is printed and not
// read as a format.
void wrapped(const ZodColor &color, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, screen_color(color));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// Measures what wrapped() will take up, so the cover budget can be worked out before the text is
// drawn.
float wrapped_height(const char *text, float width) { return ImGui::CalcTextSize(text, nullptr, false, width).y; }

void set_cover_line(const char *text) {
  launcher_text_copy(g_cover_line, sizeof g_cover_line, text);
  // The line stays for eight seconds of ImGui time: set at 10.0, it shows until 18.0.
  g_cover_line_until = ImGui::GetTime() + 8.0;
}

// Leaves the serial alone: rebuild_gallery overwrites it next, and game_panel_release_gallery
// clears it itself.
void free_gallery() {
  for (LauncherTexture &t : g_artwork.textures) launcher_texture_free(&t);
  g_artwork.textures.clear();
  g_artwork.paths.clear();
  g_artwork.index = 0;
  g_artwork.window_open = false;
}

void rebuild_gallery(const LauncherModel *m) {
  // Runs on each gallery draw, so an unchanged serial has to leave before any disk access. An
  // empty serial equals the initial state and starts no scan.
  if (g_artwork.serial == m->disc_serial) return;
  free_gallery();
  g_artwork.serial = m->disc_serial;
  std::string root = asset("artwork");
  while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  // Budget of 33554432 pixels for the whole gallery. Two images of 4096 x 4096 (16777216 each)
  // fill it exactly; a further one is freed and skipped, yet the loop goes on, since a smaller
  // image may still fit after a big one was refused.
  long long pixels = 0;
  for (const auto &path : launcher_artwork::scan(root, g_artwork.serial)) {
    LauncherTexture t = launcher_texture_load(path.string().c_str());
    if (!t.texture) continue;
    // Widened before the multiplication, so large dimensions cannot overflow an int.
    long long add = (long long)t.width * t.height;
    if (pixels + add > 33554432) {
      launcher_texture_free(&t);
      continue;
    }
    pixels += add;
    g_artwork.paths.push_back(path.string());
    g_artwork.textures.push_back(t);
  }
}

// The rings go straight to the draw list, which takes no layout space; the Dummy at the end
// reserves the square, so what follows starts below the disc.
void draw_disc_placeholder(float size) {
  ImVec2 p = ImGui::GetCursorScreenPos();
  float x = p.x + (ImGui::GetContentRegionAvail().x - size) * 0.5f;
  ImVec2 c(x + size * 0.5f, p.y + size * 0.5f);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  dl->AddCircleFilled(c, size * 0.5f, IM_COL32(200, 200, 210, 60), 64);
  dl->AddCircle(c, size * 0.5f, IM_COL32(220, 220, 230, 160), 64, 2);
  dl->AddCircle(c, size * 0.33f, IM_COL32(220, 220, 230, 90), 64, 1);
  dl->AddCircleFilled(c, size * 0.08f, IM_COL32(20, 20, 24, 200), 32);
  ImGui::Dummy(ImVec2(size, size));
}

// Lays the download button and the status line over the item drawn last, whose rectangle it reads.
// Anything drawn between the cover and this call would become the anchor instead. It also polls
// the download job, so a finished download is noticed only while this runs.
void draw_cover_download(LauncherModel *m, bool cover_shown) {
  // The tool lookup is done once and remembered, not repeated on each frame.
  if (g_cover_tool < 0) g_cover_tool = launcher_cover_tool_available() ? 1 : 0;
  int state = launcher_cover_job_poll(nullptr);
  if (launcher_cover_job_take_finished()) {
    // Only state 2 brings a new picture to show; the other finished states just change the status
    // line.
    if (state == 2) cover_show(m);
    set_cover_line(launcher_cover_state_text(state));
  }
  const char *user = launcher_model_user_dir(m);
  bool user_known = user && user[0];
  // Filled in once, while still empty. The file name is appended without a separator, so the
  // directory has to end in one.
  if (user_known && g_cover_path.empty()) g_cover_path = std::string(user) + "launcher-cover.jpg";
  // Taken before the button is drawn, because the button then becomes the last item and the status
  // line below still needs the picture's edges.
  ImVec2 pic_min = ImGui::GetItemRectMin(), pic_max = ImGui::GetItemRectMax();
  if (launcher_cover_fetch_offered(m->cover_url_template, cover_shown ? 1 : 0)) {
    // The button is placed by absolute position over the picture's top right corner: a right edge
    // at 400 puts it at 370. Restoring the cursor afterwards keeps it from shifting the panel's
    // layout.
    ImVec2 keep = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(pic_max.x - 30, pic_min.y));
    // State 1 disables the button, so a running job cannot be started a second time.
    bool enabled = g_cover_tool == 1 && user_known && state != 1;
    ImGui::BeginDisabled(!enabled);
    bool clicked = ImGui::Button("##cover_download", ImVec2(30, 30));
    ImGui::EndDisabled();
    screen_probe("game.cover_download");
    ImVec2 a = ImGui::GetItemRectMin();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
    dl->AddLine(ImVec2(a.x + 15, a.y + 6), ImVec2(a.x + 15, a.y + 19), col, 2);
    dl->AddTriangleFilled(ImVec2(a.x + 10, a.y + 15), ImVec2(a.x + 20, a.y + 15), ImVec2(a.x + 15, a.y + 21), col);
    dl->AddLine(ImVec2(a.x + 7, a.y + 20), ImVec2(a.x + 7, a.y + 24), col, 2);
    dl->AddLine(ImVec2(a.x + 7, a.y + 24), ImVec2(a.x + 23, a.y + 24), col, 2);
    dl->AddLine(ImVec2(a.x + 23, a.y + 24), ImVec2(a.x + 23, a.y + 20), col, 2);
    // A disabled button normally reports no hover; the flag lets the tooltip explain why it cannot
    // be pressed.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      const char *tip = !user_known ? "The game folder is not known, so a cover cannot be saved."
                        : g_cover_tool == 1
                            ? "Downloads this game's cover and saves it in the\ngame folder (launcher-cover.jpg)."
                            : launcher_cover_state_text(7);
      ImGui::SetTooltip("%s", tr(tip));
    }
    if (clicked) {
      // The serials array points into these two buffers, so they have to stay in scope until the
      // job has been started.
      char found[2][16] = {"", ""};
      const char *serials[2];
      int count = 0;
      launcher_text_copy(found[0], sizeof found[0], m->disc_serial);
      if (found[0][0]) serials[count++] = found[0];
      // A later disc is chosen: the first disc's serial names the same game's cover too.
      if (launcher_model_disc_count(m) >= 2 && launcher_model_disc_selected(m) > 0 && m->serial_reader) {
        // The reader gets a roomier buffer than the 16 bytes kept. With disc 2 selected, the list
        // is disc 2's serial and then disc 1's; a failed or empty read just leaves the list
        // shorter.
        char first[64] = "";
        if (m->serial_reader(launcher_model_disc_path(m, 0), first, sizeof first) && first[0]) {
          launcher_text_copy(found[1], sizeof found[1], first);
          serials[count++] = found[1];
        }
      }
      if (count == 0)
        set_cover_line(launcher_cover_state_text(6));
      else if (launcher_cover_job_start(m->cover_url_template, serials, count, g_cover_path.c_str(), g_cover_fetch,
                                        g_cover_fetch_user))
        set_cover_line(launcher_cover_state_text(1));
    }
    ImGui::SetCursorScreenPos(keep);
  }
  if (g_cover_line[0] && ImGui::GetTime() <= g_cover_line_until) {
    // Measured with the same wrap width that AddText uses below: for a picture 300 wide both are
    // 284, since the box is inset by 4 on each side and the text by 4 more. A difference would
    // make the text spill out of its box.
    ImVec2 ts = ImGui::CalcTextSize(g_cover_line, nullptr, false, pic_max.x - pic_min.x - 16);
    ImVec2 a(pic_min.x + 4, pic_max.y - ts.y - 12), b(pic_max.x - 4, pic_max.y - 4);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, IM_COL32(0, 0, 0, 180), 6);
    dl->AddText(nullptr, 0, ImVec2(a.x + 4, a.y + 4), ImGui::GetColorU32(ImGuiCol_Text), g_cover_line, nullptr,
                b.x - a.x - 8);
  }
}

// Shows the current gallery image, falls back to the box art when the gallery is empty, and
// without either shows the empty cover with a note. The enlarged view is a modal begun here on
// each frame, so it is drawn only while this function runs.
void draw_gallery(LauncherModel *m, const LauncherTheme &theme, float cover_h, float width) {
  rebuild_gallery(m);
  size_t count = g_artwork.textures.size();
  const LauncherTexture *shown =
      count ? &g_artwork.textures[g_artwork.index % count] : (g_boxart.texture ? &g_boxart : nullptr);
  if (!shown) {
    hero_boxart_centered(g_boxart, cover_h, width);
    screen_probe("game.cover");
    screen_text(theme.text_muted, "No readable cover images in this folder.", true);
    if (profile_is(m, "psx")) draw_cover_download(m, false);
    return;
  }
  // Keeps a strip of 28 on each side for the arrows when there is something to page through, so a
  // wide cover does not run under them.
  float arrows = count >= 2 ? 2 * 28.0f : 0.0f;
  ImVec2 size = image_fit_size(*shown, width - arrows, cover_h);
  float x0 = ImGui::GetCursorPosX() + (width - size.x) * 0.5f;
  float y0 = ImGui::GetCursorPosY();
  ImGui::SetCursorPosX(x0);
  ImGui::Image((ImTextureID)(intptr_t)shown->texture, size);
  screen_probe("game.cover");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Click to enlarge"));
  if (ImGui::IsItemClicked()) {
    // The flag must be true before BeginPopupModal sees it, or ImGui would close the popup it was
    // just asked to open.
    g_artwork.window_open = true;
    ImGui::OpenPopup("Cover gallery");
  }
  // The position below the image. The arrows move the cursor up beside the picture, so it is put
  // back before the counter or the next block is drawn.
  ImVec2 after = ImGui::GetCursorPos();
  if (profile_is(m, "psx")) draw_cover_download(m, true);
  if (count >= 2) {
    ImGui::SetCursorPos(ImVec2(x0 - 28, y0 + cover_h * 0.5f - 14));
    if (ImGui::ArrowButton("##cover_prev", ImGuiDir_Left))
      g_artwork.index = (unsigned)((g_artwork.index - 1 + count) % count);
    ImGui::SetCursorPos(ImVec2(x0 + size.x + 4, y0 + cover_h * 0.5f - 14));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g_artwork.index = (unsigned)((g_artwork.index + 1) % count);
    ImGui::SetCursorPos(after);
    char counter[32];
    // The index counts from zero and the label from one: index 0 of 3 images reads "1 / 3".
    snprintf(counter, sizeof counter, "%u / %u", g_artwork.index % (unsigned)count + 1, (unsigned)count);
    ImGui::SetCursorPosX((width - ImGui::CalcTextSize(counter).x) * 0.5f);
    ImGui::TextUnformatted(counter);
  } else {
    ImGui::SetCursorPos(after);
  }
  ImVec2 display = ImGui::GetIO().DisplaySize;
  // Applied only when the popup appears, so a size the player drags it to is kept while it is
  // open.
  ImGui::SetNextWindowSize(ImVec2(display.x * 0.8f, display.y * 0.85f), ImGuiCond_Appearing);
  if (ImGui::BeginPopupModal("Cover gallery", &g_artwork.window_open, ImGuiWindowFlags_NoSavedSettings)) {
    ImVec2 room = ImGui::GetContentRegionAvail();
    // Leaves two rows of widget height below the picture, so that the Close button stays in view.
    image_fit(*shown, room.x, room.y - 2 * ImGui::GetFrameHeightWithSpacing());
    if (ImGui::Button(tr("Close"))) {
      g_artwork.window_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

void draw_ps2(LauncherModel *m, const LauncherTheme &theme, float width) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextWrapped("%s", m->title ? m->title : "");
  ImGui::PopTextWrapPos();
  if (ImGui::BeginTable("ps2_game_facts", 3)) {
    kv_row(tr("Platform"), m->system_name && m->system_name[0] ? m->system_name : "PLAYSTATION 2", &theme, false, true);
    if (m->disc_region[0]) kv_row(tr("Region"), m->disc_region, &theme, false, true);
    if (m->rom_loaded) kv_row(tr("Game ID"), m->rom_file_name, &theme, false, true);
    ImGui::EndTable();
  }
  // Offered outside a running game and only with the game's own file patterns; unlike
  // draw_file_buttons, this does not fall back to the profile's list.
  if (!m->in_game && m->rom_patterns && m->rom_pattern_count > 0 && ImGui::Button(tr("Change Game...")))
    request_rom_picker(m, "Select game image", m->rom_patterns, m->rom_pattern_count, m->rom_file_label, false);
}

void draw_verdict_and_facts(LauncherModel *m, const LauncherTheme &theme, float width) {
  // Disc-based profiles leave the verdict to draw_verdict_block and list the file name alone; the
  // headline, the note and the region below are for the others.
  if (gallery_profile(m)) {
    draw_verdict_block(m, &theme, width, !launcher_model_dashboard_tabbed(m), true);
    if (ImGui::BeginTable("meta", 3)) {  // kv_row fills three columns (the third: no mark)
      kv_row(tr("File"), m->rom_file_name, &theme, false, true);
      ImGui::EndTable();
    }
    return;
  }
  bool verified = launcher_model_rom_verified(m) != 0;
  char headline[64];
  launcher_model_rom_headline(m, headline, sizeof headline);
  // Adds up mark, spacing and text to centre the line as one. At width 300 a line of 120 starts 90
  // further in; a line wider than the panel stays at the left edge, since the cursor only moves to
  // the right.
  float line_w = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize(tr(headline)).x;
  float start = ImGui::GetCursorPosX() + (width - line_w) * 0.5f;
  if (start > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(start);
  state_mark(verified, &theme);
  ImGui::SameLine();
  ImGui::TextColored(screen_color(verified ? theme.good : theme.warn), "%s", tr(headline));
  screen_probe("game.headline");
  if (m->rom_verdict_note[0]) {
    wrapped(theme.text_muted, m->rom_verdict_note);
    if (ImGui::SmallButton(tr("Copy details"))) {
      // The report is put together only on the click, not on each frame.
      std::vector<char> report(2048);
      launcher_model_rom_report(m, report.data(), report.size());
      ImGui::SetClipboardText(report.data());
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Copy this file's checksums and the required ROM"));
  }
  if (ImGui::BeginTable("meta", 3)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, ImGui::GetTextLineHeight());
    if (m->disc_region[0]) {
      kv_row(tr("Region"), m->disc_region, &theme, false, true);
      screen_probe("game.fact.Region");
    }
    kv_row(tr("File"), m->rom_file_name, &theme, false, true);
    screen_probe("game.fact.File");
    ImGui::EndTable();
  }
}

void rom_chosen(LauncherModel *m, const char *path) {
  // A null path leaves the current ROM as it is.
  if (path) launcher_model_set_rom(m, path);
}

void draw_file_buttons(LauncherModel *m, const LauncherTheme &theme) {
  // With a fixed path only the explanation is drawn, and no button that could change the ROM.
  if (m->rom_path_fixed) {
    wrapped(theme.text_muted, tr("This disc was chosen before the game started. To change it, quit and start again."));
    screen_probe("game.locked");
    return;
  }
  const char *word = media_word(m);
  // The game's own file patterns, else the console profile's (NES: "*.nes"), else none.
  const char *const *patterns = nullptr;
  int count = 0;
  const char *label = nullptr;
  const LauncherSystemProfile *prof = m->system_profile;
  if (m->rom_patterns && m->rom_pattern_count > 0) {
    patterns = m->rom_patterns;
    count = m->rom_pattern_count;
    label = m->rom_file_label;
  } else if (prof && prof->rom_patterns && prof->rom_pattern_count > 0) {
    patterns = prof->rom_patterns;
    // The cap is applied before the count is narrowed to int: a profile with 80 patterns passes on
    // its first 64.
    count = prof->rom_pattern_count > 64 ? 64 : (int)prof->rom_pattern_count;
    label = prof->rom_file_label;
  }
  char button[48], title[96];
  game_browse_label(m, button, sizeof button);
  int disc = selected_disc_number(m);
  // With several discs the title names the selected one, as in "Select ROM 2"; otherwise it
  // mentions SBI when a converter is present.
  if (disc > 0)
    snprintf(title, sizeof title, "Select %s %d", word, disc);
  else
    snprintf(title, sizeof title, "Select %s%s", word, m->sbi_convert_fn ? " / SBI" : "");
  if (ImGui::Button(tr(button), ImVec2(-1, 0))) request_rom_picker(m, title, patterns, count, label, false);
  screen_probe("game.browse");
  // The note and the built-in browser are a fallback, drawn only when the desktop picker failed or
  // is missing.
  if (!picker_notice()) return;
  screen_text(theme.text_muted, game_picker_note(g_native_picker_failed, launcher_desktop_dialogs_switched_off()),
              true);
  screen_probe("game.picker_note");
  char builtin[64];
  game_builtin_label(m, builtin, sizeof builtin);
  if (ImGui::Button(tr(builtin), ImVec2(-1, 0))) {
    char pick_title[96];
    snprintf(pick_title, sizeof pick_title, "Select %s", word);
    PickRequest request = rom_pick_request(m, pick_title, patterns, count, label, false);
    // The callback runs later and holds the bare model pointer, so the model has to outlive the
    // open picker.
    request.on_done = [m](const char *path) { rom_chosen(m, path); };
    open_builtin_picker(m, request);
  }
  screen_probe("game.builtin");
}

// The host's note on why the launcher opened, while no cartridge that reads is chosen.
const char *start_note(const LauncherModel *m) {
  // A loaded ROM hides the note unless its verdict is unreadable, so picking a bad file does not
  // make the explanation vanish.
  bool shown = m->start_note && m->start_note[0] && (!m->rom_loaded || m->rom_verdict == LAUNCHER_VERDICT_UNREADABLE);
  return shown ? m->start_note : nullptr;
}

// Most blocks here have a matching term in game_cover_height. A new or taller block needs its
// height added there too, or it pushes the panel past the visible area.
void draw_notices(LauncherModel *m, const LauncherTheme &theme, float width) {
  if (const char *note = start_note(m)) {
    wrapped(theme.warn, note);
    screen_probe("game.start_note");
  }
  if (gallery_profile(m) && launcher_model_dashboard_tabbed(m)) draw_disc_selector(m, &theme, width, true);
  if (m->bios_short_name && launcher_model_bios_missing(m)) {
    char line[160];
    snprintf(line, sizeof line, "%s %s", m->bios_short_name, tr("required"));
    wrapped(theme.warn, line);
    screen_probe("game.bios");
    if (m->bios_status[0]) wrapped(theme.text_muted, m->bios_status);
    screen_text(theme.text_muted, "Select it in Settings > System.", true);
  }
  if (m->setup_error[0]) wrapped(theme.warn, m->setup_error);
  // Offered until the model marks the patch as done. The block is 190 high, and game_cover_height
  // reserves 198 for it.
  if (m->msu1_patch_offer && !m->msu1_patch_done) {
    ImGui::BeginChild("msu1_patch_block", ImVec2(0, 190), true);
    ImGui::TextColored(screen_color(theme.warn), "%s", tr("MSU-1 patch available"));
    const char *prompt = m->msu1_note && m->msu1_note[0]
                             ? m->msu1_note
                             : tr("An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original "
                                  "is never modified)?");
    wrapped(theme.text_muted, prompt);
    if (ImGui::Button(tr("Patch ROM"), ImVec2(-1, 0))) launcher_model_apply_msu1_patch(m);
    if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(-1, 0))) launcher_model_skip_msu1_patch(m);
    ImGui::EndChild();
  }
  // A native save or a password file is enough for the row; the height budget counts 96 for each
  // of them.
  if (m->has_native_save || password_offered(m)) {
    ImGui::Separator();
    draw_save_row(m, &theme);
  }
}

}  // namespace

// A negative value forgets the answer, so the next draw looks the tool up again; other values
// become 0 or 1 and replace the lookup.
void game_panel_set_cover_tool(int available) { g_cover_tool = available < 0 ? -1 : (available ? 1 : 0); }

// Returns the shared buffer, so the text changes with the next status message; once the time is up
// it is an empty string.
const char *game_panel_cover_line(void) {
  return g_cover_line[0] && ImGui::GetTime() <= g_cover_line_until ? g_cover_line : "";
}

// The cover gets what is left once the other blocks are counted. Without a profile and with one
// disc the base is 198: a visible height of 720 less padding 16 leaves 506, cut to 368. A missing
// BIOS (110) and a password row (96) bring it to 300.
float game_cover_height(float visible_h, float padding_y, const GamePanelBudget &b) {
  float base;
  if (!b.has_profile)
    base = b.discs > 1 ? 260.0f : 198.0f;
  else if (b.gallery)
    base = b.discs < 2 ? 372.0f : (b.tabbed ? 464.0f : 434.0f);
  else
    base = b.discs < 2 ? 198.0f : 260.0f;
  if (b.sram_import) base += 96;
  if (b.password) base += 96;
  if (b.bios_missing) base += 110;
  if (b.msu1_offer) base += 198;
  if (b.picker_notice) base += 84;
  base += b.setup_message_h;
  // The extra 40 is for the "Copy details" button under the note. Galleries are left out because
  // their branch of draw_verdict_and_facts does not draw this note.
  if (!b.gallery && b.rom_note_h > 0) base += b.rom_note_h + 40;
  float h = visible_h - padding_y - base;
  if (h > 368) h = 368;
  // The result is either 0 or between 96 and 368. A visible height of 300 less 16 and 198 leaves
  // 86, too little for a useful picture, so the cover is dropped.
  return h < 96 ? 0.0f : h;
}

void game_browse_label(const LauncherModel *m, char *out, size_t size) {
  if (!out || !size) return;
  char text[128];
  int disc = m ? selected_disc_number(m) : 0;
  const char *word = m ? media_word(m) : "ROM";
  if (disc > 0)
    snprintf(text, sizeof text, "%s %s %d", "Browse For", word, disc);
  else
    snprintf(text, sizeof text, "%s %s", "Browse For", word);
  // Appended at the current end with only the remaining space as the limit, so a long media word
  // shortens the suffix and cannot overrun the buffer.
  if (m && m->sbi_convert_fn) launcher_text_copy(text + strlen(text), sizeof text - strlen(text), " / SBI");
  // Limited to 48 bytes even when the caller's buffer is larger, so the label comes out the same
  // for each caller with at least that much room.
  launcher_text_copy(out, size < 48 ? size : 48, text);
}

// Works without a model, using "ROM" as the word; the label is limited to 64 bytes in the same
// way.
void game_builtin_label(const LauncherModel *m, char *out, size_t size) {
  if (!out || !size) return;
  char text[160];
  snprintf(text, sizeof text, "Browse For %s (built-in)", m ? media_word(m) : "ROM");
  launcher_text_copy(out, size < 64 ? size : 64, text);
}

// Both values are read when the download button is clicked, so a change applies from the next
// download on.
void game_panel_set_cover_fetch(LauncherCoverFetchFn fetch, void *user) {
  g_cover_fetch = fetch;
  g_cover_fetch_user = user;
}

void game_panel_release_gallery(void) {
  free_gallery();
  // Clearing the serial makes the next gallery draw load the images again; with the old serial
  // kept, rebuild_gallery would return early and the gallery would stay empty.
  g_artwork.serial.clear();
}

const char *game_panel_gallery_serial(void) { return g_artwork.serial.c_str(); }

size_t game_panel_gallery_size(void) { return g_artwork.textures.size(); }

// The measuring half has to come before the drawing half: the cover is drawn first, but its height
// depends on everything that follows it.
void draw_game_panel(LauncherModel *m, const LauncherTheme &theme, bool fill) {
  if (!m) return;
  // Filling: the whole height the container gives; else as tall as the content.
  if (fill)
    ImGui::BeginChild("game", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar);
  else
    compat_begin_child_auto_height("game", 0, true);
  // Read inside the child, so borders and padding are already taken off and the measured text
  // wraps as it will when drawn.
  float width = ImGui::GetContentRegionAvail().x;
  bool ps2 = profile_is(m, "ps2");
  GamePanelBudget b{};
  b.has_profile = m->system_profile != nullptr;
  b.gallery = gallery_profile(m);
  b.tabbed = launcher_model_dashboard_tabbed(m) != 0;
  b.discs = launcher_model_disc_count(m);
  b.sram_import = m->has_native_save != 0;
  b.password = password_offered(m);
  b.bios_missing = m->bios_short_name && launcher_model_bios_missing(m);
  b.msu1_offer = m->msu1_patch_offer && !m->msu1_patch_done;
  b.picker_notice = picker_notice();
  // The setup error and the start note share one field, each with its item spacing. The first may
  // assign because the budget starts zeroed; the second has to add.
  if (m->setup_error[0]) b.setup_message_h = wrapped_height(m->setup_error, width) + ImGui::GetStyle().ItemSpacing.y;
  if (const char *note = start_note(m))
    b.setup_message_h += wrapped_height(note, width) + ImGui::GetStyle().ItemSpacing.y;
  if (m->rom_verdict_note[0]) b.rom_note_h = wrapped_height(m->rom_verdict_note, width);
  float cover_h = game_cover_height(g_game_visible_h, 2 * ImGui::GetStyle().WindowPadding.y, b);
  // At height 0 the whole cover area is skipped, including the gallery's arrows and the download
  // button.
  if (cover_h > 0) {
    if (ps2 && !g_boxart.texture)
      draw_disc_placeholder(width * 0.8f < cover_h ? width * 0.8f : cover_h);
    else if (!b.gallery)
      hero_boxart_centered(g_boxart, cover_h, width);
    else
      draw_gallery(m, theme, cover_h, width);
    // draw_gallery marks its own picture, so a second probe here would record whatever it drew
    // last.
    if (!b.gallery) screen_probe("game.cover");
  }
  if (ps2) {
    draw_ps2(m, theme, width);
  } else {
    draw_verdict_and_facts(m, theme, width);
    draw_file_buttons(m, theme);
    draw_notices(m, theme, width);
  }
  if (fill)
    ImGui::EndChild();
  else
    compat_end_child_auto_height("game");
}

void panel_game_draw(LauncherModel *model, const LauncherTheme *theme) {
  if (!model || !theme) return;
  // The flag holds what draw_dashboard set just before this call: true only in the layout without
  // a save panel.
  draw_game_panel(model, *theme, g_game_fill_h);
}
