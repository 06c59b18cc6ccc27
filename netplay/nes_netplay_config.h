// The start record of one online match (nes_netplay_config): which seat this peer takes, the
// seats, delay, prediction and mode, the addresses, the transport and the agreed session
// configuration. The netplay library fills and consumes it (netplay/rez_net.h); the launcher
// bridge (ui/) includes this header alone to hand an agreed launch record on, and links
// nothing of netplay.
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
