// MMC2 (9) and MMC4 (10): two 4 KB CHR halves, each switched between two banks by a latch that
// a pattern fetch from a trigger tile sets once the picture unit's read cycle ends.
#include "hw/boards/hw_mapper_internal.h"

namespace {

void mmc24_chr(void)
{
    hw_cart_state &c = hw_cart;
    cart_set_chr4(0, c.reg[c.chr0 & 1]);
    cart_set_chr4(1, c.reg[2 + (c.chr1 & 1)]);
}

void mmc2_power_on(void)
{
    hw_cart_state &c = hw_cart;
    c.chr0 = c.chr1 = 1;
    const uint32_t last = cart_last_prg8();
    cart_set_prg8(0, 0);
    cart_set_prg8(1, last - 2);
    cart_set_prg8(2, last - 1);
    cart_set_prg8(3, last);
    mmc24_chr();
}

void mmc4_power_on(void)
{
    hw_cart_state &c = hw_cart;
    c.chr0 = c.chr1 = 1;
    cart_layout_uxrom();
    mmc24_chr();
}

// The registers of both chips; $A000 selects 8 KB of PRG on MMC2 and 16 KB on MMC4.
int mmc24_write(uint16_t addr, uint8_t v, bool mmc4)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000)
        return 0;
    switch (addr & 0xF000) {
    case 0xA000:
        c.prg = v & 15;
        if (mmc4)
            cart_set_prg16(0, c.prg);
        else
            cart_set_prg8(0, c.prg);
        break;
    case 0xB000:
    case 0xC000:
    case 0xD000:
    case 0xE000:
        c.reg[((addr >> 12) - 0xB) & 3] = v & 31;
        mmc24_chr();
        break;
    case 0xF000:
        c.mirroring = (v & 1) ? 0 : 1;
        break;
    default:
        break;
    }
    return 1;
}

int mmc2_write(uint16_t addr, uint8_t v) { return mmc24_write(addr, v, false); }
int mmc4_write(uint16_t addr, uint8_t v) { return mmc24_write(addr, v, true); }

// A pattern read seen: the first address of a read cycle is the one the latch looks at.
void mmc24_chr_fetch(uint16_t addr)
{
    hw_cart_state &c = hw_cart;
    if (c.pattern_pending)
        return;
    c.pattern_addr = addr & 0x1FFF;
    c.pattern_pending = 1;
}

// The end of the read cycle applies a trigger: MMC2 watches $0FD8/$0FE8 exactly in the lower
// half, MMC4 the tiles $0FD8-$0FDF/$0FE8-$0FEF; both the tiles $1FD8-$1FDF/$1FE8-$1FEF.
void mmc24_ppu_rd(uint8_t level)
{
    hw_cart_state &c = hw_cart;
    if (level || !c.pattern_pending)
        return;
    c.pattern_pending = 0;
    const uint16_t a = c.pattern_addr;
    if (a >= 0x1FD8 && a <= 0x1FDF)
        c.chr1 = 0;
    else if (a >= 0x1FE8 && a <= 0x1FEF)
        c.chr1 = 1;
    else if (c.mapper == 10 && a >= 0x0FD8 && a <= 0x0FDF)
        c.chr0 = 0;
    else if (c.mapper == 10 && a >= 0x0FE8 && a <= 0x0FEF)
        c.chr0 = 1;
    else if (c.mapper == 9 && a == 0x0FD8)
        c.chr0 = 0;
    else if (c.mapper == 9 && a == 0x0FE8)
        c.chr0 = 1;
    mmc24_chr();
}

} // namespace

extern const hw_board_ops mmc2_ops = {
    .chip = "MMC2",
    .power_on = mmc2_power_on,
    .write = mmc2_write,
    .chr_fetch = mmc24_chr_fetch,
    .ppu_rd = mmc24_ppu_rd,
};

extern const hw_board_ops mmc4_ops = {
    .chip = "MMC4",
    .power_on = mmc4_power_on,
    .write = mmc4_write,
    .chr_fetch = mmc24_chr_fetch,
    .ppu_rd = mmc24_ppu_rd,
};

extern const hw_board_image mmc4_image = {.ines_ram_zero = cart_ines_ram_8k};
