// The loading screen (vorel_launcher_run_loading) run by the test host over a scripted poll
// (support/testhost_loading.cpp): no poll, an answer at once, a closed window that only
// cancels, the status line and its default, the ZOD_LOADING_SCRIPT shots, and a window that
// cannot open.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/stb_png_read.h"
#include "window/golden_compare.h"
#include "window/testhost_run.h"

namespace {

using namespace window_test;

// The rows of the endless progress bar in the 760 x 540 window (it moves by itself): under a
// Cancel button, and (one line shorter, so lower) under "Canceling startup…".
constexpr std::pair<int, int> kLoadingBarBand{394, 412};
constexpr std::pair<int, int> kCancelingBarBand{402, 420};

HostRun loading(const TempDir &dir, const char *mode, std::vector<std::pair<const char *, const char *>> env = {}) {
  env.push_back({"ZOD_TESTHOST_LOADING", mode});
  env.push_back({"ZOD_TESTHOST_ASSETS", REZ_LAUNCHER_ASSETS_DIR});
  return run_host(dir.path, env);
}

// The rows where two pictures of the same size differ (by more than 8 in a channel).
std::pair<int, int> differing_rows(const std::string &a_path, const std::string &b_path) {
  int w = 0, h = 0, w2 = 0, h2 = 0, n = 0;
  unsigned char *a = stbi_load(a_path.c_str(), &w, &h, &n, 3);
  unsigned char *b = stbi_load(b_path.c_str(), &w2, &h2, &n, 3);
  std::pair<int, int> rows{-1, -1};
  if (a && b && w == w2 && h == h2) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const unsigned char *p = a + ((size_t)y * w + x) * 3, *q = b + ((size_t)y * w + x) * 3;
        if (abs(p[0] - q[0]) > 8 || abs(p[1] - q[1]) > 8 || abs(p[2] - q[2]) > 8) {
          if (rows.first < 0) rows.first = y;
          rows.second = y;
        }
      }
  }
  if (a) stbi_image_free(a);
  if (b) stbi_image_free(b);
  return rows;
}

TEST(LoadingScreen, NullPollShowsNothing) {
  TempDir dir;
  HostRun r = loading(dir, "null");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json_int(r.out, "result"), -1) << r.out;
  EXPECT_EQ(json_int(r.out, "video"), 0) << r.out;  // no window was ever opened
  EXPECT_EQ(json_int(r.out, "polls"), 0);
}

TEST(LoadingScreen, AnswerAtOnceDrawsNoFrame) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TempDir dir;
  HostRun r = loading(dir, "at-once");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json_int(r.out, "result"), 5) << r.out;
  EXPECT_EQ(json_int(r.out, "polls"), 1);
  EXPECT_EQ(json_int(r.out, "frames"), 0);
  EXPECT_EQ(json_int(r.out, "zeroed"), 1);
}

// Closing the window cancels; the screen stays (and keeps drawing) until the poll answers.
TEST(LoadingScreen, CloseOnlyCancels) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TempDir dir;
  std::string shot = dir.file("canceling.png");
  HostRun r = loading(dir, "close", {{"ZOD_TESTHOST_LOADING_SHOT", shot.c_str()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json_int(r.out, "result"), 9) << r.out;
  EXPECT_EQ(json_int(r.out, "cancel_at"), 4) << r.out;  // the event is read the frame after
  EXPECT_EQ(json_int(r.out, "polls_after_cancel"), 20);
  EXPECT_EQ(json_int(r.out, "frames_after_cancel"), 19) << r.out;  // the last poll ends it
  ASSERT_EQ(json_int(r.out, "shot"), 1) << r.err;
  // "Canceling startup…" stands where the Cancel button was.
  expect_matches_golden(shot, "loading_canceling", kCancelingBarBand);
}

// The ZOD_LOADING_SCRIPT shots: the box art, the headline, the status line (or "Starting
// game…" when the host leaves it empty) and the endless bar, which moves between two shots;
// the script's end cancels and the poll then answers.
TEST(LoadingScreen, ScriptShotsMessageAndMovingBar) {
  if (!have_display()) GTEST_SKIP() << "no display";
  struct Case {
    const char *message, *golden;
  } cases[] = {{"Checking the cartridge image", "loading_message"}, {"", "loading_default"}};
  for (const Case &c : cases) {
    TempDir dir;
    std::string a = dir.file("a.png"), b = dir.file("b.png");
    std::string script = "wait:20;shot:" + a + ";wait:20;shot:" + b;
    HostRun r =
        loading(dir, "message", {{"ZOD_LOADING_SCRIPT", script.c_str()}, {"ZOD_TESTHOST_LOADING_MESSAGE", c.message}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(json_int(r.out, "result"), 3) << r.out;
    EXPECT_NE(r.err.find("[dbg] script: 4 commands"), std::string::npos) << r.err;
    EXPECT_GT(json_int(r.out, "cancel_at"), 40) << r.out;  // not before the script's end
    expect_matches_golden(a, c.golden, kLoadingBarBand);
    // Only the bar's rows change between the two shots.
    std::pair<int, int> rows = differing_rows(a, b);
    EXPECT_GE(rows.first, kLoadingBarBand.first) << c.golden << " rows " << rows.first << ".." << rows.second;
    EXPECT_LE(rows.second, kLoadingBarBand.second) << c.golden;
    EXPECT_GE(rows.first, 0) << "the bar did not move";
  }
}

// No window: the poll still runs, with cancel set, at least 16 ms apart, until it answers.
TEST(LoadingScreen, NoWindowStillPolls) {
  TempDir dir;
  HostRun r = loading(dir, "nowindow", {{"SDL_VIDEODRIVER", "no-such-driver"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json_int(r.out, "result"), -1) << r.out;
  EXPECT_EQ(json_int(r.out, "polls"), 10);
  EXPECT_EQ(json_int(r.out, "every_poll_cancelled"), 1);
  EXPECT_GE(json_int(r.out, "min_gap_ms"), 16) << r.out;
  EXPECT_NE(r.err.find("[launcher] SDL_Init failed"), std::string::npos) << r.err;
}

}  // namespace
