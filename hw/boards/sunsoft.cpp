// Sunsoft mapper chips: FME-7 (69) with the 5B sound registers, Sunsoft-3 (67) and Sunsoft-4 (68)
// with its CHR-ROM nametables. The latch boards Sunsoft-1 and -2 are in discrete.cpp.
#include "hw/hw_expsound.h"
#include "hw/boards/hw_mapper_internal.h"

namespace {

// Indexed by a two-bit register field; each user masks with 3, which keeps the lookup inside the
// table.
const uint8_t standard_mirroring[4] = {1, 0, 2, 3}; // vertical, horizontal, one-screen 0/1

// --- FME-7 (69) --------------------------------------------------------------------------------

void fme7_apply(void)
{
    // Derives the whole memory map from the stored registers. It also serves as the power-on hook,
    // so the starting layout follows the same rules as later writes.
    hw_cart_state &c = hw_cart;
    for (int i = 0; i < 8; i++)
        cart_set_chr1(i, c.fme7_chr[i]);
    for (int i = 0; i < 3; i++)
        cart_set_prg8(i, c.fme7_prg[i] & 0x3Fu);
    cart_set_prg8(3, cart_last_prg8());
    c.mirroring = standard_mirroring[c.fme7_mirror & 3];
    const uint8_t b = c.fme7_ram_bank;
    if ((b & 0x40) && c.ram_size) {
        // The bank wraps to the RAM fitted: value 0xC1 gives offset 8192 with 32 KB, but 0 with 8
        // KB. The ram_size test above avoids a division by zero.
        c.ram_bank_off = ((b & 0x3Fu) * 8192u) % c.ram_size;
    } else {
        c.ram_bank_off = 0;
    }
    // Both bits are required: bit 6 selects RAM over ROM and bit 7 enables it. With 0x40 alone,
    // $6000-$7FFF is neither readable nor writable.
    c.wram_readable = c.wram_writable = (c.has_ram && (b & 0xC0) == 0xC0) ? 1 : 0;
}

int fme7_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000) {
        if (addr < 0x6000)
            return 0;
        // With RAM selected the write is declined here, leaving it to the common cartridge RAM
        // under the flags set in fme7_apply.
        return (c.fme7_ram_bank & 0x40) ? 0 : 1; // ROM at $6000: the write is lost
    }
    if (addr < 0xA000) {
        c.fme7_command = v & 15;
    } else if (addr < 0xC000) {
        // The number latched at $8000-$9FFF decides where this byte goes: 0-7 CHR, 8 the $6000
        // bank, 9-11 PRG, 12 mirroring, 13-15 the IRQ. Command 10, for example, fills fme7_prg[1].
        const unsigned cmd = c.fme7_command;
        if (cmd < 8)
            c.fme7_chr[cmd] = v;
        else if (cmd == 8)
            c.fme7_ram_bank = v;
        else if (cmd < 12)
            c.fme7_prg[cmd - 9] = v;
        else if (cmd == 12)
            c.fme7_mirror = v & 3;
        else if (cmd == 13) {
            c.fme7_irq_ctrl = v;
            // Any write to the control register clears a pending IRQ, whatever its value. The
            // three IRQ commands return early because they do not affect the memory map.
            c.irq_out = 0;
            return 1;
        } else if (cmd == 14) {
            c.fme7_counter = (uint16_t)((c.fme7_counter & 0xFF00) | v);
            return 1;
        } else {
            c.fme7_counter = (uint16_t)((c.fme7_counter & 0x00FF) | (v << 8));
            return 1;
        }
        fme7_apply();
    } else if (addr < 0xE000) {
        // Stored unmasked, so selecting 16 or more makes the data writes below do nothing until a
        // valid register is chosen.
        c.s5b_address = v; // 5B sound register select
    } else if (c.s5b_address < 16) {
        expsound_s5b_write(c.s5b_address, v);
    }
    return 1;
}

// $6000-$7FFF: PRG-ROM unless the RAM bit selects cartridge RAM.
int fme7_read(uint16_t addr, uint8_t *value, int *drove)
{
    const hw_cart_state &c = hw_cart;
    if (addr < 0x6000 || addr >= 0x8000 || (c.fme7_ram_bank & 0x40))
        return 0;
    if (!c.prg_rom) {
        *drove = 0;
        // Without PRG-ROM the read is still claimed, but marked as not driven, and *value is left
        // unset.
        return 1;
    }
    const uint32_t count = c.prg_banks4 ? c.prg_banks4 : 1;
    // Converts the 8 KB bank number to 4 KB units, with address bit 12 picking the half: bank 3
    // read at $7000 is 4 KB bank 7. The mask wraps for a power-of-two bank count.
    const uint32_t bank4 = (((c.fme7_ram_bank & 0x3Fu) * 2) + ((addr >> 12) & 1u)) & (count - 1);
    *value = c.prg_rom[(bank4 << 12) | (addr & 0xFFFu)];
    *drove = 1;
    return 1;
}

// Bit 7 of the control register runs the down counter and bit 0 lets it raise the IRQ. It fires on
// the step from 0 to 0xFFFF and then keeps counting, so it can fire again 65536 clocks later.
void fme7_clock(void)
{
    hw_cart_state &c = hw_cart;
    if (c.fme7_irq_ctrl & 0x80) {
        const uint16_t old = c.fme7_counter;
        c.fme7_counter = (uint16_t)(old - 1);
        if ((c.fme7_irq_ctrl & 1) && old == 0)
            c.irq_out = 1;
    }
}

// Clocks that pass before the one that fires, so a counter of 0 means the very next clock. Both
// control bits must be set, as in fme7_clock.
unsigned fme7_deadline(void)
{
    const hw_cart_state &c = hw_cart;
    return ((c.fme7_irq_ctrl & 0x81) == 0x81) ? c.fme7_counter : 0xFFFFu;
}

// --- Sunsoft-3 (67) ----------------------------------------------------------------------------

void s3_apply(void)
{
    hw_cart_state &c = hw_cart;
    for (int i = 0; i < 4; i++)
        cart_set_chr2(i, c.reg[i]);
    // The lower 16 KB is switchable and the upper 16 KB always holds the last bank.
    cart_set_prg16(0, c.prg);
    cart_set_prg16(1, ((c.prg_banks4 ? c.prg_banks4 : 1) - 1) >> 2);
}

int s3_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000)
        return 0;
    // Registers are decoded in 2 KB blocks, so $8800 and $8000 are different registers. Unlisted
    // blocks are taken without effect.
    switch (addr & 0xF800) {
    case 0x8800:
    case 0x9800:
    case 0xA800:
    case 0xB800:
        // Address bits 12-13 give the 2 KB CHR slot: $9800 becomes 9 - 8 = 1.
        c.reg[((addr >> 12) - 8) & 3] = v;
        s3_apply();
        break;
    case 0xC800:
        // The 16-bit counter is loaded through one address, high byte first, with irq_mode
        // remembering which half is next. Writing 0x12 then 0x34 gives 0x1234.
        if (c.irq_mode == 0)
            c.irq_counter16 = (uint16_t)((c.irq_counter16 & 0x00FF) | (v << 8));
        else
            c.irq_counter16 = (uint16_t)((c.irq_counter16 & 0xFF00) | v);
        c.irq_mode ^= 1;
        break;
    case 0xD800:
        // Restarts the pair, so the next $C800 write is the high byte again even if the last load
        // stopped halfway.
        c.irq_mode = 0;
        c.irq_enable = (v >> 4) & 1;
        break;
    case 0xE800:
        c.mirroring = standard_mirroring[v & 3];
        break;
    case 0xF800:
        c.prg = v;
        s3_apply();
        break;
    case 0x8000:
        // This is the only write that clears the IRQ; changing the enable bit at $D800 leaves it
        // pending.
        c.irq_out = 0;
        break;
    default:
        break;
    }
    return 1;
}

void s3_clock(void)
{
    hw_cart_state &c = hw_cart;
    if (!c.irq_enable)
        return;
    const uint16_t old = c.irq_counter16;
    c.irq_counter16 = (uint16_t)(old - 1);
    if (old == 0) {
        // One shot, unlike the FME-7: wrapping below 0 also stops the counter, so $D800 must be
        // written again for another IRQ.
        c.irq_enable = 0;
        c.irq_out = 1;
    }
}

unsigned s3_deadline(void) { return hw_cart.irq_enable ? hw_cart.irq_counter16 : 0xFFFFu; }

// --- Sunsoft-4 (68) ----------------------------------------------------------------------------

void s4_apply(void)
{
    hw_cart_state &c = hw_cart;
    for (int i = 0; i < 4; i++)
        cart_set_chr2(i, c.reg[i]);
    cart_set_prg16(0, c.prg & 15u);
    cart_set_prg16(1, ((c.prg_banks4 ? c.prg_banks4 : 1) - 1) >> 2);
    c.mirroring = standard_mirroring[c.ctrl & 3];
    // Bit 4 of the PRG register gates cartridge RAM for reads and writes alike: 0x13 selects PRG
    // bank 3 with RAM on.
    c.wram_readable = c.wram_writable = (c.has_ram && (c.prg & 0x10)) ? 1 : 0;
}

int s4_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr < 0x8000)
        return 0;
    switch (addr & 0xF000) {
    case 0x8000:
    case 0x9000:
    case 0xA000:
    case 0xB000:
        c.reg[(addr >> 12) - 8] = v;
        break;
    case 0xC000:
        // Setting bit 7 places nametable banks at 128 or above, so writing 5 selects 1 KB bank
        // 133. Registers 4 and 5 are not used by s4_apply; s4_nt_read looks them up on each fetch.
        c.reg[4] = v | 0x80;
        break;
    case 0xD000:
        c.reg[5] = v | 0x80;
        break;
    case 0xE000:
        c.ctrl = v;
        break;
    default:
        c.prg = v;
        break;
    }
    s4_apply();
    return 1;
}

// Nametables from CHR-ROM while control bit 4 is set: the page's bank register picks the 1 KB.
int s4_nt_read(uint16_t addr, int, uint8_t *out)
{
    const hw_cart_state &c = hw_cart;
    if (!(c.ctrl & 0x10) || !c.chr)
        return 0;
    uint32_t page;
    // With the four-screen flag only $2000-$23FF uses page 0 and the other three quarters use page
    // 1; otherwise the current mirroring decides.
    if (c.header.four_screen)
        page = (addr & 0x0C00) ? 1 : 0;
    else
        page = cart_mirror_page(addr);
    const uint32_t bank1 = page ? c.reg[5] : c.reg[4];
    const uint32_t count = c.chr_banks1 ? c.chr_banks1 : 1;
    uint32_t index = (bank1 & (count - 1)) * 1024 + (addr & 0x3FFu);
    if (c.chr_is_ram) {
        if (!c.chr_len)
            return 0;
        index %= c.chr_len;
    }
    *out = c.chr[index];
    return 1;
}

// While CHR supplies the nametables, writes are taken and dropped so they cannot reach nametable
// RAM.
int s4_nt_write(uint16_t, uint8_t) { return (hw_cart.ctrl & 0x10) ? 1 : 0; }

} // namespace

extern const hw_board_ops fme7_ops = {
    .chip = "Sunsoft FME-7",
    .power_on = fme7_apply,
    .write = fme7_write,
    .read = fme7_read,
    .clock = fme7_clock,
    .deadline = fme7_deadline,
    .cpu_clocked = 1,
    .sound = HW_SOUND_5B,
};

// Power-on uses the common UxROM layout instead of s3_apply, so the first CHR or PRG register
// write rebuilds all banks from the registers.
extern const hw_board_ops sunsoft3_ops = {
    .chip = "Sunsoft-3",
    .power_on = cart_layout_uxrom,
    .write = s3_write,
    .clock = s3_clock,
    .deadline = s3_deadline,
    .cpu_clocked = 1,
};

// No clock or deadline hook, since nothing on this board counts.
extern const hw_board_ops sunsoft4_ops = {
    .chip = "Sunsoft-4",
    .power_on = s4_apply,
    .write = s4_write,
    .nt_read = s4_nt_read,
    .nt_write = s4_nt_write,
};

// --- image rules -------------------------------------------------------------------------------

namespace {

int sunsoft4_ines_defaults(hw_cart_image &p, uint64_t ram, char *msg, size_t msg_size)
{
    if (p.chr == 0)
        return pl_fail(msg, msg_size, "mapper 68 needs CHR ROM");
    if (ram > 8 * CART_KB)
        return pl_fail(msg, msg_size, "mapper 68 has at most 8 KB of PRG-RAM");
    return 1;
}

int sunsoft4_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    if (!hw_cart_image_sub_at_most(p, 0, msg, msg_size) || !hw_cart_image_no_four(p, msg, msg_size))
        return 0;
    // The limit applies to volatile and battery-backed RAM added together, so 8 KB of each is
    // refused.
    if (!p.chr || p.prg_ram + p.prg_nvram > 8 * CART_KB)
        return pl_fail(msg, msg_size, "mapper 68 needs CHR ROM and at most 8 KB PRG-RAM");
    return 1;
}

} // namespace

extern const hw_board_image fme7_image = {.ines_ram_zero = cart_ines_ram_8k};
extern const hw_board_image sunsoft4_image = {
    .ines_ram_zero = cart_ines_ram_8k, .ines_defaults = sunsoft4_ines_defaults, .check = sunsoft4_check};
