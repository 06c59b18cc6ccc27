// The machine clock's next-event value (hw_clock_derive): from a steady machine it is the first
// cycle at which the picture unit's deadline comes within 14 ticks of the cycle's start or the
// deferred sound unit's count reaches its deadline, found here by stepping cycle by cycle; every
// condition that makes a cycle unsteady gives 0 (the next check takes the checked way); and the
// calls that may bring an event closer lower it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_machine_inline.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

// Boots the demo fixture on the span renderer with the deferred sound unit and puts the clock
// in the state of a steady cycle's end: tick 1, nothing due.
void steady_machine()
{
    std::string error;
    ASSERT_TRUE(rez_test::boot_fixture_on_unit("demo", true, &error)) << error;
    ASSERT_TRUE(rez_apu_operation_available());
    ASSERT_EQ(ppu_native_on, 1);
    hw_clock_steady_allowed = 1;
    hw_sample_due = 0;
    hw_isolated = 0;
    rez_trace_enabled = 0;
    hw.tick = 1;
    hw_extra_timing.active = 0;
    apu.oam_dma = 0;
    apu.dmc_dma = 0;
    apu.implicit_abort = 0;
    hw_sampled_board_irq = hw_cart.irq_out;
    hw_native_flush();
    hw.cycles = 100000;
    ppu_native_deadline = 100000 * 12 + 5000;
    apu_operation_pending = 10;
    apu_operation_deadline = 400;
}

// The first cycle from `from` on that is not steady, stepping one cycle at a time: the start of
// cycle c needs c * 12 + 14 <= deadline and the sound unit's count, one more per cycle, below its
// deadline.
uint64_t first_unsteady(uint64_t from, uint64_t deadline, uint32_t pending, int32_t sound_deadline)
{
    for (uint64_t c = from;; c++) {
        const int64_t count = (int64_t)pending + (int64_t)(c - from);
        if (c * 12 + 14 > deadline || count >= sound_deadline)
            return c;
    }
}

struct EventCase {
    const char *name;
    uint64_t cycles;
    uint64_t deadline;
    uint32_t pending;
    int32_t sound_deadline;
};

const EventCase k_events[] = {
    {"picture_first", 5000, 5000 * 12 + 200, 0, 1000},
    {"picture_exactly_14_ticks", 5000, 5000 * 12 + 14, 0, 1000},
    {"picture_13_ticks", 5000, 5000 * 12 + 13, 0, 1000},
    {"picture_26_ticks", 5000, 5000 * 12 + 26, 0, 1000},
    {"picture_27_ticks", 5000, 5000 * 12 + 27, 0, 1000},
    {"picture_passed", 5000, 4000 * 12, 0, 1000},
    {"picture_small_deadline", 0, 13, 0, 1000},
    {"sound_first", 5000, 5000 * 12 + 20000, 40, 100},
    {"sound_next_cycle", 5000, 5000 * 12 + 20000, 99, 100},
    {"sound_due", 5000, 5000 * 12 + 20000, 100, 100},
    {"sound_past", 5000, 5000 * 12 + 20000, 150, 100},
    {"sound_negative_deadline", 5000, 5000 * 12 + 20000, 0, -3},
    {"both_equal", 7000, 7000 * 12 + 14 + 12 * 30, 0, 31},
};

class ClockNextEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(ClockNextEvent, IsTheFirstCycleThatIsNotSteady)
{
    const EventCase &e = GetParam();
    steady_machine();
    hw.cycles = e.cycles;
    ppu_native_deadline = e.deadline;
    apu_operation_pending = e.pending;
    apu_operation_deadline = e.sound_deadline;
    hw_clock_derive();
    const uint64_t expected = first_unsteady(e.cycles, e.deadline, e.pending, e.sound_deadline);
    // Already due: any value at or below the clock sends the next check the checked way.
    if (expected == e.cycles)
        EXPECT_LE(hw_clock_next, hw.cycles);
    else
        EXPECT_EQ(hw_clock_next, expected);
}

INSTANTIATE_TEST_SUITE_P(Events, ClockNextEvent, ::testing::ValuesIn(k_events),
                         [](const ::testing::TestParamInfo<EventCase> &info) { return std::string(info.param.name); });

TEST(ClockNextEvent, NoDeadlinesLeaveTheSoundUnitsCount)
{
    steady_machine();
    ppu_native_deadline = ~0ull;
    apu_operation_pending = 0;
    apu_operation_deadline = INT32_MAX;
    hw_clock_derive();
    EXPECT_EQ(hw_clock_next, hw.cycles + (uint64_t)INT32_MAX);
}

struct Condition {
    const char *name;
    std::function<void()> set;
};

const Condition k_conditions[] = {
    {"steady_off", [] { hw_clock_steady_allowed = 0; }},
    {"sample_due", [] { hw_sample_due = 1; }},
    {"isolated_call", [] { hw_isolated = 1; }},
    {"cycle_trace", [] { rez_trace_enabled = 1; }},
    {"pal", [] { hw_region_timing.pal = 1; }},
    {"reference_unit", [] { ppu_native_on = 0; }},
    {"tick_past_1", [] { hw.tick = 8; }},
    {"late_board_clock", [] { hw_cart.late_clock = 1; }},
    {"board_clock", [] { hw_cart.cpu_clocked = 1; }},
    {"sprite_dma", [] { apu.oam_dma = 1; }},
    {"sample_dma", [] { apu.dmc_dma = 1; }},
    {"implicit_abort", [] { apu.implicit_abort = 1; }},
    {"extra_lines", [] { hw_extra_timing.active = 1; }},
    {"sound_unit_clocked", [] { apu_operation_active = 0; }},
    {"board_irq_changed", [] { hw_cart.irq_out = (uint8_t)(hw_sampled_board_irq ^ 1); }},
    {"interval_counted", [] { hw_native_interval.count = 3; }},
    {"interval_budget", [] { hw_native_interval.budget = 50; }},
    {"interval_irq_watch", [] { hw_native_interval.irq_watch = &cpu.flag_i; }},
};

class ClockUnsteady : public ::testing::TestWithParam<Condition> {};

TEST_P(ClockUnsteady, SendsTheNextCycleTheCheckedWay)
{
    steady_machine();
    hw_clock_derive();
    ASSERT_GT(hw_clock_next, hw.cycles) << "the steady machine has steady cycles ahead";
    GetParam().set();
    hw_clock_derive();
    EXPECT_EQ(hw_clock_next, 0u);
    // Leave a machine the next test can boot over.
    hw_isolated = 0;
    rez_trace_enabled = 0;
    hw_region_timing.pal = 0;
    hw_clock_steady_allowed = 1;
    hw_native_interval.count_fetches = 0;
    hw_native_interval.budget = 0;
    hw_native_interval.irq_watch = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Conditions, ClockUnsteady, ::testing::ValuesIn(k_conditions),
                         [](const ::testing::TestParamInfo<Condition> &info) { return std::string(info.param.name); });

struct Lowering {
    const char *name;
    std::function<void()> call;
};

const Lowering k_lowerings[] = {
    {"inputs_changed", [] { hw_inputs_changed(); }},
    {"sound_register_write", [] { hw_write(0x4015, 0x0F); }},
    {"sprite_dma_request", [] { hw_write(0x4014, 0x02); }},
    {"picture_register_write", [] { hw_write(0x2001, 0x1E); }},
    {"picture_status_read", [] { (void)hw_read(0x2002); }},
    {"clock_ticks", [] { hw_clock_run_ticks(2); }},
    {"deferred_operation_switch", [] { rez_apu_operation_select(false); }},
};

class ClockLowered : public ::testing::TestWithParam<Lowering> {};

TEST_P(ClockLowered, ByWhatMayBringAnEventCloser)
{
    steady_machine();
    hw_clock_derive();
    ASSERT_GT(hw_clock_next, hw.cycles);
    GetParam().call();
    EXPECT_EQ(hw_clock_next, 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, ClockLowered, ::testing::ValuesIn(k_lowerings),
                         [](const ::testing::TestParamInfo<Lowering> &info) { return std::string(info.param.name); });

// A granted native interval: the clocked cycle that ends it must catch it up first, so it is
// not steady.
TEST(ClockNextEvent, AGrantedIntervalIsCaughtUpByTheNextClockedCycle)
{
    std::string error;
    ASSERT_TRUE(rez_test::boot_fixture_on_unit("demo", true, &error)) << error;
    ASSERT_EQ(rez_test::run_frame(rez_test::RunMode::deferred), 1);
    unsigned steps = 0;
    bool granted = false;
    while (steps++ < 20000 && !granted) {
        cpu_interp_step();
        if (hw_clock_next <= hw.cycles || cpu.nmi_pending || cpu.irq_pending)
            continue;
        hw_native_begin();
        granted = hw_native_prepare() == 1;
        if (!granted)
            hw_native_end();
    }
    ASSERT_TRUE(granted) << "no interval was granted from a steady state";
    EXPECT_EQ(hw_clock_next, 0u);
    hw_native_end();
}

} // namespace
