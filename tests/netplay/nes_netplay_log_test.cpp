// The rollback scheduler's lines in a match (its settings at the start, its statistics about
// once a second) stay off the console unless RBE_RB_LOG (else PSX_RB_LOG) asks for them.
#include "net/rollback/vnet_sched.h"
#include "netplay/nes_netplay_rb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

void put(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST(NetplaySchedulerLines, StayOffTheConsoleUnlessAsked)
{
    struct Case {
        const char *rbe, *psx; // RBE_RB_LOG, PSX_RB_LOG (null: unset)
        bool on_console;
    } cases[] = {
        {nullptr, nullptr, false}, {"0", nullptr, false}, {"", nullptr, false},
        {"1", nullptr, true},      {nullptr, "1", true},  {"0", "1", false},
    };
    for (const Case &c : cases) {
        put("RBE_RB_LOG", c.rbe);
        put("PSX_RB_LOG", c.psx);
        nes_netplay_rb_route_sched_log();
        testing::internal::CaptureStderr();
        vnet_sched_reload_settings_for_tests(); // logs the settings lines again, as the start of a match does
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("rbe: consumption ") != std::string::npos, c.on_console)
            << (c.rbe ? c.rbe : "-") << " " << (c.psx ? c.psx : "-") << "\n"
            << err;
    }
    put("RBE_RB_LOG", nullptr);
    put("PSX_RB_LOG", nullptr);
    vnet_sched_set_log_sink(nullptr, nullptr);
}

} // namespace
