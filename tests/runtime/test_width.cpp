// Presented width modes: the width table, the fit rule, overrides, requests, the pending rule
// of a ready window and the replay restore.
#include <gtest/gtest.h>

#include "runtime/rez_width.h"

namespace {

class Width : public ::testing::Test {
protected:
    void SetUp() override { rez_video_reset_for_tests(); }
    void TearDown() override { rez_video_reset_for_tests(); }
};

TEST_F(Width, Defaults)
{
    EXPECT_EQ(rez_video_mode(), REZ_VIDEO_STOCK);
    EXPECT_EQ(rez_video_width(), 256);
    EXPECT_EQ(rez_video_native_x0(), 0);
    int w = -1, h = -1;
    rez_video_drawable_size(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    rez_video_drawable_size(nullptr, nullptr); // either pointer may be null
    EXPECT_EQ(rez_video_apply_pending(), 0);
}

TEST_F(Width, ModeTable)
{
    struct Case {
        int mode;
        int width;
        int x0;
    };
    const Case cases[] = {{0, 256, 0}, {1, 426, 85}, {2, 560, 152}, {3, 854, 299}, {4, 256, 0}};
    for (const Case &c : cases) {
        rez_video_set_mode(c.mode);
        EXPECT_EQ(rez_video_mode(), c.mode);
        EXPECT_EQ(rez_video_width(), c.width) << c.mode;
        EXPECT_EQ(rez_video_native_x0(), c.x0) << c.mode;
    }
    // Unknown modes are ignored.
    rez_video_set_mode(2);
    rez_video_set_mode(5);
    rez_video_set_mode(-1);
    EXPECT_EQ(rez_video_mode(), 2);
    EXPECT_EQ(rez_video_width(), 560);
}

TEST_F(Width, FitFromTheDrawableAspect)
{
    struct Case {
        int w, h;
        int width;
    };
    const Case cases[] = {
        {1920, 1080, 426}, {3440, 1440, 574}, {1280, 1024, 300}, {1024, 768, 320}, {5760, 1080, 854}, // above 32:9
        {1000, 1000, 256},                                                                            // below 16:15
        {0, 0, 256},       {-5, 100, 256},    {100, 0, 256},     {1024, 960, 256}, // exactly 16:15: 2 x trunc(128.5) =
                                                                                   // 256
    };
    rez_video_set_mode(REZ_VIDEO_FIT);
    for (const Case &c : cases) {
        rez_video_window_resized(c.w, c.h);
        EXPECT_EQ(rez_video_width(), c.width) << c.w << "x" << c.h;
        EXPECT_EQ(rez_video_mode_width(REZ_VIDEO_FIT), c.width) << c.w << "x" << c.h;
    }
}

TEST_F(Width, RequestsAreClampedAndEven)
{
    struct Case {
        int request;
        int width;
    };
    const Case cases[] = {{301, 300}, {100, 256}, {1000, 864}, {-40, 256}, {257, 256}, {865, 864}, {426, 426}};
    int previous = rez_video_width();
    rez_video_set_mode(REZ_VIDEO_16_9);
    previous = rez_video_width();
    for (const Case &c : cases) {
        EXPECT_EQ(rez_video_request_width(c.request), previous) << c.request;
        EXPECT_EQ(rez_video_width(), c.width) << c.request;
        EXPECT_EQ(rez_video_mode(), REZ_VIDEO_STOCK) << c.request;
        previous = c.width;
    }
}

TEST_F(Width, OverrideWinsOverTheMode)
{
    rez_video_override_width(500);
    EXPECT_EQ(rez_video_width(), 500);
    rez_video_set_mode(REZ_VIDEO_32_9);
    EXPECT_EQ(rez_video_width(), 500);
    rez_video_override_width(-3); // ignored
    EXPECT_EQ(rez_video_width(), 500);
    rez_video_override_width(0); // removed: the mode's width
    EXPECT_EQ(rez_video_width(), 854);
    rez_video_override_width(2000);
    EXPECT_EQ(rez_video_width(), 864);
    rez_video_override_width(301);
    EXPECT_EQ(rez_video_width(), 300);
    // A request removes the override.
    rez_video_request_width(400);
    rez_video_set_mode(REZ_VIDEO_16_9);
    EXPECT_EQ(rez_video_width(), 426);
}

TEST_F(Width, ResizeReappliesOverrideOrFit)
{
    rez_video_set_mode(REZ_VIDEO_21_9);
    rez_video_window_resized(1920, 1080); // not fit, no override: nothing changes
    EXPECT_EQ(rez_video_width(), 560);
    int w = 0, h = 0;
    rez_video_drawable_size(&w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    rez_video_set_mode(REZ_VIDEO_FIT);
    EXPECT_EQ(rez_video_width(), 426);
    rez_video_window_resized(1024, 768);
    EXPECT_EQ(rez_video_width(), 320);
    rez_video_override_width(700);
    rez_video_window_resized(3440, 1440);
    EXPECT_EQ(rez_video_width(), 700);
}

TEST_F(Width, PendingAfterTheWindowIsReady)
{
    rez_video_window_ready();
    rez_video_set_mode(REZ_VIDEO_16_9);
    EXPECT_EQ(rez_video_width(), 256); // waits for the frame boundary
    EXPECT_EQ(rez_video_apply_pending(), 1);
    EXPECT_EQ(rez_video_width(), 426);
    EXPECT_EQ(rez_video_apply_pending(), 0);

    // A later apply of the current width cancels an earlier pending change.
    rez_video_set_mode(REZ_VIDEO_32_9);
    rez_video_set_mode(REZ_VIDEO_16_9);
    EXPECT_EQ(rez_video_apply_pending(), 0);
    EXPECT_EQ(rez_video_width(), 426);

    // The last pending width wins.
    rez_video_request_width(600);
    rez_video_override_width(702);
    EXPECT_EQ(rez_video_width(), 426);
    EXPECT_EQ(rez_video_request_width(300), 426); // returns the presented width, not the pending
    EXPECT_EQ(rez_video_apply_pending(), 1);
    EXPECT_EQ(rez_video_width(), 300);

    // Fit follows resizes through the pending rule too.
    rez_video_set_mode(REZ_VIDEO_FIT);
    rez_video_window_resized(1920, 1080);
    EXPECT_EQ(rez_video_width(), 300);
    EXPECT_EQ(rez_video_apply_pending(), 1);
    EXPECT_EQ(rez_video_width(), 426);
}

TEST_F(Width, RestoreChecksTheRecordedGeometry)
{
    struct Case {
        int mode, width, dw, dh;
        int ok;
    };
    const Case cases[] = {
        {1, 427, 0, 0, 0},       // odd width
        {4, 426, 1920, 0, 0},    // one size missing
        {4, 426, 0, 1080, 0},    // one size missing
        {5, 426, 0, 0, 0},       // unknown mode
        {-1, 426, 0, 0, 0},      // unknown mode
        {0, 254, 0, 0, 0},       // too narrow
        {0, 866, 0, 0, 0},       // too wide
        {1, 426, -1, -1, 0},     // negative sizes
        {2, 560, 0, 0, 1},       // no drawable recorded
        {4, 574, 3440, 1440, 1}, // fit with its drawable
    };
    for (const Case &c : cases) {
        rez_video_reset_for_tests();
        rez_video_set_mode(REZ_VIDEO_32_9);
        rez_video_window_ready();
        rez_video_override_width(0);
        EXPECT_EQ(rez_video_restore(c.mode, c.width, c.dw, c.dh), c.ok) << c.mode << " " << c.width;
        if (c.ok) {
            EXPECT_EQ(rez_video_mode(), c.mode);
            EXPECT_EQ(rez_video_width(), c.width); // at once, although the window is ready
            int w = -1, h = -1;
            rez_video_drawable_size(&w, &h);
            EXPECT_EQ(w, c.dw);
            EXPECT_EQ(h, c.dh);
        } else {
            EXPECT_EQ(rez_video_mode(), REZ_VIDEO_32_9);
            EXPECT_EQ(rez_video_width(), 854);
        }
    }
    // A restore drops a pending change and ignores the override.
    rez_video_reset_for_tests();
    rez_video_override_width(500);
    rez_video_window_ready();
    rez_video_set_mode(REZ_VIDEO_16_9);
    rez_video_override_width(600);
    ASSERT_EQ(rez_video_restore(1, 426, 0, 0), 1);
    EXPECT_EQ(rez_video_width(), 426);
    EXPECT_EQ(rez_video_apply_pending(), 0);
    EXPECT_EQ(rez_video_width(), 426);
}

} // namespace
