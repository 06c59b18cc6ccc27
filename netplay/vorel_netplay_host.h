// The netplay host: the service between the launcher's online screens and the networking
// code. A game's lobby glue fills one vorel_netplay_host_config and calls
// vorel_netplay_host_init; the launcher then reaches every netplay service through the table
// of vorel_netplay_host_callbacks, which the host carries either to the lobby client (online
// rooms) or to its own LAN path (the same-machine lobby file, LAN beacons and Direct IP links,
// or the four-seat LAN room when the configuration asks for LAN-room seats). After a match the
// game calls back to prepare a rematch or a soft return to the launcher.
//
// One host per process. Main thread only (the launcher's frames and the game's return path);
// no locks. Functions return 0 on success and -1 on refusal unless stated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "netplay/netplay_launcher_types.h"

struct vnet_match_caps;
struct vnet_lobby_caps_codec;
struct vnet_mod_pkg;

// One connection/session variant offered at room creation.
struct vorel_netplay_session_variant {
    int32_t id;
    const char *label;
};

// Mod-runtime operations (16 slots; a null slot is an operation the runtime does not offer).
// Every function gets `user` (slot 12) first. Rows are the lobby's 576-byte package rows.
struct vorel_netplay_mod_ops {
    int (*plan_rows)(void *user, vnet_mod_pkg *rows, int max);                    // local mod plan, count
    int (*installed_rows)(void *user, vnet_mod_pkg *rows, int max);               // installed packages, count
    int (*effective_set)(void *user, char *buf, int size);                        // mod-set text length
    void (*set_cosmetic_allow)(void *user, const char *text);                     // null clears
    int (*check_set)(void *user, const char *set, char *reason, int reason_size); // 0 equal
    int (*adopt_set)(void *user, const char *set, char *reason, int reason_size); // 0 adopted
    int (*have_package)(void *user, const char *id, const char *version, char *name, int size); // >0 installed
    int (*unapproved)(void *user, char *buf, int size); // >0 with a mod off the queue's list
    int (*exemptions)(void *user, char *buf, int size); // length of the exemption text
    int (*export_package)(const char *id, const char *version, uint8_t **blob, size_t *length, char sha256_hex[65],
                          char error[192], void *context); // transfer export
    void (*free_blob)(uint8_t *blob);                      // frees what export_package returned
    int (*install)(const uint8_t *blob, size_t length, const char *sha256_hex, char id[96], char version[32],
                   char error[192], void *context); // transfer install
    void *user;
    int (*missing_files)(void *user, const vnet_mod_pkg *offer_row, char *out, int out_size); // out 192
    void *reserved_14;                                                                        // not called; null
    void *reserved_15;                                                                        // not called; null
};
static_assert(sizeof(vorel_netplay_mod_ops) == 16 * sizeof(void *), "16 pointer slots");

// The host's configuration. Copied whole by vorel_netplay_host_init; every string and table it
// points to must live as long as the host. Every callback gets `user` first.
struct vorel_netplay_host_config {
    const char *game_name;          // required, non-empty ("Game" where a name is needed and none)
    const char *game_version;       // "0.0.0" where absent or empty
    const char *rom_sha256;         // disc fingerprint for the lobby when non-empty, or null
    const char *default_room_title; // title of a created room when the caller gives none, or null
    const char *lan_lobby_file;     // null or empty: "netplay_lan_lobby.txt"
    const char *platform_key;       // given to the lobby client ("nes")
    const char *env_prefix;         // given to the lobby client ("NES_NET_")
    int32_t max_players;            // seat limit of online rooms
    int32_t seats_are_slots;        // 1 identity seat plan, 0 compact plan (host in slot 0)
    int32_t input_player;           // copied into every launch record
    // Full path for a bare file name; nonzero when out was filled (1024 bytes for the LAN lobby
    // file, 512 for the account file).
    int32_t (*resolve_path)(void *user, const char *name, char *out, size_t out_size);
    void (*store_name)(void *user, const char *name);                      // persists the player name
    int32_t (*load_name)(void *user, char *buf, size_t size);              // nonzero on success (size 64)
    const vnet_lobby_caps_codec *caps_codec;                               // the game's match-caps codec
    void (*fill_caps)(void *user, const void *arg, vnet_match_caps *caps); // game's caps keys
    void (*adjust_launch)(void *user, const vnet_match_caps *caps, VorelLauncherCNetplayLaunch *launch);
    const vorel_netplay_mod_ops *mods; // null: built without mod support
    int32_t (*automatch_check)(void *user, const char *ruleset_id, char *msg, size_t msg_size); // nonzero refuses
    const char *cosmetic_allow; // cosmetic mods guests may differ in, or null
    // The most recent state fork of the rollback engine; nonzero when there is one.
    int32_t (*last_fork)(void *user, uint32_t *tick, const char **label, uint32_t *local_digest, uint32_t *peer_digest);
    int32_t auto_ready;       // a guest of an online room is marked ready automatically
    int32_t ready_on_rematch; // ready state re-sent when a rematch is prepared
    void *user;
    const vorel_netplay_session_variant *session_variants; // or null
    int32_t session_variant_count;
    int32_t default_session_variant; // one of the ids (0 without a list)
    int32_t online_max_players;      // above 0: overrides max_players online
    int32_t default_rollback_below;  // above 0: rollback suggested for fewer seats than this
    int32_t lan_room_seats;          // 0 two-seat LAN rooms, 2..4 the four-seat LAN room
    void (*on_leave)(void *user, int32_t was_host);
    int32_t (*approve_launch)(void *user, const VorelLauncherCNetplayLaunch *launch); // 0 refuses
    const char *session_variant_title; // heading above the variant choice, or null
};

// Configures the host. -1 (nothing logged, the host stays uninitialised) on a null record, an
// empty game name, lan_room_seats other than 0 or 2..4, or a default variant not in the list.
int32_t vorel_netplay_host_init(const vorel_netplay_host_config *config);
// The callback table: null before a successful init; the host's own table when lan_room_seats
// is 0 (the same pointer every call); else a copy rebuilt at each call with the four-seat
// room's slots in place (slot 65 null while a four-seat room is open).
const VorelLauncherCNetplayCallbacks *vorel_netplay_host_callbacks(void);
// Leaves whatever room the player is in; returns what the lobby leave returns (0).
int32_t vorel_netplay_host_leave(void);
// Leave, disconnect the lobby, close the beacon listener, uninitialise.
void vorel_netplay_host_shutdown(void);
// Leave, disconnect the lobby; the host stays initialised.
void vorel_netplay_host_disconnect(void);
// Readies the room for another match after one ended. 0.
int32_t vorel_netplay_host_prepare_rematch(void);
// Prepares the rematch; with a return record and a nonzero flag, sets its return flag and,
// when known, points its resume endpoint at the room's endpoint.
void vorel_netplay_host_begin_soft_return(VorelLauncherCNetplayReturn *game, int32_t flag);
// The endpoint of the LAN room last joined or hosted, or "".
const char *vorel_netplay_host_resume_endpoint(void);
// 1 while hosting or joined to a LAN room or in an open four-seat room.
int32_t vorel_netplay_host_in_lan(void);
// Stores a runtime error text for the launcher (null: empty), cut to 63 characters.
void vorel_netplay_host_set_runtime_error(const char *text);
// Hands a new lobby URL to the account module (the account file's path on the first call).
void vorel_netplay_account_sync(const char *url,
                                int32_t (*resolve_path)(void *user, const char *name, char *out, size_t out_size),
                                void *user);
// Self-test driver over the callback table: role "host" or "guest". 0 with the launch record
// filled, -1 bad arguments, else the negative stage of the failure (-2 connect_failed ..
// -11 invalid_launch). Blocks up to timeout_ms (below 1000: 60000), polling every 10 ms.
int32_t vorel_netplay_host_auto_launch(const char *role, const char *player_name, const char *room_name,
                                       int32_t timeout_ms, VorelLauncherCNetplayLaunch *out);

// The session slot plan: local session slot (-1 until found), slot count, occupied mask, and
// the lobby seat of each of nine session slots (-1 free).
struct vorel_netplay_slot_plan {
    int32_t local_slot;
    int32_t count;
    int32_t mask;
    int32_t seats[9];
};
static_assert(sizeof(vorel_netplay_slot_plan) == 12 * 4);
// Builds the plan from seats[count] (values outside 0..7 and repeats ignored, at most 8),
// identity when seats_are_slots is 1, else compact with the host seat in session slot 0.
void vorel_netplay_plan_session_slots(const int32_t *seats, int32_t count, int32_t host_seat, int32_t local_seat,
                                      int32_t local_is_host, int32_t seats_are_slots, vorel_netplay_slot_plan *out);
// Mod-set wire text (entries split by ';' or newline) to lines, each ending in one newline.
// The length, or -1 (out emptied) when it would exceed 1022 characters or out is too small.
int32_t vorel_netplay_mod_set_from_wire(const char *wire, char *out, size_t out_size);

// Tests: forget every host state (as at process start) and pass the fake clock through.
void vorel_netplay_host_reset_for_tests(void);
