// The footer (see footer.h).
#include "launcher/screens/frame/footer.h"

#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/library/launch_gate.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/launcher_widgets.h"

// Draws the footer and decides what a press of PLAY does. draw_footer passes the lobby views to
// their own footer; elsewhere it draws the switches on the left and launch_controls on the right.
// There a press goes to footer_press_play, while hovering over a PLAY that cannot launch asks
// footer_play_blocker for the reason. The two flags carry key and controller presses in from the
// main loop, which sets them anew after each ImGui::NewFrame, so they hold for one frame.
bool g_footer_focus_press = false;
bool g_footer_enter_press = false;

namespace {

// Return on the focused big button (last drawn item).
bool enter_on_item() { return compat_enter_on_last_item() || (g_footer_enter_press && ImGui::IsItemFocused()); }

// The comparison is case-sensitive, and a missing profile or key matches nothing.
bool is_profile(const LauncherModel *m, const char *key) {
  return m->system_profile && m->system_profile->key && strcmp(m->system_profile->key, key) == 0;
}

bool netplay_offered(const LauncherModel *m) { return m->lobby_available && m->netplay_callbacks; }

const char *media_word(const LauncherModel *m) { return m->media_word && m->media_word[0] ? m->media_word : "ROM"; }

// A thin accent line across the footer's width that fades out.
void footer_line(const LauncherTheme *theme) {
  ImVec2 at = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  ImU32 solid = ImGui::GetColorU32(screen_color(theme->accent));
  // The faded end keeps the accent's red, green and blue and drops only alpha, so the blend does
  // not darken on the way.
  ImVec4 clear = screen_color(theme->accent);
  clear.w = 0.0f;
  ImU32 faded = ImGui::GetColorU32(clear);
  // ImGui takes the corner colours clockwise from the upper left, so the line is clear at the left
  // edge and solid at the right.
  ImGui::GetWindowDrawList()->AddRectFilledMultiColor(at, ImVec2(at.x + width, at.y + 2), faded, solid, solid, faded);
  ImGui::Dummy(ImVec2(width, 8));
}

void launch_controls(LauncherModel *m, const LauncherTheme *theme) {
  ImGuiIO &io = ImGui::GetIO();
  const float play_w = 210, play_h = 46, gap = 12;
  // 1. Backspace, the right face button or Start puts the focus on the first button shown.
  bool focus_key = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false) || g_footer_focus_press;
  // Backspace must still edit text, so the focus stays put while text is typed, an item is active
  // or a popup is open.
  bool focus = focus_key && !io.WantTextInput && !ImGui::IsAnyItemActive() &&
               !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  float right = ImGui::GetWindowContentRegionMax().x;
  // Leaves room for both buttons: with right at 1000 this one spans 608 to 778, and PLAY 790 to
  // 1000.
  ImGui::SameLine(right - play_w - gap - 170);
  // 2. QUIT GAME over a running game, else NETPLAY on the offline views.
  if (m->in_game) {
    bool quit = neon_cta("quit_game", tr("QUIT GAME"), ImVec2(170, play_h), true, false);
    // Acts on the item just drawn, so it must directly follow the button. Clearing focus keeps
    // PLAY from taking it over below.
    if (focus) compat_focus_last_item(), focus = false;
    // A non-zero action makes the main loop leave at its next pass, unless a job is still running.
    if (quit || enter_on_item()) m->action = 2;
  } else if (netplay_offered(m) && (m->view == 0 || m->view == 1 || m->view == 2)) {
    bool netplay = neon_cta("netplay", tr("NETPLAY"), ImVec2(170, play_h), true, false);
    if (focus) compat_focus_last_item(), focus = false;
    if (netplay || enter_on_item()) launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
  } else {
    // Holds the empty button place in the row; PLAY is then the first button and gets the focus.
    ImGui::Dummy(ImVec2(170, play_h));
  }
  // 3. The mode choice has no PLAY.
  if (m->view == LAUNCHER_VIEW_NETPLAY_MODE) return;
  // 4. PLAY.
  ImGui::SameLine(right - play_w);
  bool can = launcher_model_can_launch(m) != 0;
  bool blocked = launcher_model_bios_blocks_play(m) != 0;
  bool announced = launcher_model_launch_announced(m) != 0;
  const char *label = announced ? tr("Launching...") : m->in_game ? tr("RESUME") : tr("PLAY");
  // PLAY stays enabled when only the BIOS blocks it, because the press then opens the BIOS prompt.
  bool enabled = !announced && (can || blocked);
  char id_label[64];
  snprintf(id_label, sizeof id_label, "%s", label);
  bool pressed = neon_cta("play", id_label, ImVec2(play_w, play_h), enabled, enabled);
  ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImGui::SetItemDefaultFocus();
  if (focus) compat_focus_last_item();
  // Return does not go through the button's own enabled state, so it is checked here.
  if (enabled && enter_on_item()) pressed = true;
  screen_probe("footer.play");
  if (pressed) footer_press_play(m);
  // Tests the rectangle instead of the item, so that a disabled PLAY still reacts to the mouse.
  bool over = ImGui::IsMouseHoveringRect(a, b);
  // A click on a disabled PLAY opens the setup when one is offered.
  if (!can && !blocked && !announced && m->setup_offered && over && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
    m->setup_open = 1;
  // 5. Why PLAY cannot be pressed.
  if (!can && !pressed && !announced && over) {
    char text[256];
    const char *note = nullptr;
    int kind = footer_play_blocker(m, text, sizeof text, &note);
    if (kind == 1) {
      ImGui::SetTooltip("%s", text);
    } else if (kind == 2) {
      ImGui::BeginTooltip();
      // Wraps at 32 font heights, for example 512 units with a font size of 16.
      ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
      ImGui::TextUnformatted(text);
      ImGui::TextUnformatted(note ? note : "");
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  (void)theme;
}

}  // namespace

// The order of the tests sets which reason the user sees when several apply, so a new test belongs
// at its proper rank.
int footer_play_blocker(const LauncherModel *m, char *out, size_t size, const char **note) {
  if (!out || !size) return 0;
  out[0] = 0;
  if (note) *note = nullptr;
  if (!m || launcher_model_can_launch(m)) return 0;
  const char *word = tr(media_word(m));
  if (m->bios_short_name && m->bios_short_name[0] && launcher_model_bios_missing(m)) {
    snprintf(out, size, tr("Select the %s first"), m->bios_short_name);
  } else if (m->bios_required && !m->bios_ok) {
    launcher_text_copy(out, size,
                       launcher_model_bundled_bios_offered(m)
                           ? tr("Select a valid BIOS first (or Use OpenBIOS when this build allows it).")
                           : tr("Select a valid BIOS first."));
  } else if (!m->rom_loaded || strcmp(m->rom_size_text, "--") == 0) {
    // A size text of "--" counts as no ROM, even with rom_loaded set.
    snprintf(out, size, tr("Select a valid %s first"), word);
  } else if (m->system_profile && m->system_profile->disc_based && (m->disc_verdict == 0 || m->disc_verdict == 3)) {
    snprintf(out, size, tr("Select a verified %s first"), word);
  } else if (int port = launcher_model_tpak_blocking_port(m); port >= 0) {
    // Ports count from 0 and players from 1, so port 0 is reported as Player 1.
    snprintf(out, size, tr("Select a cartridge and battery save for Player %d's Transfer Pak"), port + 1);
  } else if (int slot = launcher_model_host_card_blocking_slot(m); slot >= 0 && slot < 2) {
    char name[32];
    snprintf(name, sizeof name, "%s %d", tr("Card"), slot + 1);
    const char *status = m->host_card_status[slot].message[0] ? m->host_card_status[slot].message
                                                              : tr("This memory card cannot be used.");
    // The precision keeps the read within the message array; slot 1 gives "Card 2: " and its
    // status.
    snprintf(out, size, "%s: %.*s", name, (int)sizeof m->host_card_status[slot].message, status);
  } else if (m->job_running) {
    launcher_text_copy(out, size, tr("Wait for the current setup job to finish"));
  } else if (m->rom_note && m->rom_note[0]) {
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    launcher_text_copy(out, size, headline);
    // note points to the model's own string, not to a copy, so it must be used before the model
    // changes it.
    if (note) *note = m->rom_note;
    return 2;
  } else {
    // The catch-all: a launch refused for a reason not tested above still gets a text.
    snprintf(out, size, tr("Select a valid %s first"), word);
  }
  return 1;
}

int footer_press_play(LauncherModel *m) {
  if (!m || launcher_model_launch_announced(m)) return 0;
  bool can = launcher_model_can_launch(m) != 0;
  bool blocked = launcher_model_bios_blocks_play(m) != 0;
  if (!can && !blocked) return 0;
  // Tested before in_game, so a BIOS block brings up the prompt even over a running game.
  if (blocked) {
    launcher_model_bios_play_prompt(m);
    return 1;
  }
  if (m->in_game) {
    launch_play_now(m);
    return 2;
  }
  // Only records the request; the main loop carries it out when launcher_model_launch_due answers
  // 1.
  launcher_model_launch_request(m);
  return 3;
}

void draw_footer(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !theme) return;
  footer_line(theme);
  if (m->view == LAUNCHER_VIEW_LOBBY || m->view == LAUNCHER_VIEW_NETPLAY) {
    draw_lobby_footer(m, theme);
    return;
  }
  ImGui::BeginGroup();
  if (m->view == LAUNCHER_VIEW_DASHBOARD && !is_profile(m, "ps2")) {
    bool skip = m->settings.skip_launcher != 0;
    // skip is a local copy, so ticking the box changes nothing by itself; the model handles the
    // request, and the box is drawn from the stored setting.
    if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
    if (launcher_model_record_replay_available(m)) {
      bool record = m->settings.record_replay != 0;
      if (ImGui::Checkbox(tr("Record replay"), &record)) launcher_model_toggle_record_replay(m);
      if (ImGui::IsItemHovered()) {
        const char *tip = launcher_model_record_replay_tooltip(m);
        ImGui::SetTooltip("%s", tip ? tip : tr("Record this session's inputs to a replay file."));
      }
    }
  } else if (m->view == LAUNCHER_VIEW_SETTINGS && launcher_model_can_restore_defaults(m)) {
    if (ImGui::Button(tr("Restore Defaults"))) launcher_model_request_restore_defaults(m);
  } else {
    // Gives the group an item, so that the SameLine at the start of launch_controls has a row to
    // join.
    ImGui::Dummy(ImVec2(1, 1));
  }
  ImGui::EndGroup();
  launch_controls(m, theme);
}
