// The "Lobby Settings" dialog's two panels: how others reach this room, and the match
// parameters the host owns (see lobby_room.h).
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/online/lobby_room.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/frame/view_dispatcher.h"

namespace {

// Takes the untranslated text and looks it up with tr here, so callers pass the English string as
// it is. TextUnformatted keeps a percent sign in a help text from being read as a format
// specifier.
void tooltip_wrapped(const char *text) {
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(360);
  ImGui::TextUnformatted(tr(text));
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Needs lo <= hi. With 2 and 20, a value of 1 gives 2, 25 gives 20 and 7 stays 7.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

const char *const kPortForwardHelp =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port "
    "shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct with "
    "your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP Address.\n\nRouter "
    "menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";

// The literal is cut after each escaped byte group because a hex escape takes in every hex digit
// that follows: written in one piece, the digits of "59" would become part of the escape before
// them. Keep the cuts when editing. The formula is help text only and nothing here computes it;
// for an RTT of 100 ms it gives ceil(6) + 3 = 9 frames.
const char *const kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(\xc2\xa7"
    "59/\xc2\xa7"
    "60 WAN-aware):\n  0\xe2\x80\x93"
    "50 ms \xe2\x86\x92 4, 50\xe2\x80\x93"
    "80 \xe2\x86\x92 5, 80\xe2\x80\x93"
    "120 \xe2\x86\x92 7,\n  120\xe2\x80\x93"
    "160 \xe2\x86\x92 8, 160\xe2\x80\x93"
    "200 \xe2\x86\x92 9, 200+ \xe2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay "
    "path).\n\nWith delay-sync (Disable Rollback on), auto D covers the input/confirmation round trip plus a 3-frame "
    "jitter pad:\n  D = ceil(RTT_ms * 60 / 1000) + 3  (min 4, max 20)\n\nToo low stalls when packets arrive late. "
    "Too high adds input lag for everyone.";

// The rule is help text as well: a delay of 5 gives 4 + 5 = 9, and a delay of 14 gives 18, which
// is held at 16. The manual field is not tied to it and takes 2..16 through lobby_set_prediction.
const char *const kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";

// The button only serves as something to hover, so its click result is dropped. AllowWhenDisabled
// keeps the help readable inside a BeginDisabled block, which is where a guest sees it.
void help_button(const char *id, const char *text) {
  ImGui::SameLine();
  float h = ImGui::GetFrameHeight();
  ImGui::Button(id, ImVec2(h, h));
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tooltip_wrapped(text);
}

}  // namespace

// Both outputs are filled on every path: a null or empty endpoint leaves an empty address and the
// default port. "host:9000" gives "host" and "9000", while "host:" gives "host" and an empty port.
void lobby_split_endpoint(const char *endpoint, char address[64], char port[16]) {
  address[0] = 0;
  launcher_text_copy(port, 16, "7777");
  if (!endpoint || !endpoint[0]) return;
  launcher_text_copy(address, 64, endpoint);
  char *colon = strrchr(address, ':');
  if (!colon) return;
  launcher_text_copy(port, 16, colon + 1);
  *colon = 0;
}

// A LAN room shows its address, port and public IP and returns early; any other room shows the
// lobby server and, when there is one, the relay status.
void draw_lobby_room_panel(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb) {
  if (!m || !th) return;
  LauncherOnlineState &o = m->online;
  screen_text(th->accent2, tr("ROOM"));
  ImGui::Spacing();
  if (o.lan_room) {
    char address[64], port[16];
    launcher_text_seal(o.lan_endpoint, sizeof o.lan_endpoint);
    lobby_split_endpoint(o.lan_endpoint, address, port);
    // The flag is set before the lookup, so a failed lookup is not repeated on every frame. The
    // outcome, or "Unavailable", stays in the model and later frames draw it from there.
    if (!o.public_ip_asked) {
      o.public_ip_asked = 1;
      o.public_ip[0] = 0;
      const VorelLauncherCNetplayCallbacks *t = np_table(m);
      // Success takes both a non-zero return and a non-empty text; either one missing ends in
      // "Unavailable".
      bool found = t && t->external_ip && t->external_ip(t->user, o.public_ip, (int)sizeof o.public_ip) != 0;
      launcher_text_seal(o.public_ip, sizeof o.public_ip);
      if (!found || !o.public_ip[0]) launcher_text_copy(o.public_ip, sizeof o.public_ip, "Unavailable");
    }
    // Both measures are taken before anything is drawn on the row, so that label and field line
    // up. The port column is 96 wide with a gap of 8, hence right - 104 for the address: at a
    // width of 400 the address takes 296 and the port starts at 304, which is also 400 - 96.
    float right = ImGui::GetContentRegionAvail().x;
    float x0 = ImGui::GetCursorPosX();
    screen_text(th->text_muted, tr("LAN IP Address"));
    ImGui::SameLine(x0 + right - 96);
    screen_text(th->text_muted, tr("Port"));
    ImGui::SetNextItemWidth(right - 104);
    np_copyable_readonly_input("##lobby_ip", address, sizeof address, th);
    screen_probe("lobby_ip");
    ImGui::SameLine(0, 8);
    ImGui::SetNextItemWidth(96);
    np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
    screen_probe("lobby_port");
    ImGui::Spacing();
    screen_text(th->text_muted, tr("Public IP Address"));
    float h = ImGui::GetFrameHeight();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - h - 8);
    np_copyable_readonly_input("##lobby_public_ip", o.public_ip, sizeof o.public_ip, th);
    screen_probe("lobby_public_ip");
    ImGui::SameLine(0, 8);
    ImGui::Button("?##lobby_public_ip_help", ImVec2(h, h));
    if (ImGui::IsItemHovered()) tooltip_wrapped(kPortForwardHelp);
    return;
  }
  // The callback's URL comes first, then the one stored in the model, then a plain placeholder, so
  // the field is not left blank.
  char server[256] = "";
  const char *url = cb && cb->default_url ? cb->default_url(cb->user) : nullptr;
  if (url && url[0])
    launcher_text_copy(server, sizeof server, url);
  else if (o.server_url[0])
    launcher_text_copy(server, sizeof server, o.server_url);
  else
    launcher_text_copy(server, sizeof server, "lobby server");
  screen_text(th->text_muted, tr("Lobby Server"));
  ImGui::SetNextItemWidth(-1);
  np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
  screen_probe("lobby_server");
  // Emptied on every draw, so a status from an earlier frame does not linger when the callback is
  // absent or returns 0.
  o.relay_status_text[0] = 0;
  if (cb && cb->relay_status && cb->relay_status(cb->user, o.relay_status_text, (int)sizeof o.relay_status_text) != 0) {
    launcher_text_seal(o.relay_status_text, sizeof o.relay_status_text);
    if (o.relay_status_text[0]) {
      ImGui::Spacing();
      screen_text(th->text_muted, tr("Match Relay"));
      ImGui::TextWrapped("%s", o.relay_status_text);
    }
  }
}

// A missing getter leaves the model's value in place, but delay and prediction are still clamped,
// so the fields start within range. The clamped value goes to the model only and is not sent back
// through the setters.
void lobby_read_match_settings(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb) {
  if (!m) return;
  LauncherOnlineState &o = m->online;
  if (cb && cb->input_delay_get) o.input_delay = cb->input_delay_get(cb->user);
  o.input_delay = clamp(o.input_delay, 2, 20);
  if (cb && cb->prediction_get) o.prediction = cb->prediction_get(cb->user);
  o.prediction = clamp(o.prediction, 2, 16);
  if (cb && cb->rollback_get) o.rollback = cb->rollback_get(cb->user) ? 1 : 0;
}

// The callback gets the clamped number, not the typed one: 30 is stored and sent as 20. Without a
// setter the value is still kept in the model.
void lobby_set_input_delay(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb, int frames) {
  if (!m) return;
  m->online.input_delay = clamp(frames, 2, 20);
  if (cb && cb->input_delay_set) cb->input_delay_set(cb->user, m->online.input_delay);
}

// Works like the delay setter, but with an upper limit of 16.
void lobby_set_prediction(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb, int frames) {
  if (!m) return;
  m->online.prediction = clamp(frames, 2, 16);
  if (cb && cb->prediction_set) cb->prediction_set(cb->user, m->online.prediction);
}

void draw_lobby_match_settings(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb,
                               bool is_host) {
  if (!m || !th) return;
  LauncherOnlineState &o = m->online;
  screen_text(th->accent2, tr("MATCH SETTINGS"));
  if (!is_host) {
    ImGui::SameLine(0, 0);
    screen_text(th->text_muted, tr(" (set by the host)"));
    screen_probe("lobby_set_by_host");
  }
  ImGui::Spacing();
  // A guest follows the host's values on every frame. The host reads them once, so the getters do
  // not keep replacing what is being edited in the model.
  if (!is_host || !g_lobby_settings_synced) {
    lobby_read_match_settings(m, cb);
    if (is_host) g_lobby_settings_synced = true;
  }
  // Closed at the very end under the same condition. The disabled blocks below nest inside this
  // one, so a guest cannot edit even a field whose manual box is ticked.
  if (!is_host) ImGui::BeginDisabled();
  // Connection type.
  if (cb && cb->session_variant_count && cb->session_variant_label && cb->session_variant_get) {
    int count = cb->session_variant_count(cb->user);
    // Bounds both loops below; entries past the 64th are not listed. A count of zero or less draws
    // no selector at all.
    if (count > 64) count = 64;
    if (count >= 1) {
      const char *title = cb->session_variant_title ? cb->session_variant_title(cb->user) : nullptr;
      int current = cb->session_variant_get(cb->user);
      // Stays as the shown text when no labelled entry has the current id.
      const char *preview = "Unsupported connection type";
      for (int i = 0; i < count; i++) {
        // Reset for each entry, so a callback that leaves the id unwritten does not pass on the
        // previous entry's id.
        int id = -1;
        const char *label = cb->session_variant_label(cb->user, i, &id);
        if (label && id == current) preview = label;
      }
      ImGui::TextUnformatted(tr(title && title[0] ? title : "Connection type"));
      ImGui::SetNextItemWidth(260);
      if (ImGui::BeginCombo("##session_variant", tr(preview))) {
        for (int i = 0; i < count; i++) {
          int id = -1;
          const char *label = cb->session_variant_label(cb->user, i, &id);
          // Skipping comes before PushID, which keeps PushID and PopID paired.
          if (!label) continue;
          ImGui::PushID(i);
          // Selectable has to stay on the left of the &&: it draws the row, and without a setter
          // the row would otherwise vanish instead of merely doing nothing.
          if (ImGui::Selectable(tr(label), id == current) && cb->session_variant_set)
            cb->session_variant_set(cb->user, id);
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
    }
  }
  // Input delay.
  ImGui::TextUnformatted(tr("Manual Input Delay"));
  ImGui::SameLine();
  screen_text(th->text_muted, tr("(frames)"));
  bool manual = o.input_delay_manual != 0;
  // Handled before the field is drawn, so the field unlocks in the same frame as the tick. The
  // tick itself is only stored in the model here.
  if (ImGui::Checkbox("##manual_input_delay", &manual)) o.input_delay_manual = manual ? 1 : 0;
  screen_probe("lobby_manual_delay");
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip_wrapped(
        "Off (default): at match start the host sets input delay from the highest peer latency in the "
        "lobby.\n\nOn: use the frame value to the right for every player.");
  ImGui::SameLine();
  // The matching EndDisabled tests the same model flag again, so nothing in between may change it.
  if (!o.input_delay_manual) ImGui::BeginDisabled();
  int delay = o.input_delay;
  ImGui::SetNextItemWidth(140);
  // Edits arrive while the user is still typing: for 12, the first digit gives 1, which is stored
  // and sent as 2, and the second gives 12.
  if (ImGui::InputInt("##lobby_input_delay", &delay, 1, 1)) lobby_set_input_delay(m, cb, delay);
  screen_probe("lobby_input_delay");
  // Sends the stored, already clamped value once more when editing ends. The test refers to the
  // last item drawn, so no other widget may be placed between the field and this line.
  if (ImGui::IsItemDeactivatedAfterEdit()) lobby_set_input_delay(m, cb, o.input_delay);
  if (!o.input_delay_manual) ImGui::EndDisabled();
  help_button("?##input_delay_help", kDelayHelp);
  // Prediction.
  ImGui::Spacing();
  ImGui::TextUnformatted(tr("Manual Input Prediction"));
  ImGui::SameLine();
  screen_text(th->text_muted, tr("(frames)"));
  // Read once, so that the begin and end of the disabled block agree. With rollback off, the tick
  // box, the field and the help button are all locked, whatever the manual flag says.
  bool rollback = o.rollback != 0;
  if (!rollback) ImGui::BeginDisabled();
  bool pmanual = o.prediction_manual != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &pmanual)) o.prediction_manual = pmanual ? 1 : 0;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip_wrapped(
        "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
        "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
  ImGui::SameLine();
  // Taken after the checkbox, so a new tick counts at once, and kept in a local so that both ends
  // of the block agree.
  bool field = o.prediction_manual != 0;
  if (!field) ImGui::BeginDisabled();
  int prediction = o.prediction;
  ImGui::SetNextItemWidth(140);
  if (ImGui::InputInt("##lobby_input_prediction", &prediction, 1, 1)) lobby_set_prediction(m, cb, prediction);
  screen_probe("lobby_input_prediction");
  if (ImGui::IsItemDeactivatedAfterEdit()) lobby_set_prediction(m, cb, o.prediction);
  if (!field) ImGui::EndDisabled();
  help_button("?##input_prediction_help", kPredictionHelp);
  if (!rollback) ImGui::EndDisabled();
  // Multitap analog sticks (PlayStation profile).
  if (launcher_model_multitap_analog_available(m)) {
    // The callback's answer wins over the saved setting, which is used only when there is no
    // getter. A change is written to both.
    bool on = cb && cb->multitap_analog_get ? cb->multitap_analog_get(cb->user) != 0 : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on)) {
      m->settings.multitap_analog = on ? 1 : 0;
      if (cb && cb->multitap_analog_set) cb->multitap_analog_set(cb->user, on ? 1 : 0);
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      tooltip_wrapped(
          "Host-enforced DualShock sticks on multitap tap seats for this match "
          "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at "
          "launch.");
    ImGui::Spacing();
  }
  if (!is_host) ImGui::EndDisabled();
}
