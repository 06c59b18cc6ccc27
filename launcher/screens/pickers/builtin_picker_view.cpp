// The built-in file browser's contents drawn with Dear ImGui.
#include <imgui.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/pickers/builtin_picker.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/shell/launcher_background.h"
#include "launcher/shell/screen_basics.h"

namespace {

// Draws the browser from top to bottom each frame and turns input into calls on the picker state.
// The folder row comes first, so the listing fetched after it already reflects a press of Up or
// Home. Clicks in the list are collected and applied once it is drawn, before the name field and
// the message that show their effect. The confirm and Cancel buttons come last, because ending the
// pick resets g_picker and may run a callback that starts another.
int s_select_name_frames = 0;  // frames in which the name field still selects all on focus

// Dear ImGui calls this on edits of the name field because of the CallbackEdit flag; the text
// itself is left alone.
int name_edited_callback(ImGuiInputTextCallbackData *) {
  builtin_picker_name_edited();
  return 0;
}

}  // namespace

void draw_builtin_rom_picker_contents(LauncherModel *, const LauncherTheme *theme, bool in_popup) {
  // Both the argument and the frame's theme may be null, in which case the fixed colours below are
  // used.
  const LauncherTheme *t = theme ? theme : g_th;
  ImVec4 accent = t ? screen_color(t->accent) : ImVec4(1, 1, 1, 1);
  ImVec4 muted = t ? screen_color(t->text_muted) : ImVec4(0.7f, 0.7f, 0.7f, 1);
  ImVec4 warn = t ? screen_color(t->warn) : ImVec4(1, 0.6f, 0.2f, 1);
  ImGui::PushID("builtin_picker");
  ImGui::TextColored(accent, "%s", g_picker.title);
  ImGui::TextColored(muted, "%s", launcher_i18n_text("Built-in browser (no desktop file-picker service required)"));
  if (!g_picker.filter_label.empty()) ImGui::TextColored(muted, "Showing: %s", g_picker.filter_label.c_str());
  ImGui::Dummy(ImVec2(0, 6));

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(launcher_i18n_text("Folder"));
  ImGui::SameLine();
  // The folder field takes what Up and Home leave of the row.
  const float button_w = 82, spacing = ImGui::GetStyle().ItemSpacing.x;
  // Each button takes its width plus one gap: with 600 available and a spacing of 8, the field
  // gets 600 - 2 * (82 + 8) = 420. In a narrow window it stops shrinking at 120.
  float folder_w = ImGui::GetContentRegionAvail().x - 2 * (button_w + spacing);
  ImGui::SetNextItemWidth(folder_w > 120 ? folder_w : 120);
  // With EnterReturnsTrue the folder is checked on Enter, not after every typed character.
  if (ImGui::InputText("##builtin_picker_directory", g_picker.folder, sizeof g_picker.folder,
                       ImGuiInputTextFlags_EnterReturnsTrue))
    builtin_picker_folder_entered();
  screen_probe("picker_folder");
  ImGui::SameLine();
  if (ImGui::Button("Up", ImVec2(button_w, 30))) builtin_picker_up();
  screen_probe("picker_up");
  ImGui::SameLine();
  if (ImGui::Button("Home", ImVec2(button_w, 30))) builtin_picker_home();
  screen_probe("picker_home");

  const std::vector<PickerEntry> *entries = nullptr;
  // entries is set even when the read fails, to an empty list, so the code below can use it
  // without a null check.
  bool listed = builtin_picker_listing(&entries);
  // A message already present is kept, as it may say more than this general one.
  if (!listed && !g_picker.message[0])
    launcher_text_copy(g_picker.message, sizeof g_picker.message, "Unable to open this folder.");
  std::string clicked;
  bool clicked_dir = false;
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
  // Only the rows scrolled into view are built, so a large folder does not cost a label per entry
  // each frame.
  ImGuiListClipper clipper;
  clipper.Begin((int)entries->size());
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++) {
      const PickerEntry &e = (*entries)[(size_t)i];
      // Text after "##" is not shown but counts for the widget's ID, so the full path gives each
      // row its own.
      std::string label = (e.is_dir ? "[Folder] " : "") + picker_entry_name(e.path) + "##" + e.path;
      bool selected = !e.is_dir && e.path == g_picker.name;
      if (ImGui::Selectable(label.c_str(), selected)) {
        clicked = e.path;
        clicked_dir = e.is_dir;
      }
      screen_probe("picker_entry %d", i);
    }
  }
  ImGui::EndChild();
  // Acted on after the loop: opening a folder replaces the listing being drawn.
  if (!clicked.empty()) {
    if (clicked_dir)
      builtin_picker_open_folder(clicked.c_str());
    else
      builtin_picker_select_file(clicked.c_str());
  }

  // Folder mode has no name field, since its result is the folder field itself.
  if (g_picker.kind != 2) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(launcher_i18n_text(g_picker.kind == 1 ? "Save as" : "File"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    // Focused on opening with its whole text selected, so typing replaces the start path even
    // when the field kept its edit state from an earlier pick (the focus takes effect in the
    // next frame, so the selection flag is kept for two).
    ImGuiInputTextFlags name_flags = ImGuiInputTextFlags_CallbackEdit;
    if (g_picker.focus_name) {
      // Applies to the next widget, so it has to come before the InputText call. The request is
      // cleared at once, or the field would take the focus back every frame.
      ImGui::SetKeyboardFocusHere();
      s_select_name_frames = 2;
      g_picker.focus_name = false;
    }
    if (s_select_name_frames > 0) {
      name_flags |= ImGuiInputTextFlags_AutoSelectAll;
      // The count goes from 2 to 1 in the requesting frame and to 0 in the following one, so both
      // frames carry the flag.
      s_select_name_frames--;
    }
    ImGui::InputText("##builtin_picker_selected", g_picker.name, sizeof g_picker.name, name_flags,
                     name_edited_callback);
    screen_probe("picker_name");
  }
  // A refusal from the confirm button further down appears here in the next frame.
  if (g_picker.message[0]) ImGui::TextColored(warn, "%s", g_picker.message);
  ImGui::Dummy(ImVec2(0, 6));

  // The armed state is tested before the save mode so that the second press is labelled
  // "Overwrite" instead of "Save here".
  const char *confirm = g_picker.kind == 2         ? "Use this folder"
                        : g_picker.overwrite_armed ? "Overwrite"
                        : g_picker.kind == 1       ? "Save here"
                                                   : "Use selected file";
  bool finish = false, cancel = false;
  std::string result;
  // A refused confirm leaves finish false, so the browser stays open with its message.
  if (ImGui::Button(launcher_i18n_text(confirm), ImVec2(180, 34))) finish = builtin_picker_confirm(&result);
  screen_probe("picker_confirm");
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(110, 34))) cancel = true;
  screen_probe("picker_cancel");
  ImGui::PopID();
  if (finish || cancel) {
    // Closed while this popup is still the current one, before the callback can open anything
    // else.
    if (in_popup) ImGui::CloseCurrentPopup();
    // result is a local string, so it outlives the reset of g_picker.
    builtin_picker_finish(finish ? result.c_str() : nullptr);
  }
}
