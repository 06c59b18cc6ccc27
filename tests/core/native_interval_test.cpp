// Native intervals: budgets and refusals, the catch-up and its profile rows, the bus after a
// catch-up, masked-IRQ intervals, the session-wide block reasons.
#include <gtest/gtest.h>

#include <string>

#include "core/cpu6502_bus.h"
#include "core/hw_profile.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "native_cart.h"

namespace {

using native_cart::Cart;

// The interval record compared field by field: it has padding, whose bytes a copy need not keep.
static_assert(sizeof(hw_native_interval_state) == 128, "a field added to the record is compared here too");
void expect_same_interval(const hw_native_interval_state &a, const hw_native_interval_state &b)
{
    EXPECT_EQ(a.ram, b.ram);
    EXPECT_EQ(a.cart_ram, b.cart_ram);
    EXPECT_EQ(a.cart_watch, b.cart_watch);
    EXPECT_EQ(a.ram_window, b.ram_window);
    EXPECT_EQ(a.budget, b.budget);
    EXPECT_EQ(a.count_fetches, b.count_fetches);
    EXPECT_EQ(a.last_addr, b.last_addr);
    EXPECT_EQ(a.last_data, b.last_data);
    EXPECT_EQ(a.last_kind, b.last_kind);
    EXPECT_EQ(a.last_driven, b.last_driven);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.irq_watch, b.irq_watch);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(a.rom_slot[i], b.rom_slot[i]) << "rom_slot " << i;
    EXPECT_EQ(a.checked_rom, b.checked_rom);
    EXPECT_EQ(a.parked, b.parked);
}

class NativeInterval : public ::testing::Test {
protected:
    void boot(uint8_t timing = 0, unsigned mapper = 0)
    {
        Cart c;
        c.mapper = mapper;
        // Reset: wait two vertical blanks, rendering on, then spin.
        c.poke(0x8000, {0x78, 0xD8, 0xA2, 0xFF, 0x9A, 0x2C, 0x02, 0x20, 0x10, 0xFB, 0x2C, 0x02,
                        0x20, 0x10, 0xFB, 0xA9, 0x1E, 0x8D, 0x01, 0x20, 0x4C, 0x14, 0x80});
        c.timing = timing;
        std::string error;
        ASSERT_TRUE(c.boot(&error)) << error;
        for (int i = 0; i < 200000 && cpu.pc != 0x8014; i++)
            cpu_interp_step();
        ASSERT_EQ(cpu.pc, 0x8014);
    }
    void TearDown() override
    {
        hw_native_end();
        rez_trace_enabled = 0;
        hw_isolated = 0;
        rez_cpu_rts_observer = nullptr;
        hw_slots.interval_return_observer = nullptr;
        native_masked_irq_enabled = 1;
        rez_set_region(0);
    }
    // Steps the interpreter until an interval is granted (bounded); true when granted.
    bool until_granted()
    {
        hw_native_begin();
        for (int i = 0; i < 100000; i++) {
            if (hw_native_prepare())
                return true;
            cpu_interp_step();
        }
        return false;
    }
    // One clocked cycle: a read (returns the byte) or a write of addr.
    uint8_t clocked_read(uint16_t addr)
    {
        hw_cycle_start(addr, addr < 0x2000 ? HW_KIND_RAM_READ : HW_KIND_IO_READ);
        uint8_t v = hw_read(addr);
        hw_cycle_finish(0);
        return v;
    }
    void clocked_write(uint16_t addr, uint8_t value)
    {
        hw_cycle_start(addr, HW_KIND_IO_WRITE);
        hw_write(addr, value);
        hw_cycle_finish(0);
    }
    // The frame IRQ inhibited and acknowledged, with the line sampled low again.
    void quiet_frame_irq()
    {
        clocked_write(0x4017, 0x40);
        clocked_read(0x4015);
        for (int i = 0; i < 8; i++)
            clocked_read(0x0010);
        ASSERT_EQ(hw.irq_line, 0);
    }
    // Counting refuses without asking hw_native_prepare again: the reason word keeps a sentinel.
    void expect_refused_without_asking(const char *what)
    {
        for (uint32_t sentinel : {0u, 3u}) {
            hr_refusal = sentinel;
            EXPECT_FALSE(hw_native_count(0x0010, 0, 1)) << what;
            EXPECT_FALSE(MachineBus::count_slot(0x0010, false)) << what;
            EXPECT_EQ(hr_refusal, sentinel) << what << ": asked again while the refusal held";
        }
        EXPECT_EQ(hw_native_interval.count, 0) << what;
    }
    // Counts n cycles as RAM reads of addr.
    void count_reads(uint16_t addr, unsigned n)
    {
        for (unsigned i = 0; i < n; i++)
            ASSERT_TRUE(hw_native_count(addr, hw.ram[addr & 0x7FF], 1)) << i;
    }
};

TEST_F(NativeInterval, PalRefusesEveryPrepareWithRegion)
{
    boot(1);
    ASSERT_EQ(hw_region_timing.pal, 1);
    hw_native_begin();
    EXPECT_EQ(hw_native_interval.enabled, 0);
    EXPECT_EQ(hr_disabled, 20u);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(hw_native_prepare(), 0);
        cpu_interp_step();
    }
    EXPECT_STREQ(hw_native_interval_block_reason(), "PAL timing");
    EXPECT_EQ(hw_native_interval_limit(), 0u);
    EXPECT_STREQ(hr_r_names[hr_refusal], "region");
}

TEST_F(NativeInterval, CatchUpAdvancesCyclesAndRestoresTheBus)
{
    boot();
    ASSERT_TRUE(until_granted());
    ASSERT_GE(hw_native_interval.budget, 3u);
    uint64_t cycles = hw.cycles;
    uint64_t caught = hw_native_interval_cycles;
    hw.ram[0x42] = 0x5A;
    count_reads(0x0042, 3);
    EXPECT_EQ(rez_cycle_count(), cycles + 3);
    EXPECT_EQ(hw.cycles, cycles);
    hw_native_flush();
    EXPECT_EQ(hw.cycles, cycles + 3);
    EXPECT_EQ(hw_native_interval_cycles, caught + 3);
    EXPECT_EQ(hw.cpu_addr, 0x0042);
    EXPECT_EQ(hw.data_bus, 0x5A);
    EXPECT_EQ(hw.cpu_reading, 1);
    EXPECT_EQ(hw.data_driven, 1);
    // An open-bus read now returns the last counted byte.
    hw_cycle_start(0x5000, HW_KIND_IO_READ);
    uint8_t v = hw_read(0x5000);
    hw_cycle_finish(0);
    EXPECT_EQ(v, 0x5A);
}

TEST_F(NativeInterval, CatchUpLengthsLandInTheirProfileRows)
{
    boot();
    struct Row {
        unsigned n;
        unsigned row;
    } rows[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {32768, 15}, {65535, 15}};
    for (const Row &r : rows) {
        hw_native_flush();
        uint64_t before = hr_iv_joint[r.row][0];
        // Counted cycles handed over directly (as idle-loop skipping does) with the budget used up.
        hw_native_interval.count_fetches = r.n;
        hw_native_interval.budget = 0;
        hw_native_interval.last_kind = 1;
        uint64_t cycles = hw.cycles;
        hw_native_flush();
        EXPECT_EQ(hw.cycles, cycles + r.n) << r.n;
        EXPECT_EQ(hr_iv_joint[r.row][0], before + 1) << r.n;
    }
}

TEST_F(NativeInterval, LimitOffTickOneLeavesTheIntervalAlone)
{
    boot();
    ASSERT_TRUE(until_granted());
    hw_native_interval_state saved = hw_native_interval;
    uint8_t tick = hw.tick;
    hw.tick = 5;
    EXPECT_EQ(hw_native_interval_limit(), 0u);
    EXPECT_STREQ(hr_r_names[hr_refusal], "tick_not_1");
    hw.tick = tick;
    expect_same_interval(saved, hw_native_interval);
}

TEST_F(NativeInterval, RefusalReasons)
{
    boot();
    ASSERT_TRUE(until_granted());
    hw_native_flush();
    cpu.nmi_pending = 1;
    EXPECT_EQ(hw_native_prepare(), 0);
    EXPECT_STREQ(hr_r_names[hr_refusal], "int_pending");
    cpu.nmi_pending = 0;

    cpu.nmi_edge = 1;
    EXPECT_EQ(hw_native_interval_limit(), 0u);
    EXPECT_STREQ(hr_r_names[hr_refusal], "nmi_edge");
    cpu.nmi_edge = 0;

    uint8_t level = cpu.nmi_level;
    cpu.nmi_level = (uint8_t) !(ppu.nmi_enable && ppu.vblank);
    EXPECT_EQ(hw_native_interval_limit(), 0u);
    EXPECT_STREQ(hr_r_names[hr_refusal], "nmi_input");
    cpu.nmi_level = level;

    rez_trace_enabled = 1;
    EXPECT_EQ(hw_native_interval_limit(), 0u);
    EXPECT_STREQ(hr_r_names[hr_refusal], "disabled");
    EXPECT_STREQ(hw_native_interval_block_reason(), "trace mode (a traced session or netplay trace)");
    hw_native_begin();
    EXPECT_EQ(hw_native_interval.enabled, 0);
    rez_trace_enabled = 0;

    hw_isolated = 1;
    hw_native_begin();
    EXPECT_EQ(hw_native_interval.enabled, 0);
    EXPECT_EQ(hr_disabled, 0u);
    hw_isolated = 0;

    EXPECT_EQ(hw_native_interval_block_reason(), nullptr);
    rez_cpu_rts_observer = [] {};
    EXPECT_STREQ(hw_native_interval_block_reason(), "unwrapped RTS observer");
    hw_native_begin();
    EXPECT_EQ(hw_native_interval.enabled, 0);
    // The observer named in the interval slot (the mod interface's, which catches the interval
    // up itself) is allowed.
    static void (*const catching_up)() = [] { hw_native_flush(); };
    hw_slots.interval_return_observer = catching_up;
    rez_cpu_rts_observer = catching_up;
    EXPECT_EQ(hw_native_interval_block_reason(), nullptr);
    hw_native_begin();
    EXPECT_EQ(hw_native_interval.enabled, 1);
}

TEST_F(NativeInterval, MaskedIrqIntervalEndsWhenTheFlagClears)
{
    boot();
    // Raise the frame interrupt: four-step mode, inhibit clear, then run until the line is up.
    hw_cycle_start(0x4017, HW_KIND_IO_WRITE);
    hw_write(0x4017, 0x00);
    hw_cycle_finish(0);
    for (int i = 0; i < 100000 && !hw.irq_line; i++)
        cpu_interp_step();
    ASSERT_TRUE(hw.irq_line);
    ASSERT_EQ(cpu.flag_i, 1);
    ASSERT_TRUE(until_granted());
    EXPECT_EQ(hw_native_interval.irq_watch, &cpu.flag_i);
    count_reads(0x0010, 2);
    cpu.flag_i = 0; // the game clears I
    EXPECT_FALSE(hw_native_count(0x0010, 0, 1));
    EXPECT_EQ(hw_native_interval.enabled, 0);
    EXPECT_EQ(hw_native_interval.count, 0);

    // With masked-IRQ intervals switched off the same state refuses with "irq_line".
    cpu.flag_i = 1;
    hw_native_set_masked_irq(0);
    EXPECT_EQ(hw_native_interval_limit(), 0u);
    EXPECT_STREQ(hr_r_names[hr_refusal], "irq_line");
}

// While the board holds its IRQ output raised every prepare would refuse, so counting refuses
// without asking again (the reason word is left as the first refusal set it); once the output
// falls the next count asks again and is granted.
TEST_F(NativeInterval, ARaisedBoardIrqRefusesWithoutAskingUntilItFalls)
{
    boot();
    ASSERT_TRUE(until_granted());
    hw_native_flush();
    const uint8_t out = hw_cart.irq_out;
    hw_cart.irq_out = 1;
    EXPECT_FALSE(hw_native_count(0x0010, 0, 1));
    EXPECT_STREQ(hr_r_names[hr_refusal], "board_deadline");
    for (uint32_t sentinel : {0u, 3u}) {
        hr_refusal = sentinel;
        EXPECT_FALSE(hw_native_count(0x0010, 0, 1));
        EXPECT_FALSE(MachineBus::count_slot(0x0010, false));
        EXPECT_EQ(hr_refusal, sentinel) << "asked again while the output stayed raised";
    }
    EXPECT_EQ(hw_native_interval.count, 0);
    hw_cart.irq_out = out;
    EXPECT_TRUE(hw_native_count(0x0010, 0, 1));
    EXPECT_EQ(hw_native_interval.count, 1);
}

// A held IRQ line where no masked-IRQ interval may run refuses without asking until the line
// drops.
TEST_F(NativeInterval, AHeldIrqLineWithoutMaskedIntervalsRefusesWithoutAskingUntilItDrops)
{
    boot();
    quiet_frame_irq();
    ASSERT_TRUE(until_granted());
    hw_native_flush();
    hw_native_set_masked_irq(0);
    clocked_write(0x4017, 0x00); // four-step mode, interrupt on
    for (int i = 0; i < 100000 && !hw.irq_line; i++)
        clocked_read(0x0010);
    ASSERT_TRUE(hw.irq_line);
    ASSERT_EQ(cpu.flag_i, 1);
    hw_native_begin();
    EXPECT_FALSE(hw_native_count(0x0010, 0, 1));
    EXPECT_STREQ(hr_r_names[hr_refusal], "irq_line");
    expect_refused_without_asking("held IRQ line");
    quiet_frame_irq(); // the line drops
    EXPECT_TRUE(hw_native_count(0x0010, 0, 1));
    EXPECT_EQ(hw_native_interval.count, 1);
}

// The frame counter in four-step mode with its interrupt enabled refuses without asking until
// a $4017 write inhibits the interrupt.
TEST_F(NativeInterval, AnEnabledFrameIrqRefusesWithoutAskingUntilItIsInhibited)
{
    boot();
    quiet_frame_irq();
    ASSERT_TRUE(until_granted());
    hw_native_flush();
    clocked_write(0x4017, 0x00);
    hw_native_begin();
    EXPECT_FALSE(hw_native_count(0x0010, 0, 1));
    EXPECT_STREQ(hr_r_names[hr_refusal], "apu_frameirq");
    expect_refused_without_asking("enabled frame IRQ");
    clocked_write(0x4017, 0x40);
    hw_native_begin();
    EXPECT_TRUE(hw_native_count(0x0010, 0, 1));
    EXPECT_EQ(hw_native_interval.count, 1);
}

// An MMC1 whose CHR registers select different upper banks in 4 KB mode refuses without asking
// until the registers agree again.
TEST_F(NativeInterval, AnMmc1SplitRefusesWithoutAskingUntilItsRegistersAgree)
{
    boot(0, 1);
    ASSERT_EQ(hw_cart.mapper, 1u);
    quiet_frame_irq();
    ASSERT_TRUE(until_granted());
    hw_native_flush();
    const uint8_t ctrl = hw_cart.ctrl, chr0 = hw_cart.chr0, chr1 = hw_cart.chr1;
    hw_cart.ctrl = (uint8_t)(ctrl | 0x10);
    hw_cart.chr0 = 0;
    hw_cart.chr1 = 5;
    EXPECT_FALSE(hw_native_count(0x0010, 0, 1));
    EXPECT_STREQ(hr_r_names[hr_refusal], "board");
    expect_refused_without_asking("MMC1 split");
    // Parked, counting is off until an opcode fetch finds the registers agreeing.
    hw_native_park();
    EXPECT_EQ(hw_native_interval.enabled, 0);
    EXPECT_EQ(hw_native_interval.parked, 1);
    EXPECT_EQ(hr_disabled, hr_refusal) << "the profile keeps the refusal's reason";
    EXPECT_FALSE(hw_native_unpark());
    EXPECT_FALSE(hw_native_count(0x0010, 0, 1));
    hw_cart.chr1 = 1; // the same upper bits as chr0
    EXPECT_TRUE(hw_native_unpark());
    EXPECT_EQ(hw_native_interval.enabled, 1);
    EXPECT_EQ(hw_native_interval.parked, 0);
    EXPECT_TRUE(hw_native_count(0x0010, 0, 1));
    EXPECT_EQ(hw_native_interval.count, 1);
    // Closing the interval ends a park: a later opening decides afresh.
    hw_cart.chr1 = 5;
    hw_native_flush();
    EXPECT_FALSE(hw_native_count(0x0010, 0, 1));
    hw_native_park();
    hw_native_end();
    EXPECT_EQ(hw_native_interval.parked, 0);
    hw_cart.chr1 = 1;
    EXPECT_FALSE(hw_native_unpark()) << "an ended interval is not reopened by an unpark";
    EXPECT_EQ(hw_native_interval.enabled, 0);
    hw_native_flush();
    hw_cart.ctrl = ctrl;
    hw_cart.chr0 = chr0;
    hw_cart.chr1 = chr1;
}

TEST_F(NativeInterval, CountingOutsideAnOpenIntervalIsRefused)
{
    boot();
    hw_native_end();
    EXPECT_FALSE(hw_native_count(0x0010, 0, 1));
    EXPECT_EQ(hw_native_interval.count, 0);
}

} // namespace
