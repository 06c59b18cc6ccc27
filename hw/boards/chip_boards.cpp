// The remaining custom mapper chips: Sunsoft FME-7 (69), Sunsoft-3 (67), Sunsoft-4 (68), Jaleco
// SS88006 (18), Irem G-101 (32) and H3001 (65), Taito TC0190 (33), X1-005 (80, 207) and X1-017
// (82, 552), and MMC2 (9) / MMC4 (10) with their pattern-fetch latches.
#include "hw/hw_expsound.h"
#include "hw/hw_mapper_internal.h"

// Emulates several cartridge boards behind one hw_board_ops table, with each entry point switching
// on hw_cart.mapper. A register write is stored in hw_cart, and most write handlers then call
// their chip's apply function, which rebuilds banks, mirroring and RAM access from the stored
// registers. misc_clock counts down the interrupt counters and raises irq_out, while misc_deadline
// forecasts that moment from the same counters, so the two must change together. Generic fields
// such as reg, ctrl, chr0 and vrc_chr are reused with a different meaning per chip, so read them
// only alongside the matching mapper. Handlers return 1 for an access they claim and 0 for one
// they decline.
int misc_board(int mapper) {
    switch (mapper) {
    case 9: case 10: case 18: case 32: case 33: case 65: case 67: case 68: case 69: case 80:
    case 82: case 207: case 552:
        return 1;
    default:
        return 0;
    }
}

// Translates a chip's two-bit mirroring field into the codes held in hw_cart.mirroring, where 1 is
// vertical and 0 is horizontal.
static const uint8_t standard_mirroring[4] = {1, 0, 2, 3};  // vertical, horizontal, one-screen 0/1

// Index of the last 8 KB PRG bank, derived from the 4 KB bank count: 32 banks of 4 KB make 16 of 8
// KB, so the result is 15. A count below two gives 0 instead of wrapping around.
static uint32_t last8(void) {
    const uint32_t count8 = hw_cart.prg_banks4 / 2;
    return (count8 ? count8 : 1) - 1;
}

// bank2 counts in 2 KB units, so bank 3 on pair 1 puts 1 KB banks 6 and 7 into slots 2 and 3.
static void set_chr2(int pair, uint32_t bank2) {
    cart_set_chr1(pair * 2, bank2 * 2);
    cart_set_chr1(pair * 2 + 1, bank2 * 2 + 1);
}

// bank4 counts in 4 KB units; bank 5 on half 1 fills slots 4-7 with 1 KB banks 20-23.
static void set_chr4(int half, uint32_t bank4) {
    for (int i = 0; i < 4; i++) cart_set_chr1(half * 4 + i, bank4 * 4 + (uint32_t)i);
}

static void all_chr_writable_if_ram(void) {
    for (int i = 0; i < 8; i++) hw_cart.chr_writable[i] = hw_cart.chr_is_ram;
}

// A CHR-ROM byte for a bank value and an offset inside its 1 KB (nametables from CHR).
static int chr_byte(uint32_t bank1, uint16_t addr, uint8_t *out) {
    const hw_cart_state &c = hw_cart;
    if (!c.chr) return 0;
    const uint32_t count = c.chr_banks1 ? c.chr_banks1 : 1;
    // The mask wraps the bank number, which relies on the bank count being a power of two. With
    // 128 banks, bank 0x85 becomes 5, and address 0x2C12 adds offset 0x012, giving index 5138.
    uint32_t index = (bank1 & (count - 1)) * 1024 + (addr & 0x3FFu);
    if (c.chr_is_ram) {
        if (!c.chr_len) return 0;
        // RAM may be smaller than the bank count suggests, so the index is also wrapped to the
        // real length.
        index %= c.chr_len;
    }
    *out = c.chr[index];
    return 1;
}

// --- Sunsoft FME-7 (69) ------------------------------------------------------------------------

static void fme7_apply(void) {
    hw_cart_state &c = hw_cart;
    for (int i = 0; i < 8; i++) cart_set_chr1(i, c.fme7_chr[i]);
    for (int i = 0; i < 3; i++) cart_set_prg8(i, c.fme7_prg[i] & 0x3Fu);
    cart_set_prg8(3, last8());
    c.mirroring = standard_mirroring[c.fme7_mirror & 3];
    // Bit 6 chooses RAM over ROM at $6000 and bit 7 enables that RAM; the low six bits are the 8
    // KB bank for either one.
    const uint8_t b = c.fme7_ram_bank;
    if ((b & 0x40) && c.ram_size) {
        // Wraps the bank into the RAM present: with 8 KB fitted, bank 3 gives 24576 % 8192 = 0.
        c.ram_bank_off = ((b & 0x3Fu) * 8192u) % c.ram_size;
    } else {
        c.ram_bank_off = 0;
    }
    // Both bits must be set for RAM access. With bit 6 clear, misc_read serves PRG-ROM in this
    // window instead.
    c.wram_readable = c.wram_writable = (c.has_ram && (b & 0xC0) == 0xC0) ? 1 : 0;
}

// A command number written at $8000-$9FFF selects which internal register the next write at
// $A000-$BFFF reaches. The selection persists, so a parameter can be rewritten without repeating
// the command.
static int fme7_write(uint16_t addr, uint8_t v) {
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000) {
        if (addr < 0x6000) return 0;
        return (c.fme7_ram_bank & 0x40) ? 0 : 1;  // ROM at $6000: the write is lost
    }
    if (addr < 0xA000) {
        c.fme7_command = v & 15;
    } else if (addr < 0xC000) {
        const unsigned cmd = c.fme7_command;
        // Commands 0-7 are the CHR banks, 8 is the $6000 window, 9-11 are the three switchable PRG
        // banks and 12 is mirroring; all of these need the fme7_apply below. Commands 13-15 only
        // touch the interrupt unit and return early.
        if (cmd < 8) c.fme7_chr[cmd] = v;
        else if (cmd == 8) c.fme7_ram_bank = v;
        else if (cmd < 12) c.fme7_prg[cmd - 9] = v;
        else if (cmd == 12) c.fme7_mirror = v & 3;
        else if (cmd == 13) { c.fme7_irq_ctrl = v; c.irq_out = 0; return 1; }
        else if (cmd == 14) { c.fme7_counter = (uint16_t)((c.fme7_counter & 0xFF00) | v); return 1; }
        else { c.fme7_counter = (uint16_t)((c.fme7_counter & 0x00FF) | (v << 8)); return 1; }
        fme7_apply();
    } else if (addr < 0xE000) {
        // The whole byte is kept, so selecting a register of 16 or above makes later data writes
        // at $E000 and up do nothing until a lower one is selected.
        c.s5b_address = v;  // 5B sound register select
    } else if (c.s5b_address < 16) {
        expsound_s5b_write(c.s5b_address, v);
    }
    return 1;
}

// --- Sunsoft-3 (67) and Sunsoft-4 (68) -----------------------------------------------------------

static void s3_apply(void) {
    hw_cart_state &c = hw_cart;
    for (int i = 0; i < 4; i++) set_chr2(i, c.reg[i]);
    cart_set_prg16(0, c.prg);
    // The fixed upper half holds the last 16 KB bank: 32 banks of 4 KB give 31 >> 2 = 7. An empty
    // count is treated as one, which yields bank 0.
    cart_set_prg16(1, ((c.prg_banks4 ? c.prg_banks4 : 1) - 1) >> 2);
}

// Decodes on address bits 11-15, so each register answers across a 2 KB range.
static int s3_write(uint16_t addr, uint8_t v) {
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000) return 0;
    switch (addr & 0xF800) {
    case 0x8800: case 0x9800: case 0xA800: case 0xB800:
        // The top address digit picks the 2 KB CHR slot: $9800 gives 9 - 8 = 1.
        c.reg[((addr >> 12) - 8) & 3] = v;
        s3_apply();
        break;
    case 0xC800:
        // The 16-bit counter is loaded through one address in two writes, high byte first.
        // irq_mode remembers which half comes next.
        if (c.irq_mode == 0) c.irq_counter16 = (uint16_t)((c.irq_counter16 & 0x00FF) | (v << 8));
        else c.irq_counter16 = (uint16_t)((c.irq_counter16 & 0xFF00) | v);
        c.irq_mode ^= 1;
        break;
    case 0xD800:
        // Resetting the toggle here guarantees that the next $C800 write is taken as the high
        // byte, whatever was written before.
        c.irq_mode = 0;
        c.irq_enable = (v >> 4) & 1;
        break;
    case 0xE800: c.mirroring = standard_mirroring[v & 3]; break;
    case 0xF800: c.prg = v; s3_apply(); break;
    case 0x8000: c.irq_out = 0; break;
    default: break;
    }
    return 1;
}

static void s4_apply(void) {
    hw_cart_state &c = hw_cart;
    for (int i = 0; i < 4; i++) set_chr2(i, c.reg[i]);
    cart_set_prg16(0, c.prg & 15u);
    cart_set_prg16(1, ((c.prg_banks4 ? c.prg_banks4 : 1) - 1) >> 2);
    c.mirroring = standard_mirroring[c.ctrl & 3];
    // PRG register bit 4 gates work RAM, while its low four bits are the 16 KB bank.
    c.wram_readable = c.wram_writable = (c.has_ram && (c.prg & 0x10)) ? 1 : 0;
}

static int s4_write(uint16_t addr, uint8_t v) {
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000) return 0;
    switch (addr & 0xF000) {
    case 0x8000: case 0x9000: case 0xA000: case 0xB000: c.reg[(addr >> 12) - 8] = v; break;
    // Registers 4 and 5 are the 1 KB CHR banks used as nametables. Setting bit 7 confines them to
    // banks 128-255 before wrapping, so 0x05 selects bank 0x85.
    case 0xC000: c.reg[4] = v | 0x80; break;
    case 0xD000: c.reg[5] = v | 0x80; break;
    case 0xE000: c.ctrl = v; break;
    default: c.prg = v; break;
    }
    s4_apply();
    return 1;
}

// Chooses which of the two CHR nametable banks backs an address. With a four-screen header only
// the first 1 KB nametable uses register 4 and the other three use register 5; otherwise the
// current mirroring decides.
static uint32_t s4_nt_bank(uint16_t addr) {
    const hw_cart_state &c = hw_cart;
    uint32_t page;
    if (c.header.four_screen) page = (addr & 0x0C00) ? 1 : 0;
    else page = cart_mirror_page(addr);
    return page ? c.reg[5] : c.reg[4];
}

// --- Jaleco SS88006 (18) -----------------------------------------------------------------------

static void ss88_apply(void) {
    hw_cart_state &c = hw_cart;
    for (int i = 0; i < 3; i++) cart_set_prg8(i, c.ss88_prg[i] & 0x3Fu);
    cart_set_prg8(3, last8());
    for (int i = 0; i < 8; i++) cart_set_chr1(i, c.ss88_chr[i]);
    static const uint8_t table[4] = {0, 1, 2, 3};
    c.mirroring = table[c.ss88_mirror & 3];
    // Bit 0 enables the RAM and bit 1 permits writes, so writing needs both while reading needs
    // only bit 0.
    c.wram_readable = (c.has_ram && (c.ss88_ram_ctrl & 1)) ? 1 : 0;
    c.wram_writable = (c.has_ram && (c.ss88_ram_ctrl & 3) == 3) ? 1 : 0;
}

// Replaces one half of a banked register and keeps the other: 0x35 with high set and v = 0x0A
// becomes 0xA5. Only the low four bits of v count.
static uint8_t set_nibble(uint8_t reg, unsigned high, uint8_t v) {
    return high ? (uint8_t)((reg & 0x0F) | ((v & 15) << 4)) : (uint8_t)((reg & 0xF0) | (v & 15));
}

// Selects the counter width: 4, 8, 12 or 16 bits. The tests run from narrowest to widest, so bit 3
// wins when several control bits are set.
static uint16_t ss88_mask(void) {
    const uint8_t ctrl = hw_cart.ss88_irq_ctrl;
    if (ctrl & 8) return 0x000F;
    if (ctrl & 4) return 0x00FF;
    if (ctrl & 2) return 0x0FFF;
    return 0xFFFF;
}

static int ss88_write(uint16_t addr, uint8_t v) {
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000) return 0;
    const unsigned high = addr & 1;
    if (addr >= 0xF000) {
        switch (addr & 3) {
        case 0:
            c.irq_out = 0;
            // Joins the four latched digits, lowest first, into the live counter: latches 4, 3, 2,
            // 1 load 0x1234. Latch writes have no effect on a running countdown until this reload.
            c.ss88_counter = (uint16_t)((c.ss88_latch[0] & 15) | (c.ss88_latch[1] & 15) << 4 |
                                        (c.ss88_latch[2] & 15) << 8 | (c.ss88_latch[3] & 15) << 12);
            break;
        case 1: c.ss88_irq_ctrl = v & 15; c.irq_out = 0; break;
        case 2: c.ss88_mirror = v & 3; ss88_apply(); break;
        default: break;
        }
        return 1;
    }
    // Folds the address into a register number, two per 4 KB block, with address bit 0 choosing
    // the nibble. For example, $C002 gives 4 * 2 + 1 = 9, the low nibble of CHR bank 5.
    const unsigned r = ((addr >> 12) & 7) * 2 + ((addr >> 1) & 1);
    if (r < 3) {
        c.ss88_prg[r] = set_nibble(c.ss88_prg[r], high, v);
    } else if (r == 3) {
        if (!high) c.ss88_ram_ctrl = v & 15;
    } else if (r < 12) {
        c.ss88_chr[r - 4] = set_nibble(c.ss88_chr[r - 4], high, v);
    } else {
        // Each latch holds one digit, so here the nibble flag selects the latch: $E003 gives r =
        // 13 and index 2 * 1 + 1 = 3.
        c.ss88_latch[2 * (r - 12) + high] = v & 15;
        return 1;
    }
    ss88_apply();
    return 1;
}

// --- Irem G-101 (32) and H3001 (65) ------------------------------------------------------------

static void g101_apply(void) {
    hw_cart_state &c = hw_cart;
    const uint32_t last = last8();
    const bool sub1 = c.header.submapper == 1;
    // Control bit 1 swaps the switchable bank and the second-to-last bank between $8000 and $C000.
    // Submapper 1 ignores that bit and is also held to one-screen mirroring.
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

static int g101_write(uint16_t addr, uint8_t v) {
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000) return 0;
    switch (addr & 0xF000) {
    case 0x8000: c.reg[0] = v; break;
    case 0x9000: c.ctrl = v; break;
    case 0xA000: c.reg[1] = v; break;
    case 0xB000:
        // CHR banks go straight to the map and are not kept in reg, so g101_apply neither needs
        // nor disturbs them.
        if ((addr & 0x0FF8) == 0) cart_set_chr1(addr & 7, v);
        return 1;
    default: return 1;
    }
    g101_apply();
    return 1;
}

static void h3001_apply(void) {
    hw_cart_state &c = hw_cart;
    const uint32_t last = last8();
    // Bit 7 exchanges the contents of slots 0 and 2; slots 1 and 3 are unaffected.
    if (c.ctrl & 0x80) {
        cart_set_prg8(0, last - 1);
        cart_set_prg8(2, c.reg[0]);
    } else {
        cart_set_prg8(0, c.reg[0]);
        cart_set_prg8(2, last - 1);
    }
    cart_set_prg8(1, c.reg[1]);
    cart_set_prg8(3, last);
    // Only the top two bits matter: 0 is vertical, 2 is horizontal, and both 1 and 3 select the
    // first one-screen mode.
    switch (c.mirror_reg >> 6) {
    case 0: c.mirroring = 1; break;
    case 2: c.mirroring = 0; break;
    default: c.mirroring = 2; break;
    }
}

static int h3001_write(uint16_t addr, uint8_t v) {
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000) return 0;
    switch (addr & 0xF000) {
    case 0x8000: c.reg[0] = v; h3001_apply(); break;
    case 0xA000: c.reg[1] = v; h3001_apply(); break;
    case 0xB000:
        if ((addr & 0x0FF8) == 0) cart_set_chr1(addr & 7, v);
        break;
    case 0x9000:
        switch (addr & 0x0FFF) {
        case 0: c.ctrl = v; h3001_apply(); break;
        case 1: c.mirror_reg = v; h3001_apply(); break;
        case 3: c.irq_out = 0; c.irq_enable = (v >> 7) & 1; break;
        // Copies the latch into the counter and acknowledges the interrupt. Subregisters 5 and 6
        // fill the latch's high and low bytes without touching the counter, so they must be
        // written before this reload.
        case 4: c.irq_out = 0; c.irq_counter16 = c.irq_latch16; break;
        case 5: c.irq_latch16 = (uint16_t)((c.irq_latch16 & 0x00FF) | (v << 8)); break;
        case 6: c.irq_latch16 = (uint16_t)((c.irq_latch16 & 0xFF00) | v); break;
        default: break;
        }
        break;
    default: break;
    }
    return 1;
}

// --- Taito TC0190 (33), X1-005 (80, 207), X1-017 (82, 552) ------------------------------------------

static void tc0190_apply(void) {
    hw_cart_state &c = hw_cart;
    const uint32_t last = last8();
    cart_set_prg8(0, c.reg[0] & 0x3Fu);
    cart_set_prg8(1, c.reg[1] & 0x3Fu);
    cart_set_prg8(2, last - 1);
    cart_set_prg8(3, last);
    set_chr2(0, c.reg[2]);
    set_chr2(1, c.reg[3]);
    for (int i = 0; i < 4; i++) cart_set_chr1(4 + i, c.reg[4 + i]);
    // Bit 6 of the first PRG register doubles as the mirroring control, which is why tc0190_write
    // stores that byte twice and masks the bank to six bits.
    c.mirroring = (c.mirror_reg & 0x40) ? 0 : 1;
}

static int tc0190_write(uint16_t addr, uint8_t v) {
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000) return 0;
    // Address bit 14 is ignored, so $C000-$DFFF repeats the registers at $8000 and $E000-$FFFF
    // repeats those at $A000.
    switch (addr & 0xA003) {
    case 0x8000: c.reg[0] = v; c.mirror_reg = v; break;
    case 0x8001: c.reg[1] = v; break;
    case 0x8002: c.reg[2] = v; break;
    case 0x8003: c.reg[3] = v; break;
    default: c.reg[4 + (addr & 3)] = v; break;  // $A000-$A003
    }
    tc0190_apply();
    return 1;
}

static bool is_x1017(int m) { return m == 82 || m == 552; }

// Converts a PRG register byte to an 8 KB bank number, since the mappers wire the bits
// differently. Mapper 82 takes bits 2-5, so 0x3C is bank 15. Mapper 552 reverses the low six bits,
// so 0x06 becomes 0x18, bank 24.
static uint32_t x1_prg(uint8_t v) {
    switch (hw_cart.mapper) {
    case 82: return (v >> 2) & 15u;
    case 552: {
        uint32_t r = 0;
        for (int i = 0; i < 6; i++) r |= ((v >> i) & 1u) << (5 - i);
        return r;
    }
    default: return v & 0x3Fu;
    }
}

static void x1_apply(void) {
    hw_cart_state &c = hw_cart;
    cart_set_prg8(0, x1_prg(c.reg[6]));
    cart_set_prg8(1, x1_prg(c.reg[7]));
    // chr0 holds the third PRG bank on these boards; it is not a CHR value here.
    cart_set_prg8(2, x1_prg(c.chr0));
    cart_set_prg8(3, last8());
    // First slot of the two 2 KB CHR windows. On X1-017, control bit 1 moves them to slots 4-7,
    // and the four 1 KB banks take the other half.
    const int two = (is_x1017(c.mapper) && (c.ctrl & 2)) ? 4 : 0;
    const int one = 4 - two;
    // These registers count in 1 KB units with bit 0 ignored, unlike set_chr2: 0x0D maps banks
    // 0x0C and 0x0D.
    cart_set_chr1(two + 0, c.reg[0] & 0xFEu);
    cart_set_chr1(two + 1, c.reg[0] | 1u);
    cart_set_chr1(two + 2, c.reg[1] & 0xFEu);
    cart_set_chr1(two + 3, c.reg[1] | 1u);
    for (int i = 0; i < 4; i++) cart_set_chr1(one + i, c.reg[2 + i]);
    // Mapper 207 takes its nametable page from CHR register bit 7 through misc_nt_a10 instead.
    if (c.mapper != 207) c.mirroring = (c.ctrl & 1) ? 1 : 0;
}

// Cartridge-RAM index of an X1 address, or -1 when the address has no unlocked RAM.
static int64_t x1_ram_index(uint16_t addr) {
    const hw_cart_state &c = hw_cart;
    if (!c.has_ram || !c.ram_size) return -1;
    if (is_x1017(c.mapper)) {
        // X1-017 RAM is split into 2 KB, 2 KB and 1 KB regions, each opened by its own key value
        // in vrc_chr. Addresses must be at least $6000, which both callers check first.
        if (addr < 0x6800) return c.vrc_chr[0] == 0xCA ? (int64_t)((addr - 0x6000u) % c.ram_size) : -1;
        if (addr < 0x7000) return c.vrc_chr[1] == 0x69 ? (int64_t)((addr - 0x6000u) % c.ram_size) : -1;
        if (addr < 0x7400) return c.vrc_chr[2] == 0x84 ? (int64_t)((addr - 0x6000u) % c.ram_size) : -1;
        return -1;
    }
    // The other X1 boards have 128 bytes that repeat through $7F00-$7FFF, so $7F85 reaches byte 5.
    if (addr >= 0x7F00) return c.vrc_chr[0] == 0xA3 ? (int64_t)((addr & 0x7Fu) % c.ram_size) : -1;
    return -1;
}

static int x1_write(uint16_t addr, uint8_t v) {
    hw_cart_state &c = hw_cart;
    if (addr >= 0x8000 || addr < 0x6000) return addr >= 0x8000 ? 1 : 0;
    if (addr >= 0x7EF0 && addr <= 0x7EFF) {
        const unsigned i = addr & 15;
        if (i < 6) c.reg[i] = v;
        else if (i == 6) c.ctrl = v;
        else if (is_x1017(c.mapper)) {
            if (i <= 9) c.vrc_chr[i - 7] = v;
            else if (i == 0xA) c.reg[6] = v;
            else if (i == 0xB) c.reg[7] = v;
            else if (i == 0xC) c.chr0 = v;
        } else {
            // Outside X1-017 these registers come in address pairs, and either address of a pair
            // works.
            if (i == 8 || i == 9) c.vrc_chr[0] = v;
            else if (i == 0xA || i == 0xB) c.reg[6] = v;
            else if (i == 0xC || i == 0xD) c.reg[7] = v;
            else if (i >= 0xE) c.chr0 = v;
        }
        x1_apply();
        return 1;
    }
    const int64_t index = x1_ram_index(addr);
    if (index >= 0) {
        cart_watch_ram_store((uint32_t)index, v);
        c.cart_ram[index] = v;
    }
    // Writes to locked RAM are still claimed, although nothing is stored.
    return 1;
}

// Claims all of $6000-$7FFF. For registers and locked RAM, drove is 0 and value is left untouched,
// so callers must check drove before using the byte.
static int x1_read(uint16_t addr, uint8_t *value, int *drove) {
    if (addr < 0x6000 || addr >= 0x8000) return 0;
    const int64_t index = (addr >= 0x7EF0 && addr <= 0x7EFF) ? -1 : x1_ram_index(addr);
    if (index >= 0) *value = hw_cart.cart_ram[index];
    *drove = index >= 0;
    return 1;
}

// --- MMC2 (9) and MMC4 (10) ----------------------------------------------------------------------

static void mmc24_chr(void) {
    hw_cart_state &c = hw_cart;
    set_chr4(0, c.reg[c.chr0 & 1]);
    set_chr4(1, c.reg[2 + (c.chr1 & 1)]);
}

static int mmc24_write(uint16_t addr, uint8_t v) {
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000) return 0;
    switch (addr & 0xF000) {
    case 0xA000:
        c.prg = v & 15;
        // MMC2 switches a single 8 KB bank at $8000, while MMC4 switches 16 KB.
        if (c.mapper == 9) cart_set_prg8(0, c.prg);
        else cart_set_prg16(0, c.prg);
        break;
    case 0xB000: case 0xC000: case 0xD000: case 0xE000:
        c.reg[((addr >> 12) - 0xB) & 3] = v & 31;
        mmc24_chr();
        break;
    case 0xF000: c.mirroring = (v & 1) ? 0 : 1; break;
    default: break;
    }
    return 1;
}

// --- family entry points -------------------------------------------------------------------------

void misc_power_on(void) {
    hw_cart_state &c = hw_cart;
    all_chr_writable_if_ram();
    switch (c.mapper) {
    case 69: fme7_apply(); break;
    case 67: cart_layout_uxrom(); break;
    case 68: s4_apply(); break;
    case 18: ss88_apply(); break;
    case 32: cart_layout_nrom(); g101_apply(); break;
    case 65: cart_layout_nrom(); c.reg[1] = 1; h3001_apply(); break;
    case 33: tc0190_apply(); break;
    case 9: case 10:
        // Both latches start at 1, selecting registers 1 and 3.
        c.chr0 = c.chr1 = 1;
        if (c.mapper == 9) {
            const uint32_t last = last8();
            cart_set_prg8(0, 0);
            cart_set_prg8(1, last - 2);
            cart_set_prg8(2, last - 1);
            cart_set_prg8(3, last);
        } else {
            cart_layout_uxrom();
        }
        mmc24_chr();
        break;
    default: x1_apply(); break;  // 80, 82, 207, 552
    }
}

int misc_write(uint16_t addr, uint8_t value) {
    switch (hw_cart.mapper) {
    case 69: return fme7_write(addr, value);
    case 67: return s3_write(addr, value);
    case 68: return s4_write(addr, value);
    case 18: return ss88_write(addr, value);
    case 32: return g101_write(addr, value);
    case 65: return h3001_write(addr, value);
    case 33: return tc0190_write(addr, value);
    case 9: case 10: return mmc24_write(addr, value);
    default: return x1_write(addr, value);
    }
}

int misc_read(uint16_t addr, uint8_t *value, int *drove) {
    const hw_cart_state &c = hw_cart;
    switch (c.mapper) {
    case 69:
        if (addr < 0x6000 || addr >= 0x8000 || (c.fme7_ram_bank & 0x40)) return 0;
        if (!c.prg_rom) {
            *drove = 0;
            return 1;
        }
        {
            const uint32_t count = c.prg_banks4 ? c.prg_banks4 : 1;
            // The 8 KB bank is doubled and address bit 12 picks its half: bank 5 at $7123 gives 5
            // * 2 + 1 = 11, then wraps to the ROM size by masking.
            const uint32_t bank4 = (((c.fme7_ram_bank & 0x3Fu) * 2) + ((addr >> 12) & 1u)) & (count - 1);
            *value = c.prg_rom[(bank4 << 12) | (addr & 0xFFFu)];
        }
        *drove = 1;
        return 1;
    case 80: case 82: case 207: case 552:
        return x1_read(addr, value, drove);
    default:
        return 0;
    }
}

void misc_clock(void) {
    hw_cart_state &c = hw_cart;
    switch (c.mapper) {
    case 69:
        if (c.fme7_irq_ctrl & 0x80) {
            const uint16_t old = c.fme7_counter;
            c.fme7_counter = (uint16_t)(old - 1);
            // The interrupt fires on the step from 0 to 0xFFFF, so a counter of N fires on clock N
            // + 1. Bit 7 runs the counter and bit 0 allows the interrupt, so it can count
            // silently.
            if ((c.fme7_irq_ctrl & 1) && old == 0) c.irq_out = 1;
        }
        break;
    case 67:
        if (c.irq_enable) {
            const uint16_t old = c.irq_counter16;
            c.irq_counter16 = (uint16_t)(old - 1);
            if (old == 0) {
                // One-shot: counting stops once the interrupt fires, until $D800 enables it again.
                c.irq_enable = 0;
                c.irq_out = 1;
            }
        }
        break;
    case 18:
        if (c.ss88_irq_ctrl & 1) {
            const uint16_t mask = ss88_mask();
            if ((c.ss88_counter & mask) == 0) c.irq_out = 1;
            // Only the bits inside the mask count down, and no borrow reaches the upper ones:
            // 0x1230 with a 4-bit mask becomes 0x123F.
            c.ss88_counter = (uint16_t)((c.ss88_counter & ~mask) | ((c.ss88_counter - 1) & mask));
        }
        break;
    case 65:
        if (c.irq_enable && c.irq_counter16) {
            c.irq_counter16--;
            // Unlike the other counters, this one fires on reaching zero and then stays there
            // until reloaded.
            if (c.irq_counter16 == 0) c.irq_out = 1;
        }
        break;
    default:
        break;
    }
}

// Returns how many clocks can pass before the one that raises the interrupt, so 0 means the very
// next clock. H3001 subtracts one because it fires on reaching zero, not on passing it. 0xFFFF is
// returned when no interrupt is due.
unsigned misc_deadline(void) {
    const hw_cart_state &c = hw_cart;
    switch (c.mapper) {
    case 18: return (c.ss88_irq_ctrl & 1) ? (unsigned)(c.ss88_counter & ss88_mask()) : 0xFFFFu;
    case 65: return (c.irq_enable && c.irq_counter16) ? c.irq_counter16 - 1u : 0xFFFFu;
    case 69: return ((c.fme7_irq_ctrl & 0x81) == 0x81) ? c.fme7_counter : 0xFFFFu;
    case 67: return c.irq_enable ? c.irq_counter16 : 0xFFFFu;
    default: return CART_DEADLINE_GENERIC;
    }
}

void misc_chr_fetch(uint16_t addr) {
    hw_cart_state &c = hw_cart;
    // Only the first address is kept until misc_ppu_rd consumes it; later fetches in between are
    // ignored.
    if ((c.mapper != 9 && c.mapper != 10) || c.pattern_pending) return;
    c.pattern_addr = addr & 0x1FFF;
    c.pattern_pending = 1;
}

// Acts on a low read level, using the remembered pattern address once to update the latches.
void misc_ppu_rd(uint8_t level) {
    hw_cart_state &c = hw_cart;
    if ((c.mapper != 9 && c.mapper != 10) || level || !c.pattern_pending) return;
    c.pattern_pending = 0;
    const uint16_t a = c.pattern_addr;
    if (a >= 0x1FD8 && a <= 0x1FDF) c.chr1 = 0;
    else if (a >= 0x1FE8 && a <= 0x1FEF) c.chr1 = 1;
    else if (c.mapper == 10 && a >= 0x0FD8 && a <= 0x0FDF) c.chr0 = 0;
    else if (c.mapper == 10 && a >= 0x0FE8 && a <= 0x0FEF) c.chr0 = 1;
    else if (c.mapper == 9 && a == 0x0FD8) c.chr0 = 0;
    else if (c.mapper == 9 && a == 0x0FE8) c.chr0 = 1;
    mmc24_chr();
}

int misc_nt_a10(uint16_t addr, uint32_t *page) {
    const hw_cart_state &c = hw_cart;
    if (c.mapper != 207) return 0;
    *page = (((addr & 0x0800) ? c.reg[1] : c.reg[0]) >> 7) & 1u;
    return 1;
}

int misc_nt_read(uint16_t addr, uint8_t *out) {
    const hw_cart_state &c = hw_cart;
    if (c.mapper != 68 || !(c.ctrl & 0x10)) return 0;
    return chr_byte(s4_nt_bank(addr), addr, out);
}

int misc_nt_write(uint16_t addr, uint8_t value) {
    (void)addr;
    (void)value;
    // While nametables come from CHR, writes are claimed and discarded.
    return (hw_cart.mapper == 68 && (hw_cart.ctrl & 0x10)) ? 1 : 0;
}

namespace {
// Adapts misc_nt_read to the table's signature by dropping the extra argument.
int misc_nt_read_any(uint16_t addr, int, uint8_t *out) { return misc_nt_read(addr, out); }
}  // namespace

// C++ requires designated initializers to follow the member order of hw_board_ops, so new entries
// must be placed accordingly.
const hw_board_ops misc_ops = {
    .chip = "Sunsoft/Jaleco/Irem/Taito/MMC2/MMC4",
    .handles = misc_board,
    .power_on = misc_power_on,
    .write = misc_write,
    .read = misc_read,
    .clock = misc_clock,
    .chr_fetch = misc_chr_fetch,
    .ppu_rd = misc_ppu_rd,
    .nt_a10 = misc_nt_a10,
    .nt_read = misc_nt_read_any,
    .nt_write = misc_nt_write,
    .deadline = misc_deadline,
};
