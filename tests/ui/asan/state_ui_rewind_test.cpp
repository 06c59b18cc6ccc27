// The rewind history on the real snapshot ring with a fake window whose states have chosen
// sizes; built with AddressSanitizer and LeakSanitizer so that every buffer the history, the
// ring and a refused store handle is freed exactly once.
#include "tests/ui/overlay_host.h"

#include "ui/rez_state_ui.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using overlay_test::FakeWindow;

// Feeds frame numbers to the rewind history and checks which of them remain after trimming,
// reconfiguring, resuming and failed captures. The history lives behind the global rez_state_ui
// functions, so the fixture configures, initialises and resets it before each test and shuts it
// down afterwards. play drives the fake window and the history together, and frames reads the
// surviving frame numbers back, oldest first.
std::vector<long> frames()
{
    std::vector<long> out;
    for (size_t i = 0; i < rez_state_ui_history_count(); i++)
        out.push_back(rez_state_ui_history_frame(i));
    return out;
}

struct Rewind : ::testing::Test {
    FakeWindow window;
    void SetUp() override
    {
        // The arguments are on/off, depth and interval: four states, one taken every frame.
        rez_state_ui_configure(1, 4, 1);
        rez_state_ui_init(nullptr, &window.host);
        rez_state_ui_reset();
    }
    void TearDown() override { rez_state_ui_shutdown(); }
    // Runs frames first..last, one capture attempt each.
    void play(long first, long last)
    {
        for (long f = first; f <= last; f++) {
            // The window and the history have to agree on the frame number, so both get f.
            window.frame = (int32_t)f;
            rez_state_ui_frame(f);
        }
    }
};

TEST_F(Rewind, DepthFourIntervalOneKeepsTheLastFourOfTen)
{
    play(1, 10);
    EXPECT_EQ(frames(), (std::vector<long>{7, 8, 9, 10}));
    // All ten frames were saved; the first six were dropped later to make room.
    EXPECT_EQ(window.saves, 10);
}

TEST_F(Rewind, ThreeStatesOf50MiBKeepTwo)
{
    // Three states would need 150 MiB and two need 100, so it is memory and not the depth of four
    // that drops frame 1.
    window.state_size = 50u << 20;
    play(1, 3);
    EXPECT_EQ(frames(), (std::vector<long>{2, 3}));
}

TEST_F(Rewind, AStateOver64MiBIsRefusedAndTheHistoryStays)
{
    play(1, 2);
    // One byte over the limit, set only after two ordinary captures so that there is a history to
    // preserve.
    window.state_size = (64u << 20) + 1;
    testing::internal::CaptureStdout();
    play(3, 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(frames(), (std::vector<long>{1, 2}));
    EXPECT_STREQ(rez_state_ui_message(), "Rewind snapshot exceeds the memory limit");
    EXPECT_NE(out.find("[rez states] f=3 Rewind snapshot exceeds the memory limit"), std::string::npos) << out;
}

TEST_F(Rewind, ConfigureClampsAndOnlyAChangeClears)
{
    rez_state_ui_configure(1, 2, 0);
    // Values below the range are raised, 2 to 4 and 0 to 1; below, 500 and 99 are lowered to 240
    // and 60.
    EXPECT_EQ(rez_state_ui_rewind_depth(), 4);
    EXPECT_EQ(rez_state_ui_rewind_interval(), 1);
    rez_state_ui_configure(1, 500, 99);
    EXPECT_EQ(rez_state_ui_rewind_depth(), 240);
    EXPECT_EQ(rez_state_ui_rewind_interval(), 60);
    rez_state_ui_configure(1, 4, 1);
    play(1, 3);
    rez_state_ui_configure(1, 4, 1);
    EXPECT_EQ(rez_state_ui_history_count(), 3u); // the same values keep the history
    rez_state_ui_configure(1, 4, 2);
    EXPECT_EQ(rez_state_ui_history_count(), 0u); // a new interval clears it
    play(4, 8);
    // With interval 2 the empty history takes frame 4 at once, then 6 and 8; 5 and 7 come too
    // early.
    EXPECT_EQ(frames(), (std::vector<long>{4, 6, 8}));
    rez_state_ui_configure(0, 4, 2);
    // Frame 100 is far past the interval, so only the off switch can refuse it.
    EXPECT_FALSE(rez_state_ui_capture_due(100));
    play(9, 12);
    EXPECT_EQ(rez_state_ui_history_count(), 0u);
}

TEST_F(Rewind, ResumingAtTheOldestOfFiveLeavesOneAndWaitsAnInterval)
{
    rez_state_ui_configure(1, 10, 3);
    play(1, 13); // captures at 1, 4, 7, 10, 13
    ASSERT_EQ(frames(), (std::vector<long>{1, 4, 7, 10, 13}));
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_REWIND));
    // The browser opens on the newest entry, index 4 of 0 to 4.
    EXPECT_EQ(rez_state_ui_cursor(), 4);
    char status[320];
    rez_state_ui_status(status, sizeof status);
    EXPECT_NE(strstr(status, "\"rewind_count\":5,\"rewind_frame\":13,"), nullptr) << status;
    for (int i = 0; i < 10; i++)
        rez_state_ui_move(-1); // clamped at the oldest
    EXPECT_EQ(rez_state_ui_cursor(), 0);
    ASSERT_TRUE(rez_state_ui_commit_rewind());
    EXPECT_FALSE(rez_state_ui_is_open());
    EXPECT_STREQ(rez_state_ui_message(), "Resumed from rewind");
    // Entries newer than the chosen one are dropped, since play goes on from frame 1.
    EXPECT_EQ(frames(), (std::vector<long>{1}));
    ASSERT_EQ(window.restored.size(), 1u);
    EXPECT_EQ(window.restored[0][0], 0); // the first capture's bytes
    // The interval counts from the resumed frame: 1 + 3 = 4 is the next one due.
    EXPECT_FALSE(rez_state_ui_capture_due(2));
    EXPECT_FALSE(rez_state_ui_capture_due(3));
    EXPECT_TRUE(rez_state_ui_capture_due(4));
    // A counter below the chosen frame makes the next capture clear the history first.
    EXPECT_TRUE(rez_state_ui_capture_due(0));
    play(0, 0);
    EXPECT_EQ(frames(), (std::vector<long>{0}));
}

TEST_F(Rewind, AFailedResumeChangesNothing)
{
    play(1, 3);
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_REWIND));
    rez_state_ui_move(-1);
    window.restore_fails = true;
    // The restore fails before anything is cut: the browser stays open and all three states remain
    // for another try.
    EXPECT_FALSE(rez_state_ui_commit_rewind());
    EXPECT_STREQ(rez_state_ui_message(), "State image is damaged");
    EXPECT_TRUE(rez_state_ui_is_open());
    EXPECT_EQ(rez_state_ui_history_count(), 3u);
}

TEST_F(Rewind, OnlinePlayEmptiesItAndTakesNothing)
{
    play(1, 3);
    window.online = true;
    EXPECT_FALSE(rez_state_ui_capture_due(4));
    play(4, 4);
    EXPECT_EQ(rez_state_ui_history_count(), 0u);
    // The count stays at the three saves made offline, so frame 4 was not even tried.
    EXPECT_EQ(window.saves, 3);
    EXPECT_FALSE(rez_state_ui_open(REZ_STATE_UI_PAGE_REWIND));
}

TEST_F(Rewind, ACaptureFailingEveryFrameWritesOneLineThenCounts)
{
    play(1, 1);
    window.save_fails = true;
    testing::internal::CaptureStdout();
    // Frames 2 to 11 are the ten failures that the recovery line at frame 12 reports.
    play(2, 11);
    window.save_fails = false;
    play(12, 12);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(window.saves, 12); // tried every frame
    size_t lines = 0;
    // The search restarts one character past each hit, so each prefix is counted once.
    for (size_t at = out.find("[rez states]"); at != std::string::npos; at = out.find("[rez states]", at + 1))
        lines++;
    // One line for the first failure and one for the recovery; the nine failures between them are
    // silent.
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_NE(out.find("[rez states] f=2 the machine refused"), std::string::npos) << out;
    EXPECT_NE(out.find("f=12 Rewind snapshots taken again after 10 failed captures"), std::string::npos) << out;
    EXPECT_EQ(frames(), (std::vector<long>{1, 12}));
}

TEST_F(Rewind, CapturesWaitWhileTheBrowserIsOpen)
{
    play(1, 2);
    ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_REWIND));
    EXPECT_FALSE(rez_state_ui_capture_due(3));
    play(3, 5);
    // Frames 3 to 5 were played with the browser open and added nothing, so the list under the
    // cursor did not shift.
    EXPECT_EQ(rez_state_ui_history_count(), 2u);
    // The history survives shut-down only as freed memory (LeakSanitizer checks).
}

} // namespace
