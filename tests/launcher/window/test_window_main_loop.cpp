// The test host with the screens' main loop (ZOD_TESTHOST_MAIN_LOOP=1): a smoke run closes
// by itself after three frames, a script moves between views and closes, and the frames
// show the launcher's header and footer over the background.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/stb_png_read.h"
#include "window/testhost_run.h"

namespace {

using namespace window_test;

class MainLoopRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
  }
  TempDir dir;
};

TEST_F(MainLoopRun, SmokeFramesClose) {
  for (const char *frames : {"3", "1"}) {
    TempDir d;
    HostRun run = run_host(d.path, {{"ZOD_TESTHOST_MAIN_LOOP", "1"}, {"ZOD_SMOKE_FRAMES", frames}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(json_int(run.out, "result"), 1) << frames << run.out << run.err;
  }
}

TEST_F(MainLoopRun, ScriptedViewsAndQuit) {
  std::string home = dir.file("home.png"), mode = dir.file("mode.png");
  std::string script = "wait:3;shot:" + home + ";view:netplay_mode;wait:3;shot:" + mode + ";quit";
  HostRun run = run_host(dir.path, {{"ZOD_TESTHOST_MAIN_LOOP", "1"}, {"ZOD_SCRIPT", script.c_str()}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json_int(run.out, "result"), 1) << run.out;
  int w = 0, h = 0, n = 0;
  unsigned char *a = stbi_load(home.c_str(), &w, &h, &n, 3);
  ASSERT_NE(a, nullptr) << run.err;
  int w2 = 0, h2 = 0;
  unsigned char *b = stbi_load(mode.c_str(), &w2, &h2, &n, 3);
  ASSERT_NE(b, nullptr) << run.err;
  ASSERT_EQ(w, w2);
  ASSERT_EQ(h, h2);
  // The two views differ in the top bar and the footer (the mode choice has no PLAY).
  size_t differing = 0;
  for (int y = h - 120; y < h; y++)
    for (int x = w - 260; x < w; x++) {
      const unsigned char *p = a + ((size_t)y * w + x) * 3, *q = b + ((size_t)y * w + x) * 3;
      if (abs(p[0] - q[0]) + abs(p[1] - q[1]) + abs(p[2] - q[2]) > 30) differing++;
    }
  EXPECT_GT(differing, 500u);
  stbi_image_free(a);
  stbi_image_free(b);
}

}  // namespace
