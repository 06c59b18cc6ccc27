// Bandai boards: FCG / LZ93D50 (16), LZ93D50 with an X24C01 (159), the Datach base unit with its
// 24C02, optional cartridge X24C01 and barcode reader (157), BA-JUMP2 (153), Oeka Kids (96) and
// the discrete 74161/7432 boards (70, 152). The EEPROM line model is in hw_eeprom.cpp.
#include "core/hw_cart.h"
#include "hw/hw_eeprom.h"
#include "hw/boards/hw_mapper.h"
#include "hw/boards/hw_mapper_internal.h"

namespace {

// Emulates several Bandai boards behind one set of entry points that split by mapper number:
// LZ93D50 boards go to the lz functions, the rest to a single latch. Register writes are kept in
// the shared hw_cart state, and lz_apply or oeka_chr work out the banks from it again, so a
// mapping can be rebuilt at any time. The clock hook counts down the interrupt and lets the
// EEPROMs finish due work, while the PPU address hook switches banks or clock lines on boards
// wired to it. The last part sets and checks the memory sizes an image may have.
bool is_lz(int m) { return m == 16 || m == 153 || m == 157 || m == 159; }

// Translates the two register bits into the core's mirroring codes: 0 and 1 trade places, 2 and 3
// pass through.
const uint8_t bandai_mirroring[4] = {1, 0, 2, 3};

// Number of the last 16 KB bank: 64 banks of 4 KB give 16, so 15. An image with no full bank gives
// 0, not a wrapped-around value.
uint32_t last16(void)
{
    const uint32_t count16 = hw_cart.prg_banks4 / 4;
    return count16 ? count16 - 1 : 0;
}

// Rebuilds the whole mapping from the stored registers and has no other input, so it may be called
// after any change.
void lz_apply(void)
{
    hw_cart_state &c = hw_cart;
    if (c.mapper == 153) {
        // Here the CHR registers hold no CHR bank: bit 0 of the one chosen by the current picture
        // quarter selects the 256 KB half of PRG.
        const uint32_t outer = c.reg[c.bank_select & 3] & 1u;
        cart_set_prg16(0, (c.prg & 15u) | (outer << 4));
        // The fixed upper window is the last 16 KB of the chosen half, in 4 KB pages: bank 15
        // starts at page 60, bank 31 at page 124.
        const uint32_t base = outer ? 124 : 60;
        for (int i = 0; i < 4; i++)
            cart_set_prg4(4 + i, base + (uint32_t)i);
        for (int i = 0; i < 8; i++)
            cart_set_chr1(i, (uint32_t)i);
        // Without RAM, or with control bit 5 clear, both reads and writes of the RAM are off.
        c.wram_readable = c.wram_writable = (c.has_ram && (c.ctrl & 0x20)) ? 1 : 0;
    } else {
        cart_set_prg16(0, c.prg & 15u);
        cart_set_prg16(1, last16());
        // Board 157 has 8 KB of CHR-RAM mapped straight through; the others pick each 1 KB page
        // with its own register.
        for (int i = 0; i < 8; i++)
            cart_set_chr1(i, c.mapper == 157 ? (uint32_t)i : c.reg[i]);
    }
    c.mirroring = bandai_mirroring[c.mirror_reg & 3];
}

// Board 157: the base-unit chip (EEPROM 0, clock = $800D bit 5) and the cartridge chip (EEPROM 1,
// clock = bit 3 of the CHR register of the picture quarter last seen) share one data line, which
// is high only while the CPU drives it high and neither chip pulls it low.
void datach_lines(void)
{
    hw_cart_state &c = hw_cart;
    hw_eeprom_state &base = c.eeprom[0], &cart = c.eeprom[1];
    const bool has_cart = cart.eeprom_size != 0;
    const int scl0 = (c.ctrl >> 5) & 1;
    const int scl1 = (c.reg[c.bank_select & 3] >> 3) & 1;
    // A chip's output changes the line that both chips see, so the step is repeated until neither
    // output changes, at most three times.
    for (int pass = 0; pass < 3; pass++) {
        const uint8_t o0 = base.eeprom_out, o1 = cart.eeprom_out;
        // Taken once per pass, before either chip steps, so both see the same line. Either of
        // control bits 6 and 7 counts as the CPU letting it be high.
        const int sda = (c.ctrl >= 0x40) && !base.eeprom_out && !(has_cart && cart.eeprom_out);
        if (base.eeprom_size)
            eeprom_step(base, scl0, sda, cart_cycle());
        if (has_cart)
            eeprom_step(cart, scl1, sda, cart_cycle());
        if (base.eeprom_out == o0 && cart.eeprom_out == o1)
            break;
    }
}

// Acts on a new control value. It means something different per board: EEPROM lines on most, the
// RAM enable on 153, where the mapping has to be rebuilt.
void lz_eeprom_port(void)
{
    hw_cart_state &c = hw_cart;
    if (c.mapper == 157) {
        datach_lines();
    } else if (c.mapper == 153) {
        lz_apply();
    } else if (c.eeprom[0].eeprom_size) {
        eeprom_step(c.eeprom[0], (c.ctrl >> 5) & 1, (c.ctrl & 0xC0) != 0, cart_cycle());
    }
}

// Returns 0 only below $6000. From there on the board claims the write, even when it has no
// effect.
int lz_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    const int m = c.mapper;
    const bool high = addr >= 0x8000;
    if (addr < 0x6000)
        return 0;
    if (!high) {
        // On 153 this range is RAM, so its registers answer only from $8000 up.
        if (m == 153) {
            if (c.has_ram && c.wram_writable) {
                cart_watch_ram_store(addr & 0x1FFF, v);
                c.cart_ram[addr & 0x1FFF] = v;
            }
            return 1;
        }
        // Of these boards only 16 takes register writes at $6000-$7FFF, and submapper 5 does not.
        // Submapper 4 is the reverse and ignores $8000 and up; submapper 0 accepts both.
        if (m != 16 || c.header.submapper == 5)
            return 1; // not decoded here: the write is lost
    } else if (m == 16 && c.header.submapper == 4) {
        return 1;
    }
    const unsigned r = addr & 15;
    if (r < 8) {
        c.reg[r] = v;
        lz_apply();
        // The cartridge chip's clock is bit 3 of one of these registers, so a CHR write can move
        // that line.
        if (m == 157)
            datach_lines();
    } else if (r == 8) {
        c.prg = v;
        lz_apply();
    } else if (r == 9) {
        c.mirror_reg = v;
        lz_apply();
    } else if (r == 0xA) {
        // Writing here also acknowledges a pending interrupt, whatever the value.
        c.irq_out = 0;
        c.irq_enable = v & 1;
        // In the high range the counter starts from the latch; in the low range it was written
        // directly and is left alone.
        if (high)
            c.irq_counter16 = c.irq_latch16;
        // Names the next cycle as one lz_clock must not count, so the countdown does not start too
        // early.
        c.write_cycle = cart_cycle() + 1;
    } else if (r == 0xB || r == 0xC) {
        // The high range writes the latch and the low range the running counter. Writing $34 to
        // register B and $12 to C gives $1234.
        uint16_t &t = high ? c.irq_latch16 : c.irq_counter16;
        t = r == 0xB ? (uint16_t)((t & 0xFF00) | v) : (uint16_t)((t & 0x00FF) | (v << 8));
    } else if (r == 0xD && high) {
        c.ctrl = v;
        lz_eeprom_port();
    }
    return 1;
}

// Enters with the bus value in *value. A return with *drove at 0 leaves that value standing.
int lz_read(uint16_t addr, uint8_t *value, int *drove)
{
    hw_cart_state &c = hw_cart;
    *drove = 0;
    if (addr < 0x6000 || addr > 0x7FFF)
        return 1;
    const uint8_t bus = *value;
    if (c.mapper == 153) {
        // With control bit 7 set, bit 4 reads as 0; the other bits come from RAM, or from the bus
        // when RAM is absent or off.
        const uint8_t clear4 = (c.ctrl & 0x80) ? 0xEF : 0xFF;
        if (c.has_ram && c.wram_readable) {
            *value = (uint8_t)(c.cart_ram[addr & 0x1FFF] & clear4);
        } else {
            *value = (uint8_t)(bus & clear4);
        }
        *drove = 1;
        return 1;
    }
    // The data line is readable only with control bit 7 set. Submapper 4 has no EEPROM, so it
    // never answers.
    if (!(c.ctrl & 0x80) || (c.mapper == 16 && c.header.submapper == 4))
        return 1;
    if (c.mapper == 157) {
        const bool low = c.eeprom[0].eeprom_out || (c.eeprom[1].eeprom_size && c.eeprom[1].eeprom_out);
        uint8_t bit3 = 0;
        const uint64_t now = cart_cycle();
        // A module length of 0 means no barcode is being read, and also keeps the division below
        // from dividing by zero.
        if (c.barcode_module && now >= c.barcode_start) {
            // Each bar lasts barcode_module cycles: with 1000, a read 2500 cycles after the start
            // gets entry 2. Past the end the bit stays 0.
            const uint64_t index = (now - c.barcode_start) / c.barcode_module;
            if (index < c.barcode_count && index < sizeof(c.barcode_bits))
                bit3 = c.barcode_bits[index] & 1;
        }
        *value = (uint8_t)((bus & 0xE7) | (low ? 0 : 0x10) | (bit3 << 3));
    } else {
        *value = (uint8_t)((bus & 0xEF) | (c.eeprom[0].eeprom_out ? 0 : 0x10));
    }
    *drove = 1;
    return 1;
}

void lz_clock(void)
{
    hw_cart_state &c = hw_cart;
    const uint64_t now = cart_cycle();
    eeprom_land_due(c.eeprom[0], now);
    eeprom_land_due(c.eeprom[1], now);
    // Counting stops while the interrupt is disabled and on the cycle marked by the $A write.
    if (c.irq_enable && now != c.write_cycle) {
        const uint16_t old = c.irq_counter16;
        c.irq_counter16 = (uint16_t)(old - 1);
        // Tested on the value before the decrement: a counter of 3 goes 2, 1, 0 and raises the
        // interrupt on the fourth clock, wrapping to $FFFF.
        if (old == 0)
            c.irq_out = 1;
    }
}

// --- Oeka Kids (96) and the 74161/7432 boards (70, 152) ----------------------------------------

void oeka_chr(void)
{
    hw_cart_state &c = hw_cart;
    const uint32_t half = c.ctrl & 4u;
    // The low 4 KB window follows the latched address bits, the high one is fixed to the last bank
    // of the same 16 KB half. With ctrl 4 and chr0 1 these are banks 5 and 7, so 1 KB pages 20-23
    // and 28-31.
    const uint32_t lo = (c.chr0 & 3u) | half, hi = half | 3u;
    for (int i = 0; i < 4; i++) {
        cart_set_chr1(i, lo * 4 + (uint32_t)i);
        cart_set_chr1(4 + i, hi * 4 + (uint32_t)i);
    }
}

void discrete_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    // The ROM drives the bus during the write too, so only bits set in both remain: $F3 over a ROM
    // byte $3F gives $33.
    v &= cart_bus_byte(addr);
    c.latch = v;
    if (c.mapper == 96) {
        cart_set_prg32(v & 3u);
        c.ctrl = v & 4;
        oeka_chr();
        return;
    }
    // On 152 bit 7 selects the mirroring, which leaves three bits for the PRG bank; on 70 all four
    // belong to it.
    cart_set_prg16(0, (v >> 4) & (c.mapper == 152 ? 7u : 15u));
    cart_set_prg16(1, last16());
    cart_set_chr8(v & 15u);
    if (c.mapper == 152)
        c.mirroring = (uint8_t)(2 + (v >> 7));
}

} // namespace

// Builds the first mapping for each board. The LZ93D50 boards use whatever the register fields
// hold at this point.
void bandai_power_on(void)
{
    hw_cart_state &c = hw_cart;
    switch (c.mapper) {
    case 96:
        c.pattern_addr = 0;
        cart_set_prg32(0);
        oeka_chr();
        break;
    case 70:
    case 152:
        cart_layout_uxrom();
        if (c.mapper == 152)
            c.mirroring = 2;
        break;
    default:
        lz_apply();
        break;
    }
}

int bandai_write(uint16_t addr, uint8_t value)
{
    const int m = hw_cart.mapper;
    if (is_lz(m))
        return lz_write(addr, value);
    if (addr < 0x8000)
        return 0;
    // The latch answers anywhere from $8000 up; the address matters only for the ROM byte that is
    // combined with the value.
    discrete_write(addr, value);
    return 1;
}

int bandai_read(uint16_t addr, uint8_t *value, int *drove)
{
    if (!is_lz(hw_cart.mapper))
        return 0;
    return lz_read(addr, value, drove);
}

void bandai_clock(void)
{
    if (is_lz(hw_cart.mapper))
        lz_clock();
}

// Told about PPU addresses, which some of these boards use as a hidden register.
void bandai_ppu_addr(uint16_t addr)
{
    hw_cart_state &c = hw_cart;
    if (c.mapper == 96) {
        const bool was_nt = (c.pattern_addr & 0x3000) == 0x2000;
        const bool is_nt = (addr & 0x3000) == 0x2000;
        // Address bits 8 and 9 are taken only on entering $2000-$2FFF from outside. Going from
        // $1FF0 to $2155 latches 1; further addresses in that range change nothing until it has
        // been left.
        if (!was_nt && is_nt) {
            c.chr0 = (addr >> 8) & 3;
            oeka_chr();
        }
        c.pattern_addr = addr;
        return;
    }
    if (c.mapper != 153 && c.mapper != 157)
        return;
    // Address bits 10 and 11 pick one of the first four CHR registers: $1C00 gives 3, $2400 gives
    // 1. The early return avoids remapping when the quarter is unchanged.
    const uint8_t q = (addr >> 10) & 3;
    if (q == c.bank_select)
        return;
    c.bank_select = q;
    if (c.mapper == 157)
        datach_lines();
    else
        lz_apply();
}

// Cycles that may pass before the interrupt needs attention. The counter itself is given, one less
// than the clocks until it fires, so the estimate errs on the early side. $FFFF stands for nothing
// due.
unsigned bandai_deadline(void)
{
    const hw_cart_state &c = hw_cart;
    if (!is_lz(c.mapper))
        return 0xFFFF;
    return c.irq_enable ? c.irq_counter16 : 0xFFFF;
}

// The LZ93D50 boards (16, 153, 157, 159) with their CPU-cycle counter, and the latch boards
// (96, 70, 152), through one set of operations.
extern const hw_board_ops lz93d50_ops = {
    .chip = "Bandai LZ93D50",
    .power_on = bandai_power_on,
    .write = bandai_write,
    .read = bandai_read,
    .clock = bandai_clock,
    .ppu_addr = bandai_ppu_addr,
    .deadline = bandai_deadline,
    .cpu_clocked = 1,
};

// The latch boards have no registers to read, no counter and no EEPROM, so those operations are
// left out.
extern const hw_board_ops bandai_ops = {
    .chip = "Bandai latch",
    .power_on = bandai_power_on,
    .write = bandai_write,
    .ppu_addr = bandai_ppu_addr,
};

// --- image rules ----------------------------------------------------------------------------------

namespace {

constexpr uint64_t KB = CART_KB;

// Oeka Kids (96): 32 KB of CHR-RAM and no CHR ROM.
int oeka_ines_defaults(hw_cart_image &p, uint64_t, char *msg, size_t msg_size)
{
    if (p.chr)
        return pl_fail(msg, msg_size, "mapper 96 has no CHR ROM");
    p.chr_ram = 32 * KB;
    return 1;
}

int oeka_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    if (!hw_cart_image_sub_at_most(p, 0, msg, msg_size))
        return 0;
    // Plain and battery-backed CHR-RAM are added together, so any split making 32 KB passes. 128
    // KB of PRG is all that the two bank bits can reach.
    if (p.chr || p.chr_ram + p.chr_nvram != 32 * KB || p.prg > 128 * KB)
        return pl_fail(msg, msg_size, "mapper 96 needs 32 KB CHR-RAM, no CHR ROM and at most 128 KB PRG");
    return 1;
}

// FCG / LZ93D50 (16): no PRG-RAM; a 256-byte EEPROM with the battery flag.
int fcg_ines_ram(hw_cart_image &p, uint64_t *, char *, size_t)
{
    p.prg_ram = 0;
    // The battery flag is the only sign of an EEPROM used here, so it is turned into the chip's
    // 256 bytes.
    p.prg_nvram = p.battery ? 256 : 0;
    return 1;
}

int fcg_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    const unsigned sub = p.submapper;
    if (sub != 0 && sub != 4 && sub != 5)
        return pl_fail(msg, msg_size, "mapper 16 submapper %u is not supported", sub);
    if (p.prg_ram)
        return pl_fail(msg, msg_size, "mapper 16 has no PRG-RAM");
    // Submapper 4 may have no EEPROM at all; the others have none or 256 bytes.
    if (p.prg_nvram != 0 && (p.prg_nvram != 256 || sub == 4))
        return pl_fail(msg, msg_size, "mapper 16: unsupported EEPROM size");
    // These are the limits of the registers: 16 banks of 16 KB for PRG and 256 pages of 1 KB for
    // CHR.
    if (p.prg > 256 * KB || p.chr > 256 * KB)
        return pl_fail(msg, msg_size, "mapper 16: PRG or CHR above 256 KB");
    return 1;
}

// LZ93D50 with the X24C01 (159): a 128-byte EEPROM always.
int x24c01_ines_ram(hw_cart_image &p, uint64_t *, char *, size_t)
{
    // The battery flag is not consulted, since this board's chip is always present.
    p.prg_ram = 0;
    p.prg_nvram = 128;
    return 1;
}

int x24c01_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    if (!hw_cart_image_sub_at_most(p, 0, msg, msg_size))
        return 0;
    if (p.prg_nvram != 128 || p.prg_ram || p.prg > 256 * KB || p.chr > 256 * KB)
        return pl_fail(msg, msg_size, "mapper 159: unsupported memory sizes");
    return 1;
}

// Boards without CHR ROM whose only RAM is nvram bytes of PRG-NVRAM.
int nvram_only(hw_cart_image &p, uint64_t nvram, char *msg, size_t msg_size)
{
    if (p.chr)
        return pl_fail(msg, msg_size, "mapper %u has no CHR ROM", p.mapper);
    p.prg_ram = 0;
    p.prg_nvram = nvram;
    return 1;
}

// Datach (157): a 128-byte EEPROM with the battery flag.
int datach_ines_ram(hw_cart_image &p, uint64_t *, char *msg, size_t msg_size)
{
    return nvram_only(p, p.battery ? 128 : 0, msg, msg_size);
}

int datach_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    if (!hw_cart_image_sub_at_most(p, 0, msg, msg_size))
        return 0;
    // The 128 bytes are the optional cartridge chip, so none is valid too. CHR has to be exactly 8
    // KB of plain RAM, as lz_apply maps pages 0 to 7 directly.
    if ((p.prg_nvram != 0 && p.prg_nvram != 128) || p.prg_ram || p.chr || p.chr_ram != 8 * KB || p.chr_nvram ||
        p.prg > 256 * KB)
        return pl_fail(msg, msg_size, "mapper 157: unsupported memory sizes");
    return 1;
}

// BA-JUMP2 (153): 8 KB of battery RAM always.
int jump2_ines_ram(hw_cart_image &p, uint64_t *, char *msg, size_t msg_size)
{
    return nvram_only(p, 8 * KB, msg, msg_size);
}

int jump2_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    if (!hw_cart_image_sub_at_most(p, 0, msg, msg_size))
        return 0;
    // 512 KB is two 256 KB halves, the most that the single outer bank bit can address.
    if (p.prg_nvram != 8 * KB || p.prg_ram || p.chr || p.chr_ram != 8 * KB || p.chr_nvram || p.prg > 512 * KB)
        return pl_fail(msg, msg_size, "mapper 153 needs 8 KB PRG-NVRAM, 8 KB CHR-RAM and at most 512 KB PRG");
    return 1;
}

} // namespace

// Ties each board's rules together. Only this one fills in CHR-RAM, through ines_defaults; the
// four after it settle their PRG-side memory through ines_ram.
extern const hw_board_image oeka_image = {.ines_defaults = oeka_ines_defaults, .check = oeka_check};
extern const hw_board_image fcg_image = {.ines_ram = fcg_ines_ram, .check = fcg_check};
extern const hw_board_image x24c01_image = {.ines_ram = x24c01_ines_ram, .check = x24c01_check};
extern const hw_board_image datach_image = {.ines_ram = datach_ines_ram, .check = datach_check};
extern const hw_board_image jump2_image = {.ines_ram = jump2_ines_ram, .check = jump2_check};
