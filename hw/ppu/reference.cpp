// Reference picture unit: advances `ppu` one dot or one half-dot at a time as the machine clock
// calls it, modelling the chip's external bus so that boards see every fetch at its dot.
// The general path here is the definition; the fast paths of interval runs
// (hw/ppu/reference_fast.cpp) reproduce it for the vertical-blank and render windows.
#include "hw/ppu/hw_ppu_internal.h"
#include "hw/ppu/sprite_evaluation.h"
#include "core/cpu6502.h"
#include "core/hw_machine_inline.h"
#include "hw/apu/hw_apu.h"
#include <bit>
#include <string.h>

uint8_t ppu_ref_dot_kind;
uint8_t ppu_ref_replaying;

namespace {

// A $2007 read strobe on a dot where rendering also raises ALE: with ALE and Read together the
// external address latch sits in a loop through the shared data pins and keeps the byte just
// read, not the low half of the address the fetch drives; the fetch of the next dot reads from
// there. Set and used within one dot, never across dots.
bool ale_read_now;
uint8_t ale_read_byte;

inline bool rendering_eval(void) { return ppu_eval_any(); }
inline bool rendering_shown(void) { return ppu_shown_any(); }

inline bool board_follows_rd(void) { return ppu_board_follows_rd(); }

void vertical_increment(void)
{
    if (ppu.copy_v) {
        ppu.v = (uint16_t)(ppu.w2006_value & ppu.w2006_old_v);
        return;
    }
    ppu.v = ppu_increment_y(ppu.v);
}

void coarse_x_increment(void) { ppu.v = ppu_increment_x(ppu.v); }

// The chip's external bus: an address driven (ALE latches its low byte) and a fetch at the
// latched address; the raster boards' bytes are read directly.
[[gnu::always_inline]] inline void bus_drive(uint16_t addr)
{
    addr &= 0x3FFF;
    ppu.vbus = addr;
    ppu.octal_latch = ale_read_now ? ale_read_byte : (uint8_t)addr;
    ppu.ale = 1;
}

[[gnu::always_inline]] inline uint8_t bus_fetch(void)
{
    const uint16_t a = ppu_latched_addr();
    uint8_t b;
    if (a < 0x2000) {
        if (ppu.wr)
            ppu_pattern_write(a, (uint8_t)ppu.vbus);
        b = ppu_raster_board() ? ppu_raster_pattern_read(a) : ppu_pattern_read(a);
    } else if (a < 0x3F00) {
        b = ppu_raster_board() ? ppu_raster_nt_read(a) : ppu_nt_read(a);
    } else {
        b = ppu.palette[ppu_palette_index(a)];
    }
    ppu.fetch_data = b;
    ppu.vbus = (uint16_t)((ppu.vbus & 0x3F00) | b);
    return b;
}

// The close of every dot: the open-bus decay, the Zapper's clock and the board's bus watch.
// replaying: ppu_ref_replaying, read once by the dot.
inline void dot_end(bool replaying)
{
    if (replaying)
        return;
    ppu_io_decay_dot();
    hw_zapper.dot_clock++;
    ppu_board_watch(ppu_latched_addr());
}

// ---- frame timing -------------------------------------------------------------------------

void advance_position(void)
{
    unsigned dot = ppu.dot + 1u, line = ppu.scanline;
    const unsigned pre = ppu_pre_line();
    if (dot > 340) {
        dot = 0;
        // A switch-off of rendering belongs to the line it happened on: one in the previous
        // line's sprite fetches or tail does not step the OAM address in this line's evaluation.
        ppu.oamc_disabled_now = 0;
        bool new_line = true;
        if (line == 240) {
            if (hw_extra_timing.line < hw_extra_timing.scanlines) {
                hw_extra_timing.line++;
                hw_extra_timing.active = 1;
                hw_clock_recheck();
                new_line = false;
            } else {
                hw_extra_timing.active = 0;
                hw_clock_recheck();
                hw_extra_timing.line = 0;
                line = 241;
                ppu.vblank_pending = 1;
            }
        } else if (line >= pre) {
            line = 0;
        } else {
            line++;
        }
        if (new_line && (int32_t)line == hw_observe_line) {
            hw_frame_done = 1;
            hw_observe_hit = 1;
        }
        if (line == 0 && !ppu_pal() && ppu.odd_frame && rendering_eval()) {
            dot = 1;
            ppu.skipped_dot = 1;
        }
    }
    ppu.dot = (uint16_t)dot;
    ppu.scanline = (uint16_t)line;
    if (dot == 2)
        ppu.skipped_dot = 0;
    if (dot == 1 && line == 241) {
        hw_frame_end_hit = 1;
        hw_frame_done = 1;
    }
    if (dot == 340 && line == pre - 1)
        ppu.odd_frame ^= 1;
    if (dot == 1 && line == pre) {
        ppu.vblank = 0;
        ppu.s0hit = ppu.s0hit_late = 0;
        ppu.overflow = ppu.overflow_late = 0;
        ppu.can_s0hit = 1;
    }
}

// ---- $2007 access sequencer -----------------------------------------------------------------

// The latches are worked out in locals and stored once: testing bytes just stored one by one
// as a wider word would stall the store buffer on every dot.
void sequencer_dot(bool ale_dot)
{
    const uint8_t r1 = ppu.rl[1], r3 = ppu.rl[3], w1 = ppu.wl[1], w3 = ppu.wl[3];
    const uint8_t r2 = !r1, r4 = !r3, w2 = !w1, w4 = !w3;
    ppu.rl[0] = ppu.rd_sr;
    ppu.rl[2] = r2;
    ppu.rl[4] = r4;
    ppu.wl[0] = ppu.wr_sr;
    ppu.wl[2] = w2;
    ppu.wl[4] = w4;
    // D2: address phase.
    const uint8_t rd_ale = !r1 && r2 && r3, wr_ale = !w1 && w2 && w3;
    ppu.rd_ale = rd_ale;
    ppu.wr_ale = wr_ale;
    if (rd_ale | wr_ale)
        ppu_bus_drive(ppu.v);
    // D4: the read strobe; the byte at the latched address fills the read buffer.
    if (r1 && !r2 && !r3 && r4) {
        const uint16_t a = ppu_latched_addr();
        ppu.rd = 1;
        if (board_follows_rd())
            hw_cart_ppu_rd(1);
        uint8_t b;
        if (a >= 0x3F00)
            b = ppu_nt_read((uint16_t)(0x2000 | (a & 0x0FFF)));
        else if (a >= 0x2000)
            b = ppu_nt_read(a);
        else
            b = ppu_pattern_read(a);
        ppu.read_buffer = b;
        ppu.fetch_data = b;
        ppu.vbus = (uint16_t)((ppu.vbus & 0x3F00) | b);
        ppu.pd_rb = 1;
        if (ale_dot) {
            ale_read_now = true;
            ale_read_byte = b;
        }
    }
}

void sequencer_half_dot(void)
{
    const uint8_t r0 = ppu.rl[0], r2 = ppu.rl[2], r4 = ppu.rl[4], w0 = ppu.wl[0], w2 = ppu.wl[2], w4 = ppu.wl[4];
    const uint8_t r1 = !r0, r3 = !r2, w1 = !w0, w3 = !w2;
    ppu.rl[1] = r1;
    ppu.rl[3] = r3;
    ppu.wl[1] = w1;
    ppu.wl[3] = w3;
    const uint8_t rd_sr = r2 ? 0 : ppu.rd_sr, wr_sr = w2 ? 0 : ppu.wr_sr;
    ppu.rd_sr = rd_sr;
    ppu.wr_sr = wr_sr;
    // H3: the data phase of a write.
    const uint8_t db_par = w1 && w2 && !w3 && w4;
    ppu.db_par = db_par;
    if (db_par) {
        const uint16_t a = ppu_latched_addr();
        const uint8_t value = ppu.write_data;
        ppu.vbus = (uint16_t)((ppu.vbus & 0x3F00) | value);
        if (a >= 0x3F00) {
            ppu.palette[ppu_palette_index(a)] = value & 0x3F;
        } else {
            ppu.wr = 1;
            if (a >= 0x2000)
                ppu_mem_write(a, value);
            else
                ppu_pattern_write(a, value);
        }
    }
    // H4: the increment (and the read buffer reloaded from the bus).
    // A second read request taken at the first one's strobe dot (two reads on consecutive CPU
    // cycles: a page-crossing dummy read, or DMA halt and alignment reads) holds stage 1 low;
    // the first read still completes its increment, and the second then runs a sequence of
    // its own from the incremented address.
    const bool read_step = (r1 && r3 && r4) || (ppu.pd_rb && !r1 && !r2 && r3 && r4);
    const bool write_step = w1 && w3 && w4;
    ppu.tstep_latch = read_step || write_step;
    if (read_step || write_step) {
        if (ppu.blnk_latch)
            ppu.v = (uint16_t)((ppu.v + (ppu.inc32 ? 32 : 1)) & 0x7FFF);
        else
            vertical_increment();
        if (read_step && ppu.pd_rb) {
            ppu.read_buffer = (uint8_t)ppu.vbus;
            ppu.pd_rb = 0;
        }
    }
    const bool rest = !rd_sr && !wr_sr && !r0 && r1 && !r2 && r3 && !r4 && !w0 && w1 && !w2 && w3 && !w4;
    if (rest) {
        ppu.ale = 0;
        ppu.wr = 0;
        ppu.pd_rb = 0;
    }
}

// ---- background fetches -----------------------------------------------------------------------

[[gnu::always_inline]] inline void background_fetch(unsigned dot)
{
    ppu_background_fetch_dot(
        dot, [](uint16_t addr) { bus_drive(addr); }, [](unsigned) { bus_fetch(); });
}

[[gnu::always_inline]] inline void commit_fetches(unsigned dot)
{
    const uint8_t c = ppu.commit;
    if (c & 1)
        ppu.par_chr = (uint16_t)(((dot >= 256 && dot <= 320) ? ppu.load_tile : ppu.fetch_data) << 4);
    if (c & 2)
        ppu.attribute = ppu_attr_field(ppu.fetch_data, ppu.v);
    if (c & 4)
        ppu.lo_plane = ppu.fetch_data;
    if (c & 8) {
        ppu.hi_plane = ppu.fetch_data;
        ppu_shift_words_load(ppu_plane_spread8[ppu.lo_plane] | (uint32_t)ppu_plane_spread8[ppu.hi_plane] << 1);
        ppu.attr_latch = ppu.attribute;
        coarse_x_increment();
    }
    ppu.commit = 0;
}

// ---- pixels -------------------------------------------------------------------------------------

// The eight sprite slots' bytes (spr_lo, spr_hi, spr_x) as the eight lanes of one 64-bit word,
// slot i in bits 8i..8i+7.
static_assert(std::endian::native == std::endian::little, "the sprite lanes assume slot 0 in the low byte");
constexpr uint64_t LANES_LOW = 0x0101010101010101ull; // bit 0 of every lane
constexpr uint64_t LANES_TOP = 0x8080808080808080ull; // bit 7 of every lane
constexpr uint64_t LANES_ALL = ~0ull;
constexpr uint64_t LANES_NOT_LOW = ~LANES_LOW;

inline uint64_t lanes_load(const uint8_t (&bytes)[8])
{
    uint64_t w;
    memcpy(&w, bytes, 8);
    return w;
}

inline void lanes_store(uint8_t (&bytes)[8], uint64_t w) { memcpy(bytes, &w, 8); }

// 1 in bit 0 of every lane that is not zero (no carry crosses a lane: 0x7F + 0x7F < 0x100).
inline uint64_t lanes_nonzero(uint64_t w)
{
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((w & low7) + low7) | w) >> 7 & LANES_LOW;
}

// Render: a dot of the render kind (rendering shown, past dot 8, NTSC).
template <bool Render>
[[gnu::always_inline]] inline void compose_pixel(unsigned line, unsigned dot, bool replaying)
{
    const bool past_left = Render || dot > 8;
    const unsigned x = dot - 1;
    const unsigned at = replaying ? PPU_FRAME_PIXELS : line * PPU_FRAME_WIDTH + x;
    uint8_t bg_sink;
    uint8_t &bg_out = at < PPU_FRAME_PIXELS ? hw_frame_bg[at] : bg_sink;
    unsigned index;
    if (!Render && !rendering_shown()) {
        index = (ppu.v & 0x3F00) == 0x3F00 ? ppu_palette_index(ppu.v) : 0;
        bg_out = 0;
    } else {
        unsigned bg = 0, bg_attr = 0;
        if (ppu.show_bg && (past_left || ppu.show_bg8)) {
            const unsigned shift = 30 - 2 * (ppu.fine_x & 7);
            bg = (ppu.bg_shift >> shift) & 3;
            bg_attr = (ppu.attr_shift >> (shift - 16)) & 3;
        }
        bg_out = bg != 0;
        unsigned sp = 0, slot = 0;
        if (ppu.show_spr && (past_left || ppu.show_spr8)) {
            // The first slot whose counter has run out (every slot on the skipped dot) with an
            // opaque pixel: the top bits of both planes, eight slots at once.
            // No slot holds a pattern bit on most dots of most lines: then nothing is opaque.
            const uint64_t lo = lanes_load(ppu.spr_lo), hi = lanes_load(ppu.spr_hi);
            uint64_t opaque = 0;
            if (lo | hi) {
                const uint64_t live =
                    ppu.skipped_dot ? LANES_TOP : (lanes_nonzero(lanes_load(ppu.spr_x)) ^ LANES_LOW) << 7;
                opaque = (lo | hi) & live & LANES_TOP;
            }
            if (opaque) {
                slot = (unsigned)std::countr_zero(opaque) >> 3;
                sp = ((ppu.spr_hi[slot] >> 7) & 1) << 1 | ((ppu.spr_lo[slot] >> 7) & 1);
            }
        }
        if (sp && slot == 0 && ppu.cur_has_s0 && ppu.can_s0hit && bg && (past_left || ppu.show_spr8) && dot <= 255) {
            ppu.s0hit_pending1 = 1;
            ppu.can_s0hit = 0;
        }
        if (sp && (bg == 0 || !(ppu.spr_attr[slot] & 0x20)))
            index = 16 + (ppu.spr_attr[slot] & 3) * 4 + sp;
        else if (bg)
            index = bg_attr * 4 + bg;
        else
            index = 0;
    }
    if (ppu.palc_disabled || ppu.palc_v_left)
        ppu_palette_corruption(index & 3);
    ppu_colour_set(ppu.palette[ppu_palette_index(index)] & 0x3F);
    if (rez_background_enabled) {
        // The background part alone: its colour, or the backdrop under a transparent pixel.
        uint8_t c = ppu.color[0];
        if (Render || rendering_shown()) {
            unsigned bg = 0, bg_attr = 0;
            if (ppu.show_bg && (past_left || ppu.show_bg8)) {
                const unsigned shift = 30 - 2 * (ppu.fine_x & 7);
                bg = (ppu.bg_shift >> shift) & 3;
                bg_attr = (ppu.attr_shift >> (shift - 16)) & 3;
            }
            c = ppu.palette[ppu_palette_index(bg ? bg_attr * 4 + bg : 0)] & 0x3F;
        }
        ppu_background_pipe_set(c);
    }
}

// colour: the output stage of the colour pipeline (ppu.color[3]).
template <bool Render>
[[gnu::always_inline]] inline void output_pixel(unsigned line, unsigned dot, uint8_t colour, bool replaying)
{
    if (replaying)
        return;
    const unsigned x = dot - 4;
    unsigned e = ppu.emphasis & 7;
    if (!Render && ppu_pal())
        e = (e & 4) | (e & 1) << 1 | (e >> 1 & 1);
    const uint16_t stored = (uint16_t)((colour & (ppu.greyscale ? 0x30 : 0x3F)) | e << 6);
    hw_frame_index[line * PPU_FRAME_WIDTH + x] = stored;
    if (rez_background_enabled)
        hw_slots.background_output(line * PPU_FRAME_WIDTH + x, e, ppu.greyscale);
    if (hw_zapper.port)
        hw_zapper_pixel((int)x, (int)line, stored);
}

// Render: a dot of the render kind (evaluation enabled).
template <bool Render>
[[gnu::always_inline]] inline void sprite_shift(bool render_dot)
{
    if (!Render && !render_dot && rendering_eval())
        return;
    const bool shift = Render || rendering_eval();
    // Per slot: on the skipped dot the patterns shift; otherwise a running counter counts down
    // and a slot whose counter has run out shifts its patterns. Eight slots at once.
    uint64_t moving = LANES_ALL; // 0xFF in the slots whose patterns shift
    if (!ppu.skipped_dot) {
        uint64_t x = lanes_load(ppu.spr_x);
        if (x) { // with every counter at 0 nothing counts and every slot shifts
            const uint64_t counting = lanes_nonzero(x);
            x -= counting;
            lanes_store(ppu.spr_x, x);
            moving = (counting ^ LANES_LOW) * 0xFF;
        }
    }
    const uint64_t lo = lanes_load(ppu.spr_lo), hi = lanes_load(ppu.spr_hi);
    if (shift && moving && (lo | hi)) { // shifting empty patterns leaves them as they are
        lanes_store(ppu.spr_lo, (lo & ~moving) | ((lo << 1) & LANES_NOT_LOW & moving));
        lanes_store(ppu.spr_hi, (hi & ~moving) | ((hi << 1) & LANES_NOT_LOW & moving));
    }
}

void write_frame_line(unsigned line)
{
    if (ppu_ref_replaying)
        return;
    hw_frame_line &row = hw_frame_lines[line];
    row.v = ppu.v;
    row.fine_x = ppu.fine_x;
    row.ctrl = (uint8_t)(ppu.sprite_table << 3 | ppu.bg_table << 4 | ppu.sprite16 << 5);
    row.mask = (uint8_t)(ppu.greyscale | ppu.show_bg8 << 1 | ppu.show_spr8 << 2 | ppu.show_bg << 3 | ppu.show_spr << 4 |
                         (ppu.emphasis & 7) << 5);
    row.spare = 0;
}

} // namespace

// ---- bus --------------------------------------------------------------------------------------

void ppu_bus_drive(uint16_t addr) { bus_drive(addr); }

uint8_t ppu_bus_fetch(void) { return bus_fetch(); }

// ---- render kind ---------------------------------------------------------------------------------

namespace {

// Both latch chains of the $2007 sequencer as they stand at rest (0, 1, 0, 1, 0 each), tested as
// two 32-bit words and a byte each instead of through a library compare.
bool sequencer_at_rest(void)
{
    uint32_t r, w;
    memcpy(&r, ppu.rl, 4);
    memcpy(&w, ppu.wl, 4);
    return r == 0x01000100u && w == 0x01000100u && ppu.rl[4] == 0 && ppu.wl[4] == 0;
}

// Nothing is under way that could change the bus address, a flag or the picture unit's
// outputs on its own: no delayed register effect, the $2007 sequencer at rest, no vertical-
// blank latch moving, no sprite-0 stage, no corruption pending, the enables settled.
bool quiet(void)
{
    // What a rendering dot leaves under way most often first.
    if (ppu.commit || ppu.oam_buffer_in != ppu.oam_buffer || ppu.oam2_reset)
        return false;
    if (ppu.w2001_delay || ppu.w2001_emph_delay || ppu.w2001_oam_delay || ppu.w2005_delay || ppu.w2006_delay)
        return false;
    if (ppu.rd_sr || ppu.wr_sr || !sequencer_at_rest())
        return false;
    if (ppu.read2002 || ppu.vset || ppu.vblank_pending || ppu.vset_latch2 || !ppu.vset_latch1)
        return false;
    if (ppu.s0hit_pending1 || ppu.s0hit_pending2)
        return false;
    if (ppu.oamc_pending || ppu.palc_disabled || ppu.palc_v_left)
        return false;
    if (ppu.eval_bg != ppu.show_bg || ppu.eval_spr != ppu.show_spr || ppu.instant_bg != ppu.show_bg ||
        ppu.instant_spr != ppu.show_spr)
        return false;
    if (rendering_shown() && ppu.render_count < 5)
        return false;
    return !board_follows_rd();
}

// The idle-span test, made at the end of a dot for the dots that follow: an NTSC line of
// vertical blank (240-260) between dots 8 and 336, quiet. The idle dot and half-dot below then
// do only what the general ones do in that state.
bool idle_span_test(void)
{
    return reference_ppu_fast_paths && !ppu_pal() && ppu.scanline >= 240 && ppu.scanline <= 260 && ppu.dot >= 8 &&
           ppu.dot <= 336 && quiet();
}

// A dot of the idle kind. No line, frame or vertical-blank event falls on dots 9-337 of these
// lines, nothing is delayed or pending and the sequencer rests, so of the general dot only the
// counters, the pipelines and the latches that follow the bus remain. Nothing here changes what
// the idle-span test looks at, so the kind holds up to dot 336.
void idle_dot(void)
{
    const bool replaying = ppu_ref_replaying != 0;
    ppu.overflow_late = ppu.overflow;
    ppu.s0hit_late = ppu.s0hit;
    const unsigned dot = ppu.dot + 1u;
    ppu.dot = (uint16_t)dot;
    if (!rendering_shown()) {
        ppu.vbus = ppu.v & 0x3FFF;
        ppu.octal_latch = (uint8_t)ppu.v;
    }
    ppu.rd_ale = 0; // the sequencer at rest drives nothing
    ppu.wr_ale = 0;
    ppu_colour_pipe_step();
    sprite_shift<false>(false);
    if (!ppu.pd_rb)
        ppu.rd = 0;
    ppu.oam_latch = ppu.oam_buffer;
    ppu.copy_v = 0;
    ppu.blnk_latch = 1;
    ppu.pal_enable = (ppu.vbus & 0x3FFF) >= 0x3F00;
    dot_end(replaying);
    if (dot > 336)
        ppu_ref_dot_kind = PPU_KIND_GENERAL;
    hr_dot_kind[ppu_ref_dot_kind]++;
}

// The half-dot of the idle kind: of the general half-dot only the sequencer's resting step is
// left (every latch and countdown it would move is already where it stays).
[[gnu::always_inline]] inline void idle_half_dot(void)
{
    ppu.db_par = 0;
    ppu.tstep_latch = 0;
    ppu.ale = 0;
    ppu.wr = 0;
    ppu.pd_rb = 0;
}

// The render-span test, made at the end of a dot for the dots that follow: a visible line before
// dot 336 with rendering on and settled, and nothing under way that the render steps leave out
// (delayed register effects, the $2007 sequencer, the vertical-blank latches, the odd-frame skip).
bool render_span_test(void)
{
    if (!reference_ppu_fast_paths || ppu_pal() || ppu.scanline >= 240 || ppu.dot < 8 || ppu.dot > 335)
        return false;
    if (!rendering_shown() || ppu.render_count < 5 || ppu.skipped_dot || ppu.eval_bg != ppu.show_bg ||
        ppu.eval_spr != ppu.show_spr)
        return false;
    if (ppu.w2001_delay || ppu.w2001_emph_delay || ppu.w2001_oam_delay || ppu.w2005_delay || ppu.w2006_delay)
        return false;
    if (ppu.rd_sr || ppu.wr_sr || !sequencer_at_rest())
        return false;
    return !ppu.read2002 && !ppu.vset && !ppu.vblank_pending && ppu.vset_latch1;
}

// A dot of the render kind: the steps of the general dot that can act on a visible line between
// dots 9 and 336 with the state the render-span test guarantees (past dot 256: the scroll
// updates of dots 256 and 257, the sprite fetches, the next line's first two tiles from dot 321,
// the last pixels out until dot 259, no pixel composed and no sprite shift).
void render_dot(void)
{
    const bool replaying = ppu_ref_replaying != 0;
    const unsigned dot = ppu.dot + 1u, line = ppu.scanline;
    ppu.dot = (uint16_t)dot;
    ppu.overflow_late = ppu.overflow; // the flags as they stood before this dot
    ppu.s0hit_late = ppu.s0hit;
    if (dot == 256)
        vertical_increment();
    if (ppu.oam2_reset && --ppu.oam2_reset == 0) {
        ppu.oam2_addr = 0;
        ppu.oam2_full = 0;
    }
    ppu_sprite_eval::step(dot, false, true); // a visible line with rendering on
    if (dot == 63 || dot == 255)
        ppu.oam2_reset = 3;
    if (dot == 257)
        ppu.v = ppu_copy_x(ppu.v, ppu.t);
    ppu.rd_ale = 0; // the sequencer at rest drives nothing
    ppu.wr_ale = 0;
    if (dot <= 256) {
        background_fetch(dot);
        output_pixel<true>(line, dot, ppu_colour_pipe_step(), replaying);
        compose_pixel<true>(line, dot, replaying);
        sprite_shift<true>(true);
    } else {
        if (dot >= 321)
            background_fetch(dot);
        const uint8_t colour_out = ppu_colour_pipe_step();
        if (dot <= 259)
            output_pixel<true>(line, dot, colour_out, replaying);
    }
    ppu.rd = !(dot & 1);
    ppu.ale = dot & 1;
    if (board_follows_rd())
        hw_cart_ppu_rd(ppu.rd);
    ppu.oam_latch = ppu.oam_buffer;
    ppu.copy_v = 0;
    ppu.blnk_latch = 0;
    ppu.pal_enable = 0;
    dot_end(replaying);
    hr_dot_kind[PPU_KIND_RENDER]++;
    if (dot > 335) {
        ppu_ref_dot_kind = PPU_KIND_GENERAL;
        hr_dot_kind[5]++; // the render kind hands the rest of the line to the general path
    }
}

// The half-dot after a render dot (steps 1-5 of the half-dot, the sequencer at rest).
[[gnu::always_inline]] inline void render_half_dot(void)
{
    if (ppu.dot <= 257 || ppu.dot >= 321)
        ppu_shift_words_step();
    if (ppu.oam2_reset && --ppu.oam2_reset == 0) {
        ppu.oam2_addr = 0;
        ppu.oam2_full = 0;
    }
    if (ppu.commit)
        commit_fetches(ppu.dot);
    ppu.oam_buffer = ppu.oam_buffer_in;
    ppu.vset_latch2 = 0;
    if (ppu.s0hit_pending2) {
        ppu.s0hit = 1;
        ppu.s0hit_pending2 = 0;
    }
    if (ppu.s0hit_pending1) {
        ppu.s0hit_pending2 = 1;
        ppu.s0hit_pending1 = 0;
    }
    ppu.db_par = 0;
    ppu.tstep_latch = 0;
    ppu.ale = 0;
    ppu.wr = 0;
    ppu.pd_rb = 0;
}

} // namespace

// ---- dot and half-dot ----------------------------------------------------------------------------

void reference_ppu_dot(void)
{
    if (ppu_ref_dot_kind == PPU_KIND_RENDER) {
        render_dot();
        return;
    }
    if (ppu_ref_dot_kind == PPU_KIND_IDLE) {
        idle_dot();
        return;
    }
    // $2002 shows the sprite flags as they stood before this dot: the overflow flag one dot
    // after this evaluation sets it, the hit flag half a dot after its half-dot.
    ppu.overflow_late = ppu.overflow;
    ppu.s0hit_late = ppu.s0hit;
    const bool replaying = ppu_ref_replaying != 0;
    advance_position();
    const unsigned line = ppu.scanline, dot = ppu.dot;
    const bool rline = ppu_render_line(line);
    const bool visible = line < 240;

    // Vertical blank: the flag rises one dot after the strobe; a $2002 read clears it.
    ppu.vset_latch1 = !ppu.vset;
    if (ppu.vset && !ppu.vset_latch2)
        ppu.vblank = 1;
    if (ppu.read2002) {
        ppu.read2002 = 0;
        ppu.vblank = 0;
    }

    // Delayed register effects.
    if (ppu.w2005_delay && --ppu.w2005_delay == 0) {
        const uint8_t d = ppu.w2005_value;
        if (ppu.addr_latch) {
            ppu.t = (uint16_t)((ppu.t & 0x0C1F) | (d & 7) << 12 | (d >> 3) << 5);
        } else {
            ppu.fine_x = d & 7;
            ppu.t = (uint16_t)((ppu.t & 0x7FE0) | d >> 3);
        }
        ppu.addr_latch ^= 1;
    }
    bool copied = false;
    if (ppu.w2006_delay && --ppu.w2006_delay == 0) {
        const uint16_t old = ppu.v & 0x3FFF;
        ppu.v = ppu.w2006_value & 0x7FFF;
        ppu.vbus = ppu.v & 0x3FFF; // the address latch keeps the low byte of the last address phase
        ppu.copy_v = 1;
        copied = true;
        if (old >= 0x3F00 && (ppu.v & 0x3FFF) < 0x3F00 && dot <= 256 && visible && (old & 0x0F))
            ppu.palc_v_left = 1;
    }

    // Scrolling (the horizontal copy of dot 257 waits for that dot's nametable fetch below).
    const bool scrolling = rline && rendering_eval() && ppu.render_count;
    if (scrolling) {
        if (dot == 256)
            vertical_increment();
        else if (line == ppu_pre_line() && dot >= 280 && dot <= 304)
            ppu.v = ppu_copy_y(ppu.v, ppu.t);
    }

    // Secondary OAM reset countdown, then sprite evaluation with the enables as the alignment
    // orders them.
    if (ppu.oam2_reset && --ppu.oam2_reset == 0) {
        ppu.oam2_addr = 0;
        ppu.oam2_full = 0;
    }
    const bool late_enables = !ppu_pal() && (hw.align & 3) == 1;
    if (!late_enables) {
        ppu_eval_take_shown();
    }
    if (rline || ppu_oam_refresh_line(line)) {
        ppu_sprite_evaluation();
        if ((dot == 63 || dot == 255 || dot == 339) && rendering_eval())
            ppu.oam2_reset = 3;
    }
    // The nametable fetch of dot 257 has put the old v on the bus; now v takes the horizontal
    // bits of t.
    if (scrolling && dot == 257)
        ppu.v = ppu_copy_x(ppu.v, ppu.t);
    if (late_enables) {
        ppu_eval_take_shown();
    }
    if (rendering_shown()) {
        if (ppu.render_count < 5)
            ppu.render_count++;
    } else {
        ppu.render_count = 0;
        ppu.vbus = ppu.v & 0x3FFF;
        ppu.octal_latch = (uint8_t)ppu.v;
    }
    if (ppu.w2001_delay && --ppu.w2001_delay == 0) {
        const uint8_t m = ppu.w2001_value;
        ppu.show_bg8 = (m >> 1) & 1;
        ppu.show_spr8 = (m >> 2) & 1;
        ppu.show_bg = ppu.instant_bg = (m >> 3) & 1;
        ppu.show_spr = ppu.instant_spr = (m >> 4) & 1;
    }
    if (ppu.w2001_oam_delay && --ppu.w2001_oam_delay == 0)
        ppu_oam_corruption_check();
    if (ppu.w2001_emph_delay && --ppu.w2001_emph_delay == 0) {
        ppu.emphasis = (uint8_t)(ppu.w2001_value >> 5);
        ppu.greyscale = ppu.w2001_value & 1;
    }

    // Rendering raises ALE on odd dots.
    ale_read_now = false;
    sequencer_dot(rline && rendering_eval() && (dot & 1));

    // Fetches, pixels and sprite shifting.
    const bool rendering = rline && rendering_eval();
    if (rendering) {
        if ((dot >= 1 && dot <= 256) || (dot >= 321 && dot <= 336)) {
            background_fetch(dot);
        } else if (dot >= 337) {
            if (dot == 337 || dot == 339) {
                ppu_bus_drive(ppu_nt_fetch_addr(ppu.v));
            } else {
                ppu_bus_fetch();
                ppu.commit |= 1;
            }
        }
    }
    // Dot 0 puts the pattern address worked out by the previous line's closing nametable
    // fetches on the bus: on lines 0-240, not on the pre-render line (nothing was fetched
    // during vertical blank) nor on the extra lines.
    if (dot == 0 && rendering_eval() && line <= 240 && !hw_extra_timing.active)
        ppu_bus_drive(ppu_bg_pattern_addr());
    ale_read_now = false;
    const uint8_t colour_out = ppu_colour_pipe_step();
    if (visible) {
        if (dot >= 4 && dot <= 259)
            output_pixel<false>(line, dot, colour_out, replaying);
        if (dot >= 1 && dot <= 256)
            compose_pixel<false>(line, dot, replaying);
        if (dot == 1)
            write_frame_line(line);
    }
    sprite_shift<false>(rline && dot >= 1 && dot <= 256);

    // Strobes.
    if (rendering) {
        ppu.rd = !(dot & 1);
        ppu.ale = dot & 1;
        if (board_follows_rd())
            hw_cart_ppu_rd(ppu.rd);
    } else if (!ppu.pd_rb) {
        ppu.rd = 0;
    }

    // Latches of this dot.
    ppu.oam_latch = ppu.oam_buffer;
    if (!copied)
        ppu.copy_v = 0;
    if (rendering) {
        ppu.blnk_latch = 0;
        ppu.pal_enable = 0;
    } else {
        ppu.blnk_latch = 1;
        ppu.pal_enable = (ppu.vbus & 0x3FFF) >= 0x3F00;
    }

    dot_end(replaying);

    ppu_ref_dot_kind = idle_span_test()     ? PPU_KIND_IDLE
                       : !rendering_shown() ? PPU_KIND_BLANK
                       : render_span_test() ? PPU_KIND_RENDER
                                            : PPU_KIND_GENERAL;
    hr_dot_kind[ppu_ref_dot_kind]++;
}

void reference_ppu_half_dot(void)
{
    if (ppu_ref_dot_kind == PPU_KIND_RENDER) {
        render_half_dot();
        return;
    }
    if (ppu_ref_dot_kind == PPU_KIND_IDLE) {
        idle_half_dot();
        return;
    }
    const unsigned line = ppu.scanline, dot = ppu.dot;
    if (ppu_render_line(line) && rendering_eval() && ((dot >= 1 && dot <= 257) || (dot >= 321 && dot <= 336))) {
        ppu_shift_words_step();
    }
    if (ppu.oam2_reset && --ppu.oam2_reset == 0) {
        ppu.oam2_addr = 0;
        ppu.oam2_full = 0;
    }
    if (ppu.commit)
        commit_fetches(dot);
    if (rendering_eval() || rendering_shown() || ppu_oam_refresh_line(line))
        ppu.oam_buffer = ppu.oam_buffer_in;
    ppu.vset = ppu.vblank_pending;
    ppu.vblank_pending = 0;
    ppu.vset_latch2 = !ppu.vset_latch1;
    if (ppu.s0hit_pending2) {
        ppu.s0hit = 1;
        ppu.s0hit_pending2 = 0;
    }
    if (ppu.s0hit_pending1) {
        ppu.s0hit_pending2 = 1;
        ppu.s0hit_pending1 = 0;
    }
    sequencer_half_dot();
}

int reference_ppu_clock_cpu_tail(unsigned align_class)
{
    // Only in the render kind before dot 334, so that the cycle's dots stay before dot 337; a
    // render dot that hands over to the general path leaves the following half-dot to it, which
    // reference_ppu_half_dot's dispatch on the kind takes care of.
    if (ppu_ref_dot_kind != PPU_KIND_RENDER || ppu.dot >= 334)
        return 0;
    hr_tail_calls++;
    const auto nmi = [] { hw_fast::nmi_sample(); };
    const auto irq = [] { hw_fast::irq_sample(); };
    // What ppu_dot and ppu_half_dot do for the reference unit here: on a visible line before dot
    // 337 the native renderer cannot take over, so only the dot counter follows the dot. Every
    // dot here is of the render kind (it hands over only after dot 335); the half-dot after the
    // last one may not be.
    const auto dot = [] {
        render_dot();
        ppu.nat.dot_counter++;
    };
    const auto half = [] {
        if (ppu_ref_dot_kind == PPU_KIND_RENDER)
            render_half_dot();
        else
            reference_ppu_half_dot();
    };
    switch (align_class & 3) {
    // N = NMI sample, I = IRQ sample (both at tick 4, the way the machine clock samples them).
    case 0: // h NI d h d h
        half();
        nmi();
        irq();
        dot();
        half();
        dot();
        half();
        hr_tail_dots += 2;
        break;
    case 1: // h d NI h d h d
        half();
        dot();
        nmi();
        irq();
        half();
        dot();
        half();
        dot();
        hr_tail_dots += 3;
        break;
    case 2: // d NI h d h d
        dot();
        nmi();
        irq();
        half();
        dot();
        half();
        dot();
        hr_tail_dots += 3;
        break;
    default: // d h NI d h d h
        dot();
        half();
        nmi();
        irq();
        dot();
        half();
        dot();
        half();
        hr_tail_dots += 3;
        break;
    }
    return 1;
}

// Native intervals over the reference unit. Inside the two windows below nothing the CPU could
// observe happens between register accesses: no vertical-blank edge, no frame end or observed
// line, and no board that could answer the fetches (for board 4 no A12 rise, or none that could
// raise its IRQ). The counted cycles then run dot by dot in the order of the alignment class, so
// the record ends exactly as with per-cycle clocking.
namespace {

// Vertical-blank window: lines 240-260, dots 8-333 (NTSC only).
bool in_idle_window(void)
{
    return !ppu_pal() && ppu.scanline >= 240 && ppu.scanline <= 260 && ppu.dot >= 8 && ppu.dot <= 333 && quiet();
}

// Render window: visible lines with rendering on, from dot 8 (its end: render_window_end).
bool in_render_window(void)
{
    return ppu.scanline < 240 && rendering_shown() && ppu.dot >= 8 && ppu.dot <= 334 && quiet();
}

bool mmc3_a12_guard(void) { return hw_board_now().mmc3_counter && ppu.bg_table && hw_cart.a12 == 0; }

// Whether the sprite fetches of dots 257-320 and the next line's first tiles (dots 321-336) can
// show the CPU nothing: the board does not watch the bus, or its record says that its watch has no
// effect the CPU could see before its next register access (its sprite_fetches_unobserved slot).
bool sprite_fetches_unobserved(void)
{
    if (!hw_cart.ppu_watch)
        return true;
    if (!hw_board_in_force())
        return false;
    return hw_cart_sprite_fetches_unobserved(ppu.bg_table, ppu.sprite16, ppu.sprite_table) != 0;
}

// The first dot a render-window run may not reach: 249 (before the sprite fetches), or 337 (the
// line's last fetches) when those show the CPU nothing.
unsigned render_window_end(void) { return sprite_fetches_unobserved() ? 337u : 249u; }

// Counted cycles [first, count) of an interval that began at `start`, dot by dot: ticks 1-11 of
// each cycle, then tick 0 of the next, where (tick + align) & 3 gives a dot at 0 and a half-dot
// at 2. The CPU cycle counter follows the cycle each tick belongs to, so that a board watching
// the picture bus sees every fetch at its cycle. The render kind's steps are called directly, as
// ppu_dot and ppu_half_dot would call them (a render-kind dot falls on no line where the native
// renderer could take over).
void interval_cycles(uint64_t start, uint32_t first, uint32_t count, unsigned a)
{
    const auto dot = [] {
        if (ppu_ref_dot_kind == PPU_KIND_RENDER) {
            render_dot();
            ppu.nat.dot_counter++;
        } else {
            ppu_dot();
        }
    };
    const auto half = [] {
        if (ppu_ref_dot_kind == PPU_KIND_RENDER)
            render_half_dot();
        else
            ppu_half_dot();
    };
    for (uint32_t c = first; c < count; c++) {
        hw.cycles = start + c;
        switch (a) {
        case 0: // ticks 2 h, 4 d, 6 h, 8 d, 10 h, 12 d
            half();
            dot();
            half();
            dot();
            half();
            hw.cycles = start + c + 1;
            dot();
            break;
        case 1: // ticks 1 h, 3 d, 5 h, 7 d, 9 h, 11 d
            half();
            dot();
            half();
            dot();
            half();
            dot();
            break;
        case 2: // ticks 2 d, 4 h, 6 d, 8 h, 10 d, 12 h
            dot();
            half();
            dot();
            half();
            dot();
            hw.cycles = start + c + 1;
            half();
            break;
        default: // ticks 1 d, 3 h, 5 d, 7 h, 9 d, 11 h
            dot();
            half();
            dot();
            half();
            dot();
            half();
            break;
        }
    }
    hw.cycles = start + count;
}

} // namespace

uint16_t reference_ppu_native_interval_limit(void)
{
    // The windows' position tests first: most refusals fall outside both, where quiet() need
    // not be asked.
    const unsigned line = ppu.scanline, dot = ppu.dot;
    if (dot < 8)
        return 0;
    if (line < 240) {
        if (dot > 334 || !rendering_shown() || !quiet() || mmc3_a12_guard())
            return 0;
        const unsigned end = render_window_end();
        return (uint16_t)(end > dot ? (end - dot) / 3u : 0u);
    }
    if (line <= 260 && dot <= 333 && !ppu_pal() && quiet())
        return (uint16_t)((337u - dot) / 3u);
    return 0;
}

// Why no interval may run here (0 blank, 1 general, 2 unclassified, 3 idle end, 4 MMC3 A12,
// 5 line 249, 6 a limit is offered).
unsigned reference_ppu_reason(bool no_limit)
{
    const unsigned line = ppu.scanline, dot = ppu.dot;
    // A visible line with rendering on past dot 334 lies outside both windows: no limit.
    if (line < 240 && dot > 334 && rendering_shown())
        return mmc3_a12_guard() ? 4 : 5;
    if (!no_limit && reference_ppu_native_interval_limit())
        return 6;
    if (!ppu_pal() && line >= 240 && line <= 260 && dot >= 334)
        return 3;
    if (line < 240 && rendering_shown()) {
        if (mmc3_a12_guard())
            return 4;
        if (dot > 246)
            return 5;
    }
    switch (ppu_ref_dot_kind) {
    case PPU_KIND_BLANK:
        return 0;
    case PPU_KIND_GENERAL:
    case PPU_KIND_IDLE:
        return 1;
    default:
        return 2;
    }
}

void reference_ppu_native_interval_run(uint32_t cycles, unsigned align_class)
{
    hr_iv_ppu_calls++;
    if (cycles == 0)
        return;
    // The fast paths take the runs that lie inside one of the two windows: the raster span the
    // dots up to 248, the dots of a render-window run after them go one by one.
    const unsigned end = ppu.dot + 3u * cycles;
    uint32_t done = 0;
    if (in_idle_window() && end <= 337) {
        if (ppu_ref_fast_interval_run(1, cycles, align_class))
            return;
    } else if (in_render_window() && !mmc3_a12_guard()) {
        const uint32_t span = end <= 249 ? cycles : ppu.dot < 249 ? (249u - ppu.dot) / 3u : 0u;
        if (span && ppu_ref_fast_interval_run(2, span, align_class)) {
            if (span == cycles)
                return;
            done = span;
        }
    }
    const uint64_t start = hw.cycles;
    interval_cycles(start, done, cycles, align_class & 3);
    hw.cycles = start;
    hr_short_iv_dots += 3ull * (cycles - done);
}

const char *reference_rez_ppu_implementation(void) { return "HLE"; }
