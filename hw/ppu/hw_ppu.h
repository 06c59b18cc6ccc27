// Picture unit: the process-wide record `ppu`, its CPU-visible registers ($2000-$2007 mirrored
// every 8 bytes), its memories (OAM, palette RAM, nametable RAM), the picture outputs, and the
// entry points the machine clock and the CPU bus call every dot and every register access.
//
// Two implementations share the record and the register semantics: the reference unit, which
// steps dot by dot and half-dot by half-dot (reference_ppu_*), and the native span renderer
// (ppu_native_*). `ppu_native_on` tells which one runs; the ppu_* entry points dispatch on it.
//
// Everything a save state, rewind or rollback must restore lives in `ppu` (its first 4,856
// bytes are stored raw), `hw_ppu_raster` and the three picture buffers. Nothing else here is
// machine state: the reference unit's dot classification and the statistics are caches and
// counters that a restore re-derives or leaves alone.
//
// Threads: everything here belongs to the thread that runs the machine; nothing locks.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "core/hw_slots.h"

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// The native renderer's block inside `ppu` (200 bytes; saved, hashed and dumped with it).
// Times are dot-counter values; all ones means "none".
struct ppu_native_block {
    uint64_t dot_counter;       // 0: dots since power-on (starts at 1); also the decay clock while native
    uint64_t frame_base;        // 8: dot counter at line 0 dot 0 of this frame (one less after a skip)
    uint64_t s0hit_time;        // 16: dot at which s0hit becomes visible
    uint64_t overflow_time;     // 24: dot at which overflow becomes visible
    uint64_t pending_2001_time; // 32: when the $2001 enable and left-column bits land
    uint64_t pending_emph_time; // 40: when greyscale and emphasis land
    uint64_t pending_2005_time; // 48: when the last $2005 write lands
    uint64_t pending_2006_time; // 56: when the second $2006 write copies t into v
    uint64_t pending_eval_time; // 64: when eval_bg/eval_spr take the $2001 bits
    uint16_t pending_values[4]; // 72: $2001 value (twice), $2005 value, $2006 t value
    uint16_t eval_value;        // 80: $2001 value for the evaluation-enable event
    uint8_t second_2005;        // 82: the pending $2005 write was the second of a pair
    uint8_t pad83;              // 83
    uint16_t extra_scanlines;   // 84: extra-scanline count latched for this frame
    uint8_t vblank_done;        // 86: vblank was raised this frame
    uint8_t vblank_suppressed;  // 87: a $2002 read landed on this frame's vblank dot
    uint8_t a12_level;          // 88: last A12 level reported to the board
    uint8_t pad89[7];           // 89
    uint64_t copy_time;         // 96: dot of the last t-to-v copy
    uint64_t w2000_time;        // 104: dot of the last $2000 write
    uint16_t copy_old_v;        // 112: v just before the last t-to-v copy
    uint8_t old_bg_table;       // 114: bg_table before the last $2000 write
    uint8_t line_sprites;       // 115: sprites drawn this line, 0-8
    uint8_t next_sprites;       // 116: sprites for the next line, 0-8
    uint8_t line_s0;            // 117: sprite 0 on this line
    uint8_t next_s0;            // 118: sprite 0 on the next line
    uint8_t line_attr[8];       // 119
    uint8_t line_x[8];          // 127
    uint8_t line_lo[8];         // 135
    uint8_t line_hi[8];         // 143
    uint8_t next_attr[8];       // 151
    uint8_t next_x[8];          // 159
    uint8_t next_lo[8];         // 167
    uint8_t next_hi[8];         // 175
    uint8_t s0_column;          // 183: (sprite 0 X) >> 3, this line
    uint8_t next_s0_column;     // 184
    uint8_t s0_bg[3];           // 185: OR of both planes of the 3 tiles under sprite 0
    uint8_t next_s0_bg[3];      // 188
    uint8_t native_allowed;     // 191: the cartridge may use the native renderer
    uint8_t native_active;      // 192: the native renderer runs (restores ppu_native_on)
    uint8_t pal_phase;          // 193: copy of the region record's PAL phase
    uint8_t pad194[6];          // 194
};
static_assert(sizeof(ppu_native_block) == 200, "native block layout is part of the state format");

// The picture unit record. Byte positions are fixed (little-endian): the first 4,856 bytes are
// the picture unit's chunk of a machine state. Flags hold 0 or 1.
struct ppu_state {
    uint16_t scanline;             // 0: 0-239 visible, 240 post, 241-260 vblank, 261 pre (PAL 241-310, 311)
    uint16_t dot;                  // 2: 0-340
    uint8_t odd_frame;             // 4: 1 after power-on
    uint8_t skipped_dot;           // 5: odd-frame skip jumped from dot 0 to 1 of line 0
    uint8_t nmi_enable;            // 6: $2000 bit 7
    uint8_t inc32;                 // 7: $2000 bit 2
    uint8_t sprite16;              // 8: $2000 bit 5
    uint8_t sprite_table;          // 9: $2000 bit 3
    uint8_t bg_table;              // 10: $2000 bit 4
    uint8_t greyscale;             // 11: $2001 bit 0 in effect
    uint8_t emphasis;              // 12: $2001 bits 5-7 in effect (bit 0 red, 1 green, 2 blue)
    uint8_t show_bg8;              // 13
    uint8_t show_spr8;             // 14
    uint8_t show_bg;               // 15
    uint8_t show_spr;              // 16
    uint8_t eval_bg;               // 17: background enable seen by fetches and evaluation
    uint8_t eval_spr;              // 18: sprite enable seen by evaluation
    uint8_t instant_bg;            // 19: background enable seen by the OAM-corruption logic
    uint8_t instant_spr;           // 20
    uint8_t render_count;          // 21: dots since rendering was enabled, saturating at 5
    uint8_t w2001_value;           // 22
    uint8_t w2001_delay;           // 23: dots until the $2001 enable bits land (0 none)
    uint8_t w2001_emph_delay;      // 24
    uint8_t w2001_oam_delay;       // 25
    uint8_t w2001_was_rendering;   // 26
    uint8_t w2005_value;           // 27
    uint8_t w2005_delay;           // 28
    uint8_t w2006_delay;           // 29
    uint8_t copy_v;                // 30: the t-to-v copy happened on this dot
    uint8_t pad31;                 // 31
    uint16_t w2006_value;          // 32
    uint16_t w2006_old_v;          // 34
    uint16_t v;                    // 36: current VRAM address (15 bits)
    uint16_t t;                    // 38: temporary VRAM address (15 bits)
    uint8_t fine_x;                // 40: 0-7
    uint8_t addr_latch;            // 41: shared $2005/$2006 write toggle
    uint8_t vblank;                // 42
    uint8_t s0hit;                 // 43
    uint8_t s0hit_late;            // 44: the value $2002 returns
    uint8_t s0hit_pending1;        // 45
    uint8_t s0hit_pending2;        // 46
    uint8_t can_s0hit;             // 47
    uint8_t overflow;              // 48
    uint8_t overflow_late;         // 49: the value $2002 returns
    uint8_t vset;                  // 50
    uint8_t vset_latch1;           // 51
    uint8_t vset_latch2;           // 52
    uint8_t vblank_pending;        // 53
    uint8_t read2002;              // 54
    uint8_t io_bus;                // 55: open-bus latch of the register port
    uint64_t io_decay_clock;       // 56: in dots
    uint64_t io_decay_deadline[8]; // 64: per latch bit, the clock value at which it falls to 0
    uint64_t io_next_decay;        // 128: least deadline above the clock with its bit set; all ones none
    uint8_t read_buffer;           // 136: $2007 read buffer
    uint8_t oam_addr;              // 137: $2003
    uint16_t vbus;                 // 138: external bus (address bits 8-13, address-low/data 0-7)
    uint8_t octal_latch;           // 140: address bits 0-7 latched by ALE
    uint8_t ale;                   // 141
    uint8_t rd;                    // 142: 1 = read strobe active
    uint8_t wr;                    // 143: 1 = write strobe active
    uint8_t rd_sr;                 // 144: a $2007 read was requested
    uint8_t wr_sr;                 // 145: a $2007 write was requested
    uint8_t rl[5];                 // 146: read-sequence latches
    uint8_t wl[5];                 // 151: write-sequence latches
    uint8_t pd_rb;                 // 156
    uint8_t rd_ale;                // 157
    uint8_t wr_ale;                // 158
    uint8_t db_par;                // 159
    uint8_t tstep_latch;           // 160
    uint8_t blnk_latch;            // 161
    uint8_t pal_enable;            // 162
    uint8_t write_data;            // 163
    uint16_t par_chr;              // 164: pattern address register
    uint8_t fetch_data;            // 166
    uint8_t commit;                // 167: 1 tile, 2 attribute, 4 low plane, 8 high plane
    uint8_t lo_plane;              // 168
    uint8_t hi_plane;              // 169
    uint8_t attribute;             // 170: 2 bits
    uint8_t attr_latch;            // 171
    uint32_t bg_shift;             // 172: bg_lo/bg_hi interleaved (bit 2k low plane, 2k+1 high)
    uint32_t attr_shift;           // 176: attr_lo/attr_hi interleaved the same way
    uint8_t oam2[32];              // 180: secondary OAM
    uint8_t oam2_addr;             // 212: 0-31
    uint8_t oam2_full;             // 213
    uint8_t oam2_reset;            // 214: half-dots until oam2_addr/oam2_full clear
    uint8_t eval_tick;             // 215: 0-3
    uint8_t eval_wrapped;          // 216
    uint8_t eval_nine;             // 217
    uint8_t eval_odd_corrupt;      // 218
    uint8_t pad219;                // 219
    uint16_t sprite_row;           // 220
    uint8_t oam_buffer_in;         // 222
    uint8_t oam_buffer;            // 223
    uint8_t oam_latch;             // 224
    uint8_t spr_lo[8];             // 225
    uint8_t spr_hi[8];             // 233
    uint8_t spr_attr[8];           // 241
    uint8_t spr_x[8];              // 249
    uint8_t load_tile;             // 257
    uint8_t load_attr;             // 258
    uint8_t next_has_s0;           // 259
    uint8_t cur_has_s0;            // 260
    uint8_t oamc_disabled;         // 261
    uint8_t oamc_disabled_now;     // 262
    uint8_t oamc_pending;          // 263
    uint8_t oamc_index;            // 264: 0-32
    uint8_t oamc_reenabled;        // 265
    uint8_t palc_disabled;         // 266
    uint8_t palc_v_left;           // 267
    uint8_t color[4];              // 268: colour pipeline, [3] is output
    uint8_t oam[256];              // 272
    uint8_t palette[32];           // 528: 6-bit entries
    uint8_t nametable[4096];       // 560: only the first 2,048 used unless four-screen
    ppu_native_block nat;          // 4656
};
static_assert(sizeof(ppu_state) == 4856, "the picture unit record is stored raw in save states");
static_assert(offsetof(ppu_state, io_decay_clock) == 56 && offsetof(ppu_state, read_buffer) == 136 &&
                  offsetof(ppu_state, bg_shift) == 172 && offsetof(ppu_state, oam2) == 180 &&
                  offsetof(ppu_state, sprite_row) == 220 && offsetof(ppu_state, color) == 268 &&
                  offsetof(ppu_state, oam) == 272 && offsetof(ppu_state, palette) == 528 &&
                  offsetof(ppu_state, nametable) == 560 && offsetof(ppu_state, nat) == 4656,
              "picture unit record layout");

// Bytes of `ppu` stored raw by a machine state.
#define PPU_STATE_SAVED_BYTES 4856u

// One row of `ppu_fields`: a named field of `ppu` (all fields 64-bit wide in the row).
struct ppu_field {
    const char *name;
    uint64_t offset; // byte position in ppu_state
    uint64_t size;   // byte count
};
#define PPU_FIELD_COUNT 110u
extern const ppu_field ppu_fields[PPU_FIELD_COUNT];

// Spreads a byte's bits to the even bit positions of 16 bits (bit k -> bit 2k).
extern const uint16_t ppu_plane_spread8[256];

// One row of the per-line record, written at dot 1 of each visible line.
struct hw_frame_line {
    uint16_t v;     // v at that moment
    uint8_t fine_x; // 0-7
    uint8_t ctrl;   // bit 3 sprite_table, bit 4 bg_table, bit 5 sprite16
    uint8_t mask;   // $2001 layout: 0 greyscale, 1 show_bg8, 2 show_spr8, 3 show_bg, 4 show_spr, 5-7 emphasis
    uint8_t spare;  // 0
};
static_assert(sizeof(hw_frame_line) == 6, "frame-line rows are stored raw in save states");

// The native renderer's raster record (344 bytes, stored raw as its own state chunk).
struct hw_ppu_raster_state {
    uint64_t drawn_to;       // 0: dot counter when drawing last stopped
    uint8_t draw;            // 8: this frame is being drawn
    uint8_t row;             // 9: tile-cache row of the current line (0 or 1)
    uint8_t tile;            // 10
    uint8_t attr;            // 11
    uint8_t lo;              // 12
    uint8_t last_attr;       // 13
    uint8_t pipe_offset;     // 14
    uint8_t pipe_pending;    // 15
    uint8_t pipe_valid;      // 16
    uint8_t pad17[7];        // 17
    uint64_t valid[2];       // 24: bit n: slot n of that row is cached
    uint8_t tiles[2][34][4]; // 40: low plane, high plane, attribute, spare
    uint8_t pipe[32];        // 312: attribute x 4 + pattern
};
static_assert(sizeof(hw_ppu_raster_state) == 344, "raster record is stored raw in save states");

// ---------------------------------------------------------------------------------------------
// Globals
// ---------------------------------------------------------------------------------------------

#define PPU_FRAME_WIDTH 256
#define PPU_FRAME_HEIGHT 240
#define PPU_FRAME_PIXELS (PPU_FRAME_WIDTH * PPU_FRAME_HEIGHT)

extern ppu_state ppu;
// 256 x 240 pixels, row-major: bits 0-5 palette colour, bits 6-8 emphasis (R/G swapped on PAL).
extern uint16_t hw_frame_index[PPU_FRAME_PIXELS];
// 1 where the background pixel was opaque.
extern uint8_t hw_frame_bg[PPU_FRAME_PIXELS];
extern hw_frame_line hw_frame_lines[PPU_FRAME_HEIGHT];
extern hw_ppu_raster_state hw_ppu_raster;

extern uint8_t ppu_native_on; // 1 while the native renderer runs
// Which picture unit power-on chooses: 1 (default) the native renderer wherever the board allows
// it, 0 the reference unit for every board (differential runs, accuracy test drivers). Read only
// by ppu_power_on; a state load restores the implementation the state was saved with.
extern uint8_t ppu_native_enabled;
extern uint64_t ppu_native_deadline; // master time; 0 work out again, all ones none
extern uint64_t ppu_native_raster_tiles;
extern uint64_t ppu_native_sprite_dots;
extern uint64_t ppu_native_sprite_spans;

// Reference-unit statistics for the profile report.
extern uint64_t hr_dot_kind[6]; // unknown, blank, general, render, idle, render_ge253
extern uint64_t hr_tail_calls;
extern uint64_t hr_tail_dots;
extern uint64_t hr_iv_ppu_calls;
extern uint64_t hr_idle_bulk_dots;
extern uint64_t hr_raster_span_dots;
extern uint64_t hr_sprite_span_dots;
// Dots the raster span's sprite evaluation took in its steady stretches: [0] the secondary-OAM
// clear, [1] the evaluation after the OAM address wrapped.
extern uint64_t hr_eval_stretch_dots[2];
extern uint64_t hr_short_iv_dots;

// Native-renderer statistics for the profile report.
extern uint64_t pn_hr_syncs, pn_hr_spans, pn_hr_services, pn_hr_reads, pn_hr_writes;
extern uint64_t pn_hr_cart_syncs, pn_hr_lands, pn_hr_frames_drawn, pn_hr_frames_undrawn;
extern uint64_t pn_hr_lines_drawn, pn_hr_a12_offers, pn_hr_predictions, pn_hr_interval_cycles;
extern uint64_t pn_hr_oam_read_approx, pn_hr_pipe_approx, pn_hr_a12_prg_edges, pn_hr_switches;
extern uint64_t pn_hr_fallback_powerons;
// Frames the native renderer handed to the reference unit from a dot where it would have had to
// approximate, until the next start of vertical blank ("reference_handovers" in the report).
extern uint64_t pn_hr_handovers;

// ---------------------------------------------------------------------------------------------
// Register port and memory (machine thread)
// ---------------------------------------------------------------------------------------------

// CPU read of a register ($2000-$3FFF, low three bits select); returns the data-bus value.
// Called by the CPU bus between hw_cycle_start and hw_cycle_finish; may advance the clock.
uint8_t ppu_read(uint16_t addr);
// CPU write of a register; may advance the clock.
void ppu_write(uint16_t addr, uint8_t value);
// The reference unit's own register entry points (same contract).
uint8_t reference_ppu_read(uint16_t addr);
void reference_ppu_write(uint16_t addr, uint8_t value);

// Power-on: reference_ppu_power_on, then the implementation choice. Run by the machine's
// power-on after the board's power-on and before the first dot.
void ppu_power_on(void);
// Clears and initialises the record and the picture buffers.
void reference_ppu_power_on(void);
// Re-derives renderer state after a state load, a snapshot restore, or a mod's CHR, nametable
// or cartridge upload. Call ppu_state_validate on loaded bytes first.
void ppu_state_reloaded(void);
void reference_ppu_state_reloaded(void);

// Checks that every index-like field of a record (dot, scanline, fine x, OAM and secondary OAM
// indexes, sequencer latches, delays, ...) is in range, so that a restored record cannot index
// outside the unit's memories. Returns 1 when the record may be restored; 0 with a message in
// msg (always terminated) naming the first bad field. Does not change anything.
int ppu_state_validate(const ppu_state *s, char *msg, size_t msg_size);
// The same for the native renderer's raster record (tile-cache row, pipe offset, attributes,
// valid-slot masks), restored raw beside the picture unit record.
int hw_ppu_raster_validate(const hw_ppu_raster_state *r, char *msg, size_t msg_size);

// Bulk OAM store (sprite DMA into $2004 without clocking the unit).
// How many OAM bytes may be stored in bulk now (0 outside lines 240-260, PAL 240-264).
uint32_t ppu_oam_store_window(void);
// Saves the open-bus latch and its decay state.
void ppu_oam_store_begin(void);
// Restores that state and stores `length` bytes through the $2004 path, with the open-bus decay
// of the span applied (first gap before the first byte, 6 dots between bytes).
void ppu_oam_store_commit(const uint8_t *bytes, uint32_t length, uint32_t first_gap_dots, uint32_t total_dots);
// Open-bus decay over `dots` dots at once (same result as dot-by-dot).
void io_bus_decay_span(uint64_t dots);

// Content-write hook (the ppu_write slot of core/hw_slots.h): hook(register, address, value,
// increment); register 6 with the new t on a second $2006 write, 7 with v on a $2007 write.
// Null removes it. Never called during an isolated mod call.
void rez_mod_set_ppu_write_hook(ppu_write_hook_fn hook);

// Sets (set != 0) or clears `bits` of the picture-unobserved mask; returns the previous mask.
uint32_t rez_picture_unobserved(uint32_t bits, int set);
// The per-line records and the background-opaque bytes of the last frame.
const hw_frame_line *rez_frame_lines(void);
const uint8_t *rez_frame_bg_opaque(void);

// ---------------------------------------------------------------------------------------------
// Clocking (machine clock)
// ---------------------------------------------------------------------------------------------

// One dot / one half-dot from the machine clock; nothing while native.
void ppu_dot(void);
void ppu_half_dot(void);
// The rest of a CPU cycle's dots (ticks 1-11, NTSC, alignment class 0-3) in one call, including
// the NMI and IRQ samples. Returns 1 when the whole cycle was clocked, 0 when the clock must
// process the ticks itself.
int ppu_clock_cpu_tail(unsigned align_class);
void reference_ppu_dot(void);
void reference_ppu_half_dot(void);
int reference_ppu_clock_cpu_tail(unsigned align_class);

// 1 (default): the reference unit's interval runs take their fast paths (vertical-blank bulk
// advance, raster span, sprite span); 0: every dot is stepped through the general path. Both
// give the same machine state; the switch exists for differential tests and benchmarks.
extern uint8_t reference_ppu_fast_paths;

// CPU cycles the machine may run without clocking the unit, and the accounting for such a run.
uint16_t ppu_native_interval_limit(void);
void ppu_native_interval_run(uint32_t cycles, unsigned align_class);
uint16_t reference_ppu_native_interval_limit(void);
void reference_ppu_native_interval_run(uint32_t cycles, unsigned align_class);

// Native renderer services (master time in ticks).
void ppu_native_service(uint64_t time);
void ppu_native_observe(void);
// Board-write bracket from the CPU bus: phase 0 before the board sees the write, 1 after.
void ppu_native_cart_write(uint16_t addr, int phase);

// Implementation names: "NATIVE" and "HLE".
const char *rez_ppu_implementation(void);
const char *reference_rez_ppu_implementation(void);

// ---------------------------------------------------------------------------------------------
// Hash, dump, profile
// ---------------------------------------------------------------------------------------------

// Mixes the record (fields of ppu_fields, background words in split form) into h.
uint64_t ppu_state_hash(uint64_t h);
// Writes one "ppu.<name> <hex bytes>" line per field of ppu_fields.
void ppu_state_dump(FILE *file);
// Why a native interval ends here (0-6, the picture-unit reason columns of the profile report).
// no_limit: the caller has just found ppu_native_interval_limit() 0, with nothing changed since.
unsigned hr_ppu_reason(int no_limit = 0);
// The picture unit's lines of the profile report.
void hr_ppu_print(void);
