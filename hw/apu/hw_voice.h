// Sound voices: independent second sound units that a caller drives with timed register writes
// and reads samples from, without disturbing the machine's sound unit.
//
// A voice owns its own 132-byte sound-unit record, output pipeline and ring, mute mask and
// sample rate. It runs on the one set of sound-unit code: its records are swapped into the
// globals `apu` and `audio` (hw/apu/hw_apu.h), the ordinary code runs, and the machine's records are
// swapped back. While a voice is swapped in `voice_busy` is set and the mixed level leaves out
// the board's expansion sound.
//
// Every function runs on the emulation thread between machine cycles. None may be called while
// a voice is swapped in or while an isolated mod call runs: they then fail (null, false or 0)
// without any effect.
#pragma once

#include <cstdint>

#include "hw/apu/hw_apu.h"

enum : uint32_t {
    APU_VOICE_STATE_SIZE = 67872, // bytes of a voice state blob
    APU_VOICE_STATE_VERSION = 1,
    APU_VOICE_MAX_RATE = 384000,  // samples per second
    APU_VOICE_MAX_WRITES = 512,   // register writes per run
    APU_VOICE_MAX_CYCLES = 65536, // CPU cycles per run
};

// Byte at a CPU address for the voice's DMC sample fetches (user is the pointer given at creation).
typedef uint8_t (*apu_voice_fetch)(void *user, uint16_t address);

// One voice (heap object, made by rez_apu_voice_new, freed by rez_apu_voice_free).
struct apu_voice {
    apu_state apu;            // the voice's sound-unit record
    audio_output_state audio; // its output pipeline and ring
    uint32_t rate;            // samples per second, 1..384000
    uint8_t mute_mask;        // bits 0-4 mute pulse 1, pulse 2, triangle, noise, DMC
    apu_voice_fetch fetch;    // DMC byte source; null plays zero bytes
    void *user;               // passed to fetch
};

// A register write of a run: it happens before voice cycle `cycle` is run.
struct rez_apu_voice_write {
    uint32_t cycle;   // 0..cycles of the run; writes must be sorted by non-decreasing cycle
    uint16_t address; // $4000-$4017 except $4014 and $4016
    uint8_t value;
};

// 1 while a voice is swapped in.
extern uint8_t voice_busy;

// Creates a voice at a sample rate of 1..384000 with the sound unit's power-on values and its
// output on. Returns null on a bad rate, while busy, during an isolated call or without memory.
apu_voice *rez_apu_voice_new(int rate, apu_voice_fetch fetch, void *user);
// Frees a voice (null allowed); does nothing while a voice is swapped in.
void rez_apu_voice_free(apu_voice *voice);
// Runs `cycles` (1..65536) CPU cycles of the voice, applying `count` (0..512) sorted writes at
// their cycles; mask bit i set = channel i audible. Returns false with no effect on any bad
// argument (see the limits above).
bool rez_apu_voice_run(apu_voice *voice, const rez_apu_voice_write *writes, uint32_t count, uint32_t cycles,
                       uint8_t channel_mask);
// Copies up to count samples out of the voice's ring; returns the number copied.
uint32_t rez_apu_voice_read(apu_voice *voice, int16_t *out, uint32_t count);
// Size of the state blob: 67,872.
uint32_t rez_apu_voice_state_size(void);
// Writes the voice's state blob into dst (size must be exactly 67,872). Returns true on success.
bool rez_apu_voice_state_get(apu_voice *voice, void *dst, uint32_t size);
// Whether a blob may be restored into this voice (exact size, version, the voice's own rate,
// every field in range). Changes nothing.
bool rez_apu_voice_state_valid(apu_voice *voice, const void *src, uint32_t size);
// Restores a blob that passes rez_apu_voice_state_valid; false with no effect otherwise.
bool rez_apu_voice_state_set(apu_voice *voice, const void *src, uint32_t size);
