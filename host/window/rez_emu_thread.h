// The emulation thread ("nes-emulation"): runs one emulated frame at a time on a second
// thread while the main thread keeps presenting in-between pictures, for a game whose
// extras ask for it. The hand-off is strictly alternating through two semaphores: the main
// thread posts "go" and waits for "done"; the thread waits for "go", runs exactly one frame
// and posts "done". No lock protects the machine: while a frame runs on the thread the main
// thread must not touch machine state.
//
// All functions are called from the main thread.
#pragma once

#include <stdint.h>

// When a due frame may run on the thread.
struct rez_emu_thread_conditions {
    uint8_t ib_active;       // the previous wait ran out of time with in-between slots left
    uint8_t has_present;     // the extras supply a present callback
    uint8_t has_ib_callback; // the extras supply an in-between callback
    int32_t ib_rate;         // the extras' in-between rate (0 none)
    uint8_t run_on_thread;   // the extras' run-frames-on-thread byte
    uint8_t online;          // a netplay session is active
    uint8_t menu_open;
    uint8_t fast_forward; // the fast-forward shortcut is held
    uint8_t uncapped;     // --uncapped
    uint8_t replayed;     // the tick is a resimulated one
};

// 1 when every condition for a thread frame holds.
int rez_emu_thread_wanted(const rez_emu_thread_conditions *conditions);

// Runs one frame through run on the emulation thread (started on first use) and meanwhile
// calls while_running(user) on the calling thread (null: nothing). When the semaphores or
// the thread cannot be had, run is called on the calling thread instead. Returns 1 when the
// frame ran on the thread, 0 when it ran on the calling thread.
int rez_emu_thread_frame(int (*run)(void), void (*while_running)(void *user), void *user);

// Whether a frame is running on the thread now (for the crosshair's light-gun copy).
int rez_emu_frame_active(void);

// Stops and joins the thread when it exists; the semaphores are kept for a later start.
void rez_emu_thread_stop(void);

// Whether the thread exists.
int rez_emu_thread_running(void);

// Places a thread: 0 the main thread, 1 the emulation thread. Does nothing here.
void rez_affinity_pin(int role);
