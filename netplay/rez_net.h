// The game side of netplay as the host program and the window reach it: the start record, the
// start, the boot barrier and the shut-down of one online match, and the per-frame calls of
// the frame loop. The window, the control-port commands and the chat effects ask
// nes_netplay_active: online, they refuse state, cheat, pause and mod commands and every chat
// effect that changes the game.
//
// Implemented in this folder (rez_net.cpp, nes_netplay.cpp, nes_netplay_frame.cpp,
// nes_netplay_boot.cpp); the host program and the window link the netplay library.
//
// Order of a run: nes_netplay_pending, rez_net_prepare (before battery saves: a guest loads
// and writes none), power-on and rez_session_start, rez_net_start, rez_net_boot; then per
// frame rez_net_leaving, rez_net_admit[_players], rez_net_replaying, rez_net_input, the frame,
// rez_net_finish; at the end rez_net_shutdown. Main thread only.
#pragma once

#include <cstdint>

#include "netplay/nes_netplay_config.h"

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
