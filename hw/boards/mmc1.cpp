// MMC1 (board 1) and MMC1A (board 155): the serial register set, 16/32 KB PRG and 4/8 KB CHR
// banking, and the large-cartridge outer bits taken from the CHR register that picture A12 selects.
#include "hw/boards/hw_mapper_internal.h"

// Gathers register values one bit per CPU write and turns them into PRG, CHR, mirroring and
// cartridge-RAM mapping. The write handler shifts in five bits, stores them in one of four
// registers chosen by the address, and calls mmc1_apply, which rebuilds the mapping from those
// registers, the A12 level and the cartridge sizes. The A12 hook ends in the same function, but
// only on a level change while the split test holds. The state lives in hw_cart, so the registers
// must be stored before the apply call. The image rules at the end accept or refuse a cartridge by
// its sizes and submapper.
static bool is_mmc1a(void) { return hw_cart.mapper == 155 || hw_cart.header.submapper == 3; }

void mmc1_apply(void)
{
    hw_cart_state &c = hw_cart;
    const bool mmc1a = is_mmc1a();

    // 1. Mirroring.
    if (c.header.submapper == 7) {
        c.mirroring = c.vertical ? 1 : 0;
    } else {
        static const uint8_t table[4] = {2, 3, 1, 0};
        c.mirroring = table[c.ctrl & 3];
    }
    // 2. The CHR register the picture unit currently selects.
    const uint8_t s = ((c.ctrl & 0x10) && c.a12) ? c.chr1 : c.chr0;
    // 3. Fixed banks.
    uint32_t first = 0, last = 15;
    // Bit 3 picks the 128 KB half that the fixed banks come from: prg 0x1A gives 8 and 15, prg
    // 0x12 gives 0 and 7.
    if (mmc1a && (c.prg & 0x10)) {
        first = c.prg & 8u;
        last = (c.prg & 8u) | 7u;
    }
    // 4. Outer 256 KB half.
    const bool big_prg = c.prg_banks4 > 64;
    // Above 256 KB, bit 4 of the CHR register moves the fixed and switched banks alike: prg 3 with
    // s 0x10 gives bank 19.
    const uint32_t outer = big_prg ? (s & 0x10u) : 0;
    const uint32_t g = (c.prg & 0x0Fu) | outer;
    // 5. PRG.
    if (c.ctrl & 0x08) {
        if (!(c.ctrl & 0x04)) {
            cart_set_prg16(0, outer | first);
            cart_set_prg16(1, g);
        } else {
            cart_set_prg16(0, g);
            cart_set_prg16(1, outer | last);
        }
    } else {
        // The low bank bit is dropped, so g 5 maps 32 KB bank 2, which is 16 KB banks 4 and 5.
        cart_set_prg32(g >> 1);
    }
    // Must follow the PRG step, as it overrides whatever bank that step mapped.
    if (c.header.submapper == 5)
        cart_set_prg32(0);
    // 6. CHR.
    if (c.ctrl & 0x10) {
        for (int i = 0; i < 4; i++) {
            cart_set_chr1(i, 4u * c.chr0 + (uint32_t)i);
            cart_set_chr1(4 + i, 4u * c.chr1 + (uint32_t)i);
        }
    } else {
        // Bit 0 of chr0 and all of chr1 are ignored: chr0 5 gives 1 KB banks 16-23.
        for (int i = 0; i < 8; i++)
            cart_set_chr1(i, 8u * (c.chr0 >> 1) + (uint32_t)i);
    }
    // 7. Cartridge RAM window and enable.
    const bool e_plain = mmc1a || !(c.prg & 0x10);
    bool e;
    // The size decides which bits of s pick the 8 KB RAM page: s 0x08 gives offset 16384 with 32
    // KB of RAM, but 8192 with 16 KB.
    if (c.chr_len > 8192) {
        c.ram_bank_off = (c.ram_size >= 16384) ? 8192u * ((s >> 4) & 1u) : 0;
        e = e_plain;
    } else if (c.ram_size == 32768) {
        c.ram_bank_off = 8192u * ((s >> 2) & 3u);
        e = e_plain;
    } else if (c.ram_size == 16384) {
        c.ram_bank_off = 8192u * ((s >> 3) & 1u);
        e = e_plain;
    } else {
        c.ram_bank_off = 0;
        // Bit 4 of s also disables 8 KB of RAM, except with large PRG, where it is the outer bank
        // bit.
        e = !((!mmc1a && (c.prg & 0x10)) || ((s & 0x10) && !big_prg && c.ram_size == 8192));
    }
    c.wram_readable = c.wram_writable = e ? 1 : 0;
}

void mmc1_power_on(void)
{
    hw_cart_state &c = hw_cart;
    c.shift = c.shift_count = 0;
    // Bits 2 and 3 fix the last bank at $C000-$FFFF, where the CPU reads its reset vector.
    c.ctrl = 0x0C;
    c.chr0 = c.chr1 = c.prg = 0;
    mmc1_apply();
}

int mmc1_write(uint16_t addr, uint8_t value)
{
    if (addr < 0x8000)
        return 0; // $6000-$7FFF: the common cartridge-RAM path
    hw_cart_state &c = hw_cart;
    const uint64_t now = cart_cycle();
    // The second of two writes on consecutive cycles (a read-modify-write instruction) is lost.
    if (now == c.write_cycle + 1)
        return 1;
    // A lost write returns before this line, so of writes at cycles 10, 11 and 12 the first and
    // third count.
    c.write_cycle = now;
    if (value & 0x80) {
        c.ctrl |= 0x0C;
        c.shift = c.shift_count = 0;
        mmc1_apply();
        return 1;
    }
    // Bits arrive lowest first and move down from bit 4: writing 1, 0, 1, 0, 0 ends as 0x05.
    c.shift = (uint8_t)((c.shift >> 1) | ((value & 1) << 4));
    if (c.shift_count + 1 <= 4) {
        c.shift_count++;
        return 1;
    }
    const uint8_t result = c.shift & 0x1F;
    c.shift = c.shift_count = 0;
    switch ((addr >> 13) & 3) {
    case 0:
        c.ctrl = result;
        break;
    case 1:
        c.chr0 = result;
        break;
    case 2:
        c.chr1 = result;
        break;
    default:
        c.prg = result;
        break;
    }
    mmc1_apply();
    return 1;
}

void mmc1_a12(uint16_t addr)
{
    hw_cart_state &c = hw_cart;
    const uint8_t line = (addr >> 12) & 1;
    if (line == c.a12)
        return;
    // Stored before the apply call, which reads it to choose between chr0 and chr1.
    c.a12 = line;
    if (hw_mmc1_banks_split(c))
        mmc1_apply();
}

// MMC1 switches banks on A12 only in the 4 KB CHR mode with differing registers, which refuses
// every native interval: its sprite fetches show the CPU nothing.
static int mmc1_sprite_fetches_unobserved(unsigned, unsigned, unsigned) { return 1; }

int hw_cart_mmc1_chr_split(int mmc1a)
{
    const hw_cart_state &c = hw_cart;
    return (c.mapper == 1 || (mmc1a && c.mapper == 155)) && hw_mmc1_banks_split(c);
}

extern const hw_board_ops mmc1_ops = {
    .chip = "MMC1",
    .power_on = mmc1_power_on,
    .write = mmc1_write,
    .ppu_addr = mmc1_a12,
    .a12_watch = 1,
    .sprite_fetches_unobserved = mmc1_sprite_fetches_unobserved,
};

// --- image rules (1, 155) -----------------------------------------------------------------------

namespace {

uint64_t mmc1_ines_ram_zero(const hw_cart_image &) { return 32 * CART_KB; }

int mmc1_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    constexpr uint64_t KB = CART_KB;
    const uint64_t prg_ram_total = p.prg_ram + p.prg_nvram;
    const uint64_t chr_total = p.chr + p.chr_ram + p.chr_nvram;
    if (!hw_cart_image_no_four(p, msg, msg_size))
        return 0;
    if (p.prg > 512 * KB)
        return pl_fail(msg, msg_size, "MMC1: PRG above 512 KB");
    if (chr_total > 128 * KB)
        return pl_fail(msg, msg_size, "MMC1: CHR above 128 KB");
    if (prg_ram_total > 32 * KB)
        return pl_fail(msg, msg_size, "MMC1: PRG-RAM above 32 KB");
    // Bit 4 of a CHR register is the outer PRG bit here, so larger CHR would make one bit select
    // both.
    if (p.prg > 256 * KB && chr_total > 8 * KB)
        return pl_fail(msg, msg_size, "MMC1: PRG above 256 KB needs CHR of at most 8 KB");
    // CHR up to 64 KB needs bank bits 0-3 only, which leaves bit 4 to choose between the two pages
    // of 16 KB RAM.
    if (p.nes2 && prg_ram_total > 8 * KB && chr_total > 8 * KB && (prg_ram_total != 16 * KB || chr_total > 64 * KB))
        return pl_fail(msg, msg_size, "MMC1: this PRG-RAM and CHR combination is not supported");
    switch (p.submapper) {
    case 0:
    case 3:
    case 7:
        return 1;
    case 1:
        if (p.prg == 512 * KB && chr_total == 8 * KB && prg_ram_total == 8 * KB)
            return 1;
        break;
    case 2:
        if (p.prg <= 256 * KB && chr_total == 8 * KB && prg_ram_total == 16 * KB)
            return 1;
        break;
    case 4:
        if (chr_total == 8 * KB && prg_ram_total == 32 * KB)
            return 1;
        break;
    case 5:
        if (p.prg == 32 * KB)
            return 1;
        break;
    default:
        break;
    }
    return pl_fail(msg, msg_size, "MMC1 submapper %u does not fit this image", p.submapper);
}

} // namespace

extern const hw_board_image mmc1_image = {.ines_ram_zero = mmc1_ines_ram_zero, .check = mmc1_check};
