// Controller configuration page and the player tab rows.
#include "launcher/screens/controllers/controller_config.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/controllers/binding_editors.h"
#include "launcher/screens/controllers/controller_panel.h"
#include "launcher/screens/controllers/input_panels.h"
#include "launcher/screens/controllers/kb_profile_row.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "launcher/screens/settings/settings_panels.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/shell/launcher_input.h"
#include "launcher/shell/launcher_widgets.h"

// Draws the controller page for the player tab in the model: source and rename controls, the
// optional pak, mouse, motion and camera boxes, then the binding tables and shortcuts. Clicks
// either change the model directly, call the bindings bridge or arm a capture in the model; the
// input itself is taken elsewhere and its result shows up in the labels read on a later frame. The
// auto-map pass is the state carried between frames here: a button starts it, and a tick before
// the table is drawn arms one capture after another. The last functions compute table shapes and
// draw the player tabs.
int s_automap_i = -1;
// The player the pass was started for; the pass stands still while another player's tab is shown.
// The index above is the next table cell to arm, and -1 in it means no pass is running.
int s_automap_player = -1;

namespace {

bool profile_is(const LauncherModel *m, const char *key) {
  return m && m->system_profile && m->system_profile->key && strcmp(m->system_profile->key, key) == 0;
}

// Profiles whose generic table binds controller inputs for a Gamepad player.
bool profile_binds_pads(const LauncherModel *m) {
  return profile_is(m, "gba") || profile_is(m, "snes") || profile_is(m, "n64") || profile_is(m, "genesis");
}

// The 8 is the fallback for drawing without a theme, which the helpers below also allow for.
float gap(const LauncherTheme *theme) { return theme ? theme->spacing[1] : 8.0f; }

void muted(const LauncherTheme *theme, const char *text, bool wrap = false) {
  if (theme)
    screen_text(theme->text_muted, text, wrap);
  else
    ImGui::TextUnformatted(tr(text));
}

// Takes the colour as a member pointer so that it is looked up only once the theme is known to
// exist. The text is drawn as given, so callers translate it first, and the "%s" keeps a percent
// sign in it literal.
void colored(const LauncherTheme *theme, const ZodColor LauncherTheme::*role, const char *text) {
  if (theme)
    ImGui::TextColored(screen_color(theme->*role), "%s", text);
  else
    ImGui::TextUnformatted(text);
}

// A button drawn in the accent colour (a slot being captured).
bool accent_button(const LauncherTheme *theme, const char *label, const ImVec2 &size) {
  if (theme) {
    ImGui::PushStyleColor(ImGuiCol_Button, screen_color(theme->accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, screen_color(theme->accent));
    ImGui::PushStyleColor(ImGuiCol_Text, screen_color(theme->accent_text));
  }
  bool clicked = ImGui::Button(label, size);
  // Pops the three colours under the same condition that pushed them. The hovered colour equals
  // the normal one, so a slot being captured does not react to the pointer.
  if (theme) ImGui::PopStyleColor(3);
  return clicked;
}

// Opens an auto-height child; box_end must be given the same id.
void box_begin(const char *id) { compat_begin_child_auto_height(id, 0, true); }
void box_end(const char *id, const LauncherTheme *theme) {
  compat_end_child_auto_height(id);
  ImGui::Dummy(ImVec2(0, gap(theme) * 0.5f));
}

// Clamps the configured player, because the result indexes the per-player arrays of the settings
// and the label tables.
int player_of(const LauncherModel *m) {
  int p = m->config_player;
  return p < 0 ? 0 : (p > LAUNCHER_MAX_PLAYERS - 1 ? LAUNCHER_MAX_PLAYERS - 1 : p);
}

int source_of(const LauncherModel *m, int p) { return m->settings.source_kind[p]; }

// The SDL instance id of the player's controller, -1 when none is assigned.
int pad_instance_of(const LauncherModel *m, int p) {
  // The slot stores instance id + 1 so that 0 can mean none: slot 1 is instance 0, slot 3 is
  // instance 2.
  return m->settings.source_pad_slot[p] > 0 ? m->settings.source_pad_slot[p] - 1 : -1;
}

// A saved identity is enough, so a controller that is remembered but unplugged still counts as
// assigned.
bool pad_assigned(const LauncherModel *m, int p) {
  return source_of(m, p) == LAUNCHER_SRC_GAMEPAD &&
         (m->settings.source_pad_guid[p][0] || m->settings.source_pad_slot[p] > 0);
}

// The profile's name of button i: the button list when it reaches i, else the model's
// generic name.
const char *button_name(const LauncherModel *m, int i) {
  const LauncherSystemProfile *prof = m->system_profile;
  if (prof && prof->buttons && i >= 0 && i < prof->button_count && prof->buttons[i].label)
    return prof->buttons[i].label;
  return launcher_button_name(i);
}

// Clamped to 0..LAUNCHER_MAX_BUTTONS, so the count the model reports cannot run past the limit.
int button_total(const LauncherModel *m, int p) {
  int n = launcher_model_active_button_count(m, p);
  return n < 0 ? 0 : (n > LAUNCHER_MAX_BUTTONS ? LAUNCHER_MAX_BUTTONS : n);
}

// ---- Source box ----

void draw_source_box(LauncherModel *m, const LauncherTheme *theme, int p) {
  // Asks for the psx pad names as long as this player's name is empty, before the box shows or
  // edits it.
  if (profile_is(m, "psx") && source_of(m, p) == LAUNCHER_SRC_GAMEPAD && pad_assigned(m, p) &&
      !m->source_pad_name[p][0])
    launcher_binds_hydrate_psx_pad_names(m);
  box_begin("cfg_source");
  ImGui::TextUnformatted(tr("CONTROLLER - PLAYER"));
  ImGui::SameLine(0, 0);
  char number[16];
  snprintf(number, sizeof number, " %d", p + 1);
  colored(theme, &LauncherTheme::accent2, number);
  row_label("Input source", theme);
  // Player 1 shows the host's own source label when host controls exist. If they can also be read
  // and set, draw_controller_config_view has already drawn the host box instead of this one.
  const char *preview =
      (p == 0 && launcher_host_controls()) ? host_source_label() : launcher_model_player_src_label(m, p);
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##cfg_src", tr(preview ? preview : ""))) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  screen_probe("cfg.source");

  bool profile_buttons = profile_is(m, "snes") || profile_is(m, "n64") || profile_is(m, "psx");
  if (profile_buttons) {
    // These statics outlive the frame because the rename dialog stays open over many frames; the
    // text is shared by the players and is filled again each time the dialog opens.
    static char rename_buf[64];
    static bool rename_open = false;
    bool enabled = pad_assigned(m, p);
    ImGui::BeginDisabled(!enabled);
    // The title is also the popup's id, so the same string must go to OpenPopup and
    // BeginPopupModal.
    const char *modal = profile_is(m, "snes") ? "Rename Controller" : "Rename Gamepad";
    // The psx profile has its save button below its binding table instead.
    if (!profile_is(m, "psx")) {
      ImGui::SameLine();
      if (ImGui::Button(tr("Save Profile"))) {
        if (profile_is(m, "snes"))
          launcher_binds_save_snes_gamepad(m, p + 1);
        else
          launcher_binds_save_n64_gamepad(m, p + 1);
      }
      // A disabled item does not normally count as hovered; the flag lets the tooltip explain the
      // button even when no controller is assigned.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tr("Store this controller's mapping, name and deadzone so it comes back next "
                                   "time it is selected"));
    }
    ImGui::SameLine();
    if (ImGui::Button(tr(profile_is(m, "snes") ? "Rename" : "Rename Gamepad"))) {
      launcher_text_copy(rename_buf, sizeof rename_buf, m->source_pad_name[p]);
      rename_open = true;
      ImGui::OpenPopup(modal);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr(profile_is(m, "snes") ? "Delete Profile" : "Delete Gamepad"),
                      ImVec2(profile_is(m, "snes") ? 130.0f : 0.0f, 0))) {
      if (profile_is(m, "snes"))
        launcher_binds_delete_snes_gamepad(m, p + 1);
      else if (profile_is(m, "n64"))
        launcher_binds_delete_n64_gamepad(m, p + 1);
      else
        launcher_binds_delete_psx_gamepad(m, p + 1);
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && !profile_is(m, "psx"))
      ImGui::SetTooltip(
          "%s", tr(profile_is(m, "snes") ? "Forget this controller's saved profile. The mapping in use is not changed."
                                         : "Forget this controller's saved mapping, name and deadzone."));
    // Closed before the dialog is drawn, so the dialog's own fields are not greyed out along with
    // the buttons.
    ImGui::EndDisabled();
    ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    // The position is set only when the dialog appears, so it can be dragged afterwards.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(modal, &rename_open, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextUnformatted(
          tr(profile_is(m, "snes") ? "Display name for this controller:" : "Display name for this gamepad:"));
      bool enter = ImGui::InputText("##rename", rename_buf, sizeof rename_buf, ImGuiInputTextFlags_EnterReturnsTrue);
      if (ImGui::Button(tr("Cancel"))) ImGui::CloseCurrentPopup();
      ImGui::SameLine();
      ImGui::BeginDisabled(!rename_buf[0]);
      bool ok = ImGui::Button(tr("OK"));
      ImGui::EndDisabled();
      // Enter does not pass through the disabled OK button, so the empty name has to be refused
      // here as well.
      if ((ok || enter) && rename_buf[0]) {
        if (profile_is(m, "snes"))
          launcher_binds_rename_snes_gamepad(m, p + 1, rename_buf);
        else if (profile_is(m, "n64"))
          launcher_binds_rename_n64_gamepad(m, p + 1, rename_buf);
        else
          launcher_binds_rename_psx_gamepad(m, p + 1, rename_buf);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }

  // The dead zone is the sticks' and triggers': a keyboard has none.
  if (source_of(m, p) == LAUNCHER_SRC_GAMEPAD) {
    row_label("Deadzone", theme);
    int stored = m->settings.deadzone[p];
    // The range follows the stored value: 30 gives a slider of 0..50, 60 gives 0..100. The value
    // is clamped for display, and the model is written only when the slider is moved.
    int top = deadzone_slider_max(stored);
    int value = stored < 0 ? 0 : (stored > top ? top : stored);
    ImGui::SetNextItemWidth(240);
    // AlwaysClamp also holds numbers typed into the slider to the range.
    if (ImGui::SliderInt("##deadzone", &value, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp))
      launcher_model_set_deadzone(m, p, value);
    screen_probe("cfg.deadzone");
  }
  box_end("cfg_source", theme);
}

// ---- Pak, mouse, motion and camera boxes ----

void draw_pak_box(LauncherModel *m, const LauncherTheme *theme, int p) {
  // Ports without a pak slot get no box. The transfer body is drawn for pak kind 1 alone.
  if (p >= launcher_model_pak_ports(m)) return;
  box_begin("cfg_pak");
  screen_caption("CONTROLLER PAK");
  pak_kind_picker(m, p, 200);
  if (launcher_model_n64_pak_kind(m, p) == 1) pak_body_transfer(m, theme, p);
  box_end("cfg_pak", theme);
}

// Shown for a keyboard player when the mouse options are offered.
void draw_mouse_box(LauncherModel *m, const LauncherTheme *theme, int p) {
  if (!m->mouse_options_offered || source_of(m, p) != LAUNCHER_SRC_KEYBOARD) return;
  box_begin("cfg_mouse");
  screen_caption("MOUSE");
  float sens = m->settings.mouse_sensitivity;
  row_label("Sensitivity", theme);
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##mouse_sens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
  // Local copies for the checkboxes. The model is told to toggle, not given the new value, so each
  // call must follow exactly one click.
  bool ix = m->settings.mouse_invert_x != 0, iy = m->settings.mouse_invert_y != 0;
  if (ImGui::Checkbox(tr("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(m);
  ImGui::SameLine();
  if (ImGui::Checkbox(tr("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(m);
  static const char *const kRows[3] = {"Left click", "Right click", "Middle click"};
  // Without a profile the count is 0, and the combos below offer None alone.
  int count = m->system_profile ? m->system_profile->button_count : 0;
  for (int row = 0; row < 3; row++) {
    ImGui::PushID(row);
    row_label(kRows[row], theme);
    int bound = m->settings.mouse_binds[row];
    // A negative index or one past the profile's buttons is shown as None; the stored value stays
    // as it is until an entry is picked.
    const char *preview = (bound < 0 || bound >= count) ? tr("None") : tr(button_name(m, bound));
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##mouse_bind", preview)) {
      if (ImGui::Selectable(tr("None"), bound < 0 || bound >= count)) launcher_model_set_mouse_bind(m, row, -1);
      for (int i = 0; i < count; i++) {
        // The index is the id, so two buttons with the same name remain separate entries.
        ImGui::PushID(i);
        if (ImGui::Selectable(tr(button_name(m, i)), bound == i)) launcher_model_set_mouse_bind(m, row, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  box_end("cfg_mouse", theme);
}

// Motion belongs to player 1. Besides the sensitivity it draws a live read-out of the sensor,
// which changes no setting.
void draw_motion_box(LauncherModel *m, const LauncherTheme *theme, int p) {
  if (!m->gyro_offered || p != 0) return;
  box_begin("cfg_motion");
  screen_caption("MOTION");
  float sens = m->settings.gyro_sensitivity;
  row_label("Gyro sensitivity", theme);
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##gyro_sens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
  // The controller of player 1: by instance id, else by identity text.
  const LauncherPadInfo *found = nullptr;
  if (source_of(m, 0) == LAUNCHER_SRC_GAMEPAD) {
    int instance = pad_instance_of(m, 0);
    const char *identity = m->settings.source_pad_guid[0];
    for (int i = 0; i < g_pad_count && i < LAUNCHER_PAD_SLOTS && !found; i++) {
      if (instance >= 0 && (int)g_pads[i].instance_id == instance)
        found = &g_pads[i];
      else if (identity[0] && strcmp(g_pads[i].guid, identity) == 0)
        found = &g_pads[i];
    }
  }
  float rate = 0;
  bool sensor = found && found->gyro_valid;
  if (sensor) {
    ImGui::TextUnformatted(found->name);
    rate = found->gyro_z;
  } else {
    muted(theme, found ? "Selected controller has no gyro sensor" : "No gyro controller detected");
  }
  // Example: 2 rad/s at sensitivity 1 gives -256, and -3 rad/s at sensitivity 4 gives exactly the
  // upper limit, 1536.
  float output = rate * -128.0f * m->settings.gyro_sensitivity;
  if (output == 0) output = 0;  // no "-0" in the read-out
  // Written as a negated test so that a rate that is not a number also ends up at the limit
  // instead of reaching the drawing code.
  if (!(output > -1536.0f)) output = -1536.0f;
  if (output > 1536.0f) output = 1536.0f;
  float w = ImGui::GetContentRegionAvail().x < 360 ? ImGui::GetContentRegionAvail().x : 360;
  ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + w, a.y + 26);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImU32 line = ImGui::GetColorU32(theme ? screen_color(theme->border) : ImVec4(1, 1, 1, 0.4f));
  dl->AddRect(a, b, line, 4);
  float mid = (a.x + b.x) * 0.5f;
  // Five ticks at 10, 30, 50, 70 and 90 percent of the width; the middle one, t == 2, is longer
  // and thicker and marks zero.
  for (int t = 0; t <= 4; t++) {
    float x = a.x + w * (0.1f + 0.2f * t);
    dl->AddLine(ImVec2(x, a.y + (t == 2 ? 2 : 8)), ImVec2(x, b.y - (t == 2 ? 2 : 8)), line, t == 2 ? 2.0f : 1.0f);
  }
  ImU32 mark = ImGui::GetColorU32(theme ? screen_color(sensor ? theme->good : theme->warn) : ImVec4(1, 1, 0, 1));
  // Scales the output to half the bar: 768 lies halfway between the middle and the right edge,
  // -1536 on the left edge.
  float x = mid + output / 1536.0f * (w * 0.5f);
  // The fill runs from the middle to the mark, and the smaller x must come first because the mark
  // may lie on either side.
  if (output != 0) dl->AddRectFilled(ImVec2(fminf(mid, x), a.y + 9), ImVec2(fmaxf(mid, x), b.y - 9), mark, 2);
  dl->AddLine(ImVec2(x, a.y + 2), ImVec2(x, b.y - 2), mark, 2);
  // Draw list shapes take no layout space; this reserves the bar's area so the text starts below
  // it.
  ImGui::Dummy(ImVec2(w, 26));
  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", output, rate);
  muted(theme,
        "A compatible controller motion sensor is used automatically. Mouse drag remains available as "
        "a fallback.",
        true);
  box_end("cfg_motion", theme);
}

// True once one feature is enabled, needs no attention and has camera controls. A provider without
// both callbacks counts as having no features.
bool camera_feature_enabled(const LauncherModel *m) {
  const VorelLauncherCModProvider *mp = m->mod_provider;
  if (!mp || !mp->feature_count || !mp->feature_get) return false;
  int n = mp->feature_count(mp->user);
  for (int i = 0; i < n; i++) {
    VorelLauncherCModFeature row;
    // Cleared for each feature, so a field the callback leaves alone reads as zero and not as the
    // previous row's value.
    memset(&row, 0, sizeof row);
    if (!mp->feature_get(mp->user, i, &row)) continue;
    if (row.enabled && !row.needs_attention && row.camera_controls) return true;
  }
  return false;
}

void draw_camera_box(LauncherModel *m, const LauncherTheme *theme, int p) {
  if (p != 0 || !camera_feature_enabled(m)) return;
  // Refreshes the labels before the table reads them.
  launcher_binds_refresh_camera(m);
  box_begin("cfg_camera");
  screen_caption("3D CAMERA");
  muted(theme,
        "Active while the enabled Didar mod is running. Right-stick look is the gamepad default; "
        "keyboard actions use the numpad.",
        true);
  // The position is the camera action index that is passed to the capture and used for the labels,
  // so the order must not change on its own.
  static const char *const kActions[LAUNCHER_CAMERA_KEYS] = {
      "Look up", "Look down", "Look left",       "Look right",     "Roll left",  "Roll right",
      "Zoom in", "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle Didar 3D"};
  static const char *const kPad[4] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right"};
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn(tr("Action"));
    ImGui::TableSetupColumn(tr("Keyboard"));
    ImGui::TableSetupColumn(tr("Gamepad default"));
    ImGui::TableHeadersRow();
    for (int i = 0; i < LAUNCHER_CAMERA_KEYS; i++) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(tr(kActions[i]));
      ImGui::TableSetColumnIndex(1);
      bool capturing = m->camera_capture_active && m->camera_capture_action == i;
      if (capturing)
        accent_button(theme, tr("[ press a key... ]"), ImVec2(-1, 0));
      else if (ImGui::Button(m->camera_labels[i][0] ? m->camera_labels[i] : "-", ImVec2(-1, 0)))
        launcher_model_begin_camera_capture(m, i);
      ImGui::TableSetColumnIndex(2);
      // Display only: the first four actions name their stick direction and the rest have no
      // gamepad default.
      muted(theme, i < 4 ? kPad[i] : "-");
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(tr("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
  if (m->camera_capture_active)
    colored(theme, &LauncherTheme::warn, tr("Listening... (Esc cancels, Backspace unbinds)"));
  box_end("cfg_camera", theme);
}

// ---- PlayStation tables ----

// The 8 x 3 grid of the PlayStation buttons (indices of the 24-button list).
const int kPsxGrid[8][3] = {{0, 6, 8},    {1, 5, 9},    {2, 7, 10},   {3, 4, 11},
                            {16, 20, 14}, {17, 21, 15}, {18, 22, 12}, {19, 23, 13}};

// Empty outside a Map All pass, so the status lines can append it without a test.
const char *map_all_suffix(const LauncherModel *m) { return m->capture_map_all ? " \xE2\x80\x94 Map All" : ""; }

// The player's controller is not at rest (a controller that is gone counts as at rest).
bool pad_busy(const LauncherModel *m, int p) {
  int instance = pad_instance_of(m, p);
  return instance >= 0 && !launcher_input_gamepad_at_rest((uint32_t)instance);
}

// Two tables in one: an assigned controller gets one binding per button, and otherwise the
// keyboard gets a primary and an alternate. A gamepad player with no controller assigned therefore
// sees the keyboard table.
void draw_psx_tables(LauncherModel *m, const LauncherTheme *theme, int p) {
  float widest = 0;
  for (int i = 0; i < 24; i++) {
    float w = ImGui::CalcTextSize(tr(button_name(m, i))).x;
    if (w > widest) widest = w;
  }
  // The widest translated name plus 20, at least 90, so the buttons line up within a column.
  float label_w = widest + 20 > 90 ? widest + 20 : 90;
  char text[160];
  bool gamepad = pad_assigned(m, p);
  if (gamepad) {
    snprintf(text, sizeof text, tr("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
    screen_caption(text);
  } else {
    launcher_binds_refresh(m);
    snprintf(text, sizeof text, tr("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    screen_caption(text);
    ImGui::SameLine();
    muted(theme, "  (click to rebind, right-click to clear; yellow = bound more than once)");
  }
  if (ImGui::BeginTable("psx_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    for (int row = 0; row < 8; row++) {
      ImGui::TableNextRow();
      for (int col = 0; col < 3; col++) {
        int b = kPsxGrid[row][col];
        ImGui::TableSetColumnIndex(col);
        ImGui::PushID(b);
        float cell_x = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        muted(theme, button_name(m, b));
        ImGui::SameLine();
        ImGui::SetCursorPosX(cell_x + label_w);
        // In an assist capture the slot is an action number and not a button, so it must not light
        // up a cell here.
        bool captured = m->capture_active && !m->capture_assist && m->capture_slot == b;
        if (gamepad) {
          const char *label = m->pad_labels[p][b][0] ? m->pad_labels[p][b] : "(unbound)";
          if (captured && m->capture_pad) {
            accent_button(theme, tr(m->capture_wait_release ? "[ release button... ]" : "[ press a button... ]"),
                          ImVec2(140, 0));
          } else if (ImGui::Button(label, ImVec2(140, 0))) {
            // Leftovers of an earlier Map All or release wait are cleared before arming, or this
            // single capture would inherit them.
            m->capture_map_all = 0;
            m->capture_wait_release = 0;
            launcher_model_begin_pad_capture(m, b);
            // A controller that is not at rest now would bind the input it is still holding, such
            // as the button that pressed this one. The wait is set only if the capture was really
            // armed; capture_release_wait_tick ends it.
            if (m->capture_active && pad_busy(m, p)) m->capture_wait_release = 1;
          }
        } else {
          for (int slot = 0; slot < 2; slot++) {
            if (slot) ImGui::SameLine();
            ImGui::PushID(slot);
            const char *label = slot ? m->alt_key_labels[p][b] : m->key_labels[p][b];
            bool empty = !label[0] || strcmp(label, "(unbound)") == 0;
            // Counts the slots with this label, the cell itself included, so 2 or more means it is
            // shared. The same key in both slots of one button also gives 2, with no other button
            // to name.
            int same = 0;
            char also[160] = "";
            if (!empty)
              for (int o = 0; o < 24; o++)
                for (int s = 0; s < 2; s++) {
                  const char *other = s ? m->alt_key_labels[p][o] : m->key_labels[p][o];
                  if (strcmp(other, label) != 0) continue;
                  same++;
                  // A button may match through both of its slots; the search keeps its name from
                  // being listed twice.
                  if (o != b && !strstr(also, button_name(m, o))) {
                    size_t len = strlen(also);
                    // The size passed is what is left of the buffer, so a long list is cut short
                    // and stays terminated.
                    snprintf(also + len, sizeof also - len, "%s%s", len ? ", " : "", button_name(m, o));
                  }
                }
            bool slot_captured = captured && !m->capture_pad && m->capture_column == slot;
            if (slot_captured) {
              accent_button(theme, tr("[ press... ]"), ImVec2(112, 0));
            } else {
              if (same >= 2 && theme)
                ImGui::PushStyleColor(ImGuiCol_Text, screen_color(theme->warn));
              else if (slot && empty && theme)
                ImGui::PushStyleColor(ImGuiCol_Text, screen_color(theme->text_muted));
              // Repeats the conditions of the two pushes above and must change with them, or the
              // colour stack goes out of balance.
              bool pushed = (same >= 2 || (slot && empty)) && theme;
              if (ImGui::Button(slot && empty ? "-" : label, ImVec2(112, 0))) {
                m->capture_map_all = 0;
                launcher_model_begin_capture_slot(m, b, slot);
              }
              if (pushed) ImGui::PopStyleColor();
              // A right click is itself a bindable input, so it clears a slot only when no capture
              // is active. The value 0 clears the binding.
              if (!m->capture_active && !empty && ImGui::IsItemHovered() &&
                  ImGui::IsMouseReleased(ImGuiMouseButton_Right))
                launcher_binds_set_button_slot(m, p + 1, b, slot, 0);
              if (ImGui::IsItemHovered()) {
                const char *which = slot ? "Alternate" : "Primary";
                if (also[0])
                  ImGui::SetTooltip(
                      "%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), "
                      "right-click to clear",
                      tr(which), label, also);
                else
                  ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear",
                                    tr(which), label);
              }
            }
            ImGui::PopID();
          }
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(tr("Map All Bindings"))) {
    launcher_model_begin_map_all(m);
    // As with a single capture, the first button of Map All waits for the controller to come to
    // rest.
    if (gamepad && m->capture_active && pad_busy(m, p)) m->capture_wait_release = 1;
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
  // Time until which the saved message is shown, 2.5 seconds after the click. It is one value for
  // the players together.
  static double s_saved_until = 0;
  if (gamepad) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Save Profile"), ImVec2(120, 0))) {
      launcher_binds_save_psx_gamepad(m, p + 1);
      s_saved_until = ImGui::GetTime() + 2.5;
    }
    if (ImGui::GetTime() < s_saved_until) {
      ImGui::SameLine();
      colored(theme, &LauncherTheme::accent2, tr("Input Profile Saved!"));
    }
    if (m->capture_active && m->capture_pad && !m->capture_assist) {
      int b = m->capture_slot;
      if (m->capture_wait_release)
        snprintf(text, sizeof text, tr("Release Button (Esc cancels, Backspace unbinds)%s"), map_all_suffix(m));
      else
        snprintf(text, sizeof text, tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                 b >= 0 && b <= 23 ? tr(button_name(m, b)) : "?", map_all_suffix(m));
      colored(theme, &LauncherTheme::warn, text);
    }
    // The rest is for the keyboard: the profile row, the file button, the keyboard status line and
    // the notes.
    return;
  }
  draw_kb_profile_row(m, theme, p);
  draw_kb_load_file_button(m, p);
  // Reached without an assigned controller; column 1 is the alternate slot and changes the
  // wording.
  if (m->capture_active && !m->capture_pad && !m->capture_assist) {
    int b = m->capture_slot;
    snprintf(text, sizeof text, tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
             tr(m->capture_column == 1 ? "an alternate key / mouse button" : "a key"),
             b >= 0 && b <= 23 ? tr(button_name(m, b)) : "?", map_all_suffix(m));
    colored(theme, &LauncherTheme::warn, text);
  }
  draw_kb_profile_notes(theme);
}

// ---- Generic table ----

// A profile's button order holds eight indices (the controller picture's); its counts name a
// larger grid, so it is a layout only where the grid fits in those eight.
constexpr int kProfileButtonOrderLength = 8;

// Clears both values together; used when the pass ends by itself, by Escape or by the cancel
// button.
void automap_end() {
  s_automap_i = -1;
  s_automap_player = -1;
}

// One frame of the auto-map pass for the shown player.
void automap_tick(LauncherModel *m, int p, const BindTableShape &shape, bool pads) {
  if (s_automap_i < 0 || s_automap_player != p) return;
  // Escape ends the pass between two captures, for example while it waits for the controller.
  // While a capture is armed the key goes to the capture first.
  if (!m->capture_active && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    automap_end();
    return;
  }
  // One capture at a time: the next cell waits until the current one is closed.
  if (m->capture_active) return;
  // A stick or button still held from the last cell would otherwise be bound to the next one.
  if (source_of(m, p) == LAUNCHER_SRC_GAMEPAD && pad_busy(m, p)) return;
  // Tested only after the two waits, so the pass counts as running until the last capture is
  // closed and the controller is released.
  if (s_automap_i >= shape.cells) {
    automap_end();
    return;
  }
  int b = shape.button[s_automap_i];
  if (pads)
    launcher_model_begin_pad_capture(m, b);
  else
    launcher_model_begin_capture(m, b);
  // The index moves on at once, so while a capture is open it is the number of the cell counted
  // from 1, as the status line shows it.
  s_automap_i++;
}

void draw_generic_table(LauncherModel *m, const LauncherTheme *theme, int p) {
  const LauncherSystemProfile *prof = m->system_profile;
  bool host = m->host_owns_bindings != 0;
  launcher_binds_refresh(m);
  // Key slots for each button: one for host-owned bindings, otherwise two if the profile has more
  // than one.
  int slots = host ? 1 : (prof && prof->binding_slots > 1 ? 2 : 1);
  bool gamepad_player = source_of(m, p) == LAUNCHER_SRC_GAMEPAD;
  bool binds_pads = host || profile_binds_pads(m);
  // The cells show controller bindings only when the player uses a gamepad and the profile or the
  // host can bind it; otherwise they show keys.
  bool pads = gamepad_player && binds_pads;
  char text[160];
  snprintf(text, sizeof text, tr(binds_pads ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"), p + 1);
  screen_caption(text);
  screen_probe("cfg.header");

  int n = button_total(m, p);
  float widest = 0;
  for (int i = 0; i < n; i++) {
    float w = ImGui::CalcTextSize(tr(button_name(m, i))).x;
    if (w > widest) widest = w;
  }
  float label_w = widest + 20 > 70 ? widest + 20 : 70;
  bool gba_pads = profile_is(m, "gba") && gamepad_player && !host;
  // Two buttons per cell for the gba controller table and for keyboard tables with two slots. The
  // gba profile is among those that bind pads, so gba_pads implies pads.
  int columns_per_cell = (gba_pads || (slots == 2 && !pads)) ? 2 : 1;
  if (pads && !gba_pads) columns_per_cell = 1;
  float b_w = columns_per_cell == 2 ? 118.0f : 160.0f;
  // The 6 is the gap between the two buttons and the 16 the space after the cell. With label_w 90
  // a cell is 348 wide with two buttons and 266 with one.
  float col_w = columns_per_cell == 2 ? label_w + 118 + 6 + 118 + 16 : label_w + b_w + 16;
  BindTableShape shape = bind_table_shape(
      n, prof ? prof->button_order : nullptr, kProfileButtonOrderLength, prof ? prof->button_order_counts[0] : 0,
      prof ? prof->button_order_counts[1] : 0, ImGui::GetContentRegionAvail().x, col_w);
  // Runs before the cells are drawn, so a capture armed here is highlighted in the same frame.
  automap_tick(m, p, shape, pads);

  if (shape.cells > 0 && ImGui::BeginTable("bind_table", shape.columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int j = 0; j < shape.cells; j++) {
      int b = shape.button[j];
      if (j % shape.columns == 0) ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(j % shape.columns);
      ImGui::PushID(b);
      float cell_x = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      muted(theme, button_name(m, b));
      ImGui::SameLine();
      ImGui::SetCursorPosX(cell_x + label_w);
      bool mine = m->capture_active && !m->capture_assist && m->capture_slot == b;
      for (int slot = 0; slot < columns_per_cell; slot++) {
        if (slot) ImGui::SameLine(0, 6);
        ImGui::PushID(slot);
        if (pads) {
          char label[96];
          // Host-owned bindings are numbers in the settings record and are turned into text here;
          // the others arrive as finished labels.
          if (host)
            settings_pad_label(m->settings.host_pad_bindings[p][b], label, sizeof label);
          else
            launcher_text_copy(label, sizeof label, slot ? m->alt_pad_labels[p][b] : m->pad_labels[p][b]);
          if (!label[0]) launcher_text_copy(label, sizeof label, "(unbound)");
          if (mine && m->capture_pad && m->capture_column == slot) {
            accent_button(theme, tr("[ press a button... ]"), ImVec2(b_w, 0));
          } else if (ImGui::Button(label, ImVec2(b_w, 0))) {
            launcher_model_begin_pad_capture(m, b);
            // The begin call takes no column, so the clicked one is stored after it; the highlight
            // above compares against it.
            m->capture_column = slot;
          }
          if (columns_per_cell == 2 && ImGui::IsItemHovered())
            ImGui::SetTooltip(tr("%s binding. Both inputs can be used independently."),
                              tr(slot ? "Alternate" : "Primary"));
        } else {
          const char *label = host ? settings_key_label(m->settings.host_key_bindings[p][b])
                                   : (slot ? m->alt_key_labels[p][b] : m->key_labels[p][b]);
          if (!label[0]) label = "(unbound)";
          // With a single slot the capture column is ignored, so the cell lights up whatever
          // column was left in the model.
          bool captured = mine && !m->capture_pad && (slots == 1 || m->capture_column == slot);
          if (captured) {
            accent_button(theme, tr(m->capture_mouse && slots == 1 ? "Press key or click" : "[ press a key... ]"),
                          ImVec2(b_w, 0));
          } else if (ImGui::Button(label, ImVec2(b_w, 0))) {
            if (slots == 2)
              launcher_model_begin_capture_slot(m, b, slot);
            else
              launcher_model_begin_capture(m, b);
          }
        }
        screen_probe("cfg.bind%d.%d", b, slot);
        ImGui::PopID();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  // The pass counts as running only on the tab of the player it was started for.
  bool running = s_automap_i >= 0 && s_automap_player == p;
  if (ImGui::Button(tr(running ? "Cancel Auto Map" : "Auto Map All"))) {
    if (running) {
      automap_end();
      // Ending the pass alone would leave the capture of the current cell armed.
      launcher_model_cancel_capture(m);
    } else {
      // Only marks the start; automap_tick arms the first cell on the next frame, once no capture
      // is open and the controller is at rest.
      s_automap_i = 0;
      s_automap_player = p;
    }
  }
  screen_probe("cfg.automap");
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) {
    if (host)
      launcher_model_reset_player_bindings(m, m->config_player);
    else
      launcher_binds_reset_player(m, m->config_player + 1);
  }
  screen_probe("cfg.reset");

  bool keyboard_profiles =
      !host && source_of(m, p) == LAUNCHER_SRC_KEYBOARD && launcher_binds_kb_profiles_supported(m, p + 1);
  // Read again because the button above may have just started or ended the pass.
  running = s_automap_i >= 0 && s_automap_player == p;
  if (keyboard_profiles) {
    draw_kb_profile_row(m, theme, p);
    draw_kb_load_file_button(m, p);
  }
  if (running) {
    // Names the button being captured, or the first one when nothing is armed yet. Between
    // captures the next line replaces it with the upcoming cell.
    int shown = m->capture_active ? m->capture_slot : (shape.cells > 0 ? shape.button[0] : 0);
    if (!m->capture_active && s_automap_i > 0 && s_automap_i < shape.cells) shown = shape.button[s_automap_i];
    if (gamepad_player && !m->capture_active && s_automap_i > 0 && pad_busy(m, p)) {
      colored(theme, &LauncherTheme::warn, tr("Auto Map - release the controller to continue"));
    } else {
      // With 12 cells the frame of the click shows 0/12, and the first armed capture shows 1/12.
      snprintf(text, sizeof text, tr("Auto Map %d/%d - press %s%s"), s_automap_i, shape.cells,
               tr(button_name(m, shown)), gamepad_player ? tr(" on the controller") : "");
      colored(theme, &LauncherTheme::accent, text);
    }
  } else if (m->capture_active && !m->capture_assist) {
    colored(theme, &LauncherTheme::warn, tr("Listening... (Esc cancels, Backspace unbinds)"));
  }
  if (keyboard_profiles) draw_kb_profile_notes(theme);
}

// ---- Light gun and shortcuts ----

void draw_zapper_box(LauncherModel *m, const LauncherTheme *theme) {
  if (!m->zapper_offered) return;
  box_begin("cfg_zapper");
  screen_caption("ZAPPER (LIGHT GUN)");
  muted(theme, "The mouse is the Zapper: move to aim, left-click to fire.", true);
  bool aim = m->zapper_mouse != 0, cross = m->zapper_crosshair != 0;
  if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &aim)) launcher_model_toggle_zapper_mouse(m);
  if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &cross)) launcher_model_toggle_zapper_crosshair(m);
  box_end("cfg_zapper", theme);
}

// The speed is stored as a whole number, the factor times ff_scale: with a scale of 10, 25 means
// 2.5x. A scale of 1 or less cannot hold fractions, so the controls are left out, which also keeps
// the divisions below from a zero scale.
void draw_fast_forward(LauncherModel *m) {
  if (m->ff_scale <= 1) return;
  ImGui::Separator();
  ImGui::TextUnformatted(tr("FAST FORWARD"));
  float scale = (float)m->ff_scale;
  float lo = m->ff_min / scale, hi = m->ff_max / scale;
  float value = m->ff_speed / scale;
  bool changed = false;
  ImGui::SetNextItemWidth(220);
  if (ImGui::SliderFloat("##ff_speed", &value, lo, hi, "%.1fx")) changed = true;
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play "
                               "remains at the original speed."));
  ImGui::SameLine();
  float typed = value;
  ImGui::SetNextItemWidth(120);
  if (ImGui::InputFloat(tr("Speed"), &typed, 0.1f, 1.0f, "%.1f")) {
    value = typed;
    changed = true;
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC."));
  // Typed text can give an infinite or undefined number, which is dropped; finite values are
  // clamped to the limits before they are stored.
  if (changed && isfinite(value)) {
    value = value < lo ? lo : (value > hi ? hi : value);
    // Rounds to the nearest step, since a product that falls just short of a whole number would
    // lose a step if it were cut off.
    m->ff_speed = (int32_t)lroundf(scale * value);
  }
  static const char *const kPresets[4] = {"2x", "3x", "4x", "5x"};
  for (int k = 0; k < 4; k++) {
    if (k) ImGui::SameLine();
    // Button k stands for the factor k + 2: with a scale of 10 the first one stores 20.
    if (ImGui::Button(kPresets[k])) m->ff_speed = (k + 2) * m->ff_scale;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select this fast-forward speed preset."));
  }
  ImGui::TextUnformatted(
      tr("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. "
         "Fast-forward Toggle always switches on/off independently."));
}

void draw_shortcuts_box(LauncherModel *m, const LauncherTheme *theme) {
  if (m->assist_count <= 0 || !m->assist_action_names) return;
  box_begin("cfg_shortcuts");
  // Host-owned and fixed shortcuts use the shared editor, which has its own heading and reset
  // button. The other case draws its own table, with the fast-forward controls above it.
  if (m->host_owns_bindings || m->assist_fixed_offered || m->assist_fixed_mask) {
    draw_assist_binding_editor(m, theme, "controller_shortcuts");
  } else {
    screen_caption(m->assist_tools ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
    ImGui::SameLine();
    muted(theme, m->assist_tools ? "(global; requires Assist Tools)" : "(keyboard and controller)");
    draw_fast_forward(m);
    bool pad_column = assist_pad_column_available(m);
    if (ImGui::BeginTable("shortcut_binds", pad_column ? 3 : 2, ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn(tr("Action"));
      ImGui::TableSetupColumn(tr("Keyboard"));
      if (pad_column) ImGui::TableSetupColumn(tr("Controller"));
      ImGui::TableHeadersRow();
      // The row number is the action index for the names, keys, pads and the capture, and it is
      // bounded by LAUNCHER_ASSIST_MAX.
      for (int i = 0; i < m->assist_count && i < LAUNCHER_ASSIST_MAX; i++) {
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(tr(m->assist_action_names[i] ? m->assist_action_names[i] : ""));
        bool mine = m->capture_active && m->capture_assist && m->capture_slot == i;
        ImGui::TableSetColumnIndex(1);
        if (mine && !m->capture_pad)
          accent_button(theme, tr("[ key... ]"), ImVec2(-1, 0));
        else if (ImGui::Button(settings_key_label(m->settings.assist_keys[i]), ImVec2(-1, 0)))
          launcher_model_begin_assist_capture(m, i, 0);
        if (pad_column) {
          ImGui::TableSetColumnIndex(2);
          char label[128], shown[160];
          int code = m->settings.assist_pads[i];
          settings_pad_label(code, label, sizeof label);
          // Same rule as in the shared editor: a value below 1000 is a single button that needs
          // Select, a chord is shown as it is.
          if (profile_is(m, "psx") && code >= 1 && code <= 999)
            snprintf(shown, sizeof shown, "select + %s", label);
          else
            launcher_text_copy(shown, sizeof shown, label);
          if (mine && m->capture_pad)
            accent_button(theme, tr("[ button... ]"), ImVec2(-1, 0));
          else if (ImGui::Button(shown, ImVec2(-1, 0)))
            launcher_model_begin_assist_capture(m, i, 1);
        }
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    if (pad_column)
      draw_assist_pad_chord_hint(m, theme);
    else
      muted(theme,
            source_of(m, 0) == LAUNCHER_SRC_GAMEPAD
                ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                : "Controller shortcuts hidden: set Player 1's input source to a gamepad.",
            true);
    if (m->capture_active && m->capture_assist)
      colored(theme, &LauncherTheme::warn, tr("Listening... (Esc cancels, Backspace unbinds)"));
  }
  box_end("cfg_shortcuts", theme);
}

void draw_host_controls_box(LauncherModel *m, const LauncherTheme *theme) {
  box_begin("cfg_host");
  row_label("Gameplay controller", theme);
  ImGui::SetNextItemWidth(320);
  if (ImGui::BeginCombo("##host_src", host_source_label())) {
    draw_host_sources(m);
    ImGui::EndCombo();
  }
  VorelLauncherCHostInput in = host_input();
  // Warns when a controller is selected by name but not live; the selection itself is kept.
  if (in.kind == 4 && in.name[0] && !host_selected_pad_live())
    colored(theme, &LauncherTheme::warn,
            tr("Selected controller is disconnected. Another controller will not replace it."));
  muted(theme,
        "Choose None, Keyboard, or a connected controller by name. Only the selected device controls "
        "gameplay.",
        true);
  box_end("cfg_host", theme);
}

}  // namespace

// ---- Shapes and steps ----

BindTableShape bind_table_shape(int n, const int32_t *layout, int layout_len, int layout_cols, int layout_rows,
                                float available, float column_w) {
  BindTableShape s{};
  if (n < 0) n = 0;
  if (n > 24) n = 24;
  s.cells = n;
  if (layout && layout_cols > 0 && layout_rows > 0 && layout_cols * layout_rows == n && n <= layout_len) {
    s.columns = layout_cols;
    for (int j = 0; j < n; j++) {
      // The list is stored column by column while cells are drawn row by row. With 2 columns and 4
      // rows, cell 3 is row 1, column 1 and reads entry 1 + 1 * 4 = 5.
      int b = layout[(j / layout_cols) + (j % layout_cols) * layout_rows];
      // An entry outside 0..23 falls back to the cell's own number.
      s.button[j] = (b >= 0 && b < 24) ? b : j;
    }
    return s;
  }
  // 800 available at 266 per cell gives 3 columns; the result is kept within 1..4, and an unusable
  // width gives 1.
  int columns = column_w > 0 && available > 0 ? (int)floorf(available / column_w) : 1;
  s.columns = columns < 1 ? 1 : (columns > 4 ? 4 : columns);
  for (int j = 0; j < n; j++) s.button[j] = j;
  return s;
}

// A stored value above 50 widens the range to 100, or the slider could not show it and would pull
// it down when touched.
int deadzone_slider_max(int stored) { return stored >= 51 ? 100 : 50; }

// Moves the selection by step with wrap-around, after forcing count to at most 8 and the selection
// into range. No tabs gives 0.
int vui_tab_step(int count, int selected, int step) {
  if (count <= 0) return 0;
  if (count > 8) count = 8;
  if (selected < 0) selected = 0;
  if (selected > count - 1) selected = count - 1;
  if (step == 0) return selected;
  // Floored modulo: any step lands on a valid tab.
  long long index = ((long long)selected + step) % count;
  if (index < 0) index += count;
  return (int)index;
}

void draw_kb_load_file_button(LauncherModel *model, int player) {
  if (!model) return;
  float right = ImGui::GetWindowContentRegionMax().x - 140;
  ImGui::SameLine();
  // Right-aligns the 140 wide button on the current row; if the row already reaches past that
  // point, it goes to a new line instead.
  if (ImGui::GetCursorPosX() > right)
    ImGui::NewLine();
  else
    ImGui::SetCursorPosX(right);
  if (ImGui::Button(tr("Load from file"), ImVec2(140, 0))) {
    ui_pick_file(model, "Load keyboard profile", {"*.ini"}, "Keybinds profile (*.ini)",
                 [model, player](const char *path) {
                   if (path) kb_profile_load_file_done(model, player + 1, path);
                 });
  }
}

void draw_controller_config_view(LauncherModel *model, const LauncherTheme *theme) {
  if (!model) return;
  int p = player_of(model);
  const VorelLauncherCHostControls *hc = launcher_host_controls();
  // Host controls that can be both read and set replace the whole page with one box.
  if (hc && hc->get_input && hc->set_input) {
    draw_host_controls_box(model, theme);
    return;
  }
  draw_source_box(model, theme, p);
  draw_pak_box(model, theme, p);
  draw_mouse_box(model, theme, p);
  draw_motion_box(model, theme, p);
  draw_camera_box(model, theme, p);
  if (model->hide_binding_editor) return;  // the host edits its bindings elsewhere
  bool ps2 = profile_is(model, "ps2");
  // A ps2 gamepad player gets no binding table, and the light gun and shortcut boxes are left out
  // with it.
  if (ps2 && source_of(model, p) == LAUNCHER_SRC_GAMEPAD) return;
  box_begin("cfg_binds");
  if (ps2)
    muted(theme, "Escape opens settings. While rebinding, Escape cancels and Backspace clears the binding.", true);
  if (profile_is(model, "psx"))
    draw_psx_tables(model, theme, p);
  else
    draw_generic_table(model, theme, p);
  box_end("cfg_binds", theme);
  draw_zapper_box(model, theme);
  draw_shortcuts_box(model, theme);
}

void panel_controller_config_draw(LauncherModel *model, const LauncherTheme *theme) {
  draw_controller_config_view(model, theme);
}

// Draws the tabs as a grid and returns the index to select: the clicked tab, or else the current
// one moved by step. The caller has to store it and pass it back, as nothing is kept here; a
// clicked tab is highlighted once it comes back as current.
int vui_tab_rows(const char *id, int count, int current, const char *const *labels, const bool *dots, float width,
                 const VuiPlayerTabsLook &look, int max_columns, int step, const LauncherTexture *icons) {
  if (count <= 0) return 0;
  if (count > 8) count = 8;
  int selected = vui_tab_step(count, current, step);
  // Icons: a texture with an id draws the controller glyph, a texture without one no
  // indicator; no icon list draws dots.
  auto icon_kind = [&](int i) { return icons ? (icons[i].texture ? 2 : 1) : 0; };
  // Width the widest tab needs: its text, 16 for a dot or 22 for a controller glyph, and 16 of
  // padding.
  float need = 0;
  for (int i = 0; i < count; i++) {
    float text = ImGui::CalcTextSize(labels && labels[i] ? tr(labels[i]) : "").x;
    int kind = icon_kind(i);
    float w = icons ? (kind == 0 ? 16.0f : (kind == 2 ? 22.0f : 0.0f)) + text + 16 : text + 32;
    if (w > need) need = w;
  }
  int c = max_columns < count ? max_columns : count;
  if (c < 1) c = 1;
  float cell = width;
  // Tries the wanted columns, then 2, then 1. With 4 tabs, width 400 and gap 8 a cell is 94 wide;
  // if 120 is needed, 2 columns of 196 are used and the tabs take two rows.
  if (c > 1) {
    cell = (width - (c - 1) * look.gap) / c;
    if (need > cell) {
      c = 2;
      cell = (width - look.gap) / 2;
      if (need > cell) {
        c = 1;
        cell = width;
      }
    }
  }
  // ImGui does not accept an invisible button of zero width.
  if (cell < 1) cell = 1;
  int clicked = -1;
  ImGui::PushID(id ? id : "tabs");
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 origin = ImGui::GetCursorPos();
  for (int i = 0; i < count; i++) {
    // NOLINTNEXTLINE(bugprone-integer-division): the row of a grid cell
    ImGui::SetCursorPos(ImVec2(origin.x + (i % c) * (cell + look.gap), origin.y + (i / c) * (look.height + look.gap)));
    ImGui::PushID(i);
    // After a step the keyboard focus follows the new tab; the call applies to the next item, so
    // it must come right before the button.
    if (step != 0 && i == selected) ImGui::SetKeyboardFocusHere();
    // The invisible button handles clicks and hovering; the look is painted over its rectangle
    // below.
    if (ImGui::InvisibleButton("##tab", ImVec2(cell, look.height))) clicked = i;
    screen_probe("tab.%s.%d", id ? id : "tabs", i);
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    bool on = i == selected;
    uint32_t fill = on ? look.selected : (ImGui::IsItemHovered() ? look.tab_hovered : look.tab);
    dl->AddRectFilled(a, b, fill, look.rounding);
    if (on) {
      dl->AddRect(a, b, look.border, look.rounding, 0, 1.0f);
      dl->AddRectFilled(ImVec2(a.x + look.rounding, b.y - 3), ImVec2(b.x - look.rounding, b.y), look.dot);
    }
    const char *label = labels && labels[i] ? tr(labels[i]) : "";
    ImVec2 ts = ImGui::CalcTextSize(label);
    int kind = icon_kind(i);
    float icon_w = kind == 0 ? 16.0f : (kind == 2 ? 22.0f : 0.0f);
    // Centres the indicator and the text together within the cell.
    float x = a.x + (cell - (icon_w + ts.x)) * 0.5f, cy = (a.y + b.y) * 0.5f;
    bool dot_on = dots && dots[i];
    uint32_t dot_col = dot_on ? look.dot : look.dot_off;
    if (kind == 0) {
      if (dot_on)
        dl->AddCircleFilled(ImVec2(x + 5, cy), 5, dot_col);
      else
        dl->AddCircle(ImVec2(x + 5, cy), 5, dot_col);
    } else if (kind == 2) {
      dl->AddRectFilled(ImVec2(x, cy - 5), ImVec2(x + 16, cy + 5), dot_col, 4);
      dl->AddCircleFilled(ImVec2(x + 4, cy), 1.5f, look.tab);
      dl->AddCircleFilled(ImVec2(x + 12, cy), 1.5f, look.tab);
    }
    dl->AddText(ImVec2(x + icon_w, cy - ts.y * 0.5f), on ? look.text : look.text_muted, label);
    ImGui::PopID();
  }
  // Rounded up: 5 tabs in 2 columns take 3 rows.
  int rows = (count + c - 1) / c;
  // Puts the cursor below the last row, which has no gap after it; the empty item then makes the
  // grid count towards the window's content size.
  ImGui::SetCursorPos(ImVec2(origin.x, origin.y + rows * (look.height + look.gap) - look.gap));
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PopID();
  return clicked >= 0 ? clicked : selected;
}
