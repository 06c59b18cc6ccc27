// Shared state and steps of the netplay host's files (vorel_netplay_host*.cpp). Not part of
// the host's contract: see vorel_netplay_host.h. Main thread only.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "net/lobby/vnet_lobby_client.h"
#include "netplay/lan/vnet_lan_beacon.h"
#include "netplay/lan/vnet_lan_direct.h"
#include "netplay/lan/vnet_lan_lobby.h"
#include "netplay/vorel_netplay_host.h"

inline constexpr int NPH_LOCAL_ADDRS = 16;
inline constexpr int NPH_CHAT_RING = 64;
inline constexpr int NPH_QUEUE = 16;
inline constexpr uint64_t NPH_REJOIN_MS = 30000;
inline constexpr uint64_t NPH_REOPEN_RETRY_MS = 500;

struct nph_local_addr {
    char address[16];
    char name[64];
    char pad[64];
};
static_assert(sizeof(nph_local_addr) == 144);

// One LAN chat entry (452 bytes).
struct nph_chat_entry {
    char sender_id[40];
    char pad0[40];
    char name[64];
    char text[256];
    char pad1[40];
    int32_t own;
    int32_t pad2;
    int32_t sequence;
};
static_assert(sizeof(nph_chat_entry) == 452);

struct nph_queue_entry {
    char id[96];
    char version[32];
};

// Everything the host keeps; one instance (g_nph), zero at start.
struct nph_state {
    vorel_netplay_host_config cfg;
    const vorel_netplay_mod_ops *mods;
    int initialised;

    // roles
    int hosting_lan, joined_lan, joined_direct;
    vnet_lan_direct_host *dhost;
    vnet_lan_direct_guest *dguest;
    vnet_lan_beacon *beacon_pub, *beacon_listen;
    vnet_lan_beacon_room beacon_last;
    vnet_lan_lobby_room lan_room;
    VorelLauncherCNetplayLaunch lan_launch;

    // preferences
    int pref_rollback, pref_delay, pref_prediction, pref_force_turn, pref_force_relay, last_room_size;
    int session_variant;

    // texts
    char lobby_url[256];
    char resume_endpoint[64];
    char runtime_error[64];
    char external_ip[16];
    int external_probed;
    char direct_peer[64], direct_password[64], direct_bind[64];
    char lan_path[1024];
    int lan_path_resolved;
    char stored_name[64];
    char account_url[256];

    nph_local_addr addrs[NPH_LOCAL_ADDRS];
    int addr_count;

    // LAN seats, chat, timers
    int swap_incoming, swap_outgoing;
    nph_chat_entry chat[NPH_CHAT_RING];
    int chat_head, chat_count, chat_sequence;
    int rejoin;
    uint64_t rejoin_deadline;
    int reopen;
    uint64_t reopen_next;
    int reopen_failed_logged;
    int guest_back_wait;       // the host's room was reopened after a match: its guest is expected back
    int lan_owner;             // 1 + the descriptor of the room file's owner lock while hosting; 0 none
    uint64_t owner_checked_ms; // when a room file's owner was last asked for (0 never)
    int list_scope;
    int lan_guest_rtt;
    int64_t last_lan_session;
    int start_seen;
    int joiner_synced; // a LAN joiner sync ran (max_slots then answers 2 in a LAN role)

    // download queue
    nph_queue_entry queue[NPH_QUEUE];
    int queue_count, queue_next;

    // pump state
    char caps_watch[1024];
    char adopted_set[512];
    int fork_reported;
    char offer_text[4640];
    int offer_ticks, offer_primed;
    int listener_tried, listener_fail_logged, publisher_fail_logged, private_fail_logged;
    int unannounced_said; // the room's window was told that the room is not announced
    int ping_host, ping_guest;

    // launch refusals
    int64_t refusal_logged_session;

    // list diagnostics
    int list_debug_read, list_debug;
    int list_last_scope, list_last_server, list_last_local, list_last_beacons;

    // caps built from the LAN room
    vnet_match_caps lan_caps;
};
extern nph_state g_nph;

// ---- helpers (vorel_netplay_host.cpp) ----
void nph_copy(char *dst, size_t cap, const char *src);
void nph_set_error(const char *code);
const char *nph_game(void);    // configured name, or "Game"
const char *nph_version(void); // configured version, or "0.0.0"
const char *nph_lan_path(void);
int nph_online_limit(void); // online seat limit: 2..8
int nph_clamp_delay(int frames);
int nph_norm_prediction(int frames);
int nph_variant_known(int id);
uint64_t nph_now(void);
int nph_lan_role(void);
void nph_lan_teardown(void); // close Direct IP host/guest and the publisher; clear beacon room, swaps, chat
void nph_clear_joiner(void);
void nph_lan_own(void);    // takes the room file's owner lock (kept until nph_lan_disown)
void nph_lan_disown(void); // releases it
// Removes the same-machine room file when the program that wrote it has ended (asked at most
// once a second unless now is set); 1 when it was removed.
int nph_lan_drop_dead_room(int now);
void nph_room4_reset(void);
const char *nph_display_name(const char *fallback);
int nph_mod_offer_rows(vnet_mod_pkg *rows, int max); // the lobby's offer supplier
// A beacon room of this game: id = id_prefix + endpoint (cut to 39 characters).
void nph_beacon_room(vnet_lan_beacon_room *b, const char *id_prefix, const char *endpoint, const char *title,
                     int password, int players, int seats, int started);

// ---- table (vorel_netplay_host_online.cpp) ----
extern VorelLauncherCNetplayCallbacks g_callbacks;
int nph_in_online_room(void);
int nph_room_caps(vnet_match_caps *out); // 1 when valid (LAN: built from the room)

// ---- LAN (vorel_netplay_host_lan.cpp) ----
int nph_lan_publish(void);
void nph_lan_sync_joiner(void);
void nph_lan_arm_launch(void);
void nph_lan_drain_chat(void);
void nph_lan_fill_mod_set(void);
void nph_lan_caps(vnet_match_caps *out);
int nph_lan_list_count(void);
int nph_lan_list_get(int index, VorelLauncherCNetplayRoom *row);
int nph_lan_create(const char *title, char *bind, const char *password, const void *arg, int seats);
int nph_lan_join(const char *id, const char *password, const char *bind);
int nph_lan_launch_pending(void);
uint32_t nph_lan_first_session_id(void);
int nph_lan_member_count(void); // -1 outside the LAN cases (the lobby's count applies)
int nph_lan_member_get(int index, VorelLauncherCNetplayMember *row);
int nph_lan_swap(const char *reason);
int nph_lan_start(const vnet_match_caps *caps);
int nph_lan_kick(int slot);
int nph_lan_set_delay(void);
int nph_lan_set_rollback_prediction(void);
int nph_lan_push_caps(void);
int nph_lan_set_variant(int id);
int nph_lan_move_self(int to);
int nph_lan_swap_request(int target);
int nph_lan_swap_incoming(char *buf, int size, int *out);
int nph_lan_swap_respond(int accept);
int nph_lan_chat_send(const char *text);
int nph_lan_chat_count(void);
int nph_lan_chat_get(int index, VorelLauncherCNetplayChat *row);
void vorel_netplay_host_chat_push_for_tests(const char *sender_id, const char *name, const char *text);
void nph_wire_join(const char *text, char *out, size_t out_size); // lines -> ";" wire form

// ---- launch (vorel_netplay_host_launch.cpp) ----
void nph_default_caps(vnet_match_caps *caps, const void *arg);
int nph_fill_launch(VorelLauncherCNetplayLaunch *out);
int nph_room_mods_ready(void);

// ---- pump (vorel_netplay_host_pump.cpp) ----
int nph_pump(void);
void nph_rejoin_step(void);
void nph_reopen_step(void);
void nph_mod_set_sync(void);
void nph_queue_step(void);
int nph_relay_status(char *buf, int size);
// The relay status sentence from an ICE report (used when its mode is nonzero) or the host
// relay's report with the guest count and the guests that reach the host directly.
int nph_relay_text(const vnet_host_ice_report *ice, const vnet_host_relay_report *hr, int guests, int reach, char *buf,
                   int size);

// ---- texts from other copies (vorel_netplay_host_texts.cpp; pure, fuzzed) ----
inline constexpr const char NPH_ROOM4_FILE_MAGIC[] = "VNET_LAN_ROOM_4";
// Match caps of a LAN room: settings, mod-set text and the plan rows parsed from it.
void nph_caps_from_lan_room(const vnet_lan_lobby_room &room, vnet_match_caps *caps);
// The first six lines of a four-seat room file (CR LF or LF, each cut to 127); their count.
int nph_room4_file_lines(const char *data, size_t size, char lines[6][128]);
// The room row of a four-seat room file of this game and version: 1, or 0 when it is not one.
int nph_room4_file_row(const char *data, size_t size, const char *game, const char *version,
                       VorelLauncherCNetplayRoom *row);

// ---- four-seat room (vorel_netplay_host_room4.cpp) ----
int nph_room4_active(void);
int nph_room4_is_host(void);
void nph_room4_leave(void);
void nph_room4_rematch(void);
void nph_room4_install(VorelLauncherCNetplayCallbacks *table);
