// MMC3 family: register writes, bank layouts, A12-clocked IRQ counters and RAMBO-1 delays.
#include "core/hw_cart.h"
#include "hw/boards/hw_mapper.h"

#include "support/cart_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t KB = 1024;

void load_board(unsigned mapper, uint32_t prg, uint32_t chr, bool nes2 = false, unsigned submapper = 0)
{
    cart_image_spec s;
    s.mapper = mapper;
    s.prg = prg;
    s.chr = chr;
    s.nes2 = nes2;
    s.submapper = submapper;
    if (nes2 && mapper == 119)
        s.chr_ram_nibbles = 7;
    std::vector<uint8_t> img = make_cart_image(s);
    char msg[200];
    ASSERT_EQ(rez_load_ines_msg(img.data(), img.size(), msg, sizeof(msg)), 1) << msg;
}

// 4 KB bank numbers of the eight PRG slots.
std::vector<uint32_t> prg_banks()
{
    std::vector<uint32_t> out;
    for (uint32_t off : hw_cart.prg_off)
        out.push_back(off >> 12);
    return out;
}
std::vector<uint32_t> chr_banks()
{
    std::vector<uint32_t> out;
    for (uint32_t off : hw_cart.chr_off)
        out.push_back(off >> 10);
    return out;
}

class Mmc3 : public ::testing::Test {
protected:
    void TearDown() override { rez_cart_unload(); }
    // Picture-address reports at explicit CPU cycles: low at `low`, high at `high`.
    void edge(uint64_t low, uint64_t high)
    {
        hw_cart_picture_addr(0x0000, low);
        hw_cart_picture_addr(0x1000, high);
    }
    uint64_t now = 100;
    void counted_edge()
    { // A12 low for 10 cycles, then high
        edge(now, now + 10);
        now += 20;
    }
};

TEST_F(Mmc3, PowerOnLayoutAndPrgModes)
{
    load_board(4, 128 * KB, 128 * KB);
    EXPECT_EQ(prg_banks(), (std::vector<uint32_t>{0, 1, 2, 3, 28, 29, 30, 31}));
    EXPECT_EQ(hw_cart.mirroring, 1);
    EXPECT_EQ(hw_cart.wram_readable, 1);
    EXPECT_EQ(hw_cart.wram_writable, 1);
    hw_cart_cpu_write(0x8000, 6);
    hw_cart_cpu_write(0x8001, 5);
    hw_cart_cpu_write(0x8000, 7);
    hw_cart_cpu_write(0x8001, 9);
    EXPECT_EQ(prg_banks(), (std::vector<uint32_t>{10, 11, 18, 19, 28, 29, 30, 31}));
    hw_cart_cpu_write(0x8000, 0x40); // swap $8000 and $C000
    EXPECT_EQ(prg_banks(), (std::vector<uint32_t>{28, 29, 18, 19, 10, 11, 30, 31}));
    // Register writes are decoded by address & $E001: $9FFE is $8000, $9FFF is $8001.
    hw_cart_cpu_write(0x9FFE, 0x06);
    hw_cart_cpu_write(0x9FFF, 0x02);
    EXPECT_EQ(prg_banks()[0], 4u);
}

TEST_F(Mmc3, ChrModes)
{
    load_board(4, 64 * KB, 256 * KB);
    const uint8_t regs[6] = {0x11, 0x22, 0x30, 0x31, 0x32, 0x33};
    for (int i = 0; i < 6; i++) {
        hw_cart_cpu_write(0x8000, (uint8_t)i);
        hw_cart_cpu_write(0x8001, regs[i]);
    }
    EXPECT_EQ(chr_banks(), (std::vector<uint32_t>{0x10, 0x11, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33}));
    hw_cart_cpu_write(0x8000, 0x80);
    EXPECT_EQ(chr_banks(), (std::vector<uint32_t>{0x30, 0x31, 0x32, 0x33, 0x10, 0x11, 0x22, 0x23}));
    // CHR bank numbers are masked with the 1 KB bank count - 1 (256 banks here).
    hw_cart_cpu_write(0x8000, 2); // bit 7 clear again: R2 maps slot 4
    hw_cart_cpu_write(0x8001, 0xFF);
    EXPECT_EQ(chr_banks()[4], 0xFFu);
    // Pattern reads go through the slot map (CHR byte i is (i >> 10) ^ $A5).
    EXPECT_EQ(hw_cart_chr_read(0x1005), 0xFF ^ 0xA5);
    EXPECT_EQ(hw_cart_chr_read(0x0805), 0x22 ^ 0xA5);
}

TEST_F(Mmc3, LargePrgWrapsByMask)
{
    load_board(4, 512 * KB, 8 * KB);
    hw_cart_cpu_write(0x8000, 6);
    hw_cart_cpu_write(0x8001, 63);
    EXPECT_EQ(prg_banks()[0], 126u);
    EXPECT_EQ(prg_banks()[1], 127u);
    hw_cart_cpu_write(0x8001, 64);
    EXPECT_EQ(prg_banks()[0], 0u);
    EXPECT_EQ(prg_banks()[1], 1u);
}

TEST_F(Mmc3, MirroringAndTxsromIgnoresA000)
{
    load_board(4, 64 * KB, 8 * KB);
    hw_cart_cpu_write(0xA000, 1);
    EXPECT_EQ(hw_cart.mirroring, 0);
    hw_cart_cpu_write(0xA000, 0);
    EXPECT_EQ(hw_cart.mirroring, 1);
    load_board(118, 64 * KB, 128 * KB);
    uint8_t before = hw_cart.mirroring;
    hw_cart_cpu_write(0xA000, 1);
    EXPECT_EQ(hw_cart.mirroring, before);
    EXPECT_EQ(hw_cart.mirror_reg, 1);
    // TxSROM nametable page = bit 7 of the CHR register over the matching pattern slot.
    hw_cart_cpu_write(0x8000, 0);
    hw_cart_cpu_write(0x8001, 0x80); // R0: quarters 0-1 page 1
    hw_cart_cpu_write(0x8000, 1);
    hw_cart_cpu_write(0x8001, 0x00); // R1: quarters 2-3 page 0
    EXPECT_EQ(hw_cart_nt_a10(0x2000) & 0x400, 0x400u);
    EXPECT_EQ(hw_cart_nt_a10(0x2400) & 0x400, 0x400u);
    EXPECT_EQ(hw_cart_nt_a10(0x2800) & 0x400, 0u);
    hw_cart_cpu_write(0x8000, 0x80); // bit 7: R(2 + q)
    hw_cart_cpu_write(0x8000, 0x82);
    hw_cart_cpu_write(0x8001, 0x80); // R2 -> quarter 0
    EXPECT_EQ(hw_cart_nt_a10(0x2000) & 0x400, 0x400u);
    EXPECT_EQ(hw_cart_nt_a10(0x2C00) & 0x400, 0u);
}

TEST_F(Mmc3, RamProtectRegister)
{
    load_board(4, 64 * KB, 8 * KB);
    struct row {
        uint8_t a001;
        bool readable, writable;
    };
    const row rows[] = {{0x80, true, true}, {0xC0, true, false}, {0x00, false, false}, {0x40, false, false}};
    uint8_t stored = 0x10;
    // Before any $A001 write the RAM is enabled.
    hw_cart_cpu_write(0x6000, stored);
    uint8_t v = 0;
    ASSERT_EQ(hw_cart_cpu_read(0x6000, &v), 1);
    EXPECT_EQ(v, stored);
    for (const row &r : rows) {
        SCOPED_TRACE(r.a001);
        hw_cart_cpu_write(0xA001, r.a001);
        uint8_t next = (uint8_t)(stored + 1);
        hw_cart_cpu_write(0x6000, next);
        if (r.writable)
            stored = next;
        EXPECT_EQ(hw_cart.cart_ram[0], stored);
        v = 0x5A;
        EXPECT_EQ(hw_cart_cpu_read(0x6000, &v), r.readable ? 1 : 0);
        if (r.readable) {
            EXPECT_EQ(v, stored);
        }
    }
}

TEST_F(Mmc3, A12RiseMustFollowThreeLowCycles)
{
    load_board(4, 64 * KB, 8 * KB);
    hw_cart_cpu_write(0xC000, 5);
    hw_cart_cpu_write(0xC001, 0);
    hw_cart_picture_addr(0x1000, 50); // first rise: the line was never seen low since power-on
    EXPECT_EQ(hw_cart.irq_counter, 5);
    EXPECT_EQ(hw_cart.irq_reload, 0);
    edge(100, 102); // low for 2 cycles: not counted
    EXPECT_EQ(hw_cart.irq_counter, 5);
    EXPECT_EQ(hw_cart.a12_low_cycle, 100u);
    edge(200, 203); // low for 3 cycles: counted
    EXPECT_EQ(hw_cart.irq_counter, 4);
    // A fall while already low does not move the low cycle.
    hw_cart_picture_addr(0x0000, 300);
    hw_cart_picture_addr(0x0FFF, 301);
    EXPECT_EQ(hw_cart.a12_low_cycle, 300u);
    hw_cart_picture_addr(0x1000, 302); // 2 cycles after the fall at 300: not counted
    EXPECT_EQ(hw_cart.irq_counter, 4);
    // Staying high does nothing.
    hw_cart_picture_addr(0x1FFF, 400);
    EXPECT_EQ(hw_cart.irq_counter, 4);
}

TEST_F(Mmc3, CounterReloadDecrementAndIrq)
{
    load_board(4, 64 * KB, 8 * KB);
    hw_cart_cpu_write(0xC000, 2);
    hw_cart_cpu_write(0xC001, 0);
    hw_cart_cpu_write(0xE001, 0);
    counted_edge(); // reload -> 2
    EXPECT_EQ(hw_cart.irq_counter, 2);
    counted_edge(); // 1
    EXPECT_EQ(hw_cart_irq(), 0);
    counted_edge(); // 0 -> IRQ
    EXPECT_EQ(hw_cart.irq_counter, 0);
    EXPECT_EQ(hw_cart_irq(), 1);
    hw_cart_cpu_write(0xE000, 0); // acknowledge and disable
    EXPECT_EQ(hw_cart_irq(), 0);
    counted_edge(); // 0 -> reload 2, no IRQ while disabled
    EXPECT_EQ(hw_cart.irq_counter, 2);
    counted_edge();
    counted_edge();
    EXPECT_EQ(hw_cart_irq(), 0);
    // $C001 then an edge loads the latch even though the counter is nonzero.
    hw_cart_cpu_write(0xC000, 7);
    counted_edge();
    EXPECT_EQ(hw_cart.irq_counter, 7); // counter was 0 -> reload
    counted_edge();
    EXPECT_EQ(hw_cart.irq_counter, 6);
    hw_cart_cpu_write(0xC001, 0);
    EXPECT_EQ(hw_cart.irq_counter, 0);
    counted_edge();
    EXPECT_EQ(hw_cart.irq_counter, 7);
}

TEST_F(Mmc3, LatchZeroRaisesOnEveryEdge)
{
    load_board(4, 64 * KB, 8 * KB);
    hw_cart_cpu_write(0xC000, 0);
    hw_cart_cpu_write(0xC001, 0);
    hw_cart_cpu_write(0xE001, 0);
    for (int i = 0; i < 3; i++) {
        counted_edge();
        EXPECT_EQ(hw_cart_irq(), 1) << i;
        hw_cart_cpu_write(0xE000, 0);
        hw_cart_cpu_write(0xE001, 0);
        EXPECT_EQ(hw_cart_irq(), 0);
    }
}

TEST_F(Mmc3, TqromSelectsChrRamWithBit6)
{
    load_board(119, 64 * KB, 64 * KB, true);
    ASSERT_EQ(hw_cart.chr_ram_off, 64 * KB);
    hw_cart_cpu_write(0x8000, 2);
    hw_cart_cpu_write(0x8001, 0x43); // R2 -> slot 4: CHR-RAM bank 3
    hw_cart_cpu_write(0x8000, 3);
    hw_cart_cpu_write(0x8001, 0x05); // R3 -> slot 5: CHR-ROM bank 5
    EXPECT_EQ(hw_cart.chr_off[4], 64 * KB + 3 * KB);
    EXPECT_EQ(hw_cart.chr_writable[4], 1);
    EXPECT_EQ(hw_cart.chr_off[5], 5 * KB);
    EXPECT_EQ(hw_cart.chr_writable[5], 0);
    hw_cart_cpu_write(0x8000, 0);
    hw_cart_cpu_write(0x8001, 0x46); // R0, 2 KB -> RAM banks 6 and 7
    EXPECT_EQ(hw_cart.chr_off[0], 64 * KB + 6 * KB);
    EXPECT_EQ(hw_cart.chr_off[1], 64 * KB + 7 * KB);
}

TEST_F(Mmc3, RamboA12ModeRaisesTwoCyclesAfterTheEdge)
{
    load_board(64, 128 * KB, 128 * KB);
    hw_cart_cpu_write(0xC000, 0); // latch 0: reload gives 0
    hw_cart_cpu_write(0xC001, 0); // A12 mode
    hw_cart_cpu_write(0xE001, 0);
    counted_edge();
    EXPECT_EQ(hw_cart.irq_counter, 0);
    EXPECT_EQ(hw_cart.rambo_irq_delay, 2);
    EXPECT_EQ(hw_cart_irq(), 0);
    hw_cart_cpu_clock();
    EXPECT_EQ(hw_cart_irq(), 0);
    hw_cart_cpu_clock();
    EXPECT_EQ(hw_cart_irq(), 1);
    hw_cart_cpu_write(0xE000, 0);
    EXPECT_EQ(hw_cart_irq(), 0);
    EXPECT_EQ(hw_cart.rambo_irq_delay, 0);
}

TEST_F(Mmc3, RamboCpuModeRaisesOneCycleAfterTheCountingStep)
{
    load_board(64, 128 * KB, 128 * KB);
    hw_cart_cpu_write(0xC000, 2); // reload -> 2 | 1 = 3
    hw_cart_cpu_write(0xC001, 1); // CPU mode, prescaler 0
    hw_cart_cpu_write(0xE001, 0);
    int cycles = 0;
    while (!hw_cart_irq() && cycles < 100) {
        hw_cart_cpu_clock();
        cycles++;
        if (hw_cart.irq_counter == 0 && hw_cart.rambo_irq_delay == 1) {
            EXPECT_EQ(cycles % 4, 0); // the counting step is every fourth cycle
            EXPECT_EQ(hw_cart_irq(), 0);
            hw_cart_cpu_clock();
            cycles++;
            EXPECT_EQ(hw_cart_irq(), 1);
        }
    }
    // Reload (3), then 2, 1, 0: four counting steps of four cycles, plus one cycle of delay.
    EXPECT_EQ(cycles, 17);
    // In CPU mode picture A12 edges do not count.
    uint8_t counter = hw_cart.irq_counter;
    counted_edge();
    EXPECT_EQ(hw_cart.irq_counter, counter);
}

TEST_F(Mmc3, RamboLayout)
{
    load_board(64, 128 * KB, 256 * KB);
    for (int r = 0; r < 16; r++) {
        hw_cart_cpu_write(0x8000, (uint8_t)r);
        hw_cart_cpu_write(0x8001, (uint8_t)(0x40 + r));
    }
    hw_cart_cpu_write(0x8000, 0x20); // 1 KB mode for the first half
    EXPECT_EQ(chr_banks(), (std::vector<uint32_t>{0x40, 0x48, 0x41, 0x49, 0x42, 0x43, 0x44, 0x45}));
    // PRG: R6, R7, RF, last (masked with 32 banks of 4 KB).
    EXPECT_EQ(prg_banks(), (std::vector<uint32_t>{(0x46 * 2) & 31, (0x46 * 2 + 1) & 31, (0x47 * 2) & 31,
                                                  (0x47 * 2 + 1) & 31, (0x4F * 2) & 31, (0x4F * 2 + 1) & 31, 30, 31}));
    hw_cart_cpu_write(0xA000, 1);
    EXPECT_EQ(hw_cart.mirroring, 0);
}

TEST_F(Mmc3, Tc0690RaisesTwentyTwoCyclesAfterTheEdge)
{
    load_board(48, 128 * KB, 128 * KB);
    hw_cart_cpu_write(0xC000, 0xFF); // latch = complement = 0
    hw_cart_cpu_write(0xC001, 0);
    hw_cart_cpu_write(0xC002, 0);
    counted_edge();
    EXPECT_EQ(hw_cart.latch, 22);
    for (int i = 0; i < 21; i++)
        hw_cart_cpu_clock();
    EXPECT_EQ(hw_cart_irq(), 0);
    hw_cart_cpu_clock();
    EXPECT_EQ(hw_cart_irq(), 1);
    hw_cart_cpu_write(0xC003, 0);
    EXPECT_EQ(hw_cart_irq(), 0);
}

TEST_F(Mmc3, Namco118Family)
{
    load_board(154, 128 * KB, 128 * KB);
    EXPECT_EQ(hw_cart.mirroring, 2);
    hw_cart_cpu_write(0x8000, 0x40 | 6); // bank select 6, inversion bits never stored
    EXPECT_EQ(hw_cart.bank_select, 6);
    EXPECT_EQ(hw_cart.mirroring, 3);
    hw_cart_cpu_write(0x8001, 0xFF); // R6 = $0F
    EXPECT_EQ(hw_cart.reg[6], 0x0F);
    hw_cart_cpu_write(0x8000, 2);
    hw_cart_cpu_write(0x8001, 0x05); // 1 KB bank from the upper 64 KB
    EXPECT_EQ(hw_cart.chr_off[4] >> 10, 0x45u);
    hw_cart_cpu_write(0x8000, 0);
    hw_cart_cpu_write(0x8001, 0x47); // 2 KB bank from the lower 64 KB
    EXPECT_EQ(hw_cart.chr_off[0] >> 10, 0x06u);
    EXPECT_EQ(hw_cart.chr_off[1] >> 10, 0x07u);
    // Writes above $9FFF are not decoded.
    hw_cart_cpu_write(0xA000, 0x00);
    EXPECT_EQ(hw_cart.bank_select, 0);
    EXPECT_EQ(hw_cart.mirroring, 2); // ... except the one-screen page of board 154
}

TEST_F(Mmc3, NativeDeclineReasons)
{
    struct row {
        unsigned mapper;
        const char *reason;
    };
    const row rows[] = {{4, nullptr},
                        {118, "mmc3_variant_a12_deadline_board4_only"},
                        {119, "mmc3_variant_a12_deadline_board4_only"},
                        {64, "rambo1_a12_and_cpu_cycle_counter"},
                        {158, "rambo1_a12_and_cpu_cycle_counter"},
                        {48, "tc0690_a12_counter_with_cpu_delay"}};
    for (const row &r : rows) {
        load_board(r.mapper, 64 * KB, 64 * KB, r.mapper == 119);
        const char *got = hw_cart_native_decline();
        if (!r.reason)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, r.reason);
    }
    load_board(4, 64 * KB, 8 * KB);
    EXPECT_EQ(hw_cart_native_deadline(), 0xFFFFu);
    hw_cart.irq_out = 1;
    EXPECT_EQ(hw_cart_native_deadline(), 0u);
}

} // namespace
