// Irem mapper chips: G-101 (32) and H3001 (65) with its 16-bit CPU-cycle IRQ counter. The Irem
// latch boards (74HC161, TAM-S1, LROG017) are in discrete.cpp.
#include "hw/boards/hw_mapper_internal.h"

namespace {

// --- G-101 (32) --------------------------------------------------------------------------------

void g101_apply(void)
{
    hw_cart_state &c = hw_cart;
    const uint32_t last = cart_last_prg8();
    const bool sub1 = c.header.submapper == 1;
    // Bit 1 of ctrl swaps the switchable bank and the second-last one between $8000 and $C000;
    // submapper 1 ignores it. With 16 banks (last = 15), reg[0] = 5 and ctrl = 2, $8000 gets bank
    // 14 and $C000 bank 5.
    if (!(c.ctrl & 2) || sub1) {
        cart_set_prg8(0, c.reg[0] & 31u);
        cart_set_prg8(2, last - 1);
    } else {
        cart_set_prg8(0, last - 1);
        cart_set_prg8(2, c.reg[0] & 31u);
    }
    cart_set_prg8(1, c.reg[1] & 31u);
    cart_set_prg8(3, last);
    c.mirroring = sub1 ? 3 : ((c.ctrl & 1) ? 0 : 1);
}

void g101_power_on(void)
{
    // Must come before g101_apply, which sets only the PRG slots and the mirroring and would
    // otherwise be overwritten by the layout.
    cart_layout_nrom();
    g101_apply();
}

int g101_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000)
        return 0;
    switch (addr & 0xF000) {
    case 0x8000:
        c.reg[0] = v;
        break;
    case 0x9000:
        c.ctrl = v;
        break;
    case 0xA000:
        c.reg[1] = v;
        break;
    case 0xB000:
        // CHR banks go straight into the slot map and no register keeps them, so g101_apply has
        // nothing to redo. $B005 sets slot 5; $B008 and up are claimed but ignored.
        if ((addr & 0x0FF8) == 0)
            cart_set_chr1(addr & 7, v);
        return 1;
    default:
        return 1;
    }
    g101_apply();
    return 1;
}

// --- H3001 (65) --------------------------------------------------------------------------------

void h3001_apply(void)
{
    hw_cart_state &c = hw_cart;
    const uint32_t last = cart_last_prg8();
    if (c.ctrl & 0x80) {
        cart_set_prg8(0, last - 1);
        cart_set_prg8(2, c.reg[0]);
    } else {
        cart_set_prg8(0, c.reg[0]);
        cart_set_prg8(2, last - 1);
    }
    cart_set_prg8(1, c.reg[1]);
    cart_set_prg8(3, last);
    // Only the top two bits count: $00 is vertical, $80 horizontal, and both $40 and $C0 give
    // one-screen page 0.
    switch (c.mirror_reg >> 6) {
    case 0:
        c.mirroring = 1;
        break;
    case 2:
        c.mirroring = 0;
        break;
    default:
        c.mirroring = 2;
        break;
    }
}

void h3001_power_on(void)
{
    cart_layout_nrom();
    // Set before h3001_apply so that $A000 starts on bank 1.
    hw_cart.reg[1] = 1;
    h3001_apply();
}

int h3001_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000)
        return 0;
    switch (addr & 0xF000) {
    case 0x8000:
        c.reg[0] = v;
        h3001_apply();
        break;
    case 0xA000:
        c.reg[1] = v;
        h3001_apply();
        break;
    case 0xB000:
        if ((addr & 0x0FF8) == 0)
            cart_set_chr1(addr & 7, v);
        break;
    case 0x9000:
        switch (addr & 0x0FFF) {
        case 0:
            c.ctrl = v;
            h3001_apply();
            break;
        case 1:
            c.mirror_reg = v;
            h3001_apply();
            break;
        case 3:
            c.irq_out = 0;
            c.irq_enable = (v >> 7) & 1;
            break;
        // The latch reaches the counter only here. After $01 to $9005 and $2C to $9006 the latch
        // is $012C, and this write starts a count of 300.
        case 4:
            c.irq_out = 0;
            c.irq_counter16 = c.irq_latch16;
            break;
        case 5:
            c.irq_latch16 = (uint16_t)((c.irq_latch16 & 0x00FF) | (v << 8));
            break;
        case 6:
            c.irq_latch16 = (uint16_t)((c.irq_latch16 & 0xFF00) | v);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return 1;
}

void h3001_clock(void)
{
    hw_cart_state &c = hw_cart;
    // One-shot: the counter stops at 0 without reloading, so a loaded 0 raises nothing. irq_out
    // stays set until $9003 or $9004 is written.
    if (c.irq_enable && c.irq_counter16) {
        c.irq_counter16--;
        if (c.irq_counter16 == 0)
            c.irq_out = 1;
    }
}

unsigned h3001_deadline(void)
{
    const hw_cart_state &c = hw_cart;
    // A counter of 1 raises the IRQ on the next clock, hence 0. The largest count gives 0xFFFE, so
    // it cannot be mistaken for 0xFFFF (none).
    return (c.irq_enable && c.irq_counter16) ? c.irq_counter16 - 1u : 0xFFFFu;
}

} // namespace

extern const hw_board_ops g101_ops = {
    .chip = "Irem G-101",
    .power_on = g101_power_on,
    .write = g101_write,
};

extern const hw_board_ops h3001_ops = {
    .chip = "Irem H3001",
    .power_on = h3001_power_on,
    .write = h3001_write,
    .clock = h3001_clock,
    .deadline = h3001_deadline,
    .cpu_clocked = 1,
};

// --- image rules (G-101) --------------------------------------------------------------------------

namespace {

int g101_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    // The first refusal ends the check, so its message is the one kept.
    return hw_cart_image_sub_at_most(p, 1, msg, msg_size) && hw_cart_image_no_four(p, msg, msg_size);
}

} // namespace

extern const hw_board_image g101_image = {.check = g101_check};
