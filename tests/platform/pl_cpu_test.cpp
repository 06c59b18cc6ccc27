// The processor's instruction-set features: what the compiler's feature tests report equals
// what the system's processor report lists.
#include <gtest/gtest.h>

#include "platform/pl_os.h"
#include "support/cpu_flags.h"

TEST(PlatformCpu, FeaturesMatchTheSystemsProcessorReport)
{
    const std::set<std::string> words = cpu_flags::reported();
    if (words.empty())
        GTEST_SKIP() << "no processor report (/proc/cpuinfo) on this system";
    const unsigned expected = cpu_flags::bits(words);
    EXPECT_EQ(pl_os_cpu_features(), expected);
    // SSE2 is the one feature the older query answers for.
    EXPECT_EQ((pl_os_cpu_features() & PL_CPU_SSE2) != 0, pl_os_cpu_has_sse2() != 0);
}
