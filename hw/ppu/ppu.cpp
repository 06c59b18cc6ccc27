// Picture unit record, register port ($2000-$2007), memories, open-bus latch, power-on,
// state validation, hash and dump. The dot stepping is in hw/ppu/reference.cpp, sprite evaluation
// and the corruption effects in hw/ppu/sprites.cpp.
#include "hw/ppu/hw_ppu_internal.h"
#include "hw/ppu/hw_ppu_span.h"
#include "core/hw_profile.h"
#include "platform/pl_fail.h"

#include <inttypes.h>
#include <stdarg.h>
#include <string.h>

// Holds the state of one emulated picture unit and the outward calls that act on it. The register,
// dot and interval entry points test ppu_native_on and go either to the native renderer or to the
// reference unit, which work on the same global ppu record. Reference register accesses run the
// clock part way through, so whether a field is sampled or set before or after those ticks is part
// of the behaviour. Each access also feeds the open-bus latch, whose bits fade at their own
// deadlines. Power-on has to come first, and a restored record goes through ppu_state_reloaded().
ppu_state ppu;
uint16_t hw_frame_index[PPU_FRAME_PIXELS];
uint8_t hw_frame_bg[PPU_FRAME_PIXELS];
hw_frame_line hw_frame_lines[PPU_FRAME_HEIGHT];
// Lives outside the ppu record, so it has its own validator and is cleared by ppu_power_on(), not
// by reference_ppu_power_on().
hw_ppu_raster_state hw_ppu_raster;

// Indexed by dot kind; hr_ppu_print() names the six entries in index order, so a reordering has to
// be made there too.
uint64_t hr_dot_kind[6];
uint64_t hr_tail_calls, hr_tail_dots, hr_iv_ppu_calls, hr_idle_bulk_dots;
uint64_t hr_raster_span_dots, hr_sprite_span_dots, hr_short_iv_dots;
uint64_t hr_eval_stretch_dots[2];

#define F(name, off, size)                                                                                             \
    {                                                                                                                  \
#name, off, size                                                                                               \
    }
// Each row gives a name, a byte offset and a size in the copy made by presented_copy(). The
// offsets are written by hand and must follow the record's layout. Row order matters too, because
// the hash is order dependent. bg_lo to attr_hi (172 to 179) exist in this form only in that copy;
// the live record keeps them as two interleaved words. OAM, nametable RAM and the palette have no
// row, so neither hash nor dump covers them.
const ppu_field ppu_fields[PPU_FIELD_COUNT] = {
    F(scanline, 0, 2),
    F(dot, 2, 2),
    F(odd_frame, 4, 1),
    F(skipped_dot, 5, 1),
    F(nmi_enable, 6, 1),
    F(inc32, 7, 1),
    F(sprite16, 8, 1),
    F(sprite_table, 9, 1),
    F(bg_table, 10, 1),
    F(greyscale, 11, 1),
    F(emphasis, 12, 1),
    F(show_bg8, 13, 1),
    F(show_spr8, 14, 1),
    F(show_bg, 15, 1),
    F(show_spr, 16, 1),
    F(eval_bg, 17, 1),
    F(eval_spr, 18, 1),
    F(instant_bg, 19, 1),
    F(instant_spr, 20, 1),
    F(render_count, 21, 1),
    F(w2001_value, 22, 1),
    F(w2001_delay, 23, 1),
    F(w2001_emph_delay, 24, 1),
    F(w2001_oam_delay, 25, 1),
    F(w2001_was_rendering, 26, 1),
    F(w2005_value, 27, 1),
    F(w2005_delay, 28, 1),
    F(w2006_delay, 29, 1),
    F(copy_v, 30, 1),
    F(w2006_value, 32, 2),
    F(w2006_old_v, 34, 2),
    F(v, 36, 2),
    F(t, 38, 2),
    F(fine_x, 40, 1),
    F(addr_latch, 41, 1),
    F(vblank, 42, 1),
    F(s0hit, 43, 1),
    F(s0hit_late, 44, 1),
    F(s0hit_pending1, 45, 1),
    F(s0hit_pending2, 46, 1),
    F(can_s0hit, 47, 1),
    F(overflow, 48, 1),
    F(overflow_late, 49, 1),
    F(vset, 50, 1),
    F(vset_latch1, 51, 1),
    F(vset_latch2, 52, 1),
    F(vblank_pending, 53, 1),
    F(read2002, 54, 1),
    F(io_bus, 55, 1),
    F(io_decay_clock, 56, 8),
    F(io_decay_deadline, 64, 64),
    F(read_buffer, 136, 1),
    F(oam_addr, 137, 1),
    F(vbus, 138, 2),
    F(octal_latch, 140, 1),
    F(ale, 141, 1),
    F(rd, 142, 1),
    F(wr, 143, 1),
    F(rd_sr, 144, 1),
    F(wr_sr, 145, 1),
    F(rl, 146, 5),
    F(wl, 151, 5),
    F(pd_rb, 156, 1),
    F(rd_ale, 157, 1),
    F(wr_ale, 158, 1),
    F(db_par, 159, 1),
    F(tstep_latch, 160, 1),
    F(blnk_latch, 161, 1),
    F(pal_enable, 162, 1),
    F(write_data, 163, 1),
    F(par_chr, 164, 2),
    F(fetch_data, 166, 1),
    F(commit, 167, 1),
    F(lo_plane, 168, 1),
    F(hi_plane, 169, 1),
    F(attribute, 170, 1),
    F(attr_latch, 171, 1),
    F(bg_lo, 172, 2),
    F(bg_hi, 174, 2),
    F(attr_lo, 176, 2),
    F(attr_hi, 178, 2),
    F(oam2, 180, 32),
    F(oam2_addr, 212, 1),
    F(oam2_full, 213, 1),
    F(oam2_reset, 214, 1),
    F(eval_tick, 215, 1),
    F(eval_wrapped, 216, 1),
    F(eval_nine, 217, 1),
    F(eval_odd_corrupt, 218, 1),
    F(sprite_row, 220, 2),
    F(oam_buffer_in, 222, 1),
    F(oam_buffer, 223, 1),
    F(oam_latch, 224, 1),
    F(spr_lo, 225, 8),
    F(spr_hi, 233, 8),
    F(spr_attr, 241, 8),
    F(spr_x, 249, 8),
    F(load_tile, 257, 1),
    F(load_attr, 258, 1),
    F(next_has_s0, 259, 1),
    F(cur_has_s0, 260, 1),
    F(oamc_disabled, 261, 1),
    F(oamc_disabled_now, 262, 1),
    F(oamc_pending, 263, 1),
    F(oamc_index, 264, 1),
    F(oamc_reenabled, 265, 1),
    F(palc_disabled, 266, 1),
    F(palc_v_left, 267, 1),
    F(color, 268, 4),
    F(nat, 4656, 200),
};
#undef F

namespace {
// Moves bit k of a byte to bit 2k and leaves the odd bits 0, so that two planes can be interleaved
// by OR-ing one with the other shifted left by one. For example $81 has bits 0 and 7 set and
// becomes $4001, bits 0 and 14.
constexpr uint16_t spread(unsigned b)
{
    uint16_t r = 0;
    for (unsigned k = 0; k < 8; k++)
        if (b & (1u << k))
            r |= (uint16_t)(1u << (2 * k));
    return r;
}
// Computes all 256 spreads at compile time. The exported array below is filled from these
// constants, so it is ready before any run-time initialisation.
struct spread_table {
    uint16_t v[256];
    constexpr spread_table() : v()
    {
        for (unsigned i = 0; i < 256; i++)
            v[i] = spread(i);
    }
};
constexpr spread_table spread_values;
} // namespace

const uint16_t ppu_plane_spread8[256] = {
#define S4(i) spread_values.v[i], spread_values.v[i + 1], spread_values.v[i + 2], spread_values.v[i + 3]
#define S16(i) S4(i), S4(i + 4), S4(i + 8), S4(i + 12)
#define S64(i) S16(i), S16(i + 16), S16(i + 32), S16(i + 48)
    S64(0), S64(64), S64(128), S64(192)
#undef S64
#undef S16
#undef S4
};

namespace {

uint32_t unobserved_mask;

// Saved by ppu_oam_store_begin.
struct io_saved_state {
    uint8_t bus;
    uint64_t clock;
    uint64_t next;
    uint64_t deadline[8];
} io_saved;

// Uses the show_bg and show_spr flags, which a $2001 write does not change at once: write_2001()
// only stores the value and a delay.
bool rendering_enabled(void) { return ppu.show_bg || ppu.show_spr; }

// The hook may be null, and it is also held back while hw_isolated is set, so callers test this
// before each call through the slot.
bool hook_allowed(void) { return hw_slots.ppu_write && !hw_isolated; }

// Nametable RAM byte index of a $2000-$3EFF address, following the board's mirroring.
unsigned nt_index(uint16_t addr)
{
    // A board with its own nametable paging supplies the address, of which bits 10 and 11 pick one
    // of four 1 KB pages; otherwise the plain mirroring picks the page.
    const unsigned page =
        hw_board_now().nt_pages ? ((hw_cart_nt_a10(addr) & 0xFFFF) >> 10) & 3 : ppu_mirrored_page(addr);
    // The page replaces the address's own page bits and the low ten bits stay. Page 1 with $2C05
    // gives 1024 + 5 = $405. The mask keeps the index within 4 KB.
    return (page * 1024 + (addr & 0x3FF)) & 0xFFF;
}

// Finds the earliest deadline that is still ahead of the clock among the bits that are set. Clear
// bits have nothing left to lose and are passed over. With no candidate the result is the largest
// 64-bit value, which stands for no deadline.
void recompute_next_decay(void)
{
    uint64_t next = ~0ull;
    for (unsigned b = 0; b < 8; b++)
        if ((ppu.io_bus >> b) & 1) {
            const uint64_t d = ppu.io_decay_deadline[b];
            if (d > ppu.io_decay_clock && d < next)
                next = d;
        }
    ppu.io_next_decay = next;
}

// Every register write leaves the value on the latch with all eight bits refreshed.
void io_write_latch(uint8_t value)
{
    // All eight bits get the same deadline, so the next one is known without a scan. This also
    // holds for a value of 0, since both decay routines return early while the latch is empty.
    ppu.io_bus = value;
    const uint64_t d = ppu.io_decay_clock + PPU_IO_DECAY_DOTS;
    for (unsigned b = 0; b < 8; b++)
        ppu.io_decay_deadline[b] = d;
    ppu.io_next_decay = d;
}

// Sets the whole latch but renews only the bits in the refreshed mask; the others keep the
// deadlines they had. The value has to be stored first, because the refresh looks for the next
// deadline among the bits now set.
void set_latch_bits(uint8_t value, uint8_t refreshed)
{
    ppu.io_bus = value;
    ppu_io_refresh(refreshed);
}

uint8_t increment_of(void) { return ppu.inc32 ? 32 : 1; }

void oam_store(uint8_t value)
{
    // The third byte of each four-byte sprite entry has no storage for bits 2 to 4, so they are
    // dropped: $FF is kept as $E3. The address is one byte wide and wraps from 255 to 0.
    ppu.oam[ppu.oam_addr] = (ppu.oam_addr & 3) == 2 ? (uint8_t)(value & 0xE3) : value;
    ppu.oam_addr++;
}

bool oam_port_busy(void)
{
    const unsigned line = ppu.scanline;
    if (ppu_oam_refresh_line(line))
        return true;
    return rendering_enabled() && (line < 240 || line == ppu_pre_line());
}

// $2005 update from byte d with the toggle as it stands.
void scroll_write(uint8_t d)
{
    // The second write fills fine Y (bits 12 to 14) and coarse Y (bits 5 to 9), keeping the
    // nametable bits and coarse X. $7D gives 5 << 12 | 15 << 5 = $51E0. The toggle is only read
    // here, not flipped.
    if (ppu.addr_latch) {
        ppu.t = (uint16_t)((ppu.t & 0x0C1F) | (d & 7) << 12 | (d >> 3) << 5);
    } else {
        // The first write splits into fine X and coarse X: $7D gives fine_x = 5 and 15 in the low
        // five bits of t.
        ppu.fine_x = d & 7;
        ppu.t = (uint16_t)((ppu.t & 0x7FE0) | d >> 3);
    }
}

// Takes a $2001 write apart by timing. The low two emphasis bits change here, greyscale and the
// third emphasis bit do so only at some alignments, and the show flags wait: the value is stored
// with delay counters. Whether rendering is being switched on or off is judged against the flags
// still in force.
void write_2001(uint8_t value)
{
    // Delays indexed by the clock alignment, 0 to 3. At alignment 1 the two differ: 2 for the mask
    // and 3 for the OAM side. PAL uses 2 for both at every alignment.
    static const uint8_t mask_delay[4] = {2, 2, 3, 2};
    static const uint8_t oam_delay[4] = {2, 3, 3, 2};
    const unsigned align = hw.align & 3;
    // The byte on the data bus at this moment, which is kept apart from the value being written
    // because the two can differ.
    const uint8_t d = hw.data_bus;
    ppu.w2001_delay = ppu_pal() ? 2 : mask_delay[align];
    ppu.w2001_oam_delay = ppu_pal() ? 2 : oam_delay[align];
    const bool was = rendering_enabled();
    ppu.w2001_was_rendering = was;
    ppu.instant_bg = ppu.show_bg;
    ppu.instant_spr = ppu.show_spr;
    const bool turns_on = (value & 0x18) != 0;
    const bool line_ok = ppu_render_line(ppu.scanline);
    // Switching off within a rendering line arms the OAM corruption. The palette case is narrower:
    // dot & 6 is 0 only for the first two dots of each group of eight (16 and 17, but not 18), the
    // dot must be at most 250, and v must point at $3C00 or above.
    if (was && !turns_on && line_ok) {
        ppu.oamc_disabled_now = 1;
        if ((ppu.dot & 6) == 0 && ppu.dot <= 250 && (ppu.v & 0x3FFF) >= 0x3C00)
            ppu.palc_disabled = 1;
    } else if (!was && turns_on && line_ok && ppu.oamc_pending) {
        // Rendering back within the lines that render, at any alignment: the row copy is
        // called off (it happens only when rendering comes back outside them).
        ppu.oamc_reenabled = 1;
    }
    // At these two alignments greyscale and emphasis bit 2 follow the data bus straight away. At
    // the other two they keep their old values here.
    if (align == 0 || align == 3) {
        ppu.greyscale = d & 1;
        ppu.emphasis = (uint8_t)((ppu.emphasis & 3) | ((d >> 7) & 1) << 2);
    }
    ppu.w2001_emph_delay = 2;
    ppu.w2001_value = value;
    // Bits 5 and 6 of the value become emphasis bits 0 and 1 at any alignment, while bit 2 is
    // preserved. A write of $E0 at alignment 1 therefore sets the low two bits now and leaves bit
    // 2 as it was.
    ppu.emphasis = (uint8_t)((ppu.emphasis & 4) | ((value >> 5) & 3));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------------------------

unsigned ppu_nt_index(uint16_t addr) { return nt_index(addr); }

uint8_t ppu_nt_read(uint16_t addr)
{
    uint8_t b;
    // The board is asked first; internal nametable RAM is read only when it does not answer.
    if (hw_cart_nt_read(addr, 1, &b))
        return b;
    return ppu.nametable[nt_index(addr)];
}

uint8_t ppu_pattern_read(uint16_t addr)
{
    addr &= 0x1FFF;
    // Pattern space is eight 1 KB slots. A slot flagged in chr_nt_bits reads nametable RAM instead
    // of cartridge memory, with its offset wrapped to 4 KB.
    const unsigned slot = addr >> 10;
    if ((hw_cart.chr_nt_bits >> slot) & 1)
        return ppu.nametable[(hw_cart.chr_off[slot] + (addr & 0x3FF)) & 0xFFF];
    return hw_cart_chr_read(addr);
}

// Mirrors the slot choice of ppu_pattern_read(), so a slot mapped to nametable RAM is written
// there whatever its chr_writable flag says.
void ppu_pattern_write(uint16_t addr, uint8_t value)
{
    addr &= 0x1FFF;
    const unsigned slot = addr >> 10;
    if ((hw_cart.chr_nt_bits >> slot) & 1) {
        ppu.nametable[(hw_cart.chr_off[slot] + (addr & 0x3FF)) & 0xFFF] = value;
        return;
    }
    if (!hw_cart.chr_writable[slot] || !hw_cart.chr || hw_cart.chr_len == 0)
        return; // read-only pattern memory: the write is dropped
    uint32_t index = hw_cart.chr_off[slot] + (addr & 0x3FF);
    // A bank offset past the end wraps to the memory's real size. With a length of $2000, offset
    // $2400 and address $005 give $2405, which becomes $0405. The zero length was turned away
    // above, so the remainder is defined.
    if (index >= hw_cart.chr_len)
        index %= hw_cart.chr_len;
    hw_cart.chr[index] = value;
}

uint8_t ppu_mem_read(uint16_t addr)
{
    // The bus has 14 address bits, so higher addresses fold down. The palette is tested before the
    // nametables because it overlays the top of their range, from $3F00.
    addr &= 0x3FFF;
    if (addr < 0x2000)
        return ppu_pattern_read(addr);
    if (addr >= 0x3F00)
        return ppu.palette[ppu_palette_index(addr)];
    return ppu_nt_read(addr);
}

void ppu_mem_write(uint16_t addr, uint8_t value)
{
    addr &= 0x3FFF;
    if (addr < 0x2000) {
        ppu_pattern_write(addr, value);
    } else if (addr >= 0x3F00) {
        // Palette entries hold six bits; ppu_state_validate() rejects a record with larger ones.
        ppu.palette[ppu_palette_index(addr)] = value & 0x3F;
    } else if (!hw_cart_nt_write(addr, value)) {
        ppu.nametable[nt_index(addr)] = value;
    }
}

// ---------------------------------------------------------------------------------------------
// Open bus
// ---------------------------------------------------------------------------------------------

void ppu_io_refresh(uint8_t bits)
{
    // Only the chosen bits move to a new deadline, a full decay time from the current clock. The
    // scan must follow, because the bit just renewed may have been the one that was due next.
    const uint64_t d = ppu.io_decay_clock + PPU_IO_DECAY_DOTS;
    for (unsigned b = 0; b < 8; b++)
        if ((bits >> b) & 1)
            ppu.io_decay_deadline[b] = d;
    recompute_next_decay();
}

void ppu_io_decay_step(void)
{
    // With no bit set the decay clock stands still. io_bus_decay_span() has to keep to the same
    // rule or the two forms would drift apart.
    if (!ppu.io_bus)
        return;
    ppu.io_decay_clock++;
    // Until the earliest deadline arrives nothing can change, so the usual dot costs one
    // comparison.
    if (ppu.io_decay_clock < ppu.io_next_decay)
        return;
    // Bits refreshed together share a deadline and fall together; the others stay until their own.
    for (unsigned b = 0; b < 8; b++)
        if (((ppu.io_bus >> b) & 1) && ppu.io_decay_deadline[b] == ppu.io_decay_clock)
            ppu.io_bus &= (uint8_t) ~(1u << b);
    recompute_next_decay();
}

// Gives the same result as the given number of single decay steps, but jumps from deadline to
// deadline. From clock 100 with a deadline at 105 and 10 dots to run, it clears the bits due at
// 105. It then ends at 110 if a bit is left, or stays at 105 if the latch is empty.
void io_bus_decay_span(uint64_t dots)
{
    if (!ppu.io_bus || !dots)
        return;
    const uint64_t end = ppu.io_decay_clock + dots;
    while (ppu.io_bus && ppu.io_next_decay <= end) {
        const uint64_t at = ppu.io_next_decay;
        for (unsigned b = 0; b < 8; b++)
            if (((ppu.io_bus >> b) & 1) && ppu.io_decay_deadline[b] == at)
                ppu.io_bus &= (uint8_t) ~(1u << b);
        // The clock has to be at this deadline before the search, which accepts only later ones;
        // the loop therefore moves forward on each pass.
        ppu.io_decay_clock = at;
        recompute_next_decay();
    }
    // The clock stops with the latch at 0, exactly as the dot-by-dot form does.
    if (ppu.io_bus)
        ppu.io_decay_clock = end;
}

// ---------------------------------------------------------------------------------------------
// Register port
// ---------------------------------------------------------------------------------------------

uint8_t ppu_read(uint16_t addr)
{
    if (ppu_native_on)
        return ppu_native_read(addr);
    return reference_ppu_read(addr);
}

void ppu_write(uint16_t addr, uint8_t value)
{
    if (ppu_native_on) {
        ppu_native_write(addr, value, hw_slots.ppu_write);
        return;
    }
    reference_ppu_write(addr, value);
}

uint8_t reference_ppu_read(uint16_t addr)
{
    ppu_ref_dot_kind = PPU_KIND_UNCLASSIFIED;
    uint8_t result;
    // Eight registers repeat through the address range, so only the low three bits count. Those
    // without a case of their own return the latch as it stands and renew none of its bits.
    switch (addr & 7) {
    case 2: {
        // The vblank flag is sampled before the seven ticks, while the sprite-zero and overflow
        // bits are sampled after them. read2002 is raised first so that the dots run in between
        // can see the read.
        const uint8_t vb = ppu.vblank;
        ppu.read2002 = 1;
        hw_clock_run_ticks(7);
        // Three flags on top, the latch's low five bits below. With vblank and overflow set,
        // sprite zero clear and $1F on the latch the result is $BF.
        result = (uint8_t)(vb << 7 | ppu.s0hit_late << 6 | ppu.overflow_late << 5 | (ppu.io_bus & 0x1F));
        ppu.addr_latch = 0;
        // Only the three flag bits were driven, so only they are renewed. The low five were just
        // the latch read back and go on fading.
        set_latch_bits(result, 0xE0);
        break;
    }
    case 4: {
        // The clock runs first, so the line, the rendering flags and the byte are all those at the
        // end of the access.
        hw_clock_run_ticks(7);
        const unsigned line = ppu.scanline;
        const bool busy = (rendering_enabled() && line < 240) || ppu_oam_refresh_line(line);
        result = busy ? ppu.oam_latch : ppu.oam[ppu.oam_addr];
        set_latch_bits(result, 0xFF);
        break;
    }
    case 7: {
        hw_cart_ppu_data_read();
        // The range test looks at the address on the bus, while the entry is picked by v. The
        // palette supplies six bits and the latch the top two: latch $C5, entry $16 and greyscale
        // on give $C0 | $10 = $D0.
        if ((ppu.vbus & 0x3FFF) >= 0x3F00) {
            const uint8_t entry = ppu.palette[ppu_palette_index(ppu.v)];
            result = (uint8_t)((ppu.io_bus & 0xC0) | (entry & (ppu.greyscale ? 0x30 : 0x3F)));
        } else {
            // Below the palette the read returns the byte buffered earlier, not the one v points
            // at now.
            result = ppu.read_buffer;
        }
        set_latch_bits(result, 0xFF);
        hw_clock_run_ticks(7);
        // Raised after the ticks, so the dots of this access do not see it; the read on the
        // picture bus starts later than the result is returned.
        ppu.rd_sr = 1;
        break;
    }
    default:
        result = ppu.io_bus;
        break;
    }
    ppu_ref_dot_kind = PPU_KIND_UNCLASSIFIED;
    return result;
}

void reference_ppu_write(uint16_t addr, uint8_t value)
{
    ppu_ref_dot_kind = PPU_KIND_UNCLASSIFIED;
    io_write_latch(value);
    switch (addr & 7) {
    case 0:
        // The nametable bits are first taken from the data bus, and replaced by those of the value
        // two ticks later. Dots run in between see the former: bus $02 with value $01 shows $0800
        // in t and then $0400.
        ppu.t = (uint16_t)((ppu.t & ~0x0C00) | (hw.data_bus & 3) << 10);
        hw_clock_run_ticks(2);
        ppu.nmi_enable = (value >> 7) & 1;
        ppu.inc32 = (value >> 2) & 1;
        ppu.sprite16 = (value >> 5) & 1;
        ppu.sprite_table = (value >> 3) & 1;
        ppu.bg_table = (value >> 4) & 1;
        ppu.t = (uint16_t)((ppu.t & ~0x0C00) | (value & 3) << 10);
        break;
    case 1:
        write_2001(value);
        break;
    case 2:
        break;
    case 3:
        ppu.oam_addr = value;
        break;
    case 4:
        // While the port is busy the byte is lost and the address moves to the start of the next
        // sprite instead: $07 becomes $08, and $FE wraps to $00.
        if (oam_port_busy())
            ppu.oam_addr = (uint8_t)((ppu.oam_addr + 4) & 0xFC);
        else
            oam_store(value);
        break;
    case 5:
        // The scroll fields take the data-bus byte now, and the written value is kept with a delay
        // of one or two. The toggle is not flipped in this case, unlike $2006.
        ppu.w2005_value = value;
        ppu.w2005_delay = (!ppu_pal() && (hw.align & 3) == 2) ? 2 : 1;
        scroll_write(hw.data_bus);
        break;
    case 6:
        if (!ppu.addr_latch) {
            // The high byte is cut to six bits, which also clears bit 14 of t.
            ppu.t = (uint16_t)((ppu.t & 0x00FF) | (value & 0x3F) << 8);
        } else {
            ppu.t = (uint16_t)((ppu.t & 0x7F00) | value);
            // The hook is told the completed address here, although v itself is not changed by
            // this write.
            if (hook_allowed())
                hw_slots.ppu_write(6, (uint16_t)(ppu.t & 0x3FFF), value, increment_of());
            ppu.t &= 0x7FFF;
            // The new address waits here beside the v it is to replace. The delay is 5 at
            // alignment 2 outside PAL, otherwise 4.
            ppu.w2006_value = ppu.t;
            ppu.w2006_old_v = ppu.v;
            ppu.w2006_delay = (!ppu_pal() && (hw.align & 3) == 2) ? 5 : 4;
        }
        ppu.addr_latch ^= 1;
        break;
    case 7:
        // The hook is called before the ticks, so it gets the address as it stood when the write
        // began, even if v moves while the clock runs.
        if (hook_allowed())
            hw_slots.ppu_write(7, (uint16_t)(ppu.v & 0x3FFF), value, increment_of());
        // The byte is stored before the ticks and the write request raised after them, so the data
        // is in place by the time a dot can act on the request.
        ppu.write_data = value;
        hw_clock_run_ticks(7);
        ppu.wr_sr = 1;
        break;
    }
    ppu_ref_dot_kind = PPU_KIND_UNCLASSIFIED;
}

// ---------------------------------------------------------------------------------------------
// Power-on and reload
// ---------------------------------------------------------------------------------------------

void reference_ppu_power_on(void)
{
    static const uint8_t power_palette[32] = {
        0x00, 0x00, 0x28, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x01, 0x20, 0x00, 0x08, 0x00, 0x02,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
    };
    // Wipes the whole record, so every non-zero starting value has to be set after this.
    memset(&ppu, 0, sizeof ppu);
    ppu_native_sprite_dots = 0;
    ppu_native_sprite_spans = 0;
    ppu_ref_dot_kind = PPU_KIND_UNCLASSIFIED;
    ppu.odd_frame = 1;
    memset(ppu.oam2, 0xFF, sizeof ppu.oam2);
    ppu.io_next_decay = ~0ull;
    // Fills the first 2 KB with alternating pairs of $F0 and $0F, the phase swapping every 16
    // bytes: bytes 0 and 1 are $F0, 2 and 3 are $0F, and byte 16 is $0F again. The upper 2 KB that
    // the index masks can reach stay 0.
    for (unsigned i = 0; i < 2048; i++)
        ppu.nametable[i] = (((i >> 1) & 1) == ((i >> 4) & 1)) ? 0xF0 : 0x0F;
    memcpy(ppu.palette, power_palette, sizeof power_palette);
    // Latches that idle high, so that the first dot does not see edges that never happened.
    ppu.vset_latch1 = 1;
    ppu.rl[1] = ppu.rl[3] = 1;
    ppu.wl[1] = ppu.wl[3] = 1;
    ppu.blnk_latch = 1;
    memset(hw_frame_index, 0, sizeof hw_frame_index);
    memset(hw_frame_bg, 0, sizeof hw_frame_bg);
    memset(hw_frame_lines, 0, sizeof hw_frame_lines);
}

void ppu_power_on(void)
{
    // Has to run first, because it clears the entire record including the native block set up
    // below.
    reference_ppu_power_on();
    memset(&ppu.nat, 0, sizeof ppu.nat);
    ppu.nat.dot_counter = 1;
    // The largest 64-bit value marks an event as not scheduled. Leaving these at 0 would make them
    // look long overdue.
    ppu.nat.s0hit_time = ppu.nat.overflow_time = ~0ull;
    ppu.nat.pending_2001_time = ppu.nat.pending_emph_time = ppu.nat.pending_2005_time = ppu.nat.pending_2006_time =
        ppu.nat.pending_eval_time = ~0ull;
    ppu.nat.pal_phase = hw_region_timing.phase;
    ppu.nat.extra_scanlines = hw_extra_timing.scanlines;
    memset(&hw_ppu_raster, 0, sizeof hw_ppu_raster);
    memset(ppu.io_decay_deadline, 0, sizeof ppu.io_decay_deadline);
    ppu_native_power_on();
}

void reference_ppu_state_reloaded(void)
{
    ppu_ref_dot_kind = PPU_KIND_UNCLASSIFIED;
    // While the native renderer owns the picture unit its open-bus deadlines run on its own dot
    // counter; the reference clock is stale then and the stored next deadline stays as saved.
    if (!ppu.nat.native_active)
        recompute_next_decay();
}

void ppu_state_reloaded(void)
{
    // The reference side goes first and reads nat.native_active as it was saved, before the native
    // renderer handles the reload.
    reference_ppu_state_reloaded();
    ppu_native_reloaded();
}

// ---------------------------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------------------------

namespace {

// One inclusive upper limit applied to each byte of a field. Count is the field's size in bytes,
// so this suits byte fields and byte arrays only; wider values are checked in the words table of
// ppu_state_validate().
struct byte_limit {
    const char *name;
    size_t offset;
    size_t count;
    uint8_t max;
};

#define LIMIT(field, max)                                                                                              \
    {                                                                                                                  \
#field, offsetof(ppu_state, field), sizeof(((ppu_state *)0)->field), max                                       \
    }
#define NLIMIT(field, max)                                                                                             \
    {                                                                                                                  \
        "nat." #field, offsetof(ppu_state, nat) + offsetof(ppu_native_block, field),                                   \
            sizeof(((ppu_native_block *)0)->field), max                                                                \
    }
// A row covers a whole array: rl stands for five bytes, each 0 or 1. Limits are inclusive, so
// oamc_index may be 32 while oam2_addr stops at 31. A new byte field is checked only once it has a
// row here.
const byte_limit byte_limits[] = {
    LIMIT(odd_frame, 1),
    LIMIT(skipped_dot, 1),
    LIMIT(nmi_enable, 1),
    LIMIT(inc32, 1),
    LIMIT(sprite16, 1),
    LIMIT(sprite_table, 1),
    LIMIT(bg_table, 1),
    LIMIT(greyscale, 1),
    LIMIT(emphasis, 7),
    LIMIT(show_bg8, 1),
    LIMIT(show_spr8, 1),
    LIMIT(show_bg, 1),
    LIMIT(show_spr, 1),
    LIMIT(eval_bg, 1),
    LIMIT(eval_spr, 1),
    LIMIT(instant_bg, 1),
    LIMIT(instant_spr, 1),
    LIMIT(render_count, 5),
    LIMIT(w2001_delay, 3),
    LIMIT(w2001_emph_delay, 2),
    LIMIT(w2001_oam_delay, 3),
    LIMIT(w2001_was_rendering, 1),
    LIMIT(w2005_delay, 2),
    LIMIT(w2006_delay, 5),
    LIMIT(copy_v, 1),
    LIMIT(fine_x, 7),
    LIMIT(addr_latch, 1),
    LIMIT(vblank, 1),
    LIMIT(s0hit, 1),
    LIMIT(s0hit_late, 1),
    LIMIT(s0hit_pending1, 1),
    LIMIT(s0hit_pending2, 1),
    LIMIT(can_s0hit, 1),
    LIMIT(overflow, 1),
    LIMIT(overflow_late, 1),
    LIMIT(vset, 1),
    LIMIT(vset_latch1, 1),
    LIMIT(vset_latch2, 1),
    LIMIT(vblank_pending, 1),
    LIMIT(read2002, 1),
    LIMIT(ale, 1),
    LIMIT(rd, 1),
    LIMIT(wr, 1),
    LIMIT(rd_sr, 1),
    LIMIT(wr_sr, 1),
    LIMIT(rl, 1),
    LIMIT(wl, 1),
    LIMIT(pd_rb, 1),
    LIMIT(rd_ale, 1),
    LIMIT(wr_ale, 1),
    LIMIT(db_par, 1),
    LIMIT(tstep_latch, 1),
    LIMIT(blnk_latch, 1),
    LIMIT(pal_enable, 1),
    LIMIT(commit, 15),
    LIMIT(attribute, 3),
    LIMIT(attr_latch, 3),
    LIMIT(oam2_addr, 31),
    LIMIT(oam2_full, 1),
    LIMIT(oam2_reset, 3),
    LIMIT(eval_tick, 3),
    LIMIT(eval_wrapped, 1),
    LIMIT(eval_nine, 1),
    LIMIT(eval_odd_corrupt, 1),
    LIMIT(next_has_s0, 1),
    LIMIT(cur_has_s0, 1),
    LIMIT(oamc_disabled, 1),
    LIMIT(oamc_disabled_now, 1),
    LIMIT(oamc_pending, 1),
    LIMIT(oamc_index, 32),
    LIMIT(oamc_reenabled, 1),
    LIMIT(palc_disabled, 1),
    LIMIT(palc_v_left, 1),
    LIMIT(color, 0x3F),
    LIMIT(palette, 0x3F),
    NLIMIT(second_2005, 1),
    NLIMIT(vblank_done, 1),
    NLIMIT(vblank_suppressed, 1),
    NLIMIT(a12_level, 1),
    NLIMIT(old_bg_table, 1),
    NLIMIT(line_sprites, 8),
    NLIMIT(next_sprites, 8),
    NLIMIT(line_s0, 1),
    NLIMIT(next_s0, 1),
    NLIMIT(s0_column, 31),
    NLIMIT(next_s0_column, 31),
    NLIMIT(native_allowed, 1),
    NLIMIT(native_active, 1),
    NLIMIT(pal_phase, 4),
};
#undef LIMIT
#undef NLIMIT

} // namespace

// Checks a record without changing it and stops at the first bad field. It returns 1 when
// everything is in range and otherwise the result of pl_fail(). A null message buffer or a size of
// 0 skips only the clearing of the text.
int ppu_state_validate(const ppu_state *s, char *msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!s)
        return pl_fail(msg, msg_size, "picture unit state: missing record");
    // Allows the 312 lines of the longer region in either region, so it does not show that the
    // line suits the current one.
    if (s->scanline > 311)
        return pl_fail(msg, msg_size, "picture unit state: scanline %u out of range", s->scanline);
    if (s->dot > 340)
        return pl_fail(msg, msg_size, "picture unit state: dot %u out of range", s->dot);
    const struct {
        const char *name;
        uint16_t value, max;
    } words[] = {
        {"v", s->v, 0x7FFF},
        {"t", s->t, 0x7FFF},
        {"w2006_value", s->w2006_value, 0x7FFF},
        {"w2006_old_v", s->w2006_old_v, 0x7FFF},
        {"vbus", s->vbus, 0x3FFF},
        {"par_chr", s->par_chr, 0x1FFF},
        {"nat.copy_old_v", s->nat.copy_old_v, 0x7FFF},
        {"nat.extra_scanlines", s->nat.extra_scanlines, 262},
    };
    for (const auto &w : words)
        if (w.value > w.max)
            return pl_fail(msg, msg_size, "picture unit state: %s $%04X out of range", w.name, w.value);
    // The record is read as raw bytes so that one loop can serve every row of the limit table.
    const uint8_t *bytes = (const uint8_t *)s;
    for (const byte_limit &l : byte_limits)
        for (size_t i = 0; i < l.count; i++)
            if (bytes[l.offset + i] > l.max)
                return pl_fail(msg, msg_size, "picture unit state: %s[%zu] = %u out of range", l.name, i,
                               bytes[l.offset + i]);
    // The native renderer walks from the frame base to the dot counter frame by frame: while it
    // runs, the counter must lie within the longest frame (312 lines plus 262 extra) after the base.
    if (s->nat.native_active &&
        (s->nat.frame_base > s->nat.dot_counter || s->nat.dot_counter - s->nat.frame_base > (312u + 262u) * 341u))
        return pl_fail(msg, msg_size, "picture unit state: native frame base out of range");
    // While native the open-bus deadlines run on the native dot counter.
    const uint64_t decay_clock = s->nat.native_active ? s->nat.dot_counter : s->io_decay_clock;
    // A refresh sets a deadline exactly one decay time ahead, so a set bit can never have more
    // than that left. Deadlines of clear bits are leftovers and are ignored.
    for (unsigned b = 0; b < 8; b++)
        if (((s->io_bus >> b) & 1) && s->io_decay_deadline[b] > decay_clock + PPU_IO_DECAY_DOTS)
            return pl_fail(msg, msg_size, "picture unit state: open-bus bit %u deadline out of range", b);
    return 1;
}

// The same contract as ppu_state_validate(), for the raster state kept outside the record.
int hw_ppu_raster_validate(const hw_ppu_raster_state *r, char *msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!r)
        return pl_fail(msg, msg_size, "raster state: missing record");
    const struct {
        const char *name;
        uint8_t value, max;
    } fields[] = {
        {"draw", r->draw, 1},
        {"row", r->row, 1},
        {"attr", r->attr, 3},
        {"last_attr", r->last_attr, 3},
        {"pipe_offset", r->pipe_offset, 16},
        {"pipe_pending", r->pipe_pending, 1},
        {"pipe_valid", r->pipe_valid, 1},
    };
    for (const auto &f : fields)
        if (f.value > f.max)
            return pl_fail(msg, msg_size, "raster state: %s = %u out of range", f.name, f.value);
    for (unsigned row = 0; row < 2; row++) {
        // Bit n of the word stands for tile slot n, and there are 34 slots, 0 to 33. Any higher
        // bit would name a slot the array does not have.
        if (r->valid[row] >> 34)
            return pl_fail(msg, msg_size, "raster state: valid[%u] names slots past 33", row);
        for (unsigned slot = 0; slot < 34; slot++)
            if (r->tiles[row][slot][2] > 3)
                return pl_fail(msg, msg_size, "raster state: tile %u.%u attribute out of range", row, slot);
    }
    for (unsigned i = 0; i < 32; i++)
        if (r->pipe[i] > 15)
            return pl_fail(msg, msg_size, "raster state: pipe[%u] = %u out of range", i, r->pipe[i]);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Bulk OAM store
// ---------------------------------------------------------------------------------------------

uint32_t ppu_oam_store_window(void)
{
    const unsigned last = ppu_pal() ? 264 : 260, end = ppu_pal() ? 265 : 261;
    if (ppu.scanline < 240 || ppu.scanline > last)
        return 0;
    const uint32_t c = (end - ppu.scanline) * 341u - ppu.dot;
    // Turns the dots into steps of three and holds one back: 6820 gives 2273 - 1 = 2272. The
    // condition keeps the subtraction from wrapping when fewer than three dots are left and the
    // quotient is already 0.
    return c / 3 - (c > 2 ? 1 : 0);
}

// Must be paired with a later ppu_oam_store_commit(). There is a single saved copy, so a second
// begin overwrites the first.
void ppu_oam_store_begin(void)
{
    io_saved.bus = ppu.io_bus;
    io_saved.clock = ppu.io_decay_clock;
    io_saved.next = ppu.io_next_decay;
    memcpy(io_saved.deadline, ppu.io_decay_deadline, sizeof io_saved.deadline);
}

void ppu_oam_store_commit(const uint8_t *bytes, uint32_t length, uint32_t first_gap_dots, uint32_t total_dots)
{
    // Puts the latch back as it was at begin, so that changes made to it in between do not count,
    // and the decay is then replayed with the timing of the stores.
    ppu.io_bus = io_saved.bus;
    ppu.io_decay_clock = io_saved.clock;
    ppu.io_next_decay = io_saved.next;
    memcpy(ppu.io_decay_deadline, io_saved.deadline, sizeof io_saved.deadline);
    if (ppu_native_on) {
        ppu_native_oam_store(bytes, length, first_gap_dots);
        return;
    }
    if (!bytes)
        length = 0;
    uint64_t used = 0;
    for (uint32_t i = 0; i < length; i++) {
        // The first byte comes after the caller's gap and the following ones 6 dots apart. For 256
        // bytes and a first gap of 3, used ends at 3 + 255 * 6 = 1533.
        const uint32_t gap = i == 0 ? first_gap_dots : 6;
        // The old latch value fades through the gap before the new byte replaces it; after the
        // write all deadlines would already be renewed.
        io_bus_decay_span(gap);
        used += gap;
        io_write_latch(bytes[i]);
        oam_store(bytes[i]);
    }
    // Ages the latch over the dots after the last store. The comparison also keeps the unsigned
    // difference from wrapping when the total is shorter than the gaps.
    if (total_dots > used)
        io_bus_decay_span(total_dots - used);
}

// ---------------------------------------------------------------------------------------------
// Mod and host interface
// ---------------------------------------------------------------------------------------------

void rez_mod_set_ppu_write_hook(ppu_write_hook_fn hook) { hw_slots.ppu_write = hook; }

// Adds the bits to the mask or removes them, and returns the mask from before the call. From
// binary 0101, bits 0011 give 0111 when set and 0100 when cleared.
uint32_t rez_picture_unobserved(uint32_t bits, int set)
{
    const uint32_t old = unobserved_mask;
    unobserved_mask = set ? (old | bits) : (old & ~bits);
    return old;
}

const hw_frame_line *rez_frame_lines(void) { return hw_frame_lines; }
const uint8_t *rez_frame_bg_opaque(void) { return hw_frame_bg; }

// ---------------------------------------------------------------------------------------------
// Dispatch to the implementation in use
// ---------------------------------------------------------------------------------------------

void ppu_dot(void)
{
    if (ppu_native_on)
        return;
    reference_ppu_dot();
    // The native dot counter advances with the reference unit too, so it is current whenever a
    // handover comes. The handover is given the count from before this dot.
    const uint64_t before = ppu.nat.dot_counter++;
    // An OAM row copy or palette mix armed by a switch-off and still to come is the reference
    // unit's alone: the native renderer takes over at a later start of vertical blank.
    if (ppu.nat.native_allowed && ppu.scanline == 241 && ppu.dot == 1 && !hw_extra_timing.active &&
        !(ppu.oamc_pending | ppu.oamc_disabled | ppu.palc_disabled | ppu.palc_v_left))
        ppu_native_take_over(before);
}

void ppu_half_dot(void)
{
    if (ppu_native_on)
        return;
    reference_ppu_half_dot();
}

int ppu_clock_cpu_tail(unsigned align_class)
{
    if (ppu_native_on)
        return 0;
    return reference_ppu_clock_cpu_tail(align_class);
}

uint16_t ppu_native_interval_limit(void)
{
    if (ppu_native_on)
        return ppu_native_limit();
    return reference_ppu_native_interval_limit();
}

void ppu_native_interval_run(uint32_t cycles, unsigned align_class)
{
    if (ppu_native_on) {
        // While native the interval is only tallied; no dots are stepped from here.
        pn_hr_interval_cycles += cycles;
        return;
    }
    reference_ppu_native_interval_run(cycles, align_class);
}

// ---------------------------------------------------------------------------------------------
// Hash, dump, profile
// ---------------------------------------------------------------------------------------------

namespace {

// The inverse of spread() over 32 bits: bit 2k of the word goes to bit k. Shifting the word right
// by one first picks out the odd bits, which are the other plane. $4001 gives $81.
uint16_t gather_even(uint32_t word)
{
    uint16_t r = 0;
    for (unsigned k = 0; k < 16; k++)
        r |= (uint16_t)(((word >> (2 * k)) & 1) << k);
    return r;
}

// The record as hashed and dumped: background words split into the four plane registers.
void presented_copy(uint8_t *out)
{
    // The buffer must hold PPU_STATE_SAVED_BYTES. Bytes 172 to 179 are then overwritten in the
    // copy alone; the live record keeps its interleaved words.
    memcpy(out, &ppu, PPU_STATE_SAVED_BYTES);
    const uint16_t regs[4] = {gather_even(ppu.bg_shift), gather_even(ppu.bg_shift >> 1), gather_even(ppu.attr_shift),
                              gather_even(ppu.attr_shift >> 1)};
    for (unsigned i = 0; i < 4; i++) {
        // Written low byte first, at the offsets that ppu_fields gives for bg_lo, bg_hi, attr_lo
        // and attr_hi.
        out[172 + 2 * i] = (uint8_t)regs[i];
        out[173 + 2 * i] = (uint8_t)(regs[i] >> 8);
    }
}

} // namespace

uint64_t ppu_state_hash(uint64_t h)
{
    // Called before the copy is taken, so that whatever it updates in the record is included.
    ppu_native_observe();
    // A static buffer shared by successive calls, so two threads must not hash at once.
    static uint8_t copy[PPU_STATE_SAVED_BYTES];
    presented_copy(copy);
    uint64_t u = 0;
    // Only listed fields are folded in, so padding bytes cannot make equal states differ. The sum
    // wraps at 64 bits and depends on the order of the rows.
    for (const ppu_field &f : ppu_fields)
        for (uint64_t i = 0; i < f.size; i++)
            u = u * 131 + copy[f.offset + i];
    // Mixes the sum into the incoming hash, so results can be chained by passing one call's value
    // to the next.
    return h ^ ((h << 6) + (h >> 2) + 0x9E3779B97F4A7C15ull + u);
}

void ppu_state_dump(FILE *file)
{
    if (!file)
        return;
    ppu_native_observe();
    static uint8_t copy[PPU_STATE_SAVED_BYTES];
    presented_copy(copy);
    for (const ppu_field &f : ppu_fields) {
        fprintf(file, "ppu.%s", f.name);
        // Prints the bytes in copy order with a space before each group of 32, so the 200 bytes of
        // nat come out as seven groups, the last of eight bytes.
        for (uint64_t i = 0; i < f.size; i++)
            fprintf(file, "%s%02X", i % 32 == 0 ? " " : "", copy[f.offset + i]);
        fputc('\n', file);
    }
}

unsigned hr_ppu_reason(int no_limit)
{
    if (ppu_native_on)
        return ppu_native_reason();
    return reference_ppu_reason(no_limit != 0);
}

void hr_ppu_print(void)
{
    // The three values are literal zeros, so this line is the same in every run.
    hr_print("HR_ppu_frame calls=%llu dots=%llu rows=%llu\n", 0ull, 0ull, 0ull);
    // Names and arguments are matched by position alone. The casts give each counter the type that
    // %llu expects, whatever type uint64_t is on the platform.
    hr_print("HR_ppu_fullclock_dots unknown=%llu blank=%llu general=%llu render=%llu idle=%llu "
             "render_ge253=%llu tail_calls=%llu tail_dots=%llu\n",
             (unsigned long long)hr_dot_kind[0], (unsigned long long)hr_dot_kind[1], (unsigned long long)hr_dot_kind[2],
             (unsigned long long)hr_dot_kind[3], (unsigned long long)hr_dot_kind[4], (unsigned long long)hr_dot_kind[5],
             (unsigned long long)hr_tail_calls, (unsigned long long)hr_tail_dots);
    hr_print("HR_ppu_interval_dots calls=%llu idle_bulk=%llu raster_span=%llu raster_tiles=%llu "
             "sprite_span=%llu short=%llu sprite_dots_ctr=%llu clear_stretch=%llu wrapped_stretch=%llu\n",
             (unsigned long long)hr_iv_ppu_calls, (unsigned long long)hr_idle_bulk_dots,
             (unsigned long long)hr_raster_span_dots, (unsigned long long)ppu_native_raster_tiles,
             (unsigned long long)hr_sprite_span_dots, (unsigned long long)hr_short_iv_dots,
             (unsigned long long)ppu_native_sprite_dots, (unsigned long long)hr_eval_stretch_dots[0],
             (unsigned long long)hr_eval_stretch_dots[1]);
    // The argument for hdpack_frames_unserved is a literal 0 in the middle of the list; it has to
    // stay there for the later counters to line up with their names.
    hr_print("HR_ppu_native on=%d fallback=%s fallback_powerons=%llu syncs=%llu spans=%llu "
             "services=%llu reads=%llu writes=%llu cart_syncs=%llu lands=%llu frames_drawn=%llu "
             "frames_undrawn=%llu lines_drawn=%llu a12_offers=%llu irq_predictions=%llu "
             "interval_cycles=%llu oam_read_approx=%llu hdpack_frames_unserved=%llu pipe_approx=%llu "
             "a12_prg_edges=%llu hdpack_switches=%llu reference_handovers=%llu\n",
             (int)ppu_native_on, ppu_native_fallback(), (unsigned long long)pn_hr_fallback_powerons,
             (unsigned long long)pn_hr_syncs, (unsigned long long)pn_hr_spans, (unsigned long long)pn_hr_services,
             (unsigned long long)pn_hr_reads, (unsigned long long)pn_hr_writes, (unsigned long long)pn_hr_cart_syncs,
             (unsigned long long)pn_hr_lands, (unsigned long long)pn_hr_frames_drawn,
             (unsigned long long)pn_hr_frames_undrawn, (unsigned long long)pn_hr_lines_drawn,
             (unsigned long long)pn_hr_a12_offers, (unsigned long long)pn_hr_predictions,
             (unsigned long long)pn_hr_interval_cycles, (unsigned long long)pn_hr_oam_read_approx, 0ull,
             (unsigned long long)pn_hr_pipe_approx, (unsigned long long)pn_hr_a12_prg_edges,
             (unsigned long long)pn_hr_switches, (unsigned long long)pn_hr_handovers);
}
