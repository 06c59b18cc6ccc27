// MMC5 (board 5): PRG modes with ROM or RAM per 8 KB bank, CHR modes with separate sprite and
// background sets, ExRAM as nametable, extended attributes or RAM, per-quarter nametable mapping
// with fill mode, the vertical split, the multiplier, the scanline detector that watches the
// picture unit's reads, and the CPU-cycle timer. Its sound is in hw_expsound.cpp.
#include "core/hw_cart.h"
#include "hw/hw_expsound.h"
#include "hw/boards/hw_mapper.h"
#include "hw/boards/hw_mapper_internal.h"
#include "platform/pl_env.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Maps memory for a board that takes part in CPU and picture bus traffic. Pattern and nametable
// fetches first go through counted_read, which runs the scanline detector once per read cycle; the
// detector updates line, fetch number, split and extended-attribute state, and the read then picks
// its byte from that state, so this order must hold. mmc5_ppu_rd reopens the detector for the next
// read, and mmc5_clock ends the frame once reads stop. Interrupt sources just set flags, which
// mmc5_irq combines.
bool rendering_on(void) { return (hw_cart.mmc5_ppu_mask & 0x18) != 0; }
bool is_nt_addr(uint16_t a) { return (a & 0xF000) == 0x2000; }

// The split row follows the scroll register; rows beyond the picture wrap into it.
uint8_t split_start(void) { return (uint8_t)(hw_cart.mmc5_split_scroll % 240); }

// enc carries a RAM or open-bus flag beside a byte offset into 128 KB of cartridge RAM. The 8 KB
// bank is stored as two 4 KB entries.
void set_prg_ram8(int slot8, uint32_t enc)
{
    hw_cart_state &c = hw_cart;
    if (enc & CART_PRG_OPEN) {
        c.prg_off[slot8 * 2] = c.prg_off[slot8 * 2 + 1] = CART_PRG_OPEN;
        return;
    }
    c.prg_off[slot8 * 2] = enc;
    // The offset is masked before the flag is added, so a wrap at 128 KB cannot carry into the
    // flag bits.
    c.prg_off[slot8 * 2 + 1] = CART_PRG_RAM | (((enc & 0x1FFFF) + 0x1000) & 0x1FFFF);
}

// One switchable 8 KB bank: ROM when bit 7 is set (or ROM is forced), else cartridge RAM.
void set_bank8(int slot8, uint8_t v, bool rom_only)
{
    if ((v & 0x80) || rom_only)
        cart_set_prg8(slot8, v & 0x7Fu);
    else
        set_prg_ram8(slot8, mmc5_ram_bank(v));
}

void end_frame(void)
{
    hw_cart_state &c = hw_cart;
    c.mmc5_irq_pending = 0;
    c.mmc5_in_frame = 0;
    c.mmc5_repeats = 0;
    c.mmc5_line = 0;
    // No nametable address equals 0xFFFF, so the next nametable read starts a new run of repeats.
    c.mmc5_last_nt_addr = 0xFFFF;
    c.mmc5_split_y = split_start();
}

int trace_on(void)
{
    static int on = -1;
    if (on < 0)
        on = pl_env_is_set("REZ_MMC5_TRACE");
    return on;
}

// Split tile and ExRAM attribute of a name fetch (fetch number f, row from the split position).
void split_fetch(uint16_t a, unsigned f, bool line_start)
{
    hw_cart_state &c = hw_cart;
    // Kept for each name fetch, split or not, because the attribute and pattern reads that follow
    // use it in ExRAM mode 1.
    c.mmc5_ext_attr = c.exram[a & 0x3FF];
    // Row of the next scanline, wrapping after 239: position 15 gives row 2, position 239 gives
    // row 0.
    const unsigned next_row = c.mmc5_split_y >= 239 ? 0 : (c.mmc5_split_y + 1u) / 8;
    unsigned tile, row;
    // A tile takes four reads. Reads from 160 on prefetch the next line's first two tiles, so
    // fetch 160 is tile 0, 164 is tile 1, and fetch 0 of the line continues with tile 2.
    if (f >= 160) {
        tile = f / 4 - 40;
        row = next_row;
    } else {
        tile = (f / 4 + 2) & 31;
        // At a line start the split position has not advanced yet, as detect does that on the
        // following read; the row is therefore taken one line ahead.
        row = (line_start && c.mmc5_in_frame) ? next_row : c.mmc5_split_y / 8u;
    }
    tile &= 31;
    // Bit 6 chooses the side of the threshold: control 0x88 puts tiles 0-7 in the split, 0xC8 puts
    // tiles 8-31 there.
    const bool left = tile < (c.mmc5_split_ctrl & 31u);
    c.mmc5_in_split =
        ((c.mmc5_split_ctrl & 0x80) && c.mmc5_exram_mode < 2 && (((c.mmc5_split_ctrl >> 6) & 1) != left)) ? 1 : 0;
    c.mmc5_split_nt = (uint16_t)((row * 32 + tile) & 0x3FF);
    c.mmc5_split_tile = c.exram[c.mmc5_split_nt];
}

// The scanline detector, run once per counted picture read.
void detect(uint16_t a)
{
    hw_cart_state &c = hw_cart;
    if (trace_on())
        std::fprintf(stderr, "M5 %04x fetch=%u line=%u frame=%u repeats=%u split=%u y=%u nt=%u\n", a, c.mmc5_fetch,
                     c.mmc5_line, c.mmc5_in_frame, c.mmc5_repeats, c.mmc5_in_split, c.mmc5_split_y, c.mmc5_split_nt);
    // Three reads of one nametable address mark a line start, but the line is counted here, on the
    // read after the third.
    if (c.mmc5_repeats == 3) {
        if (c.mmc5_in_frame) {
            const uint8_t old = c.mmc5_line;
            c.mmc5_line++;
            unsigned row = c.mmc5_split_y;
            // The line start after 239 ends the frame, so it drops the pending interrupt instead
            // of comparing the line.
            if (old == 239) {
                c.mmc5_line = 0;
                c.mmc5_last_nt_addr = 0xFFFF;
                c.mmc5_irq_pending = 0;
                c.mmc5_in_frame = 0;
                row = split_start();
            } else if (c.mmc5_irq_line != 0 && c.mmc5_irq_line == c.mmc5_line) {
                // Set even while the interrupt is disabled, because $5204 reports it; mmc5_irq
                // tests the enable bit. A compare value of 0 does not match.
                c.mmc5_irq_pending = 1;
            }
            c.mmc5_split_y = (uint8_t)(row >= 239 ? 0 : row + 1);
        } else {
            c.mmc5_line = 0;
            c.mmc5_in_frame = 1;
            c.mmc5_irq_pending = 0;
            c.mmc5_split_y = split_start();
        }
        // The present read is number 1 of the line; number 0 was the third repeat.
        c.mmc5_fetch = 1;
        c.mmc5_repeats = 0;
    } else if (c.mmc5_in_frame && c.mmc5_fetch < 255) {
        // Stops at 255, so a long run without a line start cannot wrap back into the tile fetches.
        c.mmc5_fetch++;
    }
    const bool nt = is_nt_addr(a);
    if (nt && a == c.mmc5_last_nt_addr) {
        if (c.mmc5_repeats < 3)
            c.mmc5_repeats++;
        if (c.mmc5_repeats == 3) {
            c.mmc5_fetch = 0;
            c.mmc5_ext_active = rendering_on() ? 1 : 0;
            if (rendering_on() && (a & 0x3FF) < 0x3C0)
                split_fetch(a, 0, true);
            return;
        }
    } else {
        c.mmc5_last_nt_addr = a;
        // This read is itself the first of a possible run, hence 1; a pattern read breaks the run.
        c.mmc5_repeats = nt ? 1 : 0;
    }
    // The first 32 tiles take reads 0-127, and 128-159 are the sprite fetches, where extended
    // attributes and the split must not apply.
    if (!rendering_on() || !c.mmc5_in_frame || (c.mmc5_fetch >= 128 && c.mmc5_fetch <= 159)) {
        c.mmc5_ext_active = 0;
        return;
    }
    c.mmc5_ext_active = 1;
    // Only name bytes choose a split tile; attribute and pattern reads reuse the choice made for
    // their tile.
    if (!nt || (a & 0x3FF) >= 0x3C0)
        return;
    split_fetch(a, c.mmc5_fetch, false);
}

void counted_read(uint16_t a)
{
    // mmc5_ppu_rd clears the flag when the read line drops, so several calls within one read cycle
    // advance the detector once.
    if (hw_cart.mmc5_read_seen)
        return;
    detect(a);
    hw_cart.mmc5_read_seen = 1;
}

void ram_write(uint32_t enc, uint32_t offset, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (!(enc & CART_PRG_RAM) || (enc & CART_PRG_OPEN))
        return;
    // Both registers must hold their unlocking values, 2 and 1. Power-on stores 1 and 2, so writes
    // are refused until the game unlocks them.
    if (c.mmc5_ram_protect[0] != 2 || c.mmc5_ram_protect[1] != 1)
        return;
    const uint32_t index = ((enc & 0x1FFFF) + offset) & 0x1FFFF;
    cart_watch_ram_store(index, v);
    c.cart_ram[index] = v;
}

} // namespace

uint32_t mmc5_ram_bank(uint8_t v)
{
    const hw_cart_state &c = hw_cart;
    const uint32_t KB8 = 8192;
    const uint32_t vol = c.header.prg_ram, bat = c.header.prg_nvram;
    if (c.ram_size == 0)
        return CART_PRG_OPEN;
    // With both kinds present, the volatile part comes first in cart_ram and the battery part
    // behind it. Bit 2 clear selects the battery part: vol 8192, bat 32768 and v 2 give offset
    // 24576.
    if (vol && bat) {
        if (!(v & 4))
            return CART_PRG_RAM | ((vol + ((v & 3u) * KB8) % bat) & 0x1FFFF);
        return CART_PRG_RAM | ((((v & 3u) * KB8) % vol) & 0x1FFFF);
    }
    switch (c.ram_size) {
    case 8192:
        // Bit 2 is a chip select. A single 8 KB chip answers only while it is clear, whereas the
        // 16 KB case below uses it to choose between two chips.
        return (v & 4) ? CART_PRG_OPEN : CART_PRG_RAM;
    case 16384:
        return CART_PRG_RAM | ((v & 4) ? KB8 : 0);
    case 32768:
        return (v & 4) ? CART_PRG_OPEN : (CART_PRG_RAM | ((v & 3u) * KB8));
    default:
        // Larger numbers wrap at the RAM size: with 64 KB, bank 9 lands on bank 1.
        return CART_PRG_RAM | ((((v & 15u) * KB8) % c.ram_size) & 0x1FFFF);
    }
}

void mmc5_prg_apply(void)
{
    const hw_cart_state &c = hw_cart;
    const uint8_t *b = c.mmc5_prg_bank;
    switch (c.mmc5_prg_mode & 3) {
    case 0:
        // One 32 KB bank, so the two low bits of the register give way to the slot number: 0x87
        // maps banks 4-7.
        for (int i = 0; i < 4; i++)
            cart_set_prg8(i, (b[3] & 0x7Cu) + (uint32_t)i);
        break;
    case 1:
        // Only bit 0 is replaced, so bit 7 reaches both halves and the 16 KB are ROM together or
        // RAM together.
        set_bank8(0, (uint8_t)(b[1] & 0xFE), false);
        set_bank8(1, (uint8_t)(b[1] | 1), false);
        cart_set_prg8(2, b[3] & 0x7Eu);
        cart_set_prg8(3, (b[3] | 1u) & 0x7Fu);
        break;
    case 2:
        set_bank8(0, (uint8_t)(b[1] & 0xFE), false);
        set_bank8(1, (uint8_t)(b[1] | 1), false);
        set_bank8(2, b[2], false);
        cart_set_prg8(3, b[3] & 0x7Fu);
        break;
    default:
        set_bank8(0, b[0], false);
        set_bank8(1, b[1], false);
        set_bank8(2, b[2], false);
        // The last slot is mapped as ROM in all four modes, whatever bit 7 says, which keeps the
        // CPU vectors in ROM.
        cart_set_prg8(3, b[3] & 0x7Fu);
        break;
    }
}

void mmc5_power_on(void)
{
    hw_cart_state &c = hw_cart;
    c.mmc5_prg_mode = 3;
    c.mmc5_ram_protect[0] = 1;
    c.mmc5_ram_protect[1] = 2;
    c.mmc5_exram_mode = 3;
    c.mmc5_prg_bank[0] = 0x80;
    c.mmc5_prg_bank[1] = 0x81;
    c.mmc5_prg_bank[2] = 0x82;
    // In mode 3 this puts ROM bank 0x7F, the highest number, at $E000 for the reset vector.
    c.mmc5_prg_bank[3] = 0xFF;
    c.mmc5_cl3_dir = 0xC0;
    c.mmc5_pcm_value = 255;
    c.mmc5_last_nt_addr = 0xFFFF;
    mmc5_prg_apply();
    for (int i = 0; i < 8; i++)
        cart_set_chr1(i, (uint32_t)i);
}

int mmc5_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr == 0x2000) {
        c.mmc5_ppu_ctrl = v;
        return 1;
    }
    if (addr == 0x2001) {
        // The old state has to be read before the mask is stored below, or turning rendering on
        // would go unnoticed and the detector would keep stale line state.
        const bool was = rendering_on(), now = (v & 0x18) != 0;
        if (!now) {
            c.mmc5_ext_active = 0;
            c.mmc5_in_split = 0;
        } else if (!was) {
            c.mmc5_repeats = 0;
            c.mmc5_irq_pending = 0;
            c.mmc5_in_frame = 0;
            c.mmc5_line = 0;
            c.mmc5_last_nt_addr = 0xFFFF;
            c.mmc5_split_y = split_start();
        }
        c.mmc5_ppu_mask = v;
        return 1;
    }
    if (addr < 0x5000)
        return 1;
    if (addr <= 0x5015) {
        expsound_mmc5_write(addr, v);
        return 1;
    }
    if (addr >= 0x5C00 && addr <= 0x5FFF) {
        if (c.mmc5_exram_mode == 3)
            return 1;
        // Mode 2 is plain RAM. In modes 0 and 1 the byte is kept only during the picture; outside
        // it a zero is stored.
        c.exram[addr & 0x3FF] = (c.mmc5_exram_mode == 2 || c.mmc5_in_frame) ? v : 0;
        return 1;
    }
    if (addr >= 0x6000 && addr <= 0x7FFF) {
        ram_write(mmc5_ram_bank(c.mmc5_prg_ram_bank), addr & 0x1FFF, v);
        return 1;
    }
    if (addr >= 0x8000) {
        // The entry covers 4 KB: $C123 uses entry 4 with offset 0x123, and ram_write drops the
        // byte unless that entry is RAM.
        ram_write(c.prg_off[(addr >> 12) & 7], addr & 0xFFF, v);
        return 1;
    }
    switch (addr) {
    case 0x5100:
        c.mmc5_prg_mode = v & 3;
        mmc5_prg_apply();
        break;
    case 0x5101:
        c.mmc5_chr_mode = v & 3;
        break;
    case 0x5102:
        c.mmc5_ram_protect[0] = v & 3;
        break;
    case 0x5103:
        c.mmc5_ram_protect[1] = v & 3;
        break;
    case 0x5104:
        c.mmc5_exram_mode = v & 3;
        break;
    case 0x5105:
        c.mmc5_nt_map = v;
        break;
    case 0x5106:
        c.mmc5_fill_tile = v;
        break;
    case 0x5107:
        c.mmc5_fill_attr = v & 3;
        break;
    case 0x5113:
        c.mmc5_prg_ram_bank = v;
        mmc5_prg_apply();
        break;
    case 0x5114:
    case 0x5115:
    case 0x5116:
    case 0x5117:
        c.mmc5_prg_bank[addr - 0x5114] = v;
        mmc5_prg_apply();
        break;
    case 0x5130:
        c.mmc5_chr_upper = v & 3;
        break;
    case 0x5200:
        c.mmc5_split_ctrl = v;
        break;
    case 0x5201:
        c.mmc5_split_scroll = v;
        // During a frame the running position is kept, so a new scroll value takes effect when the
        // next frame starts.
        if (!c.mmc5_in_frame)
            c.mmc5_split_y = split_start();
        break;
    case 0x5202:
        c.mmc5_split_bank = v;
        break;
    case 0x5203:
        c.mmc5_irq_line = v;
        break;
    case 0x5204:
        // The pending flag is untouched, so enabling after a match raises the interrupt at once.
        c.mmc5_irq_enable = (v >> 7) & 1;
        break;
    case 0x5205:
        c.mmc5_mul_a = v;
        break;
    case 0x5206:
        c.mmc5_mul_b = v;
        break;
    case 0x5207:
        c.mmc5_cl3_dir = v;
        break;
    case 0x5208:
        c.mmc5_cl3_out = v;
        break;
    case 0x5209:
        c.mmc5_timer = (uint16_t)((c.mmc5_timer & 0xFF00) | v);
        // Writing the low byte starts or stops the timer, judged by the whole 16-bit value; the
        // high byte alone does neither.
        c.mmc5_timer_active = c.mmc5_timer != 0;
        // mmc5_clock skips the one cycle stored here, so the cycle after the write does not count.
        c.mmc5_timer_cycle = cart_cycle() + 1;
        break;
    case 0x520A:
        c.mmc5_timer = (uint16_t)((c.mmc5_timer & 0x00FF) | (v << 8));
        c.mmc5_timer_cycle = cart_cycle() + 1;
        break;
    default:
        if (addr >= 0x5120 && addr <= 0x512B) {
            const uint32_t wide = ((uint32_t)c.mmc5_chr_upper << 8) | v;
            // Banks are kept in 1 KB units, scaled by the mode in force at the write; a later mode
            // change does not rescale them. In mode 0 a 5 becomes 40, then 41 with bit 0 put back,
            // and mmc5_chr_index masks the low bits again.
            c.mmc5_chr[addr - 0x5120] = (uint16_t)(((wide << (3 - c.mmc5_chr_mode)) & 0x3FF) | (v & 1));
            // The first eight registers are the sprite set, the last four the background set. The
            // latest set written serves reads outside the picture.
            c.mmc5_bg_set_last = addr > 0x5127;
        }
        break;
    }
    return 1;
}

int mmc5_read(uint16_t addr, uint8_t *value)
{
    hw_cart_state &c = hw_cart;
    switch (addr) {
    case 0x5010:
        *value = (uint8_t)(1 | (c.mmc5_pcm_irq ? (c.mmc5_pcm_ctrl & 0x80) : 0));
        c.mmc5_pcm_irq = 0;
        return 1;
    case 0x5015:
        *value = (uint8_t)((c.mmc5_pulse[0].length ? 1 : 0) | (c.mmc5_pulse[1].length ? 2 : 0));
        return 1;
    case 0x5204:
        *value = (uint8_t)((c.mmc5_irq_pending << 7) | (c.mmc5_in_frame << 6));
        // Reading acknowledges the line interrupt, so the flag is cleared after the byte has been
        // formed.
        c.mmc5_irq_pending = 0;
        return 1;
    case 0x5205:
        *value = (uint8_t)(c.mmc5_mul_a * c.mmc5_mul_b);
        return 1;
    case 0x5206:
        *value = (uint8_t)((c.mmc5_mul_a * c.mmc5_mul_b) >> 8);
        return 1;
    // The board drives only the two upper bits; the other six keep what the data bus last carried.
    case 0x5208:
        *value = (uint8_t)(((c.mmc5_cl3_out & ~c.mmc5_cl3_dir) & 0xC0) | (cart_data_bus() & 0x3F));
        return 1;
    case 0x5209:
        *value = c.mmc5_timer_irq ? 0x80 : 0;
        c.mmc5_timer_irq = 0;
        return 1;
    default:
        break;
    }
    if (addr >= 0x5C00 && addr <= 0x5FFF) {
        // Modes 0 and 1 do not answer the CPU. Zero means that nothing was driven and *value was
        // left alone.
        if (c.mmc5_exram_mode < 2)
            return 0;
        *value = c.exram[addr & 0x3FF];
        return 1;
    }
    if (addr >= 0x6000 && addr <= 0x7FFF) {
        const uint32_t enc = mmc5_ram_bank(c.mmc5_prg_ram_bank);
        if (enc & CART_PRG_OPEN)
            return 0;
        *value = c.cart_ram[((enc & 0x1FFFF) + (addr & 0x1FFF)) & 0x1FFFF];
        return 1;
    }
    return 0;
}

void mmc5_snoop(uint16_t addr, uint8_t value)
{
    // Fetching the NMI vector marks the vertical blank, so the line state is reset here.
    if (addr == 0xFFFA || addr == 0xFFFB)
        end_frame();
    expsound_mmc5_pcm_read(addr, value);
}

void mmc5_clock(void)
{
    hw_cart_state &c = hw_cart;
    // Counts CPU cycles without a picture read. The third ends the frame once; the first test then
    // fails until mmc5_ppu_rd clears the count.
    if (c.mmc5_idle_cycles < 3 && ++c.mmc5_idle_cycles == 3) {
        end_frame();
        c.mmc5_in_split = 0;
        c.mmc5_ext_active = 0;
    }
    if (c.mmc5_timer_active && cart_cycle() != c.mmc5_timer_cycle) {
        c.mmc5_timer--;
        if (c.mmc5_timer == 0) {
            c.mmc5_timer_active = 0;
            c.mmc5_timer_irq = 1;
        }
    }
}

void mmc5_ppu_rd(uint8_t level)
{
    // A read in progress restarts the idle count, and its end lets the next read reach the
    // detector.
    if (level)
        hw_cart.mmc5_idle_cycles = 0;
    else
        hw_cart.mmc5_read_seen = 0;
}

uint32_t mmc5_chr_index(uint16_t a)
{
    const hw_cart_state &c = hw_cart;
    a &= 0x1FFF;
    const unsigned s = (a >> 10) & 7;
    uint32_t unit;
    if (c.mmc5_ext_active && c.mmc5_in_split) {
        unit = c.mmc5_split_bank * 4u + (s & 3);
    } else if (c.mmc5_ext_active && c.mmc5_exram_mode == 1) {
        // The low six bits of the ExRAM byte pick a 4 KB bank and chr_upper adds bits above them:
        // byte 0x05 with upper 1 starts at unit 276.
        unit = (c.mmc5_ext_attr & 0x3Fu) * 4u + ((a >> 10) & 3u) + ((uint32_t)c.mmc5_chr_upper << 8);
    } else {
        // u is the bank size in 1 KB units: 8, 4, 2 or 1 for modes 0-3. The last register of each
        // group supplies the bank, so in mode 1 slot 5 uses sprite register 7 or background
        // register 11.
        const unsigned u = 8u >> c.mmc5_chr_mode;
        const unsigned bg = (((s & 3) | (u - 1)) & 3) | 8;
        const unsigned spr = (u - 1) | (s & 7);
        unsigned index = spr;
        // The sets are separate only with 8x16 sprites; otherwise the sprite set serves the
        // background too.
        if (c.mmc5_ppu_ctrl & 0x20) {
            if (!c.mmc5_in_frame || !rendering_on())
                index = c.mmc5_bg_set_last ? bg : spr;
            else
                index = c.mmc5_ext_active ? bg : spr;
        }
        unit = (c.mmc5_chr[index] & ~(u - 1)) + (s & (u - 1));
    }
    // count - 1 is used as a mask, which relies on a power of two; a count of zero becomes one and
    // selects bank 0.
    const uint32_t count = c.chr_banks1 ? c.chr_banks1 : 1;
    uint32_t byte = ((unit & (count - 1)) << 10) | (a & 0x3FF);
    if (c.chr_is_ram && c.chr_len)
        byte %= c.chr_len;
    return byte;
}

uint8_t mmc5_chr_read(uint16_t a)
{
    // Must come first, because the detector may change the split and attribute state that the
    // index depends on. Reads count even without CHR memory.
    counted_read(a);
    const hw_cart_state &c = hw_cart;
    if (!c.chr || !c.chr_len)
        return 0;
    const uint32_t i = mmc5_chr_index(a);
    return i < c.chr_len || !c.chr_is_ram ? c.chr[i] : 0;
}

int mmc5_nt_read(uint16_t addr, int fetch, uint8_t *out)
{
    // Without a fetch neither the detector nor *out is touched.
    if (!fetch)
        return 1;
    hw_cart_state &c = hw_cart;
    counted_read(addr);
    const unsigned i = addr & 0x3FF;
    const bool attr = i >= 960;
    if (c.mmc5_ext_active && c.mmc5_in_split) {
        if (attr) {
            const unsigned sn = c.mmc5_split_nt;
            // One attribute byte covers 4x4 tiles. Split position 70 (row 2, tile 6) reads ExRAM
            // at 0x3C1 with shift 6, the lower right quarter.
            const uint8_t byte = c.exram[(0x3C0 + (sn / 128) * 8 + ((sn >> 2) & 7)) & 0x3FF];
            const unsigned shift = (sn & 2) | ((sn >> 4) & 4);
            *out = (uint8_t)(((byte >> shift) & 3) * 0x55);
        } else {
            *out = c.mmc5_split_tile;
        }
        return 1;
    }
    // Multiplying by 0x55 repeats the two palette bits four times, so the picture unit gets the
    // same palette from any quarter: byte 0x80 gives 0xAA.
    if (c.mmc5_ext_active && c.mmc5_exram_mode == 1 && attr) {
        *out = (uint8_t)((c.mmc5_ext_attr >> 6) * 0x55);
        return 1;
    }
    // Each nametable has two bits in the map: 0x44 gives 0, 1, 0, 1, which is vertical mirroring.
    switch ((c.mmc5_nt_map >> (((addr >> 10) & 3) * 2)) & 3) {
    case 0:
        *out = cart_nametable_ram()[i];
        break;
    case 1:
        *out = cart_nametable_ram()[0x400 | i];
        break;
    case 2:
        *out = c.mmc5_exram_mode < 2 ? c.exram[i] : 0;
        break;
    default:
        *out = attr ? (uint8_t)(c.mmc5_fill_attr * 0x55) : c.mmc5_fill_tile;
        break;
    }
    return 1;
}

int mmc5_nt_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    const unsigned i = addr & 0x3FF;
    switch ((c.mmc5_nt_map >> (((addr >> 10) & 3) * 2)) & 3) {
    case 0:
        cart_nametable_ram()[i] = v;
        break;
    case 1:
        cart_nametable_ram()[0x400 | i] = v;
        break;
    case 2:
        if (c.mmc5_exram_mode < 2)
            c.exram[i] = v;
        break;
    // Fill mode has no memory behind it, so the write is dropped but still reported as handled.
    default:
        break;
    }
    return 1;
}

uint32_t mmc5_nt_page(uint16_t addr)
{
    const unsigned m = (hw_cart.mmc5_nt_map >> (((addr >> 10) & 3) * 2)) & 3;
    // ExRAM and fill mode have no page of their own and report 0 and 1; the bytes themselves come
    // from mmc5_nt_read.
    return m & 1;
}

int mmc5_irq(void)
{
    const hw_cart_state &c = hw_cart;
    if ((c.mmc5_irq_enable && c.mmc5_irq_pending) || c.mmc5_timer_irq)
        return 1;
    if (c.mmc5_pcm_irq)
        return (c.mmc5_pcm_ctrl & 0x80) ? 1 : 0;
    return 0;
}

unsigned mmc5_deadline(void)
{
    const hw_cart_state &c = hw_cart;
    // Repeats the conditions of mmc5_irq, so a new interrupt source has to be added in both
    // places.
    if ((c.mmc5_irq_enable && c.mmc5_irq_pending) || c.mmc5_timer_irq || (c.mmc5_pcm_irq && (c.mmc5_pcm_ctrl & 0x80)))
        return 0;
    return 0xFFFF;
}

namespace {
// The board decides every read and every pattern byte, and chooses every nametable page.
int mmc5_read_any(uint16_t addr, uint8_t *value, int *drove)
{
    *drove = mmc5_read(addr, value);
    // Claims each read, while *drove tells whether the board supplied a value.
    return 1;
}
int mmc5_chr_read_any(uint16_t addr, uint8_t *out)
{
    *out = mmc5_chr_read(addr);
    return 1;
}
int mmc5_nt_a10_any(uint16_t addr, uint32_t *page)
{
    *page = mmc5_nt_page(addr);
    return 1;
}
} // namespace

// The expansion RAM is battery-backed with the battery flag or declared PRG-NVRAM.
static int mmc5_exram_kept(void) { return hw_cart.header.battery || hw_cart.header.prg_nvram; }

// mmc5_clock finds the end of a frame by counting cycles, so it depends on cpu_clocked being set.
extern const hw_board_ops mmc5_ops = {
    .chip = "MMC5",
    .power_on = mmc5_power_on,
    .write = mmc5_write,
    .read = mmc5_read_any,
    .snoop = mmc5_snoop,
    .clock = mmc5_clock,
    .irq = mmc5_irq,
    .chr_read = mmc5_chr_read_any,
    .ppu_rd = mmc5_ppu_rd,
    .chr_index = mmc5_chr_index,
    .nt_a10 = mmc5_nt_a10_any,
    .nt_read = mmc5_nt_read,
    .nt_write = mmc5_nt_write,
    .deadline = mmc5_deadline,
    .cpu_clocked = 1,
    .whole_bus = 1,
    .exram_kept = mmc5_exram_kept,
    .sound = HW_SOUND_MMC5,
};

// --- image rules ---------------------------------------------------------------------------------

namespace {

uint64_t mmc5_ines_ram_zero(const hw_cart_image &) { return 64 * CART_KB; }

int mmc5_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    constexpr uint64_t KB = CART_KB;
    if (!hw_cart_image_sub_at_most(p, 0, msg, msg_size) || !hw_cart_image_no_four(p, msg, msg_size))
        return 0;
    // Seven bits of 8 KB PRG banks and ten bits of 1 KB CHR banks both reach exactly 1 MB.
    if (p.prg > 1024 * KB || p.chr > 1024 * KB)
        return pl_fail(msg, msg_size, "MMC5: PRG or CHR ROM above 1 MB");
    auto one_kind = [](uint64_t s) {
        return s == 0 || s == 8 * KB || s == 16 * KB || s == 32 * KB || s == 64 * KB || s == 128 * KB;
    };
    auto both_kind = [](uint64_t s) { return s == 8 * KB || s == 32 * KB; };
    // With both kinds each part must be 8 or 32 KB, so 16 + 16 KB is refused although 32 KB of one
    // kind passes.
    bool ok = (p.prg_ram && p.prg_nvram) ? (both_kind(p.prg_ram) && both_kind(p.prg_nvram))
                                         : one_kind(p.prg_ram + p.prg_nvram);
    return ok ? 1 : pl_fail(msg, msg_size, "MMC5: unsupported PRG-RAM sizes");
}

} // namespace

extern const hw_board_image mmc5_image = {.ines_ram_zero = mmc5_ines_ram_zero, .check = mmc5_check};
