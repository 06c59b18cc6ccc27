// Picture unit record, register port and memories (first cut: the record, its field table and
// compiling entry points; the reference unit follows).
#include "hw/hw_ppu.h"

#include <string.h>

// The live record is cleared with memset here, and handback.cpp saves it whole and copies
// stretches of it by byte offset, so it must stay trivially copyable.
ppu_state ppu;
// The frame arrays lie outside ppu: copying the record back does not restore them, and power-on
// has to clear them separately.
uint16_t hw_frame_index[PPU_FRAME_PIXELS];
uint8_t hw_frame_bg[PPU_FRAME_PIXELS];
hw_frame_line hw_frame_lines[PPU_FRAME_HEIGHT];
hw_ppu_raster_state hw_ppu_raster;

uint64_t hr_dot_kind[6];
uint64_t hr_tail_calls, hr_tail_dots, hr_iv_ppu_calls, hr_idle_bulk_dots;
uint64_t hr_raster_span_dots, hr_sprite_span_dots, hr_short_iv_dots;

#define F(name, off, size) {#name, off, size}
// Offsets and sizes are literals, so a change to the layout of ppu_state must be carried into
// these rows by hand. Bytes between rows are not described: color ends at 272 and nat starts at
// 4656. With fewer rows than PPU_FIELD_COUNT the remaining entries would have null names; with
// more, the file would not compile.
const ppu_field ppu_fields[PPU_FIELD_COUNT] = {
    F(scanline, 0, 2), F(dot, 2, 2), F(odd_frame, 4, 1), F(skipped_dot, 5, 1),
    F(nmi_enable, 6, 1), F(inc32, 7, 1), F(sprite16, 8, 1), F(sprite_table, 9, 1),
    F(bg_table, 10, 1), F(greyscale, 11, 1), F(emphasis, 12, 1), F(show_bg8, 13, 1),
    F(show_spr8, 14, 1), F(show_bg, 15, 1), F(show_spr, 16, 1), F(eval_bg, 17, 1),
    F(eval_spr, 18, 1), F(instant_bg, 19, 1), F(instant_spr, 20, 1), F(render_count, 21, 1),
    F(w2001_value, 22, 1), F(w2001_delay, 23, 1), F(w2001_emph_delay, 24, 1),
    F(w2001_oam_delay, 25, 1), F(w2001_was_rendering, 26, 1), F(w2005_value, 27, 1),
    F(w2005_delay, 28, 1), F(w2006_delay, 29, 1), F(copy_v, 30, 1), F(w2006_value, 32, 2),
    F(w2006_old_v, 34, 2), F(v, 36, 2), F(t, 38, 2), F(fine_x, 40, 1), F(addr_latch, 41, 1),
    F(vblank, 42, 1), F(s0hit, 43, 1), F(s0hit_late, 44, 1), F(s0hit_pending1, 45, 1),
    F(s0hit_pending2, 46, 1), F(can_s0hit, 47, 1), F(overflow, 48, 1), F(overflow_late, 49, 1),
    F(vset, 50, 1), F(vset_latch1, 51, 1), F(vset_latch2, 52, 1), F(vblank_pending, 53, 1),
    F(read2002, 54, 1), F(io_bus, 55, 1), F(io_decay_clock, 56, 8),
    F(io_decay_deadline, 64, 64), F(read_buffer, 136, 1), F(oam_addr, 137, 1), F(vbus, 138, 2),
    F(octal_latch, 140, 1), F(ale, 141, 1), F(rd, 142, 1), F(wr, 143, 1), F(rd_sr, 144, 1),
    F(wr_sr, 145, 1), F(rl, 146, 5), F(wl, 151, 5), F(pd_rb, 156, 1), F(rd_ale, 157, 1),
    F(wr_ale, 158, 1), F(db_par, 159, 1), F(tstep_latch, 160, 1), F(blnk_latch, 161, 1),
    F(pal_enable, 162, 1), F(write_data, 163, 1), F(par_chr, 164, 2), F(fetch_data, 166, 1),
    F(commit, 167, 1), F(lo_plane, 168, 1), F(hi_plane, 169, 1), F(attribute, 170, 1),
    F(attr_latch, 171, 1), F(bg_lo, 172, 2), F(bg_hi, 174, 2), F(attr_lo, 176, 2),
    F(attr_hi, 178, 2), F(oam2, 180, 32), F(oam2_addr, 212, 1), F(oam2_full, 213, 1),
    F(oam2_reset, 214, 1), F(eval_tick, 215, 1), F(eval_wrapped, 216, 1), F(eval_nine, 217, 1),
    F(eval_odd_corrupt, 218, 1), F(sprite_row, 220, 2), F(oam_buffer_in, 222, 1),
    F(oam_buffer, 223, 1), F(oam_latch, 224, 1), F(spr_lo, 225, 8), F(spr_hi, 233, 8),
    F(spr_attr, 241, 8), F(spr_x, 249, 8), F(load_tile, 257, 1), F(load_attr, 258, 1),
    F(next_has_s0, 259, 1), F(cur_has_s0, 260, 1), F(oamc_disabled, 261, 1),
    F(oamc_disabled_now, 262, 1), F(oamc_pending, 263, 1), F(oamc_index, 264, 1),
    F(oamc_reenabled, 265, 1), F(palc_disabled, 266, 1), F(palc_v_left, 267, 1),
    F(color, 268, 4), F(nat, 4656, 200),
};
#undef F

namespace {
// Moves bit k to bit 2k and leaves the odd bits clear, so two spread bytes can be interleaved by
// shifting one left by 1. For example 0x0B (bits 0, 1 and 3) becomes 0x45 (bits 0, 2 and 6).
constexpr uint16_t spread(unsigned b)
{
    uint16_t r = 0;
    for (unsigned k = 0; k < 8; k++)
        if (b & (1u << k))
            r |= (uint16_t)(1u << (2 * k));
    return r;
}
struct spread_table {
    uint16_t v[256];
    // The array is value-initialised because a constexpr constructor before C++20 may not leave a
    // member uninitialised.
    constexpr spread_table() : v()
    {
        for (unsigned i = 0; i < 256; i++)
            v[i] = spread(i);
    }
};
constexpr spread_table spread_values;
} // namespace

// The macros list the indices 0 to 255 in order, four blocks of 64. Every element is a constant
// expression, so the table is ready before any dynamic initialiser runs.
const uint16_t ppu_hle_spread8[256] = {
#define S4(i) spread_values.v[i], spread_values.v[i + 1], spread_values.v[i + 2], spread_values.v[i + 3]
#define S16(i) S4(i), S4(i + 4), S4(i + 8), S4(i + 12)
#define S64(i) S16(i), S16(i + 16), S16(i + 32), S16(i + 48)
    S64(0), S64(64), S64(128), S64(192)
#undef S64
#undef S16
#undef S4
};

// ---- first-cut entry points (replaced by the reference unit) ----

uint8_t ppu_read(uint16_t addr) { return reference_ppu_read(addr); }
void ppu_write(uint16_t addr, uint8_t value) { reference_ppu_write(addr, value); }
// The address is ignored in both directions: a read gives back whatever io_bus holds, which is the
// last byte written through any address unless other code has changed it since.
uint8_t reference_ppu_read(uint16_t addr) { (void)addr; return ppu.io_bus; }
void reference_ppu_write(uint16_t addr, uint8_t value) { (void)addr; ppu.io_bus = value; }

void reference_ppu_power_on(void)
{
    // The whole record is cleared first, nat included, so the nonzero starting values below have
    // to come after it.
    memset(&ppu, 0, sizeof ppu);
    ppu.odd_frame = 1;
    memset(ppu.oam2, 0xFF, sizeof ppu.oam2);
    // All ones is the largest 64-bit time, so no decay is due until an earlier deadline is stored.
    ppu.io_next_decay = ~0ull;
    memset(hw_frame_index, 0, sizeof hw_frame_index);
    memset(hw_frame_bg, 0, sizeof hw_frame_bg);
    memset(hw_frame_lines, 0, sizeof hw_frame_lines);
}
// The native flag and deadline are globals outside the record, so the memset does not reach them.
// They are set here so that the machine starts on the reference unit with no native service due.
void ppu_power_on(void) { reference_ppu_power_on(); ppu_native_on = 0; ppu_native_deadline = ~0ull; }
void ppu_state_reloaded(void) { reference_ppu_state_reloaded(); }
void reference_ppu_state_reloaded(void) {}

int ppu_state_validate(const ppu_state *s, char *msg, size_t msg_size)
{
    (void)s;
    // Leaves an empty string for the caller; a null buffer or a size of 0 is not written to.
    if (msg && msg_size)
        msg[0] = 0;
    return 1;
}

uint32_t ppu_oam_store_window(void) { return 0; }
void ppu_oam_store_begin(void) {}
void ppu_oam_store_commit(const uint8_t *bytes, uint32_t length, uint32_t first_gap_dots,
                          uint32_t total_dots)
{
    (void)bytes; (void)length; (void)first_gap_dots; (void)total_dots;
}
void io_bus_decay_span(uint64_t dots) { (void)dots; }

static ppu_write_hook_fn write_hook;
void rez_mod_set_ppu_write_hook(ppu_write_hook_fn hook) { write_hook = hook; }
static uint32_t unobserved_mask;
// Returns the mask from before the call, so a caller can tell which bits it changed. With 0101
// stored and bits 0011, a nonzero set stores 0111 and a zero set stores 0100; both return 0101.
// Passing bits 0 reads the mask without changing it.
uint32_t rez_picture_unobserved(uint32_t bits, int set)
{
    const uint32_t old = unobserved_mask;
    unobserved_mask = set ? (old | bits) : (old & ~bits);
    return old;
}
// Both getters hand out the live arrays, not copies: the pointers stay valid for the whole run,
// but the contents change under the caller, and power-on zeroes them.
const hw_frame_line *rez_frame_lines(void) { return hw_frame_lines; }
const uint8_t *rez_frame_bg_opaque(void) { return hw_frame_bg; }

// These wrappers forward without testing ppu_native_on. pn_hand_back calls reference_ppu_dot and
// reference_ppu_half_dot directly, since its replay runs while that flag is still set.
void ppu_dot(void) { reference_ppu_dot(); }
void ppu_half_dot(void) { reference_ppu_half_dot(); }
int ppu_clock_cpu_tail(unsigned align_class) { return reference_ppu_clock_cpu_tail(align_class); }
void reference_ppu_dot(void) {}
void reference_ppu_half_dot(void) {}
int reference_ppu_clock_cpu_tail(unsigned align_class) { (void)align_class; return 0; }
uint16_t ppu_native_interval_limit(void) { return reference_ppu_native_interval_limit(); }
void ppu_native_interval_run(uint32_t cycles, unsigned align_class) { reference_ppu_native_interval_run(cycles, align_class); }
uint16_t reference_ppu_native_interval_limit(void) { return 0; }
void reference_ppu_native_interval_run(uint32_t cycles, unsigned align_class) { (void)cycles; (void)align_class; }
const char *reference_rez_ppu_implementation(void) { return "HLE"; }

// The running hash passes through unchanged, so the picture record does not affect a combined
// hash.
uint64_t ppu_state_hash(uint64_t h) { return h; }
void ppu_state_dump(FILE *file) { (void)file; }
unsigned hr_ppu_reason(int unused) { (void)unused; return 2; }
void hr_ppu_print(void) {}
