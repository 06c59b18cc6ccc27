// The game side of netplay as the host program and the window reach it: the start record, the
// start, the boot barrier and the shut-down of one online match, and the per-frame calls of
// the frame loop. The window, the control-port commands and the chat effects ask
// nes_netplay_active: online, they refuse state, cheat, pause and mod commands and every chat
// effect that changes the game.
//
// The netplay library (netplay/) implements every function here; the programs link it.
//
// Order of a run: nes_netplay_pending, rez_net_prepare (before battery saves: a guest loads
// and writes none), power-on and rez_session_start, rez_net_start, rez_net_boot; then per
// frame rez_net_leaving, rez_net_admit[_players], rez_net_replaying, rez_net_input, the frame,
// rez_net_finish; at the end rez_net_shutdown. Main thread only.
#pragma once

#include <cstdint>

// The start record of one online match (copied by value). Defaults in the trailing comments.
struct nes_netplay_config {
    int32_t enabled;          // 0: netplay requested for this run
    int32_t slot;             // 0: this peer's seat; 0 is the host
    int32_t seats;            // 2: seats of the match
    int32_t occupied;         // 0: mask of occupied seats; 0 = every seat
    int32_t spectator;        // 0: this peer watches instead of playing
    int32_t spectator_slot;   // 0: relay slot of a spectator (2..255)
    int32_t input_player;     // 0: first local player's index (0..3) in the per-player arrays
    int32_t delay;            // 2: input delay in frames
    int32_t prediction;       // 0: prediction window; 0 leaves it to the rollback driver
    int32_t rollback;         // 1: rollback mode; 0 delay (lockstep) mode
    uint32_t session_id;      // 1: carried by every peer datagram
    char bind[64];            // "0.0.0.0:7777": local datagram address host:port
    char peer[64];            // "": the peer's address; empty = learn it from datagrams
    int32_t transport;        // 0: 0 direct, 1 direct ICE, 2 LAN, 3 ICE handed over by the lobby
    int32_t seat_map[4];      // 0,0,0,0: seat order of an ICE hand-over
    int32_t force_turn;       // 0: the room's "force_turn" setting for the rollback driver
    int32_t relay;            // 0: input goes through the lobby server's datagram relay
    int32_t local_players;    // 0: players on this peer (1..3); 0 = the local setting
    int32_t spectators;       // 0: spectators the launch names; the host waits for them at tick 0
    char session_config[512]; // "": "nes-session/1" text or its "sha256:" reference
};

// ---- Configuration ---------------------------------------------------------------------------

// Stores a copy of config for the next rez_net_prepare (null clears it).
void nes_netplay_set_pending_config(const nes_netplay_config *config);
// 1 while a pending configuration is stored.
int nes_netplay_pending();
// Fills config from the pending copy (taken once) or the defaults, then the NES_NET_*
// environment. Returns nonzero for a guest or spectator (remembered by rez_net_guest), else 0.
int rez_net_prepare(nes_netplay_config *config);
// The answer of the last rez_net_prepare (0 before any).
int rez_net_guest();

// ---- Match -------------------------------------------------------------------------------

// 1 while a match is open and its session object exists, else 0.
int nes_netplay_active();
// The short token of the last netplay failure ("" when none); it survives rez_net_shutdown.
const char *nes_netplay_last_error();
// Asks a running match to drain and end in an orderly way (nothing when none is open).
void nes_netplay_request_quiesce();

// Opens the match: 0 on success (also when config->enabled is 0), else a negative code with
// the cause in nes_netplay_last_error.
int rez_net_start(const nes_netplay_config *config, const char *rom_path);
// The boot barrier: 0 when offline or when every seat agreed; -1 refused (run no frame).
int rez_net_boot();
// Ends netplay; safe when it never started. Writes NES_NET_FINAL_STATE and the summary.
void rez_net_shutdown();

// ---- Per frame ---------------------------------------------------------------------------

// 1 when the match drained or a return to the lobby was asked: the frame loop ends.
int rez_net_leaving();
// Stages the headless runner's controller byte and admits the next tick; 0 = not now.
int rez_net_admit(uint8_t pad);
// The same with the two extra game-input bits (bits 0..1 of extra).
int rez_net_admit_game(uint8_t pad, uint32_t extra);
// Stages the local players' pads and extra words (by player index; neutral 1 stages zero) and
// admits the next tick; 0 = not now (wait 1 ms and try again).
int rez_net_admit_players(const uint8_t pads[4], const uint32_t extras[4], int neutral);
// 1 when the admitted tick is a re-simulation (its sound is dropped, it is not presented).
int rez_net_replaying();
// The ms the match's time sync held this peer back since the last call: a frame clock on a
// fixed schedule moves its schedule on by them (else the next frames catch the hold up).
uint32_t rez_net_paced_ms();
// Hands the admitted inputs to the session and both controller ports; out2 gets the two bytes.
void rez_net_input(uint8_t out2[2]);
// After the frame: records its cost and finishes the tick with the rollback driver.
void rez_net_finish();

// ---- Host services -------------------------------------------------------------------------

// The window installs a poll that the boot barrier calls every millisecond: it returns 1 when
// the player left (window closed, Escape), else 0. Null removes it (headless runs).
typedef int (*nes_netplay_leave_poll_fn)(void);
void nes_netplay_set_leave_poll(nes_netplay_leave_poll_fn poll);

// Tests: makes nes_netplay_active answer 1 without a session (0 gives the real answer back).
void nes_netplay_set_active_for_tests(int active);
