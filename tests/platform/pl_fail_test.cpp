// The shared failure-path helper: the message it leaves, the 0 it returns, the cut at the
// buffer's size, the missing buffer and an argument that is the buffer itself.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "platform/pl_fail.h"

TEST(PlFail, WritesTheMessageAndRefuses)
{
    struct Case {
        size_t size;
        const char *want;
    };
    const Case cases[] = {
        {64, "cannot open a.nes (7 bytes)"},
        {28, "cannot open a.nes (7 bytes)"},
        {12, "cannot open"},
        {1, ""},
    };
    for (const Case &c : cases) {
        char msg[64];
        memset(msg, 'x', sizeof msg);
        EXPECT_EQ(0, pl_fail(msg, c.size, "cannot open %s (%d bytes)", "a.nes", 7)) << c.size;
        EXPECT_STREQ(c.want, msg) << c.size;
        if (c.size < sizeof msg) {
            EXPECT_EQ('x', msg[c.size]) << "wrote past the buffer, size " << c.size;
        }
    }
}

TEST(PlFail, NoBufferStillRefuses)
{
    char msg[8] = "keep";
    EXPECT_EQ(0, pl_fail(nullptr, 8, "%s", "lost"));
    EXPECT_EQ(0, pl_fail(msg, 0, "%s", "lost"));
    EXPECT_STREQ("keep", msg);
}

TEST(PlFail, ArgumentMayBeTheBuffer)
{
    char msg[32] = "disk full";
    EXPECT_EQ(0, pl_fail(msg, sizeof msg, "mods: %s (%s)", msg, "retry"));
    EXPECT_STREQ("mods: disk full (retry)", msg);
}
