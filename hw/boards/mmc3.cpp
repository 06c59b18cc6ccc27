// MMC3 (4) with TxSROM (118) and TQROM (119), the Namco 118 family (88, 95, 154, 206) that reuses
// its bank logic, Tengen RAMBO-1 (64, 158) and the A12 counter of Taito TC0690 (48).
#include "hw/boards/hw_mapper_internal.h"
#include "platform/pl_env.h"

#include <cstdio>
#include <cstdlib>

// Turns register writes into PRG and CHR mappings for several related chips and runs the counters
// behind their interrupts. One write entry picks a handler by mapper number; the handlers store
// values in hw_cart and, where banking changes, call one of three apply functions that rebuild the
// banks from the registers. Picture addresses pass through one A12 edge filter to a counter, which
// either raises irq_out or starts a delay that the CPU clock hook counts down. The records near
// the end share these functions and differ in flags, so a change to a shared function reaches
// several boards.
static bool is_namco118(int mapper) { return mapper == 88 || mapper == 95 || mapper == 154 || mapper == 206; }
static bool is_rambo(int mapper) { return mapper == 64 || mapper == 158; }

// --- MMC3 apply --------------------------------------------------------------------------------

// TQROM: a CHR register value with bit 6 set selects the CHR-RAM behind the CHR-ROM.
static void mmc3_chr_slot(int slot, uint32_t v)
{
    hw_cart_state &c = hw_cart;
    if (c.mapper == 119) {
        // The low three bits pick a 1 KB page of the RAM: 0x45 maps chr_ram_off + 5120 as
        // writable, while 0x05 maps ROM bank 5 as read-only.
        if (v & 0x40) {
            c.chr_off[slot] = c.chr_ram_off + ((v & 7) << 10);
            c.chr_writable[slot] = 1;
        } else {
            cart_set_chr1(slot, v & 0x3F);
            // The slot may have held RAM before, so its write flag has to be cleared when ROM
            // moves in.
            c.chr_writable[slot] = 0;
        }
        return;
    }
    cart_set_chr1(slot, v);
    c.chr_writable[slot] = c.chr_is_ram;
}

void mmc3_apply(void)
{
    hw_cart_state &c = hw_cart;
    // A bank count of zero is taken as one, which keeps the subtraction from wrapping round.
    const uint32_t last4 = (c.prg_banks4 ? c.prg_banks4 : 1) - 1;
    const uint8_t *r = c.reg;

    // PRG: 8 KB banks as pairs of 4 KB banks.
    if (c.mapper == 206 && c.header.submapper == 1) {
        for (int i = 0; i < 8; i++)
            cart_set_prg4(i, (uint32_t)i);
    } else {
        // Clearing bits finds the last four 4 KB banks: with 64 banks the pairs are 60, 61 and 62,
        // 63. With only two banks both pairs become 0, 1, so a small image repeats where a
        // subtraction would go below zero.
        const uint32_t second_last[2] = {last4 & ~3u, last4 & ~2u};
        const uint32_t last[2] = {last4 & ~1u, last4};
        auto put8 = [](int slot8, uint32_t n) { cart_set_prg8(slot8, n); };
        auto put_fixed = [](int slot8, const uint32_t pair[2]) {
            cart_set_prg4(slot8 * 2, pair[0]);
            cart_set_prg4(slot8 * 2 + 1, pair[1]);
        };
        // Bit 6 exchanges slots 0 and 2. Slot 1 keeps r[7] and slot 3 keeps the last bank either
        // way, so the CPU vectors do not move.
        if (!(c.bank_select & 0x40)) {
            put8(0, r[6]);
            put8(1, r[7]);
            put_fixed(2, second_last);
        } else {
            put_fixed(0, second_last);
            put8(1, r[7]);
            put8(2, r[6]);
        }
        put_fixed(3, last);
    }

    // CHR: the 2 KB half and the 1 KB half.
    uint32_t two[4], one[4];
    // These boards draw the 2 KB half from the first 64 KB of CHR and the 1 KB half from the
    // second: r[2] = 5 gives bank 0x45.
    if (c.mapper == 88 || c.mapper == 154) {
        two[0] = r[0] & 0x3E;
        two[1] = (r[0] & 0x3E) | 1;
        two[2] = r[1] & 0x3E;
        two[3] = (r[1] & 0x3E) | 1;
        for (int i = 0; i < 4; i++)
            one[i] = (r[2 + i] & 0x3Fu) | 0x40u;
    } else {
        // A 2 KB bank is an even and odd pair of 1 KB banks, so bit 0 of the register has no
        // effect: both 6 and 7 give banks 6 and 7.
        two[0] = r[0] & 0xFE;
        two[1] = r[0] | 1;
        two[2] = r[1] & 0xFE;
        two[3] = r[1] | 1;
        for (int i = 0; i < 4; i++)
            one[i] = r[2 + i];
    }
    // Bit 7 exchanges the halves: the 2 KB banks move to slots 4-7 and the 1 KB banks to slots
    // 0-3.
    const int two_base = (c.bank_select & 0x80) ? 4 : 0;
    const int one_base = 4 - two_base;
    for (int i = 0; i < 4; i++) {
        mmc3_chr_slot(two_base + i, two[i]);
        mmc3_chr_slot(one_base + i, one[i]);
    }
}

// --- TC0690 (48) banking -----------------------------------------------------------------------

static void tc0690_apply(void)
{
    hw_cart_state &c = hw_cart;
    const uint32_t last4 = (c.prg_banks4 ? c.prg_banks4 : 1) - 1;
    cart_set_prg8(0, c.reg[0] & 0x3F);
    cart_set_prg8(1, c.reg[1] & 0x3F);
    cart_set_prg4(4, last4 & ~3u);
    cart_set_prg4(5, last4 & ~2u);
    cart_set_prg4(6, last4 & ~1u);
    cart_set_prg4(7, last4);
    // These registers count in 2 KB units, unlike the MMC3's: reg[2] = 5 gives 1 KB banks 10 and
    // 11.
    cart_set_chr1(0, c.reg[2] * 2u);
    cart_set_chr1(1, c.reg[2] * 2u + 1);
    cart_set_chr1(2, c.reg[3] * 2u);
    cart_set_chr1(3, c.reg[3] * 2u + 1);
    for (int i = 0; i < 4; i++)
        cart_set_chr1(4 + i, c.reg[4 + i]);
    for (int i = 0; i < 8; i++)
        c.chr_writable[i] = c.chr_is_ram;
    c.mirroring = (c.mirror_reg & 0x40) ? 0 : 1;
}

// --- RAMBO-1 apply -----------------------------------------------------------------------------

void rambo_apply(void)
{
    hw_cart_state &c = hw_cart;
    const uint8_t *r = c.rambo_reg;
    const uint32_t last4 = (c.prg_banks4 ? c.prg_banks4 : 1) - 1;
    // The third switchable bank comes from r[15]. Bit 6 turns the order 6, 7, 15 into 15, 7, 6,
    // and the last 8 KB stays fixed.
    if (!(c.bank_select & 0x40)) {
        cart_set_prg8(0, r[6]);
        cart_set_prg8(1, r[7]);
        cart_set_prg8(2, r[15]);
    } else {
        cart_set_prg8(0, r[15]);
        cart_set_prg8(1, r[7]);
        cart_set_prg8(2, r[6]);
    }
    cart_set_prg4(6, last4 & ~1u);
    cart_set_prg4(7, last4);

    uint32_t first[4];
    // Bit 5 splits the 2 KB pairs by taking the second half from r[8] or r[9]: with r[0] = 4 and
    // r[8] = 9 the slots get 4 and 9 instead of 4 and 5.
    if (c.bank_select & 0x20) {
        first[0] = r[0];
        first[1] = r[8];
        first[2] = r[1];
        first[3] = r[9];
    } else {
        first[0] = r[0] & 0xFE;
        first[1] = r[0] | 1;
        first[2] = r[1] & 0xFE;
        first[3] = r[1] | 1;
    }
    const int first_base = (c.bank_select & 0x80) ? 4 : 0;
    const int other_base = 4 - first_base;
    // Collected by final slot first, because board 158 also needs the value each slot ended up
    // with, after the halves may have changed places.
    uint32_t values[8];
    for (int i = 0; i < 4; i++) {
        values[first_base + i] = first[i];
        values[other_base + i] = r[2 + i];
    }
    for (int i = 0; i < 8; i++) {
        cart_set_chr1(i, values[i]);
        c.chr_writable[i] = c.chr_is_ram;
    }
    if (c.mapper == 158) {
        for (int i = 0; i < 8; i++)
            c.rambo_nt_page[i] = (uint8_t)((values[i] >> 7) & 1);
    } else {
        c.mirroring = (c.mirror_reg & 1) ? 0 : 1;
    }
}

// --- power-on ----------------------------------------------------------------------------------

void mmc3_family_power_on(void)
{
    hw_cart_state &c = hw_cart;
    const int m = c.mapper;
    // The power-on of hw_cart_power_on already zeroed the register block.
    if (m == 4 || m == 118 || m == 119) {
        c.reg[7] = 1;
        c.wram_readable = c.wram_writable = 1; // enabled until the game writes $A001
        mmc3_apply();
        // mmc3_apply does not touch mirroring, so the starting value has to be set here.
        c.mirroring = 1;
    } else if (is_namco118(m)) {
        c.reg[7] = 1;
        mmc3_apply();
        if (m == 154)
            c.mirroring = 2;
    } else if (is_rambo(m)) {
        rambo_apply();
    } else { // 48
        tc0690_apply();
    }
}

// --- register writes ---------------------------------------------------------------------------

static int mmc3_write(uint16_t addr, uint8_t value)
{
    hw_cart_state &c = hw_cart;
    // Only A0 and A13-A15 are decoded, so registers repeat through each 8 KB block: $9FFF acts as
    // $8001.
    switch (addr & 0xE001) {
    case 0x8000:
        c.bank_select = value;
        mmc3_apply();
        break;
    case 0x8001:
        c.reg[c.bank_select & 7] = value;
        mmc3_apply();
        break;
    case 0xA000:
        c.mirror_reg = value;
        // Board 118 takes its nametable pages from the CHR registers in mmc3_family_nt_a10, so the
        // value is only stored.
        if (c.mapper != 118)
            c.mirroring = (value & 1) ? 0 : 1;
        break;
    case 0xA001:
        c.ram_protect = value;
        c.wram_readable = (value & 0x80) ? 1 : 0;
        // Bit 7 enables the RAM and bit 6 protects it: 0x80 allows reads and writes, 0xC0 reads
        // only, 0x00 neither.
        c.wram_writable = ((value & 0xC0) == 0x80) ? 1 : 0;
        break;
    case 0xC000:
        c.irq_latch = value;
        break;
    case 0xC001:
        // Nothing is loaded yet; the next counted A12 rise copies the latch into the counter.
        c.irq_counter = 0;
        c.irq_reload = 1;
        break;
    case 0xE000:
        // Disabling also acknowledges: irq_out falls with the enable flag, while $E001 sets the
        // flag alone.
        c.irq_enable = 0;
        c.irq_out = 0;
        break;
    case 0xE001:
        c.irq_enable = 1;
        break;
    }
    return 1;
}

static int namco118_write(uint16_t addr, uint8_t value)
{
    hw_cart_state &c = hw_cart;
    // Comes before the address test, so a write at $A000 or above still changes mirroring although
    // it leaves the banks alone.
    if (c.mapper == 154)
        c.mirroring = (value & 0x40) ? 3 : 2;
    if (addr >= 0xA000)
        return 1;
    if (!(addr & 1)) {
        // Keeping three bits holds bits 6 and 7 at zero, so mmc3_apply does not exchange the PRG
        // slots or CHR halves for this family.
        c.bank_select = value & 7;
    } else {
        c.reg[c.bank_select & 7] = value & ((c.bank_select & 7) < 6 ? 0x3F : 0x0F);
    }
    mmc3_apply();
    return 1;
}

static int rambo_write(uint16_t addr, uint8_t value)
{
    hw_cart_state &c = hw_cart;
    switch (addr & 0xE001) {
    case 0x8000:
        c.bank_select = value;
        rambo_apply();
        break;
    case 0x8001:
        c.rambo_reg[c.bank_select & 0x0F] = value;
        rambo_apply();
        break;
    case 0xA000:
        c.mirror_reg = value;
        rambo_apply();
        break;
    case 0xC000:
        c.irq_latch = value;
        break;
    case 0xC001:
        // The counter itself is left alone until its next clock. Bit 0 selects counting CPU cycles
        // instead of A12 rises, and the cleared prescaler makes the first such clock come on the
        // fourth call of mmc3_family_clock.
        c.irq_reload = 1;
        c.rambo_cpu_mode = value & 1;
        c.rambo_prescaler = 0;
        break;
    case 0xE000:
        c.irq_enable = 0;
        c.irq_out = 0;
        // Cancels a delay still running; mmc3_family_clock does not test irq_enable and would
        // raise the interrupt after it was disabled.
        c.rambo_irq_delay = 0;
        break;
    case 0xE001:
        c.irq_enable = 1;
        break;
    }
    return 1;
}

static int tc0690_write(uint16_t addr, uint8_t value)
{
    hw_cart_state &c = hw_cart;
    switch (addr & 0xE003) {
    case 0x8000:
    case 0x8001:
    case 0x8002:
    case 0x8003:
        c.reg[addr & 3] = value;
        tc0690_apply();
        break;
    case 0xA000:
    case 0xA001:
    case 0xA002:
    case 0xA003:
        c.reg[4 + (addr & 3)] = value;
        tc0690_apply();
        break;
    case 0xC000:
        // Stored inverted, so a written 0xF0 makes the counter start from 0x0F.
        c.irq_latch = (uint8_t)~value;
        break;
    case 0xC001:
        c.irq_counter = 0;
        c.irq_reload = 1;
        break;
    case 0xC002:
        c.irq_enable = 1;
        break;
    case 0xC003:
        c.irq_enable = 0;
        c.irq_out = 0;
        // On this board the field counts down the interrupt delay, so clearing it cancels an
        // interrupt not yet raised.
        c.latch = 0;
        break;
    case 0xE000:
        c.mirror_reg = value;
        tc0690_apply();
        break;
    }
    return 1;
}

int mmc3_family_write(uint16_t addr, uint8_t value)
{
    if (addr < 0x8000)
        return 0; // $6000-$7FFF: the common cartridge-RAM path
    const int m = hw_cart.mapper;
    if (is_rambo(m))
        return rambo_write(addr, value);
    if (is_namco118(m))
        return namco118_write(addr, value);
    if (m == 48)
        return tc0690_write(addr, value);
    return mmc3_write(addr, value);
}

// --- IRQ counters ------------------------------------------------------------------------------

static int trace_state = -1; // -1 not read yet, 0 off, 1 on (REZ_MMC3_TRACE, read once)

static void mmc3_trace(void)
{
    if (trace_state < 0)
        trace_state = pl_env_is_set("REZ_MMC3_TRACE");
    if (!trace_state)
        return;
    unsigned sl = 0, dot = 0, vbus = 0, tc = 0;
    cart_trace_position(&sl, &dot, &vbus, &tc);
    fprintf(stderr, "MMC3 clk tc=%u sl=%u dot=%u ctr=%02X out=%u vbus=%04X\n", tc, sl, dot, hw_cart.irq_counter,
            hw_cart.irq_out, vbus);
}

// Returns 1 when a rising edge of picture A12 counts (it was low for at least 3 CPU cycles).
static int a12_edge(uint16_t addr, uint64_t cycle)
{
    hw_cart_state &c = hw_cart;
    if (!(addr & 0x1000)) {
        // The time is noted on the fall alone; later addresses with A12 low must not restart the
        // measurement.
        if (c.a12) {
            c.a12 = 0;
            c.a12_low_cycle = cycle;
        }
        return 0;
    }
    if (c.a12)
        return 0;
    c.a12 = 1;
    // With a fall at cycle 100, a rise at 102 is ignored and one at 103 counts. An ignored rise
    // still sets a12, so A12 has to fall again before another can count.
    return (cycle - c.a12_low_cycle) > 2;
}

static void mmc3_clock_counter(void)
{
    hw_cart_state &c = hw_cart;
    // A latch of 5 loads on the first clock and reaches zero on the sixth. The zero test below
    // follows the load, so a latch of 0 requests an interrupt on each counted rise while enabled.
    if (c.irq_counter != 0 && c.irq_reload == 0)
        c.irq_counter--;
    else
        c.irq_counter = c.irq_latch;
    c.irq_reload = 0;
    if (c.irq_counter == 0 && c.irq_enable == 1) {
        if (c.mapper == 48) {
            // The request starts a wait of 22 CPU cycles, counted by mmc3_family_clock. A running
            // wait or an unacknowledged interrupt is not restarted.
            if (c.latch == 0 && c.irq_out == 0)
                c.latch = 22;
        } else {
            c.irq_out = 1;
        }
    }
    mmc3_trace();
}

static void rambo_clock_counter(void)
{
    hw_cart_state &c = hw_cart;
    // A forced reload sets bit 0 of a nonzero latch, so 4 loads 5, while the reload on reaching
    // zero takes the latch unchanged.
    if (c.irq_reload)
        c.irq_counter = c.irq_latch ? (uint8_t)(c.irq_latch | 1) : 0;
    else if (c.irq_counter)
        c.irq_counter--;
    else
        c.irq_counter = c.irq_latch;
    c.irq_reload = 0;
}

void mmc3_family_a12(uint16_t addr, uint64_t cycle)
{
    const int m = hw_cart.mapper;
    if (is_namco118(m))
        return; // no IRQ counter
    if (is_rambo(m)) {
        hw_cart_state &c = hw_cart;
        // Called before the mode test, so a12 and its low time stay current while the counter runs
        // on CPU cycles.
        int counted = a12_edge(addr, cycle);
        if (!counted || c.rambo_cpu_mode)
            return;
        rambo_clock_counter();
        if (c.irq_counter == 0 && c.irq_out == 0 && c.irq_enable == 1 && c.rambo_irq_delay == 0)
            c.rambo_irq_delay = 2;
        return;
    }
    if (a12_edge(addr, cycle))
        mmc3_clock_counter();
}

void mmc3_family_clock(void)
{
    hw_cart_state &c = hw_cart;
    const int m = c.mapper;
    if (m == 48) {
        if (c.latch) {
            c.latch--;
            if (c.latch == 0)
                c.irq_out = 1;
        }
        return;
    }
    if (!is_rambo(m))
        return;
    // Handled before the counter is clocked, so a delay of 1 set further down expires on the next
    // CPU cycle and not within this call.
    if (c.rambo_irq_delay) {
        c.rambo_irq_delay--;
        if (c.rambo_irq_delay == 0)
            c.irq_out = 1;
    }
    if (c.rambo_cpu_mode) {
        c.rambo_prescaler = (uint8_t)((c.rambo_prescaler + 1) & 3);
        if (c.rambo_prescaler == 0) {
            rambo_clock_counter();
            if (c.irq_counter == 0 && c.irq_out == 0 && c.irq_enable == 1 && c.rambo_irq_delay == 0)
                c.rambo_irq_delay = 1;
        }
    }
}

// --- nametable pages ---------------------------------------------------------------------------

int mmc3_family_nt_a10(uint16_t addr, uint32_t *page)
{
    const hw_cart_state &c = hw_cart;
    const unsigned q = (addr >> 10) & 3;
    switch (c.mapper) {
    case 118: {
        // The page is bit 7 of the CHR register that serves pattern slots 0-3, so it follows the
        // exchange of halves: quarter 3 uses reg[1] normally and reg[5] with bank_select bit 7
        // set.
        uint8_t v;
        if (!(c.bank_select & 0x80))
            v = c.reg[q < 2 ? 0 : 1];
        else
            v = c.reg[2 + q];
        *page = (v >> 7) & 1;
        return 1;
    }
    case 158:
        *page = c.rambo_nt_page[q] & 1;
        return 1;
    // Bit 5 of the two 2 KB CHR registers gives the page: reg[0] for the upper two nametables,
    // reg[1] for the lower two.
    case 95:
        *page = (c.reg[(q & 2) ? 1 : 0] >> 5) & 1;
        return 1;
    // Leaves *page unwritten; the return value tells the caller that the board makes no choice.
    default:
        return 0;
    }
}

namespace {
void mmc3_ppu_addr(uint16_t addr) { mmc3_family_a12(addr, cart_cycle()); }

// One set of operations for the family; the records differ in the chip, in the span renderer's
// A12 reports (the MMC3 rule with the reported cycle, or the watched address at that cycle) and
// in the CPU-cycle clock.
// With the background at $0000 and 8x8 sprites, the plain MMC3 (board 4) sees at most one counted
// A12 rise in the sprite fetches (the first sprite pattern fetch of the table at $1000); that rise
// may not raise the IRQ.
int mmc3_sprite_fetches_unobserved(unsigned bg_table, unsigned sprite16, unsigned sprite_table)
{
    const hw_cart_state &c = hw_cart;
    if (!hw_board_now().mmc3_counter || bg_table || sprite16)
        return 0;
    if (!sprite_table || !c.irq_enable)
        return 1;
    // Predicts the next step of mmc3_clock_counter without changing state, so the two must agree.
    // Counter 1 would become 0 and returns 0; counter 0 with latch 8 would reload to 8 and returns
    // 1.
    const unsigned next = (c.irq_counter == 0 || c.irq_reload) ? c.irq_latch : c.irq_counter - 1u;
    return next != 0;
}

// Builds each record at compile time. ppu_addr stamps an address with the current cycle, while
// picture_addr takes the cycle from its caller; both end in the same A12 filter.
constexpr hw_board_ops mmc3_record(const char *chip, bool a12_rule, uint8_t cpu_clocked, bool mmc3 = false)
{
    return {
        .chip = chip,
        .power_on = mmc3_family_power_on,
        .write = mmc3_family_write,
        .clock = cpu_clocked ? mmc3_family_clock : nullptr,
        .ppu_addr = mmc3_ppu_addr,
        .picture_addr = a12_rule ? mmc3_family_a12 : nullptr,
        .nt_a10 = mmc3_family_nt_a10,
        .cpu_clocked = cpu_clocked,
        .a12_watch = 1,
        .sprite_fetches_unobserved = mmc3 ? mmc3_sprite_fetches_unobserved : nullptr,
    };
}
} // namespace

extern const hw_board_ops mmc3_ops = mmc3_record("MMC3", true, 0, true); // 4, 118, 119
extern const hw_board_ops namco118_ops = mmc3_record("Namco 118", false, 0);
extern const hw_board_ops tc0690_ops = mmc3_record("Taito TC0690", true, 1);
extern const hw_board_ops rambo1_ops = mmc3_record("Tengen RAMBO-1", false, 1);

// --- image rules -------------------------------------------------------------------------------

namespace {

int txsrom_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    // The second rule runs only if the first passes, so it cannot replace the first one's message.
    return hw_cart_image_sub_at_most(p, 0, msg, msg_size) && hw_cart_image_no_four(p, msg, msg_size);
}

// TQROM: CHR ROM and 8 KB of CHR-RAM beside it.
int tqrom_ines_defaults(hw_cart_image &p, uint64_t, char *msg, size_t msg_size)
{
    if (p.chr == 0)
        return pl_fail(msg, msg_size, "mapper 119 needs CHR ROM");
    // Sets the 8 KB that the three page bits in mmc3_chr_slot can reach.
    p.chr_ram = 8 * CART_KB;
    return 1;
}

int tqrom_check(const hw_cart_image &p, char *msg, size_t msg_size)
{
    if (!cart_image_chr_rom_and_ram(p, 64 * CART_KB, msg, msg_size))
        return 0;
    if (p.four_screen)
        return pl_fail(msg, msg_size, "mapper 119 cannot be four-screen");
    return 1;
}

} // namespace

extern const hw_board_image mmc3_image = {.ines_ram_zero = cart_ines_ram_8k};                          // 4
extern const hw_board_image txsrom_image = {.ines_ram_zero = cart_ines_ram_8k, .check = txsrom_check}; // 118
extern const hw_board_image tqrom_image = {
    .ines_defaults = tqrom_ines_defaults, .check = tqrom_check, .chr_rom_and_ram = 1};                     // 119
extern const hw_board_image dxrom_image = {.ines_ram_zero = cart_ines_ram_8k_battery, .max_submapper = 1}; // 206
