// The gamepad half of the launcher walk, on the test host with the screens' main loop: an SDL
// virtual controller attached by the host's frame hook is chosen in Player 1's source list
// ("connected", the tab's dot lit); a controller capture for A takes the button the hook
// presses on it (SDL_JoystickSetVirtualButton) and shows its name; once it is unplugged the
// source list offers "(no gamepad connected)". Shots against reviewed goldens.
#include <gtest/gtest.h>

#include <string>

#include "window/golden_compare.h"
#include "window/testhost_run.h"

namespace {

using namespace window_test;

TEST(LauncherPadSource, ChooseCaptureAndUnplug) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TempDir dir;
  PrivateDisplay display;
  std::string shown = display.display_or_shared();
  std::string chosen = dir.file("pad_chosen.png"), capture = dir.file("pad_capture_a.png"),
              gone = dir.file("pad_unplugged.png");
  // The source list at (595,336) of the 1100 x 880 dashboard: None, Keyboard, the controller.
  std::string script = "wait:10;click:595,336;wait:5;click:558,438;wait:5;shot:" + chosen +
                       ";view:controller;wait:5;cappad:4;wait:10;shot:" + capture +
                       ";view:dashboard;wait:40;click:595,336;wait:5;shot:" + gone + ";quit";
  HostRun run = run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()},
                                    {"DISPLAY", shown.c_str()},
                                    {"ZOD_TESTHOST_MAIN_LOOP", "1"},
                                    {"ZOD_TESTHOST_PAD", "0"},
                                    {"ZOD_TESTHOST_PAD_CHOOSE", "1"},
                                    {"ZOD_TESTHOST_PAD_DETACH", "20"}});
  ASSERT_EQ(json_int(run.out, "result"), 1) << run.out << run.err;
  EXPECT_NE(run.err.find("[testhost] pad chosen for player 1"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("[testhost] press 0 for button 4"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("[testhost] pad detached"), std::string::npos) << run.err;
  // A took controller button 0 (stored as 0 + 1); the others kept their defaults.
  EXPECT_NE(run.out.find("\"p1_pads\":[1,2,3,4,1,6,7,8]"), std::string::npos) << run.out;
  expect_matches_golden(chosen, "pad_chosen");
  expect_matches_golden(capture, "pad_capture_a");
  expect_matches_golden(gone, "pad_unplugged");
}

}  // namespace
