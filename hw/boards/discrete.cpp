// Discrete and simple latch boards: the one-register boards built from latches and a few gates
// (beyond NROM, UxROM, CNROM, AxROM and GxROM), plus the NSF cartridge, NTDEC 2722 with its
// CPU-cycle IRQ counter and the Caltron, Active Enterprises and Camerica Quattro multicarts.
// Each board has its own write rule and operations record; boards with the same rule share one.
#include "hw/boards/hw_mapper_internal.h"

// Implements the bank switching of many small cartridge boards, all working on the one shared
// hw_cart state. A write handler returns 0 for addresses outside its range; otherwise it masks the
// value with the ROM byte where the board has a bus conflict, stores it, remaps PRG, CHR or
// mirroring, and returns 1. Power-on handlers begin with a common layout and then override slots,
// so that order matters. The hw_board_ops records bundle the handlers of a board, and the
// hw_board_image records hold the rules that fill in or reject header sizes and submappers.
uint8_t cart_bus_byte(uint16_t addr)
{
    // One entry per 4 KB slot from $8000, so $C123 uses slot 4. The entry carries flag bits beside
    // the offset, so RAM and open bus must be tested before it can index the ROM.
    const uint32_t off = hw_cart.prg_off[(addr >> 12) & 7];
    if (off & CART_PRG_RAM)
        return hw_cart.cart_ram[(off | (addr & 0xFFF)) & 0x1FFFF];
    if ((off & CART_PRG_OPEN) || !hw_cart.prg_rom)
        return cart_data_bus();
    return hw_cart.prg_rom[off | (addr & 0xFFF)];
}

// Maps a name table address to page 0 or 1. Mode 0 uses address bit 11 (horizontal), mode 1 bit 10
// (vertical), and modes 2 and 3 pin page 0 or page 1. For $2400, mode 0 gives 0 and mode 1 gives
// 1.
uint32_t cart_mirror_page(uint16_t addr)
{
    switch (hw_cart.mirroring) {
    case 0:
        return (addr >> 11) & 1;
    case 1:
        return (addr >> 10) & 1;
    case 2:
        return 0;
    default:
        return 1;
    }
}

namespace {

// Two different boards share mapper 34. Submapper 1 selects NINA-001 outright; submapper 0 is
// decided by CHR size, since more than 8 KB needs the CHR registers that BNROM lacks. Other
// submappers get the BNROM rule.
bool is_nina001(void)
{
    const hw_cart_state &c = hw_cart;
    if (c.header.submapper == 1)
        return true;
    return c.header.submapper == 0 && c.chr_len > 8192;
}

bool rom(uint16_t addr) { return addr >= 0x8000; }
bool wram(uint16_t addr) { return addr >= 0x6000 && addr < 0x8000; }

// Writes to boards with their register at $8000-$FFFF and a bus conflict.
uint8_t conflict(uint16_t addr, uint8_t v) { return v & cart_bus_byte(addr); }

// --- Color Dreams (11) and its Death Race variant (144) ----------------------------------------

void color_dreams_latch(uint8_t v)
{
    hw_cart.latch = v;
    // The low two bits pick the 32 KB PRG bank and the high nibble the 8 KB CHR bank: $52 gives
    // PRG 2 and CHR 5.
    cart_set_prg32(v & 3);
    cart_set_chr8(v >> 4);
}

int color_dreams_write(uint16_t addr, uint8_t v)
{
    if (!rom(addr))
        return 0;
    // The conflict byte is fetched before the latch remaps PRG, so it comes from the bank that was
    // visible during the write.
    color_dreams_latch(conflict(addr, v));
    return 1;
}

// Bit 0 of the written value does not reach the bus: the ROM alone decides it.
int death_race_write(uint16_t addr, uint8_t v)
{
    if (!rom(addr))
        return 0;
    // Forcing bit 0 high before the AND leaves the ROM's bit 0 unchanged: $10 written over a ROM
    // byte of $33 latches $11, not $10.
    color_dreams_latch((uint8_t)((v | 1) & cart_bus_byte(addr)));
    return 1;
}

// --- CPROM (13) ----------------------------------------------------------------------------------

void cprom_power_on(void)
{
    cart_layout_nrom();
    cart_set_chr4(1, 0);
    hw_cart.mirroring = 1;
}

// Only the upper 4 KB pattern slot switches, among four banks; the lower slot keeps what the
// power-on layout gave it.
int cprom_write(uint16_t addr, uint8_t v)
{
    if (!rom(addr))
        return 0;
    v = conflict(addr, v);
    hw_cart.latch = v;
    cart_set_chr4(1, v & 3);
    return 1;
}

// --- NSF cartridge (31): eight 4 KB PRG slots at $5FF8-$5FFF (mirrored through $5000) ----------

void nsf_power_on(void)
{
    hw_cart_state &c = hw_cart;
    // A bank count of 0 is treated as 1, because subtracting from 0 would wrap to a huge unsigned
    // bank number.
    const uint32_t last4 = (c.prg_banks4 ? c.prg_banks4 : 1) - 1;
    cart_layout_nrom();
    for (int i = 0; i < 7; i++)
        cart_set_prg4(i, 0);
    c.reg[7] = (uint8_t)(last4 & 0xFF);
    // The last 4 KB bank has to be at $F000 from the start, since the CPU fetches its reset vector
    // from $FFFC.
    cart_set_prg4(7, c.reg[7]);
}

// The low three address bits select the slot and the value is the 4 KB bank: writing 9 to $5FFA
// puts bank 9 at $A000. The range lies below ROM, so there is no bus conflict to apply.
int nsf_write(uint16_t addr, uint8_t v)
{
    if (addr < 0x5000 || addr > 0x5FFF)
        return 0;
    hw_cart.reg[addr & 7] = v;
    cart_set_prg4(addr & 7, v);
    return 1;
}

// --- BNROM / NINA-001 (34) -----------------------------------------------------------------------

int bnrom_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    // NINA-001 takes the value as written, without a bus conflict, because its registers are at
    // $7FFD-$7FFF. Its writes to $8000 and above are claimed but change nothing.
    if (is_nina001()) {
        if (addr == 0x7FFD)
            cart_set_prg32(v & 1);
        else if (addr == 0x7FFE)
            cart_set_chr4(0, v & 15);
        else if (addr == 0x7FFF)
            cart_set_chr4(1, v & 15);
        if (addr >= 0x7FFD && addr <= 0x7FFF)
            c.latch = v;
        return rom(addr) ? 1 : 0; // the three registers also land in cartridge RAM
    }
    if (!rom(addr))
        return 0;
    v = conflict(addr, v);
    c.latch = v;
    // The whole byte is passed as the bank number, with no mask for the image size here.
    cart_set_prg32(v);
    return 1;
}

// --- NTDEC 2722 (40): fixed banks, 8 KB of ROM at $6000 and a 4096-cycle IRQ counter ------------

void ntdec_power_on(void)
{
    cart_layout_nrom();
    cart_set_prg8(0, 4);
    cart_set_prg8(1, 5);
    // The slot at $C000 is the only one that ntdec_write moves; 4, 5 and 7 stay for the whole run.
    cart_set_prg8(2, 0);
    cart_set_prg8(3, 7);
}

int ntdec_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (!rom(addr))
        return 0;
    // Only the top three address bits are decoded, so each command answers throughout an 8 KB
    // range, and $C000-$DFFF does nothing.
    switch (addr & 0xE000) {
    case 0x8000:
        // Disabling also acknowledges: it drops the IRQ line and restarts the count from 0.
        c.irq_enable = 0;
        c.irq_out = 0;
        c.irq_counter16 = 0;
        break;
    case 0xA000:
        // Records the cycle that ntdec_clock must skip, so counting starts after the enabling
        // write. A repeated enable leaves both the count and the skipped cycle alone.
        if (!c.irq_enable)
            c.write_cycle = cart_cycle() + 1;
        c.irq_enable = 1;
        break;
    case 0xE000:
        c.prg = v & 7;
        cart_set_prg8(2, c.prg);
        break;
    default:
        break;
    }
    return 1;
}

// An 8 KB window of PRG-ROM from 4 KB bank ((count - 1) & 12).
int ntdec_read(uint16_t addr, uint8_t *value, int *drove)
{
    const hw_cart_state &c = hw_cart;
    if (!wram(addr))
        return 0;
    const uint32_t count = c.prg_banks4 ? c.prg_banks4 : 1;
    // With 64 KB there are 16 banks, so (15 & 12) = 12: $6000 reads bank 12 and $7000 bank 13,
    // together 8 KB bank 6. The final mask keeps the number inside smaller power-of-two images;
    // with a count of 1 both halves read bank 0.
    const uint32_t bank = (((count - 1) & 12u) + ((addr >> 12) & 1u)) & (count - 1);
    if (!c.prg_rom) {
        *drove = 0;
        // The address is still claimed without a ROM image, but drove is 0 and value is left
        // untouched.
        return 1;
    }
    *value = c.prg_rom[(bank << 12) | (addr & 0xFFFu)];
    *drove = 1;
    return 1;
}

// Counts one CPU cycle while enabled. The counter stops at 4096 instead of wrapping, so the IRQ is
// raised once and irq_out stays set until a write to $8000-$9FFF clears it.
void ntdec_clock(void)
{
    hw_cart_state &c = hw_cart;
    if (!c.irq_enable || cart_cycle() == c.write_cycle)
        return;
    if (c.irq_counter16 < 4096) {
        c.irq_counter16++;
        if (c.irq_counter16 == 4096)
            c.irq_out = 1;
    }
}

// Gives the number of counted cycles that can pass before the one that raises the IRQ: 4095 from a
// fresh counter, 0 when the next count fires. It must agree with the 4096 limit in ntdec_clock.
// $FFFF means that no IRQ is coming, either because counting is off or because it has already
// fired.
unsigned ntdec_deadline(void)
{
    const hw_cart_state &c = hw_cart;
    return (c.irq_enable && c.irq_counter16 < 4096) ? 4095u - c.irq_counter16 : 0xFFFFu;
}

// --- Caltron 6-in-1 (41): the outer register is the written address ----------------------------

void caltron_power_on(void)
{
    cart_layout_nrom();
    hw_cart.mirroring = 1;
}

int caltron_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr >= 0x6000 && addr < 0x6800) {
        // The data value is ignored here and the address carries everything: $602D gives PRG 5,
        // CHR block 1 and mirroring mode 0.
        c.prg = addr & 7;
        c.chr0 = (addr >> 3) & 3;
        c.mirroring = (addr & 0x20) ? 0 : 1;
    } else if (rom(addr)) {
        // The inner CHR latch accepts writes only while PRG bank 4-7 is selected. The conflict
        // byte is read before the remapping below, so it belongs to the bank that was mapped
        // during the write.
        if (c.prg & 4)
            c.latch = conflict(addr, v) & 3;
    } else {
        return 0;
    }
    cart_set_prg32(c.prg);
    // The outer register supplies CHR bits 2-3 and the latch bits 0-1, so block 1 with latch 2 is
    // bank 6. Changing the block keeps the old latch.
    cart_set_chr8(((uint32_t)c.chr0 << 2) | c.latch);
    return 1;
}

// --- Camerica (71) -------------------------------------------------------------------------------

int camerica_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (!rom(addr))
        return 0;
    // With a NES 2.0 header only submapper 1 has the mirroring register, at $8000-$9FFF. Older
    // headers cannot tell the boards apart, so only $9000-$9FFF counts as mirroring there and
    // $8000-$8FFF is ignored.
    const bool mirror_window =
        c.header.nes2 ? (c.header.submapper == 1 && addr < 0xA000) : (addr >= 0x9000 && addr < 0xA000);
    if (mirror_window) {
        // Bit 4 selects which single name table page is shown, not horizontal or vertical
        // mirroring.
        c.mirroring = (v & 0x10) ? 3 : 2;
    } else if (addr >= 0xC000) {
        c.latch = v;
        cart_set_prg16(0, v & 15);
    }
    return 1;
}

// --- Jaleco JF-17 (72) and JF-19 (92): rising edges of bits 7 and 6 load PRG and CHR -----------

void jaleco_edge_latch(uint16_t addr, uint8_t v, int prg_slot)
{
    hw_cart_state &c = hw_cart;
    v = conflict(addr, v);
    // The previous latch must be saved before it is overwritten, as a bank loads only when its
    // strobe goes from 0 to 1. After $00, writing $83 loads PRG 3; a following $85 loads nothing
    // until bit 7 has been written as 0. Both values compared are those after the bus conflict.
    const uint8_t old = c.latch;
    c.latch = v;
    // The two strobes are independent, and when both rise in one write the same low nibble becomes
    // both the PRG and the CHR bank.
    if ((v & 0x80) && !(old & 0x80))
        cart_set_prg16(prg_slot, v & 15);
    if ((v & 0x40) && !(old & 0x40))
        cart_set_chr8(v & 15);
}

int jf17_write(uint16_t addr, uint8_t v)
{
    if (!rom(addr))
        return 0;
    jaleco_edge_latch(addr, v, 0); // switches $8000
    return 1;
}

int jf19_write(uint16_t addr, uint8_t v)
{
    if (!rom(addr))
        return 0;
    jaleco_edge_latch(addr, v, 1); // switches $C000
    return 1;
}

// --- Irem LROG017 (77) ---------------------------------------------------------------------------

// 2 KB of CHR-ROM at $0000 and the 6 KB CHR-RAM behind the CHR-ROM at $0800-$1FFF. Without that
// RAM in the buffer the slots fall back to CHR-ROM banks, read-only.
void lrog017_chr(uint32_t bank2)
{
    hw_cart_state &c = hw_cart;
    // A 2 KB bank is two neighbouring 1 KB banks, so bank2 = 3 maps 6 and 7.
    cart_set_chr1(0, bank2 * 2);
    cart_set_chr1(1, bank2 * 2 + 1);
    c.chr_writable[0] = c.chr_writable[1] = 0;
    const bool ram = !c.chr_is_ram && c.chr_ram_len >= 6 * 1024 &&
                     (uint64_t)c.chr_ram_off + 6 * 1024 <= (uint64_t)c.chr_ram_off + c.chr_ram_len;
    for (int i = 2; i < 8; i++) {
        if (ram) {
            // CHR-RAM shares the pattern buffer with the ROM, so its offset is stored directly
            // instead of through cart_set_chr1. Slot 2 ($0800) starts at RAM offset 0 and slot 7
            // at 5120.
            c.chr_off[i] = c.chr_ram_off + (uint32_t)(i - 2) * 1024;
            c.chr_writable[i] = 1;
        } else {
            cart_set_chr1(i, (uint32_t)i);
            // Must be set on this path too, or a slot could keep the writable flag from an earlier
            // mapping.
            c.chr_writable[i] = c.chr_is_ram;
        }
    }
}

void lrog017_power_on(void)
{
    cart_layout_nrom();
    lrog017_chr(0);
}

int lrog017_write(uint16_t addr, uint8_t v)
{
    if (!rom(addr))
        return 0;
    v = conflict(addr, v);
    hw_cart.latch = v;
    cart_set_prg32(v & 15);
    lrog017_chr(v >> 4);
    return 1;
}

// --- Irem 74HC161 / Jaleco JF-16 (78) ------------------------------------------------------------

int irem_74161_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (!rom(addr))
        return 0;
    v = conflict(addr, v);
    c.latch = v;
    // $5A gives PRG 2, CHR 5 and bit 3 set. That bit means vertical or horizontal mirroring on
    // submapper 3, but a choice of single page on the others.
    cart_set_prg16(0, v & 7);
    cart_set_chr8(v >> 4);
    if (c.header.submapper == 3)
        c.mirroring = (v & 8) ? 1 : 0;
    else
        c.mirroring = (v & 8) ? 3 : 2;
    return 1;
}

// --- NINA-003/006 (79), Sachen 3015 (146) and HES (113): a register at $4100 (A8 set) ----------

bool at_4100(uint16_t addr) { return (addr & 0xE100) == 0x4100; }

int nina003_write(uint16_t addr, uint8_t v)
{
    if (!at_4100(addr))
        return 0;
    hw_cart.latch = v;
    // Bit 3 is the PRG bank and bits 0-2 the CHR bank: $0D gives PRG 1 and CHR 5.
    cart_set_prg32((v >> 3) & 1);
    cart_set_chr8(v & 7);
    return 1;
}

int hes_write(uint16_t addr, uint8_t v)
{
    if (!at_4100(addr))
        return 0;
    hw_cart.latch = v;
    cart_set_prg32((v >> 3) & 7);
    // CHR bit 3 comes from bit 6 of the value, apart from the low three. $CA gives PRG 1, CHR 8 |
    // 2 = 10 and mirroring mode 1.
    cart_set_chr8(((v >> 3) & 8) | (v & 7));
    hw_cart.mirroring = (v & 0x80) ? 1 : 0;
    return 1;
}

// --- Jaleco JF-13 (86), J87 (87), JF-10 (101), JF-11/14 (140): a register at $6000 -------------

int jf13_write(uint16_t addr, uint8_t v)
{
    if (addr < 0x6000 || addr > 0x6FFF)
        return 0;
    hw_cart.latch = v;
    cart_set_prg32((v >> 4) & 3);
    // Bit 6 becomes CHR bit 2, so $61 gives PRG 2 and CHR 4 | 1 = 5.
    cart_set_chr8(((v >> 4) & 4) | (v & 3));
    return 1;
}

// The two CHR bank bits are wired swapped.
int j87_write(uint16_t addr, uint8_t v)
{
    if (!wram(addr))
        return 0;
    hw_cart.latch = v;
    // Writing 1 selects bank 2 and writing 2 selects bank 1; 0 and 3 are unaffected by the swap.
    cart_set_chr8(((v & 1) << 1) | ((v >> 1) & 1));
    return 1;
}

int jf10_write(uint16_t addr, uint8_t v)
{
    if (!wram(addr))
        return 0;
    hw_cart.latch = v;
    cart_set_chr8(v);
    return 1;
}

int jf11_write(uint16_t addr, uint8_t v)
{
    if (!wram(addr))
        return 0;
    hw_cart.latch = v;
    cart_set_prg32((v >> 4) & 3);
    cart_set_chr8(v & 15);
    return 1;
}

// --- Sunsoft-2 on the Sunsoft-3 (89) and Sunsoft-3R (93) boards ---------------------------------

int sunsoft2_write(uint16_t addr, uint8_t v)
{
    if (!rom(addr))
        return 0;
    v = conflict(addr, v);
    hw_cart.latch = v;
    cart_set_prg16(0, (v >> 4) & 7);
    // CHR bit 3 comes from bit 7, while bit 3 of the value is the page select below. $9A gives PRG
    // 1, CHR 10 and page 1.
    cart_set_chr8(((v >> 4) & 8) | (v & 7));
    hw_cart.mirroring = (v & 8) ? 3 : 2;
    return 1;
}

void sunsoft2r_power_on(void)
{
    hw_cart_state &c = hw_cart;
    cart_layout_uxrom();
    // Starts with CHR enabled so that sunsoft2r_chr_read lets reads through before the first
    // register write.
    c.ctrl = 1;
    for (int i = 0; i < 8; i++)
        c.chr_writable[i] = c.chr_is_ram;
}

// Bit 0 enables the CHR-RAM; while it is clear the pattern reads see no RAM.
int sunsoft2r_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (!rom(addr))
        return 0;
    v = conflict(addr, v);
    c.latch = v;
    cart_set_prg16(0, (v >> 4) & 7);
    c.ctrl = v & 1;
    // Write access follows the same enable bit as reads do. The chr_is_ram test keeps CHR-ROM
    // read-only even when the bit is set.
    for (int i = 0; i < 8; i++)
        c.chr_writable[i] = (c.ctrl && c.chr_is_ram) ? 1 : 0;
    return 1;
}

// Returns 0 to decline the read while CHR is enabled. When disabled it supplies the low address
// byte instead, so $0123 reads as $23.
int sunsoft2r_chr_read(uint16_t addr, uint8_t *out)
{
    if (hw_cart.ctrl & 1)
        return 0;
    *out = (uint8_t)(addr & 0xFF);
    return 1;
}

// --- UN1ROM (94) ---------------------------------------------------------------------------------

int un1rom_write(uint16_t addr, uint8_t v)
{
    if (!rom(addr))
        return 0;
    v = conflict(addr, v);
    hw_cart.latch = v;
    // The bank sits in bits 2-4, so $14 selects bank 5.
    cart_set_prg16(0, (v >> 2) & 7);
    return 1;
}

// --- Irem TAM-S1 (97): the switchable bank is at $C000 --------------------------------------------

void tams1_power_on(void)
{
    hw_cart_state &c = hw_cart;
    // Converts the index of the last 4 KB bank to a 16 KB one: 64 small banks give 63 >> 2 = 15.
    const uint32_t last16 = ((c.prg_banks4 ? c.prg_banks4 : 1) - 1) >> 2;
    cart_layout_nrom();
    cart_set_prg16(0, last16);
    cart_set_prg16(1, 0);
}

int tams1_write(uint16_t addr, uint8_t v)
{
    // The register covers only $8000-$BFFF. Writes to $C000 and above are claimed without effect,
    // and lower ones are declined.
    if (addr < 0x8000 || addr >= 0xC000)
        return rom(addr) ? 1 : 0;
    hw_cart.latch = v;
    cart_set_prg16(1, v & 31);
    hw_cart.mirroring = (v & 0x80) ? 1 : 0;
    return 1;
}

// --- Sachen SA-008-A / Tengen 800008 (148) -------------------------------------------------------

int sa008_write(uint16_t addr, uint8_t v)
{
    if (!rom(addr))
        return 0;
    v = conflict(addr, v);
    hw_cart.latch = v;
    cart_set_prg32((v >> 3) & 1);
    cart_set_chr8(v & 7);
    return 1;
}

// --- Crazy Climber (180): the switchable bank is at $C000 -----------------------------------------

void crazy_climber_power_on(void)
{
    cart_layout_nrom();
    // Bank 0 stays fixed at $8000, the reverse of the UxROM arrangement, and writes move only the
    // upper half.
    cart_set_prg16(0, 0);
    cart_set_prg16(1, 0);
}

int crazy_climber_write(uint16_t addr, uint8_t v)
{
    if (!rom(addr))
        return 0;
    v = conflict(addr, v);
    hw_cart.latch = v;
    cart_set_prg16(1, v & 7);
    return 1;
}

// --- Sunsoft-1 (184): two 4 KB CHR banks, the upper from the second half ------------------------

void sunsoft1_power_on(void)
{
    cart_layout_nrom();
    cart_set_chr4(1, 4);
}

int sunsoft1_write(uint16_t addr, uint8_t v)
{
    if (!wram(addr))
        return 0;
    hw_cart.latch = v;
    cart_set_chr4(0, v & 7);
    // Adding 4 limits the upper slot to banks 4-7, while the lower one reaches 0-7: $25 gives
    // lower bank 5 and upper bank 6.
    cart_set_chr4(1, 4 + ((v >> 4) & 3));
    return 1;
}

// --- CNROM with copy protection (185): CHR answers only with the right key ----------------------

int cnrom_protect_write(uint16_t addr, uint8_t v)
{
    if (!rom(addr))
        return 0;
    // No bank changes here; the latched value matters only as the key tested in
    // cnrom_protect_chr_read.
    hw_cart.latch = conflict(addr, v);
    return 1;
}

// Submappers 4-7 want the key (latch & 3) = submapper - 4; submapper 0 enables CHR after two
// reads of the picture data port. A disabled CHR reads back the low address bits with bit 0 set.
int cnrom_protect_chr_read(uint16_t addr, uint8_t *out)
{
    const hw_cart_state &c = hw_cart;
    const unsigned sub = c.header.submapper;
    bool enabled = true;
    if (sub >= 4 && sub <= 7)
        enabled = (c.latch & 3u) == sub - 4;
    else if (sub == 0)
        enabled = c.chr_read_count > 2;
    if (enabled)
        return 0;
    *out = (uint8_t)((addr & 0xFF) | 1);
    return 1;
}

void cnrom_protect_data_read(void)
{
    // The count saturates at 255, since wrapping to 0 would lock CHR again in the middle of a
    // game.
    if (hw_cart.chr_read_count < 255)
        hw_cart.chr_read_count++;
}

// --- Active Enterprises (228) --------------------------------------------------------------------

// The layout follows the written address (latch = bits 0-7, chr1 = bits 8-15) and the written
// value (chr0).
void active_apply(void)
{
    hw_cart_state &c = hw_cart;
    const uint16_t a = (uint16_t)((c.chr1 << 8) | c.latch);
    const bool image_1_5mb = c.prg_len == 1536u * 1024;
    const uint32_t chip = (a >> 11) & 3;
    // Each chip holds 32 banks of 16 KB. A 1.5 MB image has no chip 2 and stores chip 3 as its
    // third 512 KB, hence base 64 instead of 96.
    const uint32_t base = (image_1_5mb && chip == 3) ? 64 : chip * 32;
    // Address bits 6-10 form the bank within the chip. For $8943 the chip is 1 and the inner bank
    // 5, giving 32 + 5 = 37; with bit 5 clear, the pair 36 and 37 is mapped.
    const uint32_t bank = base + ((((uint32_t)a >> 8) & 7) << 2 | (((uint32_t)a >> 6) & 3));
    if (a & 0x20) {
        cart_set_prg16(0, bank);
        cart_set_prg16(1, bank);
    } else {
        cart_set_prg16(0, bank & ~1u);
        cart_set_prg16(1, bank | 1u);
    }
    // Has to follow the PRG calls above, because it replaces the offsets they set. Reads through
    // cart_bus_byte then return the data bus value.
    if (image_1_5mb && chip == 2)
        for (int i = 0; i < 8; i++)
            c.prg_off[i] = CART_PRG_OPEN;
    c.mirroring = (a & 0x2000) ? 0 : 1;
    cart_set_chr8(((uint32_t)(a & 15) << 2) | (c.chr0 & 3u));
}

void active_power_on(void)
{
    hw_cart_state &c = hw_cart;
    cart_layout_nrom();
    c.latch = 0;
    c.chr0 = 0;
    // Together with latch 0 this equals a write of 0 to $8000: PRG banks 0 and 1, CHR bank 0.
    c.chr1 = 0x80;
    active_apply();
}

int active_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (!rom(addr))
        return 0;
    // The address is the main register and only two data bits are used, so no bus conflict is
    // applied.
    c.latch = addr & 0xFF;
    c.chr1 = (uint8_t)(addr >> 8);
    c.chr0 = v & 3;
    active_apply();
    return 1;
}

// --- Camerica Quattro (232) ----------------------------------------------------------------------

void quattro_apply(void)
{
    // ctrl holds the 64 KB block already shifted to 0, 4, 8 or 12, and prg the bank inside it. The
    // upper half always shows bank 3 of the block, so it moves when the block changes.
    cart_set_prg16(0, (uint32_t)hw_cart.ctrl | hw_cart.prg);
    cart_set_prg16(1, (uint32_t)hw_cart.ctrl | 3u);
}

void quattro_power_on(void)
{
    cart_layout_nrom();
    hw_cart.ctrl = hw_cart.prg = 0;
    quattro_apply();
}

int quattro_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (!rom(addr))
        return 0;
    if (addr < 0xC000) {
        // Submapper 1 has the two block bits swapped: $08 selects the block at bank 8 there but at
        // bank 4 otherwise, and $10 does the opposite.
        if (c.header.submapper == 1)
            c.ctrl = (uint8_t)((((v >> 4) & 1) << 2) | (v & 8));
        else
            c.ctrl = (uint8_t)((v >> 1) & 0x0C);
    } else {
        c.prg = v & 3;
    }
    quattro_apply();
    return 1;
}

} // namespace

// A null power_on is the NROM layout.
extern const hw_board_ops color_dreams_ops = {.chip = "Color Dreams", .write = color_dreams_write};
// A const object at namespace scope has internal linkage in C++ unless declared extern, and these
// records must be reachable from other source files.
extern const hw_board_ops death_race_ops = {.chip = "Color Dreams (Death Race)", .write = death_race_write};
extern const hw_board_ops cprom_ops = {.chip = "CPROM", .power_on = cprom_power_on, .write = cprom_write};
extern const hw_board_ops nsf_ops = {.chip = "NSF cartridge", .power_on = nsf_power_on, .write = nsf_write};
extern const hw_board_ops bnrom_ops = {.chip = "BNROM / NINA-001", .write = bnrom_write};
// The one record here with a clock and a deadline. Both read the counter that the write handler
// controls, so the three have to change together.
extern const hw_board_ops ntdec2722_ops = {
    .chip = "NTDEC 2722",
    .power_on = ntdec_power_on,
    .write = ntdec_write,
    .read = ntdec_read,
    .clock = ntdec_clock,
    .deadline = ntdec_deadline,
    .cpu_clocked = 1,
};
extern const hw_board_ops caltron_ops = {
    .chip = "Caltron 6-in-1", .power_on = caltron_power_on, .write = caltron_write};
extern const hw_board_ops camerica_ops = {.chip = "Camerica", .power_on = cart_layout_uxrom, .write = camerica_write};
extern const hw_board_ops jf17_ops = {.chip = "Jaleco JF-17", .power_on = cart_layout_uxrom, .write = jf17_write};
extern const hw_board_ops jf19_ops = {.chip = "Jaleco JF-19", .power_on = cart_layout_uxrom, .write = jf19_write};
extern const hw_board_ops lrog017_ops = {.chip = "Irem LROG017", .power_on = lrog017_power_on, .write = lrog017_write};
extern const hw_board_ops irem_74161_ops = {
    .chip = "Irem 74HC161 / Jaleco JF-16", .power_on = cart_layout_uxrom, .write = irem_74161_write};
extern const hw_board_ops nina003_ops = {.chip = "NINA-003/006 / Sachen 3015", .write = nina003_write};
extern const hw_board_ops hes_ops = {.chip = "HES", .write = hes_write};
extern const hw_board_ops jf13_ops = {.chip = "Jaleco JF-13", .write = jf13_write};
extern const hw_board_ops j87_ops = {.chip = "J87", .write = j87_write};
extern const hw_board_ops jf10_ops = {.chip = "Jaleco JF-10", .write = jf10_write};
extern const hw_board_ops jf11_ops = {.chip = "Jaleco JF-11/14", .write = jf11_write};
extern const hw_board_ops sunsoft2_ops = {
    .chip = "Sunsoft-2 (Sunsoft-3 board)", .power_on = cart_layout_uxrom, .write = sunsoft2_write};
extern const hw_board_ops sunsoft2r_ops = {
    .chip = "Sunsoft-2 (Sunsoft-3R board)",
    .power_on = sunsoft2r_power_on,
    .write = sunsoft2r_write,
    .chr_read = sunsoft2r_chr_read,
};
extern const hw_board_ops un1rom_ops = {.chip = "UN1ROM", .power_on = cart_layout_uxrom, .write = un1rom_write};
extern const hw_board_ops tams1_ops = {.chip = "Irem TAM-S1", .power_on = tams1_power_on, .write = tams1_write};
extern const hw_board_ops sa008_ops = {.chip = "Sachen SA-008-A / Tengen 800008", .write = sa008_write};
extern const hw_board_ops crazy_climber_ops = {
    .chip = "Crazy Climber", .power_on = crazy_climber_power_on, .write = crazy_climber_write};
extern const hw_board_ops sunsoft1_ops = {.chip = "Sunsoft-1", .power_on = sunsoft1_power_on, .write = sunsoft1_write};
// The three hooks cooperate: write stores the key, ppu_data_read counts the port reads, and
// chr_read consults one or the other by submapper.
extern const hw_board_ops cnrom_protect_ops = {
    .chip = "CNROM + copy protection",
    .write = cnrom_protect_write,
    .ppu_data_read = cnrom_protect_data_read,
    .chr_read = cnrom_protect_chr_read,
};
extern const hw_board_ops active_ops = {
    .chip = "Active Enterprises", .power_on = active_power_on, .write = active_write};
extern const hw_board_ops quattro_ops = {
    .chip = "Camerica Quattro", .power_on = quattro_power_on, .write = quattro_write};

// --- image rules ----------------------------------------------------------------------------------

namespace {

constexpr uint64_t KB = CART_KB;

// NINA-001 (BNROM's number with more than 8 KB of CHR ROM): byte 8 = 0 means 8 KB.
uint64_t bnrom_ines_ram_zero(const hw_cart_image &p) { return p.chr > 8 * KB ? 8 * KB : 0; }

int cprom_ines_defaults(hw_cart_image &p, uint64_t, char *, size_t)
{
    // 16 KB covers the four 4 KB banks that cprom_write can select. An image with CHR ROM is left
    // as it is.
    if (p.chr == 0)
        p.chr_ram = 16 * KB;
    return 1;
}

// LROG017 (77): CHR ROM, 8 KB of CHR-RAM beside it and four-screen name tables.
int lrog017_ines_defaults(hw_cart_image &p, uint64_t, char *msg, size_t msg_size)
{
    if (p.chr == 0)
        return pl_fail(msg, msg_size, "mapper 77 needs CHR ROM");
    p.chr_ram = 8 * KB;
    p.four_screen = true;
    return 1;
}

int lrog017_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    if (!cart_image_chr_rom_and_ram(p, 32 * KB, msg, msg_size))
        return 0;
    // 512 KB is sixteen 32 KB banks, the reach of the four PRG bits in lrog017_write.
    if (!p.four_screen || p.prg > 512 * KB)
        return pl_fail(msg, msg_size, "mapper 77 needs four-screen mirroring and at most 512 KB PRG");
    return 1;
}

int cnrom_protect_ines_defaults(hw_cart_image &p, uint64_t, char *msg, size_t msg_size)
{
    if (p.chr != 8 * KB)
        return pl_fail(msg, msg_size, "mapper 185 needs exactly 8 KB of CHR ROM");
    return 1;
}

int cnrom_protect_nes2_defaults(hw_cart_image &p) { return p.submapper == 0; }

int cnrom_protect_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    const unsigned sub = p.submapper;
    // Submappers 1-3 and those above 7 have no key defined in cnrom_protect_chr_read, which would
    // leave CHR permanently enabled for them.
    if (sub != 0 && (sub < 4 || sub > 7))
        return pl_fail(msg, msg_size, "mapper 185 submapper %u is not supported", sub);
    // The board never switches banks, so 32 KB of PRG and 8 KB of CHR are all it can address.
    if (p.chr != 8 * KB || p.prg_ram + p.prg_nvram || p.chr_ram + p.chr_nvram || p.prg > 32 * KB)
        return pl_fail(msg, msg_size, "mapper 185 needs 8 KB CHR ROM, no RAM and at most 32 KB PRG");
    return 1;
}

// Irem 74HC161 / Jaleco JF-16 (78): an old header's four-screen flag means submapper 3.
void irem_74161_ines_unmatched(hw_cart_image &p, unsigned)
{
    // The flag is cleared once translated, because submapper 3 controls its mirroring through bit
    // 3 of the register.
    if (p.four_screen) {
        p.submapper = 3;
        p.four_screen = false;
    }
}

int irem_74161_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    const unsigned sub = p.submapper;
    if (sub == 0 || sub == 1 || sub == 3)
        return 1;
    return pl_fail(msg, msg_size, "mapper 78 submapper %u is not supported", sub);
}

int ntdec2722_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    if (!hw_cart_image_sub_at_most(p, 0, msg, msg_size) || !hw_cart_image_no_four(p, msg, msg_size))
        return 0;
    // 64 KB provides exactly the 8 KB banks 0-7 that the fixed slots and the 3-bit register name.
    // PRG-RAM is refused because ntdec_read answers $6000-$7FFF from ROM.
    if (p.prg != 64 * KB || p.chr + p.chr_ram + p.chr_nvram > 8 * KB || p.prg_ram + p.prg_nvram)
        return pl_fail(msg, msg_size, "mapper 40 needs 64 KB PRG, at most 8 KB CHR and no PRG-RAM");
    return 1;
}

} // namespace

// Submapper 1 forces NINA-001 and 2 forces BNROM, as is_nina001 decides; 0 leaves the choice to
// CHR size.
extern const hw_board_image bnrom_image = {.ines_ram_zero = bnrom_ines_ram_zero, .max_submapper = 2};
extern const hw_board_image cprom_image = {.ines_defaults = cprom_ines_defaults};
extern const hw_board_image lrog017_image = {
    .ines_defaults = lrog017_ines_defaults, .check = lrog017_check, .chr_rom_and_ram = 1};
extern const hw_board_image cnrom_protect_image = {.ines_defaults = cnrom_protect_ines_defaults,
                                                   .nes2_defaults = cnrom_protect_nes2_defaults,
                                                   .check = cnrom_protect_check};
extern const hw_board_image irem_74161_image = {.ines_unmatched = irem_74161_ines_unmatched, .check = irem_74161_check};
extern const hw_board_image ntdec2722_image = {.check = ntdec2722_check};
extern const hw_board_image sub1_image = {.max_submapper = 1}; // Camerica (71), Quattro (232)
