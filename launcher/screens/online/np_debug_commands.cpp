// The "netplay:" commands of the launcher's UI script (see online_host.h and
// online_screens.h): host and join LAN rooms, chat, wait for players, round trips and
// chat lines, check the room's settings dialog, start the match and leave, wait until the room
// is left, and say where the player is, without clicking.
// Debug lines go to standard error.
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/screens/online/lobby_room.h"
#include "launcher/screens/online/online_host.h"
#include "launcher/screens/online/online_screens.h"

namespace {

const int kMaxMembers = 64;  // members read per command

bool starts(const char *text, const char *prefix, const char **rest) {
  size_t n = strlen(prefix);
  if (strncmp(text, prefix, n) != 0) return false;
  *rest = text + n;
  return true;
}

bool joined(const LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb) {
  return cb->in_lobby ? cb->in_lobby(cb->user) != 0 : m->online.lan_room != 0;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int delay_answer(const VorelLauncherCNetplayCallbacks *cb) {
  return cb->input_delay_get ? cb->input_delay_get(cb->user) : -1;
}

int cmd_panel(LauncherModel *m, const char *name) {
  const LauncherRoomCartridges *rc = m->room_cartridges;
  if (!rc || !rc->get) return -1;
  if (strcmp(name, "cartridges") == 0)
    m->online.lobby_side_tab = 0;
  else if (strcmp(name, "chat") == 0)
    m->online.lobby_side_tab = 1;
  else
    return -1;
  return 1;
}

int cmd_chat(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb, const char *text) {
  if (!m->online.lan_room || !cb->chat_send) return -1;
  return cb->chat_send(cb->user, text) == 0 ? 1 : -1;
}

int cmd_wait_chat(const VorelLauncherCNetplayCallbacks *cb, const char *number) {
  int n = 0;
  if (!np_debug_number(number, 1, 64, &n) || !cb->chat_count) return -1;
  return cb->chat_count(cb->user) >= n ? 1 : 0;
}

int cmd_leave(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb) {
  if (!joined(m, cb)) return -1;
  lobby_footer_leave(m);
  return 1;
}

int cmd_host(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb, const char *text) {
  if (!cb->create || !launcher_model_netplay_disc_ok(m)) return -1;
  char endpoint[96];
  if (strlen(text) >= sizeof endpoint) return -1;
  launcher_text_copy(endpoint, sizeof endpoint, text);
  if (!launcher_udp_port_available(launcher_endpoint_port(endpoint))) return -1;
  LauncherOnlineState &o = m->online;
  if (cb->rollback_set) cb->rollback_set(cb->user, o.rollback ? 1 : 0);
  if (cb->prediction_set) cb->prediction_set(cb->user, o.prediction);
  if (cb->input_delay_set) cb->input_delay_set(cb->user, o.input_delay);
  // The room is a LAN room, so its seats are those of a LAN room.
  int seats = clamp(o.seat_count, 2, 8);
  int most = launcher_model_netplay_room_max_players(m, 1);
  if (seats > most) seats = most;
  o.seat_count = seats;
  if (cb->create(cb->user, "Native LAN check", endpoint, "", &m->settings, 1, seats) != 0) return -1;
  endpoint[sizeof endpoint - 1] = 0;
  o.room_max_players = seats;
  o.lan_room = 1;
  o.host_as_lan = 1;
  o.netplay_mode = 1;  // a room of the LAN list, as the Host Lobby dialog's in LAN mode
  launcher_text_copy(o.lan_endpoint, sizeof o.lan_endpoint, endpoint);
  fprintf(stderr, "[dbg] netplay-host seated=%d auto=%d\n", cb->in_lobby ? cb->in_lobby(cb->user) : 0,
          o.input_delay_manual ? 0 : 1);
  return 1;
}

int cmd_join(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb, const char *text) {
  if (!cb->join || !launcher_model_netplay_disc_ok(m)) return -1;
  const char *comma = strchr(text, ',');
  if (!comma || comma == text) return -1;
  size_t endpoint_len = (size_t)(comma - text);
  const char *bind_text = comma + 1;
  if (endpoint_len > 95 || strlen(bind_text) > 63) return -1;
  char id[4 + 96], bind[64], endpoint[96];
  memcpy(endpoint, text, endpoint_len);
  endpoint[endpoint_len] = 0;
  snprintf(id, sizeof id, "lan:%s", endpoint);
  launcher_text_copy(bind, sizeof bind, bind_text);
  if (cb->join(cb->user, id, "", bind) != 0) return -1;
  LauncherOnlineState &o = m->online;
  o.lan_room = 1;
  o.netplay_mode = 1;  // joined from the LAN list
  o.room_max_players = launcher_model_netplay_room_max_players(m, 1);
  launcher_text_copy(o.lan_endpoint, sizeof o.lan_endpoint, endpoint);
  return 1;
}

// The members present: the rows that hold a name (a row without one is an open seat that
// some tables list), or the table's count when it offers no rows.
int members_present(const VorelLauncherCNetplayCallbacks *cb) {
  int count = clamp(cb->member_count(cb->user), 0, kMaxMembers);
  if (!cb->member_get) return count;
  int present = 0;
  for (int i = 0; i < count; i++) {
    VorelLauncherCNetplayMember row;
    memset(&row, 0, sizeof row);
    if (cb->member_get(cb->user, i, &row) && row.member_name[0]) present++;
  }
  return present;
}

int cmd_wait_players(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb, const char *number) {
  int n = 0;
  if (!np_debug_number(number, 2, 4, &n) || !cb->member_count) return -1;
  if (!joined(m, cb)) return 0;
  return members_present(cb) == n ? 1 : 0;
}

int cmd_wait_rtt(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb, const char *number) {
  int ms = 0;
  if (!np_debug_number(number, 0, 60000, &ms)) return -1;
  if (!joined(m, cb) || !cb->member_count || !cb->member_get) return 0;
  int count = clamp(cb->member_count(cb->user), 0, kMaxMembers);
  int others = 0, largest = -1;
  for (int i = 0; i < count; i++) {
    VorelLauncherCNetplayMember row;
    memset(&row, 0, sizeof row);
    if (!cb->member_get(cb->user, i, &row) || row.is_local) continue;
    others++;
    if (row.latency_ms > largest) largest = row.latency_ms;
  }
  if (others < 1 || largest < ms) return 0;
  const LauncherOnlineState &o = m->online;
  fprintf(stderr, "[dbg] netplay-room peers=%d rtt_ms=%d auto=%d delay=%d backend_delay=%d\n", count, largest,
          o.input_delay_manual ? 0 : 1, o.input_delay, delay_answer(cb));
  return 1;
}

int cmd_play(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb) {
  if (!joined(m, cb)) return 0;
  static LobbySnapshot snap;
  np_lobby_snapshot(m, cb, &snap);
  if (!snap.is_host) return -1;
  if (lobby_play_blocker(&snap)) return 0;
  int rtt = np_lobby_max_peer_rtt_ms(m, cb);
  int started = np_lobby_start(m, cb);
  const LauncherOnlineState &o = m->online;
  fprintf(stderr, "[dbg] netplay-start rtt_ms=%d auto=%d delay=%d backend_delay=%d rollback=%d\n", rtt,
          o.input_delay_manual ? 0 : 1, o.input_delay, delay_answer(cb), o.rollback);
  return started ? 1 : -1;
}

// What the room shows its player: the seats taken of the room's seats, each seat's player name
// ("-" for an open one) and the status line over the seats ("-" when none).
int cmd_status(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb) {
  if (!joined(m, cb)) return 0;
  static LobbySnapshot snap;
  np_lobby_snapshot(m, cb, &snap);
  LauncherOnlineState &o = m->online;
  launcher_text_seal(o.status, sizeof o.status);
  char names[160] = "";
  int count = cb->member_count ? clamp(cb->member_count(cb->user), 0, kMaxMembers) : 0;
  for (int i = 0; i < count && cb->member_get; i++) {
    VorelLauncherCNetplayMember row;
    memset(&row, 0, sizeof row);
    if (!cb->member_get(cb->user, i, &row)) continue;
    size_t at = strlen(names);
    snprintf(names + at, sizeof names - at, "%s%.40s", at ? "," : "", row.member_name[0] ? row.member_name : "-");
  }
  // The guest's footer note first: the later fields are read up to the line's end.
  const char *note = lobby_guest_waiting_note(&snap);
  fprintf(stderr, "[dbg] netplay-status note=%s seated=%d/%d names=%s status=%s\n", note ? note : "-",
          snap.players_seated, snap.seat_count, names[0] ? names : "-", o.status[0] ? o.status : "-");
  return 1;
}

// Where the player is: the view, the netplay mode, the status line ("-" when none) and the
// rooms the list holds ("-" when none), whether or not a room is joined.
int cmd_where(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb) {
  LauncherOnlineState &o = m->online;
  launcher_text_seal(o.status, sizeof o.status);
  char rooms[200] = "";
  int count = cb->list_count ? clamp(cb->list_count(cb->user), 0, kMaxMembers) : 0;
  for (int i = 0; i < count && cb->list_get; i++) {
    VorelLauncherCNetplayRoom row;
    memset(&row, 0, sizeof row);
    if (!cb->list_get(cb->user, i, &row)) continue;
    launcher_text_seal(row.name, sizeof row.name);
    size_t at = strlen(rooms);
    snprintf(rooms + at, sizeof rooms - at, "%s%.60s", at ? "," : "", row.name);
  }
  fprintf(stderr, "[dbg] netplay-where view=%d mode=%d rooms=%s status=%s\n", m->view, o.netplay_mode,
          rooms[0] ? rooms : "-", o.status[0] ? o.status : "-");
  return 1;
}

// Checks that the room's "Lobby Settings" dialog is open (and was drawn in the last frame) or
// closed, as a player opened or closed it, and writes what its room panel shows.
int cmd_settings(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb, const char *state) {
  bool want_open = strcmp(state, "open") == 0;
  if (!want_open && strcmp(state, "closed") != 0) return -1;
  if (!joined(m, cb)) return -1;
  LauncherOnlineState &o = m->online;
  bool open = o.lobby_settings_open && g_lobby_dialogs.settings;
  if (open != want_open) return -1;
  char address[64] = "", port[16] = "";
  if (o.lan_room) {
    launcher_text_seal(o.lan_endpoint, sizeof o.lan_endpoint);
    lobby_split_endpoint(o.lan_endpoint, address, port);
  }
  launcher_text_seal(o.public_ip, sizeof o.public_ip);
  fprintf(stderr, "[dbg] netplay-settings open=%d lan=%d address=%s port=%s public=%s\n", open ? 1 : 0,
          o.lan_room ? 1 : 0, address, port, o.public_ip_asked ? o.public_ip : "");
  return 1;
}

}  // namespace

int np_debug_number(const char *text, int lo, int hi, int *out) {
  if (!text || !text[0]) return 0;
  long value = 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > hi) return 0;
  }
  if (value < lo) return 0;
  if (out) *out = (int)value;
  return 1;
}

int np_debug_lan_command(LauncherModel *m, const char *command) {
  if (!m || !m->lobby_available || !m->netplay_callbacks || !command) return -1;
  const VorelLauncherCNetplayCallbacks *cb = m->netplay_callbacks;
  if (cb->pump) cb->pump(cb->user);
  const char *rest = nullptr;
  if (starts(command, "panel=", &rest)) return cmd_panel(m, rest);
  if (starts(command, "chat=", &rest)) return cmd_chat(m, cb, rest);
  if (starts(command, "wait-chat=", &rest)) return cmd_wait_chat(cb, rest);
  if (strcmp(command, "leave") == 0) return cmd_leave(m, cb);
  if (starts(command, "settings=", &rest)) return cmd_settings(m, cb, rest);
  if (starts(command, "host=", &rest)) return cmd_host(m, cb, rest);
  if (starts(command, "join=", &rest)) return cmd_join(m, cb, rest);
  if (starts(command, "wait-players=", &rest)) return cmd_wait_players(m, cb, rest);
  if (starts(command, "wait-rtt=", &rest)) return cmd_wait_rtt(m, cb, rest);
  if (strcmp(command, "play") == 0) return cmd_play(m, cb);
  if (strcmp(command, "status") == 0) return cmd_status(m, cb);
  if (strcmp(command, "where") == 0) return cmd_where(m, cb);
  if (strcmp(command, "wait-left") == 0) return joined(m, cb) || m->view == LAUNCHER_VIEW_LOBBY ? 0 : 1;
  if (strcmp(command, "wait-start") == 0) return 0;
  return -1;
}
