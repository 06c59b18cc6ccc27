// Native span renderer: catches the picture unit up to a given dot by whole line segments.
// Pending register effects land at their dots (pn_sync); between them pn_advance walks line by
// line, runs the background and sprite fetches a rendering line makes (pn_render_span), finds the
// sprite-0 hit, composes the pixels of drawn frames and raises the frame events (vertical blank,
// flag clearing, extra lines, the observed line). The results equal those of the reference unit
// stepping dot by dot; the few places where they cannot are counted (pn_hr_pipe_approx).
#include "hw/ppu/hw_ppu_span.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

pn_table_state pn;
uint8_t pn_line_color[256];
uint64_t pn_steady_lines;

namespace {

// The background part of each composed pixel (while background capture is on).
uint8_t line_bg_colour[256];

// Zapper dot clock and dot counter when the current catch-up began: the clock follows the dots.
uint64_t zap_clock0, zap_counter0;

// A pattern plane byte spread over eight bytes, its bit 7 in byte 0 (the leftmost pixel, on a
// little-endian host) down to bit 0 in byte 7.
struct plane_spread_table {
    uint64_t v[256];
    constexpr plane_spread_table() : v()
    {
        for (unsigned b = 0; b < 256; b++)
            for (unsigned i = 0; i < 8; i++)
                if ((b >> (7 - i)) & 1)
                    v[b] |= 1ull << (8 * i);
    }
    constexpr uint64_t operator[](unsigned b) const { return v[b]; }
};
constexpr plane_spread_table plane_spread;
static_assert(std::endian::native == std::endian::little, "the eight-pixel words are stored byte by byte");

inline bool eval_on(void) { return ppu.eval_bg || ppu.eval_spr; }
inline bool shown(void) { return ppu.show_bg || ppu.show_spr; }

uint8_t reverse_bits(uint8_t b)
{
    b = (uint8_t)((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = (uint8_t)((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return (uint8_t)((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void coarse_x_increment(void) { ppu.v = ppu_increment_x(ppu.v); }

// Whether the scroll update of the dot at counter value `abs` (vertical increment at 256,
// horizontal copy at 257, vertical copy at 280-304 of the pre-render line) happens while
// rendering is on: the updates follow the evaluation enables one dot late, so none happens on
// the dot where rendering was switched on.
inline bool scrolls(uint64_t abs) { return pn.eval_switch_dot != abs; }

// The vertical increment at dot 256 (abs: that dot's counter value). A copy from t that landed
// on the same dot or the dot before leaves the AND of the copied and the old address: the copy
// marks v as just written until the end of the dot after it.
void vertical_increment(uint64_t abs)
{
    if (ppu.nat.copy_time == abs || ppu.nat.copy_time + 1 == abs) {
        ppu.v = (uint16_t)(ppu.v & ppu.nat.copy_old_v & 0x7FFF);
        return;
    }
    ppu.v = ppu_increment_y(ppu.v);
}

// Where the fetches of one catch-up read. The board's mapping cannot change inside pn_advance:
// CPU writes to the board catch the renderer up first and land between two calls, and the
// boards whose mapping follows the picture unit's own fetches (the CHR latch boards, MMC5) are
// not read directly. So the nametable RAM of each of the four nametables and the CHR bytes of
// each directly readable 1 KB slot are looked up once per call.
const uint8_t *fetch_nt[4];  // null: the board supplies nametable bytes
const uint8_t *fetch_chr[8]; // null: the general path below
bool fetch_nt_direct;        // every nametable is read directly
uint8_t fetch_chr_direct;    // bit h: the four slots of pattern table h are read directly

void fetch_map_refresh(void)
{
    for (unsigned q = 0; q < 4; q++)
        fetch_nt[q] = pn.nt_from_board ? nullptr : &ppu.nametable[ppu_nt_index((uint16_t)(0x2000 | q << 10))];
    const hw_cart_state &c = hw_cart;
    const bool direct = pn.chr_direct && !c.chr_nt_bits && c.chr;
    for (unsigned slot = 0; slot < 8; slot++) {
        const uint32_t off = c.chr_off[slot];
        fetch_chr[slot] = direct && (!c.chr_is_ram || (c.chr_len && off + 0x400 <= c.chr_len)) ? c.chr + off : nullptr;
    }
    fetch_nt_direct = !pn.nt_from_board;
    fetch_chr_direct = 0;
    for (unsigned h = 0; h < 2; h++)
        if (fetch_chr[4 * h] && fetch_chr[4 * h + 1] && fetch_chr[4 * h + 2] && fetch_chr[4 * h + 3])
            fetch_chr_direct |= (uint8_t)(1u << h);
}

// A pattern byte as a fetch reads it: CHR memory directly when the board allows, else through
// the board (a CHR-latch board also sees the read strobe fall after the fetch).
uint8_t pattern_fetch_slow(uint16_t addr)
{
    if (pn.chr_direct && !hw_cart.chr_nt_bits)
        return ppu_raster_pattern_read(addr);
    const uint8_t b = ppu_pattern_read(addr);
    if (pn.chr_latch)
        hw_cart_ppu_rd(0);
    return b;
}

inline uint8_t pattern_fetch(uint16_t addr)
{
    addr &= 0x1FFF;
    const uint8_t *slot = fetch_chr[addr >> 10];
    return slot ? slot[addr & 0x3FF] : pattern_fetch_slow(addr);
}

inline uint8_t nametable_fetch(uint16_t addr)
{
    const uint8_t *nt = fetch_nt[(addr >> 10) & 3];
    return nt ? nt[addr & 0x3FF] : ppu_nt_read(addr);
}

// A fetch made on the dot where a $2006 copy landed: the copy put v's high bits on the bus while
// the address latch still holds the low byte driven on the dot before, so the fetch reads
// (v & $3F00) | that byte: pattern memory, a nametable or a palette entry.
uint8_t copy_dot_fetch(uint16_t driven)
{
    const uint16_t a = (uint16_t)((ppu.v & 0x3F00) | (driven & 0x00FF));
    if (a < 0x2000)
        return pattern_fetch(a);
    if (a < 0x3F00)
        return nametable_fetch(a);
    return ppu.palette[ppu_palette_index(a)];
}

// One background tile's four fetches, as far as their dots fall inside [first, end).
// tb: the tile's dot base (fetches at tb + 2, 4, 6, 8); lb: the line's base counter.
void bg_slot(unsigned slot, bool next, unsigned tb, unsigned first, unsigned end, bool cache, uint64_t lb)
{
    ppu_native_block &n = ppu.nat;
    const unsigned col = next ? n.next_s0_column : n.s0_column;
    const bool s0 = (next ? n.next_s0 : n.line_s0) && slot >= col && slot < col + 3u;
    if (!cache && !s0 && !pn.chr_latch)
        return;
    hw_ppu_raster_state &r = hw_ppu_raster;
    const uint16_t v = ppu.v;
    const uint64_t t0 = lb + tb;
    if (tb + 2 >= first && tb + 8 < end && n.copy_time - (t0 + 2) > 6 && n.w2000_time != t0 + 6 &&
        n.w2000_time != t0 + 8) {
        // The whole tile inside the span and no copy or $2000 write on its fetch dots: the four
        // fetches in a row.
        const uint8_t tile = nametable_fetch(ppu_nt_fetch_addr(v));
        const uint8_t attr = ppu_attr_field(nametable_fetch(ppu_attr_fetch_addr(v)), v);
        const uint16_t a = (uint16_t)(ppu.bg_table << 12 | tile << 4 | ((v >> 12) & 7));
        const uint8_t lo = pattern_fetch(a);
        const uint8_t hi = pattern_fetch((uint16_t)(a | 8));
        r.tile = tile;
        r.attr = attr;
        r.lo = lo;
        if (s0)
            (next ? n.next_s0_bg : n.s0_bg)[slot - col] = (uint8_t)(lo | hi);
        if (cache) {
            const unsigned row = (r.row & 1u) ^ (next ? 1u : 0u);
            uint8_t *t = r.tiles[row][slot];
            t[0] = lo;
            t[1] = hi;
            t[2] = attr;
            t[3] = 0;
            r.valid[row] |= 1ull << slot;
            r.last_attr = attr;
            ppu_native_raster_tiles++;
        }
        return;
    }
    for (unsigned k = 2; k <= 8; k += 2) {
        const unsigned d = tb + k;
        if (d < first || d >= end)
            continue;
        const uint64_t abs = lb + d;
        const bool copied = n.copy_time == abs;
        // The address was driven on the dot before, from v as it was before a copy on this dot.
        const uint16_t dv = copied ? n.copy_old_v : v;
        switch (k) {
        case 2: {
            const uint16_t a = ppu_nt_fetch_addr(dv);
            r.tile = copied ? copy_dot_fetch(a) : nametable_fetch(a);
            break;
        }
        case 4: {
            const uint16_t a = ppu_attr_fetch_addr(dv);
            const uint8_t b = copied ? copy_dot_fetch(a) : nametable_fetch(a);
            r.attr = ppu_attr_field(b, v);
            break;
        }
        default: {
            const unsigned table = n.w2000_time == abs ? n.old_bg_table : ppu.bg_table;
            const uint16_t a = (uint16_t)(table << 12 | r.tile << 4 | ((dv >> 12) & 7) | (k == 8 ? 8 : 0));
            const uint8_t b = copied ? copy_dot_fetch(a) : pattern_fetch(a);
            if (k == 6) {
                r.lo = b;
                break;
            }
            if (s0)
                (next ? n.next_s0_bg : n.s0_bg)[slot - col] = (uint8_t)(r.lo | b);
            if (cache) {
                const unsigned row = (r.row & 1u) ^ (next ? 1u : 0u);
                uint8_t *t = r.tiles[row][slot];
                t[0] = r.lo;
                t[1] = b;
                t[2] = r.attr;
                t[3] = 0;
                r.valid[row] |= 1ull << slot;
                r.last_attr = r.attr;
                ppu_native_raster_tiles++;
            }
            break;
        }
        }
    }
}

// Whether the background fetches of [first, end) of a line can all read memory directly: every
// nametable and the background's pattern table mapped, no CHR latch, no copy or $2000 write on
// any dot of the span.
bool fetches_direct(unsigned first, unsigned end, uint64_t lb)
{
    const ppu_native_block &n = ppu.nat;
    if (!fetch_nt_direct || !((fetch_chr_direct >> ppu.bg_table) & 1) || pn.chr_latch)
        return false;
    const uint64_t s0d = lb + first, s1d = lb + end;
    return !(n.copy_time >= s0d && n.copy_time < s1d) && !(n.w2000_time >= s0d && n.w2000_time < s1d);
}

// A steady line: a visible, drawn line whose pixels are all composed and output in one span and
// whose fetches read memory directly, without background capture or a Zapper, the background
// shown and the two prefetched tiles cached. Its background goes from the fetched bytes straight
// to stored picture values, in tile positions (pixel x at position x + fine_x); steady_finish
// lays the sprites over them and writes the row.
struct steady_row {
    uint16_t value[34 * 8]; // the stored picture value of each position
    uint8_t opaque[34 * 8]; // the background is opaque there (0 or 1)
    uint8_t colour[32];     // palette entries as stored (greyscale applied)
    uint16_t high;          // the emphasis bits of the stored values
    // The stored values of four positions by attribute and by the planes' four bits there (low
    // plane in bits 0-3, high plane in bits 4-7), for the colours and emphasis in `key`.
    uint64_t quad[4][256];
    uint8_t key[16];
    uint16_t key_high;
    bool built;
};
steady_row steady;

bool steady_line(unsigned first, unsigned end, uint64_t lb)
{
    return first <= 1 && end >= 260 && ppu.show_bg && !rez_background_enabled && !hw_zapper.port &&
           (hw_ppu_raster.valid[hw_ppu_raster.row & 1u] & 3u) == 3u && fetches_direct(first, end, lb);
}

// The stored values and opacity of the eight positions of slot s from a tile's planes and
// attribute.
inline void steady_tile(unsigned s, uint8_t lo, uint8_t hi, unsigned attr)
{
    const uint64_t *const q = steady.quad[attr & 3u];
    const uint64_t left = q[(lo >> 4) | (hi & 0xF0)], right = q[(lo & 0x0F) | (hi & 0x0F) << 4];
    memcpy(&steady.value[8 * s], &left, 8);
    memcpy(&steady.value[8 * s + 4], &right, 8);
    const uint64_t opaque = plane_spread[lo | hi];
    memcpy(&steady.opaque[8 * s], &opaque, 8);
}

// The palette and the emphasis of a steady line (the table of four positions made again when
// they changed), and its two prefetched tiles.
void steady_begin(void)
{
    unsigned e = ppu.emphasis & 7;
    if (ppu_pal())
        e = (e & 4) | (e & 1) << 1 | (e >> 1 & 1);
    const uint64_t mask = (ppu.greyscale ? 0x30u : 0x3Fu) * 0x0101010101010101ull;
    for (unsigned i = 0; i < 32; i += 8) {
        uint64_t w;
        memcpy(&w, &ppu.palette[i], 8);
        w &= mask;
        memcpy(&steady.colour[i], &w, 8);
    }
    steady.high = (uint16_t)(e << 6);
    if (!steady.built || steady.key_high != steady.high || memcmp(steady.key, steady.colour, 16) != 0) {
        for (unsigned a = 0; a < 4; a++) {
            // Two positions by their two low-plane bits (bits 0-1, the left one in bit 1) and
            // two high-plane bits (bits 2-3).
            uint32_t pair[16];
            for (unsigned m = 0; m < 16; m++) {
                const unsigned pl = (m >> 1 & 1) | (m >> 3 & 1) << 1, pr = (m & 1) | (m >> 2 & 1) << 1;
                const uint32_t vl = (uint32_t)(steady.colour[pl ? 4 * a + pl : 0] | steady.high);
                const uint32_t vr = (uint32_t)(steady.colour[pr ? 4 * a + pr : 0] | steady.high);
                pair[m] = vl | vr << 16;
            }
            for (unsigned n = 0; n < 256; n++) {
                const unsigned lo4 = n & 15, hi4 = n >> 4;
                steady.quad[a][n] = pair[(lo4 >> 2) | (hi4 >> 2) << 2] | (uint64_t)pair[(lo4 & 3) | (hi4 & 3) << 2]
                                                                             << 32;
            }
        }
        memcpy(steady.key, steady.colour, 16);
        steady.key_high = steady.high;
        steady.built = true;
    }
    const hw_ppu_raster_state &r = hw_ppu_raster;
    const unsigned row = r.row & 1u;
    for (unsigned s = 0; s < 2; s++)
        steady_tile(s, r.tiles[row][s][0], r.tiles[row][s][1], r.tiles[row][s][2]);
}

// The background tiles 0-30 of a visible, drawn line whose fetch dots all lie in [first, end),
// when fetches_direct holds: the same fetches and stores as bg_slot (cache on), then the coarse X
// increment, tile after tile; on a steady line (Steady) tile 31 with the vertical increment of
// dot 256 as well, and the tiles' stored values. A steady
// line that ends in this span (Cache false) leaves the tile cache alone: the end of the line
// clears its row, and nothing reads it before. What it leaves out is left to the caller's loop.
// Returns the next tile to do.
template <bool Steady, bool Cache>
unsigned bg_tiles_direct(unsigned t, unsigned first, unsigned end, uint64_t lb)
{
    static_assert(Steady || Cache, "only a steady line may leave the tile cache alone");
    ppu_native_block &n = ppu.nat;
    // The tiles from t whose four fetch dots 8t + 2 to 8t + 8 lie in the span (a steady line's
    // span holds them all).
    const unsigned stop = Steady ? 32u : end >= 9 ? std::min(31u, (end - 9) / 8 + 1) : 0;
    if (t >= stop || 8 * t + 2 < first || (!Steady && !fetches_direct(first, end, lb)))
        return t;
    hw_ppu_raster_state &r = hw_ppu_raster;
    const unsigned row = r.row & 1u, t0 = t;
    // The maps in locals: the byte stores below may alias any global, locals they cannot.
    const uint8_t *const nt[4] = {fetch_nt[0], fetch_nt[1], fetch_nt[2], fetch_nt[3]};
    const unsigned hb = 4 * ppu.bg_table;
    const uint8_t *const chr[4] = {fetch_chr[hb], fetch_chr[hb + 1], fetch_chr[hb + 2], fetch_chr[hb + 3]};
    uint16_t v = ppu.v;
    const unsigned fine_y = (v >> 12) & 7, attr_shift = (v >> 4) & 4;
    uint8_t tile = 0, attr = 0, lo = 0;
    uint8_t(*const cells)[4] = r.tiles[row];
    uint8_t planes[34]; // without the cache: the OR of each slot's planes, for sprite 0
    while (t < stop) {
        // A run of tiles in one nametable: coarse Y, fine Y and the nametable stay; coarse X
        // counts up to its wrap, which flips the horizontal nametable bit.
        const uint8_t *const q = nt[(v >> 10) & 3];
        const uint8_t *const names = q + (v & 0x3E0);
        const uint8_t *const attrs = q + 0x3C0 + ((v >> 4) & 0x38);
        const unsigned cx0 = v & 31, run = std::min(stop - t, 32u - cx0);
        for (unsigned cx = cx0; cx < cx0 + run; cx++, t++) {
            tile = names[cx];
            attr = (uint8_t)((attrs[cx >> 2] >> (attr_shift | (cx & 2))) & 3);
            const uint8_t *const bank = chr[tile >> 6];
            const unsigned a = (tile & 63u) << 4 | fine_y;
            lo = bank[a];
            const uint8_t hi = bank[a | 8];
            if (Cache) {
                const uint32_t cell = (uint32_t)lo | (uint32_t)hi << 8 | (uint32_t)attr << 16;
                memcpy(cells[t + 2], &cell, 4);
            } else {
                planes[t + 2] = (uint8_t)(lo | hi);
            }
            if (Steady)
                steady_tile(t + 2, lo, hi, attr);
        }
        // The coarse X increments of dots 8t + 8; tile 31's, at dot 256, after the vertical
        // increment.
        const unsigned cx = cx0 + run;
        if (Steady && t == 32) {
            ppu.v = (uint16_t)((v & ~31) | (cx - 1));
            if (scrolls(lb + 256))
                vertical_increment(lb + 256);
            coarse_x_increment();
            v = ppu.v;
        } else {
            v = cx == 32 ? (uint16_t)((v & ~31) ^ 0x0400) : (uint16_t)((v & ~31) | cx);
        }
    }
    if (n.line_s0)
        for (unsigned k = 0; k < 3; k++) {
            const unsigned slot = n.s0_column + k;
            if (slot >= t0 + 2 && slot < t + 2)
                n.s0_bg[k] = Cache ? (uint8_t)(cells[slot][0] | cells[slot][1]) : planes[slot];
        }
    ppu.v = v;
    if (Cache)
        r.valid[row] |= ((1ull << (t - t0)) - 1) << (t0 + 2);
    r.tile = tile;
    r.attr = attr;
    r.lo = lo;
    r.last_attr = attr;
    ppu_native_raster_tiles += t - t0;
    return t;
}

bool sprite_in_range(unsigned line, uint8_t y, unsigned height) { return (unsigned)(line - y) < height && line >= y; }

// What a dot-by-dot evaluation of dots 65-256 leaves for the fetches and the flags.
struct eval_outcome {
    uint8_t oam2[32];
    uint8_t s0;      // the first Y tested (dot 66) was in range
    uint8_t addr;    // OAM address after dot 256
    uint16_t ov_dot; // dot at which the overflow flag was set, 0 when not
    uint8_t buffer;  // the OAM buffer's input after the last dot run
};

// Runs the sprite evaluation of dots 65-256 of visible line `line` with the picture unit's own
// evaluation step, from OAM address `start` and a secondary OAM cleared by dots 1-64, with the
// OAM-port writes landing before their dots, up to dot `stop`. With `keep` the evaluation fields
// of `ppu` are left as the evaluation leaves them; otherwise everything is put back (a preview).
void eval_run(unsigned line, uint8_t start, const pn_oam_write *writes, unsigned count, bool keep, eval_outcome *out,
              unsigned stop = 256)
{
    constexpr size_t first = offsetof(ppu_state, oam2), last = offsetof(ppu_state, palc_disabled);
    uint8_t saved[last - first];
    uint8_t *const raw = (uint8_t *)&ppu;
    memcpy(saved, raw + first, sizeof saved);
    const uint8_t addr = ppu.oam_addr, overflow = ppu.overflow;
    const uint16_t scanline = ppu.scanline, dot = ppu.dot;
    // The OAM row copy is not modelled here: no corruption may be armed during the run.
    ppu.oamc_disabled = ppu.oamc_disabled_now = ppu.oamc_pending = ppu.oamc_reenabled = 0;
    memset(ppu.oam2, 0xFF, sizeof ppu.oam2);
    ppu.oam2_addr = ppu.oam2_full = ppu.oam2_reset = 0;
    ppu.eval_tick = ppu.eval_wrapped = ppu.eval_nine = ppu.eval_odd_corrupt = 0;
    ppu.oam_buffer = ppu.oam_buffer_in = 0xFF;
    ppu.next_has_s0 = 0;
    ppu.oam_addr = start;
    ppu.scanline = (uint16_t)line;
    ppu.overflow = 0;
    out->ov_dot = 0;
    unsigned w = 0;
    for (unsigned d = 65; d <= stop; d++) {
        for (; w < count && writes[w].dot <= d; w++)
            ppu.oam_addr = writes[w].reg == 3 ? writes[w].value : (uint8_t)((ppu.oam_addr + 4) & 0xFC);
        ppu.dot = (uint16_t)d;
        ppu_sprite_evaluation();
        if (ppu.overflow && !out->ov_dot)
            out->ov_dot = (uint16_t)d;
        ppu.oam_buffer = ppu.oam_buffer_in; // the half-dot's latch
    }
    memcpy(out->oam2, ppu.oam2, sizeof out->oam2);
    out->s0 = ppu.next_has_s0;
    out->addr = ppu.oam_addr;
    out->buffer = ppu.oam_buffer_in;
    ppu.scanline = scanline;
    ppu.dot = dot;
    ppu.overflow = overflow;
    if (keep) {
        memcpy(&ppu.oamc_disabled, saved + (offsetof(ppu_state, oamc_disabled) - first),
               offsetof(ppu_state, palc_disabled) - offsetof(ppu_state, oamc_disabled));
    } else {
        memcpy(raw + first, saved, sizeof saved);
        ppu.oam_addr = addr;
    }
}

// Sprite table mask of the fetches of a secondary OAM (8x16 sprites: each slot's tile bit 0).
unsigned oam2_mask(const uint8_t *oam2)
{
    if (!ppu.sprite16)
        return ppu.sprite_table ? 0xFFu : 0u;
    unsigned mask = 0;
    for (unsigned i = 0; i < 8; i++)
        mask |= (oam2[i * 4 + 1] & 1u) << i;
    return mask;
}

// The evaluation of the line at pn.ev_base run dot by dot with the writes recorded so far: all
// eight slots are fetched from the secondary OAM it leaves (out-of-range ones come out empty).
void evaluate_exact(unsigned line, uint64_t lb)
{
    ppu_native_block &n = ppu.nat;
    eval_outcome o;
    eval_run(line, pn.ev_start, pn.ev_writes, pn.ev_count, true, &o);
    n.next_sprites = 8;
    n.next_s0 = o.s0;
    n.next_s0_column = (uint8_t)(ppu.oam2[3] >> 3);
    memset(n.next_s0_bg, 0, sizeof n.next_s0_bg);
    n.overflow_time = pn.ev_overflow_before;
    if (o.ov_dot && n.overflow_time == PN_NONE)
        n.overflow_time = lb + o.ov_dot + 1;
    pn.ev_exact = 1;
    pn.ev_mask = (uint8_t)oam2_mask(ppu.oam2);
    // The sprite fetches of 8x16 sprites may differ from those the IRQ prediction assumed.
    if (ppu.sprite16)
        pn_drop_prediction();
}

// Dot 65 of a visible line: the evaluation's result from the object table, and the overflow
// search of the evaluation walked in dots; dot by dot when it does not start at address 0.
void evaluate_sprites(unsigned line, uint64_t lb)
{
    ppu_native_block &n = ppu.nat;
    pn.ev_base = lb;
    pn.ev_overflow_before = n.overflow_time;
    pn.ev_start = ppu.oam_addr;
    pn.ev_exact = 0;
    pn.ev_count = 0;
    if (ppu.oam_addr != 0) {
        evaluate_exact(line, lb);
        return;
    }
    const unsigned height = ppu.sprite16 ? 16u : 8u;
    if (!pn.valid || pn.height != height)
        pn_object_table();
    const unsigned count = pn.line_count[line];
    const unsigned k = count < 8 ? count : 8;
    n.next_sprites = (uint8_t)k;
    memset(ppu.oam2, 0xFF, sizeof ppu.oam2);
    for (unsigned i = 0; i < k; i++)
        memcpy(&ppu.oam2[i * 4], &ppu.oam[pn.line_list[line][i] * 4u], 4);
    // The evaluation copies every Y it tests into the first free slot; the last one tested stays.
    if (k < 8 && !sprite_in_range(line, ppu.oam[252], height))
        ppu.oam2[k * 4] = ppu.oam[252];
    n.next_s0 = (uint8_t)(k > 0 && pn.line_list[line][0] == 0);
    ppu.next_has_s0 = n.next_s0;
    n.next_s0_column = (uint8_t)(ppu.oam[3] >> 3);
    memset(n.next_s0_bg, 0, sizeof n.next_s0_bg);
    if (count < 8 || n.overflow_time != PN_NONE)
        return;
    unsigned dot = 65, s = 0, found = 0;
    while (s < 64 && found < 8) {
        if (sprite_in_range(line, ppu.oam[s * 4], height)) {
            found++;
            dot += 8;
        } else {
            dot += 2;
        }
        s++;
    }
    unsigned m = 0;
    while (s < 64 && dot < 256) {
        if (sprite_in_range(line, ppu.oam[(s * 4 + m) & 0xFF], height)) {
            n.overflow_time = lb + dot + 2;
            return;
        }
        dot += 2;
        s++;
        m = (m + 1) & 3;
    }
}

// Dot 257 of the pre-render line: its evaluation copies nothing, so the sprite fetches that
// follow use the secondary OAM as the last evaluation left it (line 239's, on PAL the last OAM
// refresh line's); a slot whose Y is in range of line number `eline` is drawn on line 0. It
// holds sprite 0 only when rendering was off at dot 66, where the pre-render line's evaluation
// clears the flag the last evaluation left (kept in next_has_s0).
void stale_sprites(unsigned eline)
{
    ppu_native_block &n = ppu.nat;
    const unsigned height = ppu.sprite16 ? 16u : 8u;
    n.next_sprites = 0;
    n.next_s0 = ppu.next_has_s0;
    n.next_s0_column = (uint8_t)(ppu.oam2[3] >> 3);
    for (unsigned i = 0; i < 8; i++)
        if ((uint16_t)(eline - ppu.oam2[i * 4]) < height)
            n.next_sprites = 8;
}

// Dot 65 of a PAL OAM-refresh line: the evaluation runs whatever the enables. It can find
// sprites in range only on the first lines with 8x16 sprites (overflow flag); the last line's
// secondary OAM is what the pre-render line fetches.
void refresh_evaluation(unsigned line, uint64_t lb)
{
    ppu_native_block &n = ppu.nat;
    if (!(ppu.sprite16 && line <= 270) && line != 310)
        return;
    eval_outcome o;
    eval_run(line, ppu.oam_addr, nullptr, 0, true, &o);
    if (o.ov_dot && n.overflow_time == PN_NONE)
        n.overflow_time = lb + o.ov_dot + 1;
}

// Dot 262 + 8i (low plane) or 264 + 8i (high plane): slot i's pattern for the next line. The
// address went on the bus the dot before, so a $2000 write landing on the fetch dot itself left
// that address as the old sprite size and table made it.
void fetch_sprite(unsigned line, unsigned i, bool high, uint64_t abs)
{
    ppu_native_block &n = ppu.nat;
    const uint8_t *o = &ppu.oam2[i * 4];
    const bool old = n.w2000_time == abs;
    const unsigned s16 = old ? pn.old_sprite16 : ppu.sprite16;
    const unsigned table = old ? pn.old_sprite_table : ppu.sprite_table;
    const unsigned height = ppu.sprite16 ? 16u : 8u;
    const unsigned row = (line - o[0]) & 15;
    uint16_t a;
    if (s16) {
        const unsigned r = (o[2] & 0x80) ? 15 - row : row;
        a = (uint16_t)((o[1] & 1) << 12 | (o[1] & 0xFE) << 4 | (r & 8) << 1 | (r & 7));
    } else {
        const unsigned r = (o[2] & 0x80) ? 7 - (row & 7) : (row & 7);
        a = (uint16_t)(table << 12 | o[1] << 4 | r);
    }
    // A $2006 copy landing on the fetch dot put its own high bits on the bus.
    if (high)
        a |= 8;
    uint8_t b = n.copy_time == abs ? copy_dot_fetch(a) : pattern_fetch(a);
    if (o[2] & 0x40)
        b = reverse_bits(b);
    if ((uint16_t)(line - o[0]) >= height) // out of range (a slot the evaluation left partly filled)
        b = 0;
    if (high) {
        n.next_hi[i] = b;
        return;
    }
    n.next_attr[i] = o[2];
    n.next_x[i] = o[3];
    n.next_lo[i] = b;
}

// n coarse X increments in one step (n < 64): each carry out of the five coarse X bits flips the
// horizontal nametable bit.
void coarse_x_add(unsigned n)
{
    const unsigned x = (ppu.v & 31u) + n;
    ppu.v = (uint16_t)((ppu.v & ~31u) | (x & 31u));
    if ((x >> 5) & 1)
        ppu.v ^= 0x0400;
}

// The background tiles from tile t of a segment [first, end) that caches nothing (a line not
// drawn, or the pre-render line) on a board without a CHR latch: only the tiles under sprite 0
// are fetched, for its hit (visible lines); between them the coarse X increments are applied
// run by run, and tile 31's increment (dot 256) with the vertical increment before it.
void undrawn_tiles(unsigned t, unsigned first, unsigned end, uint64_t lb, bool visible)
{
    const ppu_native_block &n = ppu.nat;
    // The tiles with 8t + 1 < end, and those whose increment (dot 8t + 8) lies before end.
    const unsigned stop = std::min(32u, (end + 6) / 8);
    const unsigned inc_stop = end >= 9 ? std::min(32u, (end - 1) / 8) : 0;
    unsigned s_lo = 32, s_hi = 32;
    if (visible && n.line_s0) {
        s_lo = n.s0_column >= 2 ? n.s0_column - 2u : 0u;
        s_hi = std::min(32u, n.s0_column + 1u);
    }
    while (t < stop) {
        const bool s0 = t >= s_lo && t < s_hi;
        if (!s0 && t != 31) {
            unsigned b = std::min(stop, 31u);
            if (t < s_lo && s_lo < b)
                b = s_lo;
            const unsigned to = std::min(b, inc_stop);
            if (to > t)
                coarse_x_add(to - t);
            t = b;
            continue;
        }
        if (s0)
            bg_slot(t + 2, false, 8 * t, first, end, false, lb);
        if (t < inc_stop) {
            if (t == 31 && scrolls(lb + 256))
                vertical_increment(lb + 256);
            coarse_x_increment();
        }
        t++;
    }
}

// The per-line events of a rendering line between two dots (rendering enabled); on a steady
// line (steady_line) with the background's stored values.
void render_span(unsigned line, unsigned first, unsigned end, uint64_t lb, bool pre, bool draw, bool steady_bg)
{
    const bool visible = !pre;
    if (first <= 256 && end > 1) {
        const unsigned n0 = first > 8 ? (first - 1) / 8 : 0;
        unsigned t0 = n0;
        if (steady_bg) {
            steady_begin();
            t0 = end == 341 ? bg_tiles_direct<true, false>(n0, first, end, lb)
                            : bg_tiles_direct<true, true>(n0, first, end, lb);
        } else if (visible && draw) {
            t0 = bg_tiles_direct<false, true>(n0, first, end, lb);
        }
        if (!(visible && draw) && !pn.chr_latch)
            undrawn_tiles(t0, first, end, lb, visible);
        else
            for (unsigned t = t0; t < 32 && 8 * t + 1 < end; t++) {
                if (visible || pn.chr_latch)
                    bg_slot(t + 2, false, 8 * t, first, end, draw && visible, lb);
                const unsigned d8 = 8 * t + 8;
                if (d8 >= first && d8 < end) {
                    if (d8 == 256 && scrolls(lb + 256))
                        vertical_increment(lb + 256);
                    coarse_x_increment();
                }
            }
        if (visible && first <= 65 && 65 < end)
            evaluate_sprites(line, lb);
        else if (pre && first <= 66 && 66 < end)
            ppu.next_has_s0 = 0;
    }
    if (first <= 257 && 257 < end) {
        if (scrolls(lb + 257))
            ppu.v = ppu_copy_x(ppu.v, ppu.t);
        ppu.oam_addr = 0;
        if (pre)
            stale_sprites(line & 0xFF);
    }
    if (end > 262 && first <= 320) {
        // The pre-render line fetches what its secondary OAM still holds, compared with the
        // low 8 bits of its line number.
        const unsigned eline = visible ? line : (line & 0xFF);
        for (unsigned i = 0; i < ppu.nat.next_sprites; i++) {
            const unsigned d = 262 + 8 * i;
            if (d >= first && d < end)
                fetch_sprite(eline, i, false, lb + d);
            if (d + 2 >= first && d + 2 < end)
                fetch_sprite(eline, i, true, lb + d + 2);
        }
    }
    if (pre && first <= 304 && end > 280) {
        const unsigned from = first > 280 ? first : 280, to = end - 1 < 304 ? end - 1 : 304;
        if (from < to || scrolls(lb + from))
            ppu.v = ppu_copy_y(ppu.v, ppu.t);
    }
    if (end > 321 && first <= 336) {
        const bool cache_next = draw && (pre || line + 1 < 240);
        for (unsigned s = 0; s < 2; s++) {
            const unsigned tb = 320 + 8 * s;
            bg_slot(s, true, tb, first, end, cache_next, lb + 0);
            if (tb + 8 >= first && tb + 8 < end)
                coarse_x_increment();
        }
    }
}

// skipped: line 0 of a frame whose pre-render line skipped its last dot; its first pixel shows
// every sprite's first pixel, whatever its X.
void build_line_buffer(bool skipped)
{
    const ppu_native_block &n = ppu.nat;
    memset(pn.line_buf, 0, sizeof pn.line_buf);
    for (int i = (int)n.line_sprites - 1; i >= 0; i--) {
        const unsigned x = n.line_x[i], attr = n.line_attr[i];
        const uint8_t lo = n.line_lo[i], hi = n.line_hi[i];
        const uint8_t flags = (uint8_t)((attr & 3) << 2 | ((attr >> 5) & 1) << 4 | (n.line_s0 && i == 0 ? 0x20 : 0));
        for (unsigned k = 0; k < 8 && x + k < 256; k++) {
            const unsigned p = ((hi >> (7 - k)) & 1) << 1 | ((lo >> (7 - k)) & 1);
            if (p)
                pn.line_buf[x + k] = (uint8_t)(p | flags);
        }
        const unsigned p0 = ((hi >> 7) & 1) << 1 | ((lo >> 7) & 1);
        if (skipped && p0)
            pn.line_buf[0] = (uint8_t)(p0 | flags);
    }
    pn.line_buf_built = 1;
}

// Sprite-0 hit over pixels [x0, x1) of a visible line.
void sprite0_search(unsigned x0, unsigned x1, uint64_t lb)
{
    ppu_native_block &n = ppu.nat;
    if (!ppu.show_bg || !ppu.show_spr || !ppu.can_s0hit || !n.line_s0 || n.line_sprites == 0)
        return;
    const uint8_t planes = (uint8_t)(n.line_lo[0] | n.line_hi[0]);
    if (!planes)
        return;
    const unsigned sx = n.line_x[0];
    unsigned from = x0 > sx ? x0 : sx, to = x1;
    if (to > sx + 8)
        to = sx + 8;
    if (to > 255)
        to = 255;
    if ((!ppu.show_bg8 || !ppu.show_spr8) && from < 8)
        from = 8;
    for (unsigned x = from; x < to; x++) {
        if (!((planes >> (7 - (x - sx))) & 1))
            continue;
        const unsigned p = x + ppu.fine_x, k = (p >> 3) - n.s0_column;
        if (k > 2)
            continue;
        if ((n.s0_bg[k] >> (7 - (p & 7))) & 1) {
            ppu.can_s0hit = 0;
            n.s0hit_time = lb + x + 3;
            return;
        }
    }
}

// Composes pixels [x0, x1) of a visible line into the line's colour buffer and hw_frame_bg.
void compose(unsigned line, unsigned x0, unsigned x1, uint64_t lb)
{
    const hw_ppu_raster_state &r = hw_ppu_raster;
    const unsigned at = line * PPU_FRAME_WIDTH;
    if (x0 == 0)
        pn_hr_lines_drawn++;
    if (!shown()) {
        // The backdrop, or the palette entry v points at. The data port's access sequence writes
        // the palette three dots and moves v four dots after the access: pixels composed before
        // that still see the old entry and address.
        const unsigned index = (ppu.v & 0x3F00) == 0x3F00 ? ppu_palette_index(ppu.v) : 0;
        const uint8_t c = ppu.palette[index] & 0x3F;
        const bool recent = lb + x0 + 1 < pn.data_inc_dot || lb + x0 + 1 < pn.pal_write_dot;
        for (unsigned x = x0; x < x1; x++) {
            uint8_t cx = c;
            if (recent) {
                const uint64_t abs = lb + x + 1;
                const uint16_t v = abs < pn.data_inc_dot ? pn.data_old_v : ppu.v;
                const unsigned i = (v & 0x3F00) == 0x3F00 ? ppu_palette_index(v) : 0;
                cx = (abs < pn.pal_write_dot && i == pn.pal_write_index) ? pn.pal_old_value : ppu.palette[i];
                cx &= 0x3F;
            }
            pn_line_color[x] = cx;
            line_bg_colour[x] = cx;
            hw_frame_bg[at + x] = 0;
        }
        return;
    }
    if (ppu.show_spr && !pn.line_buf_built)
        build_line_buffer(line == 0 && pn.frame_skipped);
    if (ppu.show_spr && ppu.nat.line_sprites) {
        ppu_native_sprite_spans++;
        ppu_native_sprite_dots += x1 - x0;
    }
    // Everything the pixels read is taken into locals first: the byte stores below may alias
    // any global, so the compiler would otherwise load the settings again for every pixel.
    uint8_t colour[32];
    for (unsigned i = 0; i < 32; i++)
        colour[i] = ppu.palette[ppu_palette_index(i)] & 0x3F;
    // Background per pixel: attribute << 2 | pattern (0: transparent), its colour and whether
    // it is opaque. Built a tile at a time in tile positions (pixel x is position x + fine_x).
    uint8_t bgt[34 * 8], cbt[34 * 8], obt[34 * 8];
    const uint8_t *bgl = bgt, *cl = cbt, *ol = obt; // [x]: pixel x
    if (ppu.show_bg) {
        constexpr uint64_t low = 0x0101010101010101ull; // bit 0 of every byte
        const unsigned row = r.row & 1, fine_x = ppu.fine_x;
        const uint64_t valid = r.valid[row];
        const uint64_t fill = low * (uint8_t)(2 | (r.last_attr & 3) << 2);
        const unsigned s0 = (x0 + fine_x) >> 3, s1 = (x1 - 1 + fine_x) >> 3;
        for (unsigned s = s0; s <= s1; s++) {
            uint64_t eight, col, opaque;
            if ((valid >> s) & 1) {
                // Planes spread one bit a byte; each byte's colour is one of four, picked by
                // byte masks of 0 or 1 times the colour (at most 0x3F: no carry between bytes).
                const uint8_t *t = r.tiles[row][s];
                const uint64_t lo = plane_spread[t[0]], hi = plane_spread[t[1]];
                const uint8_t *pc = &colour[(t[2] & 3u) << 2];
                opaque = lo | hi;
                eight = (lo | hi << 1) | opaque * ((t[2] & 3u) << 2);
                col = (opaque ^ low) * colour[0] + (lo & ~hi) * pc[1] + (hi & ~lo) * pc[2] + (lo & hi) * pc[3];
            } else {
                uint8_t b[8], c[8], o[8];
                for (unsigned i = 0; i < 8; i++) {
                    uint8_t bv = (uint8_t)(fill >> (8 * i));
                    if (r.pipe_valid && s < 2) {
                        const uint8_t pv = r.pipe[8 * s + i];
                        bv = (uint8_t)((pv & 3) ? (pv & 15) : 0);
                    }
                    b[i] = bv;
                    c[i] = colour[bv];
                    o[i] = bv != 0;
                }
                memcpy(&eight, b, 8);
                memcpy(&col, c, 8);
                memcpy(&opaque, o, 8);
            }
            memcpy(&bgt[8 * s], &eight, 8);
            memcpy(&cbt[8 * s], &col, 8);
            memcpy(&obt[8 * s], &opaque, 8);
        }
        bgl = bgt + fine_x;
        cl = cbt + fine_x;
        ol = obt + fine_x;
        if (!ppu.show_bg8)
            for (unsigned x = x0; x < x1 && x < 8; x++) {
                bgt[x + fine_x] = 0;
                cbt[x + fine_x] = colour[0];
                obt[x + fine_x] = 0;
            }
    } else {
        memset(bgt + x0, 0, x1 - x0);
        memset(cbt + x0, colour[0], x1 - x0);
        memset(obt + x0, 0, x1 - x0);
    }
    // The background everywhere.
    memcpy(&hw_frame_bg[line * PPU_FRAME_WIDTH + x0], ol + x0, x1 - x0);
    memcpy(pn_line_color + x0, cl + x0, x1 - x0);
    // Then the opaque sprite pixels over it (in front, or behind a transparent background);
    // stretches of eight pixels with no sprite pixel are passed over whole.
    if (ppu.show_spr && ppu.nat.line_sprites) {
        const unsigned from = ppu.show_spr8 ? x0 : (x0 > 8 ? x0 : 8);
        for (unsigned x = from; x < x1;) {
            if (x + 8 <= x1) {
                uint64_t w;
                memcpy(&w, pn.line_buf + x, 8);
                if (!(w & 0x0303030303030303ull)) {
                    x += 8;
                    continue;
                }
            }
            const unsigned stop = x + 8 < x1 ? x + 8 : x1;
            for (; x < stop; x++) {
                const unsigned sp = pn.line_buf[x];
                if ((sp & 3) && (!bgl[x] || !(sp & 0x10)))
                    pn_line_color[x] = colour[16 + (sp & 0x0F)];
            }
        }
    }
    if (rez_background_enabled)
        memcpy(line_bg_colour + x0, cl + x0, x1 - x0);
}

// The row of a steady line, its background stored by the fetches: the left column, the sprites
// over it, and the stored values and background flags written, as compose and output would.
void steady_finish(unsigned line)
{
    const unsigned at = line * PPU_FRAME_WIDTH, fx = ppu.fine_x;
    pn_hr_lines_drawn++;
    pn_steady_lines++;
    if (!ppu.show_bg8)
        for (unsigned x = 0; x < 8; x++) {
            steady.value[fx + x] = (uint16_t)(steady.colour[0] | steady.high);
            steady.opaque[fx + x] = 0;
        }
    memcpy(&hw_frame_bg[at], steady.opaque + fx, PPU_FRAME_WIDTH);
    uint16_t *const out = &hw_frame_index[at];
    memcpy(out, steady.value + fx, PPU_FRAME_WIDTH * sizeof *out);
    if (!ppu.show_spr || !ppu.nat.line_sprites)
        return;
    if (!pn.line_buf_built)
        build_line_buffer(line == 0 && pn.frame_skipped);
    ppu_native_sprite_spans++;
    ppu_native_sprite_dots += PPU_FRAME_WIDTH;
    // The opaque sprite pixels (in front, or behind a transparent background); stretches of
    // eight pixels with no sprite pixel are passed over whole.
    const uint8_t *const bg = steady.opaque + fx;
    for (unsigned x = ppu.show_spr8 ? 0 : 8; x < PPU_FRAME_WIDTH; x += 8) {
        uint64_t w;
        memcpy(&w, pn.line_buf + x, 8);
        if (!(w & 0x0303030303030303ull))
            continue;
        for (unsigned i = x; i < x + 8; i++) {
            const unsigned sp = pn.line_buf[i];
            if ((sp & 3) && (!bg[i] || !(sp & 0x10)))
                out[i] = (uint16_t)(steady.colour[16 + (sp & 0x0F)] | steady.high);
        }
    }
}

// Outputs the pixels whose output dots fall in [first, end) (x = dot - 4).
void output(unsigned line, unsigned first, unsigned end, uint64_t lb)
{
    unsigned d0 = first > 4 ? first : 4, d1 = end < 260 ? end : 260;
    if (d0 >= d1)
        return;
    unsigned e = ppu.emphasis & 7;
    if (ppu_pal())
        e = (e & 4) | (e & 1) << 1 | (e >> 1 & 1);
    const uint8_t mask = ppu.greyscale ? 0x30 : 0x3F;
    uint16_t *out = &hw_frame_index[line * PPU_FRAME_WIDTH];
    if (!rez_background_enabled && !hw_zapper.port) {
        // Eight pixels at a time through locals, so that the compiler need not fear that the
        // stores change the colours it reads.
        const uint16_t high = (uint16_t)(e << 6);
        unsigned d = d0;
#if defined(__SSE2__)
        // Sixteen at a time: the bytes masked, widened to words and the emphasis put above.
        const __m128i bmask = _mm_set1_epi8((char)mask), whigh = _mm_set1_epi16((short)high);
        const __m128i zero = _mm_setzero_si128();
        for (; d + 16 <= d1; d += 16) {
            const __m128i c = _mm_and_si128(_mm_loadu_si128((const __m128i *)&pn_line_color[d - 4]), bmask);
            _mm_storeu_si128((__m128i *)&out[d - 4], _mm_or_si128(_mm_unpacklo_epi8(c, zero), whigh));
            _mm_storeu_si128((__m128i *)&out[d + 4], _mm_or_si128(_mm_unpackhi_epi8(c, zero), whigh));
        }
#endif
        for (; d + 8 <= d1; d += 8) {
            uint8_t c[8];
            uint16_t o[8];
            memcpy(c, &pn_line_color[d - 4], 8);
            for (unsigned i = 0; i < 8; i++)
                o[i] = (uint16_t)((c[i] & mask) | high);
            memcpy(&out[d - 4], o, sizeof o);
        }
        for (; d < d1; d++)
            out[d - 4] = (uint16_t)((pn_line_color[d - 4] & mask) | high);
        return;
    }
    for (unsigned d = d0; d < d1; d++) {
        const unsigned x = d - 4;
        const uint16_t stored = (uint16_t)((pn_line_color[x] & mask) | e << 6);
        out[x] = stored;
        if (rez_background_enabled) {
            // The pipe as the reference unit leaves it after this pixel: byte 3 the pixel
            // being output, bytes 2-0 the next three composed ones.
            const auto at = [](unsigned i) { return (uint32_t)line_bg_colour[i < 255 ? i : 255]; };
            rez_background_pipe = at(x) << 24 | at(x + 1) << 16 | at(x + 2) << 8 | at(x + 3);
            hw_slots.background_output(line * PPU_FRAME_WIDTH + x, e, ppu.greyscale);
        }
        if (hw_zapper.port) {
            hw_zapper.dot_clock = zap_clock0 + (lb + d - zap_counter0);
            hw_zapper_pixel((int)x, (int)line, stored);
        }
    }
}

void write_frame_line(unsigned line, uint64_t lb)
{
    hw_frame_line &row = hw_frame_lines[line];
    // The data port's access sequence moves v four dots after the access.
    row.v = lb + 1 < pn.data_inc_dot ? pn.data_old_v : ppu.v;
    row.fine_x = ppu.fine_x;
    row.ctrl = (uint8_t)(ppu.sprite_table << 3 | ppu.bg_table << 4 | ppu.sprite16 << 5);
    row.mask = (uint8_t)(ppu.greyscale | ppu.show_bg8 << 1 | ppu.show_spr8 << 2 | ppu.show_bg << 3 | ppu.show_spr << 4 |
                         (ppu.emphasis & 7) << 5);
    row.spare = 0;
}

void end_of_line(unsigned line, unsigned pl)
{
    ppu_native_block &n = ppu.nat;
    hw_ppu_raster_state &r = hw_ppu_raster;
    if (line < 240 || line == ppu_pre_line()) {
        n.line_sprites = n.next_sprites;
        n.line_s0 = n.next_s0;
        n.s0_column = n.next_s0_column;
        memcpy(n.line_attr, n.next_attr, 8);
        memcpy(n.line_x, n.next_x, 8);
        memcpy(n.line_lo, n.next_lo, 8);
        memcpy(n.line_hi, n.next_hi, 8);
        memcpy(n.s0_bg, n.next_s0_bg, 3);
        n.next_sprites = 0;
        n.next_s0 = 0;
        n.next_s0_column = 0;
        memset(n.next_attr, 0, 8);
        memset(n.next_x, 0, 8);
        memset(n.next_lo, 0, 8);
        memset(n.next_hi, 0, 8);
        memset(n.next_s0_bg, 0, 3);
        const unsigned old = r.row & 1;
        r.row = (uint8_t)(old ^ 1);
        r.valid[old] = 0;
        memset(r.tiles[old], 0, sizeof r.tiles[old]);
        if (r.pipe_pending) {
            uint8_t shifted[32];
            const unsigned off = r.pipe_offset;
            const uint8_t fill = (uint8_t)(2 + 4 * (r.last_attr & 3));
            for (unsigned i = 0; i < 16; i++)
                shifted[i] = i + off < 16 ? r.pipe[i + off] : fill;
            memcpy(r.pipe, shifted, 16);
            r.pipe_valid = 1;
            r.pipe_pending = 0;
        } else {
            r.pipe_valid = 0;
        }
        pn.line_buf_built = 0;
        if (line == 239 && r.draw)
            pn_hr_frames_drawn++;
    }
    if (pl == 240)
        n.extra_scanlines = hw_extra_timing.scanlines;
    if (line == ppu_pre_line()) {
        if (rez_picture_unobserved(0, 1) == 0 || hw_zapper.port) {
            r.draw = 1;
        } else {
            r.draw = 0;
            pn_hr_frames_undrawn++;
        }
    }
}

void frame_end(void)
{
    ppu_native_block &n = ppu.nat;
    ppu.odd_frame ^= 1;
    n.frame_base += pn_frame_length();
    if (!ppu_pal() && ppu.odd_frame && eval_on()) {
        n.frame_base -= 1;
        ppu.skipped_dot = 1;
        pn.frame_skipped = 1;
    } else {
        ppu.skipped_dot = 0;
        pn.frame_skipped = 0;
    }
    n.vblank_done = 0;
    n.vblank_suppressed = 0;
}

// Events and drawing of dots [first, end) of physical line pl.
void line_span(unsigned pl, unsigned first, unsigned end, uint64_t lb)
{
    ppu_native_block &n = ppu.nat;
    hw_ppu_raster_state &r = hw_ppu_raster;
    const unsigned extra = n.extra_scanlines;
    const unsigned line = pn_logical_line(pl);
    const unsigned pre_line = ppu_pre_line();
    const bool pre = line == pre_line, visible = line < 240;
    const unsigned fd = (pl == 0 && ppu.skipped_dot) ? 1u : 0u;
    if (first <= fd && fd < end) {
        bool new_line = true;
        if (pl > 240 && pl <= 240 + extra) {
            hw_extra_timing.line = (uint16_t)(pl - 240);
            hw_extra_timing.active = 1;
            hw_clock_recheck();
            new_line = false;
        } else if (pl == 241 + extra && pl > 240) {
            hw_extra_timing.active = 0;
            hw_clock_recheck();
            hw_extra_timing.line = 0;
        }
        if (new_line && (int32_t)line == hw_observe_line) {
            hw_frame_done = 1;
            hw_observe_hit = 1;
        }
        if (line < 240 || (line == pre_line - 1 && pl == line + extra))
            pn_mark_line(line, lb + fd);
    }
    if (pl == 0 && first <= 2 && 2 < end)
        ppu.skipped_dot = 0;
    if (first <= 1 && 1 < end) {
        if (line == 241 && pl == 241 + extra) {
            if (!n.vblank_suppressed)
                ppu.vblank = 1;
            n.vblank_done = 1;
            hw_frame_end_hit = 1;
            hw_frame_done = 1;
        } else if (pre) {
            ppu.vblank = 0;
            ppu.s0hit = ppu.s0hit_late = 0;
            ppu.overflow = ppu.overflow_late = 0;
            ppu.can_s0hit = 1;
            n.s0hit_time = n.overflow_time = PN_NONE;
        } else if (visible && r.draw) {
            write_frame_line(line, lb);
        }
    }
    const bool rendering = (visible || pre) && eval_on();
    // A $2006 copy landing on a dot where no address is driven (a fetch dot, or dot 0 of the
    // pre-render line) leaves v on the bus for that dot: the board sees its A12.
    const bool copy_on_bus =
        rendering && n.copy_time == lb + first && (first & 1) == 0 && (first >= 2 || pre) && pn_board_watches();
    const unsigned copy_a12 = (ppu.v >> 12) & 1;
    const bool steady_bg = rendering && visible && r.draw && steady_line(first, end, lb);
    if (rendering) {
        render_span(line, first, end, lb, pre, r.draw != 0, steady_bg);
    } else if ((visible || pre) && pn.eval_switch_dot == lb + first) {
        // Rendering went off on this dot: its scroll update still happens.
        if (first == 256)
            vertical_increment(lb + 256);
        else if (first == 257)
            ppu.v = ppu_copy_x(ppu.v, ppu.t);
        else if (pre && first >= 280 && first <= 304)
            ppu.v = ppu_copy_y(ppu.v, ppu.t);
    } else if (ppu_oam_refresh_line(line)) {
        if (first <= 65 && 65 < end)
            refresh_evaluation(line, lb);
        if (first <= 257 && 257 < end)
            ppu.oam_addr = 0;
    }
    if (steady_bg) {
        sprite0_search(0, 256, lb);
        steady_finish(line);
    } else if (visible) {
        const unsigned x0 = (first > 1 ? first : 1) - 1;
        const unsigned x1 = (end < 257 ? end : 257) - 1;
        if (end > 1 && x1 > x0) {
            sprite0_search(x0, x1, lb);
            if (r.draw)
                compose(line, x0, x1, lb);
        }
        if (r.draw)
            output(line, first, end, lb);
    }
    if (pn_board_watches()) {
        if (copy_on_bus && copy_a12 != n.a12_level) {
            // A one-dot glitch: the board may count the rise, so the IRQ prediction is redone.
            // The level of the next dot is reported at once even when this span ends here; it
            // is the end of the glitch, never a rise the board counts.
            pn_drop_prediction();
            pn_report_a12(copy_a12, lb + first);
            if (first < 340)
                pn_report_line(line, first + 1, end > first + 1 ? end : first + 2, lb);
        } else if (rendering) {
            pn_report_line(line, first, end, lb);
        } else if (pl == 240 && first == 0 && eval_on()) {
            pn_report_a12(ppu.bg_table, lb);
        }
    }
}

// scanline and dot of the last processed dot, s0hit/overflow from their times.
void finish_sync(void)
{
    ppu_native_block &n = ppu.nat;
    if (hw_ppu_raster.draw)
        hw_ppu_raster.drawn_to = n.dot_counter;
    const uint64_t pos = n.dot_counter - n.frame_base;
    const uint64_t len = pn_frame_length();
    if (pos == 0 || pos > len || (pos == 1 && ppu.skipped_dot) || pos == len) {
        ppu.scanline = (uint16_t)ppu_pre_line();
        ppu.dot = 340;
    } else {
        const uint64_t p = pos - 1;
        ppu.scanline = (uint16_t)pn_logical_line((unsigned)(p / 341));
        ppu.dot = (uint16_t)(p % 341);
    }
    if (n.dot_counter >= n.s0hit_time)
        ppu.s0hit = ppu.s0hit_late = 1;
    if (n.dot_counter >= n.overflow_time)
        ppu.overflow = ppu.overflow_late = 1;
    hw_zapper.dot_clock = zap_clock0 + (n.dot_counter - zap_counter0);
}

void land_2001(void)
{
    ppu_native_block &n = ppu.nat;
    const uint8_t m = (uint8_t)n.pending_values[0];
    const bool was = shown();
    ppu.show_bg8 = (m >> 1) & 1;
    ppu.show_spr8 = (m >> 2) & 1;
    ppu.show_bg = ppu.instant_bg = (m >> 3) & 1;
    ppu.show_spr = ppu.instant_spr = (m >> 4) & 1;
    const bool now = shown();
    // Rendering back on after a switch-off that armed the OAM row copy: not modelled, counted.
    if (now && !was && ppu.oamc_pending) {
        ppu.oamc_pending = 0;
        pn_hr_oam_read_approx++;
    }
    if (was != now) {
        const uint64_t pos = n.dot_counter - n.frame_base;
        const unsigned line = pn_logical_line((unsigned)(pos / 341)), dot = (unsigned)(pos % 341);
        if (hw_ppu_raster.draw && (line < 240 || line == ppu_pre_line()))
            pn_pipe_switch(now, line, dot);
    }
}

void land_eval(void)
{
    ppu_native_block &n = ppu.nat;
    const bool was = eval_on();
    ppu.eval_bg = (n.eval_value >> 3) & 1;
    ppu.eval_spr = (n.eval_value >> 4) & 1;
    if (was != eval_on()) {
        pn.eval_switch_dot = n.dot_counter;
        pn_drop_prediction();
        if (!eval_on() && pn_board_watches())
            pn_report_a12((ppu.v >> 12) & 1, n.dot_counter);
    }
}

void land_2005(void)
{
    ppu_native_block &n = ppu.nat;
    const uint8_t d = (uint8_t)n.pending_values[2];
    if (n.second_2005) {
        ppu.t = (uint16_t)((ppu.t & 0x0C1F) | (d & 7) << 12 | (d >> 3) << 5);
    } else {
        ppu.fine_x = d & 7;
        ppu.t = (uint16_t)((ppu.t & 0x7FE0) | d >> 3);
    }
}

void land_2006(void)
{
    ppu_native_block &n = ppu.nat;
    n.copy_old_v = ppu.v;
    n.copy_time = n.dot_counter;
    ppu.v = n.pending_values[3] & 0x7FFF;
    ppu.vbus = ppu.v & 0x3FFF;
    if (pn_board_watches()) {
        const uint64_t pos = n.dot_counter - n.frame_base;
        const unsigned line = pn_logical_line((unsigned)(pos / 341));
        const unsigned level = (ppu.v >> 12) & 1;
        if (!(eval_on() && (line < 240 || line == ppu_pre_line())) && level != n.a12_level) {
            // A rise here may clock the board's counter: the IRQ prediction no longer holds.
            pn_drop_prediction();
            pn_report_a12(level, n.dot_counter);
        }
    }
}

} // namespace

void pn_pipe_switch(bool on, unsigned line, unsigned dot)
{
    hw_ppu_raster_state &r = hw_ppu_raster;
    if (on) {
        r.pipe_offset = (uint8_t)(dot >= 1 && dot <= 320 ? 16 : (dot >= 321 && dot <= 336) ? 337 - dot : 0);
    } else {
        const uint8_t fill = (uint8_t)(2 + 4 * (r.last_attr & 3));
        const unsigned next = (r.row & 1) ^ 1;
        for (unsigned i = 0; i < 16; i++) {
            const unsigned s = i >> 3;
            if ((r.valid[next] >> s) & 1) {
                const uint8_t *t = r.tiles[next][s];
                const unsigned bit = 7 - (i & 7);
                r.pipe[i] = (uint8_t)((((t[1] >> bit) & 1) << 1 | ((t[0] >> bit) & 1)) | (t[2] & 3) << 2);
            } else {
                r.pipe[i] = fill;
            }
        }
        r.pipe_offset = 0;
    }
    r.pipe_pending = 1;
    // Inside a line's fetches the shift registers hold what the partial fetches left: counted.
    // Switched on after the prefetch, the next line's first tiles come from shift registers the
    // renderer does not keep: counted too.
    if ((line < 240 && dot < 257) || (on && dot >= 321 && dot <= 336) ||
        (on && dot >= 337 && (line + 1 < 240 || line == ppu_pre_line())))
        pn_hr_pipe_approx++;
}

void pn_object_table(void)
{
    const unsigned height = ppu.sprite16 ? 16u : 8u;
    memset(pn.line_count, 0, sizeof pn.line_count);
    for (unsigned s = 0; s < 64; s++) {
        const unsigned y = ppu.oam[s * 4];
        for (unsigned l = y; l < y + height && l < 240; l++) {
            if (pn.line_count[l] < 8)
                pn.line_list[l][pn.line_count[l]] = (uint8_t)s;
            if (pn.line_count[l] < 255)
                pn.line_count[l]++;
        }
    }
    pn.valid = 1;
    pn.height = (uint8_t)height;
}

void pn_classify(void)
{
    const mapper_info &board = hw_board_now();
    pn.nt_from_board = board.nt_bytes;
    pn.chr_direct = !board.chr_indirect;
    pn.chr_latch = board.chr_latch;
    pn.pred_valid = 0;
    pn.pred_dot = PN_NONE;
    pn.pred_horizon = 0;
    pn.valid = 0;
    pn.line_buf_built = 0;
    pn.old_sprite16 = ppu.sprite16;
    pn.old_sprite_table = ppu.sprite_table;
    pn.data_inc_dot = 0;
    pn.data_read_cycle = PN_NONE;
    pn.pal_write_dot = 0;
    pn.eval_switch_dot = PN_NONE;
    pn.ev_base = PN_NONE;
    pn.ev_exact = 0;
    pn.ev_count = 0;
}

void pn_oam_port_write(unsigned reg, uint8_t value)
{
    pn_log_oam_port(reg, value);
    const ppu_native_block &n = ppu.nat;
    const uint64_t c = n.dot_counter;
    const bool in_eval = eval_on() && pn.ev_base != PN_NONE && c >= pn.ev_base + 66 && c <= pn.ev_base + 256;
    if (in_eval && pn.ev_count < PN_OAM_WRITES_MAX) {
        // Dots 65 to c - 1 of the line are done: the write moves the address the evaluation
        // walks from dot c on.
        pn.ev_writes[pn.ev_count++] = {(uint16_t)(c - pn.ev_base), (uint8_t)reg, value};
        const uint64_t pos = pn.ev_base - n.frame_base;
        evaluate_exact(pn_logical_line((unsigned)(pos / 341)), pn.ev_base);
        return;
    }
    if (in_eval)
        pn_hr_oam_read_approx++; // more writes inside one evaluation than recorded
    ppu.oam_addr = reg == 3 ? value : (uint8_t)((ppu.oam_addr + 4) & 0xFC);
    const uint64_t pos = c - n.frame_base;
    if (pos == 0 || pos > pn_frame_length())
        return;
    const unsigned line = pn_logical_line((unsigned)((pos - 1) / 341)), dot = (unsigned)((pos - 1) % 341);
    const bool refresh = ppu_oam_refresh_line(line);
    if (!refresh && (!eval_on() || (line >= 240 && line != ppu_pre_line())))
        return;
    // The sprite fetches of dots 257-320 (and those of the PAL OAM-refresh lines) clear the
    // address at every dot.
    if (dot >= 257 && dot < 320)
        ppu.oam_addr = 0;
    if (!refresh && ppu.sprite16)
        pn_drop_prediction();
}

void pn_mask_write(uint8_t value)
{
    pn_log_mask_write(shown());
    const ppu_native_block &n = ppu.nat;
    const uint64_t pos = n.dot_counter - n.frame_base;
    unsigned line = ppu_pre_line(), dot = 340;
    if (pos > 0 && pos <= pn_frame_length()) {
        line = pn_logical_line((unsigned)((pos - 1) / 341));
        dot = (unsigned)((pos - 1) % 341);
    }
    if (line >= 240 && line != ppu_pre_line())
        return;
    const bool on = (value & 0x18) != 0, align12 = !ppu_pal() && ((hw.align & 3) == 1 || (hw.align & 3) == 2);
    if (shown() && !on && dot <= 320)
        ppu.oamc_pending = 1; // the secondary OAM address is not 0 at these dots
    else if (!shown() && on && align12)
        ppu.oamc_pending = 0; // the re-enabling write cancels the copy
}

int pn_oam_latch(uint8_t *value)
{
    const ppu_native_block &n = ppu.nat;
    const uint64_t pos = n.dot_counter - n.frame_base;
    if (pos == 0 || pos > pn_frame_length() || eval_on() != shown() || ppu.instant_bg != ppu.show_bg ||
        ppu.instant_spr != ppu.show_spr)
        return 0;
    const unsigned pl = (unsigned)((pos - 1) / 341), dot = (unsigned)((pos - 1) % 341);
    const uint64_t lb = n.frame_base + (uint64_t)pl * 341u;
    // The latch shows the buffer as the dot before the last one left it.
    if (dot <= 1) {
        *value = ppu.oam2[0]; // the sprite fetches' last byte, then the clear's first dot
    } else if (dot <= 65) {
        *value = 0xFF;
    } else if (dot <= 257) {
        if (pn.ev_base != lb)
            return 0;
        eval_outcome o;
        eval_run(pn_logical_line(pl), pn.ev_start, pn.ev_writes, pn.ev_count, false, &o, dot - 1);
        *value = o.buffer;
    } else if (dot <= 321) {
        const unsigned k = dot - 258;
        *value = ppu.oam2[(k / 8) * 4 + ((k & 7) < 3 ? (k & 7) : 3)];
    } else {
        *value = ppu.oam2[0];
    }
    return 1;
}

int pn_exact_mask(unsigned line, uint64_t line_base, unsigned *mask)
{
    if (!ppu.sprite16 || line >= 240)
        return 0;
    if (pn.ev_exact && line_base == pn.ev_base) {
        *mask = pn.ev_mask;
        return 1;
    }
    // The next evaluation, with no sprite fetch in between to clear the address: a preview.
    const uint64_t c = ppu.nat.dot_counter, at = line_base + 65;
    if (ppu.oam_addr == 0 || !eval_on() || c > at || at - c >= 341 - 257 + 65)
        return 0;
    eval_outcome o;
    eval_run(line, ppu.oam_addr, nullptr, 0, false, &o);
    *mask = oam2_mask(o.oam2);
    return 1;
}

void pn_data_increment(void)
{
    pn.data_old_v = ppu.v;
    pn.data_inc_dot = ppu.nat.dot_counter + 4;
    const uint64_t pos = ppu.nat.dot_counter - ppu.nat.frame_base;
    const uint64_t p = pos ? pos - 1 : 0;
    const unsigned line = pos ? pn_logical_line((unsigned)(p / 341)) : ppu_pre_line();
    if (eval_on() && (line < 240 || line == ppu_pre_line())) {
        coarse_x_increment();
        vertical_increment(PN_NONE - 1);
        // While rendering, the access shares the bus with the line's fetches: the byte read into
        // the buffer (or the address written) comes from the fetch on the access's dot, which the
        // span renderer does not follow; it used v.
        pn_hr_pipe_approx++;
    } else {
        ppu.v = (uint16_t)((ppu.v + (ppu.inc32 ? 32 : 1)) & 0x7FFF);
    }
}

void pn_advance(uint64_t target)
{
    ppu_native_block &n = ppu.nat;
    zap_clock0 = hw_zapper.dot_clock;
    zap_counter0 = n.dot_counter;
    if (n.dot_counter < target)
        fetch_map_refresh();
    while (n.dot_counter < target) {
        const uint64_t len = pn_frame_length();
        uint64_t pos = n.dot_counter - n.frame_base;
        if (pos >= len) {
            frame_end();
            continue;
        }
        pn_hr_spans++;
        const unsigned pl = (unsigned)(pos / 341), first = (unsigned)(pos % 341);
        const uint64_t lb = n.frame_base + (uint64_t)pl * 341u;
        const uint64_t stop = target < lb + 341 ? target : lb + 341;
        const unsigned end = (unsigned)(stop - lb);
        line_span(pl, first, end, lb);
        n.dot_counter = stop;
        if (end == 341) {
            end_of_line(pn_logical_line(pl), pl);
            if ((uint64_t)(pl + 1) * 341u >= pn_frame_length())
                frame_end();
        }
    }
    finish_sync();
}

void pn_sync(uint64_t target)
{
    ppu_native_block &n = ppu.nat;
    pn_hr_syncs++;
    for (;;) {
        // The evaluation enables go first only when strictly earlier than the other four; among
        // those a tie goes to the $2001 enables, then emphasis, then $2005, then $2006.
        uint64_t *times[4] = {&n.pending_2001_time, &n.pending_emph_time, &n.pending_2005_time, &n.pending_2006_time};
        int pick = -1;
        uint64_t best = PN_NONE;
        for (int i = 0; i < 4; i++)
            if (*times[i] < best) {
                best = *times[i];
                pick = i;
            }
        if (n.pending_eval_time < best) {
            best = n.pending_eval_time;
            pick = 4;
        }
        if (pick < 0 || best >= target)
            break;
        pn_advance(best);
        switch (pick) {
        case 0:
            land_2001();
            n.pending_2001_time = PN_NONE;
            pn_log_landing(0, n.pending_values[0], 0);
            break;
        case 1:
            ppu.emphasis = (uint8_t)((n.pending_values[1] >> 5) & 7);
            ppu.greyscale = n.pending_values[1] & 1;
            n.pending_emph_time = PN_NONE;
            pn_log_landing(1, n.pending_values[1], 0);
            break;
        case 2:
            land_2005();
            n.pending_2005_time = PN_NONE;
            pn_log_landing(2, n.pending_values[2], n.second_2005);
            break;
        case 3:
            land_2006();
            n.pending_2006_time = PN_NONE;
            pn_log_landing(3, n.pending_values[3], 0);
            break;
        default:
            land_eval();
            n.pending_eval_time = PN_NONE;
            break;
        }
        pn_hr_lands++;
        ppu_native_deadline = 0;
        hw_clock_recheck();
    }
    pn_advance(target);
}
