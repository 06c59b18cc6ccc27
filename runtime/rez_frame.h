// One frame step: the single way a driver advances the running game by one frame. The headless
// runner, the window loop and the replay checker call it once per frame (netplay's advance is
// the same call), so every driver feeds the machine in the same order.
//
// Thread: the thread that runs frames (one at a time); the frame itself may run on another
// thread through `run`, which returns only when the frame is complete. Nothing is locked.
#pragma once

#include <cstdint>

// What one frame receives. Fill it by field name; a zeroed record is a frame without input.
// The step only reads the record; the caller owns it and everything it points at.
struct rez_frame_input {
    uint32_t frame; // the driver's frame number: cheat and disk events due at it

    // The game's view of the controllers (skipped when session is 0).
    uint8_t session;    // 1: logical, game and pads go through the session
    uint8_t logical[4]; // the four players' logical controller bytes
    uint32_t game[4];   // the four game-input words
    uint8_t pads[2];    // seats 1 and 2, before the game's input callback may change them

    // The two controller ports. Port n gets ports[n] as it is when bit n of ports_given is set,
    // else (with session 1) the pad the game's input callback left; else it keeps its byte.
    uint8_t ports_given; // bit 0 port 1, bit 1 port 2; default 0
    uint8_t ports[2];

    // The Zapper, set before the frame when zapper_given is 1 (else it keeps its state).
    uint8_t zapper_given;
    int32_t zapper_x;       // picture column, -1 off screen
    int32_t zapper_y;       // picture line, -1 off screen
    int32_t zapper_trigger; // 1 pulled

    uint8_t cheats; // 1: the cheat events due at `frame`, then every hold

    // The replay recorder sees the frame (the window program): rez_replay_set_policy(policy),
    // rez_replay_frame_begin before the frame, rez_replay_frame_end after it.
    uint8_t record;
    int32_t replay_policy; // the game's view mode; 0 without one

    // Host services, null for none. user is handed to both.
    void *user;
    // The disk events due at the frame (scripted drive changes, the disk shortcut's steps).
    void (*disk_events)(void *user, uint32_t frame);
    // Runs the frame and returns rez_run_frame's result; null runs rez_run_frame here.
    int (*run)(void *user);
};

// Advances one frame from `input`, in this order:
//   1. session input (when session is 1): rez_session_logical_input(logical, 4),
//      rez_session_game_input(game, 4), rez_session_input on a copy of pads;
//   2. the controller ports (ports_given, else the pads after the game's callback);
//   3. the Zapper (zapper_given);
//   4. the disk events due (disk_events);
//   5. the cheats due (cheats: rez_cheat_frame(frame));
//   6. the recorder's frame begin (record), with pads, logical and the ports' bytes;
//   7. rez_session_frame_begin, the frame (run, else rez_run_frame), rez_session_frame_end;
//   8. the recorder's frame end (record).
// Returns the frame runner's result: 1 the frame ended, 0 it was cut at the cycle limit.
// Null input: nothing happens and 0 is returned.
int rez_frame_step(const rez_frame_input *input);
