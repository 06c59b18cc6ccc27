// Small FM synthesis core compatible with the YM2413 family as the Konami VRC7 uses it: six
// melodic two-operator channels, the VRC7's fifteen built-in instruments plus one user
// instrument, attack/decay/sustain/release envelopes, key scaling, feedback, half-sine
// waveforms, and the chip's tremolo (AM) and vibrato (PM) oscillators. Rhythm mode and channels
// 6-8 do not exist on the VRC7 and are not synthesized (their registers are kept, never heard).
//
// The whole state is the record `OPLL`, which holds no pointers: a snapshot is a plain copy of
// its bytes, and OPLL_restore checks the size, version and every index-like field before it
// copies anything back. Each OPLL_calc produces one sample at the chip's own rate (clock / 72);
// no rate conversion happens inside the core.
//
// Not thread-safe: one core is used by one thread at a time (the emulation thread).
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    OPLL_CHANNELS = 6,       // melodic channels synthesized
    OPLL_SLOTS = 12,         // modulator and carrier of each channel
    OPLL_RECORD_SIZE = 3640, // bytes of the state record (snapshot size)
    OPLL_RECORD_VERSION = 1,
};

// Envelope states of an operator.
enum : uint8_t { OPLL_EG_ATTACK = 0, OPLL_EG_DECAY = 1, OPLL_EG_SUSTAIN = 2, OPLL_EG_RELEASE = 3, OPLL_EG_OFF = 4 };

struct OPLL_SLOT {
    uint32_t phase;      // 19-bit phase accumulator
    uint32_t phase_step; // per-sample phase increment (vibrato applied at use)
    int16_t output[2];   // last two outputs (feedback), newest first
    uint8_t eg_out;      // envelope attenuation 0 (loudest) .. 127 (silent), 0.375 dB units
    uint8_t eg_state;    // OPLL_EG_*
    uint8_t key;         // key-on flag as last applied
    uint8_t update;      // pending refresh flags: bit 0 phase step, bit 1 envelope rates
    uint8_t eg_rate;     // effective rate of the current envelope state (0..63)
    uint8_t tll;         // total level incl. key scaling, 0.375 dB units
    uint8_t pad[2];
};
static_assert(sizeof(OPLL_SLOT) == 20, "OPLL_SLOT layout");

struct OPLL_CH {
    uint16_t fnum;  // 9-bit frequency number
    uint8_t block;  // octave 0..7
    uint8_t sus;    // sustain bit of $2x
    uint8_t key;    // key bit of $2x
    uint8_t inst;   // instrument 0 (user) .. 15
    uint8_t volume; // carrier attenuation 0..15, 3 dB units
    uint8_t pad;
};
static_assert(sizeof(OPLL_CH) == 8, "OPLL_CH layout");

struct OPLL {
    uint32_t size;         // OPLL_RECORD_SIZE
    uint32_t version;      // OPLL_RECORD_VERSION
    uint32_t clk;          // chip clock in Hz
    uint32_t rate;         // sample rate asked for at creation
    uint32_t chip_type;    // 1 VRC7
    uint32_t mask;         // bit i mutes channel i (0-8), bits 9-13 the rhythm voices
    uint32_t inp_step;     // input (chip) sample step, 16.16 fixed point
    uint32_t out_step;     // output sample step; equal to inp_step means one chip sample per calc
    uint32_t out_time;     // rate-conversion position (unused while the steps are equal)
    uint32_t pm_phase;     // vibrato oscillator phase (kept across a reset by the board)
    int32_t am_phase;      // tremolo oscillator phase
    uint32_t lfo_am;       // current tremolo attenuation, 0.375 dB units (0..13)
    uint32_t eg_counter;   // envelope clock, one step per sample
    uint32_t noise;        // 23-bit noise shift register (rhythm voices; advanced, never heard)
    int32_t last_out;      // last mixed sample
    uint8_t reg[64];       // register file as written
    uint8_t user_patch[8]; // instrument 0, from registers $00-$07
    OPLL_CH ch[OPLL_CHANNELS];
    OPLL_SLOT slot[OPLL_SLOTS];
    uint8_t reserved[OPLL_RECORD_SIZE - 60 - 64 - 8 - 8 * OPLL_CHANNELS - 20 * OPLL_SLOTS];
};
static_assert(sizeof(OPLL) == OPLL_RECORD_SIZE, "the FM core record is a stored 3,640-byte layout");

// Creates a core for a chip clock and a sample rate (both > 0): VRC7 instruments, all keys off,
// nothing muted. Returns null when memory runs out or an argument is 0. Free with OPLL_delete.
OPLL *OPLL_new(uint32_t clk, uint32_t rate);
// Frees a core made by OPLL_new; null is allowed.
void OPLL_delete(OPLL *opll);
// Clears the registers, channels, operators and oscillators (pm_phase included); the chip type,
// mask, clock and rate stay.
void OPLL_reset(OPLL *opll);
// Chip variant: 1 VRC7. Other values are stored and behave as 1 (the only instrument set built in).
void OPLL_setChipType(OPLL *opll, uint32_t type);
// Loads the instrument set of the given chip type into the instrument table; the user instrument
// follows registers $00-$07 as they stand.
void OPLL_resetPatch(OPLL *opll, uint32_t type);
// Channel mute mask: bit i mutes channel i.
void OPLL_setMask(OPLL *opll, uint32_t mask);
// Register write (reg 0..63; others ignored).
void OPLL_writeReg(OPLL *opll, uint32_t reg, uint8_t value);
// One output sample (signed, at most six channels of +/-4095 summed).
int16_t OPLL_calc(OPLL *opll);

// Plain-copy snapshot support. OPLL_restore accepts exactly OPLL_RECORD_SIZE bytes holding a
// record of this version with every index-like field in range; it returns 1 after copying, or
// 0 with the core untouched.
int OPLL_restore(OPLL *opll, const void *src, size_t size);
// The same checks without copying.
int OPLL_record_valid(const void *src, size_t size);
