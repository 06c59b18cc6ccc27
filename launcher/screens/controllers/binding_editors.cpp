// Assist, hotkey and chord binding editors.
#include "launcher/screens/controllers/binding_editors.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "launcher/shell/launcher_widgets.h"

namespace {

// Draws the assist shortcut table and the hotkeys panel, and decides which rows and columns they
// have. A click on a binding arms a capture in the model; while the capture fields name that cell,
// its button shows a prompt, and afterwards the stored value or label is read from the model again
// on the next frame. The psx profile is treated apart: its controller column needs player 1's
// gamepad to be connected, and its single-button values are shown with "select +". No state is
// kept here between frames, it all sits in the model.
bool profile_is(const LauncherModel *m, const char *key) {
  return m && m->system_profile && m->system_profile->key && strcmp(m->system_profile->key, key) == 0;
}

}  // namespace

// Outside psx the controller column is offered whether or not a pad is present. For psx, player 1
// must use a gamepad and that pad must be in the connected list, so the column goes away when it
// is unplugged.
bool assist_pad_column_available(const LauncherModel *model) {
  if (!model) return false;
  if (!profile_is(model, "psx")) return true;
  if (model->settings.source_kind[0] != LAUNCHER_SRC_GAMEPAD) return false;
  int count = g_pad_count < 0 ? 0 : (g_pad_count > LAUNCHER_PAD_SLOTS ? LAUNCHER_PAD_SLOTS : g_pad_count);
  for (int i = 0; i < count; i++) {
    // Instance 0 counts as unset, so a pad whose instance id is 0 can match only by its guid
    // below.
    if (model->source_pad_instance[0] != 0 && (int)g_pads[i].instance_id == model->source_pad_instance[0]) return true;
    // An empty stored guid is skipped; it would otherwise equal the guid of a pad that reports
    // none.
    if (model->settings.source_pad_guid[0][0] &&
        strncmp(g_pads[i].guid, model->settings.source_pad_guid[0], sizeof g_pads[i].guid) == 0)
      return true;
  }
  return false;
}

void draw_assist_pad_chord_hint(const LauncherModel *model, const LauncherTheme *theme) {
  if (!model || !theme || !profile_is(model, "psx")) return;
  int count = model->assist_count < 0 ? 0 : (model->assist_count > 16 ? 16 : model->assist_count);
  for (int i = 0; i < count; i++) {
    int v = model->settings.assist_pads[i];
    // Values 1..999 are single buttons and axis directions; chords start at 1000 and 0 is unbound.
    // One such value is enough to show the hint, hence the return.
    if (v >= 1 && v <= 999) {
      screen_text(theme->text_muted,
                  "Single-button shortcuts fire with Select held; capture two "
                  "buttons together for a chord without Select.",
                  true);
      return;
    }
  }
}

// Draws the rows and arms captures through launcher_model_begin_assist_capture, whose last
// argument is 0 for the key and 1 for the controller cell. At most 16 actions are shown, and a
// missing action name leaves the first cell empty.
void draw_assist_binding_editor(LauncherModel *model, const LauncherTheme *theme, const char *table_id) {
  if (!model || !theme || !table_id || model->assist_count <= 0 || !model->assist_action_names) return;
  int count = model->assist_count > 16 ? 16 : model->assist_count;
  const char *title = model->assist_tools           ? "ASSIST CONTROLS"
                      : model->assist_fixed_offered ? "CONTROLLER SHORTCUTS"
                                                    : "HOST SHORTCUTS";
  screen_text(theme->accent2, title);
  const char *hint = model->assist_tools  ? "Global controls; they only operate while Assist Tools is enabled."
                     : model->assist_hint ? model->assist_hint
                                          : "Press a controller button or chord.";
  screen_text(theme->text_muted, hint, true);
  // With the fixed shortcuts offered there is no keyboard column, so the table has one to three
  // columns and the controller cell lands in column 1 or 2.
  bool keys = !model->assist_fixed_offered;
  bool pads = assist_pad_column_available(model);
  int columns = 1 + (keys ? 1 : 0) + (pads ? 1 : 0);
  bool psx = profile_is(model, "psx");
  if (ImGui::BeginTable(table_id, columns, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
    if (keys) ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
    if (pads) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
    ImGui::TableHeadersRow();
    for (int i = 0; i < count; i++) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::AlignTextToFramePadding();
      const char *name = model->assist_action_names[i];
      ImGui::TextUnformatted(tr(name ? name : ""));
      int column = 1;
      bool capturing = model->capture_active && model->capture_assist && model->capture_slot == i;
      if (keys) {
        ImGui::TableSetColumnIndex(column++);
        // A set bit i marks an action whose key is not edited here; its cell points to the hotkeys
        // panel. The i < 32 test keeps the shift defined.
        if (i < 32 && ((model->assist_fixed_mask >> i) & 1)) {
          ImGui::AlignTextToFramePadding();
          ImGui::TextUnformatted(tr("See Hotkeys"));
        } else {
          const char *label = (capturing && !model->capture_pad) ? tr("[ press a key... ]")
                                                                 : settings_key_label(model->settings.assist_keys[i]);
          char button[96];
          // The part after ### is the ImGui id, so the button stays the same item when its label
          // turns into the capture prompt.
          snprintf(button, sizeof button, "%s###key", label);
          if (ImGui::Button(button, ImVec2(170, 0))) launcher_model_begin_assist_capture(model, i, 0);
          screen_probe("assist.key%d", i);
        }
      }
      if (pads) {
        ImGui::TableSetColumnIndex(column);
        char label[128];
        if (capturing && model->capture_pad) {
          snprintf(label, sizeof label, "%s", tr("[ press a button... ]"));
        } else {
          int v = model->settings.assist_pads[i];
          char pad[96];
          settings_pad_label(v, pad, sizeof pad);
          // On psx a single button fires with Select held, so value 5 is shown as "select + " and
          // its label, while a chord such as 1003 is shown plain.
          if (psx && v >= 1 && v <= 999)
            snprintf(label, sizeof label, "select + %s", pad);
          else
            snprintf(label, sizeof label, "%s", pad);
        }
        char button[160];
        snprintf(button, sizeof button, "%s###pad", label);
        if (ImGui::Button(button, ImVec2(170, 0))) launcher_model_begin_assist_capture(model, i, 1);
        screen_probe("assist.pad%d", i);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (pads) {
    draw_assist_pad_chord_hint(model, theme);
  } else {
    screen_text(theme->text_muted,
                model->settings.source_kind[0] == LAUNCHER_SRC_GAMEPAD
                    ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                    : "Controller shortcuts hidden: set Player 1's input source to a gamepad.",
                true);
  }
  if (ImGui::Button(tr(model->assist_tools ? "Reset Assist Controls" : "Reset Host Shortcuts"))) {
    launcher_model_reset_assist_bindings(model);
    // The model reset changes the settings record; the keys are then handed to the bindings bridge
    // one by one. This is skipped where the keyboard column is not offered.
    if (!model->assist_fixed_offered)
      for (int i = 0; i < count; i++) launcher_binds_set_assist_key(model, i, model->settings.assist_keys[i]);
  }
  if (model->capture_active && model->capture_assist)
    screen_text(theme->warn, "Listening... (Esc cancels, Backspace unbinds)");
}

// Starts from the profile's mask, or indices 0..10 without a profile, and adds bits for the
// offered extras. With no profile and only the screenshot key offered, out receives 0..10 and 20
// and the count is 12.
int hotkeys_shown(const LauncherModel *model, int out[21]) {
  if (!model || !out) return 0;
  uint32_t mask = model->system_profile ? model->system_profile->hotkey_mask : 0x7ffu;
  if (model->solar_offered) mask |= (1u << 11) | (1u << 12) | (1u << 13);
  if (model->open_launcher_hotkey_offered) mask |= 1u << 16;
  if (model->screenshot_hotkey_offered) mask |= 1u << 20;
  int n = 0;
  for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++)
    if (mask & (1u << i)) out[n++] = i;
  return n;
}

// One column per full 280 units: 700 gives 2, 1200 gives 4 and is cut to 3, and zero or negative
// widths give 1.
int hotkeys_columns(float available_width) {
  int columns = available_width > 0 ? (int)(available_width / 280.0f) : 0;
  return columns < 1 ? 1 : (columns > 3 ? 3 : columns);
}

void panel_hotkeys_draw(LauncherModel *model, const LauncherTheme *theme) {
  if (!model || !theme) return;
  // The end call is made even when begin returns false; the pair must stay balanced on both paths.
  if (!compat_begin_child_auto_height("hotkeys", 0, true)) {
    compat_end_child_auto_height("hotkeys");
    return;
  }
  eyebrow_tracked(tr("HOTKEYS"));
  int shown[21];
  int n = hotkeys_shown(model, shown);
  // The widest translated name sets where the buttons start, so they line up within each table
  // column.
  float name_w = 0;
  for (int i = 0; i < n; i++) {
    float w = ImGui::CalcTextSize(tr(launcher_hotkey_name(shown[i]))).x;
    if (w > name_w) name_w = w;
  }
  int columns = hotkeys_columns(ImGui::GetContentRegionAvail().x);
  if (ImGui::BeginTable("hk", columns)) {
    for (int i = 0; i < n; i++) {
      int index = shown[i];
      ImGui::TableNextColumn();
      ImGui::PushID(index);
      float x = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      screen_text(theme->text_muted, launcher_hotkey_name(index));
      ImGui::SameLine();
      ImGui::SetCursorPosX(x + name_w + 16);
      bool capturing = model->hk_capture_active && model->hk_capture_index == index;
      char label[96];
      const char *current = model->hotkey_labels[index][0] ? model->hotkey_labels[index] : "(unbound)";
      // Finds the first other shown hotkey with the same label. The comparison is by label text,
      // and a hotkey that is not shown is not looked at. The unbound label is excluded, or unbound
      // hotkeys would be reported against each other.
      int conflict = -1;
      if (!capturing && strcmp(current, "(unbound)") != 0) {
        for (int j = 0; j < n && conflict < 0; j++)
          if (shown[j] != index && strncmp(model->hotkey_labels[shown[j]], current, LAUNCHER_LABEL_SIZE) == 0)
            conflict = shown[j];
      }
      if (capturing) {
        snprintf(label, sizeof label, "%s###hk", tr("[ press... ]"));
        ImGui::PushStyleColor(ImGuiCol_Button, screen_color(theme->accent));
      } else {
        // One byte larger than a stored label, so a label that fills its array still gets its
        // terminator.
        char text[LAUNCHER_LABEL_SIZE + 1];
        launcher_text_copy(text, sizeof text, current);
        snprintf(label, sizeof label, "%s###hk", text);
        if (conflict >= 0) ImGui::PushStyleColor(ImGuiCol_Text, screen_color(theme->warn));
      }
      if (ImGui::Button(label, ImVec2(130, 0))) launcher_model_begin_hk_capture(model, index);
      screen_probe("hk%d", index);
      // One colour was pushed while capturing or on a conflict and none otherwise; these branches
      // must mirror the pushes above.
      if (capturing)
        ImGui::PopStyleColor();
      else if (conflict >= 0) {
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Also assigned to %s"), tr(launcher_hotkey_name(conflict)));
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  compat_end_child_auto_height("hotkeys");
}
