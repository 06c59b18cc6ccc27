// Shared between the game-side netplay files: the one process-wide match state and the
// settings that outlive matches. Not part of the outer surface.
#pragma once

#include "netplay/nes_netplay.h"

#include <cstdint>

struct vnet_session;

struct nes_netplay_state {
    vnet_session *session; // null when none
    int32_t active;        // a match is open
    int32_t seats;         // always 2
    int32_t slot;          // this peer's seat; 2 for a spectator
    int32_t spectator;
    int32_t input_player; // first local player's index in the host's arrays
    int32_t delay;        // 0..20
    int32_t prediction;   // 0 = the driver's default
    int32_t rollback;     // 1 rollback, 0 lockstep
    int32_t occupied;     // seat mask (0 all)
    uint32_t session_id;
    int32_t relay;
    uint32_t staged_input;   // this frame's local input
    int32_t local_players;   // 1..3
    uint8_t seat_players[4]; // settled by the boot barrier
    int32_t tick_published;  // a tick was published this frame
    int32_t published_any;   // a tick was published in this match
    int32_t battery_sync;    // -1 automatic, 0 off, else on
    int32_t boot_applied;
    int32_t return_requested;
    char return_reason[96];
    char last_error[96];
    char session_text[512];
    char expected_reference[64];
    // Boot barrier.
    nes_netplay_caps own_caps;
    nes_netplay_caps caps[4];
    uint32_t caps_held; // seats whose record is held
    int32_t caps_built;
    int32_t caps_sent;
    int32_t boot_sent;
    int32_t expect_spectators; // host: spectators the launch names, waited for before tick 0
    int32_t spectator_wait;    // host: 0 not begun, 1 waiting, 2 settled
    uint32_t spectator_wait_ms;
    uint32_t spectator_wait_limit; // ms the host waits for its spectators (NES_NET_SPECTATOR_WAIT_MS)
    uint8_t *boot_record;          // owned
    size_t boot_record_size;
    uint32_t start_ms;
    uint32_t current_tick;
    // Rollback glue binding targets (the driver reads through these).
    uint32_t rb_slot;
    int32_t force_turn;
};

extern nes_netplay_state g_netplay;

// Settings that outlive matches.
struct nes_netplay_settings {
    int local_players;         // 1
    int input_player_override; // -1 none
    int bundled;               // 0
    int required_players;      // 0
    int require_caps;          // 0
};
extern nes_netplay_settings g_netplay_settings;

// Sets the last error token.
void nes_netplay_set_error(const char *token);
// The seat mask of the match (the occupied mask, or every seat).
uint32_t nes_netplay_seat_mask();
// Milliseconds of the process clock.
uint32_t nes_netplay_now_ms();
// Frees and forgets the scripted test rows; loads NES_NET_TEST_INPUT when set: 1, 0 bad file.
int nes_netplay_load_test_input();
// The publish hook of the frame Part (values of the tick about to run).
void nes_netplay_publish_values(uint32_t tick, const uint16_t *values, int count, int replay);
// Clears the published rows and the replay flag.
void nes_netplay_clear_published();
