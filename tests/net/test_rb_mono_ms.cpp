// The rollback engine's millisecond clock.
#include "net/rollback/rbe_mono_ms.h"

#include <gtest/gtest.h>

#include <stdint.h>

namespace {

TEST(MonoMs, NeverGoesBack)
{
    int64_t first = rbe_mono_ms();
    int64_t last = first;
    for (int i = 0; i < 1000; i++) {
        int64_t now = rbe_mono_ms();
        // Equal readings pass, since many calls can fall within one millisecond; only a step back
        // fails.
        ASSERT_GE(now, last);
        last = now;
    }
    EXPECT_GE(first, 0);
}

} // namespace
