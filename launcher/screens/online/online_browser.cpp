// The lobby browser (view 3) and the network settings file (see online_screens.h).
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/vorel_moderation.h"
#include "launcher/screens/widgets/emoji_display.h"
#include "launcher/screens/online/online_name.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

namespace {

// Shared by the whole process, not kept per model: after the first load,
// np_load_network_settings_once does nothing until np_network_settings_reset clears it.
bool s_settings_loaded = false;  // the network settings file was read in this process

// The ending is the UTF-8 ellipsis. np_browser_upkeep looks for the prefix "Connecting" in the
// status, so the wording here and the test there have to change together.
const char *const kConnecting = "Connecting to lobby server\xe2\x80\xa6";

// Translates the text itself, so callers pass the untranslated sentence.
void set_status(LauncherModel *m, const char *text) {
  launcher_text_copy(m->online.status, sizeof m->online.status, tr(text));
}

// A table without this callback counts as not connected.
int connected(const VorelLauncherCNetplayCallbacks *cb) { return cb->connected ? cb->connected(cb->user) : 0; }

// Must run on each room right after list_get, since the id is compared with strcmp and the other
// fields are drawn as C strings.
void seal_room(VorelLauncherCNetplayRoom &r) {
  launcher_text_seal(r.id, sizeof r.id);
  launcher_text_seal(r.name, sizeof r.name);
  launcher_text_seal(r.game, sizeof r.game);
  launcher_text_seal(r.version, sizeof r.version);
  launcher_text_seal(r.country, sizeof r.country);
}

// The same for an online user; the account is sealed before the moderation lookups read it.
void seal_user(VorelLauncherCNetplayOnlineUser &u) {
  launcher_text_seal(u.name, sizeof u.name);
  launcher_text_seal(u.account, sizeof u.account);
  launcher_text_seal(u.country, sizeof u.country);
  launcher_text_seal(u.room_name, sizeof u.room_name);
}

// Brings the reported count into 0 to 4096, so that loops can use it directly: -3 becomes 0 and
// 5000 becomes 4096. A missing callback also gives 0.
int list_count(const VorelLauncherCNetplayCallbacks *cb) {
  int n = cb->list_count ? cb->list_count(cb->user) : 0;
  return n < 0 ? 0 : n > 4096 ? 4096 : n;
}

}  // namespace

// Writes nothing when no settings path can be built, and the caller is not told.
void np_save_network_settings(LauncherModel *m) {
  char path[1100];
  if (np_network_settings_path(m, path, sizeof path)) np_write_network_settings(m, path);
}

// Makes the next np_load_network_settings_once read the file again.
void np_network_settings_reset(void) { s_settings_loaded = false; }

// Reads the saved settings once, then applies the relay switches and refreshes the host address. A
// null model returns before the flag is set, so it does not use up the one load.
void np_load_network_settings_once(LauncherModel *m) {
  if (s_settings_loaded || !m) return;
  // Set before the read, so a missing or unreadable file is not tried again on each frame.
  s_settings_loaded = true;
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  char path[1100];
  // A lobby server named by the environment for this run wins over the saved one, which the
  // file keeps (the Network Settings dialog shows and saves what is in use).
  char in_use[sizeof m->online.server_url];
  // Has to be taken before the read, which can replace server_url in the model.
  launcher_text_copy(in_use, sizeof in_use, m->online.server_url);
  if (np_network_settings_path(m, path, sizeof path) && np_read_network_settings(m, path)) {
    // With an address from the environment, the one in use is put back and set_url is not called.
    // Otherwise a non-empty saved address is handed to the callbacks.
    if (np_lobby_url_from_environment())
      launcher_text_copy(m->online.server_url, sizeof m->online.server_url, in_use);
    else if (m->online.server_url[0] && cb && cb->set_url)
      cb->set_url(cb->user, m->online.server_url);
  }
  // Both switches are turned on whether or not a settings file was read.
  if (cb && cb->relay_via_ice_set) cb->relay_via_ice_set(cb->user, 1);
  if (cb && cb->relay_host_set) cb->relay_host_set(cb->user, 1);
  // Comes last so that it chooses from the address values the read left in the model.
  np_refresh_host_ip(m);
}

// Rebuilds the list of this machine's addresses, then picks the one to show. Rows come from
// local_address_get, with local_ip as the fallback when that gives none. Afterwards host_ip and
// preferred_ip hold the same address, unless none was found.
void np_refresh_host_ip(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb) return;
  LauncherOnlineState &o = m->online;
  o.host_address_count = 0;
  if (cb->local_address_get) {
    // Asks for indexes 0 to 7 and stops at the first refusal, so host_addresses needs room for
    // eight rows.
    for (int i = 0; i < 8; i++) {
      VorelLauncherCNetplayAddress row;
      memset(&row, 0, sizeof row);
      if (!cb->local_address_get(cb->user, i, &row)) break;
      launcher_text_seal(row.address, sizeof row.address);
      launcher_text_seal(row.label, sizeof row.label);
      // An empty address is skipped without ending the list; later indexes are still asked for.
      if (!row.address[0]) continue;
      // Duplicates are dropped and the first row keeps its label: addresses A, B, A leave two
      // entries.
      bool known = false;
      for (int k = 0; k < o.host_address_count; k++)
        known = known || strcmp(o.host_addresses[k].address, row.address) == 0;
      if (!known) o.host_addresses[o.host_address_count++] = row;
    }
  }
  if (o.host_address_count == 0 && cb->local_ip) {
    char ip[64] = "";
    cb->local_ip(cb->user, ip, sizeof ip);
    // Ends the text by force, so the code below stays inside the buffer even if the callback
    // filled all 64 bytes.
    ip[sizeof ip - 1] = 0;
    if (ip[0]) {
      VorelLauncherCNetplayAddress &row = o.host_addresses[o.host_address_count++];
      memset(&row, 0, sizeof row);
      launcher_text_copy(row.address, sizeof row.address, ip);
      launcher_text_copy(row.label, sizeof row.label, "Local network");
    }
  }
  // preferred_ip is left alone here, so the earlier choice can still win when its address returns
  // in a later refresh.
  if (o.host_address_count == 0) {
    launcher_text_copy(o.host_ip, sizeof o.host_ip, "Unavailable");
    return;
  }
  // The stored preference goes first; the address shown last is used when there is none.
  const char *wanted = o.preferred_ip[0] ? o.preferred_ip : o.host_ip;
  // Index 0 stands when the wanted address is gone. If A was preferred and the list now holds B
  // and C, B is chosen and also becomes the new preference.
  int chosen = 0;
  for (int k = 0; k < o.host_address_count; k++)
    if (strcmp(o.host_addresses[k].address, wanted) == 0) {
      chosen = k;
      break;
    }
  char address[64];
  launcher_text_copy(address, sizeof address, o.host_addresses[chosen].address);
  launcher_text_copy(o.host_ip, sizeof o.host_ip, address);
  launcher_text_copy(o.preferred_ip, sizeof o.preferred_ip, address);
}

// Sends the player name, connects if needed and asks for the list. connect is called only when
// there is no connection, no attempt is running and the callback exists.
void np_connect_and_list(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb) return;
  LauncherOnlineState &o = m->online;
  if (o.player_name[0] && cb->set_player_name) cb->set_player_name(cb->user, o.player_name);
  int is_connected = connected(cb);
  // lobby_listed goes up even without a request_list callback; otherwise np_browser_upkeep would
  // come back here on each frame.
  auto list = [&] {
    if (cb->request_list) cb->request_list(cb->user);
    o.lobby_listed = 1;
  };
  if (is_connected && !cb->connecting) {
    list();
    return;
  }
  // Three cases need no new attempt: one is already running, there is no way to connect, or the
  // connection is up. The list is requested in each, and the connecting message is left out when
  // connected.
  if ((cb->connecting && cb->connecting(cb->user)) || !cb->connect || is_connected) {
    list();
    if (!is_connected) set_status(m, kConnecting);
    return;
  }
  // The list is requested right after connect, without waiting for the connection to come up.
  cb->connect(cb->user);
  list();
  set_status(m, kConnecting);
}

// Stores a selection as an index plus the room's id, because the index is only good for the list
// as it is now. A negative index clears the selection. The status line is cleared as well.
void np_select_lobby(LauncherModel *m, int index) {
  if (!m) return;
  LauncherOnlineState &o = m->online;
  o.lobby_selected = index;
  o.lobby_selected_id[0] = 0;
  o.status[0] = 0;
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb || !cb->list_get || index < 0) return;
  VorelLauncherCNetplayRoom row;
  memset(&row, 0, sizeof row);
  // On failure the id stays empty, which np_find_selected_lobby treats as no selection.
  if (!cb->list_get(cb->user, index, &row)) return;
  seal_room(row);
  launcher_text_copy(o.lobby_selected_id, sizeof o.lobby_selected_id, row.id);
}

// Finds the selected room again by id, since rows can move between refreshes. If row 2 was
// selected and its id now sits at row 5, lobby_selected becomes 5 and 5 is returned. The result is
// -1 when nothing is selected or the room is gone; out may be null and is written only on a match.
int np_find_selected_lobby(LauncherModel *m, VorelLauncherCNetplayRoom *out) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb || !cb->list_get || m->online.lobby_selected < 0 || !m->online.lobby_selected_id[0]) return -1;
  int n = list_count(cb);
  for (int i = 0; i < n; i++) {
    VorelLauncherCNetplayRoom row;
    memset(&row, 0, sizeof row);
    if (!cb->list_get(cb->user, i, &row)) continue;
    seal_room(row);
    if (strcmp(row.id, m->online.lobby_selected_id) != 0) continue;
    m->online.lobby_selected = i;
    if (out) *out = row;
    return i;
  }
  return -1;
}

// Joins the selected room, or opens the password prompt for a locked one. Each failure leaves a
// message in the status line, and the room fields of the model are written only after join has
// succeeded.
void np_join_selected(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb) return;
  LauncherOnlineState &o = m->online;
  if (o.lobby_selected < 0) {
    set_status(m, "Select a lobby from the server list.");
    return;
  }
  VorelLauncherCNetplayRoom row;
  memset(&row, 0, sizeof row);
  // Looks the room up again instead of trusting the index, so a list that changed since the click
  // cannot lead to a different room.
  if (np_find_selected_lobby(m, &row) < 0) {
    set_status(m, "Selected lobby is no longer available.");
    return;
  }
  // No join happens here for a locked room. The old password is wiped first, so the prompt starts
  // empty.
  if (row.has_password) {
    o.join_password[0] = 0;
    o.join_password_open = 1;
    return;
  }
  if (!cb->join) return;
  char bind[64];
  // The local UDP bind text has to be ready before join, which takes it as an argument. Any result
  // other than 0 stops the attempt.
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    set_status(m, "No free UDP port near 7778. Try again.");
    return;
  }
  int result = cb->join(cb->user, row.id, "", bind);
  if (result != 0) {
    // Of the join errors, only -3 has its own message; other non-zero results share the general
    // one.
    set_status(m, result == -3 ? "No LAN/Direct IP lobby at that address. If the host is online, join from the "
                                 "server list."
                               : "Could not join lobby.");
    return;
  }
  // LAN rooms carry their endpoint in the id: "lan:abc" gives the endpoint "abc", as the prefix is
  // four characters long. For other rooms the endpoint is emptied, so no older LAN value stays
  // behind.
  bool lan = strncmp(row.id, "lan:", 4) == 0;
  o.lan_room = lan ? 1 : 0;
  if (lan)
    launcher_text_copy(o.lan_endpoint, sizeof o.lan_endpoint, row.id + 4);
  else
    o.lan_endpoint[0] = 0;
  // A seat count of 1 or less is not used, and the model's limit for this kind of room takes its
  // place; 4 seats are taken as 4.
  o.room_max_players = row.seats > 1 ? row.seats : launcher_model_netplay_room_max_players(m, lan);
}

// Shows text that can be selected and copied but not edited. A click selects all of it.
void np_copyable_readonly_input(const char *label, char *buffer, size_t size, const LauncherTheme *th) {
  if (!th || !buffer || !size) return;
  // Darkens the control colour to 65 percent, so a channel of 0.40 becomes 0.26; alpha is
  // unchanged. The hovered and active states get the same colour, so the field does not light up
  // like an editable one.
  ImVec4 frame = screen_color(th->control);
  frame.x *= 0.65f;
  frame.y *= 0.65f;
  frame.z *= 0.65f;
  ImGui::PushStyleColor(ImGuiCol_Text, screen_color(th->text_muted));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
  ImGui::InputText(label, buffer, size, ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
  // Must match the four pushes above, or the colours leak into later widgets.
  ImGui::PopStyleColor(4);
}

// The per-frame work behind the browser, separate from drawing. Settings are loaded first so that
// the name check and the first connection use them; then come the list request, the pump and the
// checks on its results.
void np_browser_upkeep(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb) return;
  LauncherOnlineState &o = m->online;
  np_load_network_settings_once(m);
  // player_dialog_prompted limits this to one prompt, so closing the name dialog without a name
  // does not bring it straight back.
  if (!np_effective_name(m)[0] && !o.name_dialog_open && !o.player_dialog_prompted) {
    o.player_dialog_prompted = 1;
    launcher_text_copy(o.name_dialog_text, sizeof o.name_dialog_text, np_effective_name(m));
    o.player_dialog_error[0] = 0;
    o.name_dialog_open = 1;
  }
  // A zero lobby_listed is the request for a fresh list. Mode 1 sets scope 1 and asks for the list
  // without connecting to the lobby server; other modes go through np_connect_and_list.
  if (!o.lobby_listed) {
    if (o.netplay_mode == 1) {
      if (cb->list_scope_set) cb->list_scope_set(cb->user, 1);
      if (cb->request_list) cb->request_list(cb->user);
      o.lobby_listed = 1;
      o.status[0] = 0;
    } else {
      np_connect_and_list(m);
    }
    // The old selection pointed into the previous list, so it is dropped with it.
    o.lobby_selected = -1;
    o.lobby_selected_id[0] = 0;
  }
  // The pump runs before the error, launch and connection checks, so these see the state it leaves
  // behind in the same frame.
  if (cb->pump) cb->pump(cb->user);
  np_ingest_last_error(m, cb);
  if (cb->launch_pending && cb->launch_pending(cb->user)) np_try_launch(m);
  int is_connected = connected(cb);
  int connecting = cb->connecting ? cb->connecting(cb->user) : 0;
  // Only a status with this prefix is changed below, so other messages survive the connection
  // checks.
  bool says_connecting = strncmp(o.status, "Connecting", 10) == 0;
  if (is_connected && says_connecting)
    o.status[0] = 0;
  else if (!is_connected && !connecting && o.lobby_listed && says_connecting)
    set_status(m, "Could not reach lobby server.");
}

namespace {

// Moves the cursor down so that an item of height h sits in the middle of a 32 px row.
void row_middle(float h) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32.0f - h) * 0.5f); }

// Fills one row, with cells in the column order set up by draw_lobby_table. The index i is the
// position in the callback's list, which np_select_lobby needs to read the same room again.
void draw_lobby_row(LauncherModel *m, const LauncherTheme *th, int i, VorelLauncherCNetplayRoom &row) {
  LauncherOnlineState &o = m->online;
  ImGui::TableNextRow(0, 32);
  ImGui::TableNextColumn();
  // Each row reuses "##row" and the Join label, so the index is what keeps their ids apart.
  ImGui::PushID(i);
  bool selected = i == o.lobby_selected;
  // The selectable covers the whole row, and AllowItemOverlap lets the Join button drawn on top of
  // it take its own clicks. A double click selects first, then joins, because np_join_selected
  // works from the stored selection.
  if (ImGui::Selectable("##row", selected,
                        ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                            ImGuiSelectableFlags_AllowDoubleClick,
                        ImVec2(0, 32))) {
    np_select_lobby(m, i);
    if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
  }
  // Puts the cursor back on the selectable's line so that the flag and name are drawn over it.
  ImGui::SameLine(0, 0);
  row_middle(ImGui::GetTextLineHeight());
  np_draw_country_flag(th, row.country);
  char name[96];
  emoji_display(row.name[0] ? row.name : tr("Unnamed lobby"), name, sizeof name);
  char text[200];
  const char *tag = row.link_kind == 1 ? (row.has_password ? "  [VEZ-Adoz] [locked]" : "  [VEZ-Adoz]")
                    : row.has_password ? "  [locked]"
                                       : "";
  snprintf(text, sizeof text, "%s%s", name, tag);
  char cut[96];
  launcher_text_copy(cut, sizeof cut, text);
  ImGui::TextUnformatted(cut);
  ImGui::TableNextColumn();
  row_middle(ImGui::GetTextLineHeight());
  char cell[32];
  snprintf(cell, sizeof cell, "%d/%d", row.players, row.seats);
  ImGui::TextUnformatted(cell);
  ImGui::TableNextColumn();
  row_middle(ImGui::GetTextLineHeight());
  // Both conditions are needed: a room that allows spectators but has a limit of 0 shows "No".
  if (row.spectators_allowed && row.spectator_limit > 0) {
    snprintf(cell, sizeof cell, "%d/%d", row.spectators, row.spectator_limit);
    ImGui::TextUnformatted(cell);
  } else {
    screen_text_as_is(th->text_muted, tr("No"));
  }
  ImGui::TableNextColumn();
  row_middle(ImGui::GetTextLineHeight());
  // Negative means unknown and shows a dash. An estimate of 45 is muted and reads "~45 ms", a
  // measured 45 reads "45 ms".
  if (row.latency_ms < 0) {
    screen_text_as_is(th->text_muted, "\xe2\x80\x94");
  } else if (row.latency_estimated) {
    snprintf(cell, sizeof cell, "~%d ms", row.latency_ms);
    screen_text_as_is(th->text_muted, cell);
  } else {
    snprintf(cell, sizeof cell, "%d ms", row.latency_ms);
    ImGui::TextUnformatted(cell);
  }
  ImGui::TableNextColumn();
  // 24 is the height of the button below, which leaves 4 px above it in the 32 px row.
  row_middle(24);
  // The answer is stored so that BeginDisabled and EndDisabled both depend on the same value and
  // stay paired.
  bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
  if (!disc_ok) ImGui::BeginDisabled();
  bool join = ImGui::Button(tr("Join"), ImVec2(64, 24));
  screen_probe("np_join_%d", i);
  if (!disc_ok) ImGui::EndDisabled();
  if (join) {
    if (launcher_model_netplay_disc_ok(m)) {
      np_select_lobby(m, i);
      np_join_selected(m);
    } else {
      set_status(m, m->disc_netplay_note[0] ? m->disc_netplay_note : "Mount the supported .cue dump before joining.");
    }
  }
  ImGui::PopID();
}

// Draws the status line and the room table. The caller gives the size and must already have run
// np_browser_upkeep for this frame.
void draw_lobby_table(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb,
                      ImVec2 size) {
  LauncherOnlineState &o = m->online;
  ImGui::BeginChild("##lobbies", size, false);
  screen_text_as_is(th->accent2, tr("LOBBIES"));
  if (o.status[0]) {
    // A wrap position of 0 means the right edge of the region, so a long message wraps instead of
    // being cut off.
    ImGui::PushTextWrapPos(0.0f);
    screen_text_as_is(th->warn, o.status);
    ImGui::PopTextWrapPos();
  }
  np_push_blocks(m);
  // Set before the count is taken, so the count and the rows below are read under the same scope:
  // 1 in mode 1, otherwise 2.
  if (cb->list_scope_set) cb->list_scope_set(cb->user, o.netplay_mode == 1 ? 1 : 2);
  int count = list_count(cb);
  ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
  if (ImGui::BeginTable("##lobby_table", 5, flags)) {
    // Keeps the header row in view while the rooms scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(tr("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    if (count < 1) {
      ImGui::TableNextRow(0, 32);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(tr("No lobbies yet - host one."));
    }
    for (int i = 0; i < count; i++) {
      VorelLauncherCNetplayRoom row;
      memset(&row, 0, sizeof row);
      // A room that cannot be read is skipped, and later rows keep their list index.
      if (!cb->list_get || !cb->list_get(cb->user, i, &row)) continue;
      seal_room(row);
      draw_lobby_row(m, th, i, row);
    }
    // Belongs inside the branch: EndTable may be called only when BeginTable returned true, while
    // EndChild below is needed in either case.
    ImGui::EndTable();
  }
  ImGui::EndChild();
}

// Lists the players on the lobby server. online_count and online_get are called without a check,
// so the caller has to make sure both exist, as draw_netplay does.
void draw_players_online(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb,
                         ImVec2 size) {
  ImGui::BeginChild("##players_online", size, false);
  screen_text_as_is(th->accent2, tr("PLAYERS ONLINE"));
  int count = cb->online_count(cb->user);
  ImGui::SameLine();
  char n[16];
  // Shows the reported number, not the number of rows. With 10 players of whom 2 are blocked, it
  // reads 10 above 8 rows.
  snprintf(n, sizeof n, "%d", count < 0 ? 0 : count);
  screen_text_as_is(th->text_muted, n);
  // Refers to the item drawn last, the number, so nothing may be drawn in between.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Players on the lobby server for this game."));
  if (count < 1) {
    screen_text_as_is(th->text_muted, tr("Nobody else is online for this game."));
  } else if (ImGui::BeginTable("##online_table", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) {
    ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableHeadersRow();
    if (count > 4096) count = 4096;
    for (int i = 0; i < count; i++) {
      VorelLauncherCNetplayOnlineUser u;
      memset(&u, 0, sizeof u);
      if (!cb->online_get(cb->user, i, &u)) continue;
      seal_user(u);
      // Tested before TableNextRow, so a blocked player leaves no empty row. The user's own entry
      // is kept regardless of the block list.
      if (!u.is_self && vorel_moderation_is_blocked(u.account)) continue;
      ImGui::TableNextRow(0, 26);
      ImGui::TableNextColumn();
      ImGui::PushID(i);
      np_draw_country_flag(th, u.country);
      char name[96];
      emoji_display(u.name[0] ? u.name : tr("Player"), name, sizeof name);
      if (u.is_self) {
        screen_text_as_is(th->accent2, name);
        ImGui::SameLine();
        screen_text_as_is(th->text_muted, tr("(you)"));
      } else {
        ImGui::TextUnformatted(name);
        // The player menu is offered for others, not for the user's own entry.
        np_player_menu(m, th, u.account, u.name, nullptr);
        if (vorel_moderation_is_ignored(u.account)) {
          ImGui::SameLine();
          screen_text_as_is(th->text_muted, tr("(ignored)"));
        }
      }
      ImGui::TableNextColumn();
      if (u.in_room) {
        if (u.hosting)
          screen_text_as_is(th->good, tr("Hosting"));
        else
          screen_text_as_is(th->text, tr("In lobby"));
        // The hover test applies to the "Hosting" or "In lobby" text just drawn; the room name
        // appears only in this tooltip.
        if (u.room_name[0] && ImGui::IsItemHovered()) {
          char room[96];
          emoji_display(u.room_name, room, sizeof room);
          ImGui::SetTooltip("%s", room);
        }
      } else {
        screen_text_as_is(th->text_muted, tr("Browsing"));
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::EndChild();
}

// Adapts the server chat to ChatPanelIo. The user pointer here is the callback table itself, and
// the table's own user value is what goes on to the real callback. There is no null check, because
// draw_netplay builds the panel only when all three chat callbacks exist.
int server_send(void *user, const char *text) {
  const auto *cb = (const VorelLauncherCNetplayCallbacks *)user;
  return cb->server_chat_send(cb->user, text);
}
// Unwraps the table in the same way; the count is passed on unchanged.
int server_count(void *user) {
  const auto *cb = (const VorelLauncherCNetplayCallbacks *)user;
  return cb->server_chat_count(cb->user);
}
// The row is filled by the callback and handed on without sealing at this step.
int server_get(void *user, int index, VorelLauncherCNetplayChat *row) {
  const auto *cb = (const VorelLauncherCNetplayCallbacks *)user;
  return cb->server_chat_get(cb->user, index, row);
}

}  // namespace

// Draws the display choice and returns true, or draws nothing and returns false when there are
// fewer than two names to choose from.
bool np_view_combo(LauncherModel *m) {
  if (!m || !m->netplay_view_names || m->netplay_view_count <= 1) return false;
  const char *const *names = m->netplay_view_names;
  int count = m->netplay_view_count;
  int chosen = m->netplay_view;
  // An index outside the list gives an empty preview and no marked entry. The stored value is not
  // corrected; it changes when the user picks an entry.
  bool inside = chosen >= 0 && chosen < count;
  const char *preview = inside && names[chosen] ? names[chosen] : "";
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("Your display##netplay_view", preview)) {
    for (int i = 0; i < count; i++) {
      // Separates entries whose names are equal or missing, as a missing name is drawn as an empty
      // label.
      ImGui::PushID(i);
      if (ImGui::Selectable(names[i] ? names[i] : "", inside && i == chosen)) m->netplay_view = i;
      screen_probe("netplay_view.%d", i);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  screen_probe("netplay_view");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Only changes your view. Other players can use a different size."));
  return true;
}

// Draws the whole browser view: the display choice, upkeep, then the lobby table with the player
// list beside it and chat below when they apply. Upkeep runs before any layout, so the panels show
// its results.
void draw_netplay(LauncherModel *m, const LauncherTheme *th) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb || !th) return;
  LauncherOnlineState &o = m->online;
  // Mode 2 requires account state 2. Without it, or without the callback, the view switches to
  // sign-in and nothing is drawn here.
  if (o.netplay_mode == 2 && (!cb->account_state || cb->account_state(cb->user) != 2)) {
    launcher_model_set_view(m, LAUNCHER_VIEW_SIGN_IN);
    return;
  }
  np_view_combo(m);
  np_browser_upkeep(m);
  // When an action is set once upkeep has run, the rest of the view is skipped for this frame.
  if (m->action) return;
  bool lan = o.netplay_mode == 1;
  ImVec2 avail = ImGui::GetContentRegionAvail();
  // The player list needs at least 880 px. It takes 320 px from the table, 300 for the panel and
  // 20 for the gap, so a width of 900 leaves 580 for the lobbies.
  bool side = !lan && cb->online_count && cb->online_get && avail.x >= 880;
  bool chat = !lan && cb->server_chat_send && cb->server_chat_count && cb->server_chat_get && cb->connected &&
              cb->connected(cb->user);
  float table_w = side ? avail.x - 320 : avail.x;
  float table_h = avail.y;
  // Makes room for the 230 px chat. With a height of 600 and an item spacing of 4, the gap is
  // raised from 8 to 10 and the table gets 600 - 230 - 10 - 2 = 358. At 430 or less the table
  // keeps the full height and the chat follows below it.
  if (chat && avail.y > 430) {
    float gap = 2 * ImGui::GetStyle().ItemSpacing.y;
    if (gap < 10) gap = 10;
    table_h = avail.y - 230 - gap - 2;
  }
  ImVec2 top = ImGui::GetCursorPos();
  draw_lobby_table(m, th, cb, ImVec2(table_w, table_h));
  screen_probe("np_lobby_table");
  // Remembers the position under the table, because drawing the side panel moves the cursor.
  // Restoring it makes the chat start at the left edge below the lobbies.
  ImVec2 below = ImGui::GetCursorPos();
  if (side) {
    ImGui::SetCursorPos(ImVec2(top.x + table_w + 20, top.y));
    draw_players_online(m, th, cb, ImVec2(300, table_h));
    screen_probe("np_players_online");
    ImGui::SetCursorPos(below);
  }
  if (chat) {
    ImGui::BeginChild("##server_chat_region", ImVec2(avail.x, 230), false);
    // The cast drops const only to fit the void pointer; the three adapters cast it back to a
    // const table.
    ChatPanelIo io{(void *)cb, server_send, server_count, server_get};
    // The input text, the seen marker and the refocus flag live in the online state, since they
    // must outlast this frame while io does not.
    draw_chat_panel(m, th, io, "server_chat", "SERVER CHAT",
                    "Everyone online for this game sees this \xe2\x80\x94 no history, only what is said while you are "
                    "here.",
                    "Message everyone playing this game\xe2\x80\xa6", "Server chat is not available right now.",
                    o.server_chat_input, sizeof o.server_chat_input, &o.server_chat_seen, &o.server_chat_refocus);
    ImGui::EndChild();
    screen_probe("np_server_chat");
  }
}
