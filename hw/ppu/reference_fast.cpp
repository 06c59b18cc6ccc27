// Fast paths of the reference picture unit inside native intervals: the vertical-blank bulk
// advance, the raster span and the sprite span. Each leaves the record, the picture buffers, the
// board and the statistics-free machine state exactly as dot-by-dot stepping would; the general
// path in hw/ppu/reference.cpp is the definition, and the differential tests compare the two.
//
// Both kinds first run one CPU cycle (three dots, three half-dots) through the general path.
// After it every latch that the quiet window holds constant (the $2007 sequencer's strobes, the
// vertical-blank latches, copy_v, blnk_latch, pal_enable, the colour pipeline in vertical blank)
// has taken its steady value, so the fast part only touches what changes from dot to dot.
#include "hw/ppu/hw_ppu_internal.h"
#include "hw/ppu/sprite_evaluation.h"

uint8_t reference_ppu_fast_paths = 1;

namespace {

// ---- the general path for a few CPU cycles ---------------------------------------------------

// Runs CPU cycles [first, first + count) of an interval that started at `start`, dot by dot in
// the order of the alignment class; each tick's CPU cycle number is in hw.cycles while it runs.
void general_cycles(uint64_t start, uint32_t first, uint32_t count, unsigned a)
{
    for (uint32_t c = first; c < first + count; c++) {
        hw.cycles = start + c;
        for (unsigned t = 1; t <= 12; t++) {
            if (t == 12)
                hw.cycles = start + c + 1;
            const unsigned r = (t + a) & 3;
            if (r == 0)
                ppu_dot();
            else if (r == 2)
                ppu_half_dot();
        }
    }
}

// ---- vertical blank ---------------------------------------------------------------------------

// `dots` more dots of an idle line (lines 240-260 before dot 338, sequencer at rest, nothing
// pending) after at least one full CPU cycle of them has run: only counters move.
void idle_bulk(uint32_t dots)
{
    ppu.dot = (uint16_t)(ppu.dot + dots);
    ppu.nat.dot_counter += dots;
    hw_zapper.dot_clock += dots;
    ppu.overflow_late = ppu.overflow;
    ppu.s0hit_late = ppu.s0hit;
    if (!ppu_eval_any()) {
        // Outside the rendering lines with rendering off, sprite X counters still count down.
        for (unsigned i = 0; i < 8; i++)
            ppu.spr_x[i] = ppu.spr_x[i] > dots ? (uint8_t)(ppu.spr_x[i] - dots) : 0;
    }
    io_bus_decay_span(dots);
    hr_idle_bulk_dots += dots;
}

// ---- render span ------------------------------------------------------------------------------

struct span_context {
    uint64_t start;     // hw.cycles when the interval began
    unsigned align;     // alignment class
    bool raster;        // direct fetches
    bool watch;         // the board watches the bus address
    unsigned line;      // the visible line being drawn
    uint8_t mask;       // stored-pixel mask (greyscale)
    uint16_t emphasis;  // emphasis bits of the stored pixel
    const uint8_t *spr; // prepared sprite pixels, index = dot - first_dot
    unsigned first_dot; // dot of spr[0]
};

inline void drive(uint16_t addr)
{
    ppu.vbus = addr & 0x3FFF;
    ppu.octal_latch = (uint8_t)addr;
    ppu.ale = 1;
}

inline void fetched(uint8_t b)
{
    ppu.fetch_data = b;
    ppu.vbus = (uint16_t)((ppu.vbus & 0x3F00) | b);
}

// The background fetch of a dot (dots 1-256), raster form.
inline void raster_fetch(unsigned dot)
{
    ppu_background_fetch_dot(dot, drive, [](unsigned phase) {
        if (phase <= 3) {
            fetched(ppu_raster_nt_read(ppu_latched_addr()));
            return;
        }
        fetched(ppu_raster_pattern_read(ppu_latched_addr()));
        if (phase == 7)
            ppu_native_raster_tiles++;
    });
}

// The background fetch of a dot through the board (the general bus).
inline void board_fetch(unsigned dot)
{
    ppu_background_fetch_dot(
        dot, [](uint16_t addr) { ppu_bus_drive(addr); }, [](unsigned) { ppu_bus_fetch(); });
}

// Commits of a half-dot between dots 1 and 255 (the tile number comes from the fetched byte), on
// the record or on a copy of its fetch registers: `r` has the record's fields of those names, and
// the background shift words are set through shift_load(planes) (the low 16 bits of the pattern
// word take the two planes).
template <class Regs, class ShiftLoad>
[[gnu::always_inline]] inline void commit_tile_fetches(Regs &r, ShiftLoad shift_load)
{
    const uint8_t c = r.commit;
    if (c & 1)
        r.par_chr = (uint16_t)(r.fetch_data << 4);
    if (c & 2)
        r.attribute = ppu_attr_field(r.fetch_data, r.v);
    if (c & 4)
        r.lo_plane = r.fetch_data;
    if (c & 8) {
        r.hi_plane = r.fetch_data;
        shift_load(ppu_plane_spread8[r.lo_plane] | (uint32_t)ppu_plane_spread8[r.hi_plane] << 1);
        r.attr_latch = r.attribute;
        if ((r.v & 31) == 31)
            r.v = (uint16_t)((r.v & ~31) ^ 0x0400);
        else
            r.v++;
    }
    r.commit = 0;
}

inline void commit_fetches(void)
{
    commit_tile_fetches(ppu, [](uint32_t planes) { ppu_shift_words_load(planes); });
}

// The sprite evaluation's share of a span dot (a visible line with rendering on): the
// secondary-OAM reset countdown, the evaluation step, and the reset armed at dot 63.
inline void span_evaluation_dot(unsigned dot)
{
    if (ppu.oam2_reset && --ppu.oam2_reset == 0) {
        ppu.oam2_addr = 0;
        ppu.oam2_full = 0;
    }
    ppu_sprite_eval::step(dot, false, true);
    if (dot == 63)
        ppu.oam2_reset = 3;
}

// One dot of the span (dots 9-249 of a visible line with rendering on).
inline void span_dot(const span_context &s, unsigned dot, uint64_t cycle)
{
    ppu.dot = (uint16_t)dot;
    ppu.nat.dot_counter++;
    ppu.overflow_late = ppu.overflow; // the flags as they stood before this dot
    ppu.s0hit_late = ppu.s0hit;

    // Sprite evaluation runs on its own state; nothing below reads it.
    span_evaluation_dot(dot);

    hw.cycles = cycle;
    if (s.raster)
        raster_fetch(dot);
    else
        board_fetch(dot);

    // Colour pipeline: the pixel composed three dots ago is stored now.
    const uint8_t colour_out = ppu_colour_pipe_step();
    const unsigned row = s.line * PPU_FRAME_WIDTH;
    const uint16_t stored = (uint16_t)((colour_out & s.mask) | s.emphasis);
    hw_frame_index[row + dot - 4] = stored;
    if (rez_background_enabled)
        hw_slots.background_output(row + dot - 4, s.emphasis >> 6, ppu.greyscale);
    if (hw_zapper.port)
        hw_zapper_pixel((int)(dot - 4), (int)s.line, stored);

    // Composition (dot > 8, so the left-column switches do not apply).
    unsigned bg = 0, bg_attr = 0;
    if (ppu.show_bg) {
        const unsigned shift = 30 - 2 * (ppu.fine_x & 7);
        bg = (ppu.bg_shift >> shift) & 3;
        bg_attr = (ppu.attr_shift >> (shift - 16)) & 3;
    }
    hw_frame_bg[row + dot - 1] = bg != 0;
    unsigned index;
    const uint8_t sprite = s.spr[dot - s.first_dot];
    if (sprite) {
        const unsigned slot = sprite >> 2, sp = sprite & 3;
        if (slot == 0 && bg && ppu.cur_has_s0 && ppu.can_s0hit) {
            ppu.s0hit_pending1 = 1;
            ppu.can_s0hit = 0;
        }
        if (bg == 0 || !(ppu.spr_attr[slot] & 0x20))
            index = 16 + (ppu.spr_attr[slot] & 3) * 4 + sp;
        else
            index = bg_attr * 4 + bg;
    } else {
        index = bg ? bg_attr * 4 + bg : 0;
    }
    ppu_colour_set(ppu.palette[ppu_palette_index(index)] & 0x3F);
    if (rez_background_enabled)
        ppu_background_pipe_set(ppu.palette[ppu_palette_index(bg ? bg_attr * 4 + bg : 0)] & 0x3F);

    ppu.rd = !(dot & 1);
    ppu.ale = dot & 1;
    ppu.oam_latch = ppu.oam_buffer;
    hw_zapper.dot_clock++;
    if (s.watch && (!s.raster || !((dot - 1) & 1)))
        ppu_board_watch(ppu_latched_addr());
}

// The half-dot after a span dot.
inline void span_half_dot(void)
{
    ppu_shift_words_step();
    if (ppu.oam2_reset && --ppu.oam2_reset == 0) {
        ppu.oam2_addr = 0;
        ppu.oam2_full = 0;
    }
    if (ppu.commit)
        commit_fetches();
    ppu.oam_buffer = ppu.oam_buffer_in;
    if (ppu.s0hit_pending2) {
        ppu.s0hit = 1;
        ppu.s0hit_pending2 = 0;
    }
    if (ppu.s0hit_pending1) {
        ppu.s0hit_pending2 = 1;
        ppu.s0hit_pending1 = 0;
    }
    ppu.ale = 0;
}

// Lays down the sprite pixels of dots first..first+count-1 (lowest slot wins), then leaves the
// X counters and pattern registers as `count` dots of shifting would.
void prepare_sprites(uint8_t *out, unsigned count)
{
    for (unsigned k = 0; k < count; k++)
        out[k] = 0;
    for (int i = 7; i >= 0; i--) {
        const unsigned x = ppu.spr_x[i];
        if (ppu.show_spr && x < count) {
            const uint8_t lo = ppu.spr_lo[i], hi = ppu.spr_hi[i];
            const unsigned end = x + 8 < count ? x + 8 : count;
            for (unsigned k = x; k < end; k++) {
                const unsigned bit = 7 - (k - x);
                const unsigned p = ((hi >> bit) & 1) << 1 | ((lo >> bit) & 1);
                if (p)
                    out[k] = (uint8_t)(i * 4 + p);
            }
        }
        if (x >= count) {
            ppu.spr_x[i] = (uint8_t)(x - count);
        } else {
            const unsigned shifts = count - x;
            ppu.spr_x[i] = 0;
            ppu.spr_lo[i] = shifts >= 8 ? 0 : (uint8_t)(ppu.spr_lo[i] << shifts);
            ppu.spr_hi[i] = shifts >= 8 ? 0 : (uint8_t)(ppu.spr_hi[i] << shifts);
        }
    }
    ppu_native_sprite_spans++;
    ppu_native_sprite_dots += count;
}

// The raster span in two passes over the same dots, for a raster board with no picture observer
// beyond the picture buffers (no background capture, no Zapper): first the sprite evaluation,
// which runs on its own state (secondary OAM, the OAM address and buffers, the overflow flag);
// then the background fetches, the shifters and the pixels, with that state held in locals and
// stored once at the end. Each pass takes its dots and half-dots in the order of the loop in
// render_span, so the record ends as it would there.
// Whether the evaluation's steady stretches may run on their own: nothing pending that the
// general step would act on (the secondary-OAM reset countdown, an OAM row copy to arm or to
// make) and rendering on as the instant enables see it.
inline bool evaluation_steady(void)
{
    return !ppu.oam2_reset && !ppu.oamc_pending && !ppu.oamc_disabled && !ppu.oamc_disabled_now && ppu_instant_any();
}

// Dots [dot, dot + n) of the secondary-OAM clear (2 <= dot, dot + n <= 63) in the steady state:
// odd dots read $FF, even dots store the buffer into secondary OAM and step its address. `last`:
// the span's last dot is among them and its half-dot is not run here.
void clear_stretch(unsigned dot, uint32_t n, bool last)
{
    uint8_t buffer = ppu.oam_buffer, in = ppu.oam_buffer_in, latch = ppu.oam_latch;
    uint8_t addr = ppu.oam2_addr, full = ppu.oam2_full;
    for (uint32_t k = 0; k < n; k++, dot++) {
        if (dot & 1) {
            in = 0xFF;
        } else {
            ppu.oam2[addr & 31] = buffer;
            if (!full) {
                addr = (uint8_t)((addr + 1) & 31);
                full = addr == 0;
            }
        }
        latch = buffer;
        if (!last || k + 1 < n)
            buffer = in;
    }
    ppu.overflow_late = ppu.overflow;
    ppu.oam_latch = latch;
    ppu.oam_buffer = buffer;
    ppu.oam_buffer_in = in;
    ppu.oam2_addr = addr;
    ppu.oam2_full = full;
}

// Dots [dot, dot + n) of the evaluation after the OAM address wrapped (66 <= dot, dot + n <= 257)
// in the steady state: odd dots read OAM, even dots step the address to the next sprite and read
// the secondary-OAM byte at its address, which no longer moves.
void wrapped_stretch(unsigned dot, uint32_t n, bool last)
{
    uint8_t buffer = ppu.oam_buffer, in = ppu.oam_buffer_in, latch = ppu.oam_latch;
    unsigned a = ppu.oam_addr;
    const uint8_t second = ppu.oam2[ppu.oam2_addr & 31];
    for (uint32_t k = 0; k < n; k++, dot++) {
        if (dot & 1) {
            in = ppu.oam[a];
        } else {
            a = (a + 4) & 0xFC;
            in = second;
        }
        latch = buffer;
        if (!last || k + 1 < n)
            buffer = in;
    }
    ppu.overflow_late = ppu.overflow;
    ppu.oam_addr = (uint8_t)a;
    ppu.oam_buffer = buffer;
    ppu.oam_buffer_in = in;
    ppu.oam_latch = latch;
}

void raster_span_evaluation(unsigned first_dot, uint32_t dots, bool half_first)
{
    const auto half = [] {
        if (ppu.oam2_reset && --ppu.oam2_reset == 0) {
            ppu.oam2_addr = 0;
            ppu.oam2_full = 0;
        }
        ppu.oam_buffer = ppu.oam_buffer_in;
    };
    if (half_first)
        half();
    const uint32_t halves = half_first ? dots - 1 : dots; // dots followed by their half-dot here
    for (uint32_t k = 0; k < dots;) {
        const unsigned dot = first_dot + k;
        if (evaluation_steady()) {
            uint32_t n = 0;
            if (dot >= 2 && dot <= 62) {
                n = 63 - dot < dots - k ? 63 - dot : dots - k;
                clear_stretch(dot, n, half_first && k + n == dots);
                hr_eval_stretch_dots[0] += n;
            } else if (dot >= 66 && dot <= 256 && ppu.eval_wrapped && !ppu.eval_odd_corrupt) {
                n = 257 - dot < dots - k ? 257 - dot : dots - k;
                wrapped_stretch(dot, n, half_first && k + n == dots);
                hr_eval_stretch_dots[1] += n;
            }
            if (n) {
                k += n;
                continue;
            }
        }
        ppu.overflow_late = ppu.overflow;
        span_evaluation_dot(dot);
        ppu.oam_latch = ppu.oam_buffer;
        if (k < halves)
            half();
        k++;
    }
}

void raster_span_pixels(const span_context &s, uint32_t dots, bool half_first)
{
    // The fetch registers the commits work on, copied from the record.
    struct {
        uint16_t v, par_chr;
        uint8_t fetch_data, commit, attribute, lo_plane, hi_plane, attr_latch;
    } r = {ppu.v, ppu.par_chr, ppu.fetch_data, ppu.commit, ppu.attribute, ppu.lo_plane, ppu.hi_plane, ppu.attr_latch};
    uint16_t vbus = ppu.vbus;
    uint8_t octal = ppu.octal_latch;
    uint8_t s0p1 = ppu.s0hit_pending1, s0p2 = ppu.s0hit_pending2, s0hit = ppu.s0hit, s0hit_late = ppu.s0hit_late;
    uint8_t can_s0hit = ppu.can_s0hit;
    uint64_t shift = ppu_shift_words();
    uint32_t colour;
    memcpy(&colour, ppu.color, sizeof colour);
    const unsigned bg_table = ppu.bg_table;
    const bool show_bg = ppu.show_bg != 0, has_s0 = ppu.cur_has_s0 != 0;
    const unsigned bg_shift_at = 30 - 2 * (ppu.fine_x & 7);
    const uint8_t *const palette = ppu.palette;
    const unsigned row = s.line * PPU_FRAME_WIDTH;
    // The span's constants in locals: the byte stores into the picture buffers may alias any
    // memory, so the compiler would load fields of `s` again on every dot.
    const bool watch = s.watch;
    const uint8_t mask = s.mask;
    const uint16_t emphasis = s.emphasis;
    const uint8_t *const spr = s.spr;
    const unsigned first_dot = s.first_dot;
    const bool class0 = s.align == 0;
    const uint32_t halves = half_first ? dots - 1 : dots; // dots followed by their half-dot here
    // What ppu_board_watch leaves out: the addresses whose A12 an A12 watch has already seen.
    const bool a12_watch = hw_board_a12_watched();
    uint64_t tiles = 0;

    const auto half = [&]() __attribute__((always_inline))
    {
        const uint32_t bg = (uint32_t)shift << 2 | 2, at = (uint32_t)(shift >> 32) << 2 | (r.attr_latch & 3u);
        shift = bg | (uint64_t)at << 32;
        if (r.commit)
            commit_tile_fetches(r, [&](uint32_t planes) { shift = (shift & ~0xFFFFull) | (planes & 0xFFFFu); });
        if (s0p2) {
            s0hit = 1;
            s0p2 = 0;
        }
        if (s0p1) {
            s0p2 = 1;
            s0p1 = 0;
        }
    };
    const auto drive = [&](uint16_t addr) __attribute__((always_inline))
    {
        vbus = addr & 0x3FFF;
        octal = (uint8_t)addr;
    };
    const auto fetched = [&](uint8_t b) __attribute__((always_inline))
    {
        r.fetch_data = b;
        vbus = (uint16_t)((vbus & 0x3F00) | b);
    };
    const auto latched = [&]() __attribute__((always_inline)) { return (uint16_t)((vbus & 0x3F00) | octal); };

    if (half_first)
        half();
    const uint64_t base = s.start + 1;
    unsigned dot = s.first_dot - 1;
    for (uint32_t k = 0; k < dots; k++) {
        ++dot;
        s0hit_late = s0hit;
        switch ((dot - 1) & 7) {
        case 0:
            drive(ppu_nt_fetch_addr(r.v));
            break;
        case 1:
            fetched(ppu_raster_nt_read(latched()));
            r.commit |= 1;
            break;
        case 2:
            drive(ppu_attr_fetch_addr(r.v));
            break;
        case 3:
            fetched(ppu_raster_nt_read(latched()));
            r.commit |= 2;
            break;
        case 4:
            drive(ppu_bg_pattern_addr(bg_table, r.par_chr, r.v));
            break;
        case 5:
            fetched(ppu_raster_pattern_read(latched()));
            r.commit |= 4;
            break;
        case 6:
            drive((uint16_t)(ppu_bg_pattern_addr(bg_table, r.par_chr, r.v) | 8));
            break;
        case 7:
            fetched(ppu_raster_pattern_read(latched()));
            r.commit |= 8;
            tiles++;
            break;
        }

        // Colour pipeline: the pixel composed three dots ago is stored now.
        colour = colour << 8 | (colour & 0xFFu);
        hw_frame_index[row + dot - 4] = (uint16_t)(((colour >> 24) & mask) | emphasis);

        // Composition (dot > 8, so the left-column switches do not apply).
        unsigned bg = 0, bg_attr = 0;
        if (show_bg) {
            bg = ((uint32_t)shift >> bg_shift_at) & 3;
            bg_attr = ((uint32_t)(shift >> 32) >> (bg_shift_at - 16)) & 3;
        }
        hw_frame_bg[row + dot - 1] = bg != 0;
        unsigned index;
        const uint8_t sprite = spr[dot - first_dot];
        if (sprite) {
            const unsigned slot = sprite >> 2, sp = sprite & 3;
            if (slot == 0 && bg && has_s0 && can_s0hit) {
                s0p1 = 1;
                can_s0hit = 0;
            }
            if (bg == 0 || !(ppu.spr_attr[slot] & 0x20))
                index = 16 + (ppu.spr_attr[slot] & 3) * 4 + sp;
            else
                index = bg_attr * 4 + bg;
        } else {
            index = bg ? bg_attr * 4 + bg : 0;
        }
        colour = (colour & ~0xFFu) | (palette[ppu_palette_index(index)] & 0x3Fu);

        if (watch && !((dot - 1) & 1)) {
            const uint16_t addr = latched();
            if (!a12_watch || ((addr >> 12) & 1u) != hw_cart.a12) {
                // The board sees the address at this dot's CPU cycle, with the position it may
                // ask for.
                ppu.dot = (uint16_t)dot;
                ppu.vbus = vbus;
                ppu.octal_latch = octal;
                hw.cycles = base + k / 3 + (class0 && k % 3 == 2 ? 1 : 0);
                hw_cart_ppu_addr_watched(addr);
            }
        }
        if (k < halves)
            half();
    }

    ppu.dot = (uint16_t)dot;
    ppu.nat.dot_counter += dots;
    hw_zapper.dot_clock += dots;
    ppu.s0hit_late = s0hit_late;
    ppu.v = r.v;
    ppu.vbus = vbus;
    ppu.octal_latch = octal;
    ppu.par_chr = r.par_chr;
    ppu.fetch_data = r.fetch_data;
    ppu.commit = r.commit;
    ppu.attribute = r.attribute;
    ppu.lo_plane = r.lo_plane;
    ppu.hi_plane = r.hi_plane;
    ppu.attr_latch = r.attr_latch;
    ppu.s0hit_pending1 = s0p1;
    ppu.s0hit_pending2 = s0p2;
    ppu.s0hit = s0hit;
    ppu.can_s0hit = can_s0hit;
    ppu_shift_words_set(shift);
    memcpy(ppu.color, &colour, sizeof colour);
    ppu.rd = !(dot & 1);
    ppu.ale = half_first ? (uint8_t)(dot & 1) : 0;
    ppu_native_raster_tiles += tiles;
}

// CPU cycles [1, cycles) of a render-kind interval, after cycle 0 ran through the general path.
void render_span(uint64_t start, uint32_t cycles, unsigned a)
{
    uint8_t sprites[PPU_FRAME_WIDTH + 8];
    const uint32_t dots = 3 * (cycles - 1);
    span_context s;
    s.start = start;
    s.align = a;
    s.raster = ppu_raster_board();
    s.watch = hw_cart.ppu_watch != 0;
    s.line = ppu.scanline;
    s.mask = ppu.greyscale ? 0x30 : 0x3F;
    s.emphasis = (uint16_t)((ppu.emphasis & 7) << 6);
    s.first_dot = ppu.dot + 1u;
    s.spr = sprites;
    prepare_sprites(sprites, dots);

    // Classes 0 and 1 begin a cycle with the half-dot of the current dot and end it with a dot;
    // classes 2 and 3 begin with a dot and end with its half-dot. In class 0 every third dot
    // falls on the tick that belongs to the next CPU cycle.
    const bool half_first = a <= 1;
    if (s.raster && !rez_background_enabled && !hw_zapper.port) {
        raster_span_evaluation(s.first_dot, dots, half_first);
        raster_span_pixels(s, dots, half_first);
        io_bus_decay_span(dots);
        hr_raster_span_dots += dots;
        return;
    }
    const uint64_t base = start + 1;
    unsigned dot = ppu.dot;
    if (half_first)
        span_half_dot();
    for (uint32_t k = 0; k < dots; k++) {
        const uint64_t cycle = base + k / 3 + (a == 0 && k % 3 == 2 ? 1 : 0);
        span_dot(s, ++dot, cycle);
        if (!half_first || k + 1 < dots)
            span_half_dot();
    }
    io_bus_decay_span(dots);
    if (s.raster)
        hr_raster_span_dots += dots;
    else
        hr_sprite_span_dots += dots;
}

} // namespace

// Called by reference_ppu_native_interval_run once it has established the window it runs in.
// window: 1 the idle (vertical-blank) window, 2 the render window; cycles fit the window.
// Returns 1 when the run was done here, 0 when the caller must step dot by dot.
int ppu_ref_fast_interval_run(int window, uint32_t cycles, unsigned align_class)
{
    if (!reference_ppu_fast_paths || ppu_pal())
        return 0;
    const unsigned a = align_class & 3;
    const uint64_t start = hw.cycles;
    if (window == 1) {
        if (cycles < 2)
            return 0;
        general_cycles(start, 0, 1, a);
        hw.cycles = start;
        idle_bulk(3 * (cycles - 1));
        hr_short_iv_dots += 3;
        return 1;
    }
    if (window == 2) {
        if (cycles <= 7)
            return 0;
        general_cycles(start, 0, 1, a);
        render_span(start, cycles, a);
        hw.cycles = start;
        hr_short_iv_dots += 3;
        return 1;
    }
    return 0;
}
