// The launcher's netplay types: the callback table through which the launcher's online
// screens reach the netplay host, the launch record of an agreed match, and the row
// records that the launcher allocates, zero-fills and hands to the table's slots to fill.
//
// Types only. They are the netplay host's, declared beside it: the launcher, above it,
// includes this header and never the netplay host's functions. The netplay host owns one
// instance of the table; the launcher keeps a pointer to it (the game description's
// `netplay_callbacks`). Every slot takes the table's `user` value first and may be null:
// a null slot is a service that is not offered, and callers skip it. All calls are made
// on the launcher's UI thread. Texts in the rows are NUL-terminated and cut to their
// field by the filler.
#pragma once

#include <stddef.h>
#include <stdint.h>

// What the netplay host hands back after a match for the launcher's game description (its
// return_to_lobby and resume_endpoint): the caller zero-fills it, the netplay host fills it.
struct VorelLauncherCNetplayReturn {
    int32_t return_to_lobby;     // 1: reopen on the online screens
    const char *resume_endpoint; // LAN room endpoint to rejoin (the host's text), or null
};

// The record of an agreed match (248 bytes). The netplay host fills it through
// `fill_launch`; the launcher copies it whole into the settings record's `launch_record`
// and zeroes that copy at init and whenever a launcher run ends without playing.
struct VorelLauncherCNetplayLaunch {
    int32_t valid;            // 1 in a filled record
    int32_t local_slot;       // this player's session slot (0 for the host in the compact plan)
    int32_t input_player;     // the netplay configuration's input player
    char bind[64];            // local bind address ("0.0.0.0:0" for a Direct IP guest)
    char peer[64];            // peer address
    int32_t session_id;       // session id of the match
    int32_t input_delay;      // frames, 2..20
    int32_t input_prediction; // frames, 0 or 2..16
    int32_t seats;            // seat count of the session
    int32_t players;          // players taking part
    int32_t occupied_mask;    // bit n set when session slot n is in use
    int32_t server_relay;     // 1 when inputs go through the lobby server's relay
    int32_t force_turn;       // 1 when the room forces TURN
    int32_t rollback;         // 1 rollback, 0 delay-based play
    int32_t spectator;        // 1 when this player watches
    int32_t spectator_slot;   // the spectator's relay slot
    int32_t host_spectates;   // 1 when the host watches from the gallery
    int32_t seat_map_valid;   // 1 when seat_map is filled
    int32_t seat_map[8];      // lobby seat of session slots 0..7, -1 free
    int32_t seat_map_extra;   // lobby seat of session slot 8 (compact plan of nine), else -1
    int32_t session_variant;  // the variant the match runs
    int32_t host_transport;   // 1 when the host carries the match
    int32_t host_relay_ice;   // 1 when the host carries it and relays through ICE
    int32_t reserved[2];      // zero; completes the record's fixed 248-byte size
};
static_assert(sizeof(VorelLauncherCNetplayLaunch) == 248, "launch record is 248 bytes");
static_assert(offsetof(VorelLauncherCNetplayLaunch, bind) == 12);
static_assert(offsetof(VorelLauncherCNetplayLaunch, session_id) == 140);
static_assert(offsetof(VorelLauncherCNetplayLaunch, seat_map) == 192);
static_assert(offsetof(VorelLauncherCNetplayLaunch, host_relay_ice) == 236);

// One member of the current room (`member_get`); zero-filled by the caller before each call.
struct VorelLauncherCNetplayMember {
    int32_t slot;                // seat 0..7, or the spectator slot of a spectator
    char member_name[64];        // display name; empty: the row holds no member
    char account[40];            // account identifier (may be empty)
    int32_t ready;               // the member is ready
    int32_t is_host;             // the member hosts the room
    int32_t latency_ms;          // round trip in ms, -1 unknown
    int32_t is_local;            // the member is this machine
    int32_t bios_known;          // PlayStation profile: the BIOS fields below are valid
    int32_t has_scph_dump;       // PlayStation profile
    int32_t uses_openbios;       // PlayStation profile
    int32_t spectator;           // the member watches from the spectator table
    int32_t card_capable;        // PlayStation profile
    int32_t has_card;            // PlayStation profile
    int32_t card_offered;        // PlayStation profile
    char country[4];             // country code for the flag
    int32_t readiness_known;     // the mod and file counts below are valid
    int32_t missing_mods;        // planned mods the member lacks
    int32_t missing_files;       // files the room's mods need that the member has not chosen
    char missing_file_keys[256]; // the keys of those files
};
static_assert(sizeof(VorelLauncherCNetplayMember) == 4 + 64 + 40 + 11 * 4 + 4 + 3 * 4 + 256);

// One room of the lobby list (`list_get`).
struct VorelLauncherCNetplayRoom {
    char id[40];                // lobby id, or "lan:" and the room endpoint
    char name[64];              // room name
    char game[64];              // game name
    char version[32];           // game version
    int32_t players;            // players in the room
    int32_t seats;              // seats of the room
    int32_t has_password;       // 1 when the room has a password
    int32_t latency_ms;         // -1 unknown
    char country[4];            // host country code
    int32_t spectators_allowed; // spectators allowed
    int32_t spectator_limit;    // spectator limit
    int32_t spectators;         // spectators present
    int32_t latency_estimated;  // 1 when the latency is the lobby's estimate
    int32_t link_kind;          // 1 a PlayStation link-cable lobby, 0 otherwise (this game: 0)
};
static_assert(sizeof(VorelLauncherCNetplayRoom) == 40 + 64 + 64 + 32 + 4 * 4 + 4 + 4 * 4 + 4);

// One chat line (`chat_get`, `server_chat_get`).
struct VorelLauncherCNetplayChat {
    char sender[64];         // sender name
    char message_id[40];     // empty for LAN messages
    char sender_account[40]; // empty for LAN messages
    char text[256];          // message text
    int32_t own;             // this machine sent it
    int32_t entry_flags;     // copied from the lobby entry (0 for LAN messages)
    int32_t sequence;        // sequence number
};
static_assert(sizeof(VorelLauncherCNetplayChat) == 64 + 40 + 40 + 256 + 3 * 4);

// One player online for this game (`online_get`).
struct VorelLauncherCNetplayOnlineUser {
    char name[64];      // display name
    char account[40];   // account
    char country[4];    // country code
    char room_name[64]; // name of the room the user is in
    int32_t in_room;    // the entry names a room
    int32_t hosting;    // the user hosts that room
    int32_t is_self;    // the entry is this player
};
static_assert(sizeof(VorelLauncherCNetplayOnlineUser) == 64 + 40 + 4 + 64 + 3 * 4);

// One local address (`local_address_get`).
struct VorelLauncherCNetplayAddress {
    char address[64]; // IPv4 address text
    char label[64];   // interface name
};
static_assert(sizeof(VorelLauncherCNetplayAddress) == 128);

// One mod the room needs (`need_mods_get`).
struct VorelLauncherCNetplayNeedMod {
    char package_id[96];
    char version[32];
    char label[64]; // the lobby entry's label, else the id
};
static_assert(sizeof(VorelLauncherCNetplayNeedMod) == 192);

// One planned mod of the room (`lobby_mods_get`).
struct VorelLauncherCNetplayLobbyMod {
    char package_id[96];
    char version[32];
    char name[64];         // installed display name, else the plan's name, else the id
    int32_t installed;     // 1 when installed here
    char note[96];         // "not installed", "host runs %s; you have another version", ...
    char sources[192];     // the sources of the room's mod set for this id, one per line
    char source_text[192]; // the plan row's source text
    int32_t built_in;      // 1 when the package is built into the game (shown "[built-in]")
};
static_assert(sizeof(VorelLauncherCNetplayLobbyMod) == 96 + 32 + 64 + 4 + 96 + 192 + 192 + 4);

// One automatch queue (`automatch_ruleset_get`).
struct VorelLauncherCNetplayRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char probe_target[48];
    int32_t seats; // always 2
};
static_assert(sizeof(VorelLauncherCNetplayRuleset) == 48 + 64 + 128 + 48 + 4);

// A found automatch (`automatch_found_get`).
struct VorelLauncherCNetplayMatchFound {
    char opponent[64];
    char opponent_country[4];
    char ruleset_id[64];
    int32_t rtt_ms;           // estimated round trip, -1 when unknown
    int32_t accept_secs_left; // seconds left to accept
    char opponent_handle[64]; // the opponent's account handle, "" when the server gave none
    char queue_label[64];     // the queue's label, "" when the server gave none
};
static_assert(sizeof(VorelLauncherCNetplayMatchFound) == 64 + 4 + 64 + 2 * 4 + 2 * 64);

// The netplay callback table: 127 eight-byte slots. Slot 0 is the user value; slots 1..126
// are the services in this order. Unless stated, results are 0 / nonzero flags, counts, or
// 0 success and -1 refusal for setters.
struct VorelLauncherCNetplayCallbacks {
    void *user;                                                             // 0
    const char *(*default_url)(void *user);                                 // 1
    int (*set_url)(void *user, const char *url);                            // 2
    int (*connect)(void *user);                                             // 3
    int (*connected)(void *user);                                           // 4
    int (*pump)(void *user);                                                // 5
    int (*set_player_name)(void *user, const char *name);                   // 6
    const char *(*player_name)(void *user);                                 // 7
    int (*request_list)(void *user);                                        // 8
    int (*list_count)(void *user);                                          // 9
    int (*list_get)(void *user, int index, VorelLauncherCNetplayRoom *row); // 10
    int (*local_ip)(void *user, char *buf, int size);                       // 11
    int (*external_ip)(void *user, char *buf, int size);                    // 12
    // title, bind endpoint buffer (at least 64 bytes; the call may rewrite it), password,
    // the caller's capability argument (the settings record), LAN flag, seats.
    int (*create)(void *user, const char *title, char *bind, const char *password, const void *caps_arg, int lan,
                  int seats);                                                           // 13
    int (*join)(void *user, const char *id, const char *password, const char *bind);    // 14
    int (*leave)(void *user);                                                           // 15
    int (*in_lobby)(void *user);                                                        // 16
    int (*is_host)(void *user);                                                         // 17
    int (*member_count)(void *user);                                                    // 18
    int (*member_get)(void *user, int index, VorelLauncherCNetplayMember *row);         // 19
    int (*move_member)(void *user, int from, int to);                                   // 20
    int (*local_ready)(void *user);                                                     // 21
    int (*all_ready)(void *user);                                                       // 22
    int (*set_ready)(void *user, int ready);                                            // 23
    int (*request_start)(void *user, const void *caps_arg);                             // 24
    int (*launch_pending)(void *user);                                                  // 25
    int (*clear_launch_pending)(void *user);                                            // 26
    int (*fill_launch)(void *user, VorelLauncherCNetplayLaunch *launch);                // 27
    int (*local_address_get)(void *user, int index, VorelLauncherCNetplayAddress *row); // 28
    int (*kick)(void *user, int slot);                                                  // 29
    const char *(*last_error)(void *user);                                              // 30
    int (*clear_last_error)(void *user);                                                // 31
    int (*input_delay_get)(void *user);                                                 // 32
    int (*input_delay_set)(void *user, int frames);                                     // 33
    int (*force_input_relay_get)(void *user);                                           // 34
    int (*force_input_relay_set)(void *user, int on);                                   // 35
    int (*max_slots)(void *user);                                                       // 36
    int (*force_turn_get)(void *user);                                                  // 37
    int (*force_turn_set)(void *user, int on);                                          // 38
    int (*rollback_get)(void *user);                                                    // 39
    int (*rollback_set)(void *user, int on);                                            // 40
    int (*prediction_get)(void *user);                                                  // 41
    int (*prediction_set)(void *user, int frames);                                      // 42
    int (*multitap_analog_get)(void *user);                                             // 43 (null here)
    int (*multitap_analog_set)(void *user, int on);                                     // 44 (null here)
    int (*connecting)(void *user);                                                      // 45
    int (*need_mods_count)(void *user);                                                 // 46
    int (*need_mods_get)(void *user, int index, VorelLauncherCNetplayNeedMod *row);     // 47
    int (*need_mods_can_transfer)(void *user);                                          // 48
    int (*reserved_49)(void *user);                                                     // 49 (null)
    int (*mod_xfer_cancel)(void *user);                                                 // 50
    int (*mod_xfer_progress)(void *user);                                               // 51
    int (*mod_xfer_failed)(void *user, char *buf, int size);                            // 52
    int (*lobby_kind_offered)(void *user);                                              // 53 (null here)
    int (*lobby_kind_get)(void *user);                                                  // 54 (null here)
    int (*lobby_kind_set)(void *user, int kind);                                        // 55 (null here)
    int (*push_match_caps)(void *user);                                                 // 56
    int (*lobby_mods_count)(void *user);                                                // 57
    int (*lobby_mods_get)(void *user, int index, VorelLauncherCNetplayLobbyMod *row);   // 58
    int (*lobby_mods_missing)(void *user);                                              // 59
    int (*lobby_mods_download)(void *user);                                             // 60
    int (*lobby_mods_can_download)(void *user);                                         // 61
    int (*lobby_mods_download_one)(void *user, int index);                              // 62
    int (*lobby_mods_progress_one)(void *user, int index);                              // 63
    int (*seat_move_self)(void *user, int to);                                          // 64
    int (*seat_swap_request)(void *user, int target);                                   // 65
    int (*seat_swap_incoming)(void *user, char *name, int size, int *slot_out);         // 66
    int (*seat_swap_respond)(void *user, int accept);                                   // 67
    int (*seat_swap_outgoing)(void *user);                                              // 68
    int (*seat_swap_clear)(void *user);                                                 // 69
    int (*allow_spectators_get)(void *user);                                            // 70
    int (*allow_spectators_set)(void *user, int on);                                    // 71
    int (*lobby_allow_spectators)(void *user);                                          // 72
    int (*lobby_max_spectators)(void *user);                                            // 73
    int (*lobby_spectator_count)(void *user);                                           // 74
    int (*local_is_spectator)(void *user);                                              // 75
    int (*spectator_slot)(void *user, int index);                                       // 76
    int (*p2_card_set)(void *user, int card, int offered);                              // 77 (null here)
    int (*guest_cards_allowed)(void *user);                                             // 78 (null here)
    int (*guest_cards_set)(void *user, int on);                                         // 79 (null here)
    int (*chat_send)(void *user, const char *text);                                     // 80
    int (*chat_count)(void *user);                                                      // 81
    int (*chat_get)(void *user, int index, VorelLauncherCNetplayChat *row);             // 82
    int (*host_may_spectate)(void *user);                                               // 83 (null here)
    int (*online_count)(void *user);                                                    // 84
    int (*online_get)(void *user, int index, VorelLauncherCNetplayOnlineUser *row);     // 85
    int (*server_chat_send)(void *user, const char *text);                              // 86
    int (*server_chat_count)(void *user);                                               // 87
    int (*server_chat_get)(void *user, int index, VorelLauncherCNetplayChat *row);      // 88
    int (*name_rejected)(void *user, const char *name);                                 // 89
    int (*account_available)(void *user);                                               // 90
    int (*account_login_begin)(void *user);                                             // 91
    int (*account_state)(void *user);                          // 92: 0 out, 1 waiting, 2 in, 3 failed
    const char *(*account_handle)(void *user);                 // 93
    const char *(*account_username)(void *user);               // 94
    const char *(*account_error)(void *user);                  // 95
    int (*account_sign_out)(void *user);                       // 96
    int (*account_set_handle)(void *user, const char *handle); // 97
    // (user, message ids, their count, reason word ("other" when null or empty), note)
    int (*chat_report)(void *user, const char *const *line_ids, int count, const char *reason,
                       const char *note);                                                   // 98
    int (*set_blocks)(void *user, const char *blocked_ids);                                 // 99
    int (*list_scope_set)(void *user, int scope);                                           // 100
    int (*automatch_available)(void *user);                                                 // 101
    int (*automatch_ruleset_count)(void *user);                                             // 102
    int (*automatch_ruleset_get)(void *user, int index, VorelLauncherCNetplayRuleset *row); // 103
    int (*automatch_queue)(void *user, const char *ruleset_id);                             // 104
    int (*automatch_cancel)(void *user);                                                    // 105
    int (*automatch_state)(void *user);                                                     // 106
    int (*automatch_queued_secs)(void *user);                                               // 107
    int (*automatch_pool)(void *user);                                                      // 108
    int (*automatch_found_get)(void *user, VorelLauncherCNetplayMatchFound *row);           // 109
    int (*automatch_accept)(void *user, int accept);                                        // 110
    const char *(*automatch_error)(void *user);                                             // 111
    int (*session_variant_count)(void *user);                                               // 112
    const char *(*session_variant_label)(void *user, int index, int *id_out);               // 113
    int (*session_variant_get)(void *user);                                                 // 114
    int (*session_variant_set)(void *user, int id);                                         // 115
    int (*create_max_slots)(void *user, int lan);                                           // 116
    int (*create_default_rollback)(void *user, int seats);                                  // 117
    // (user, the whole text of a launch record file, reason buffer, its size) 0 accepted.
    int (*apply_launch_record)(void *user, const char *text, char *reason, int reason_size); // 118
    int (*relay_host_get)(void *user);                                                       // 119
    int (*relay_host_set)(void *user, int on);                                               // 120
    int (*relay_status)(void *user, char *buf, int size);                                    // 121
    int (*local_launch_gate_set)(void *user, int open);                                      // 122
    int (*relay_via_ice_get)(void *user);                                                    // 123
    int (*relay_via_ice_set)(void *user, int on);                                            // 124
    const char *(*session_variant_title)(void *user);                                        // 125
    // The address of a sign-in under way that no browser could open (empty otherwise).
    const char *(*account_login_url)(void *user); // 126
};
static_assert(sizeof(void *) == 8, "the launcher's tables are laid out in eight-byte slots");
static_assert(sizeof(VorelLauncherCNetplayCallbacks) == 127 * 8, "127 eight-byte slots");
static_assert(offsetof(VorelLauncherCNetplayCallbacks, default_url) == 1 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, player_name) == 7 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, in_lobby) == 16 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, clear_launch_pending) == 26 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, fill_launch) == 27 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, last_error) == 30 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, input_delay_get) == 32 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, rollback_get) == 39 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, connecting) == 45 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, push_match_caps) == 56 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, chat_send) == 80 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, online_count) == 84 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, account_available) == 90 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, list_scope_set) == 100 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, session_variant_count) == 112 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, create_max_slots) == 116 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, create_default_rollback) == 117 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, apply_launch_record) == 118 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, session_variant_title) == 125 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, account_login_url) == 126 * 8);
