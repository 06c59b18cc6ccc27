// The window program's sound path: the frame loop pushes each frame's samples into the audio
// bridge, and SDL's audio callback pulls them at the device rate. When the pushes stop (the
// loop is blocked for more than a tenth of a second) the callback fades its block out,
// resets the bridge and counts a stall; the next push starts afresh.
//
// Threads: rez_audio_callback runs on SDL's audio thread with the device lock held; every
// other call on a state with an open device is made by the main thread, which takes the
// device lock itself around pushes, resets and statistics (rez_audio_lock). A state without
// a device (dev 0) takes no lock, which is what the tests use.
#pragma once

#include "diagnostics/audio_bridge.h"

#include <stdint.h>

inline constexpr int REZ_AUDIO_PAST_COUNTERS = 6;

// The sound state shared by the frame loop and the audio callback.
struct rez_audio_state {
    vorel_audio *bridge;                    // owned; null without sound
    uint32_t dev;                           // SDL audio device id, 0 none
    int32_t rate;                           // game rate, 0 without sound
    int32_t device_rate;                    // the rate the device granted, 0 without sound
    uint8_t fed;                            // something was pushed since the last reset
    uint64_t last_push;                     // counter ticks of the last push
    uint64_t stall_silences;                // blocks faded out because the pushes stopped
    uint64_t past[REZ_AUDIO_PAST_COUNTERS]; // pushed, pulled, underruns, overflow drops,
                                            // concealed frames, concealed events, over every reset
    uint64_t frequency;                     // counter ticks per second (for the stall test)
    uint64_t (*now)(void);                  // the counter; null: pl_clock_now
};

// The process's state (the window's); zeroed at start.
rez_audio_state *rez_audio_cb_state(void);

// SDL's audio callback: user is the state, or null for the process's state. Fills length
// bytes of signed 16-bit mono samples.
void rez_audio_callback(void *user, uint8_t *stream, int length);

// Resets the bridge keeping its counters in past and clears the fed flag. The caller holds
// the device lock (or is the callback).
void rez_audio_reset_locked(rez_audio_state *audio);

// Takes and gives back the device lock (nothing without a device).
void rez_audio_lock(rez_audio_state *audio);
void rez_audio_unlock(rez_audio_state *audio);

// Resets the bridge under the device lock when it has been fed (menu opened, pause, state
// loaded, synthesis changed).
void rez_audio_reset_if_fed(rez_audio_state *audio);

// Scales count samples by volume percent (99 or less; truncated toward zero). Nothing for
// a volume of 100 or more.
void rez_audio_scale(int16_t *samples, int64_t count, int32_t volume);

// Pushes count samples under the device lock, sets the fed flag and the last push time.
// Nothing without a bridge or with count <= 0.
void rez_audio_push(rez_audio_state *audio, const int16_t *samples, int64_t count);

// Past counters plus the bridge's current ones, read under the device lock (pushed,
// pulled, underruns, overflow drops, concealed frames, concealed events).
void rez_audio_totals(rez_audio_state *audio, uint64_t out[REZ_AUDIO_PAST_COUNTERS]);
