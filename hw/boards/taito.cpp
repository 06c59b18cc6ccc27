// Taito mapper chips: TC0190 (33), X1-005 (80; 207 with CHR-controlled nametables) and X1-017
// (82; 552 with the NES 2.0 bank wiring). The TC0690 (48) shares the MMC3 file's A12 counter.
#include "hw/boards/hw_mapper_internal.h"

namespace {

// --- TC0190 (33) -------------------------------------------------------------------------------

void tc0190_apply(void)
{
    hw_cart_state &c = hw_cart;
    const uint32_t last = cart_last_prg8();
    cart_set_prg8(0, c.reg[0] & 0x3Fu);
    cart_set_prg8(1, c.reg[1] & 0x3Fu);
    cart_set_prg8(2, last - 1);
    cart_set_prg8(3, last);
    cart_set_chr2(0, c.reg[2]);
    cart_set_chr2(1, c.reg[3]);
    for (int i = 0; i < 4; i++)
        cart_set_chr1(4 + i, c.reg[4 + i]);
    c.mirroring = (c.mirror_reg & 0x40) ? 0 : 1;
}

int tc0190_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000)
        return 0;
    switch (addr & 0xA003) {
    case 0x8000:
        c.reg[0] = v;
        c.mirror_reg = v;
        break;
    case 0x8001:
        c.reg[1] = v;
        break;
    case 0x8002:
        c.reg[2] = v;
        break;
    case 0x8003:
        c.reg[3] = v;
        break;
    default:
        c.reg[4 + (addr & 3)] = v;
        break; // $A000-$A003
    }
    tc0190_apply();
    return 1;
}

// --- X1-005 (80, 207) and X1-017 (82, 552) ------------------------------------------------------

bool is_x1017(int m) { return m == 82 || m == 552; }

uint32_t x1_prg(uint8_t v)
{
    switch (hw_cart.mapper) {
    case 82:
        return (v >> 2) & 15u;
    case 552: {
        uint32_t r = 0;
        for (int i = 0; i < 6; i++)
            r |= ((v >> i) & 1u) << (5 - i);
        return r;
    }
    default:
        return v & 0x3Fu;
    }
}

void x1_apply(void)
{
    hw_cart_state &c = hw_cart;
    cart_set_prg8(0, x1_prg(c.reg[6]));
    cart_set_prg8(1, x1_prg(c.reg[7]));
    cart_set_prg8(2, x1_prg(c.chr0));
    cart_set_prg8(3, cart_last_prg8());
    const int two = (is_x1017(c.mapper) && (c.ctrl & 2)) ? 4 : 0;
    const int one = 4 - two;
    cart_set_chr1(two + 0, c.reg[0] & 0xFEu);
    cart_set_chr1(two + 1, c.reg[0] | 1u);
    cart_set_chr1(two + 2, c.reg[1] & 0xFEu);
    cart_set_chr1(two + 3, c.reg[1] | 1u);
    for (int i = 0; i < 4; i++)
        cart_set_chr1(one + i, c.reg[2 + i]);
    if (c.mapper != 207)
        c.mirroring = (c.ctrl & 1) ? 1 : 0;
}

// Cartridge-RAM index of an X1 address, or -1 when the address has no unlocked RAM.
int64_t x1_ram_index(uint16_t addr)
{
    const hw_cart_state &c = hw_cart;
    if (!c.has_ram || !c.ram_size)
        return -1;
    if (is_x1017(c.mapper)) {
        if (addr < 0x6800)
            return c.vrc_chr[0] == 0xCA ? (int64_t)((addr - 0x6000u) % c.ram_size) : -1;
        if (addr < 0x7000)
            return c.vrc_chr[1] == 0x69 ? (int64_t)((addr - 0x6000u) % c.ram_size) : -1;
        if (addr < 0x7400)
            return c.vrc_chr[2] == 0x84 ? (int64_t)((addr - 0x6000u) % c.ram_size) : -1;
        return -1;
    }
    if (addr >= 0x7F00)
        return c.vrc_chr[0] == 0xA3 ? (int64_t)((addr & 0x7Fu) % c.ram_size) : -1;
    return -1;
}

// The registers at $7EF0-$7EFF, then the unlocked RAM; ROM writes are lost.
int x1_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr >= 0x8000 || addr < 0x6000)
        return addr >= 0x8000 ? 1 : 0;
    if (addr >= 0x7EF0 && addr <= 0x7EFF) {
        const unsigned i = addr & 15;
        if (i < 6)
            c.reg[i] = v;
        else if (i == 6)
            c.ctrl = v;
        else if (is_x1017(c.mapper)) {
            if (i <= 9)
                c.vrc_chr[i - 7] = v;
            else if (i == 0xA)
                c.reg[6] = v;
            else if (i == 0xB)
                c.reg[7] = v;
            else if (i == 0xC)
                c.chr0 = v;
        } else {
            if (i == 8 || i == 9)
                c.vrc_chr[0] = v;
            else if (i == 0xA || i == 0xB)
                c.reg[6] = v;
            else if (i == 0xC || i == 0xD)
                c.reg[7] = v;
            else if (i >= 0xE)
                c.chr0 = v;
        }
        x1_apply();
        return 1;
    }
    const int64_t index = x1_ram_index(addr);
    if (index >= 0) {
        cart_watch_ram_store((uint32_t)index, v);
        c.cart_ram[index] = v;
    }
    return 1;
}

int x1_read(uint16_t addr, uint8_t *value, int *drove)
{
    if (addr < 0x6000 || addr >= 0x8000)
        return 0;
    const int64_t index = (addr >= 0x7EF0 && addr <= 0x7EFF) ? -1 : x1_ram_index(addr);
    if (index >= 0)
        *value = hw_cart.cart_ram[index];
    *drove = index >= 0;
    return 1;
}

// Board 207: bit 7 of the first two CHR registers picks the nametable page of each half.
int x1005_nt_a10(uint16_t addr, uint32_t *page)
{
    const hw_cart_state &c = hw_cart;
    *page = (((addr & 0x0800) ? c.reg[1] : c.reg[0]) >> 7) & 1u;
    return 1;
}

} // namespace

extern const hw_board_ops tc0190_ops = {
    .chip = "Taito TC0190",
    .power_on = tc0190_apply,
    .write = tc0190_write,
};

extern const hw_board_ops x1005_ops = {
    .chip = "Taito X1-005",
    .power_on = x1_apply,
    .write = x1_write,
    .read = x1_read,
};

extern const hw_board_ops x1005_chr_mirroring_ops = {
    .chip = "Taito X1-005 (CHR mirroring)",
    .power_on = x1_apply,
    .write = x1_write,
    .read = x1_read,
    .nt_a10 = x1005_nt_a10,
};

extern const hw_board_ops x1017_ops = {
    .chip = "Taito X1-017",
    .power_on = x1_apply,
    .write = x1_write,
    .read = x1_read,
};

// --- image rules (X1-005, X1-017) ----------------------------------------------------------------

namespace {

// The X1-005's 128 bytes and the X1-017's 5 KB of RAM, whatever an old header says.
int x1005_ines_ram(hw_cart_image &, uint64_t *ram, char *, size_t)
{
    *ram = 128;
    return 2;
}

int x1017_ines_ram(hw_cart_image &, uint64_t *ram, char *, size_t)
{
    *ram = 5 * CART_KB;
    return 2;
}

// A NES 2.0 header that declares no PRG-RAM gets the chip's.
int x1005_nes2_defaults(hw_cart_image &p)
{
    if (!p.prg_ram && !p.prg_nvram)
        p.prg_ram = 128;
    return 0;
}

int x1017_nes2_defaults(hw_cart_image &p)
{
    if (!p.prg_ram && !p.prg_nvram)
        p.prg_ram = 5 * CART_KB;
    return 0;
}

} // namespace

extern const hw_board_image x1005_image = {
    .ines_ram = x1005_ines_ram, .nes2_defaults = x1005_nes2_defaults, .check = cart_image_ram_8k};
extern const hw_board_image x1017_image = {
    .ines_ram = x1017_ines_ram, .nes2_defaults = x1017_nes2_defaults, .check = cart_image_ram_8k};
