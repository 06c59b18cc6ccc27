// Shared internals of the picture unit's files (hw/ppu/ppu.cpp register port and memory,
// hw/ppu/reference.cpp reference dot stepping, hw/ppu/sprites.cpp sprite evaluation and
// corruption).
// Not part of the module's contract: include hw/ppu/hw_ppu.h elsewhere.
#pragma once

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/boards/hw_mapper.h"
#include "hw/ppu/hw_ppu.h"

#include <string.h>

// A refreshed open-bus bit holds for this many dots.
#define PPU_IO_DECAY_DOTS 1786830ull

// Reference-unit dot kinds (statistics and the profile reason).
enum ppu_dot_kind : uint8_t {
    PPU_KIND_UNCLASSIFIED = 0,
    PPU_KIND_BLANK = 1,
    PPU_KIND_GENERAL = 2,
    PPU_KIND_RENDER = 3,
    PPU_KIND_IDLE = 4,
};
extern uint8_t ppu_ref_dot_kind;
// Set while the native renderer has the reference unit replay dots it already drew, to rebuild
// the chip's internal state before handing the picture over (hw/ppu/handback.cpp): the replayed
// dots write no picture output, run no open-bus decay and show the board nothing.
extern uint8_t ppu_ref_replaying;

inline bool ppu_pal(void) { return hw_region_timing.pal != 0; }
inline unsigned ppu_pre_line(void) { return hw_region_timing.pal ? 311u : 261u; }
// Visible lines and the pre-render line.
inline bool ppu_render_line(unsigned line) { return line < 240 || line == ppu_pre_line(); }
// PAL lines on which OAM is refreshed whatever the enables.
inline bool ppu_oam_refresh_line(unsigned line) { return hw_region_timing.pal && line >= 265 && line <= 310; }

// The enable pairs (bg, spr) side by side in the record, read and written as 16-bit words: a
// test made soon after a store is then served from the store buffer, where two byte stores read
// back as one wider load would stall.
static_assert(offsetof(ppu_state, eval_spr) == offsetof(ppu_state, eval_bg) + 1 &&
                  offsetof(ppu_state, show_spr) == offsetof(ppu_state, show_bg) + 1 &&
                  offsetof(ppu_state, instant_spr) == offsetof(ppu_state, instant_bg) + 1,
              "enable pairs");
inline bool ppu_pair_any(const uint8_t *pair)
{
    uint16_t w;
    memcpy(&w, pair, sizeof w);
    return w != 0;
}
inline bool ppu_eval_any(void) { return ppu_pair_any(&ppu.eval_bg); }
inline bool ppu_shown_any(void) { return ppu_pair_any(&ppu.show_bg); }
inline bool ppu_instant_any(void) { return ppu_pair_any(&ppu.instant_bg); }
// eval_bg, eval_spr = show_bg, show_spr
inline void ppu_eval_take_shown(void) { memcpy(&ppu.eval_bg, &ppu.show_bg, 2); }

// Palette RAM index of a $3F00-$3FFF address (entries 0, 4, 8, 12 of the sprite half mirror).
// The address after the vertical increment of dot 256: fine Y, then coarse Y, which wraps at
// 29 into the other vertical nametable and at 31 without switching.
inline uint16_t ppu_increment_y(uint16_t v)
{
    if ((v & 0x7000) != 0x7000)
        return (uint16_t)((v + 0x1000) & 0x7FFF);
    v &= (uint16_t)~0x7000;
    unsigned y = (v >> 5) & 31;
    if (y == 29) {
        y = 0;
        v ^= 0x0800;
    } else if (y == 31) {
        y = 0;
    } else {
        y++;
    }
    return (uint16_t)(((v & ~0x03E0) | y << 5) & 0x7FFF);
}

inline unsigned ppu_palette_index(unsigned addr) { return (addr & 3) == 0 ? (addr & 0x0F) : (addr & 0x1F); }

// The other scroll steps both picture units make on v: the coarse X increment after each
// background tile (31 wraps to 0 in the other horizontal nametable), the horizontal copy from t
// at dot 257 and the vertical copy at dots 280-304 of the pre-render line.
inline uint16_t ppu_increment_x(uint16_t v)
{
    return (v & 31) == 31 ? (uint16_t)((v & ~31) ^ 0x0400) : (uint16_t)(v + 1);
}
inline uint16_t ppu_copy_x(uint16_t v, uint16_t t) { return (uint16_t)((v & ~0x041F) | (t & 0x041F)); }
inline uint16_t ppu_copy_y(uint16_t v, uint16_t t) { return (uint16_t)((v & ~0x7BE0) | (t & 0x7BE0)); }

// The background fetches of the tile v points at: the nametable byte's address, the attribute
// byte's address and the tile's 2-bit field of that byte.
inline uint16_t ppu_nt_fetch_addr(uint16_t v) { return (uint16_t)(0x2000 | (v & 0x0FFF)); }
inline uint16_t ppu_attr_fetch_addr(uint16_t v)
{
    return (uint16_t)(0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 7));
}
inline uint8_t ppu_attr_field(uint8_t byte, uint16_t v) { return (uint8_t)((byte >> (((v >> 4) & 4) | (v & 2))) & 3); }
// The pattern address of the reference unit's background fetch: the tile number the nametable
// fetch committed (par_chr) and fine Y. The 8x8 form with the table bit given.
inline uint16_t ppu_bg_pattern_addr(unsigned table, uint16_t par_chr, uint16_t v)
{
    return (uint16_t)(table << 12 | (par_chr & 0x0FF0) | ((v >> 12) & 7));
}
inline uint16_t ppu_bg_pattern_addr(void) { return ppu_bg_pattern_addr(ppu.bg_table, ppu.par_chr, ppu.v); }
// The address on the reference unit's bus: bits 8-13 as driven, bits 0-7 from the address latch.
inline uint16_t ppu_latched_addr(void) { return (uint16_t)((ppu.vbus & 0x3F00) | ppu.octal_latch); }

// One dot of the reference unit's background fetch, phase (dot - 1) & 7: the even phases put the
// nametable, attribute and pattern addresses on the bus (drive), the odd ones read at the latched
// address (fetch(phase): 1 nametable, 3 attribute, 5 and 7 the planes) and mark the result for
// the half-dot's commit.
template <class Drive, class Fetch>
[[gnu::always_inline]] inline void ppu_background_fetch_dot(unsigned dot, Drive drive, Fetch fetch)
{
    switch ((dot - 1) & 7) {
    case 0:
        drive(ppu_nt_fetch_addr(ppu.v));
        break;
    case 1:
        fetch(1u);
        ppu.commit |= 1;
        break;
    case 2:
        drive(ppu_attr_fetch_addr(ppu.v));
        break;
    case 3:
        fetch(3u);
        ppu.commit |= 2;
        break;
    case 4:
        drive(ppu_bg_pattern_addr());
        break;
    case 5:
        fetch(5u);
        ppu.commit |= 4;
        break;
    case 6:
        drive((uint16_t)(ppu_bg_pattern_addr() | 8));
        break;
    case 7:
        fetch(7u);
        ppu.commit |= 8;
        break;
    }
}

// Memory of the picture unit's 14-bit bus.
uint8_t ppu_mem_read(uint16_t addr);                  // a fetch: board, CHR, nametable, palette
void ppu_mem_write(uint16_t addr, uint8_t value);     // CHR (writable slots only), nametable, palette
uint8_t ppu_nt_read(uint16_t addr);                   // $2000-$3EFF through the board or nametable RAM
unsigned ppu_nt_index(uint16_t addr);                 // nametable RAM index of $2000-$3EFF (board mirroring)
uint8_t ppu_pattern_read(uint16_t addr);              // $0000-$1FFF
void ppu_pattern_write(uint16_t addr, uint8_t value); // dropped for read-only slots

// Open-bus latch.
void ppu_io_refresh(uint8_t bits); // deadlines of these bits = clock + decay span
void ppu_io_decay_step(void);      // one dot of decay
// One dot of decay, the clock's step done in place while no bit falls on this dot.
inline void ppu_io_decay_dot(void)
{
    if (!ppu.io_bus)
        return;
    if (ppu.io_decay_clock + 1 < ppu.io_next_decay) {
        ppu.io_decay_clock++;
        return;
    }
    ppu_io_decay_step();
}

// The board's watch of the picture address bus (boards whose table row says they watch it),
// leaving out the addresses that an A12 watch would ignore.
inline void ppu_board_watch(uint16_t addr)
{
    if (!hw_cart.ppu_watch)
        return;
    if (hw_board_a12_watched() && ((addr >> 12) & 1u) == hw_cart.a12)
        return;
    hw_cart_ppu_addr_watched(addr);
}

// Sprite evaluation for the current dot (visible lines, pre-render line, PAL refresh lines).
void ppu_sprite_evaluation(void);
// Palette corruption at a pixel composition; pattern = value 0-3 of the composed pixel.
void ppu_palette_corruption(unsigned pattern);
// $2001 OAM delay expiry: arms the OAM corruption for a write that switched rendering off.
void ppu_oam_corruption_check(void);

// The chip's external bus (reference unit): drive an address (ALE latches the low byte), or
// fetch through the board at the latched address (the byte lands on the bus and in fetch_data).
void ppu_bus_drive(uint16_t addr);
uint8_t ppu_bus_fetch(void);
// Address of a sprite's pattern plane (low plane; the high plane is +8).
uint16_t ppu_sprite_pattern_addr(uint8_t tile, uint8_t attr, uint16_t row);

// The reference unit's reason column for the profile (0-6, see hr_ppu_reason).
// no_limit: reference_ppu_native_interval_limit() is known to be 0 (the limit is not worked out again).
unsigned reference_ppu_reason(bool no_limit);

// One dot of the colour pipeline: each stage takes the one before it. While background capture
// is on, the background pipe moves with it; its byte 0 stays until the next composed pixel.
// The four stages move as one little-endian word (stage 0 in the low byte), and stage 0 is set
// through ppu_colour_set with a word store too, so that the next dot's word load is served whole
// from the store buffer instead of waiting for byte stores to retire.
// Returns the output stage.
inline uint8_t ppu_colour_pipe_step(void)
{
    uint32_t w;
    memcpy(&w, ppu.color, sizeof w);
    w = w << 8 | (w & 0xFFu);
    memcpy(ppu.color, &w, sizeof w);
    if (rez_background_enabled)
        rez_background_pipe = rez_background_pipe << 8 | (rez_background_pipe & 0xFFu);
    return (uint8_t)(w >> 24);
}

// The background shift words (bg_shift, attr_shift) side by side, moved with 64-bit loads and
// stores only, for the same store-buffer reason (the compiler pairs the two shifts anyway).
static_assert(offsetof(ppu_state, attr_shift) == offsetof(ppu_state, bg_shift) + 4, "background shift words");
inline uint64_t ppu_shift_words(void)
{
    uint64_t w;
    memcpy(&w, &ppu.bg_shift, sizeof w);
    return w;
}
inline void ppu_shift_words_set(uint64_t w) { memcpy(&ppu.bg_shift, &w, sizeof w); }
// The half-dot shift of both words: two bits each, a 1 into the background word's high plane and
// the attribute latch into the attribute word.
inline void ppu_shift_words_step(void)
{
    const uint64_t w = ppu_shift_words();
    const uint32_t bg = (uint32_t)w << 2 | 2, at = (uint32_t)(w >> 32) << 2 | (ppu.attr_latch & 3u);
    ppu_shift_words_set(bg | (uint64_t)at << 32);
}
// The background word's low 16 bits take the two fetched planes (interleaved, 16 bits).
inline void ppu_shift_words_load(uint32_t planes)
{
    ppu_shift_words_set((ppu_shift_words() & ~0xFFFFull) | (planes & 0xFFFFu));
}

// Stage 0 of the colour pipeline: the colour of the pixel composed now.
inline void ppu_colour_set(uint8_t colour)
{
    uint32_t w;
    memcpy(&w, ppu.color, sizeof w);
    w = (w & ~0xFFu) | colour;
    memcpy(ppu.color, &w, sizeof w);
}

// Byte 0 of the background pipe: the colour of the background part of the composed pixel.
inline void ppu_background_pipe_set(uint8_t colour) { rez_background_pipe = (rez_background_pipe & ~0xFFu) | colour; }

// Boards that follow the /RD strobe (MMC5 read-seen flag, MMC2/MMC4 latch triggers): those with
// a ppu_rd slot.
inline bool ppu_board_follows_rd(void)
{
    hw_board_now();
    return hw_board_follows_rd != 0;
}

// Boards whose pattern and nametable fetches have no side effect and whose bus watch only
// follows A12: the render paths do their fetches directly, with the two reads below.
inline bool ppu_raster_board(void)
{
    // None of these boards follows /RD.
    return hw_board_now().plain_fetches && hw_cart.chr_nt_bits == 0;
}

// The nametable page (0-3) of a $2000-$3EFF address by the image's four-screen bit or the
// cartridge's mirroring value.
inline unsigned ppu_mirrored_page(uint16_t addr)
{
    if (hw_cart.header.four_screen)
        return (addr >> 10) & 3;
    switch (hw_cart.mirroring) {
    case 0:
        return (addr >> 11) & 1;
    case 1:
        return (addr >> 10) & 1;
    case 2:
        return 0;
    default:
        return 1;
    }
}

inline uint8_t ppu_raster_nt_read(uint16_t addr)
{
    return ppu.nametable[(ppu_mirrored_page(addr) * 1024 + (addr & 0x3FF)) & 0xFFF];
}

// A pattern byte ($0000-$1FFF) read from CHR memory directly.
inline uint8_t ppu_raster_pattern_read(uint16_t addr)
{
    const hw_cart_state &c = hw_cart;
    if (!c.chr)
        return 0;
    uint32_t index = c.chr_off[(addr >> 10) & 7] + (addr & 0x3FF);
    if (c.chr_is_ram) {
        if (!c.chr_len)
            return 0;
        if (index >= c.chr_len)
            index %= c.chr_len; // a division only when the slot points past the end
    }
    return c.chr[index];
}

// Fast paths of an interval run (hw/ppu/reference_fast.cpp). window: 1 the vertical-blank window,
// 2 the render window, as reference_ppu_native_interval_limit found them; `cycles` must fit the
// window. Returns 1 when the run was done, 0 when the caller must step dot by dot.
int ppu_ref_fast_interval_run(int window, uint32_t cycles, unsigned align_class);
