// The engine's widescreen plugin: aspect texts, the game's hook, reset and activation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/nes/mod_runtime.h"
#include "support/mods_root.h"
#include "runtime/rez_widescreen.h"
#include "runtime/rez_width.h"

namespace {

// Drives the widescreen plugin through recording hooks and checks what it does to the video mode
// and width. The registered hook, the video state and the two call lists are process-wide, so the
// fixture clears them before each test, and a test that expects calls registers its own hook
// first. The two hooks write to separate lists, which shows which registration a call went
// through.
struct HookCall {
    void *context;
    int on;
    std::string aspect; // "(null)" for a null text
};
std::vector<HookCall> g_calls;
std::vector<std::string> g_second;
int g_context;

// Copies the text, so the record does not depend on the pointer after the call. Null becomes
// "(null)" because std::string cannot be built from it, and so stays distinct from the empty text
// that activation can pass.
void hook(void *context, int on, const char *aspect) { g_calls.push_back({context, on, aspect ? aspect : "(null)"}); }
void second_hook(void *, int on, const char *) { g_second.push_back(on ? "on" : "off"); }

class Widescreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        g_second.clear();
        rez_widescreen_reset_for_tests();
        rez_video_reset_for_tests();
    }
    void TearDown() override
    {
        // Drops the hook and mode again so that neither carries over into another suite of the
        // same program.
        rez_widescreen_reset_for_tests();
        rez_video_reset_for_tests();
    }
};

TEST_F(Widescreen, AspectTexts)
{
    struct Case {
        const char *text;
        int mode;
    };
    // Matching is exact: a colon, a trailing space or an extra digit gives 4, the same as null or
    // empty text.
    const Case cases[] = {{"16-9", 1}, {"21-9", 2},  {"32-9", 3},  {"", 4},   {nullptr, 4},
                          {"16:9", 4}, {"21-9 ", 4}, {"32-90", 4}, {"fit", 4}};
    for (const Case &c : cases)
        EXPECT_EQ(rez_widescreen_mode(c.text), c.mode) << (c.text ? c.text : "(null)");
}

TEST_F(Widescreen, RegistrationRules)
{
    EXPECT_EQ(rez_widescreen_register(nullptr), 0);
    // A null function is refused even with a valid context.
    const rez_widescreen_hook empty{nullptr, &g_context};
    EXPECT_EQ(rez_widescreen_register(&empty), 0);
    const rez_widescreen_hook first{hook, &g_context};
    EXPECT_EQ(rez_widescreen_register(&first), 1);
    EXPECT_EQ(rez_widescreen_register(&empty), 0); // refused, keeps the first
    widescreen_reset();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].context, &g_context);
    const rez_widescreen_hook second{second_hook, nullptr};
    EXPECT_EQ(rez_widescreen_register(&second), 1); // replaces the first
    widescreen_reset();
    // Still one call from the earlier reset: the replaced hook was not called again.
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_second, std::vector<std::string>{"off"});
}

TEST_F(Widescreen, ResetGoesBackToStock)
{
    const rez_widescreen_hook h{hook, &g_context};
    ASSERT_EQ(rez_widescreen_register(&h), 1);
    // Starts from a wide mode, so stock and 256 below must come from the reset.
    rez_video_set_mode(REZ_VIDEO_32_9);
    widescreen_reset();
    EXPECT_EQ(rez_video_mode(), REZ_VIDEO_STOCK);
    EXPECT_EQ(rez_video_width(), 256);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].on, 0);
    EXPECT_EQ(g_calls[0].aspect, "(null)");
}

TEST_F(Widescreen, ActivationWithoutACommittedAspectFits)
{
    // This build's mod catalog is empty, so the committed aspect is empty: fit.
    const rez_widescreen_hook h{hook, &g_context};
    ASSERT_EQ(rez_widescreen_register(&h), 1);
    // Fit takes its width from the window: 240 lines * 1920 / 1080 = 426.67, expected as 426.
    rez_video_window_resized(1920, 1080);
    widescreen_activate();
    EXPECT_EQ(rez_video_mode(), REZ_VIDEO_FIT);
    EXPECT_EQ(rez_video_width(), 426);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].context, &g_context);
    EXPECT_EQ(g_calls[0].on, 1);
    EXPECT_EQ(g_calls[0].aspect, "");
}

TEST_F(Widescreen, ActivationWithoutAHookSaysSo)
{
    // Capture must begin before the activation that prints the message.
    testing::internal::CaptureStderr();
    widescreen_activate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Mods] Widescreen is on but this program registered no widescreen hook\n");
    EXPECT_EQ(rez_video_mode(), REZ_VIDEO_FIT);
}

TEST_F(Widescreen, RegisteredWithTheModRuntimeBeforeMain)
{
    // The static registration put widescreen_reset among the reset callbacks: an activation
    // pass resets the width; a second registration call adds nothing.
    register_engine_widescreen();
    const rez_widescreen_hook h{hook, &g_context};
    ASSERT_EQ(rez_widescreen_register(&h), 1);
    rez_video_set_mode(REZ_VIDEO_21_9);
    nes_mod_runtime_activate_plugins_c(); // the catalog is not open: nothing runs
    EXPECT_EQ(rez_video_mode(), REZ_VIDEO_21_9);
    testmods::ModsRoot root; // an empty catalog: the pass runs the reset callbacks only
    ASSERT_EQ(nes_mod_runtime_initialize_c(root.text().c_str(), "zorvan-4-usa", "2bc67aa8"), 1);
    nes_mod_runtime_activate_plugins_c();
    nes_mod_runtime_initialize_c(nullptr, "", ""); // closes the catalog again
    EXPECT_EQ(rez_video_mode(), REZ_VIDEO_STOCK);
    // Exactly one call shows that the repeated registration did not add a second reset callback.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].on, 0);
}

} // namespace

namespace {

TEST_F(Widescreen, SwitchingOnWithAnAspect)
{
    const rez_widescreen_hook h{hook, &g_context};
    ASSERT_EQ(rez_widescreen_register(&h), 1);
    struct Case {
        const char *aspect;
        int mode;
        int width;
    };
    // Over 240 lines, 21:9 gives exactly 560, while 32:9 gives 853.33 and is expected as 854. The
    // unknown "wide" selects fit, which stays at 256 here because the test reports no window size.
    const Case cases[] = {{"21-9", 2, 560}, {"16-9", 1, 426}, {"32-9", 3, 854}, {"wide", 4, 256}};
    for (const Case &c : cases) {
        // Cleared per row so that the size check counts this switch alone; the video mode carries
        // over from the row before.
        g_calls.clear();
        rez_widescreen_on(c.aspect);
        EXPECT_EQ(rez_video_mode(), c.mode) << c.aspect;
        EXPECT_EQ(rez_video_width(), c.width) << c.aspect;
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].context, &g_context);
        EXPECT_EQ(g_calls[0].on, 1);
        EXPECT_EQ(g_calls[0].aspect, c.aspect);
    }
}

} // namespace
