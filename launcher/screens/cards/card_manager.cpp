// The Memory Card Manager window: two card panes side by side, the backup folders, the
// status line and the four prompts (save details, save confirmation, delete, unsaved changes).
#include "launcher/screens/cards/card_manager.h"

#include <imgui.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <stdexcept>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/shell/launcher_background.h"

namespace fs = std::filesystem;

namespace card_manager_ui {

namespace {

// Draws the manager modal for two card drafts and turns clicks, drops and menu choices into
// commands, picks or prompts. Each frame draw lays out the backup rows, a pane per slot and the
// notice line, then the popups that belong on top. They work on shared state: cards holds the
// drafts, while details, save_prompt, delete_prompt and guard say which popup is wanted. The save
// and delete prompts keep the draft revision they were opened for, and confirm_save and
// confirm_delete compare it with the current one before acting.
double (*s_clock)(void) = nullptr;

const ImVec4 kGood(0.35f, 0.85f, 0.55f, 1.0f);
const ImVec4 kBad(1.0f, 0.4f, 0.35f, 1.0f);

// One line of text (style 0 plain, 1 wrapped, 2 dim), reported to the layout probe as
// "text.<the text>" (the tests read the prompts' texts this way).
void text(int style, const char *format, ...) IM_FMTARGS(2);
// Text longer than 1023 bytes is cut by the buffer. The formatted result is never used as a format
// itself, so a percent sign in a save title or path is shown as it stands.
void text(int style, const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (style == 1)
    ImGui::TextWrapped("%s", buf);
  else if (style == 2)
    ImGui::TextDisabled("%s", buf);
  else
    ImGui::TextUnformatted(buf);
  screen_probe("text.%s", buf);
}

void text_colored(const ImVec4 &color, const char *format, ...) IM_FMTARGS(2);
void text_colored(const ImVec4 &color, const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  ImGui::TextColored(color, "%s", buf);
  screen_probe("text.%s", buf);
}

// Seconds that drive the icon animation; a clock given to set_clock replaces ImGui's time, so a
// caller can decide which frame is drawn.
double now() { return s_clock ? s_clock() : ImGui::GetTime(); }

// The sign is tested before the cast, since -1 as size_t would be a huge number. An empty list and
// an index left past the end after saves were removed both give false.
bool valid_selection(const cardview::View &v) { return v.selected >= 0 && (size_t)v.selected < v.card.saves.size(); }

// Gate for changing a draft or exporting from it. It does not ask for a writable file, because a
// draft of a read-only card can still be edited and stored with Save Card As.
bool editable(const cardview::View &v) { return v.loaded && v.card.structure_ok; }

// The conversion can throw, and these calls sit between ImGui Begin and End pairs that an
// exception would leave unbalanced; an empty text is shown instead.
std::string utf8_or_empty(const fs::path &p) {
  try {
    return cardview::utf8_bytes(p);
  } catch (const std::exception &) {
    return std::string();
  }
}

std::string file_part(const fs::path &p) { return utf8_or_empty(p.filename()); }

// A button that is drawn disabled when not enabled, reported to the layout probe as
// "card.<label>" or "card.off.<label>"; true when clicked.
bool button(const char *label, bool enabled, const ImVec2 &size = ImVec2(0, 0)) {
  return probed_button("card", label, enabled, size);
}

// Buttons left to right, wrapping to a new row when the next does not fit.
struct Flow {
  // Screen x of the right edge, measured from the cursor at construction, so a Flow has to be made
  // where its first row starts.
  float right = 0;
  bool first = true;
  explicit Flow(float width) : right(ImGui::GetCursorScreenPos().x + width) {}
  // Call it right before the button with the same label, since it only measures and moves the
  // cursor. With right at 400, the cursor at 350 and a width of 80, the button would end at 430,
  // so it goes to a new row. The first button stays put even when it is too wide.
  void next(const char *label) {
    float w = ImGui::CalcTextSize(tr(label), nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
    if (!first) {
      ImGui::SameLine();
      if (ImGui::GetCursorScreenPos().x + w > right) ImGui::NewLine();
    }
    first = false;
  }
};

// Turns an exception into the notice line, so that it cannot leave the drawing code with open
// windows or ids. The function stops at the throw, so a success notice written after command is
// not reached when command throws.
void guarded(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const std::exception &e) {
    notice = e.what();
  }
}

// Copies the index, revision and names into the prompt, because it stays up over several frames
// while the draft may change. The true and false at the front mean open but not yet shown, which
// makes delete_confirmation open its popup once.
void open_delete_prompt(int32_t slot) {
  const cardview::View &v = cards[slot];
  if (!valid_selection(v)) return;
  const cardview::Save &s = v.card.saves[v.selected];
  delete_prompt = DeletePrompt{true, false, slot, (uint64_t)v.selected, v.revision, s.file_name, s.title};
}

void draw_icon(const cardview::Save &s) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 p = ImGui::GetCursorScreenPos();
  dl->AddRectFilled(p, ImVec2(p.x + 32, p.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
  if (!s.icon_frames.empty()) {
    const std::array<uint32_t, 256> &f = s.icon_frames[icon_frame(s.icon_frames.size(), now())];
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        // Pixels are stored row by row: x 3, y 2 is element 35 and is drawn as a 2 by 2 square at
        // offset (6, 4). A zero top byte, the alpha, leaves the background visible.
        uint32_t c = f[y * 16 + x];
        if (c >> 24) dl->AddRectFilled(ImVec2(p.x + 2 * x, p.y + 2 * y), ImVec2(p.x + 2 * x + 2, p.y + 2 * y + 2), c);
      }
  }
  // Draw list calls do not move the layout cursor, so the icon's space is reserved here.
  ImGui::Dummy(ImVec2(32, 32));
}

void block_strip(const cardview::Card &c) {
  // The 42 is the 14 gaps of 3 pixels between 15 squares: a width of 222 gives (222 - 42) / 15 =
  // 12. The clamp to 2..22 keeps squares visible in a narrow pane and small in a wide one.
  float side = (ImGui::GetContentRegionAvail().x - 42) / 15;
  side = side < 2 ? 2 : (side > 22 ? 22 : side);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 p = ImGui::GetCursorScreenPos();
  for (int i = 0; i < 15; i++) {
    ImVec2 a(p.x + i * (side + 3), p.y), b(a.x + side, a.y + side);
    dl->AddRectFilled(a, b, c.block_used[i] ? IM_COL32(60, 160, 130, 255) : ImGui::GetColorU32(ImGuiCol_FrameBg), 3);
    if (ImGui::IsMouseHoveringRect(a, b))
      ImGui::SetTooltip("Block %d: %s", i + 1, c.block_used[i] ? tr("Used") : tr("Free / deleted"));
  }
  ImGui::Dummy(ImVec2(15 * side + 14 * 3, side));
}

// The actions work on the card's current selection, not on a row passed in, so saves_table selects
// the clicked row before it calls this.
void save_row_menu(LauncherModel *model, int32_t slot) {
  const cardview::View &v = cards[slot];
  bool ok = editable(v);
  if (ImGui::MenuItem(tr(slot == 0 ? "Copy to Card 2" : "Copy to Card 1"), nullptr, false, ok))
    copy_selected(model, slot);
  if (ImGui::MenuItem(tr("Export"), nullptr, false, ok)) guarded([slot] { request_export(slot); });
  if (ImGui::MenuItem(tr("Delete from draft"), nullptr, false, ok)) open_delete_prompt(slot);
  // Stays available for a damaged card, since it only reads the draft.
  if (ImGui::MenuItem(tr("Details"))) {
    details = true;
    details_slot = slot;
  }
}

void saves_table(LauncherModel *model, int32_t slot) {
  cardview::View &v = cards[slot];
  float line = ImGui::GetTextLineHeightWithSpacing();
  // Leaves one text line under the table for the hint shown when the card has no saves.
  float h = ImGui::GetContentRegionAvail().y - line;
  if (h < 90) h = 90;
  ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("saves", 3, flags, ImVec2(0, h))) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn(tr("Icon"), ImGuiTableColumnFlags_WidthFixed, 38);
  ImGui::TableSetupColumn(tr("Save / PS1 file"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Blocks"), ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize(tr("Blocks")).x);
  ImGui::TableHeadersRow();
  float row_h = 2 * ImGui::GetTextLineHeightWithSpacing();
  // Two text lines set the height, with a floor of 36 so that the 32-pixel icon fits under a small
  // font too.
  if (row_h < 36) row_h = 36;
  for (size_t i = 0; i < v.card.saves.size(); i++) {
    const cardview::Save &s = v.card.saves[i];
    // The rows share the labels "##save" and "save_menu"; the pushed index keeps their ImGui ids
    // apart.
    ImGui::PushID((int)i);
    ImGui::TableNextRow(0, row_h);
    ImGui::TableNextColumn();
    draw_icon(s);
    ImGui::TableNextColumn();
    float col_w = ImGui::GetContentRegionAvail().x;
    ImVec2 top = ImGui::GetCursorPos();
    if (ImGui::Selectable("##save", v.selected == (int32_t)i,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                          ImVec2(0, row_h - ImGui::GetStyle().CellPadding.y * 2)))
      v.selected = (int32_t)i;
    // Selectable reacts to the left button only, so a right click has to move the selection itself
    // for the menu to act on the row under the mouse.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) v.selected = (int32_t)i;
    if (editable(v) && ImGui::BeginDragDropSource()) {
      // ImGui keeps a byte copy of the payload, which accept_drop copies back, so the struct must
      // stay plain data. The index only has meaning for the revision sent along with it.
      CardSavePayload payload{slot, (uint64_t)i, v.revision};
      ImGui::SetDragDropPayload("PS1_CARD_SAVE", &payload, sizeof payload);
      text(0, "%s", s.title.c_str());
      text(0, tr("Copy %zu block(s)"), s.blocks.size());
      ImGui::EndDragDropSource();
    }
    if (ImGui::BeginPopupContextItem("save_menu")) {
      v.selected = (int32_t)i;
      save_row_menu(model, slot);
      ImGui::EndPopup();
    }
    // Returns to the start of the cell to write both text lines over the selectable, which has
    // already moved the cursor down.
    ImGui::SetCursorPos(top);
    text(0, "%s", fit(s.title, col_w).c_str());
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    text(0, "%s", fit(s.file_name, col_w).c_str());
    ImGui::PopStyleColor();
    ImGui::TableNextColumn();
    text(0, "%zu", s.blocks.size());
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void accept_drop(int32_t slot) {
  // The editable test comes first because a successful BeginDragDropTarget must be paired with
  // EndDragDropTarget, which this return would skip.
  if (!editable(cards[slot]) || !ImGui::BeginDragDropTarget()) return;
  if (const ImGuiPayload *p = ImGui::AcceptDragDropPayload("PS1_CARD_SAVE")) {
    // The size is checked before the copy, and the slot after it, because the slot is used as an
    // index into the two cards.
    if (p->DataSize == (int)sizeof(CardSavePayload)) {
      CardSavePayload payload;
      memcpy(&payload, p->Data, sizeof payload);
      if (payload.slot == 0 || payload.slot == 1)
        guarded([&] {
          command(VOREL_CARD_OP_COPY_SAVE, payload.slot, payload.index, slot, fs::path(), false, payload.revision);
          notice = "Save copied to the other card draft. Use Save Card to write it.";
        });
    }
  }
  ImGui::EndDragDropTarget();
}

void backup_rows(LauncherModel *model) {
  if (!ImGui::CollapsingHeader(tr("Backup locations (required before Save)"))) return;
  text(1, "%s",
       tr("Choose two folders on distinct local NTFS volumes. Opening cards creates no backups. "
          "Existing backup versions are verified and reused."));
  static const char *const kWords[] = {"Primary", "Secondary"};
  for (int which = 0; which < 2; which++) {
    ImGui::PushID(which);
    // A missing service, api or function gives null, which is shown as not configured, just like
    // an empty folder name.
    const char *folder = service && api && api->backup_folder ? api->backup_folder(service, which) : nullptr;
    text(0, "%s: %s", tr(kWords[which]), folder && folder[0] ? folder : tr("Not configured"));
    if (button("Choose backup folder", true))
      ui_pick_folder(model, "Memory card backup folder", [which](const char *path) {
        if (!path) return;
        guarded([&] {
          command(which == 0 ? VOREL_CARD_OP_SET_PRIMARY_BACKUP : VOREL_CARD_OP_SET_SECONDARY_BACKUP, 0, 0, 0,
                  cardview::from_utf8(path), false);
        });
      });
    ImGui::PopID();
  }
}

void details_window() {
  if (!details) return;
  ImVec2 d = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(fminf(d.x - 40, 700), fminf(d.y - 40, 570)), ImGuiCond_Appearing);
  if (!ImGui::IsPopupOpen("Save details")) ImGui::OpenPopup("Save details");
  bool keep = true;
  if (!ImGui::BeginPopupModal("Save details", &keep)) {
    // The close box clears keep and makes BeginPopupModal return false. If the flag stayed set,
    // the next frame would open the window again.
    if (!keep) details = false;
    return;
  }
  // Anything other than 1 counts as the first card, which keeps the index inside the two cards;
  // the prompts below do the same.
  int32_t slot = details_slot == 1 ? 1 : 0;
  const cardview::View &v = cards[slot];
  // The selection can disappear while the window is up; then only the Close button is drawn.
  if (valid_selection(v)) {
    const cardview::Save &s = v.card.saves[v.selected];
    text(1, "%s", s.title.c_str());
    ImGui::Separator();
    text(0, tr("Memory Card: %d"), slot + 1);
    text(1, tr("Path: %s"), utf8_or_empty(v.path).c_str());
    text(0, tr("PS1 file: %s"), s.file_name.c_str());
    text(0, tr("Game ID: %s"), s.game_id.c_str());
    text(0, tr("Region: %s"), s.region.c_str());
    text(0, tr("Size: %zu bytes | %zu blocks | %zu icon frames"), (size_t)s.size, s.blocks.size(),
         s.icon_frames.size());
    text(0, tr("Structure: %s"),
         tr(v.card.structure_ok ? "Valid chain and directory" : "Card has errors / unsupported features"));
    text(2, "%s", tr("PS1 cards do not store per-save modification dates."));
    if (ImGui::CollapsingHeader(tr("Raw Shift-JIS title (unchanged)"))) text(0, "%s", s.raw_title.c_str());
  }
  if (button("Close", true) || !keep) details = false;
  if (!details) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void save_confirmation() {
  // The open and shown pair makes OpenPopup run once per request. shown is cleared when the prompt
  // closes, otherwise the next request would never appear.
  if (save_prompt.open && !save_prompt.shown) {
    ImGui::OpenPopup("Save Card confirmation");
    save_prompt.shown = true;
  }
  float w = fminf(600, ImGui::GetIO().DisplaySize.x - 32);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(w, FLT_MAX));
  if (!ImGui::BeginPopupModal("Save Card confirmation", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  int32_t slot = save_prompt.slot == 1 ? 1 : 0;
  text(0, tr("Save Memory Card %d?"), slot + 1);
  // An empty target stands for the card's own path; a filled one is a Save As target.
  text(1, "%s", utf8_or_empty(save_prompt.target.empty() ? cards[slot].path : save_prompt.target).c_str());
  text(1, "%s",
       tr("Write this complete card draft after validation and verified backups? Existing Save "
          "As targets are never overwritten."));
  if (button("Cancel", true)) save_prompt.open = false;
  ImGui::SameLine();
  if (button("Save", true)) confirm_save();
  // Tested after both buttons, so Cancel and Save each close the popup in the frame of the click.
  if (!save_prompt.open) {
    save_prompt.shown = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void delete_confirmation() {
  if (delete_prompt.open && !delete_prompt.shown) {
    ImGui::OpenPopup("Delete save from draft");
    delete_prompt.shown = true;
  }
  if (!ImGui::BeginPopupModal("Delete save from draft", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  int32_t slot = delete_prompt.slot == 1 ? 1 : 0;
  text(0, tr("Delete from Memory Card %d draft?"), slot + 1);
  text(0, "%s", delete_prompt.title.c_str());
  text(0, "%s", delete_prompt.file_name.c_str());
  text(0, "%s", tr("The disk file stays unchanged until Save Card."));
  if (button("Cancel", true)) delete_prompt.open = false;
  ImGui::SameLine();
  if (button("Delete", true)) confirm_delete();
  if (!delete_prompt.open) {
    delete_prompt.shown = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void unsaved_prompt() {
  // With kind already none but shown still set, the function has to run once more, because the
  // popup can only be closed between its own Begin and End.
  if (guard.kind == none && !guard.shown) return;
  if (guard.kind != none && !guard.shown) {
    ImGui::OpenPopup("Unsaved card changes");
    guard.shown = true;
  }
  float w = fminf(650, ImGui::GetIO().DisplaySize.x - 32);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(w, FLT_MAX));
  if (!ImGui::BeginPopupModal("Unsaved card changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    // The popup is gone and no action is pending, so shown is cleared to let a later guard open it
    // again.
    if (guard.kind == none) guard.shown = false;
    return;
  }
  if (guard.kind != none) {
    int32_t slot = guard.slot == 1 ? 1 : 0;
    const cardview::View &v = cards[slot];
    text(0, tr("Memory Card %d has unsaved changes."), slot + 1);
    text(1, "%s", utf8_or_empty(v.path).c_str());
    text(0, "%s", tr("Save the draft before closing or opening another card?"));
    // All four buttons are drawn before one is acted on, so an action cannot change the guard or
    // the card halfway through the row. In the chain below, continue_guard follows Save and
    // Continue only when save_now returns true.
    bool keep_hit = button("Keep Editing", true);
    ImGui::SameLine();
    bool discard_hit = button("Discard Changes", true);
    ImGui::SameLine();
    bool save_hit = button("Save and Continue", v.loaded && v.card.structure_ok && v.writable);
    ImGui::SameLine();
    bool save_as_hit = button("Save As and Continue", true);
    if (keep_hit)
      keep_editing();
    else if (discard_hit)
      discard_changes();
    else if (save_hit && save_now(slot, fs::path()))
      continue_guard();
    else if (save_as_hit)
      guarded([&] { pick(cardpicker::SaveCardAs, v.path, dialogs(slot)); });
  }
  // Looked at after the actions, so one that clears kind also closes the popup in this frame.
  if (guard.kind == none) {
    guard.shown = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

// Null goes back to ImGui's own time.
void set_clock(double (*clock)(void)) { s_clock = clock; }

void confirm_save() {
  int32_t slot = save_prompt.slot == 1 ? 1 : 0;
  // If the prompt was opened at revision 7 and the draft is now at 8, nothing is written and the
  // notice asks for another look. The prompt closes in either case, whatever save_now returns.
  if (save_prompt.revision == cards[slot].revision)
    save_now(slot, save_prompt.target);
  else
    notice = "Draft changed after confirmation was opened; review and save again.";
  save_prompt.open = false;
}

void confirm_delete() {
  int32_t slot = delete_prompt.slot == 1 ? 1 : 0;
  // The stored index may point at another save once the draft has changed, so a different revision
  // cancels the delete.
  if (delete_prompt.revision != cards[slot].revision) {
    notice = "Save selection changed; select it again";
  } else {
    guarded([&] {
      command(VOREL_CARD_OP_DELETE_SAVE, slot, delete_prompt.index, 0, fs::path(), true, delete_prompt.revision);
      notice = "Save removed from the draft. Use Save Card to write changes.";
    });
  }
  delete_prompt.open = false;
}

int icon_frame(size_t count, double seconds) {
  // The negated comparison also catches NaN, which would fail a plain test for a negative time.
  if (count < 2 || !(seconds >= 0)) return 0;
  if (count > 3) count = 3;
  double step = count == 2 ? 0.32 : 0.22;
  // Three frames at 1.0 s: 1.0 / 0.22 is 4.54, floored to 4, and 4 mod 3 shows frame 1. The modulo
  // is taken in floating point, so a long running time does not overflow an int, and the result
  // stays below count.
  return (int)(fmod(floor(seconds / step), (double)count));
}

// Drops characters from the end until the rest plus "..." fits. When not even one character fits,
// the bare "..." is returned, although it may be wider than width. A null measure uses the current
// ImGui font.
std::string fit(const std::string &text, float width, float (*measure)(const char *)) {
  auto w = [measure](const std::string &s) { return measure ? measure(s.c_str()) : ImGui::CalcTextSize(s.c_str()).x; };
  if (w(text) <= width) return text;
  std::string t = text;
  while (!t.empty()) {
    if (w(t + "...") <= width) return t + "...";
    // Steps back over UTF-8 continuation bytes so that a character is removed whole: in "aé" (61
    // C3 A9) n moves from 2 to 1, and the cut leaves "a".
    size_t n = t.size() - 1;
    while (n > 0 && ((unsigned char)t[n] & 0xC0) == 0x80) n--;
    t.resize(n);
  }
  return "...";
}

void pane(LauncherModel *model, int32_t slot, float width, float height) {
  cardview::View &v = cards[slot];
  char id[16];
  snprintf(id, sizeof id, "card_pane%d", slot);
  ImGui::BeginChild(id, ImVec2(width, height), true, ImGuiWindowFlags_NoScrollbar);
  float inner = ImGui::GetContentRegionAvail().x;
  // The action buttons' rows at the bottom.
  static const char *const kActions[] = {"Export", "Import", "Copy to Card 2", "Delete", "Details"};
  // Plays through the wrapping of the bottom buttons in advance, because the body above them needs
  // its height first. With 300 pixels inside, buttons of 80 and gaps of 8, three take 256 and a
  // fourth would need 344, so five buttons make 2 rows.
  int rows = 1;
  float x = 0, pad = 2 * ImGui::GetStyle().FramePadding.x, gap = ImGui::GetStyle().ItemSpacing.x;
  for (const char *a : kActions) {
    float bw = ImGui::CalcTextSize(tr(a)).x + pad;
    if (x > 0 && x + gap + bw > inner)
      rows++, x = bw;
    else
      x += (x > 0 ? gap : 0) + bw;
  }
  float actions_h = rows * ImGui::GetFrameHeightWithSpacing();
  float body_h = ImGui::GetContentRegionAvail().y - actions_h;
  // ImGui reads a child height of zero or less as relative to the space left, so a pane that is
  // too short gets 20 pixels instead.
  ImGui::BeginChild("body", ImVec2(0, body_h > 20 ? body_h : 20), false, ImGuiWindowFlags_NoScrollbar);
  text_colored(screen_color(g_th ? g_th->accent2 : ZodColor{1, 1, 1, 1}), tr("Memory Card %d%s"), slot + 1,
               v.dirty ? tr("  * Unsaved changes") : "");
  std::string name = v.path.empty() ? std::string(tr("No card selected")) : file_part(v.path);
  text(0, "%s", fit(name, inner).c_str());
  if (ImGui::IsItemHovered() && !v.path.empty()) ImGui::SetTooltip("%s", utf8_or_empty(v.path).c_str());
  {
    Flow flow(inner);
    flow.next("Open Card");
    if (button("Open Card", true)) guarded([&] { pick(cardpicker::OpenCard, v.path, request_open(slot, nullptr)); });
    flow.next("   Refresh");
    // Taken before the button moves the cursor; the refresh arrow is painted at this place, over
    // the leading spaces of the label.
    ImVec2 at = ImGui::GetCursorScreenPos();
    if (button("   Refresh", true)) guarded([&] { request_refresh(slot); });
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Read the card again. No backup is created."));
    {
      float r = ImGui::GetFontSize() * 0.32f;
      ImVec2 c(at.x + ImGui::GetStyle().FramePadding.x + r + 1, at.y + ImGui::GetFrameHeight() / 2);
      ImDrawList *dl = ImGui::GetWindowDrawList();
      // The arc runs from 0.6 to 5.6 radians, about 34 to 321 degrees, which leaves a gap on the
      // right; the triangle sits at its 0.6 end as the arrow head.
      dl->PathArcTo(c, r, 0.6f, 5.6f, 12);
      dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f);
      ImVec2 tip(c.x + r * cosf(0.6f), c.y + r * sinf(0.6f));
      dl->AddTriangleFilled(ImVec2(tip.x - 3, tip.y), ImVec2(tip.x + 3, tip.y), ImVec2(tip.x, tip.y + 4),
                            ImGui::GetColorU32(ImGuiCol_Text));
    }
    flow.next("Save Card");
    // Writing back to the card's own file needs unsaved changes and a writable file. Save Card As
    // below needs neither, since it picks another target.
    if (button("Save Card", v.dirty && v.loaded && v.card.structure_ok && v.writable))
      save_prompt = SavePrompt{true, false, slot, v.revision, fs::path()};
    flow.next("Save Card As");
    if (button("Save Card As", v.loaded && v.card.structure_ok))
      guarded([&] { pick(cardpicker::SaveCardAs, v.path, request_save(slot)); });
  }
  if (!v.reason.empty()) {
    text(1, tr("Unavailable: %s"), v.reason.c_str());
  } else if (v.loaded) {
    // A damaged card still shows its errors and saves. What can be done with it depends on
    // structure_ok, not on valid.
    text_colored(v.card.valid ? kGood : kBad, tr("%s | %d / 15 blocks free"),
                 tr(v.card.valid ? "Valid card" : "Damaged card"), v.card.free_blocks);
    if (v.read_only) text(2, "%s", tr("Disk file is read-only: use Save Card As."));
    for (const std::string &e : v.card.errors) text(1, "%s", e.c_str());
    for (const std::string &n : v.card.notes) text(1, "%s", n.c_str());
    block_strip(v.card);
    saves_table(model, slot);
    if (v.card.valid && v.card.saves.empty()) text(2, "%s", tr("No saves. Drop a save from the other card here."));
  }
  ImGui::EndChild();
  // Has to follow EndChild directly, because ImGui takes the last item, here the whole body, as
  // the drop target.
  accept_drop(slot);
  // Read only after the body and the drop, since a click in the table may have just changed the
  // selection.
  bool sel = valid_selection(v), ok = editable(v);
  Flow flow(inner);
  flow.next("Export");
  if (button("Export", sel && ok)) guarded([&] { request_export(slot); });
  flow.next("Import");
  if (button("Import", ok)) guarded([&] { pick(cardpicker::ImportSave, v.path.parent_path(), request_import(slot)); });
  const char *copy = slot == 0 ? "Copy to Card 2" : "Copy to Card 1";
  flow.next(copy);
  if (button(copy, sel && ok)) copy_selected(model, slot);
  flow.next("Delete");
  if (button("Delete", sel && ok)) open_delete_prompt(slot);
  flow.next("Details");
  if (button("Details", sel)) {
    details = true;
    details_slot = slot;
  }
  ImGui::EndChild();
}

// The built-in browser while the manager is open: a modal inside the manager's own (a modal
// opened beside it would close it).
static void builtin_browser(LauncherModel *model) {
  const char *id = "##card_builtin_picker";
  // A pick that belongs to the setup wizard is left alone, as the wizard draws that browser
  // itself.
  if (g_picker.open && !g_picker.in_wizard && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  if (!ImGui::IsPopupOpen(id)) return;
  ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(fminf(720, vp->Size.x - 24), 0));
  if (!ImGui::BeginPopupModal(id, nullptr,
                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                  ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings))
    return;
  // The pick has ended while its popup was still up, so the popup is closed from inside instead of
  // drawing an empty browser.
  if (!g_picker.open)
    ImGui::CloseCurrentPopup();
  else
    draw_builtin_rom_picker_contents(model, nullptr, true);
  ImGui::EndPopup();
}

void draw(LauncherModel *model) {
  if (!open) return;
  ImGuiIO &io = ImGui::GetIO();
  // Sizes are given for a 16-pixel font: at 20 pixels the scale is 1.25 and the preferred size
  // 1600 by 1050, still limited to the display less 24.
  float scale = ImGui::GetFontSize() / 16.0f;
  ImVec2 d = io.DisplaySize;
  ImVec2 size(fminf(d.x - 24, 1280 * scale), fminf(d.y - 24, 840 * scale));
  // The minimum is limited by the display as well, otherwise a small screen could not hold the
  // window.
  ImVec2 min_size(fminf(620 * scale, d.x - 24), fminf(330 * scale, d.y - 24));
  ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(min_size, ImVec2(FLT_MAX, FLT_MAX));
  ImGui::SetNextWindowPos(ImVec2(d.x / 2, d.y / 2), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::IsPopupOpen("Memory Card Manager")) ImGui::OpenPopup("Memory Card Manager");
  bool keep = true;
  if (!ImGui::BeginPopupModal("Memory Card Manager", &keep,
                              ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar)) {
    if (!keep) {
      // Closing goes through the guard and does not clear open here. While open stays set, the
      // next frame opens the manager again, so unsaved_prompt has a window to appear in.
      guard = Guard{close_manager, 0, fs::path(), nullptr, false};
      continue_guard();
    }
    return;
  }
  if (!keep) {
    guard = Guard{close_manager, 0, fs::path(), nullptr, false};
    continue_guard();
  }
  text(1, "%s", tr("Drag or copy saves between card drafts. Disk files change only when you choose Save Card."));
  backup_rows(model);
  float line = ImGui::GetTextLineHeightWithSpacing();
  float canvas_h = ImGui::GetContentRegionAvail().y - line;
  if (canvas_h < 70) canvas_h = 70;
  float spacing = ImGui::GetStyle().ItemSpacing.x;
  float avail = ImGui::GetContentRegionAvail().x;
  // Below this width the panes stop shrinking and the canvas scrolls: at scale 1 with spacing 8
  // and 500 available, panes_w is 568 and each pane 280. The pane height then gives up room for
  // the scroll bar.
  float panes_w = fmaxf(avail, 560 * scale + spacing);
  ImGui::BeginChild("cards_canvas", ImVec2(0, canvas_h), false, ImGuiWindowFlags_HorizontalScrollbar);
  float pane_w = (panes_w - spacing) / 2;
  float pane_h = fmaxf(60, ImGui::GetContentRegionAvail().y - (panes_w > avail ? ImGui::GetStyle().ScrollbarSize : 0));
  pane(model, 0, pane_w, pane_h);
  ImGui::SameLine();
  pane(model, 1, pane_w, pane_h);
  ImGui::EndChild();
  if (!notice.empty()) {
    text(0, "%s", fit(notice, ImGui::GetContentRegionAvail().x).c_str());
    screen_probe("card.notice");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", notice.c_str());
  }
  // These run before the manager's EndPopup so that their popups stack on top of it.
  details_window();
  save_confirmation();
  delete_confirmation();
  unsaved_prompt();
  builtin_browser(model);
  // A prompt or button above may have cleared open, and CloseCurrentPopup only reaches the manager
  // while it is still being built.
  if (!open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace card_manager_ui
