// Shared by the lobby client's files (connection, JSON reading, room state, requests, server
// events) and by its tests. Not part of the library's surface: callers use vnet_lobby_client.h.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/lobby/vnet_lobby_client.h"
#include "net/link/vnet_platform.h"
#include "net/lobby/vnet_ws.h"

inline constexpr int VNET_LOBBY_PENDING_SLOTS = 8;
inline constexpr size_t VNET_LOBBY_PENDING_BYTES = 12288; // a message must be under this
inline constexpr int VNET_LOBBY_SIGNAL_RING = 32;
inline constexpr int VNET_LOBBY_CONNECT_TIMEOUT_MS = 5000;  // TCP connect, checked by the pump
inline constexpr int VNET_LOBBY_UPGRADE_TIMEOUT_MS = 10000; // from the connect to the whole 101 head
inline constexpr int VNET_LOBBY_WELCOME_TIMEOUT_MS = 10000; // from the 101 to the welcome
inline constexpr int VNET_LOBBY_IDLE_PING_MS = 15000;       // server silence before a ping frame
inline constexpr int VNET_LOBBY_IDLE_TIMEOUT_MS = 10000;    // silence after that ping: the server is gone

struct vnet_lobby_signal_entry {
    int type;
    int flag;
    char text[2048];
};

// The one state record. Fixed-size parts only, except the transmit queue's heap buffer.
struct vnet_lobby_client {
    // Connection
    vnet_socket sock;      // VNET_SOCKET_NONE when none
    int connected;         // a connection is open or being opened (tcp_pending)
    int tcp_pending;       // the TCP connect is in progress; the upgrade request waits for it
    int handshake_done;    // the server's 101 arrived; requests go out at once
    uint64_t connect_ms;   // monotonic ms of vnet_lobby_connect
    uint64_t handshake_ms; // monotonic ms of the 101
    uint64_t heard_ms;     // monotonic ms of the last bytes from the server
    uint64_t idle_ping_ms; // monotonic ms of the idle ping frame sent; 0 when none is out
    char player_id[40];
    char display_name[64];
    char host[128];
    int port;
    char path[128];
    char url[256];
    char ws_key[32];  // the Sec-WebSocket-Key sent, for checking the accept value
    char reply[4096]; // upgrade reply collected so far
    uint64_t reply_len;
    uint8_t rx[VNET_WS_RX_CAPACITY]; // websocket bytes received and not yet consumed
    uint64_t rx_len;

    // Lists
    vnet_lobby_room rooms[VNET_LOBBY_MAX_ROOMS];
    int room_count;
    vnet_lobby_online_user users[VNET_LOBBY_MAX_USERS];
    int user_count;

    // Room
    int in_room;
    int hosting;
    char host_player_id[40];
    char bind_endpoint[64];
    char game_name[64];
    char game_version[32];
    vnet_lobby_join_record join;
    vnet_lobby_member members[VNET_LOBBY_MAX_MEMBERS];
    int member_count;
    vnet_lobby_chat_line chat[VNET_LOBBY_CHAT_LINES];
    vnet_lobby_chat_line server_chat[VNET_LOBBY_CHAT_LINES];
    int server_chat_head, server_chat_count, server_chat_seq;
    int swap_pending;
    char swap_asker_id[40];
    char swap_asker_name[64];
    int swap_asker_slot; // -1 when the server gave none
    int swap_own;        // 0 none, 1 waiting, 2 accepted, -1 declined
    int chat_head, chat_count, chat_seq;
    int local_ready, all_ready, launch_pending, match_active;
    vnet_match_caps caps;
    vnet_mod_pkg offered[VNET_LOBBY_MAX_MEMBERS][VNET_LOBBY_MAX_PKGS];
    int offered_count[VNET_LOBBY_MAX_MEMBERS];
    vnet_mod_pkg need_mods[VNET_LOBBY_MAX_PKGS];
    int need_mods_count;
    int need_mods_can_transfer;
    char need_mods_lobby_id[40];
    char need_mods_host_id[40];

    // Send path
    char pending[VNET_LOBBY_PENDING_SLOTS][VNET_LOBBY_PENDING_BYTES];
    int pending_count;
    vnet_ws_tx tx;
    int send_failed;
    char send_fail_reason[96];

    // Signals
    vnet_lobby_signal_entry signals[VNET_LOBBY_SIGNAL_RING];
    int signal_read, signal_write, signal_count;

    // Relays and latency
    vnet_turn_credentials turn;
    int member_rtt[12]; // ms, -1 unknown: seats 0..7, spectator places 8..11
    uint64_t next_member_rtt_ping_ms;
};

// Configuration and preferences beside the record (survive disconnects).
struct vnet_lobby_prefs {
    char platform[16];   // "unknown"
    int seat_limit;      // 4
    int automatch_slots; // 2
    char env_prefix[24];
    char disc_fp[65];
    int relay_host_pref;  // 1
    int relay_via_ice;    // 1
    int allow_spectators; // 0
    int launch_blocked;   // 0
    vnet_lobby_mod_offer_fn offer_fn;
    void *offer_context;
    vnet_lobby_caps_codec codec;
    int disagree_logged;
    char session_token[2048];
};

vnet_lobby_client *vnet_lobby_state(void);
vnet_lobby_prefs *vnet_lobby_prefs_state(void);

// Copies text (null: empty) into out, cut to size - 1 bytes (size above 0).
void lobby_copy(char *out, size_t size, const char *text);

// The port after the last ":" of an endpoint when it is 1..65535 written in digits only; else 0.
int lobby_endpoint_port(const char *endpoint);

// ---- Send path (lobby_conn) ----
void lobby_queue_send(const char *text);
int lobby_ws_send(const char *text);
void lobby_flush_pending(void);
int lobby_socket_open(void);
// queue_send then flush the pre-handshake queue when the handshake is done.
void lobby_send_and_flush(const char *text);

// ---- Environment (lobby_requests) ----
// The lookup of a fixed variable and the prefix + key form: the value, or null when absent.
const char *lobby_env(const char *fixed, const char *key, char *out, size_t out_size);
int lobby_version_override(char *out, size_t out_size);

// ---- Requests used by the events (lobby_requests) ----
void lobby_queue_hello(void);
void lobby_queue_list_request(void);
void lobby_send_set_ready(int flag);

// A piece of a message: pointer and length (not terminated).
struct lj_span {
    const char *p;
    size_t n;
};

// ---- Server events (lobby_events) ----
// Applies one server message to the record. Main thread, inside the pump (or a test).
void handle_server_json(const char *text, size_t length);
// Sets the join record's bind and peer endpoints afresh from the room and launch state.
void fill_peer_bind_from_join(void);
// Whether the match's inputs go through a relay endpoint of the server.
int using_server_input_relay(void);
// The ICE-transport-named flag of the last launch (set by every launch, cleared by nothing else).
extern int g_lobby_launch_ice_named;
// Forgets the room: chat, automatch entry, ICE hand-over, swaps, join record, members,
// settings and round trips (a left, kicked or lobby_closed event; a local leave).
void lobby_forget_room(void);
// Seat slot of the member with this player id, -1 when none (or an empty id).
int lobby_member_slot(const char *player_id);
// Index of the member with this player id in the member list, -1 when none.
int lobby_member_index(const char *player_id);
// The round-trip table entry of a slot: seats 0..7 are 0..7, the spectator places
// base..base + 3 are 8..11; -1 for any other slot.
int lobby_rtt_entry(int slot);
// The room's spectator slot base, 64 while the server gave none.
int lobby_spectator_base(void);

// ---- Launch ICE hand-over (lobby_gates) ----
struct lobby_ice_handover {
    int active;
    int hub;
    int seat_count;
    vnet_lobby_ice_seat seats[8];
    void *guest_agent;
    uint64_t launch_ms;
    char error[200];
};
lobby_ice_handover *lobby_ice_state(void);
// Destroys every agent of the hand-over and zeroes it (the error text with it).
void ice_launch_discard(void);

// ---- Latency (lobby_latency) ----
// Pump steps, in the pump's order: the automatch probe reply; (connected) the room probes
// and answers, then the server ping; after receiving, the member ping; when not connected,
// the reset.
void lobby_latency_probe_reply_pump(void);
void lobby_latency_connected_pump(void);
void lobby_latency_member_ping(void);
void lobby_latency_reset(void);
// Events: pong; signals 100, 101, 102; probe_signal; the error with detail "probe_signal".
void lobby_latency_on_pong(void);
void lobby_latency_on_rtt_signal(int type, const char *from_player_id, const char *text);
void lobby_latency_on_probe_signal(lj_span message);
void lobby_latency_probes_unsupported(void);
// The probe pass after each room list.
void list_probe_on_list(void);
// Arms the server round trip and the room probes (each list request).
void lobby_latency_arm(void);
// The automatch probe: send (when a target is known and none is outstanding), the target
// from a "probe" object, the pool size of a message's "titles" (current when absent).
void automatch_probe_send(void);
// Test hook: asked before each automatch probe goes out; 0 keeps it from being sent (null:
// every probe goes out). Fuzzers and tables of untrusted messages refuse every address.
void lobby_set_probe_filter(int (*allow)(const char *host, int port));
// The server round trip as the pump and the pong keep it (tests read and set it).
struct lobby_server_rtt {
    int wanted;
    uint64_t sent_ms; // 0 when no ping is outstanding
    int rtt;          // -1 unknown
    int last_reported;
};
lobby_server_rtt *lobby_server_rtt_state(void);
void automatch_ingest_probe(lj_span object);
int automatch_first_pool(lj_span message, int current);

// ---- Automatch (lobby_automatch) ----
struct lobby_automatch {
    int state; // 0 idle, 1 queued, 2 found, 3 accepted, 4 failed
    char error[160];
    char ticket[40];
    int queued_secs;
    int pool;
    int queue_pending;
    int rtt_sent; // the round trip went to the server for this entry
    vnet_automatch_found offer;
    uint64_t answer_deadline_ms; // 0 none
    int rulesets_requested, rulesets_received;
    vnet_automatch_ruleset rulesets[8];
    int ruleset_count;
    char probe_host[128];
    int probe_port;
    uint32_t probe_magic;
    int probe_type; // 200 when the server gave none
    uint32_t probe_nonce;
    vnet_socket probe_sock; // VNET_SOCKET_NONE when none
    uint64_t probe_sent_ms; // 0 none outstanding
    int probe_rtt;          // ms, -1 unknown
    int room;               // the current room came from automatch
};
lobby_automatch *lobby_automatch_state(void);
void automatch_fail(const char *reason);
void automatch_reset_queue_state(void);
// The automatch_* server events; 1 when op was one of them.
int lobby_automatch_event(const char *op, lj_span message);
// Disconnect: the queue entry and the probe are forgotten.
void lobby_automatch_disconnect(void);

// ---- Mod transfer (lobby_transfer) ----
// Signals 110 (a mod request at the host), 111 (the host refused) and 121..126 (the
// transfer channel's own signals).
void lobby_xfer_on_request(const char *from_player_id, const char *text);
void mod_xfer_fail(const char *reason);
void lobby_xfer_on_channel_signal(int type, int flag, const char *from_player_id, const char *text);
// Disconnect: closes the channel and drops the held signals.
void lobby_xfer_disconnect(void);

// ---- JSON reading (lobby_json) ----
lj_span lj_text(const char *text);
// The value of a top-level member of the object (or object inside) text; 1 found.
int lj_member(lj_span object, const char *name, lj_span *value);
// The next element of an array value at *pos (start at 0); 1 found.
int lj_array_next(lj_span array, size_t *pos, lj_span *element);
int lj_get_int(lj_span object, const char *name, int fallback);
int lj_get_bool(lj_span object, const char *name, int fallback);
// 1 copied (decoded, cut at a character boundary); 0 present but no string (out untouched);
// -1 absent (out emptied).
int lj_get_str(lj_span object, const char *name, char *out, size_t capacity);
// Reads a member string the way the events do: absent empties, non-string keeps.
void lj_read_str(lj_span object, const char *name, char *out, size_t capacity);
// Appending writer of one message.
struct lj_writer {
    char *out;
    size_t size;
    size_t len;
    int ok;
};
void lj_put(lj_writer *w, const char *text);
void lj_putf(lj_writer *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A quoted string escaped with vnet_lobby_json_escape and bounded to `bound` escaped bytes.
void lj_put_str(lj_writer *w, const char *text, size_t bound);
// "name":"value" (with a leading comma when comma is set).
void lj_put_member_str(lj_writer *w, const char *name, const char *text, size_t bound, int comma);

// ---- Room state (lobby_room_state) ----
int parse_slots_array(const char *text, size_t length);
int parse_seat_array(lj_span message, const char *name, int spectator, int index);
void ingest_match_caps_from_json(const char *text, size_t length);
void parse_match_caps_object(lj_span object, vnet_match_caps *caps);
int parse_mod_pkg_array(lj_span text, const char *name, vnet_mod_pkg *rows);
int json_extract_object(const char *text, const char *name, char *buffer, size_t capacity);
void lobby_read_lists(const char *text, size_t length);
int member_files_missing_count(int index, char *out, size_t capacity);
// The "rulesets" array of automatch_rulesets_ok into out (at most max, 8 by the protocol);
// rulesets without an id are skipped. The number kept.
int lobby_read_rulesets(const char *text, size_t length, vnet_automatch_ruleset *out, int max);
void lobby_caps_clear(vnet_match_caps *caps);
extern int g_lobby_host_rtt[VNET_LOBBY_MAX_ROOMS];

// ---- Writing (lobby_requests) ----
// Appends ,"name":[rows...]; 0 when it did not fit `limit` bytes.
int lobby_write_mod_rows(lj_writer *w, const char *name, const vnet_mod_pkg *rows, int count);
// The match caps object text into out; its length, or -1 when it does not serialise.
int lobby_write_match_caps(const vnet_match_caps *caps, char *out, size_t size);

// Splits a lobby URL: -1 for wss://; else 0 with host (the authority before the last ":"
// unless it holds "]"), port (8765 when none) and request path ("/" when none).
int lobby_parse_url(const char *url, char *host, size_t host_size, int *port, char *path, size_t path_size);

// Test hooks.
// Replaces the random key bytes of the upgrade request (null: random).
void vnet_lobby_set_key_hook(void (*fn)(uint8_t key[16], void *context), void *context);

// The signal writer: builds the signal request for the current room; written at once when
// the handshake is done (-1 when that write fails), else queued (0).
int lobby_signal_write(const char *to_player_id, int type, int flag, const char *text);
// The process-wide relay objects (null before the first pump).
vnet_host_relay *lobby_host_relay(void);
vnet_host_ice *lobby_host_ice(void);
