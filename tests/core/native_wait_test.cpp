// Idle-loop skipping: each loop shape, entered through its entry point, leaves the registers,
// PC, cycle count and state hashes exactly as the interpreted loop does; declined attempts only
// count; the HR_wait lines report attempts, entries and declines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/hw_native_wait.h"
#include "core/hw_profile.h"
#include "core/rez_state_hash.h"
#include "core/rez_trace.h"
#include "native_cart.h"

namespace {

using native_cart::Cart;

enum class Loop { poll, zero_poll, copy, jump };

struct LoopCase {
    const char *name;
    Loop loop;
    uint16_t start; // L
    uint16_t exit;  // where the interpreted run stops
};

Cart make_cart(uint16_t start)
{
    Cart c;
    // Reset: clear $10 and $11, wait for two vertical blanks, turn rendering on, enable NMI, jump
    // to the loop.
    c.poke(0x8000, {0x78,           0xD8,
                    0xA2,           0xFF,
                    0x9A,           0xA9,
                    0x00,           0x85,
                    0x10,           0x85,
                    0x11,           0x2C,
                    0x02,           0x20,
                    0x10,           0xFB,
                    0x2C,           0x02,
                    0x20,           0x10,
                    0xFB,           0xA9,
                    0x1E,           0x8D,
                    0x01,           0x20,
                    0xA9,           0x80,
                    0x8D,           0x00,
                    0x20,           0x4C,
                    (uint8_t)start, (uint8_t)(start >> 8)});
    // NMI: count in $11; on the third, store $81 in $10.
    c.poke(0x9000, {0xE6, 0x11, 0xA5, 0x11, 0xC9, 0x03, 0xD0, 0x04, 0xA9, 0x81, 0x85, 0x10, 0x40});
    c.poke(0x8100, {0xA5, 0x10, 0x10, 0xFC, 0x4C, 0x04, 0x81});
    c.poke(0x8200, {0xA5, 0x10, 0xF0, 0xFC, 0x4C, 0x04, 0x82});
    c.poke(0x8300, {0xA8, 0xA5, 0x10, 0xD0, 0x03, 0x4C, 0x00, 0x83, 0x4C, 0x08, 0x83});
    c.poke(0x8400, {0x4C, 0x00, 0x84});
    return c;
}

struct Snapshot {
    cpu_state regs;
    uint64_t cycles;
    uint64_t mem;
    uint64_t hw_hash;
};

Snapshot snap()
{
    hw_native_flush();
    Snapshot s;
    s.regs = cpu;
    s.cycles = hw.cycles;
    s.mem = rez_mem_state_hash();
    s.hw_hash = rez_hw_state_hash();
    return s;
}

void expect_same(const Snapshot &a, const Snapshot &b)
{
    EXPECT_EQ(a.regs.pc, b.regs.pc);
    EXPECT_EQ(a.regs.a, b.regs.a);
    EXPECT_EQ(a.regs.x, b.regs.x);
    EXPECT_EQ(a.regs.y, b.regs.y);
    EXPECT_EQ(a.regs.s, b.regs.s);
    EXPECT_EQ(0, std::memcmp(&a.regs, &b.regs, sizeof a.regs));
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.mem, b.mem);
    EXPECT_EQ(a.hw_hash, b.hw_hash);
}

// True at the stop point: the loop's exit, or for the jump loop the third NMI's RTI.
bool at_stop(const LoopCase &c)
{
    if (c.loop == Loop::jump)
        return cpu.pc == 0x900C && hw.ram[0x11] == 3;
    return cpu.pc == c.exit;
}

// Interprets until the stop point (bounded).
bool interpret_to_stop(const LoopCase &c)
{
    for (int i = 0; i < 2000000; i++) {
        if (at_stop(c))
            return true;
        hw_frame_done = 0;
        cpu_interp_step();
    }
    return false;
}

// Interprets, handing the loop to its entry point whenever execution stands at L.
bool wait_to_stop(const LoopCase &c)
{
    for (int i = 0; i < 2000000; i++) {
        if (at_stop(c))
            return true;
        hw_frame_done = 0;
        bool pending = cpu.nmi_pending || cpu.irq_pending || cpu.reset_entry;
        if (cpu.pc == c.start && !pending) {
            hw_native_begin();
            int taken = 1;
            switch (c.loop) {
            case Loop::poll:
                taken = cpu_native_wait_poll(c.start, 0x10, 0x4C);
                break;
            case Loop::zero_poll:
                taken = cpu_native_wait_zero_poll(c.start, 0x10, 0x4C);
                break;
            case Loop::copy:
                taken = cpu_native_wait_copy_poll(c.start, 0x10);
                break;
            case Loop::jump:
                cpu_native_wait_jump(c.start, (uint8_t)(c.start >> 8));
                taken = 0;
                break;
            }
            hw_native_end();
            if (taken)
                continue;
        }
        cpu_interp_step();
    }
    return false;
}

class NativeWait : public ::testing::TestWithParam<LoopCase> {};

TEST_P(NativeWait, EntryPointsMatchTheInterpretedLoop)
{
    const LoopCase &c = GetParam();
    Cart cart = make_cart(c.start);
    std::string error;
    ASSERT_TRUE(cart.boot(&error)) << error;
    ASSERT_TRUE(interpret_to_stop(c));
    Snapshot want = snap();

    ASSERT_TRUE(cart.boot(&error)) << error;
    native_wait_stats before{};
    rez_native_wait_stats(&before);
    ASSERT_TRUE(wait_to_stop(c));
    Snapshot got = snap();
    native_wait_stats after{};
    rez_native_wait_stats(&after);

    expect_same(want, got);
    EXPECT_GT(after.entries, before.entries);
    EXPECT_GT(after.spans, before.spans) << "no iteration was skipped";
    EXPECT_GT(after.cycles, before.cycles + 20000);
}

const LoopCase k_loops[] = {
    {"poll_bpl", Loop::poll, 0x8100, 0x8104},
    {"poll_beq", Loop::zero_poll, 0x8200, 0x8204},
    {"copy", Loop::copy, 0x8300, 0x8308},
    {"jump", Loop::jump, 0x8400, 0},
};

INSTANTIATE_TEST_SUITE_P(Loops, NativeWait, ::testing::ValuesIn(k_loops),
                         [](const ::testing::TestParamInfo<LoopCase> &i) { return std::string(i.param.name); });

// The decline reasons: each leaves the machine untouched and counts only.
class NativeWaitDecline : public ::testing::Test {
protected:
    void SetUp() override
    {
        Cart cart = make_cart(0x8100);
        std::string error;
        ASSERT_TRUE(cart.boot(&error)) << error;
        for (int i = 0; i < 200000 && cpu.pc != 0x8100; i++)
            cpu_interp_step();
        ASSERT_EQ(cpu.pc, 0x8100);
        hw_native_begin();
    }
    void TearDown() override
    {
        hw_native_end();
        native_wait_active = 1;
        rez_trace_enabled = 0;
    }
    // Calls the poll entry point and checks that nothing but the statistics changed.
    int poll_unchanged(uint16_t L)
    {
        cpu_state regs = cpu;
        uint64_t cycles = rez_cycle_count();
        native_wait_stats before{};
        rez_native_wait_stats(&before);
        int r = cpu_native_wait_poll(L, 0x10, 0x4C);
        native_wait_stats after{};
        rez_native_wait_stats(&after);
        EXPECT_EQ(0, std::memcmp(&regs, &cpu, sizeof regs));
        EXPECT_EQ(cycles, rez_cycle_count());
        EXPECT_EQ(after.attempts, before.attempts + 1);
        EXPECT_EQ(after.entries, before.entries);
        EXPECT_EQ(after.cycles, before.cycles);
        return r;
    }
};

// The value of "name=<n>" in the report line that starts with `line`.
uint64_t report_value(const std::string &line, const std::string &name)
{
    static char buf[65536];
    hr_report(buf, sizeof buf);
    std::string text(buf);
    size_t at = text.find(line + " ");
    if (at == std::string::npos)
        return ~0ull;
    size_t end = text.find('\n', at);
    std::string l = text.substr(at, end - at);
    size_t p = l.find(" " + name + "=");
    if (p == std::string::npos)
        return 0;
    return std::stoull(l.substr(p + name.size() + 2));
}

TEST_F(NativeWaitDecline, ExitingByteIsDeclinedAndReported)
{
    uint64_t attempts = report_value("HR_wait_poll", "attempts");
    uint64_t exiting = report_value("HR_wait_poll", "decline_exiting");
    hw.ram[0x10] = 0x80;
    EXPECT_EQ(poll_unchanged(0x8100), 0);
    EXPECT_EQ(poll_unchanged(0x8100), 0);
    EXPECT_EQ(report_value("HR_wait_poll", "attempts"), attempts + 2);
    EXPECT_EQ(report_value("HR_wait_poll", "decline_exiting"), exiting + 2);
}

TEST_F(NativeWaitDecline, PcBoundsAndSwitches)
{
    uint64_t bounds = report_value("HR_wait_poll", "decline_pc_bounds");
    EXPECT_EQ(poll_unchanged(0x80FC), 0);
    EXPECT_EQ(poll_unchanged(0x7F00), 0);
    EXPECT_EQ(report_value("HR_wait_poll", "decline_pc_bounds"), bounds + 2);

    uint64_t policy = report_value("HR_wait_poll", "decline_session_policy");
    ASSERT_EQ(rez_native_wait_select(0), 1);
    EXPECT_EQ(poll_unchanged(0x8100), 0);
    EXPECT_EQ(report_value("HR_wait_poll", "decline_session_policy"), policy + 1);
    ASSERT_EQ(rez_native_wait_select(1), 1);

    uint64_t disabled = report_value("HR_wait_poll", "decline_intervals_disabled");
    hw_native_end();
    EXPECT_EQ(poll_unchanged(0x8100), 0);
    EXPECT_EQ(report_value("HR_wait_poll", "decline_intervals_disabled"), disabled + 1);
    hw_native_begin();

    uint64_t pending = report_value("HR_wait_poll", "decline_interrupt_pending");
    cpu.nmi_pending = 1;
    EXPECT_EQ(poll_unchanged(0x8100), 0);
    cpu.nmi_pending = 0;
    EXPECT_EQ(report_value("HR_wait_poll", "decline_interrupt_pending"), pending + 1);
}

TEST_F(NativeWaitDecline, BoundaryAddressIsAccepted)
{
    // $80FB: low byte 251 is the last start a poll loop may have.
    native_wait_stats before{};
    rez_native_wait_stats(&before);
    hw.ram[0x10] = 0x80; // declined later, at "exiting", which proves pc_bounds passed
    uint64_t bounds = report_value("HR_wait_poll", "decline_pc_bounds");
    EXPECT_EQ(cpu_native_wait_poll(0x80FB, 0x10, 0x4C), 0);
    EXPECT_EQ(report_value("HR_wait_poll", "decline_pc_bounds"), bounds);
}

TEST_F(NativeWaitDecline, TracingDeclinesEveryKind)
{
    hw_native_end();
    rez_trace_enabled = 1;
    hw_native_begin(); // tracing keeps counting off
    EXPECT_EQ(hw_native_interval.enabled, 0);
    rez_trace_enabled = 0;
    hw_native_interval.enabled = 1; // past the interval check, to reach the trace check
    rez_trace_enabled = 1;
    uint64_t jump = report_value("HR_wait_jump", "decline_trace");
    uint64_t copy = report_value("HR_wait_copy", "decline_trace");
    cpu_state regs = cpu;
    cpu_native_wait_jump(0x8400, 0x84);
    EXPECT_EQ(cpu_native_wait_copy_poll(0x8300, 0x10), 0);
    EXPECT_EQ(0, std::memcmp(&regs, &cpu, sizeof regs));
    rez_trace_enabled = 0;
    EXPECT_EQ(report_value("HR_wait_jump", "decline_trace"), jump + 1);
    EXPECT_EQ(report_value("HR_wait_copy", "decline_trace"), copy + 1);
}

TEST(NativeWaitReport, LinesHaveTheirFormat)
{
    static char buf[65536];
    ASSERT_GT(hr_report(buf, sizeof buf), 0u);
    std::string text(buf);
    EXPECT_NE(text.find("HR_wait built=1 active="), std::string::npos);
    for (const char *k : {"HR_wait_jump attempts=", "HR_wait_poll attempts=", "HR_wait_copy attempts="})
        EXPECT_NE(text.find(k), std::string::npos) << k;
    native_wait_stats s{};
    rez_native_wait_stats(&s);
    EXPECT_EQ(s.built, 1);
    EXPECT_EQ(rez_native_wait_available(), 1);
    rez_native_wait_stats(nullptr); // ignored
}

} // namespace
