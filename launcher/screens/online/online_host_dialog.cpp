// The "Host Lobby" dialog (see online_host.h).
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/screens/online/online_host.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"

namespace {

// Kept outside the model. np_host_create fills it when it refuses and empties it on success; the
// dialog empties it on Cancel and on frames where the popup is not showing.
char s_host_create_status[160];  // shown at the bottom of the dialog in warn

// Index 0 and 1 in the combo are the values passed to lobby_kind_set, so the order of the two
// texts matters there.
const char *const kKindStandard = "Standard \xe2\x80\x94 1 console, 2 players";
const char *const kKindLinked = "VEZ-Adoz \xe2\x80\x94 2 consoles, 4 players";

void set_create_status(const char *text) {
  launcher_text_copy(s_host_create_status, sizeof s_host_create_status, text);
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

bool kind_offered(const VorelLauncherCNetplayCallbacks *cb) {
  return cb && cb->lobby_kind_offered && cb->lobby_kind_offered(cb->user) != 0;
}

// Any answer other than 1, and a missing slot, counts as the standard kind 0.
int kind_now(const VorelLauncherCNetplayCallbacks *cb) {
  return cb && cb->lobby_kind_get && cb->lobby_kind_get(cb->user) == 1 ? 1 : 0;
}

// The port text after the last colon of an endpoint (the whole text without a colon).
void port_of(const char *endpoint, char *out, size_t size) {
  // "host:7778" gives "7778". The last colon is used, so colons earlier in the address do no harm.
  const char *colon = strrchr(endpoint, ':');
  launcher_text_copy(out, size, colon ? colon + 1 : endpoint);
}

// While kinds are offered, the kind dictates the seat count on every frame: 4 for the linked kind,
// 2 for the standard one. It therefore has to run before draw_players, which shows that count in a
// disabled combo.
void draw_lobby_kind(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb) {
  if (!kind_offered(cb)) return;
  LauncherOnlineState &o = m->online;
  ImGui::TextUnformatted(tr("Lobby Type"));
  ImGui::SetNextItemWidth(220);
  int kind = kind_now(cb);
  if (ImGui::BeginCombo("##host_lobby_kind", tr(kind == 1 ? kKindLinked : kKindStandard))) {
    const char *items[2] = {kKindStandard, kKindLinked};
    for (int i = 0; i < 2; i++)
      if (ImGui::Selectable(tr(items[i]), kind == i) && cb->lobby_kind_set) cb->lobby_kind_set(cb->user, i);
    ImGui::EndCombo();
  }
  // Read again rather than taken from kind, because a selection in the combo above may have
  // changed it in this frame.
  if (kind_now(cb) == 1) {
    ImGui::SameLine();
    ImGui::TextUnformatted(tr("P1/P2 on console A, P3/P4 on console B"));
    o.seat_count = 4;
  } else {
    o.seat_count = 2;
  }
}

void draw_players(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb) {
  LauncherOnlineState &o = m->online;
  HostPlayersRow row;
  // Has to come before the preview is printed, since it also brings seat_count into range.
  np_host_players_row(m, &row);
  ImGui::TextUnformatted(tr("Max Players"));
  ImGui::SetNextItemWidth(140);
  if (row.disabled) ImGui::BeginDisabled();
  char preview[16];
  snprintf(preview, sizeof preview, "%d", o.seat_count);
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int n = 2; row.most > 1 && n <= row.list_top; n++) {
      char item[16];
      snprintf(item, sizeof item, "%d", n);
      if (ImGui::Selectable(item, o.seat_count == n)) {
        o.seat_count = n;
        if (cb && cb->create_default_rollback) {
          // The default for rollback can depend on the number of seats. A negative answer means no
          // opinion and keeps the player's setting; 0 turns it off and a positive one turns it on.
          int answer = cb->create_default_rollback(cb->user, n);
          if (answer >= 0) o.rollback = answer ? 1 : 0;
        }
      }
    }
    ImGui::EndCombo();
  }
  if (row.disabled) ImGui::EndDisabled();
  if (row.note[0]) {
    ImGui::SameLine();
    screen_text_as_is(th->text_muted, row.note);
  }
  if (row.note2[0]) screen_text_as_is(th->text_muted, row.note2);
}

void draw_spectators(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb) {
  // Spectators are offered for online rooms only, and only when the table can both read and set
  // the choice. The model holds no copy: the box shows what the table answers on each frame.
  if (m->online.host_as_lan || !cb || !cb->allow_spectators_get || !cb->allow_spectators_set) return;
  bool allow = cb->allow_spectators_get(cb->user) != 0;
  if (ImGui::Checkbox(tr("Allow Spectators"), &allow)) cb->allow_spectators_set(cb->user, allow ? 1 : 0);
  ImGui::SameLine();
  char note[64];
  snprintf(note, sizeof note, tr("up to %d, on top of the players"), 4);
  screen_text_as_is(th->text_muted, note);
}

void draw_address_and_port(LauncherModel *m) {
  LauncherOnlineState &o = m->online;
  if (!ImGui::BeginTable("##host_endpoint", 2, ImGuiTableFlags_SizingFixedFit)) return;
  ImGui::TableSetupColumn(tr("Advertised IP Address"), ImGuiTableColumnFlags_WidthFixed, 300);
  ImGui::TableSetupColumn(tr("Port"), ImGuiTableColumnFlags_WidthFixed, 120);
  ImGui::TableHeadersRow();
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(-1);
  // Bounds the reads of host_addresses to eight entries, whatever the stored count says.
  int count = clamp(o.host_address_count, 0, 8);
  // With nothing to choose from, the field is read-only. It may then show a placeholder such as
  // "Detecting...", which np_host_create_blocker refuses.
  if (count <= 1) {
    ImGui::InputText("##host_ip", o.host_ip, sizeof o.host_ip, ImGuiInputTextFlags_ReadOnly);
  } else {
    int current = 0;
    for (int i = 0; i < count; i++)
      if (strcmp(o.host_addresses[i].address, o.host_ip) == 0) {
        current = i;
        break;
      }
    // The longest result is 63 + 2 + 63 + 1 = 129 characters, which fits the 140-byte buffers
    // below with its terminator.
    auto shown = [&](int i, char *out, size_t size) {
      const VorelLauncherCNetplayAddress &a = o.host_addresses[i];
      if (a.label[0])
        snprintf(out, size, "%.63s (%.63s)", a.address, a.label);
      else
        snprintf(out, size, "%.63s", a.address);
    };
    char preview[140];
    shown(current, preview, sizeof preview);
    if (ImGui::BeginCombo("##host_ip", preview)) {
      for (int i = 0; i < count; i++) {
        char item[140];
        shown(i, item, sizeof item);
        // Two entries may have the same text, so the index makes their ids distinct.
        ImGui::PushID(i);
        if (ImGui::Selectable(item, i == current)) {
          // The choice goes to host_ip, from which the endpoint is built, and to preferred_ip, and
          // is saved at once.
          char address[64];
          launcher_text_copy(address, sizeof address, o.host_addresses[i].address);
          launcher_text_copy(o.host_ip, sizeof o.host_ip, address);
          launcher_text_copy(o.preferred_ip, sizeof o.preferred_ip, address);
          np_save_network_settings(m);
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  screen_probe("np_host_ip");
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(-1);
  // CharsDecimal also lets through characters such as '.', '+' and '-', so the text still has to
  // pass np_host_port_valid.
  ImGui::InputText("##host_port", o.host_port, sizeof o.host_port, ImGuiInputTextFlags_CharsDecimal);
  screen_probe("np_host_port");
  // True once, when the field loses focus after a change, so the settings are not saved on every
  // key.
  if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
  ImGui::EndTable();
}

}  // namespace

const char *np_host_create_status(void) { return s_host_create_status; }

void np_host_create_status_clear(void) { s_host_create_status[0] = 0; }

// The null out pointer asks for the check alone: "7778" passes, while "0" and "65536" fall outside
// the range.
bool np_host_port_valid(const char *port) { return np_debug_number(port, 1, 65535, nullptr) != 0; }

// The buffer is needed although its text is dropped: np_host_create_blocker returns null for a
// missing buffer, which would read as "nothing blocks".
bool np_host_create_enabled(const LauncherModel *m) {
  char why[160];
  return m && !np_host_create_blocker(m, why, sizeof why);
}

// The result points into out, so the caller's buffer must live as long as the text is used. The
// first failing check decides the message.
const char *np_host_create_blocker(const LauncherModel *m, char *out, size_t size) {
  if (!out || !size) return nullptr;
  out[0] = 0;
  if (!m) {
    launcher_text_copy(out, size, tr("Not available."));
    return out;
  }
  const LauncherOnlineState &o = m->online;
  if (!o.host_port[0]) {
    launcher_text_copy(out, size, tr("Enter the UDP port for the lobby: a number from 1 to 65535."));
    return out;
  }
  if (!np_host_port_valid(o.host_port)) {
    char port[16];
    launcher_text_copy(port, sizeof port, o.host_port);
    snprintf(out, size, tr("Port %s is out of range: use a number from 1 to 65535."), port);
    return out;
  }
  // The placeholders are compared in English and untranslated, so the code that fills host_ip has
  // to store exactly these words.
  if (!o.host_ip[0] || strcmp(o.host_ip, "Unavailable") == 0 || strcmp(o.host_ip, "Detecting...") == 0) {
    launcher_text_copy(out, size, tr("No network address to advertise yet."));
    return out;
  }
  if (!launcher_model_netplay_disc_ok(m)) {
    launcher_text_copy(
        out, size, m->disc_netplay_note[0] ? m->disc_netplay_note : tr("Mount the supported .cue dump for netplay."));
    return out;
  }
  return nullptr;
}

// With a null model the row stays at two seats, enabled and without notes.
void np_host_players_row(LauncherModel *m, HostPlayersRow *row) {
  if (!row) return;
  memset(row, 0, sizeof *row);
  row->most = row->list_top = 2;
  if (!m) return;
  LauncherOnlineState &o = m->online;
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  int most = launcher_model_netplay_room_max_players(m, o.host_as_lan);
  int top = most < 8 ? most : 8;
  int online = launcher_model_netplay_room_max_players(m, 0);
  // The room's own limit is applied last: a stored 9 becomes 8 and then, in a room for 4, becomes
  // 4.
  o.seat_count = clamp(o.seat_count, 2, 8);
  if (o.seat_count > most) o.seat_count = most;
  bool kinds = kind_offered(cb);
  row->most = most;
  row->list_top = top;
  row->disabled = most <= 2 || kinds;
  // Tells a LAN host that an online room would hold more. With 2 seats on LAN and 4 online the
  // notes read "(LAN / Direct IP rooms are 2-player)" and "Host online for up to 4 players."
  if (o.host_as_lan && !kinds && top < online) {
    snprintf(row->note, sizeof row->note, tr("(LAN / Direct IP rooms are %d-player)"), top);
    snprintf(row->note2, sizeof row->note2, tr("Host online for up to %d players."), online);
  } else if (row->disabled) {
    launcher_text_copy(
        row->note, sizeof row->note,
        tr(kinds ? (kind_now(cb) == 1 ? "(set by lobby type)" : "(one console seats 2)") : "(this game is 2-player)"));
  }
}

// The checks run in order and the first failure returns 0 before the room is created. Most
// refusals leave their reason in s_host_create_status; a rejected name goes to the error line at
// the name field, and a missing create slot gives no message.
int np_host_create(LauncherModel *m) {
  if (!m) return 0;
  LauncherOnlineState &o = m->online;
  const VorelLauncherCNetplayCallbacks *tbl = m->netplay_callbacks;
  // 1. The lobby name.
  if (tbl && m->lobby_available && tbl->name_rejected && o.lobby_title[0] &&
      tbl->name_rejected(tbl->user, o.lobby_title)) {
    launcher_text_copy(o.host_dialog_error, sizeof o.host_dialog_error,
                       tr("That lobby name can't be used. Please rename the lobby."));
    return 0;
  }
  // 2. The game image.
  if (!launcher_model_netplay_disc_ok(m)) {
    set_create_status(m->disc_netplay_note[0] ? m->disc_netplay_note : tr("Disc TOC not valid for netplay."));
    return 0;
  }
  // 3. Nothing to call.
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb || !cb->create) return 0;
  bool lan = o.host_as_lan != 0;
  // 4. Online rooms are listed on the server.
  if (!lan) np_connect_and_list(m);
  // 5. The endpoint and its port.
  char endpoint[96];
  // At most 63 + 1 + 15 = 79 characters, so the 96-byte buffer leaves room for a longer port to be
  // written in below.
  snprintf(endpoint, sizeof endpoint, "%.63s:%.15s", o.host_ip, o.host_port);
  int port = launcher_endpoint_port(endpoint);
  char port_text[16];
  launcher_text_copy(port_text, sizeof port_text, o.host_port);
  char message[200];
  // 6. The port must be free here (online: the first free one of the next 32).
  if (lan) {
    // A LAN room needs exactly the port entered and is refused if it is taken, where an online
    // room moves to another one.
    if (!launcher_udp_port_available(port)) {
      snprintf(message, sizeof message, tr("Port %s is already in use. Choose a different port for this LAN lobby."),
               port_text);
      set_create_status(message);
      return 0;
    }
  } else {
    // If 7777 is taken and 7778 is free, the endpoint is rewritten to end in 7778. host_port keeps
    // the text entered until the room exists, so a refusal leaves the dialog as it was.
    int free_port = launcher_udp_find_free_port(port, 32);
    if (free_port < 0 || (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
      snprintf(message, sizeof message, tr("No free UDP port near %s. Try again."), port_text);
      set_create_status(message);
      return 0;
    }
  }
  // 7.-8. The name and the seats.
  const char *name = o.lobby_title[0] ? o.lobby_title : "Netplay Lobby";
  // Worked out again for this kind of room, so the count passed to create does not depend on the
  // dialog having been drawn.
  int seats = clamp(o.seat_count, 2, 8);
  int most = launcher_model_netplay_room_max_players(m, lan);
  if (seats > most) seats = most;
  o.seat_count = seats;
  // 9. The match settings the room starts with.
  if (cb->rollback_set) cb->rollback_set(cb->user, o.rollback ? 1 : 0);
  if (cb->prediction_set) cb->prediction_set(cb->user, o.prediction);
  if (cb->input_delay_set) cb->input_delay_set(cb->user, o.input_delay);
  // 10.-11. The room.
  int result = cb->create(cb->user, name, endpoint, o.lobby_password, &m->settings, lan ? 1 : 0, seats);
  // The endpoint is read again in step 12, so it is terminated here whatever create left in it.
  endpoint[sizeof endpoint - 1] = 0;
  // -4 gets the same port messages as step 6: a port that was free at that check can still be
  // refused by create.
  if (result == -4) {
    snprintf(message, sizeof message,
             lan ? tr("Port %s is already in use. Choose a different port for this LAN lobby.")
                 : tr("No free UDP port near %s. Try again."),
             port_text);
    set_create_status(message);
    return 0;
  }
  if (result != 0) {
    set_create_status(tr("Could not create lobby."));
    return 0;
  }
  // 12. Created.
  port_of(endpoint, o.host_port, sizeof o.host_port);
  launcher_text_copy(o.lan_endpoint, sizeof o.lan_endpoint, endpoint);
  char address[64];
  launcher_text_copy(address, sizeof address, o.host_ip);
  launcher_text_copy(o.preferred_ip, sizeof o.preferred_ip, address);
  np_save_network_settings(m);
  o.room_max_players = seats;
  s_host_create_status[0] = 0;
  // Marked as a LAN room also when online was chosen but there is no server connection, or no slot
  // to ask about one.
  o.lan_room = lan || !cb->connected || !cb->connected(cb->user) ? 1 : 0;
  o.host_dialog_open = 0;
  return 1;
}

void draw_netplay_host_modal(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  LauncherOnlineState &o = m->online;
  const char *title = tr("Host Lobby");
  if (o.host_dialog_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings)) {
    // Clears an old refusal while the dialog is closed, so it opens without one. EndPopup must not
    // be called when BeginPopupModal returned false.
    s_host_create_status[0] = 0;
    return;
  }
  if (!o.host_dialog_open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  screen_probe("np_host_dialog");
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  // 1. The lobby name and its error line.
  screen_text_as_is(th->text_muted, tr("Lobby name"));
  ImGui::SetNextItemWidth(430);
  // Editing the name drops the error about the previous one.
  if (ImGui::InputText("##host_lobby_name", o.lobby_title, sizeof o.lobby_title)) o.host_dialog_error[0] = 0;
  screen_probe("np_host_name");
  if (o.host_dialog_error[0]) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 430);
    screen_text_as_is(th->warn, o.host_dialog_error);
    ImGui::PopTextWrapPos();
  }
  // 2.-4. Lobby kind, players and spectators.
  draw_lobby_kind(m, cb);
  draw_players(m, th, cb);
  draw_spectators(m, th, cb);
  // 5. Address and port.
  draw_address_and_port(m);
  // 6. Password.
  ImGui::TextUnformatted(tr("Password (optional)"));
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", o.lobby_password, sizeof o.lobby_password, ImGuiInputTextFlags_Password);
  ImGui::Spacing();
  // 7. Cancel.
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    o.host_dialog_open = 0;
    s_host_create_status[0] = 0;
    ImGui::CloseCurrentPopup();
  }
  screen_probe("np_host_cancel");
  // 8. Create Lobby.
  ImGui::SameLine();
  // blocker points into this buffer and is used down to the tooltip and the line under the button.
  char why[160];
  const char *blocker = np_host_create_blocker(m, why, sizeof why);
  bool enabled = blocker == nullptr;
  if (!enabled) ImGui::BeginDisabled();
  bool create = ImGui::Button(tr("Create Lobby"), ImVec2(150, 0));
  if (!enabled) ImGui::EndDisabled();
  screen_probe(enabled ? "np_host_create" : "np_host_create_disabled");
  // A greyed button says why, on hover and in the line under it.
  if (blocker && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", blocker);
  if (blocker) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 470);
    screen_text_as_is(th->text_muted, blocker);
    ImGui::PopTextWrapPos();
    screen_probe("np_host_create_why");
  }
  // On refusal the popup stays open, and the reason set by np_host_create is drawn just below in
  // the same frame.
  if (create && enabled && np_host_create(m)) ImGui::CloseCurrentPopup();
  // 9. The status line.
  if (s_host_create_status[0]) {
    ImGui::PushTextWrapPos(0.0f);
    screen_text_as_is(th->warn, s_host_create_status);
    ImGui::PopTextWrapPos();
    screen_probe("np_host_status");
  }
  ImGui::EndPopup();
}
