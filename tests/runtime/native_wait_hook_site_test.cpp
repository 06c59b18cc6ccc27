// Idle-loop skipping declines a poll or copy loop that has an armed function-entry hook site on
// one of its instructions ("hook_site"): skipping would run past the site without firing it.
// Needs an image with declared sites, hence this runtime test.
#include <cstring>
#include <string>

#include "core/hw_native_wait.h"
#include "core/rez_state_hash.h"
#include "rt_support.h"

namespace {

int g_calls = 0;
int plugin(uint16_t) { return ++g_calls, 0; }

enum class Loop { poll, zero_poll, copy, jump };

// The value of "name=<n>" on the report line that starts with `line` (0 when the item is absent,
// which the report does for zero decline counters).
uint64_t report_value(const std::string &line, const std::string &name)
{
    static char buf[65536];
    hr_report(buf, sizeof buf);
    const std::string text(buf);
    const size_t at = text.find(line + " ");
    if (at == std::string::npos)
        return ~0ull;
    const std::string l = text.substr(at, text.find('\n', at) - at);
    const size_t p = l.find(" " + name + "=");
    return p == std::string::npos ? 0 : std::stoull(l.substr(p + name.size() + 2));
}

const char *line_of(Loop loop)
{
    switch (loop) {
    case Loop::copy:
        return "HR_wait_copy";
    case Loop::jump:
        return "HR_wait_jump";
    default:
        return "HR_wait_poll";
    }
}

class NativeWaitHookSite : public RuntimeImage {
protected:
    static constexpr uint8_t ZP = 0x40;
    void SetUp() override
    {
        RuntimeImage::SetUp();
        rez_test::run_frames(2);
        ASSERT_EQ(nes_mod_register_function_entry_plugin("count_routine", RT_ROUTINE, plugin), 1);
        ASSERT_TRUE(rez_hooks_validate());
        ASSERT_EQ(nes_mod_set_function_hook_enabled("count_routine", 1), 1);
        ASSERT_EQ(rez_hooks_armed, 1);
        g_calls = 0;
        hw.ram[ZP] = 0; // the loops would wait
        hw_native_begin();
        ASSERT_EQ(hw_native_interval.enabled, 1);
    }
    void TearDown() override
    {
        hw_native_end();
        RuntimeImage::TearDown();
    }
    // Calls the entry point; returns its result (jump: 1 when it returned).
    static int call(Loop loop, uint16_t L)
    {
        switch (loop) {
        case Loop::poll:
            return cpu_native_wait_poll(L, ZP, 0x4C);
        case Loop::zero_poll:
            return cpu_native_wait_zero_poll(L, ZP, 0x4C);
        case Loop::copy:
            return cpu_native_wait_copy_poll(L, ZP);
        case Loop::jump:
            cpu_native_wait_jump(L, (uint8_t)(L >> 8));
            return 1;
        }
        return 0;
    }
};

TEST_F(NativeWaitHookSite, ArmedSiteOnTheLoopDeclines)
{
    struct Case {
        const char *what;
        Loop loop;
        uint16_t L;
        bool armed;
        bool declined; // expected "hook_site" decline
    };
    const Case cases[] = {
        {"poll loop starting at the site", Loop::poll, RT_ROUTINE, true, true},
        {"zero poll loop starting at the site", Loop::zero_poll, RT_ROUTINE, true, true},
        {"copy loop starting at the site", Loop::copy, RT_ROUTINE, true, true},
        {"poll loop elsewhere", Loop::poll, (uint16_t)(RT_ROUTINE + 0x100), true, false},
        {"poll loop at the site with the hooks disarmed", Loop::poll, RT_ROUTINE, false, false},
        {"jump loop at the site (no site check for jump loops)", Loop::jump, RT_ROUTINE, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(nes_mod_set_function_hook_enabled("count_routine", c.armed ? 1 : 0), 1);
        ASSERT_EQ(rez_hooks_armed, c.armed ? 1 : 0);
        // A case that ran leaves the machine wherever its loop stopped: take any pending
        // interrupt first, so that the next attempt gets past the interrupt check.
        hw_native_end();
        for (int i = 0; i < 1000 && (cpu.nmi_pending || cpu.irq_pending || cpu.reset_entry); i++)
            cpu_interp_step();
        hw_frame_done = 0;
        hw_native_begin();
        hw.ram[ZP] = 0;
        const uint64_t declines = report_value(line_of(c.loop), "decline_hook_site");
        const uint64_t entries = report_value(line_of(c.loop), "entries");
        const uint64_t attempts = report_value(line_of(c.loop), "attempts");
        hw_native_flush();
        const cpu_state regs = cpu;
        const uint64_t cycles = rez_cycle_count();
        const uint64_t mem = rez_mem_state_hash();
        const int r = call(c.loop, c.L);
        EXPECT_EQ(report_value(line_of(c.loop), "attempts"), attempts + 1);
        if (c.declined) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(report_value(line_of(c.loop), "decline_hook_site"), declines + 1);
            EXPECT_EQ(report_value(line_of(c.loop), "entries"), entries);
            // A declined attempt changes nothing but the statistics.
            EXPECT_EQ(0, std::memcmp(&regs, &cpu, sizeof regs));
            EXPECT_EQ(rez_cycle_count(), cycles);
            EXPECT_EQ(rez_mem_state_hash(), mem);
        } else {
            EXPECT_EQ(report_value(line_of(c.loop), "decline_hook_site"), declines);
            EXPECT_EQ(report_value(line_of(c.loop), "entries"), entries + 1);
            EXPECT_EQ(r, 1);
        }
    }
    EXPECT_EQ(g_calls, 0); // the site itself never ran
}

} // namespace
