// Jaleco SS88006 (18): nibble-wide bank registers and a 4-, 8-, 12- or 16-bit CPU-cycle IRQ
// counter. The Jaleco latch boards (JF-xx) are in discrete.cpp.
#include "hw/boards/hw_mapper_internal.h"

namespace {

// Rebuilds the whole mapping from the registers, so it serves as the power-on operation as well as
// after register writes.
void ss88_apply(void)
{
    hw_cart_state &c = hw_cart;
    for (int i = 0; i < 3; i++)
        cart_set_prg8(i, c.ss88_prg[i] & 0x3Fu);
    cart_set_prg8(3, cart_last_prg8());
    for (int i = 0; i < 8; i++)
        cart_set_chr1(i, c.ss88_chr[i]);
    c.mirroring = c.ss88_mirror & 3; // horizontal, vertical, one-screen 0/1
    // Bit 0 opens the RAM for reading, and writing needs bits 0 and 1 together: 1 is read-only, 3
    // read and write, 2 closed.
    c.wram_readable = (c.has_ram && (c.ss88_ram_ctrl & 1)) ? 1 : 0;
    c.wram_writable = (c.has_ram && (c.ss88_ram_ctrl & 3) == 3) ? 1 : 0;
}

uint8_t set_nibble(uint8_t reg, unsigned high, uint8_t v)
{
    return high ? (uint8_t)((reg & 0x0F) | ((v & 15) << 4)) : (uint8_t)((reg & 0xF0) | (v & 15));
}

// The counter bits that count (the control register's width).
uint16_t ss88_mask(void)
{
    // The narrowest width wins when several bits are set: a control value of $0A counts 4 bits,
    // not 12.
    const uint8_t ctrl = hw_cart.ss88_irq_ctrl;
    if (ctrl & 8)
        return 0x000F;
    if (ctrl & 4)
        return 0x00FF;
    if (ctrl & 2)
        return 0x0FFF;
    return 0xFFFF;
}

int ss88_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000)
        return 0;
    const unsigned high = addr & 1;
    if (addr >= 0xF000) {
        switch (addr & 3) {
        case 0:
            c.irq_out = 0;
            c.ss88_counter = (uint16_t)((c.ss88_latch[0] & 15) | (c.ss88_latch[1] & 15) << 4 |
                                        (c.ss88_latch[2] & 15) << 8 | (c.ss88_latch[3] & 15) << 12);
            break;
        case 1:
            c.ss88_irq_ctrl = v & 15;
            c.irq_out = 0;
            break;
        case 2:
            c.ss88_mirror = v & 3;
            ss88_apply();
            break;
        default:
            break;
        }
        return 1;
    }
    // Numbers the register pairs from $8000 in steps of two addresses: $9002 gives 3 (RAM
    // control), $A000 gives 4 (CHR 0), $D002 gives 11 (CHR 7), and $E000 and $E002 give 12 and 13
    // (IRQ latch).
    const unsigned r = ((addr >> 12) & 7) * 2 + ((addr >> 1) & 1);
    if (r < 3) {
        c.ss88_prg[r] = set_nibble(c.ss88_prg[r], high, v);
    } else if (r == 3) {
        if (!high)
            c.ss88_ram_ctrl = v & 15;
    } else if (r < 12) {
        c.ss88_chr[r - 4] = set_nibble(c.ss88_chr[r - 4], high, v);
    } else {
        c.ss88_latch[2 * (r - 12) + high] = v & 15;
        // A latch nibble changes no mapping and leaves the running counter alone until $F000
        // copies all four.
        return 1;
    }
    ss88_apply();
    return 1;
}

void ss88_clock(void)
{
    hw_cart_state &c = hw_cart;
    if (!(c.ss88_irq_ctrl & 1))
        return;
    const uint16_t mask = ss88_mask();
    // Tested before the decrement, so a count of N raises the IRQ on clock N + 1. The counter then
    // wraps and keeps running, and bits above the mask stay put: $1230 in 4-bit mode becomes
    // $123F.
    if ((c.ss88_counter & mask) == 0)
        c.irq_out = 1;
    c.ss88_counter = (uint16_t)((c.ss88_counter & ~mask) | ((c.ss88_counter - 1) & mask));
}

unsigned ss88_deadline(void)
{
    const hw_cart_state &c = hw_cart;
    // No minus 1 here, unlike the H3001: a masked count of 0 already fires on the next clock.
    return (c.ss88_irq_ctrl & 1) ? (unsigned)(c.ss88_counter & ss88_mask()) : 0xFFFFu;
}

} // namespace

extern const hw_board_ops ss88006_ops = {
    .chip = "Jaleco SS88006",
    .power_on = ss88_apply,
    .write = ss88_write,
    .clock = ss88_clock,
    .deadline = ss88_deadline,
    .cpu_clocked = 1,
};

// --- image rules -------------------------------------------------------------------------------

namespace {

int ss88006_ines_defaults(hw_cart_image &p, uint64_t ram, char *msg, size_t msg_size)
{
    // Exactly 8 KB passes; the size already includes what ines_ram_zero supplied for a zero byte
    // 8.
    if (ram > 8 * CART_KB)
        return pl_fail(msg, msg_size, "mapper %u has at most 8 KB of PRG-RAM", p.mapper);
    return 1;
}

} // namespace

extern const hw_board_image ss88006_image = {
    .ines_ram_zero = cart_ines_ram_8k_battery, .ines_defaults = ss88006_ines_defaults, .check = cart_image_ram_8k};
