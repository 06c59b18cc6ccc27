// The game built with a sprite sheet one byte short: every option that turns the rival character
// on (directly, through co-op, or with the rival already asked for) is refused with one
// "[Brakka] " line naming the loader's reason, and the rival stays off without an atlas.
#include <gtest/gtest.h>

#include <string>

#include "game/zv4_brak.h"
#include "runtime/rez_session.h"

namespace {

int count(const std::string &text, const std::string &word)
{
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        n++;
    return n;
}

TEST(BrakkaBrokenArt, OptionsThatNeedTheRivalAreRefusedWithOneLineEach)
{
    ASSERT_EQ(ZV4_BRAK_PNG_SIZE, (size_t)ZV4_BRAK_SHEET_BYTES - 1) << "this build embeds the short sheet";
    const rez_host_extras_table *x = rez_host_extras();
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->option, nullptr);
    // In order: the first refusal leaves the rival asked for, so the later options need it too.
    const struct {
        const char *name, *value;
        bool taken;
    } cases[] = {
        {"--brak-mode", "zorvan", true}, // the rival not asked for: nothing to load
        {"--coop-roster", "brakka-zorvan", true}, {"--brakka", "on", false}, {"--brak-mode", "brakka", false},
        {"--brak-start", "zorvan", false},        {"--coop", "on", false},   {"--coop-roster", "zorvan-brakka", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        testing::internal::CaptureStderr();
        const bool taken = x->option(nullptr, c.name, c.value);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(taken, c.taken);
        if (c.taken) {
            EXPECT_EQ(count(err, "[Brakka] "), 0) << err;
        } else {
            EXPECT_EQ(count(err, "[Brakka] "), 1) << err;
            EXPECT_NE(err.find("[Brakka] Missing or unsupported character art\n"), std::string::npos) << err;
        }
        EXPECT_EQ(zv4_brak_enabled(), 0);
        EXPECT_EQ(zv4_brak_atlas_loaded(), nullptr);
    }
}

} // namespace
