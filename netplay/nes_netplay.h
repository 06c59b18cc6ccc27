// The game's side of one online match: the start record and its environment, the match state
// with its last-error token and the first-wins return to the lobby, the local-player settings
// and input staging of every frame, and the boot barrier with its capability and boot records.
// The host program's calls are in netplay/rez_net.h; this header adds what the
// lobby glue, tests and tools need.
//
// Everything runs on the main thread; nothing is locked. Records on the wire are
// little-endian and laid out byte for byte as the structs below.
#pragma once

#include "netplay/rez_net.h"

#include <cstddef>
#include <cstdint>

struct vnet_session;
struct vnet_input_row;

// ---- Configuration ---------------------------------------------------------------------------

// Zeroes the record and sets the defaults (null ignored).
void nes_netplay_config_defaults(nes_netplay_config *cfg);
// Applies the NES_NET_* environment overrides in table order (null ignored).
void nes_netplay_config_apply_env(nes_netplay_config *cfg);
// Copies the pending configuration into cfg and forgets it: 1, or 0 when none (cfg untouched).
int nes_netplay_take_pending_config(nes_netplay_config *cfg);

// ---- Start, state, shutdown -------------------------------------------------------------------

// Opens the match from cfg: 0, or -1 generic, -2 session, -3 transport, -4 direct ICE, -5
// spectator without relay, -6 session configuration or player count refused. Sets the last
// error on every failure.
int nes_netplay_start(const nes_netplay_config *cfg);
// Closes the match: the driver, the session (BYE first), the session keys; keeps the last error.
void nes_netplay_shutdown();
// The first request of a match wins: flag, reason (null: "match_ended") and last error.
void nes_netplay_request_return_to_lobby(const char *reason);
// The flag; out_reason (96 bytes) receives the reason when given.
int nes_netplay_return_to_lobby_requested(char *out_reason);

int nes_netplay_is_running();
int nes_netplay_rollback_active();
int nes_netplay_local_slot(); // -1 when not active
int nes_netplay_slot_count(); // 2 when not active
int nes_netplay_is_spectator();
int nes_netplay_is_host();
int nes_netplay_input_player();
uint32_t nes_netplay_current_tick();
uint32_t nes_netplay_sim_tick();
const char *nes_netplay_transport_name(); // "none", "relay" or "lan"
int nes_netplay_quiesced();
int nes_netplay_draining();
void nes_netplay_log_summary();
// The session of the open match, or null.
vnet_session *nes_netplay_session();

// ---- Local players and staging ----------------------------------------------------------------

void nes_netplay_set_local_players(int n); // 1..3
int nes_netplay_local_player_count();
int nes_netplay_enable_local_seats(int on); // shared-seat input; returns on
int nes_netplay_bundled_inputs();
void nes_netplay_set_input_player(int index); // 0..3, anything else: none
void nes_netplay_require_capabilities(int on);
void nes_netplay_require_player_count(int n);
int nes_netplay_peer_player_count(int seat);
int nes_netplay_logical_player_count();
uint32_t nes_netplay_local_seat_mask();
int nes_netplay_seat_point_enter(const char *package, const char *feature, int players);
void nes_netplay_seat_point_leave();

void nes_netplay_stage_local(uint32_t word);
void nes_netplay_stage_local_players(const uint32_t words[3]);
// 0 not now, 1 live tick, 2 re-simulated tick (1 with no match).
int nes_netplay_poll_admit();
void nes_netplay_frame_end();

// The published inputs (four 16-bit values) and replay flag, as the publish hook left them.
void nes_netplay_published(uint16_t values[4], int *replay);

// Scripted test input (NES_NET_TEST_INPUT): one row per line, "tick b0 e0 [b1 e1 [b2 e2]]".
enum { NES_NET_TEST_ROWS_MAX = 4096 };
struct nes_netplay_test_row {
    uint32_t tick;
    uint16_t word[3]; // controller byte | extra bits << 8, players 1..3
};
// Parses the text of a test-input file into rows (capacity rows); returns the count, or -1
// with the 1-based bad line number in *bad_line for a line that does not parse or breaks order.
int nes_netplay_parse_test_input(const char *text, size_t length, nes_netplay_test_row *rows, int capacity,
                                 int *bad_line);
// The NES_NET_TEST_PAD byte of simulation tick t for the given seed and start tick.
uint8_t nes_netplay_test_pad(uint32_t seed, uint32_t start, uint32_t t);
// The session's sampler: this peer's row of a tick (tests call it directly).
void nes_netplay_sample_local(uint32_t tick, vnet_input_row *out, void *context);

// ---- Boot barrier ------------------------------------------------------------------------------

enum : uint32_t {
    NES_NET_CAPS_SIZE = 96,
    NES_NET_BOOT_HEADER_SIZE = 448,
    NES_NET_BOOT_TEXT_MAX = 512,
    NES_NET_XFER_CAPS = 5,
    NES_NET_XFER_BOOT = 2,
};

// The capability record a guest sends its host.
struct nes_netplay_caps {
    uint8_t magic[8];            // "NESCAP3\0"
    uint32_t compiled_arch;      // 2
    uint32_t cpu_features;       // low byte: 1 SSE2, 2 SSE3, 4 SSE4.1, 8 SSE4.2, 16 AVX, 32 AVX2, 64 NEON
    uint32_t backends;           // low byte: 1 interpreter, 2 translated, 8 deferred sound, 16 idle skip
    uint32_t qualified_profiles; // profile bits this peer can run
    uint32_t revision_players;   // revision 1 | local players << 8
    uint32_t cores;              // logical processors
    uint8_t build_sha256[32];
    uint8_t rom_sha256[32]; // zero when the ROM was not identified
};
static_assert(sizeof(nes_netplay_caps) == 96, "the capability record is 96 bytes");

// The boot record's fixed part; the configuration text (n bytes with its terminator) and the
// battery blob (m bytes) follow.
struct nes_netplay_bootstrap {
    uint8_t magic[8]; // "NESBOOT2"
    uint32_t version; // 2 one player per seat, 3 shared-seat input
    uint32_t seats;
    uint32_t seat_mask;
    uint32_t profile;         // the sealed profile
    uint32_t text_length;     // n, 2..512
    uint32_t blob_length;     // m
    uint8_t identity[32];     // profile identity of the text and the profile
    nes_netplay_caps caps[4]; // seat 0 first; seats outside the mask zero
};
static_assert(sizeof(nes_netplay_bootstrap) == 448, "the boot record header is 448 bytes");

// Fills this peer's capability record.
void nes_netplay_build_caps(nes_netplay_caps *out);
// 1 when a received capability record (size bytes) is acceptable to this peer.
int nes_netplay_caps_acceptable(const uint8_t *record, size_t size);
// Applies a boot record on this peer: 1 applied, 0 refused (the last error may name why).
int nes_netplay_apply_bootstrap(const uint8_t *record, size_t size);
// Settles the seats over a capability table: 1 settled, 0 not.
int nes_netplay_settle_seats(const nes_netplay_caps table[4], uint32_t seat_mask);
int nes_netplay_boot_barrier();

// The battery blob of this cartridge (module-owned) and its size; null when it cannot be made.
const uint8_t *rez_net_sram(size_t *out_size);
// Imports both battery regions from a blob: 1, or 0 for a blob that does not fit this cartridge.
int rez_net_sram_load(const uint8_t *blob, size_t size);

// ---- Mod runtime services ------------------------------------------------------------------------

// What netplay asks of the mod runtime. Unset slots answer as a runtime without a catalog.
struct nes_netplay_mod_ops {
    void (*committed_identity)(char *buffer, size_t size);
    void (*offer_identity)(char *buffer, size_t size);
    void (*end_temporary)(void);
    const char *(*local_only_reason)(void);
    int (*feature_selected)(const char *package, const char *feature);
    int (*option_value)(const char *package, const char *feature, const char *option, char *out, size_t size);
};
// Installs the mod runtime's services (copied; null restores the defaults).
void nes_netplay_set_mod_ops(const nes_netplay_mod_ops *ops);
const nes_netplay_mod_ops *nes_netplay_mod_services();

// Tests: forgets the match, the settings, the test rows and the pending configuration.
void nes_netplay_reset_for_tests();
