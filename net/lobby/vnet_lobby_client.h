// Lobby client: one process-wide websocket connection to the lobby server (plain ws://) and
// everything the server has told this player: the room list, the users online, the room this
// player sits in with its members, chat and match settings. Every exchange is one websocket
// text message holding one flat JSON object whose first member "op" names it.
//
// Main thread only (the launcher's frame or the game loop); no locks. The connect's name
// lookup and TCP connect block (the connect at most 5 s); everything else is pumped:
// vnet_lobby_pump once per frame does the client's work and notices a lost connection.
//
// Conventions: 0 on success and -1 on a refusal; predicates 1 or 0; texts are NUL-terminated
// UTF-8, cut to fit; accessors copy records out whole.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/link/vnet_host_ice.h"
#include "net/link/vnet_host_relay.h"

inline constexpr int VNET_LOBBY_MAX_ROOMS = 32;
inline constexpr int VNET_LOBBY_MAX_USERS = 64;
inline constexpr int VNET_LOBBY_MAX_MEMBERS = 12;
inline constexpr int VNET_LOBBY_MAX_PKGS = 16;
inline constexpr int VNET_LOBBY_CHAT_LINES = 64;
inline constexpr int VNET_LOBBY_DEFAULT_PORT = 8765;

struct vnet_lobby_room {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[32]; // "dev" when the server sent none
    int player_count;
    int max_slots;
    int has_password;
    char host_country[4];
    int allow_spectators;
    int max_spectators;
    int spectator_count;
};

struct vnet_lobby_online_user {
    char display_name[64];
    char country[4];
    char lobby_id[40]; // the room the user sits in, or empty
    char lobby_name[64];
    int hosting;
    char tag[12];
    char account[40];
    char game_name[64];
};

struct vnet_lobby_member {
    int slot; // 0..11 a seat; spectator slot base + 0..3 a spectator
    char player_id[40];
    char display_name[64];
    int ready;
    int spectator; // came from the room's spectator list
    char country[4];
    char path[8]; // connection path as the server names it
    int path_fresh;
};

struct vnet_lobby_chat_line {
    char from_player_id[40];
    char from_account[40];
    char from[64];
    char text[256];
    char mid[40];
    int is_self;
    int system;
    int sequence; // the ring's running number, 1 for the first line received
};

struct vnet_lobby_join_record {
    int valid;
    char lobby_id[40];
    int session_id;
    int local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char bind_endpoint[64];
    char peer_endpoint[64];
    int player_count;
    int max_slots;
    int local_spectator;
    int allow_spectators;
    int max_spectators;
    int spectator_count;
    int spectator_slot_base;  // 64 when the server gave none
    int spectator_relay_base; // first wire slot of the spectators
    int server_relay;
    int host_relay;
    int ice_hub;
    int host_spectates;
    char last_error[64]; // short code word, empty when none
    int ice_named;
};

// One mod package row: 576 bytes.
struct vnet_mod_pkg {
    char id[96];
    char ver[32];
    char n[64];   // display name
    char f[192];  // comma-separated enabled feature ids of the plan
    char nf[192]; // comma-separated feature ids whose files the offering machine lacks
};
static_assert(sizeof(vnet_mod_pkg) == 576, "a mod package row is 576 bytes");

struct vnet_match_caps {
    int valid;       // 0: no settings
    int input_delay; // frames; 6 in a cleared record
    int input_prediction;
    int force_turn;
    int force_input_relay;
    int relay_host; // relay through the host
    int relay_via_ice;
    int rollback;
    int mod_plan_count; // 0..16
    vnet_mod_pkg mod_plan[VNET_LOBBY_MAX_PKGS];
    char mod_set[512];
    char mod_cosmetic_allow[512];
    char engine_ext[64]; // owned by the game's codec
    int session_variant;
};

// One automatch ruleset as the server lists it.
struct vnet_automatch_ruleset {
    char id[48];
    char label[64];
    char caps_summary[96];
    vnet_match_caps caps; // valid when the ruleset carried match settings
    char game_version[32];
};

// The match automatch found, as offered to this player.
struct vnet_automatch_found {
    char opponent[64];
    char opponent_country[8];
    char ruleset_id[48];
    char label[64];
    int est_rtt_ms;
    int accept_secs;          // seconds to answer (the time left when read through the accessor)
    char opponent_handle[64]; // the opponent's account handle; "" when the server sends none
};

// One seat of an ICE hub launch: the seat, its player and the connected agent (owned by the
// taker once taken).
struct vnet_lobby_ice_seat {
    int slot;
    char player_id[40];
    void *agent;
};

// Mod transfer hooks (all called on the main thread inside the pump).
// Packs an installed package: 1 with a malloc'd-or-own blob (released through the free hook),
// its length and its SHA-256 in 64 lower-case hexadecimal digits; else anything but 1 with a
// reason in error.
typedef int (*vnet_lobby_mod_export_fn)(const char *id, const char *version, uint8_t **blob, size_t *length,
                                        char sha256_hex[65], char error[192], void *context);
// Releases a blob that export made.
typedef void (*vnet_lobby_mod_free_fn)(uint8_t *blob);
// Installs a received package (untrusted bytes whose length and SHA-256 the client checked):
// 1 with the package's id and version; else anything but 1 with a reason in error.
typedef int (*vnet_lobby_mod_install_fn)(const uint8_t *blob, size_t length, const char *sha256_hex, char id[96],
                                         char version[32], char error[192], void *context);

// The longest lifetime taken for TURN credentials (seconds); a longer or non-positive one, or
// a port outside 1..65535, refuses the credentials.
inline constexpr int VNET_TURN_TTL_MAX_SECS = 7 * 86400;

struct vnet_turn_credentials {
    int valid;
    char stun_host[128];
    int stun_port;
    char turn_host[128];
    int turn_port;
    char username[192];
    char password[128];
    int ttl_secs;
    int64_t received_at; // seconds since the epoch
    int requested;
};

struct vnet_lobby_config {
    const char *game_name;    // null: not given
    const char *game_version; // null: not given
    const char *platform;     // null or empty: "unknown"
    int seat_limit;           // <= 0 gives 4, 1 gives 2, above 8 gives 8
    int automatch_slots;      // at least 2
    const char *env_prefix;   // e.g. "NES_NET_"; at most 23 bytes
};

struct vnet_lobby_caps_codec {
    // Writes the engine's own match-caps keys (empty, or beginning with a comma); the bytes written.
    int (*caps_write)(const vnet_match_caps *caps, char *out, size_t capacity, void *context);
    // Reads them back from the match_caps object text into caps (engine_ext).
    void (*caps_parse)(const char *object, vnet_match_caps *caps, void *context);
    void *context;
};

// Supplies up to max rows of installed packages; the number of rows (negative: none).
typedef int (*vnet_lobby_mod_offer_fn)(vnet_mod_pkg *rows, int max, void *context);

struct vnet_desync_report {
    uint32_t tick;
    const char *partition; // null: "?"
    uint32_t local_digest;
    uint32_t peer_digest;
    int host;
    const char *detail; // null: empty
};

// ---- Connection (lobby_conn) ---------------------------------------------------------------

// Connects to url (null or empty: the configured URL). Only the name lookup may block: the
// TCP connect is started and finished by vnet_lobby_pump, which then sends the upgrade request.
// 0 when the connect is under way (or through and the upgrade request sent); -1 a "wss://"
// URL; -2 the name lookup failed; -3 the connect was refused at once. Every connect first
// disconnects. The pump holds the deadlines and disconnects with one log line when one passes:
// the TCP connect (5 s), the whole 101 head (10 s after the connect began), the welcome (10 s
// after the 101); once registered, 15 s of silence from the server send a ping frame and 10 s
// more without a byte end the connection.
int vnet_lobby_connect(const char *url);
// Closes the connection and resets the record; display name, game name and version survive.
void vnet_lobby_disconnect(void);
// 1 when connected and the socket is open.
int vnet_lobby_connected(void);
// The URL of the open connection; "" when not connected.
const char *vnet_lobby_url(void);
// One step of the client's work; disconnects on a lost connection.
void vnet_lobby_pump(void);

// ---- Configuration and identity (lobby_requests) ---------------------------------------------

void vnet_lobby_configure(const vnet_lobby_config *config);
void vnet_lobby_set_game_identity(const char *name, const char *version);
const char *vnet_lobby_game_version(void); // "dev" when empty
int vnet_lobby_version_filter_strict(void);
void vnet_lobby_set_display_name(const char *name);
const char *vnet_lobby_display_name(void);
const char *vnet_lobby_player_id(void);
int vnet_lobby_ready(void); // registered: connected, upgraded and welcomed
void vnet_lobby_set_disc_fp(const char *fp);
const char *vnet_lobby_disc_fp(void);
// The lobby URL setting, or the built-in default (a ws:// URL on port 8765; its host is a
// build setting, empty in test builds, which gives "").
const char *vnet_lobby_default_url(void);
void vnet_lobby_set_caps_codec(const vnet_lobby_caps_codec *codec);
void vnet_lobby_set_mod_offer_supplier(vnet_lobby_mod_offer_fn fn, void *context);
void vnet_lobby_set_relay_host_pref(int flag);
int vnet_lobby_relay_host_pref(void);
void vnet_lobby_set_relay_via_ice(int flag);
int vnet_lobby_relay_via_ice(void);
void vnet_lobby_set_allow_spectators(int flag);
int vnet_lobby_allow_spectators_pref(void);
// The session token hello carries (the account client sets it; empty: none).
void vnet_lobby_set_session_token(const char *token);

// ---- Relays ------------------------------------------------------------------------------------

int vnet_lobby_host_relay_status(vnet_host_relay_report *out);
void vnet_lobby_host_relay_release_port(void);
int vnet_lobby_host_ice_status(vnet_host_ice_report *out);

// ---- Rooms ---------------------------------------------------------------------------------------

void vnet_lobby_request_list(void);
int vnet_lobby_list_count(void);
int vnet_lobby_list_get(int index, vnet_lobby_room *out);
int vnet_lobby_online_count(void);
int vnet_lobby_online_get(int index, vnet_lobby_online_user *out);
int vnet_lobby_create(const char *name, const char *game, const char *version, const char *password,
                      const char *host_bind, const vnet_match_caps *caps, int seats);
int vnet_lobby_join(const char *room_id, const char *password, const char *guest_bind);
void vnet_lobby_leave(void);
int vnet_lobby_kick(int slot);
int vnet_lobby_move(int from_slot, int to_slot);
int vnet_lobby_seat_valid(int slot);
int vnet_lobby_seat_move_self(int slot);
int vnet_lobby_seat_swap_request(int target_slot);
int vnet_lobby_seat_swap_incoming(char *name, size_t name_size, int *slot);
int vnet_lobby_seat_swap_respond(int accept);
int vnet_lobby_seat_swap_outgoing(void);
void vnet_lobby_seat_swap_clear(void);
int vnet_lobby_in_lobby(void);
int vnet_lobby_is_host(void);
const char *vnet_lobby_host_player_id(void);
vnet_lobby_join_record vnet_lobby_join_info(void);
vnet_match_caps vnet_lobby_match_caps(void);
int vnet_lobby_set_match_caps(const vnet_match_caps *caps);
int vnet_lobby_member_count(void);
int vnet_lobby_member_get(int index, vnet_lobby_member *out);
int vnet_lobby_member_is_host(const vnet_lobby_member *member);
// Round trip to the member in that slot in ms, -1 when unknown (own slot, bad slot).
int vnet_lobby_member_latency_ms(int slot);
int vnet_lobby_local_ready(void);
int vnet_lobby_all_ready(void);
int vnet_lobby_set_ready(int flag);
int vnet_lobby_allow_spectators(void);
int vnet_lobby_max_spectators(void);
int vnet_lobby_spectator_count(void);
int vnet_lobby_local_is_spectator(void);
int vnet_lobby_spectator_slot_base(void);
int vnet_lobby_spectator_slot(int place);
int vnet_lobby_local_wire_slot(void);

// ---- Chat, blocks, signals, reports ---------------------------------------------------------------

int vnet_lobby_send_chat(const char *text);
int vnet_lobby_send_server_chat(const char *text);
int vnet_lobby_chat_count(void);
int vnet_lobby_chat_get(int index, vnet_lobby_chat_line *out);
void vnet_lobby_chat_clear(void);
int vnet_lobby_server_chat_count(void);
int vnet_lobby_server_chat_get(int index, vnet_lobby_chat_line *out);
int vnet_lobby_report_chat(const char *const *message_ids, int count, const char *reason, const char *note);
int vnet_lobby_set_blocks(const char *list);
int vnet_lobby_send_signal_to(const char *player_id, int type, int flag, const char *text);
int vnet_lobby_send_signal(int type, int flag, const char *text);
int vnet_lobby_poll_signal(int *type, int *flag, char *text, size_t size);
int vnet_lobby_request_turn_credentials(void);
vnet_turn_credentials vnet_lobby_turn_credentials(void);
int vnet_lobby_report_desync(const vnet_desync_report *report);
int vnet_lobby_launch_pending(void);
void vnet_lobby_clear_launch_pending(void);
void vnet_lobby_set_match_active(int flag);
void vnet_lobby_clear_last_error(void);

// ---- Latency ---------------------------------------------------------------------------------------

// The smoothed round trip to the server in ms while connected; -1 before a measurement or
// when not connected.
int vnet_lobby_server_rtt_ms(void);
// A listed room's distance as the host's round trip to the server plus this client's; -1 when
// either is unknown, for a bad index or when not connected.
int vnet_lobby_list_latency_estimate_ms(int index);
// A finished room probe's round trip (*probed set to 1), else the estimate (*probed 0).
int vnet_lobby_list_latency_ms(int index, int *probed);

// ---- Automatch -------------------------------------------------------------------------------------

// -1 without a game name; 0 while an earlier request is unanswered; else sends it, 0.
int vnet_lobby_automatch_request_rulesets(void);
// 1 when the rulesets arrived and there is at least one.
int vnet_lobby_automatch_available(void);
int vnet_lobby_automatch_ruleset_count(void);
// 1 and a copy of one ruleset; 0 for a bad index or a null pointer.
int vnet_lobby_automatch_ruleset_get(int index, vnet_automatch_ruleset *out);
// Queues for ruleset (null or empty: the first listed) with the game's identity, ROM
// fingerprint and the mod exemptions (";" or line-feed separated). 0 sent; -1 refused (state
// unchanged, or failed with a text when the fingerprint is missing or the exemptions are too many).
int vnet_lobby_automatch_queue(const char *ruleset_id, int mods_enabled, const char *exempt);
// Asks the server to cancel; the state changes when it confirms. -1 without the connection.
int vnet_lobby_automatch_cancel(void);
// 0 idle, 1 queued, 2 match found, 3 accepted, 4 failed.
int vnet_lobby_automatch_state(void);
int vnet_lobby_automatch_queued_secs(void);
int vnet_lobby_automatch_pool(void);
// In state 2: 1 and the offer with the whole seconds left to answer (rounded up, 0 once
// passed); else 0.
int vnet_lobby_automatch_found_get(vnet_automatch_found *out);
// Answers the offer (state 2 and connected, else -1): accept gives state 3 at once, decline
// resets the entry to idle. 0.
int vnet_lobby_automatch_accept(int accept);
int vnet_lobby_automatch_room(void);
// Fails the automatch locally with reason (null: "automatch failed").
void vnet_lobby_automatch_refuse_local(const char *reason);
const char *vnet_lobby_automatch_error(void);

// ---- Launch gates ------------------------------------------------------------------------------------

// Stores whether this peer can boot no game; a change logs and, in a room and not spectating,
// announces ready = !blocked.
void vnet_lobby_set_launch_blocked(int blocked);
// Other seated players not ready; the first one's name.
int vnet_lobby_match_blocked_by_unready(char *name, size_t name_size);
// (member, planned package) pairs missing among the other members (spectators too); the first
// such member's name and its first missing "id@version".
int vnet_lobby_match_blocked_by_mods(char *name, size_t name_size, char *mod, size_t mod_size);
// Planned features whose files other seated players lack; the first one's name and entry.
int vnet_lobby_match_blocked_by_files(char *name, size_t name_size, char *file, size_t file_size);
// Planned packages this peer's own offer lacks.
int vnet_lobby_local_missing_mods(void);
// 1 with a member's missing package and file counts and its "id/feature" list; 0 when not in a
// room, for a bad index or an empty plan.
int vnet_lobby_member_mod_readiness(int index, int *missing_pkgs, int *missing_files, char *files, size_t files_size);
// Host only: runs the gates (last error "peer_needs_mods", "peer_needs_files",
// "local_not_ready", "peer_not_ready") and sends start with caps (null: the room's). 0 or -1.
int vnet_lobby_request_start(const vnet_match_caps *caps);
// 1 and a copy of the join record when a launch is pending and has its endpoints; else 0.
int vnet_lobby_try_fill_launch(vnet_lobby_join_record *out);
int vnet_lobby_need_mods_count(void);
const vnet_mod_pkg *vnet_lobby_need_mods_get(int index);
int vnet_lobby_need_mods_can_transfer(void);
// 1 unless path is "relay" and size is over 5 MiB; then 0 with the refusal text in buf.
int vnet_lobby_mod_relay_size_allows(const char *path, uint64_t size, const char *name, char *buf, size_t buf_size);
// ICE launch hand-over (nothing is ever pending in this program: there is no ICE agent).
int vnet_lobby_ice_take_hub(vnet_lobby_ice_seat *out, int capacity);
void *vnet_lobby_ice_take_guest_agent(void);
const char *vnet_lobby_ice_launch_error(void);
void vnet_lobby_ice_discard(void);

// ---- Mod transfer between players ---------------------------------------------------------------------

void vnet_lobby_set_mod_transfer_hooks(vnet_lobby_mod_export_fn export_fn, vnet_lobby_mod_free_fn free_fn,
                                       vnet_lobby_mod_install_fn install_fn, void *context);
// Guest: asks the host for a package over a direct channel. 0 asked; -1 refused or the channel
// could not open (see vnet_lobby_mod_failed); -2 a transfer is in flight.
int vnet_lobby_mod_request(const char *id, const char *version);
void vnet_lobby_mod_cancel(void);
// In flight: 0..100 or -1 unknown; otherwise -2 after a failure, else -1.
int vnet_lobby_mod_progress(void);
// 1 and the failure text when one is held; else 0.
int vnet_lobby_mod_failed(char *buf, size_t size);
// The package id in flight, or "".
const char *vnet_lobby_mod_in_flight(void);
// One step of the transfer (the lobby pump calls it).
void vnet_lobby_mod_xfer_pump(void);

// ---- JSON helpers for the game's match-caps codec ----------------------------------------------
// Members are looked up at the top level of the object text (strings and escapes honoured);
// a text that does not begin with "{" is read as the inside of an object.

// The integer value (clamped to int), default when absent or not given; 0 when present but
// not a number.
int vnet_lobby_json_get_int(const char *json, const char *name, int fallback);
// 1 for true, 0 for false, the default otherwise.
int vnet_lobby_json_get_bool(const char *json, const char *name, int fallback);
// Copies the decoded string value (\uXXXX to UTF-8) cut at a character boundary; out, or null
// when absent or not a string (out emptied when given).
const char *vnet_lobby_json_get_str(const char *json, const char *name, char *out, size_t capacity);
// Escapes text for a JSON string (\" \\ \n \r \t; other control bytes dropped; malformed UTF-8
// becomes U+FFFD), stopping before a character or pair that would not fit with the NUL. Bytes
// written; 0 for null pointers or zero capacity.
size_t vnet_lobby_json_escape(const char *text, char *out, size_t capacity);
