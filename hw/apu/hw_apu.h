// Sound unit (2A03 APU) with the controller ports that share its register block, the DMA
// arbitration between sample fetches and sprite DMA, the audio output stage and the deferred
// (batched) operation of the sound unit.
//
// Everything here runs on the emulation thread and locks nothing. The record `apu` is the
// whole register and channel state: save states store its 132 bytes raw, so its layout is a
// stored format. The output stage (`audio`) travels separately as a versioned blob
// (apu_output_save / apu_output_load).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hw/hw_state_field.h"

// ---------------------------------------------------------------------------------------------
// Sound-unit record (132 bytes, little-endian, stored raw by save states)
// ---------------------------------------------------------------------------------------------

struct apu_length {
    uint8_t len_counter;      // length counter
    uint8_t len_halt;         // halt flag latched from the channel's register
    uint8_t len_reload;       // a reload is pending
    uint8_t len_reload_value; // value of the pending reload
    uint8_t len_enabled;      // $4015 channel bit
};

struct apu_state {
    uint8_t put;                  // 1 on a put cycle, 0 on a get cycle; inverted every cycle
    uint8_t five_step;            // $4017 bit 7
    uint8_t irq_inhibit;          // $4017 bit 6
    int8_t reset_delay;           // cycles until a $4017 write restarts the sequencer; -1 none
    uint16_t counter;             // frame sequencer cycle count
    uint8_t quarter;              // quarter-frame clock pending
    uint8_t half;                 // half-frame clock pending
    uint8_t frame_irq;            // $4015 bit 6
    uint8_t frame_irq_clear;      // a $4015 read asked for the frame flag to clear
    uint8_t frame_irq_out;        // frame interrupt as driven onto the IRQ line
    apu_length len[4];            // pulse 1, pulse 2, triangle, noise
    uint8_t reg[16];              // last byte written to $4000-$400F
    uint8_t dmc_irq_enable;       // $4010 bit 7
    uint8_t dmc_loop;             // $4010 bit 6
    uint8_t dmc_irq;              // $4015 bit 7
    uint16_t dmc_rate;            // DMC period in CPU cycles
    uint16_t dmc_timer;           // counts down by 2 on get cycles
    uint8_t dmc_level;            // 0..127
    uint8_t reserved55;           // always 0
    uint16_t dmc_sample_addr;     // $C000 + 64 * $4012
    uint16_t dmc_sample_len;      // 16 * $4013 + 1
    uint16_t dmc_bytes;           // sample bytes still to fetch
    uint16_t dmc_addr;            // next sample fetch address
    uint8_t dmc_buffer;           // sample buffer
    uint8_t dmc_bits;             // bits left in the output byte, 8..1
    uint8_t dmc_silent;           // sample reader idle
    uint8_t dmc_have_buffer;      // sample buffer holds a byte
    uint8_t dmc_shifter;          // output shift register
    uint8_t dmc_out_silent;       // output unit plays silence for this byte
    uint8_t dmc_playing;          // DMC enable as it has taken effect
    uint8_t dmc_enable;           // $4015 bit 4 as last written
    uint8_t dmc_enable_delay;     // cycles until dmc_playing takes dmc_enable
    uint8_t dmc_start_delay;      // put cycles until a restarted sample requests its first fetch
    uint8_t dmc_dma_cooldown;     // 2 right after a fetch; drops by 2 on get cycles
    uint8_t implicit_abort;       // the pending DMC request is an implicit-abort request
    uint8_t implicit_abort_armed; // an enabling $4015 write landed on the abort phase
    uint8_t dmc_dma;              // a sample fetch is requested
    uint8_t dmc_dma_halt;         // the fetch still owes its halt cycle
    uint8_t oam_dma;              // a sprite DMA is in progress
    uint8_t oam_dma_first;        // the sprite DMA has not run its first cycle
    uint8_t oam_dma_halt;         // the sprite DMA's halt cycle is pending
    uint8_t oam_dma_aligned;      // a byte has been read and waits for its write
    uint8_t oam_dma_page;         // source page ($4014 value)
    uint8_t oam_dma_index;        // next byte in the page
    uint8_t oam_dma_value;        // byte last read
    uint8_t strobe;               // $4016 bit 0
    uint8_t strobed;              // buttons latched during this strobe
    uint8_t shift[2];             // controller shift registers, port 0 and 1
    uint8_t shift_delay[2];       // cycles until the shift register advances after a read
    uint8_t buttons[2];           // current button bytes (bit 7 reported first)
    uint16_t pulse1_period;       // 11 bits
    uint16_t pulse1_timer;
    uint8_t pulse1_step; // 0..7
    uint8_t pulse1_env_start;
    uint8_t pulse1_env_divider;
    uint8_t pulse1_env_decay;
    uint8_t pulse1_sweep_divider;
    uint8_t pulse1_sweep_reload;
    uint16_t pulse2_period;
    uint16_t pulse2_timer;
    uint8_t pulse2_step;
    uint8_t pulse2_env_start;
    uint8_t pulse2_env_divider;
    uint8_t pulse2_env_decay;
    uint8_t pulse2_sweep_divider;
    uint8_t pulse2_sweep_reload;
    uint16_t tri_period; // 11 bits
    uint16_t tri_timer;
    uint8_t tri_step;   // 0..31
    uint8_t tri_linear; // linear counter
    uint8_t tri_linear_reload;
    uint8_t tri_output;    // last triangle level 0..15
    uint16_t noise_period; // CPU cycles
    uint16_t noise_timer;
    uint16_t noise_lfsr; // 15-bit shift register
    uint8_t noise_env_start;
    uint8_t noise_env_divider;
    uint8_t noise_env_decay;
    uint8_t reserved131; // always 0
};

enum : uint32_t { APU_STATE_SIZE = 132, APU_FIELD_COUNT = 49, APU_FIELD_BYTES = 94 };
static_assert(sizeof(apu_state) == APU_STATE_SIZE, "apu_state is a stored 132-byte record");
static_assert(offsetof(apu_state, len) == 11 && offsetof(apu_state, reg) == 31, "apu layout");
static_assert(offsetof(apu_state, dmc_rate) == 50 && offsetof(apu_state, dmc_sample_addr) == 56, "apu layout");
static_assert(offsetof(apu_state, dmc_buffer) == 64 && offsetof(apu_state, oam_dma) == 79, "apu layout");
static_assert(offsetof(apu_state, strobe) == 86 && offsetof(apu_state, buttons) == 92, "apu layout");
static_assert(offsetof(apu_state, pulse1_period) == 94 && offsetof(apu_state, pulse2_period) == 104, "apu layout");
static_assert(offsetof(apu_state, tri_period) == 114 && offsetof(apu_state, noise_period) == 122, "apu layout");
static_assert(offsetof(apu_state, noise_lfsr) == 126 && offsetof(apu_state, reserved131) == 131, "apu layout");

extern apu_state apu;
// The first 94 bytes of `apu` by name, in the order the state hash and the dump walk them.
extern const state_field apu_fields[APU_FIELD_COUNT];

// Read-only tables of the sound unit.
extern const uint8_t length_table[32];
extern const uint16_t noise_period_table[16];
extern const uint16_t noise_period_table_pal[16];
extern const uint16_t dmc_rate_table[16];
extern const uint16_t dmc_rate_table_pal[16];

// ---------------------------------------------------------------------------------------------
// Sound unit operations (emulation thread). Every operation except apu_cycle, apu_sample_irq
// and apu_power_on first runs the cycles that deferred operation has counted.
// ---------------------------------------------------------------------------------------------

// CPU write to $4000-$4017 (the bus passes only these addresses).
void apu_write(uint16_t addr, uint8_t value);
// CPU read of $4015; stores the byte into hw.internal_bus and returns it.
uint8_t apu_read_status(void);
// CPU read of $4016 (port 0) or $4017 (port 1): the serial bit only (0 or 1).
int apu_read_controller(int port);
// Stores the button byte of port (port & 1).
void hw_set_controller(unsigned port, uint8_t buttons);
// One sound-unit cycle as the clock runs it (profile counting, then apu_cycle_run).
void apu_cycle(void);
// The cycle proper.
void apu_cycle_run(void);
// Samples the IRQ line into hw.irq_line and returns it (clock's IRQ sampling tick).
uint8_t apu_sample_irq(void);
// frame_irq_out or dmc_irq.
bool apu_irq_output(void);
uint16_t apu_noise_lfsr(void);
// The five channel levels (pulse 1, pulse 2, triangle, noise, DMC) with the mute mask applied.
void apu_channel_levels(uint8_t levels[5]);
// Power-on: clears the output state (except its unobserved mask), the deferred operation and
// the record, then sets the power-on values.
void apu_power_on(void);
// Reset button: what the 2A03 does when the console's reset line is pulled (channels silenced
// as by a $4015 write of 0, the frame counter restarted with its mode kept, the frame and DMC
// interrupts cleared, the triangle and DMC output kept). The CPU's own reset entry is separate.
void apu_reset(void);
// Hands out the 132-byte record for save states (syncs; *size = 132).
apu_state *apu_state_ptr(uint64_t *size);
// Folds the named fields into the machine's running hash.
uint64_t apu_state_hash(uint64_t h);
// Writes the "apu." lines of the text dump.
void apu_state_dump(FILE *file);
// Checks a record that a state loader is about to install: every index-like field in range
// (sequence steps, bit counts, delays, DMC rate, parity, flags). Returns 1 when valid, else 0
// with a message. Every value a running machine can reach is accepted.
int apu_state_validate(const apu_state *state, char *msg, size_t msg_size);

// ---------------------------------------------------------------------------------------------
// DMA arbitration (called by the machine clock every CPU cycle)
// ---------------------------------------------------------------------------------------------

// True when the current CPU cycle reads and a sprite DMA or a sample fetch wants it.
bool dma_wants_cycle(void);
// Performs one stolen cycle (halt, alignment, sample fetch, sprite read or write).
void dma_cycle(void);
// End of every CPU cycle, stolen or not: an implicit-abort request lasts one cycle.
void dma_end_of_cycle(void);
bool hw_oam_dma_active(void);
// A sprite DMA charged at once to the deferred sound unit: called by the clock before it runs
// the stolen cycles of a sprite DMA. When nothing the sound unit does can be observed during the
// transfer (deferred operation, band-limited or no output, no sample fetch request and no
// interrupt change within the longest transfer), the stolen cycles only count the sound unit's
// cycles, as a native interval does: the DMA takes its cycle parity from the counted cycles
// instead of running them, and the IRQ sampling does not run them either; returns true then.
// apu_oam_transfer_end runs nothing itself: it makes the next sample catch the unit up.
bool apu_oam_transfer_begin(void);
void apu_oam_transfer_end(void);
// 0 no sprite DMA; 1/2/3 how the transfer stands (see the bulk form below); *page = source page.
int apu_oam_transfer_status(uint8_t *page);
// Bulk sprite transfer over up to n cycles from a 2 KB memory image; returns cycles consumed.
uint32_t apu_oam_transfer_run(uint32_t n, const uint8_t *memory, uint8_t *out_bytes, uint32_t *out_count,
                              uint32_t *first_write, uint8_t *bus_value, uint8_t *reading);

// ---------------------------------------------------------------------------------------------
// Audio output
// ---------------------------------------------------------------------------------------------

enum : uint32_t {
    AUDIO_RING_SIZE = 32768,
    AUDIO_BAND_HISTORY = 256,
    AUDIO_KERNEL_PHASES = 257,
    AUDIO_KERNEL_TAPS = 65,
    APU_OUTPUT_BLOB_SIZE = 67728,
    APU_OUTPUT_BLOB_VERSION = 2,
};

struct audio_output_state {
    uint8_t enabled;                       // output is on
    int32_t console;                       // 1 NES, 2 Famicom (filters in effect)
    int32_t synthesis;                     // 0 box average, 1 band-limited
    double cycles_per_sample;              // CPU clock / sample rate
    double box_phase;                      // CPU cycles since the last sample
    double box_sum;                        // sum of the levels since the last sample
    uint32_t box_count;                    // number of levels summed
    uint64_t band_time;                    // CPU cycles fed since enabling
    int64_t band_next;                     // index of the next output sample
    double band_last;                      // level of the previous cycle
    double band_sum;                       // running sum of emitted deltas
    double band_delta[AUDIO_BAND_HISTORY]; // pending deltas by sample index mod 256
    double hp1_in, hp1_out;                // 90 Hz high-pass
    double hp2_in, hp2_out;                // 440 Hz high-pass
    double lp_out;                         // 14 kHz low-pass
    double hp1_k, hp2_k, lp_k;             // NES filter coefficients
    double fam_in, fam_out;                // 37 Hz high-pass (Famicom)
    double fam_k;
    int16_t ring[AUDIO_RING_SIZE];  // output samples
    uint32_t ring_write, ring_read; // 0..32767
    float pulse_mix[31];
    float tnd_mix[203];
    double mix_level;       // last mixed level of the five channels
    uint8_t levels_dirty;   // a channel level may have changed since mix_level
    uint8_t last_dmc_level; // dmc_level at that time
    uint32_t unobserved;    // reasons nobody listens; nonzero suppresses samples
};

extern audio_output_state audio;
extern uint8_t audio_mute_mask; // bits 0-4 mute pulse 1, pulse 2, triangle, noise, DMC
extern uint64_t unobserved_spans;
extern uint64_t unobserved_output_cycles;

// Turns output on when enable and rate > 0, else off (the ring keeps its content).
void apu_audio_enable(bool enable, int rate);
// Copies up to count samples out of the ring; returns the number copied.
uint32_t apu_audio_read(int16_t *out, uint32_t count);
// Stores the synthesis request (1 band-limited, else box) for the next enable; returns it.
bool apu_set_audio_synthesis(int mode);
int apu_audio_synthesis(void);
// Console variant 0 by cartridge, 1 NES, 2 Famicom; values above 2 are ignored.
void apu_set_console(int variant);
int apu_console(void);
void apu_set_audio_mute(unsigned mask);
uint32_t rez_audio_output_unobserved(uint32_t bits, bool set);
// Writes the 67,728-byte blob when dst is non-null and size is large enough; always returns
// the blob size.
uint32_t apu_output_save(void *dst, uint32_t size);
// Validates a blob (and with apply, installs it). Returns 0 and changes nothing when the blob
// is malformed (size, version, ranges, non-finite values, a rate other than the current one).
bool apu_output_load(const void *src, uint32_t size, bool apply);
// Test entry points: feed one CPU-cycle level into the synthesis; pass one value to the ring.
void apu_debug_synthesis_level(double level);
void apu_debug_emit(double value);

// Called by the sound unit once per cycle with the mixed level; audio_emit finishes a sample.
void audio_output_cycle(double level);
void audio_emit(double value);
// Per-cycle mixing step of the sound unit (mix, board term, synthesis).
void audio_mix_cycle(void);
// Marks the cached mixed level stale.
static inline void audio_mark_dirty(void) { audio.levels_dirty = 1; }

// ---------------------------------------------------------------------------------------------
// Deferred operation and native-interval questions
// ---------------------------------------------------------------------------------------------

extern uint8_t apu_operation_active;   // the clock counts cycles instead of running them
extern uint32_t apu_operation_pending; // counted cycles not yet run
extern int32_t apu_operation_deadline; // pending count from which observers must sync
extern uint64_t apu_native_event_cycles;
extern uint64_t apu_native_event_spans;
extern uint64_t hr_apu_calls;
extern uint64_t hr_audio_cycles;
extern uint64_t hr_apu_iv_cycles;

bool rez_apu_operation_available(void);
bool rez_apu_operation_select(bool on);
// Runs all pending cycles; returns at once inside a running batch or when nothing is pending.
void apu_operation_sync(void);
// Decides eligibility and resets the counters (part of apu_power_on).
void apu_operation_power_on(void);
void apu_native_interval_run(uint32_t n);
uint32_t apu_native_interval_limit(uint32_t n);
bool apu_native_interval_ready(void);
bool apu_native_transfer_ready(void);
bool apu_native_masked_irq_ready(void);
int hr_apu_block_reason(void);
void hr_apu_print(void);
void apu_debug_set_dmc_timer(uint16_t t);
void apu_debug_set_noise(uint16_t lfsr, uint16_t timer);
// 14 bytes: dmc_addr, dmc_bytes, dmc_timer (16-bit LE), then buffer, have_buffer, shifter,
// bits, out_silent, playing, enable, dmc_dma.
void apu_debug_dmc(uint8_t out[14]);
