// Input, fixed-controller, Transfer Pak and solar panels.
#include "launcher/screens/controllers/input_panels.h"

#include <stdio.h>
#include <string.h>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/shell/launcher_widgets.h"

// Each entry sits at the index equal to its kind, and pak_label and draw_pak_card index the table
// by kind, with 2 written into their checks as the highest index. Kinds 1 and 2 are also single
// bits that pak_kind_picker tests against the option mask, so the next free bit would be 4, which
// could no longer double as an index.
const PakKind kPakKinds[3] = {
    {0, "None", nullptr},
    {1, "Transfer Pak", pak_body_transfer},
    {2, "Rumble Pak", nullptr},
};

namespace {

// draw_input_controls and panel_tpak_draw do not check their theme for null, so 8 and 16 stand in
// for the two spacing entries.
float item_gap(const LauncherTheme *theme) { return theme ? theme->spacing[1] : 8.0f; }
float column_gap(const LauncherTheme *theme) { return theme ? theme->spacing[2] : 16.0f; }

// A kind outside the table, such as -1 or 7, gets the None label instead of an index past the
// array.
const char *pak_label(int kind) { return (kind == 1 || kind == 2) ? kPakKinds[kind].label : kPakKinds[0].label; }

void tooltip_wrapped(const char *text) {
  if (!ImGui::IsItemHovered() && GImGui->HoveredIdTimer >= 0.4f) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320);
  ImGui::TextUnformatted(tr(text));
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Cursor to the right edge less width (on the current line).
void align_right(float width) {
  // With 400 left on the line and a width of 200 the cursor moves 200 to the right. When less room
  // is left than width asks for, it stays where it is.
  float room = ImGui::GetContentRegionAvail().x - width;
  if (room > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room);
}

}  // namespace

bool avail_input(const LauncherModel *model) {
  // The same three queries gate the checkboxes in draw_input_controls. An option added there has
  // to be added here too, or a panel holding just that option counts as unavailable.
  return launcher_model_multitap_available(model) || launcher_model_multitap_analog_available(model) ||
         launcher_model_virtual_stylus_available(model);
}

bool avail_tpak(const LauncherModel *model) {
  if (!model || !model->fixed_controllers) return false;
  int ports = launcher_model_pak_ports(model);
  for (int p = 0; p < ports; p++)
    if (launcher_model_n64_pak_kind(model, p) == 1) return true;
  return false;
}

bool avail_solar(const LauncherModel *model) { return model && model->solar_offered; }

void draw_input_controls(LauncherModel *model, const LauncherTheme *theme) {
  if (!model) return;
  eyebrow_tracked(tr("INPUT"));
  // Set once a checkbox has been drawn, so the gap goes between two options and not above the
  // first, whichever of them the model offers.
  bool any = false;
  if (launcher_model_multitap_available(model)) {
    // Checkbox flips this local copy, not the model. The change goes through the toggle call, and
    // the box is filled from the model again on the next frame.
    bool on = launcher_model_multitap_enabled(model) != 0;
    if (ImGui::Checkbox(tr("Multitap"), &on)) launcher_model_toggle_multitap(model);
    tooltip_wrapped(
        "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
        "controller ports. Netplay lobbies with 3 or more players always use multitap.");
    any = true;
  }
  if (launcher_model_multitap_analog_available(model)) {
    if (any) ImGui::Dummy(ImVec2(0, item_gap(theme)));
    bool on = launcher_model_multitap_analog_enabled(model) != 0;
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on)) launcher_model_toggle_multitap_analog(model);
    tooltip_wrapped(
        "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles "
        "expect digital taps). Saved to game.toml / settings. Netplay hosts can enforce this "
        "for the lobby.");
    any = true;
  }
  if (launcher_model_virtual_stylus_available(model)) {
    if (any) ImGui::Dummy(ImVec2(0, item_gap(theme)));
    bool on = launcher_model_virtual_stylus_enabled(model) != 0;
    if (ImGui::Checkbox(tr("Virtual Stylus"), &on)) launcher_model_toggle_virtual_stylus(model);
  }
}

void panel_input_draw(LauncherModel *model, const LauncherTheme *theme) {
  if (compat_begin_child_auto_height("input", 0, true)) draw_input_controls(model, theme);
  // The end call stays outside the if: Dear ImGui wants every begun child window ended, even when
  // the begin call returned false because nothing is visible. The other panels here keep to the
  // same pairing.
  compat_end_child_auto_height("input");
}

void draw_fixed_controller(const VorelLauncherCFixedController *c, const LauncherTheme *theme, float width) {
  if (!c || !theme) return;
  // Written as a negated test so that NaN is replaced too, not just zero and negative widths.
  if (!(width > 0)) width = 1;
  if (compat_begin_child_auto_height("fixed_controller", width, true)) {
    eyebrow_tracked(tr(c->device_name ? c->device_name : ""));
    if (g_fixed_controller.texture) {
      image_fit_centered(g_fixed_controller, 120, 78, ImGui::GetContentRegionAvail().x);
      ImGui::Dummy(ImVec2(0, 6));
    }
    // Stays 0 when the host offers no choice list, and the microphone callback below then gets 0.
    int choice = 0;
    if (c->choice_labels && c->choice_count > 0 && c->choice) {
      if (c->choice_caption) screen_text(theme->text_muted, c->choice_caption);
      choice = *c->choice;
      // The host's index is brought into range before it is used on choice_labels, and the result
      // is stored back at once. With three choices a stored 7 becomes 2 and a stored -1 becomes 0.
      // choice_count is above zero here, so the upper limit cannot turn into -1.
      if (choice < 0) choice = 0;
      if (choice > c->choice_count - 1) choice = c->choice_count - 1;
      *c->choice = choice;
      const char *preview = c->choice_labels[choice] ? c->choice_labels[choice] : "";
      ImGui::SetNextItemWidth(-1);
      if (ImGui::BeginCombo("##fixed_device_choice", tr(preview))) {
        for (int i = 0; i < c->choice_count; i++) {
          // The index as ID keeps two choices with the same label apart.
          ImGui::PushID(i);
          // A click writes to *c->choice while choice keeps the value from before the loop, so
          // exactly one row is highlighted in this frame.
          bool selected = i == choice;
          if (ImGui::Selectable(tr(c->choice_labels[i] ? c->choice_labels[i] : ""), selected)) *c->choice = i;
          if (selected) ImGui::SetItemDefaultFocus();
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      // Read again so that the microphone calls below get a device picked in this very frame.
      choice = *c->choice;
    }
    if (c->note) screen_text(theme->text_muted, c->note);
    if (c->description) {
      ImGui::PushTextWrapPos(0);
      ImGui::TextUnformatted(tr(c->description));
      ImGui::PopTextWrapPos();
    }
    if (c->gain) {
      ImGui::Spacing();
      screen_text(theme->text_muted, "Microphone boost");
      // The slider edits a copy that is clamped on the way back, because Dear ImGui accepts typed
      // slider values beyond the limits and the host may hold one already. A stored 45 comes back
      // as 30 even if nobody touches the slider.
      int gain = *c->gain;
      ImGui::SetNextItemWidth(-1);
      ImGui::SliderInt("##fixed_input_gain", &gain, 0, 30, "+%d dB");
      *c->gain = gain < 0 ? 0 : (gain > 30 ? 30 : gain);
    }
    if (c->test) {
      // Command 0 goes out on each drawn frame to fetch the state shown below. The button sends 1
      // while the test is idle and 2 while it runs.
      LauncherMicTestStatus status;
      memset(&status, 0, sizeof status);
      // The record starts with its 32-bit active flag, the callback's int pointer.
      c->test(c->test_user, 0, choice, &status.active);
      // The callback wrote both texts, so they pass through launcher_text_seal with their sizes
      // before being read as C strings.
      launcher_text_seal(status.message, sizeof status.message);
      launcher_text_seal(status.status, sizeof status.status);
      ImGui::Spacing();
      if (ImGui::Button(tr(status.active ? "Stop microphone test" : "Test microphone"))) {
        // The reply to the button's command lands in a scratch record, so the rest of this frame
        // still draws the status fetched above. The next frame's fetch picks up the effect.
        LauncherMicTestStatus ignored;
        memset(&ignored, 0, sizeof ignored);
        c->test(c->test_user, status.active ? 2 : 1, choice, &ignored.active);
      }
      if (status.active) {
        float level = status.level;
        // NaN fails the first comparison and becomes 0; a level of 1.7 becomes 1.
        level = level > 0 ? (level < 1 ? level : 1.0f) : 0.0f;
        // The empty string takes the place of the percentage ProgressBar prints by default.
        ImGui::ProgressBar(level, ImVec2(-1, 10), "");
      }
      if (status.status[0]) screen_text(theme->text_muted, status.status);
      if (status.message[0]) screen_text(theme->text, status.message, true);
    }
  }
  compat_end_child_auto_height("fixed_controller");
  screen_probe("fixed_controller");
}

void pak_kind_picker(LauncherModel *model, int port, float width) {
  if (!model) return;
  // This ID holds no port number, so a caller that draws several pickers in one window has to put
  // each in an ID scope of its own.
  ImGui::PushID("pak");
  int kind = launcher_model_n64_pak_kind(model, port);
  int options = launcher_model_n64_pak_options();
  ImGui::SetNextItemWidth(width > 1 ? width : 1);
  if (ImGui::BeginCombo("##pakkind", tr(pak_label(kind)))) {
    for (const PakKind &k : kPakKinds) {
      // None is offered in all cases; the others need their bit in options. A mask of 1 lists None
      // and Transfer Pak, a mask of 3 lists all three. The preview above does not look at the
      // mask, so a current kind that is not offered still shows its label.
      if (k.kind != 0 && !(k.kind & options)) continue;
      bool selected = k.kind == kind;
      if (ImGui::Selectable(tr(k.label), selected)) launcher_model_set_n64_pak_kind(model, port, k.kind);
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

void draw_pak_card(LauncherModel *model, const LauncherTheme *theme, int port, float width) {
  if (!model) return;
  int kind = launcher_model_n64_pak_kind(model, port);
  // Kinds without a body, None and Rumble Pak, draw nothing, and the range test keeps the index
  // inside kPakKinds.
  if (kind < 0 || kind > 2 || !kPakKinds[kind].body) return;
  if (!(width > 0)) width = 1;
  char outer[16], inner[16];
  // The port number in both names keeps the child windows of several cards in one panel apart.
  snprintf(outer, sizeof outer, "pk%d", port);
  snprintf(inner, sizeof inner, "pak%d", port);
  if (compat_begin_child_auto_height(outer, width, false, ImGuiWindowFlags_NoBackground)) {
    if (compat_begin_child_auto_height(inner, 0, true)) {
      char heading[96];
      snprintf(heading, sizeof heading, "%s %d - %s", tr("PLAYER"), port + 1, tr(kPakKinds[kind].label));
      // Port 1 with a Transfer Pak gives "PLAYER 2 - TRANSFER PAK" when untranslated. Just the
      // bytes a to z change, so the multi-byte UTF-8 characters of a translation stay intact.
      for (char *p = heading; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
      eyebrow_tracked(heading);
      kPakKinds[kind].body(model, theme, port);
    }
    compat_end_child_auto_height(inner);
  }
  compat_end_child_auto_height(outer);
  screen_probe("pak.card%d", port);
}

int tpak_ports(const LauncherModel *model, int out[4]) {
  int n = 0;
  int ports = launcher_model_pak_ports(model);
  // Kinds 1, 2, 1, 0 on ports 0 to 3 give out = {0, 2} and a count of 2. Entries past the count
  // are left unset, so callers must not read them.
  for (int p = 0; p < ports && n < 4; p++)
    if (launcher_model_n64_pak_kind(model, p) == 1) out[n++] = p;
  return n;
}

void tpak_layout(float available, float gap, int cards, int *columns, float *card_width) {
  // A row of c cards takes c * 300 + (c - 1) * gap, so adding one gap to both sides lets a plain
  // division find c. For 1000 available and a gap of 16 this is 1016 / 316, hence 3 columns, and
  // each card is (1000 - 32) / 3, about 322, wide.
  int c = (int)((available + gap) / (300 + gap));
  if (c < 1) c = 1;
  // Fewer cards than columns share the whole width: two cards in the same 1000 get 492 each
  // instead of leaving a third column empty.
  if (cards >= 1 && c > cards) c = cards;
  float w = (available - (float)(c - 1) * gap) / (float)c;
  if (w < 1) w = available >= 1 ? available : 1;
  if (columns) *columns = c;
  if (card_width) *card_width = w;
}

void panel_tpak_draw(LauncherModel *model, const LauncherTheme *theme) {
  int ports[4];
  int n = tpak_ports(model, ports);
  if (!n) return;
  float gap = column_gap(theme);
  int columns = 1;
  float w = 1;
  tpak_layout(ImGui::GetContentRegionAvail().x, gap, n, &columns, &w);
  for (int i = 0; i < n; i++) {
    if (i > 0) {
      // With two columns and three cards, card 1 continues the line of card 0 and card 2 starts a
      // new row below a gap.
      if (i % columns)
        ImGui::SameLine(0, gap);
      else
        ImGui::Dummy(ImVec2(0, gap));
    }
    draw_pak_card(model, theme, ports[i], w);
  }
}

void tpak_cartridge_chosen(LauncherModel *model, int port, const char *path) {
  // A cancelled picker leaves the cartridge already set on the port as it is.
  if (path) launcher_model_set_tpak_rom(model, port, path);
}

void tpak_save_chosen(LauncherModel *model, int port, const char *path) {
  if (path) launcher_model_set_tpak_save(model, port, path);
}

void tpak_room_cartridge_chosen(LauncherModel *model, int port, const char *path) {
  // port indexes tpak_message below, so it must lie in 0 to 3.
  if (!model || port < 0 || port > 3) return;
  LauncherRoomCartridges *room = model->room_cartridges;
  // The room's check has the last word. Without a path, a room or a check callback the pick counts
  // as not accepted.
  bool accepted = path && room && room->check && room->check(room->user, port, path);
  if (accepted) {
    launcher_model_set_tpak_rom(model, port, path);
    return;
  }
  // Anything not accepted, a cancelled pick included, clears the port. Setting kind 1 afterwards
  // keeps the port among those tpak_ports returns, so its card stays on screen to show the
  // message.
  launcher_model_clear_tpak(model, port);
  launcher_model_set_n64_pak_kind(model, port, 1);
  if (!path) return;
  // The message is written after the clear. The room's own error text is preferred; a missing or
  // empty one gives way to the general sentence.
  const char *error = (room && room->error_text) ? room->error_text(room->user) : nullptr;
  launcher_text_copy(model->tpak_message[port], sizeof model->tpak_message[port],
                     (error && error[0]) ? error : "That file is not this cartridge.");
}

namespace {

// One postal-code or country row: the text field with Save and Cancel while editing, else
// the stored text and Edit.
void solar_text_row(LauncherModel *model, const LauncherTheme *theme, const char *label, const char *field_id,
                    char *buf, size_t buf_size, bool *editing, const char *stored, const char *empty_text,
                    bool empty_muted, float min_w, const char *save_id, const char *cancel_id, const char *edit_id,
                    void (*set)(LauncherModel *, const char *)) {
  float gap = item_gap(theme);
  row_label(label, theme);
  if (*editing) {
    // 156 is the two buttons of 78 each, and the two gaps separate field, Save and Cancel. With
    // 500 left and a gap of 8 the field gets 328. In a narrow panel min_w wins and the buttons
    // move further right.
    float w = ImGui::GetContentRegionAvail().x - 156 - 2 * gap;
    if (w < min_w) w = min_w;
    ImGui::SetNextItemWidth(w);
    bool enter = ImGui::InputText(field_id, buf, buf_size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, gap);
    bool save = ImGui::Button(tr(save_id), ImVec2(78, 28));
    ImGui::SameLine(0, gap);
    bool cancel = ImGui::Button(tr(cancel_id), ImVec2(78, 28));
    // Enter in the field counts as Save. Cancel leaves the stored text alone, and the typed text
    // is overwritten at the next Edit.
    if (enter || save) {
      set(model, buf);
      *editing = false;
    } else if (cancel) {
      *editing = false;
    }
    return;
  }
  ImGui::AlignTextToFramePadding();
  if (stored && stored[0])
    screen_text(theme->text, stored);
  else
    screen_text(empty_muted ? theme->text_muted : theme->text, empty_text);
  ImGui::SameLine();
  align_right(78);
  if (ImGui::Button(tr(edit_id), ImVec2(78, 28))) {
    // Editing starts from the stored text, which also discards whatever an earlier cancelled edit
    // left in the buffer.
    launcher_text_copy(buf, buf_size, stored);
    *editing = true;
  }
}

}  // namespace

void panel_solar_draw(LauncherModel *model, const LauncherTheme *theme) {
  if (!model || !theme) return;
  // Edit state lives across frames and is shared by every draw of this panel. A postal code being
  // edited stays in edit mode while Fixed hides its row, and comes back when Live is chosen.
  static char s_zip_buf[16];
  static bool s_zip_editing = false;
  static char s_cc_buf[8];
  static bool s_cc_editing = false;
  if (compat_begin_child_auto_height("solar", 0, true)) {
    LauncherHostSettings &s = model->settings;
    eyebrow_tracked(tr("SOLAR SENSOR"));
    float gap = item_gap(theme);
    row_label("Light source", theme);
    align_right(96 * 2 + gap);
    if (ImGui::Button(tr(s.solar_source == 0 ? "Live \xE2\x9C\x93" : "Live"), ImVec2(96, 28)))
      launcher_model_set_solar_source(model, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Read the current sunlight where you are."));
    ImGui::SameLine(0, gap);
    if (ImGui::Button(tr(s.solar_source == 1 ? "Fixed \xE2\x9C\x93" : "Fixed"), ImVec2(96, 28)))
      launcher_model_set_solar_source(model, 1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Hold a chosen level. Makes no network request."));
    ImGui::Dummy(ImVec2(0, 4));
    if (s.solar_source == 1) {
      row_label("Level", theme);
      align_right(200);
      int step = s.solar_manual_step;
      ImGui::SetNextItemWidth(200);
      if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(model, step);
    } else {
      // Copied into a buffer one byte longer and terminated there, so the settings field need not
      // end in a zero when it is completely filled. The country below is handled the same way.
      char zip[sizeof s.solar_zip + 1];
      memcpy(zip, s.solar_zip, sizeof s.solar_zip);
      zip[sizeof s.solar_zip] = 0;
      solar_text_row(model, theme, "Postal code", "##solarzip", s_zip_buf, sizeof s_zip_buf, &s_zip_editing, zip,
                     "(not set \xE2\x80\x94 sensor stays dark)", true, 80, "Save", "Cancel", "Edit",
                     launcher_model_set_solar_zip);
    }
    ImGui::Dummy(ImVec2(0, 4));
    char cc[sizeof s.solar_country + 1];
    memcpy(cc, s.solar_country, sizeof s.solar_country);
    cc[sizeof s.solar_country] = 0;
    // Dear ImGui hides the part after ## but counts it in the ID. Both rows can be in edit mode in
    // the same window, and without the suffix their Save and Cancel buttons would share IDs.
    solar_text_row(model, theme, "Country", "##solarcc", s_cc_buf, sizeof s_cc_buf, &s_cc_editing, cc, "us", true, 60,
                   "Save##cc", "Cancel##cc", "Edit##cc", launcher_model_set_solar_country);
    ImGui::Dummy(ImVec2(0, 4));
    row_label("Full sun", theme);
    align_right(200);
    // Zero or a negative value means not set and shows as 900. That default is not written to the
    // model unless the slider is moved.
    int full = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2"))
      launcher_model_set_solar_full_sun(model, full);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
  }
  compat_end_child_auto_height("solar");
}
