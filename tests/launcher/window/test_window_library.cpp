// The settings and controller configuration pages in the launcher window (the test host on
// the screens' main loop under the virtual X server): the settings columns at two window
// widths, and an SDL virtual game controller driven by the host's frame hook answering
// controller captures, single and "Auto Map All", with Escape ending a pass.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "window/testhost_run.h"

namespace {

using namespace window_test;

// The last rectangle printed for each probe name.
std::map<std::string, ProbeBox> probes(const std::string &err) { return read_probe_lines(err); }

// The "p1_pads" list of the host's JSON line.
std::string p1_pads(const std::string &out) {
  size_t at = out.find("\"p1_pads\":[");
  if (at == std::string::npos) return "(missing)";
  at += 11;
  return out.substr(at, out.find(']', at) - at);
}

// Each test clicks: an X server of its own.
struct LibraryRun {
  TempDir dir;
  PrivateDisplay display;
  std::string shown = display.display_or_shared();
  HostRun run(const std::string &script, const char *pads) {
    return run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()},
                               {"DISPLAY", shown.c_str()},
                               {"ZOD_TESTHOST_MAIN_LOOP", "1"},
                               {"ZOD_TESTHOST_PROBES", "1"},
                               {"ZOD_TESTHOST_PAD", pads}});
  }
};

TEST(LauncherWindowLibrary, SettingsColumnsFollowTheWidth) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LibraryRun t;
  HostRun wide = t.run("view:settings;wait:6;quit", nullptr);
  ASSERT_EQ(json_int(wide.out, "result"), 1) << wide.out << wide.err;
  auto at = probes(wide.err);
  ASSERT_TRUE(at.count("settings.video") && at.count("settings.audio")) << wide.err;
  EXPECT_GT(at["settings.audio"].x0, at["settings.video"].x1);  // beside
  EXPECT_EQ(at["settings.audio"].y0, at["settings.video"].y0);
  HostRun narrow = t.run("size:700x600;wait:3;view:settings;wait:6;quit", nullptr);
  at = probes(narrow.err);
  ASSERT_TRUE(at.count("settings.video") && at.count("settings.audio")) << narrow.err;
  EXPECT_EQ(at["settings.audio"].x0, at["settings.video"].x0);  // below
  EXPECT_GT(at["settings.audio"].y0, at["settings.video"].y1);
}

TEST(LauncherWindowLibrary, ControllerCaptureAndAutoMap) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LibraryRun t;
  // One capture: "cappad:4" (A) and the hook's press of button 0.
  HostRun one = t.run("view:controller;wait:10;cappad:4;wait:10;quit", "0");
  ASSERT_EQ(json_int(one.out, "result"), 1) << one.out << one.err;
  EXPECT_NE(one.err.find("[testhost] pad is player 1"), std::string::npos) << one.err;
  EXPECT_EQ(p1_pads(one.out), "1,2,3,4,1,6,7,8");
  auto at = probes(one.err);
  ASSERT_TRUE(at.count("cfg.automap")) << one.err;
  std::string automap = at["cfg.automap"].center();
  // Auto Map All: eight presses, each released before the next step.
  HostRun all = t.run("view:controller;wait:10;click:" + automap + ";wait:60;quit", "11,12,13,14,0,1,6,4");
  ASSERT_EQ(json_int(all.out, "result"), 1) << all.out << all.err;
  EXPECT_EQ(p1_pads(all.out), "12,13,14,15,1,2,7,5") << all.err;
  // Escape after two steps: the pass ends, the third button keeps its binding.
  HostRun esc = t.run("view:controller;wait:10;click:" + automap + ";wait:30;key:escape;wait:20;quit", "11,12");
  ASSERT_EQ(json_int(esc.out, "result"), 1) << esc.out << esc.err;
  EXPECT_EQ(p1_pads(esc.out), "12,13,3,4,5,6,7,8") << esc.err;
}

}  // namespace
