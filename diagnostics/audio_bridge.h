// Audio bridge ("vorel-audio-core"): carries 16-bit PCM from a producer running at the
// emulator's pace to an audio device pulling at its own clock. A ring of float frames sits
// between them; the reader resamples with a windowed-sinc table at a ratio that is steered
// continuously towards a target fill, fades in and out instead of clicking, and conceals a
// dry ring by looping the most recent pitch period.
//
// No global state: several instances may exist. No locks: the caller serialises every call
// on one instance (push, reset and the queries on the producer's thread; pull usually on
// the device callback, under the device lock). Every function accepts a null instance
// without harm. No allocation after creation.
#pragma once

#include <stdint.h>

// Settings, filled by audio_bridge_config_defaults and copied at creation.
struct audio_bridge_config {
    int32_t mode;            // 0, 1 or 2: loop search and concealment flavour; default 0
    int32_t channels;        // 1 or 2, interleaved; default 2
    double input_rate;       // producer frames per second; default 48000
    double output_rate;      // device frames per second; default 48000
    int32_t taps;            // filter length, even, >= 4; default 32
    int32_t phases;          // sub-sample phases of the filter table, >= 16; default 512
    double target_ms;        // fill the rate control steers to, > 0; default 50
    double limit_ms;         // the ring holds at least this many ms; default 150
    double gain;             // rate-control gain; default 0.02
    double max_adjust;       // largest relative ratio deviation, 0 <= x < 1; default 0.005
    double smoothing_ms;     // error smoothing; default 75
    double slew;             // limit on the change of the adjustment per pull; default 0.75
    double deadband_ms;      // no correction within this distance of the target; default 1
    double spare_a;          // must be finite; no effect; default 12
    double spare_b;          // must be finite; no effect; default 105
    double prefill_ms;       // fill needed before the first output (max with target_ms); default 0
    int32_t conceal;         // 1: underrun concealment on; default 1
    double conceal_min_ms;   // shortest loop period and compared window; default 5
    double conceal_max_ms;   // longest loop period, >= conceal_min_ms; default 25
    double conceal_limit_ms; // mode 2: longest concealment episode (<= 0 unlimited); default 80
    double crossfade_ms;     // crossfade at the loop seam; default 4
};

// Counters, all since the last reset.
struct audio_bridge_stats {
    uint64_t frames_pushed;
    uint64_t frames_pulled;
    uint64_t underrun_frames;  // output frames held from the last frame while input was missing
    uint64_t overflow_frames;  // input frames dropped because the ring was full
    uint64_t concealed_frames; // output frames played from a concealment loop
    uint64_t conceal_events;   // concealment episodes started
    double fill_ms;            // fill measured at the last pull
    double rate_adjust;        // relative ratio adjustment after the last pull
};
static_assert(sizeof(audio_bridge_stats) == 64, "audio_bridge_stats is 64 bytes");

typedef struct vorel_audio vorel_audio;

// Results of audio_bridge_check_config (and the reasons vorel_audio_create gives null).
enum audio_bridge_result {
    AUDIO_BRIDGE_OK = 0,
    AUDIO_BRIDGE_NULL = 1,     // no instance or configuration
    AUDIO_BRIDGE_CHANNELS = 2, // channels not 1 or 2
    AUDIO_BRIDGE_TAPS = 3,     // taps below 4 or odd
    AUDIO_BRIDGE_PHASES = 4,   // phases below 16
    AUDIO_BRIDGE_RATE = 5,     // a rate <= 0
    AUDIO_BRIDGE_NO_TABLE = 6, // no memory for the filter table
    AUDIO_BRIDGE_NO_RING = 7,  // no memory for the ring
    AUDIO_BRIDGE_MODE = 8,     // mode above 2
    AUDIO_BRIDGE_VALUE = 9,    // a value not finite or out of its range
    AUDIO_BRIDGE_SIZE = 10,    // ring or loop sizes beyond what the bridge can index
};

// Fills the defaults above. Null is ignored.
void audio_bridge_config_defaults(audio_bridge_config *config);

// Checks a configuration without allocating: AUDIO_BRIDGE_OK or the first problem found.
int audio_bridge_check_config(const audio_bridge_config *config);

// Creates a stopped bridge (silence until the fill reaches max(prefill_ms, target_ms)).
// Null for a null or invalid configuration or when memory runs out. Free with
// vorel_audio_destroy.
vorel_audio *vorel_audio_create(const audio_bridge_config *config);
void vorel_audio_destroy(vorel_audio *audio);

// Empties the bridge and returns it to the created state (statistics zeroed).
void vorel_audio_reset(vorel_audio *audio);

// Appends frames interleaved 16-bit frames. Ignored unless every argument is valid and
// frames > 0. A full ring drops its oldest frames (counted in overflow_frames).
void vorel_audio_push(vorel_audio *audio, const int16_t *samples, int64_t frames);

// Writes exactly frames interleaved 16-bit frames into out and returns frames; a null
// instance or buffer or frames <= 0 writes nothing and returns 0.
int64_t vorel_audio_pull(vorel_audio *audio, int16_t *out, int64_t frames);

// Frames waiting in the ring, in ms of input. 0 for null.
double vorel_audio_fill_ms(const vorel_audio *audio);

// Copies the statistics; zeros for a null instance; nothing for a null out.
void vorel_audio_stats(const vorel_audio *audio, audio_bridge_stats *out);

// Appends frames already converted to floats (-1..1), only when all of them fit without
// dropping anything. Returns 1 when appended, 0 with no effect otherwise.
int audio_bridge_try_push_prepared(vorel_audio *audio, const float *frames, int64_t count);
