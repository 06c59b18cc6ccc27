// Namco boards: Namco 163 (19) with its CHR nametables, cartridge-RAM key, 15-bit IRQ counter and
// sound-RAM port; Namco 175 and 340 (210); Namco 109 (76).
#include "hw/boards/hw_mapper_internal.h"

// Rebuilds every PRG and CHR mapping of mappers 19 and 210 from n163_reg, so namco_write only has
// to store a byte and call this, and no register needs its own update path. Running it again with
// unchanged registers gives the same result.
static void n163_apply(void)
{
    hw_cart_state &c = hw_cart;
    const uint8_t *r = c.n163_reg;
    const uint32_t count8 = hw_cart.prg_banks4 / 2;
    cart_set_prg8(0, r[12] & 0x3Fu);
    cart_set_prg8(1, r[13] & 0x3Fu);
    cart_set_prg8(2, r[14] & 0x3Fu);
    // The last 8 KB bank is fixed in the top slot. prg_banks4 counts 4 KB banks, so 64 of them
    // give count8 = 32 and bank 31; a zero count falls back to bank 0 instead of wrapping below
    // zero.
    cart_set_prg8(3, (count8 ? count8 : 1) - 1);
    c.chr_nt_bits = 0;
    if (c.mapper == 19) {
        for (int i = 0; i < 8; i++) {
            const uint8_t v = r[i];
            // Bits 6 and 7 of register 13 turn the nametable option off for slots 0-3 and 4-7.
            // With r[13] = 0x40, a value of 0xE1 in slot 2 is plain CHR bank 0xE1; with r[13] = 0
            // it picks the second 1 KB page, offset 1024, and sets bit 2 of chr_nt_bits.
            const bool nt_allowed = (i < 4) ? !(r[13] & 0x40) : !(r[13] & 0x80);
            if (v >= 0xE0 && nt_allowed) {
                c.chr_off[i] = (uint32_t)(v & 1) * 1024;
                c.chr_writable[i] = 1;
                c.chr_nt_bits |= (uint8_t)(1u << i);
            } else {
                cart_set_chr1(i, v);
                c.chr_writable[i] = c.chr_is_ram;
            }
        }
        c.wram_readable = c.has_ram;
        c.wram_writable = 0; // writes go through the key in n163_reg[15]
    } else {
        for (int i = 0; i < 8; i++) {
            cart_set_chr1(i, r[i]);
            c.chr_writable[i] = c.chr_is_ram;
        }
        // Unlike mapper 19, one bit opens both reads and writes. Only submapper 1 can change it,
        // through the $C000 register in namco_write.
        c.wram_readable = c.wram_writable = (c.has_ram && (c.n175_ram_enable & 1)) ? 1 : 0;
        if (c.header.submapper == 2) {
            static const uint8_t table[4] = {2, 1, 3, 0};
            // Submapper 2 takes mirroring from the top two bits of the first PRG register. Writing
            // 0xC5 there selects PRG bank 5 and table[3] = 0.
            c.mirroring = table[(r[12] >> 6) & 3];
        }
    }
}

static void n109_apply(void)
{
    hw_cart_state &c = hw_cart;
    // Index of the last 16 KB bank, from a count of 4 KB banks: 32 banks give 31 >> 2 = 7.
    const uint32_t last16 = ((c.prg_banks4 ? c.prg_banks4 : 1) - 1) >> 2;
    cart_set_prg8(0, c.reg[6] & 15u);
    cart_set_prg8(1, c.reg[7] & 15u);
    cart_set_prg16(1, last16);
    for (int i = 0; i < 4; i++) {
        // Each register names a 2 KB bank, split here into two 1 KB slots: reg[3] = 5 puts banks
        // 10 and 11 in slots 2 and 3.
        cart_set_chr1(2 * i, 2u * c.reg[2 + i]);
        cart_set_chr1(2 * i + 1, 2u * c.reg[2 + i] + 1);
    }
}

void namco_power_on(void)
{
    hw_cart_state &c = hw_cart;
    if (c.mapper == 76) {
        cart_layout_uxrom();
        // The register has to agree with the bank mapped below, because the first data write makes
        // n109_apply reload all slots from reg and would otherwise move slot 1.
        c.reg[7] = 1;
        cart_set_prg8(1, 1);
        const bool odd = (c.chr_banks1 & 1) != 0;
        for (int i = 0; i < 8; i++)
            cart_set_chr1(i, odd ? 0u : (uint32_t)(i & 1));
        return;
    }
    c.n163_channel = 7;
    n163_apply();
}

static void sound_port_step(void)
{
    hw_cart_state &c = hw_cart;
    // The address stops at 127 instead of wrapping to 0, so further accesses stay on the last byte
    // of sound RAM.
    if (c.n163_autoinc && c.n163_addr <= 126)
        c.n163_addr++;
}

// Returns 1 when the board takes the write, even if it has no effect, and 0 when the address is
// not its own.
int namco_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    const int m = c.mapper;
    if (m == 76) {
        if (addr < 0x8000)
            return 0;
        if (addr < 0xA000) {
            // Even addresses choose a register and odd ones fill it, so the select has to come
            // first. Selecting alone changes no mapping.
            if (!(addr & 1)) {
                c.bank_select = v & 7;
            } else {
                c.reg[c.bank_select & 7] = v & 0x3F;
                n109_apply();
            }
        }
        return 1;
    }
    if (addr >= 0x8000) {
        // One register per 2 KB from $8000: $8000 gives 0, $C000 gives 8, $E000 gives 12 and $F800
        // gives 15.
        const unsigned r = (addr >> 11) & 15;
        if (r < 8 || (r >= 12 && r <= 14)) {
            c.n163_reg[r] = v;
        } else if (r < 12) {
            if (m == 19)
                c.n163_reg[r] = v;
            else if (c.header.submapper == 1 && r == 8)
                c.n175_ram_enable = v;
        } else if (m == 19) { // r 15
            // One byte serves two purposes: the whole value is the cartridge-RAM key, while bit 7
            // and the low seven bits set up the sound port. Writing 0x40 unlocks all of the RAM
            // and also points the sound port at byte 0x40 without auto-increment.
            c.n163_reg[15] = v;
            c.n163_autoinc = (v >> 7) & 1;
            c.n163_addr = v & 0x7F;
        }
        n163_apply();
        return 1;
    }
    if (m != 19)
        return 0;
    if (addr >= 0x4800 && addr < 0x5000) {
        c.exram[c.n163_addr & 0x7F] = v;
        // Step after the access, so the byte lands at the address that was selected.
        sound_port_step();
        return 1;
    }
    if (addr >= 0x5000 && addr < 0x5800) {
        // Writing either half of the counter leaves the other half alone and also drops a pending
        // IRQ.
        c.n163_irq_counter = (uint16_t)((c.n163_irq_counter & 0xFF00) | v);
        c.irq_out = 0;
        return 1;
    }
    if (addr >= 0x5800 && addr < 0x6000) {
        // Bit 7 of this byte becomes counter bit 15, the run flag tested in namco_clock.
        c.n163_irq_counter = (uint16_t)((c.n163_irq_counter & 0x00FF) | (v << 8));
        c.irq_out = 0;
        return 1;
    }
    if (addr >= 0x6000 && addr < 0x8000) {
        const uint8_t key = c.n163_reg[15];
        // The upper nibble must be 4, and each low bit locks one 2 KB window, chosen by address
        // bits 11-12. Key 0x4E allows writes to $6000-$67FF only.
        if (c.has_ram && c.ram_size && (key >> 4) == 4 && !((key >> ((addr >> 11) & 3)) & 1)) {
            const uint32_t index = ((uint32_t)(addr & 0x1FFF) + c.ram_bank_off) % c.ram_size;
            // Called before the store, while cart_ram still holds the old byte.
            cart_watch_ram_store(index, v);
            c.cart_ram[index] = v;
        }
        // A locked write is still taken, so it is lost here rather than passed on.
        return 1;
    }
    return 0;
}

int namco_read(uint16_t addr, uint8_t *value, int *drove)
{
    hw_cart_state &c = hw_cart;
    if (c.mapper != 19)
        return 0;
    if (addr >= 0x4800 && addr < 0x5000) {
        *value = c.exram[c.n163_addr & 0x7F];
        // Reads move the address too, so a read has a side effect when auto-increment is on.
        // Counter reads below change nothing and leave the IRQ pending.
        sound_port_step();
        *drove = 1;
        return 1;
    }
    if (addr >= 0x5000 && addr < 0x5800) {
        *value = (uint8_t)(c.n163_irq_counter & 0xFF);
        *drove = 1;
        return 1;
    }
    if (addr >= 0x5800 && addr < 0x6000) {
        *value = (uint8_t)(c.n163_irq_counter >> 8);
        *drove = 1;
        return 1;
    }
    return 0;
}

void namco_clock(void)
{
    hw_cart_state &c = hw_cart;
    if (c.mapper != 19)
        return;
    const uint16_t n = c.n163_irq_counter;
    // Counts up only while bit 15 is set and halts at 0x7FFF in the low 15 bits. The IRQ is raised
    // on arrival: 0xFFFE steps to 0xFFFF and fires, but loading 0xFFFF directly never does.
    if ((n & 0x8000) && (n & 0x7FFF) != 0x7FFF) {
        c.n163_irq_counter = (uint16_t)(n + 1);
        if ((c.n163_irq_counter & 0x7FFF) == 0x7FFF)
            c.irq_out = 1;
    }
}

unsigned namco_deadline(void)
{
    const uint16_t n = hw_cart.n163_irq_counter;
    // The condition must match namco_clock. The result is the number of clocks that pass before
    // the one that fires: 0xFFFE gives 0, 0x8000 gives 32766. 0xFFFF means no IRQ is coming.
    if (hw_cart.mapper == 19 && (n & 0x8000) && (n & 0x7FFF) != 0x7FFF)
        return 0x7FFEu - (n & 0x7FFFu);
    return 0xFFFF;
}

int namco_nt_a10(uint16_t addr, uint32_t *page)
{
    if (hw_cart.mapper != 19)
        return 0;
    *page = hw_cart.n163_reg[8 + ((addr >> 10) & 3)] & 1u;
    return 1;
}

int namco_nt_read(uint16_t addr, uint8_t *out)
{
    const hw_cart_state &c = hw_cart;
    if (c.mapper != 19)
        return 0;
    const uint8_t v = c.n163_reg[8 + ((addr >> 10) & 3)];
    // Values from 0xE0 up mean nametable RAM, so the read is declined and namco_nt_a10 supplies
    // the page from bit 0.
    if (v >= 0xE0 || !c.chr)
        return 0;
    const uint32_t count = c.chr_banks1 ? c.chr_banks1 : 1;
    // The mask wraps the bank for a power-of-two count: with 128 banks, 0x85 becomes bank 5, which
    // starts at offset 5120.
    uint32_t index = ((uint32_t)v & (count - 1)) * 1024 + (addr & 0x3FFu);
    if (c.chr_is_ram) {
        if (!c.chr_len)
            return 0;
        index %= c.chr_len;
    }
    *out = c.chr[index];
    return 1;
}

int namco_nt_write(uint16_t addr, uint8_t value)
{
    (void)value;
    if (hw_cart.mapper != 19)
        return 0;
    return hw_cart.n163_reg[8 + ((addr >> 10) & 3)] < 0xE0 ? 1 : 0; // CHR-ROM quarter: taken, lost
}

namespace {
int namco_nt_read_any(uint16_t addr, int, uint8_t *out) { return namco_nt_read(addr, out); }

// One set of operations for the family; the records differ in the chip and the CPU-cycle clock.
constexpr hw_board_ops namco_record(const char *chip, uint8_t cpu_clocked, int (*exram_kept)(void), uint8_t sound)
{
    // All records can share these functions because each one checks hw_cart.mapper itself; on
    // other mappers the clock and nametable hooks do nothing.
    return {
        .chip = chip,
        .power_on = namco_power_on,
        .write = namco_write,
        .read = namco_read,
        .clock = namco_clock,
        .nt_a10 = namco_nt_a10,
        .nt_read = namco_nt_read_any,
        .nt_write = namco_nt_write,
        .deadline = namco_deadline,
        .cpu_clocked = cpu_clocked,
        .exram_kept = exram_kept,
        .sound = sound,
    };
}

// The Namco 163's 128 bytes of sound RAM are battery-backed with the battery flag, and always on
// submapper 1.
int namco163_exram_kept(void) { return hw_cart.header.battery || hw_cart.header.submapper == 1; }
} // namespace

// The extern is needed: a const object at namespace scope otherwise has internal linkage in C++
// and other files could not link to it.
extern const hw_board_ops namco163_ops = namco_record("Namco 163", 1, namco163_exram_kept, HW_SOUND_N163);
extern const hw_board_ops namco_ops =
    namco_record("Namco 175/340/109", 0, nullptr, HW_SOUND_NONE); // no CPU-cycle counter

// --- image rules -------------------------------------------------------------------------------

namespace {

int namco163_ines_defaults(hw_cart_image &p, uint64_t ram, char *msg, size_t msg_size)
{
    if (p.chr == 0)
        return pl_fail(msg, msg_size, "mapper 19 needs CHR ROM");
    if (ram > 8 * CART_KB)
        return pl_fail(msg, msg_size, "mapper %u has at most 8 KB of PRG-RAM", p.mapper);
    return 1;
}

int namco163_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    if (!hw_cart_image_sub_at_most(p, 5, msg, msg_size) || !hw_cart_image_no_four(p, msg, msg_size))
        return 0;
    if (!p.chr)
        return pl_fail(msg, msg_size, "mapper 19 needs CHR ROM");
    const uint64_t prg_ram_total = p.prg_ram + p.prg_nvram;
    // Submapper 1 accepts no PRG-RAM at all; the others accept up to 8 KB, volatile and
    // battery-backed together.
    if (prg_ram_total > 8 * CART_KB || (p.submapper == 1 && prg_ram_total))
        return pl_fail(msg, msg_size, "mapper 19: unsupported PRG-RAM size");
    return 1;
}

// Namco 175 (submapper 1, battery RAM) or 340 (submapper 2, no RAM), when no known dump says.
void namco210_ines_unmatched(hw_cart_image &p, unsigned ram_units)
{
    if (p.battery) {
        p.submapper = 1;
        // A battery with no stated RAM size gets 8 KB of battery RAM; a stated size is left as it
        // is. Without a battery any RAM is removed, which is what namco210_check demands of
        // submapper 2.
        if (ram_units == 0) {
            p.prg_ram = 0;
            p.prg_nvram = 8 * CART_KB;
        }
    } else {
        p.submapper = 2;
        p.prg_ram = p.prg_nvram = 0;
    }
}

int namco210_nes2_defaults(hw_cart_image &p) { return p.submapper == 0; }
// Picks the submapper as the iNES rule does, but leaves the RAM sizes alone.
void namco210_nes2_unmatched(hw_cart_image &p) { p.submapper = p.battery ? 1 : 2; }

int namco210_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    const unsigned sub = p.submapper;
    if (sub != 1 && sub != 2)
        return pl_fail(msg, msg_size, "mapper 210 submapper %u is not supported", sub);
    // Two failures share this branch: missing CHR gets its own message, otherwise the helper has
    // failed and 0 is returned.
    if (!p.chr || !hw_cart_image_no_four(p, msg, msg_size))
        return p.chr ? 0 : pl_fail(msg, msg_size, "mapper 210 needs CHR ROM");
    if (p.prg_ram + p.prg_nvram > (sub == 1 ? 8 * CART_KB : 0))
        return pl_fail(msg, msg_size, "mapper 210: unsupported PRG-RAM size");
    return 1;
}

} // namespace

extern const hw_board_image namco163_image = {
    .ines_ram_zero = cart_ines_ram_8k_battery, .ines_defaults = namco163_ines_defaults, .check = namco163_check};
extern const hw_board_image namco210_image = {.ines_unmatched = namco210_ines_unmatched,
                                              .nes2_defaults = namco210_nes2_defaults,
                                              .nes2_unmatched = namco210_nes2_unmatched,
                                              .check = namco210_check};

// Sets *db and returns 1 for submappers 0, 1, 3, 4 and 5. For others it returns 0 and leaves *db
// untouched, so callers must test the result first.
int hw_cart_n163_mix_db(double *db)
{
    switch (hw_cart.header.submapper) {
    case 0:
    case 1:
    case 3:
        *db = 12.0;
        return 1;
    case 4:
        *db = 16.5;
        return 1;
    case 5:
        *db = 18.75;
        return 1;
    default:
        return 0;
    }
}
