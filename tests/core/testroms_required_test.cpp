// Missing public test ROMs fail a test unless the run asks to skip them (REZ_SKIP_TESTROMS=1),
// whatever CI says.
#include <gtest/gtest.h>

#include <string>

#include "support/machine_support.h"
#include "platform/pl_os.h"

namespace {

// Runs through combinations of both variables, where null means unset. Only the exact value "1"
// lifts the requirement: "0", "yes" and an empty string do not, and CI changes nothing.
TEST(TestromsRequired, OnlyTheSkipVariableSkips)
{
    char saved_skip[64] = "", saved_ci[64] = "";
    // The flag tells an unset variable from one that was set, which the buffer alone cannot do.
    bool had_skip = pl_os_env("REZ_SKIP_TESTROMS", saved_skip, sizeof saved_skip) != 0;
    bool had_ci = pl_os_env("CI", saved_ci, sizeof saved_ci) != 0;
    const struct {
        const char *skip, *ci;
        bool required;
    } cases[] = {{nullptr, nullptr, true}, {nullptr, "true", true}, {nullptr, "false", true}, {"1", nullptr, false},
                 {"1", "true", false},     {"0", nullptr, true},    {"yes", "true", true},    {"", nullptr, true}};
    for (const auto &c : cases) {
        pl_os_set_env("REZ_SKIP_TESTROMS", c.skip);
        pl_os_set_env("CI", c.ci);
        EXPECT_EQ(rez_test::testroms_required(), c.required)
            << "REZ_SKIP_TESTROMS=" << (c.skip ? c.skip : "(unset)") << " CI=" << (c.ci ? c.ci : "(unset)");
    }
    // The environment belongs to the whole process, so later tests would otherwise see the last
    // case's values.
    pl_os_set_env("REZ_SKIP_TESTROMS", had_skip ? saved_skip : nullptr);
    pl_os_set_env("CI", had_ci ? saved_ci : nullptr);
}

} // namespace
