// Shared internals of the native span renderer (hw/ppu/span.cpp draws and steps line segments,
// hw/ppu/native.cpp holds the machine-facing entry points, the register port while native, the
// hand-over from the reference unit, the board's A12 reports and the deadline). Not part of the
// module's contract: include hw/ppu/hw_ppu.h elsewhere.
//
// State a save state must restore lives in `ppu` (its native block `ppu.nat`) and
// `hw_ppu_raster`. Everything declared here is a cache (object table, edge lists, the sprite line
// buffer, the IRQ prediction) that ppu_state_reloaded drops and the renderer rebuilds on demand.
#pragma once

#include "hw/ppu/hw_ppu_internal.h"

#define PN_NONE (~0ull)
#define PN_EDGE_MAX 46u
#define PN_EDGE_KINDS 1024u

// One A12 level change of a line: the dot at which the new level is on the bus.
struct pn_edge {
    uint16_t dot;
    uint8_t level; // 0 or 1
    uint8_t spare;
};
static_assert(sizeof(pn_edge) == 4, "edge entries are 4 bytes");

// The edge list of one line kind (dot-1 form, background table, sprite table mask).
struct pn_edge_list {
    uint8_t count;
    uint8_t filled;
    pn_edge edges[PN_EDGE_MAX];
};

// An OAM-port write ($2003, or a refused $2004) that landed inside a line's sprite evaluation.
#define PN_OAM_WRITES_MAX 64u
struct pn_oam_write {
    uint16_t dot;  // first evaluation dot that sees it (66-256)
    uint8_t reg;   // 3 or 4
    uint8_t value; // the $2003 value
};
static_assert(sizeof(pn_oam_write) == 4, "OAM-port write entries are 4 bytes");

// The renderer's own table: caches and board flags, rebuilt on demand, never saved.
struct pn_table_state {
    uint8_t line_count[240];   // sprites in range per evaluation line (not capped)
    uint8_t line_list[240][8]; // the first eight sprite numbers per evaluation line
    uint8_t valid;             // the two arrays above match OAM
    uint8_t height;            // sprite height the table was built for
    uint8_t line_buf[256 + 8]; // per pixel: pattern | palette << 2 | behind << 4 | sprite 0 << 5
    uint8_t line_buf_built;
    uint8_t nt_from_board;    // ask the board for nametable bytes
    uint8_t chr_direct;       // read CHR memory without calling the board
    uint8_t chr_latch;        // every background fetch must be made (CHR latch boards)
    uint8_t pred_valid;       // the IRQ prediction below holds
    uint64_t pred_dot;        // predicted board IRQ (dot counter), PN_NONE when none
    uint64_t pred_horizon;    // the prediction walked up to this dot
    uint64_t data_inc_dot;    // dot from which the last data-port increment shows in the line records
    uint16_t data_old_v;      // v before that increment
    uint8_t frame_skipped;    // this frame's line 0 began at dot 1
    uint64_t pal_write_dot;   // dot from which the last data-port palette write shows
    uint8_t pal_write_index;  // its palette entry
    uint8_t pal_old_value;    // the entry before the write
    uint64_t data_read_cycle; // CPU cycle of the last data-port read, PN_NONE when none
    uint8_t data_read_before; // the read buffer as that read found it
    uint64_t eval_switch_dot; // dot at which the evaluation enables last switched rendering on or off
    uint8_t old_sprite16;     // sprite16 before the last $2000 write (see w2000_time)
    uint8_t old_sprite_table; // sprite_table before the last $2000 write
    const char *fallback;     // why this cartridge stays on the reference unit, or null
    // The sprite evaluation of the last visible line that reached dot 65. It is taken from the
    // object table when it starts at OAM address 0 and no OAM-port write lands inside it; else
    // it is run dot by dot (exact), again from dot 65 whenever such a write lands.
    uint64_t ev_base;            // line base of that line, PN_NONE when none
    uint64_t ev_overflow_before; // the overflow time before that evaluation
    uint8_t ev_start;            // OAM address at its dot 65
    uint8_t ev_exact;            // it was run dot by dot
    uint8_t ev_mask;             // sprite table mask of its fetches (exact runs)
    uint8_t ev_count;            // writes below
    pn_oam_write ev_writes[PN_OAM_WRITES_MAX];
};
extern pn_table_state pn;

// Per-line colour of composed pixels, waiting for their output dot (x + 3 dots later).
extern uint8_t pn_line_color[256];
// Visible lines drawn in one pass from the fetched bytes to the stored row (the steady path of
// hw/ppu/span.cpp). For tests.
extern uint64_t pn_steady_lines;

// --- frame geometry ---------------------------------------------------------------------------

inline unsigned pn_frame_lines(void) { return (ppu_pal() ? 312u : 262u) + ppu.nat.extra_scanlines; }
inline uint64_t pn_frame_length(void) { return (uint64_t)pn_frame_lines() * 341u; }
// Logical scanline of a physical line of the frame (extra lines after 240 show as 240).
inline unsigned pn_logical_line(unsigned physical)
{
    const unsigned extra = ppu.nat.extra_scanlines;
    if (physical <= 240)
        return physical;
    if (physical <= 240u + extra)
        return 240;
    return physical - extra;
}
// Physical line of a logical one (line > 240 counted after the extra lines).
inline unsigned pn_physical_line(unsigned logical)
{
    return logical <= 240 ? logical : logical + ppu.nat.extra_scanlines;
}
// Dot counter of the vertical-blank dot (line 241 dot 1) of the frame starting at `base`.
inline uint64_t pn_vblank_dot(uint64_t base) { return base + (uint64_t)ppu.nat.extra_scanlines * 341u + 82182u; }

// --- time conversions -------------------------------------------------------------------------

// Machine time (master ticks) to the dot counter value the renderer must reach.
uint64_t pn_dot_of_time(uint64_t t);
// The machine time at which the dot `dot` has to be processed (deadline unit).
uint64_t pn_time_of_dot(uint64_t dot);
// The CPU cycle in which the dot `dot` is processed (cycle reported with an A12 edge).
uint64_t pn_cycle_of_dot(uint64_t dot);
// The current machine time: CPU cycle counter x 12 (PAL 16) plus the sub-cycle tick.
uint64_t pn_now_time(void);

// --- renderer (hw/ppu/span.cpp) ---------------------------------------------------------------

// Catches up to the dot counter value `target`, landing pending register effects at their dots.
void pn_sync(uint64_t target);
// Draws and steps to `target` with no register effect in between.
void pn_advance(uint64_t target);
// Builds the object table for the current sprite height.
void pn_object_table(void);
// A $2003 write or a refused $2004 write (reg 3 or 4) while native, after the catch-up to its
// dot: moves the OAM address as the evaluation or the sprite fetches under way see it, runs the
// line's evaluation again when the write lands inside it, and drops the IRQ prediction when the
// sprite fetches of 8x16 sprites may change.
void pn_oam_port_write(unsigned reg, uint8_t value);
// A $2001 write while native, before its effects are scheduled: a switch-off on a rendering line
// at a dot where the secondary OAM address is not 0 arms the OAM row copy (kept in
// ppu.oamc_pending; the renderer does not make the copy and counts pn_hr_oam_read_approx when
// rendering comes back on); a switch-on on a rendering line at alignment 1 or 2 cancels it.
void pn_mask_write(uint8_t value);
// The byte a $2004 read returns on a visible line with rendering on, after the catch-up to the
// read's dot: the evaluation's OAM buffer as the reference unit latches it. Returns 1 with
// *value set, 0 when the enables are changing or the line's evaluation is not known here.
int pn_oam_latch(uint8_t *value);
// Sprite table mask of the fetches following the evaluation of visible line `line` whose line
// base is `line_base`, when that evaluation is (or, being the next one, will be) run dot by dot:
// returns 1 with *mask set; 0 when the object table gives it (pn_sprite_mask).
int pn_exact_mask(unsigned line, uint64_t line_base, unsigned *mask);
// Board classification from the board number.
void pn_classify(void);
// The data-port increment after a $2007 access while native.
void pn_data_increment(void);
// Background pipe bookkeeping when rendering switches inside a drawn line (dot of the line).
void pn_pipe_switch(bool on, unsigned line, unsigned dot);

// --- hand-back to the reference unit (hw/ppu/handback.cpp) -------------------------------------

// Forgets the marks and the logged effects (power-on, a state load): they belong to another time.
void pn_hand_back_reset(void);
// The first dot of visible line `line` (0-239) or of the line before the pre-render line is
// about to be processed at dot counter `counter`: the registers as it finds them.
void pn_mark_line(unsigned line, uint64_t counter);
// A register write (or a $2002 or $2007 read) has had its immediate effect at the dot counter.
void pn_log_write(void);
// A delayed register effect landed at the dot counter: kind 0 the $2001 enables, 1 emphasis,
// 2 $2005 (flag: the second write of a pair), 3 the $2006 copy; value as the effect took it.
void pn_log_landing(unsigned kind, uint16_t value, uint8_t flag);
// A cartridge write that may change what the picture unit reads.
void pn_log_cart_write(void);
// A $2003 write (reg 3, value) or a $2004 write refused while rendering (reg 4).
void pn_log_oam_port(unsigned reg, uint8_t value);
// A $2001 write while native, and whether rendering was on before it.
void pn_log_mask_write(bool was_rendering);
// Whether any dot with counter value first..last lies on a visible or the pre-render line.
bool pn_lands_on_rendering_line(uint64_t first, uint64_t last);
// Hands the picture to the reference unit at the dot counter (caught up to the access under
// way), its internal state rebuilt; the native renderer takes over again at the next start of
// vertical blank. switching_on: a $2001 write switches rendering on. Returns 0, changing
// nothing, where it cannot (PAL, boards that follow the read strobe or latch on fetches, an
// isolated call, no window to rebuild from, rendering switched on after it was off since an
// earlier frame, whose leftovers in the shift registers neither unit keeps).
int pn_hand_back(bool switching_on);
// Hand-backs whose replay ended somewhere else than the native renderer had got to (v, the
// position or the sprite flags): 0 when the replay is exact. For tests.
extern uint64_t pn_handover_mismatches;

// --- board signals and deadline (hw/ppu/native.cpp) -------------------------------------------

const pn_edge_list *pn_line_edges(int dot1_form, unsigned bg_table, unsigned sprite_mask);
// Lowers *best to the earliest frame event at or after `now` of the frame starting at `base`.
void pn_frame_events(uint64_t *best, uint64_t base, unsigned extra, uint64_t now);
void pn_refresh_deadline(void);
// A12 reports of a native data-port access (old v before the increment).
void pn_data_bus(uint16_t old_v);
// A12 reports of the rendering dots [first, end) of a rendering line (rendering enabled).
void pn_report_line(unsigned line, unsigned first, unsigned end, uint64_t line_base);
// Reports an A12 level (0 or 1) at the CPU cycle of dot `dot` when it differs from the last one.
void pn_report_a12(unsigned level, uint64_t dot);
// Sprite table mask of the sprite fetches made on evaluation line `line` (0-239).
unsigned pn_sprite_mask(unsigned line);
// Drops the board IRQ prediction and asks for a new deadline.
void pn_drop_prediction(void);
// Whether the board watches the picture unit's address bus.
inline bool pn_board_watches(void) { return hw_cart.ppu_watch != 0; }

// --- entry points used by the picture unit's dispatch (hw/ppu/ppu.cpp) ------------------------

// Power-on choice after the record is initialised: reference for the boards that need it (one
// standard-error line each), native for the others while ppu_native_enabled is set.
void ppu_native_power_on(void);
// Hand-over from the reference unit: called by ppu_dot right after the reference unit processed
// line 241 dot 1 with the native renderer allowed; counter_before is the dot counter before that
// dot was counted.
void ppu_native_take_over(uint64_t counter_before);
// Re-derivation after a state load (ppu_state_reloaded).
void ppu_native_reloaded(void);
// Register port while native; hook is the content-write hook (null: none).
uint8_t ppu_native_read(uint16_t addr);
void ppu_native_write(uint16_t addr, uint8_t value, ppu_write_hook_fn hook);
// Bulk OAM store while native (ppu_oam_store_commit after its open-bus state was restored):
// the bytes go to OAM as $2004 writes would, the first after first_gap_dots and each later one
// 6 dots after the one before, with the open-bus deadlines on the dot counter; the object table
// is invalidated and, with 8x16 sprites, the IRQ prediction dropped.
void ppu_native_oam_store(const uint8_t *bytes, uint32_t length, uint32_t first_gap_dots);
// Native-interval limit and profile reason while native.
uint16_t ppu_native_limit(void);
unsigned ppu_native_reason(void);
// Why this cartridge stays on the reference unit ("none" when it does not).
const char *ppu_native_fallback(void);
