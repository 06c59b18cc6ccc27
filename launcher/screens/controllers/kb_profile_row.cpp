/*
 * Draws the keyboard profile controls for one player: a list of named profiles, buttons to load,
 * save, rename and delete them, and the modal dialogs behind the last three. All of it works on
 * one shared record, which caches the profile list, the selection and the name of the keys in use.
 * The row refills that cache when it is marked stale, when the player changes or when the keys'
 * stamp differs. Buttons raise open flags, the dialogs carry out the operation, and the result
 * code becomes a note that shows for three seconds and marks the cache stale for the next draw.
 */
#include "launcher/screens/controllers/kb_profile_row.h"

#include <stdio.h>
#include <string.h>

#include <imgui.h>

#include "launcher/binds/kb_profiles.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"

namespace {

// A single record serves all players but describes one at a time; player tells which. Everything
// in it is touched from inside ImGui frames without a lock.
struct KbProfileRow {
  char names[64][VUI_KBP_NAME_SIZE];
  int name_count = 0;
  // Empty when the player's current keys match no saved profile.
  char in_use[VUI_KBP_NAME_SIZE] = "";
  char selected[VUI_KBP_NAME_SIZE] = "";
  // Zero-based, while the profile calls of launcher_binds take player + 1. The -1 equals no real
  // player, so the first draw always reads.
  int player = -1;
  bool stale = true;
  // Stamp of the keys at the last read. A different one means the keys changed since, so in_use
  // may no longer be true.
  uint32_t keys_stamp = 0;
  // Text of the name field, shared by the save and rename dialogs; the button that opens a dialog
  // fills it beforehand.
  char name_buffer[VUI_KBP_NAME_SIZE] = "";
  // One-shot requests: a button sets one, and its dialog clears it as it opens the popup.
  bool save_open = false, rename_open = false, delete_open = false;
  char note[200] = "";
  bool note_is_error = false;
  double note_until = 0;
};

KbProfileRow g_kb_profiles;
bool s_kb_profile_load_ok = false;
double s_kb_profile_loaded_until = 0;

bool equal_nocase(const char *a, const char *b) { return launcher_text_equal_nocase(a, b); }

// The listed spelling of name, or null.
const char *listed(const char *name) {
  // The result points into names, so it holds until the next kb_profile_read.
  for (int i = 0; i < g_kb_profiles.name_count; i++)
    if (equal_nocase(g_kb_profiles.names[i], name)) return g_kb_profiles.names[i];
  return nullptr;
}

bool is_default(const char *name) { return equal_nocase(name, "Default"); }

void centre_next_modal() {
  ImGuiViewport *vp = ImGui::GetMainViewport();
  // Has to run right before BeginPopupModal, as it applies to the next window. The pivot of 0.5
  // puts the dialog's middle on the viewport's middle, and the appearing condition lets the user
  // drag it away afterwards.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
}

void muted(const LauncherTheme *theme, const char *text) {
  // Passed through "%s" so that a percent sign in a translation or a name is not taken as a
  // format.
  ImGui::TextColored(screen_color(theme->text_muted), "%s", text);
}

void trimmed_copy(const char *in, char *out, size_t out_size) {
  while (*in == ' ') ++in;
  // "  My keys " comes out as "My keys", and a name of spaces alone comes out empty. out_size must
  // be at least 1, since the cut below subtracts one from it.
  size_t n = strlen(in);
  while (n && in[n - 1] == ' ') --n;
  if (n >= out_size) n = out_size - 1;
  memcpy(out, in, n);
  out[n] = '\0';
}

void save_dialog(LauncherModel *model, const LauncherTheme *theme, int player) {
  KbProfileRow &r = g_kb_profiles;
  if (r.save_open) {
    // The popup is opened here and not in the button handler, so that OpenPopup and
    // BeginPopupModal see the same ID stack and the same title.
    ImGui::OpenPopup(tr("Save keyboard profile"));
    r.save_open = false;
  }
  centre_next_modal();
  if (!ImGui::BeginPopupModal(tr("Save keyboard profile"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text(tr("Save Player %d's keys as a profile. Every game lists it."), player + 1);
  char name[VUI_KBP_NAME_SIZE];
  bool ok = kb_profile_name_box(theme, "##kb_profile_save", name, sizeof name,
                                tr("A profile of that name exists. Saving replaces its keys."), true);
  // A name differing just in case counts as the listed one. Typing "wasd" with "WASD" in the list
  // turns the button into Replace, and the selection then takes the listed spelling.
  const char *existing = ok ? listed(name) : nullptr;
  ImGui::BeginDisabled(!ok);
  bool confirm = ImGui::Button(existing ? tr("Replace") : tr("Save"), ImVec2(120, 0));
  ImGui::EndDisabled();
  screen_probe("kbp.save.confirm");
  ImGui::SameLine();
  bool cancel = ImGui::Button(tr("Cancel"), ImVec2(120, 0));
  if (confirm && ok) {
    char chosen[VUI_KBP_NAME_SIZE];
    launcher_text_copy(chosen, sizeof chosen, existing ? existing : name);
    int code = launcher_binds_kb_profile_save_as(model, player + 1, name, existing ? 1 : 0);
    // The selection moves after a success alone. The next read keeps it if the new profile is in
    // the list.
    if (code == 0) launcher_text_copy(r.selected, sizeof r.selected, chosen);
    kb_profile_note(code, tr("Profile saved"), chosen);
  }
  // The dialog closes on a failure too; the reason then appears in the note.
  if (confirm || cancel) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void rename_dialog(LauncherModel *model, const LauncherTheme *theme) {
  KbProfileRow &r = g_kb_profiles;
  if (r.rename_open) {
    ImGui::OpenPopup(tr("Rename keyboard profile"));
    r.rename_open = false;
  }
  centre_next_modal();
  if (!ImGui::BeginPopupModal(tr("Rename keyboard profile"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text(tr("New name for the profile \"%s\":"), r.selected);
  char name[VUI_KBP_NAME_SIZE];
  // With new_name false, another profile's name is refused, but the selected profile's own name
  // passes, so changing "wasd" to "WASD" is possible.
  bool ok =
      kb_profile_name_box(theme, "##kb_profile_rename", name, sizeof name, tr("A profile of that name exists."), false);
  ImGui::BeginDisabled(!ok);
  bool confirm = ImGui::Button(tr("Rename"), ImVec2(120, 0));
  ImGui::EndDisabled();
  screen_probe("kbp.rename.confirm");
  ImGui::SameLine();
  bool cancel = ImGui::Button(tr("Cancel"), ImVec2(120, 0));
  if (confirm && ok) {
    int code = launcher_binds_kb_profile_rename(model, r.selected, name);
    if (code == 0) launcher_text_copy(r.selected, sizeof r.selected, name);
    kb_profile_note(code, tr("Profile renamed"), name);
  }
  if (confirm || cancel) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void delete_dialog(LauncherModel *model, const LauncherTheme *theme) {
  KbProfileRow &r = g_kb_profiles;
  if (r.delete_open) {
    ImGui::OpenPopup(tr("Delete keyboard profile?"));
    r.delete_open = false;
  }
  centre_next_modal();
  if (!ImGui::BeginPopupModal(tr("Delete keyboard profile?"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text(tr("Delete the profile \"%s\"? Every game loses it."), r.selected);
  muted(theme, tr("The keys in use do not change."));
  bool confirm = ImGui::Button(tr("Delete"), ImVec2(120, 0));
  screen_probe("kbp.delete.confirm");
  ImGui::SameLine();
  bool cancel = ImGui::Button(tr("Cancel"), ImVec2(120, 0));
  if (confirm) {
    char name[VUI_KBP_NAME_SIZE];
    launcher_text_copy(name, sizeof name, r.selected);
    // selected is not touched here. The note marks the cache stale, and the next read finds the
    // deleted name missing and falls back; after a failed delete the name is still listed and
    // stays selected.
    kb_profile_note(launcher_binds_kb_profile_delete(model, name), tr("Profile deleted"), name);
  }
  if (confirm || cancel) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

void kb_profile_read(LauncherModel *model, int player) {
  KbProfileRow &r = g_kb_profiles;
  // The list has to be refreshed first, because listed() below searches it.
  r.name_count = launcher_binds_kb_profile_list(model, r.names, 64);
  launcher_binds_kb_profile_in_use(model, player + 1, r.in_use, sizeof r.in_use);
  // A selection survives for the same player while its profile is still listed. After a switch of
  // player, or once the profile is gone, the selection becomes the profile in use, or Default when
  // the keys match none.
  const char *spelling = r.player == player ? listed(r.selected) : nullptr;
  if (spelling) {
    char copy[VUI_KBP_NAME_SIZE];
    launcher_text_copy(copy, sizeof copy, spelling);
    launcher_text_copy(r.selected, sizeof r.selected, copy);
  } else {
    launcher_text_copy(r.selected, sizeof r.selected, r.in_use[0] ? r.in_use : "Default");
  }
  r.player = player;
  r.keys_stamp = launcher_binds_kb_keys_stamp(model, player + 1);
  r.stale = false;
}

bool kb_profile_name_box(const LauncherTheme *theme, const char *id, char *out, size_t out_size,
                         const char *exists_message, bool new_name) {
  KbProfileRow &r = g_kb_profiles;
  // Puts the cursor in the field on the dialog's first frame alone. The focus call acts on the
  // next widget, so it must stay directly above the InputText.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(320);
  ImGui::InputText(id, r.name_buffer, sizeof r.name_buffer);
  screen_probe("kbp.name");
  trimmed_copy(r.name_buffer, out, out_size);
  int rating = vui_kbp_check_name(out);
  // Saving counts any listed name as taken; renaming leaves out the profile being renamed.
  bool taken = out[0] && listed(out) && (new_name || !equal_nocase(out, r.selected));
  // A blank, not an empty choice of skipping the line, keeps one row of text below the field, so
  // the auto-sized dialog does not change height as messages come and go.
  const char *text = " ";
  bool accepted = false, warn = true;
  if (!out[0]) {
    text = " ";
  } else if (rating == 2) {
    text = tr("Default is built in and cannot be replaced.");
  } else if (rating != 0) {
    text = tr("Use letters, digits, spaces and - _ . ( ) +  (32 at most).");
  } else if (taken) {
    text = exists_message;
    // A taken name is still accepted when saving, with the replace hint in muted colour. When
    // renaming it is refused and the text is a warning.
    accepted = new_name;
    warn = !new_name;
  } else {
    accepted = true;
    warn = false;
  }
  ImGui::TextColored(screen_color(warn ? theme->warn : theme->text_muted), "%s", text);
  return accepted;
}

void kb_profile_note(int code, const char *message, const char *name) {
  KbProfileRow &r = g_kb_profiles;
  // Code 0 alone uses message and name. Other codes have fixed texts, and unknown ones end in the
  // general read or write error.
  switch (code) {
    case 0:
      snprintf(r.note, sizeof r.note, "%s: %s", message ? message : "", name ? name : "");
      break;
    case 1:
      launcher_text_copy(r.note, sizeof r.note, tr("Not a profile name."));
      break;
    case 2:
      launcher_text_copy(r.note, sizeof r.note, tr("Default is built in. It cannot be replaced, renamed or deleted."));
      break;
    case 3:
      launcher_text_copy(r.note, sizeof r.note, tr("A profile of that name exists."));
      break;
    case 4:
      launcher_text_copy(r.note, sizeof r.note, tr("That profile is no longer in the folder."));
      break;
    case 5:
      launcher_text_copy(r.note, sizeof r.note, tr("That file holds no keys; keys unchanged."));
      break;
    default:
      launcher_text_copy(r.note, sizeof r.note, tr("The profile could not be read or written."));
      break;
  }
  r.note_is_error = code != 0;
  r.note_until = ImGui::GetTime() + 3.0;
  // Marked stale after failures as well, since code 4, for one, means the cached list no longer
  // matches the folder.
  r.stale = true;
}

const char *kb_profile_note_text(void) {
  // The context is tested first because GetTime needs one. The text belongs to the shared record
  // and is overwritten by the next note.
  return ImGui::GetCurrentContext() && ImGui::GetTime() < g_kb_profiles.note_until ? g_kb_profiles.note : "";
}

void kb_profile_load_file_done(LauncherModel *model, int player, const char *path) {
  s_kb_profile_load_ok = path && launcher_binds_load_keyboard_file(model, player, path) != 0;
  // File loads have their own result and timer, so draw_kb_profile_notes can show this message and
  // a profile note together. The stale mark makes the row look up the name of the keys in use
  // again.
  s_kb_profile_loaded_until = ImGui::GetTime() + 3.0;
  g_kb_profiles.stale = true;
}

void draw_kb_profile_notes(const LauncherTheme *theme) {
  if (!theme) return;
  double now = ImGui::GetTime();
  const KbProfileRow &r = g_kb_profiles;
  if (now < r.note_until)
    ImGui::TextColored(screen_color(r.note_is_error ? theme->warn : theme->accent2), "%s", r.note);
  if (now < s_kb_profile_loaded_until) {
    if (s_kb_profile_load_ok)
      ImGui::TextColored(screen_color(theme->accent2), "%s", tr("Input Profile Loaded!"));
    else
      ImGui::TextColored(screen_color(theme->warn), "%s", tr("Not a keybinds profile; keys unchanged."));
  }
}

void draw_kb_profile_row(LauncherModel *model, const LauncherTheme *theme, int player) {
  if (!model || !theme || !launcher_binds_kb_profiles_supported(model, player + 1)) return;
  KbProfileRow &r = g_kb_profiles;
  // Checked on every draw, so keys changed elsewhere on the screen update the "in use" text
  // without any call from there.
  if (r.stale || r.player != player || launcher_binds_kb_keys_stamp(model, player + 1) != r.keys_stamp)
    kb_profile_read(model, player);
  ImGuiStyle &style = ImGui::GetStyle();
  const char *buttons[4] = {tr("Load"), tr("Save as..."), tr("Rename"), tr("Delete")};
  // Label, combo and four buttons make six items with five gaps between them; each button adds its
  // text and padding on both sides. With a label of 40, spacing of 8, padding of 4 and button
  // texts of 60 that is 300 + 4 * 68 = 572.
  float width = ImGui::CalcTextSize(tr("Profile")).x + 220 + 5 * style.ItemSpacing.x;
  for (const char *b : buttons) width += ImGui::CalcTextSize(b).x + 2 * style.FramePadding.x;
  ImGui::SameLine(0, 18);
  // The row tries to continue the line of whatever was drawn before it and drops to a new line
  // when it does not fit.
  if (width > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
  ImGui::AlignTextToFramePadding();
  muted(theme, tr("Profile"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220);
  if (ImGui::BeginCombo("##kb_profile", r.selected)) {
    // True just on the frame the list opens. Reading then, before the loop, shows profiles added
    // to the folder since the last read without reading it on each frame.
    if (ImGui::IsWindowAppearing()) {
      vui_kbp_invalidate();
      kb_profile_read(model, player);
    }
    for (int i = 0; i < r.name_count; i++) {
      bool sel = equal_nocase(r.names[i], r.selected);
      // Picking a name changes the selection only; the player's keys stay until Load is pressed.
      if (ImGui::Selectable(r.names[i], sel)) launcher_text_copy(r.selected, sizeof r.selected, r.names[i]);
      screen_probe("kbp.item%d", i);
      if (sel) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  screen_probe("kbp.combo");
  ImGui::SameLine();
  if (ImGui::Button(buttons[0])) {
    int code = launcher_binds_kb_profile_load(model, player + 1, r.selected);
    kb_profile_note(code, tr("Profile loaded"), r.selected);
  }
  screen_probe("kbp.load");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Put the keys of \"%s\" on Player %d."), r.selected, player + 1);
  ImGui::SameLine();
  if (ImGui::Button(buttons[1])) {
    // Suggests the selected name, which makes saving over it quick. Default cannot be replaced, so
    // the field starts empty for it.
    launcher_text_copy(r.name_buffer, sizeof r.name_buffer, is_default(r.selected) ? "" : r.selected);
    r.save_open = true;
  }
  screen_probe("kbp.save");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(tr("Save Player %d's keys under a name. Every game lists it.\n%s"), player + 1,
                      launcher_binds_kb_profiles_dir(model));
  // Taken after the combo, so Rename and Delete already follow a selection made in this frame.
  bool builtin = is_default(r.selected);
  ImGui::SameLine();
  ImGui::BeginDisabled(builtin);
  if (ImGui::Button(buttons[2])) {
    launcher_text_copy(r.name_buffer, sizeof r.name_buffer, r.selected);
    r.rename_open = true;
  }
  ImGui::EndDisabled();
  screen_probe("kbp.rename");
  ImGui::SameLine();
  ImGui::BeginDisabled(builtin);
  if (ImGui::Button(buttons[3])) r.delete_open = true;
  ImGui::EndDisabled();
  screen_probe("kbp.delete");
  // Disabled items report no hover by default, so the flag is needed to explain why the button is
  // greyed out.
  if (builtin && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("Default is built in. It cannot be renamed or deleted."));
  char in_use[96];
  if (r.in_use[0])
    snprintf(in_use, sizeof in_use, tr("Keys in use: %s"), r.in_use);
  else
    launcher_text_copy(in_use, sizeof in_use, tr("Keys in use: not saved as a profile"));
  ImGui::SameLine(0, 18);
  if (ImGui::CalcTextSize(in_use).x > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
  muted(theme, in_use);
  screen_probe("kbp.in_use");
  // The dialogs come after the buttons, so a request is served in the same frame, and they run on
  // each draw because an open popup must be submitted every frame to stay open.
  save_dialog(model, theme, player);
  rename_dialog(model, theme);
  delete_dialog(model, theme);
}
