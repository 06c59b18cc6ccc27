// Gallery shots of the controller, binding-editor and dashboard screens under the virtual X
// server: each shot is compared with a reviewed golden picture (at most 0.5% of the pixels
// differ by more than 8 in a channel) and the screens' item rectangles, printed by the test
// host, are checked. To remake the goldens after a reviewed change of the look:
//   REZ_REMAKE_LAUNCHER_GOLDENS=1 xvfb-run -a build/tests/test_launcher_window --gtest_filter='*LauncherScreens*'
// then look at every picture before committing it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "window/golden_compare.h"

namespace {

using namespace window_test;

struct Rect {
  float x0, y0, x1, y1;
  float w() const { return x1 - x0; }
  float h() const { return y1 - y0; }
};

// The "[gallery] name x0 y0 x1 y1" lines of the host's standard error.
std::map<std::string, Rect> read_probes(const std::string &err) {
  std::map<std::string, Rect> out;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    char name[64];
    Rect r;
    if (sscanf(line.c_str(), "[gallery] %63s %f %f %f %f", name, &r.x0, &r.y0, &r.x1, &r.y1) == 5) out[name] = r;
  }
  return out;
}

struct ScreenCase {
  const char *name;     // golden file name (without .png)
  const char *gallery;  // ZOD_GALLERY
  const char *pads;     // ZOD_GALLERY_PADS
  bool open;            // ZOD_GALLERY_OPEN
  const char *before;   // script commands before the wait ("" none)
  void (*check)(const std::map<std::string, Rect> &probes);
};

bool has(const std::map<std::string, Rect> &p, const char *name) { return p.count(name) != 0; }

const ScreenCase kCases[] = {
    {"controller_nes_two_pads", "controller", "2", true, "",
     [](const std::map<std::string, Rect> &p) {
       ASSERT_TRUE(has(p, "src0"));
       ASSERT_TRUE(has(p, "src.last0"));  // the list is open
       // None, Keyboard, then the two pads: the last row sits three rows below the first.
       EXPECT_GT(p.at("src.last0").y0, p.at("src0").y1 + 2 * p.at("src.last0").h());
     }},
    {"controller_nes_no_pads", "controller", "0", true, "",
     [](const std::map<std::string, Rect> &p) {
       ASSERT_TRUE(has(p, "src.last0"));
       EXPECT_TRUE(has(p, "panel.configure0"));
     }},
    {"player_card_479", "card479", "0", false, "",
     [](const std::map<std::string, Rect> &p) {
       ASSERT_TRUE(has(p, "card0"));
       EXPECT_EQ(p.at("card0").w(), 479.0f);
       EXPECT_LT(p.at("card.configure0").w(), 230.0f);
       EXPECT_LT(p.at("card.configure0").x0 - p.at("card0").x0, 40.0f);  // the card's padding only
     }},
    {"player_card_480", "card480", "0", false, "",
     [](const std::map<std::string, Rect> &p) {
       ASSERT_TRUE(has(p, "card0"));
       EXPECT_EQ(p.at("card0").w(), 480.0f);
       EXPECT_EQ(p.at("card.configure0").w(), 150.0f);
       EXPECT_GE(p.at("card.configure0").x0 - p.at("card0").x0, 150.0f);
     }},
    {"assist_controller_shortcuts", "assist", "0", false, "capassist:2,0;",
     [](const std::map<std::string, Rect> &p) {
       for (int i = 0; i < 10; i++) {
         std::string k = "assist.key" + std::to_string(i);
         ASSERT_TRUE(has(p, k.c_str())) << k;
         EXPECT_EQ(p.at(k).w(), 170.0f);
       }
       EXPECT_FALSE(has(p, "assist.key10"));
     }},
    {"hotkeys_279", "hotkeys279", "0", false, "",
     [](const std::map<std::string, Rect> &p) {
       std::set<float> xs;
       for (const auto &kv : p)
         if (kv.first.rfind("hk", 0) == 0) xs.insert(kv.second.x0);
       EXPECT_EQ(xs.size(), 1u);
     }},
    {"hotkeys_840", "hotkeys840", "0", false, "",
     [](const std::map<std::string, Rect> &p) {
       std::set<float> xs;
       for (const auto &kv : p)
         if (kv.first.rfind("hk", 0) == 0) xs.insert(kv.second.x0);
       EXPECT_EQ(xs.size(), 3u);
     }},
    {"dashboard_819", "dashboard819", "1", false, "",
     [](const std::map<std::string, Rect> &p) {
       EXPECT_FALSE(has(p, "dash_l"));
       EXPECT_FALSE(has(p, "dash_r"));
       EXPECT_TRUE(has(p, "panel.configure0"));
     }},
    {"dashboard_820", "dashboard820", "1", false, "",
     [](const std::map<std::string, Rect> &p) {
       ASSERT_TRUE(has(p, "dash_l"));
       EXPECT_EQ(p.at("dash_l").w(), 400.0f);
       ASSERT_TRUE(has(p, "dash_r"));
       EXPECT_TRUE(has(p, "panel.configure0"));
     }},
    {"dashboard_four_players", "dashboard4p", "0", false, "tab:2;",
     [](const std::map<std::string, Rect> &p) {
       ASSERT_TRUE(has(p, "dash_ctrl"));
       EXPECT_GE(p.at("dash_ctrl").h(), 100.0f);
     }},
};

class LauncherScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(LauncherScreens, MatchesGoldenAndLayout) {
  if (!have_display()) GTEST_SKIP() << "no display";
  const ScreenCase &c = GetParam();
  TempDir dir;
  std::string shot = dir.file("shot.png");
  std::string script = std::string(c.before) + "wait:4;shot:" + shot + ";quit";
  HostRun run = run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()},
                                    {"ZOD_GALLERY", c.gallery},
                                    {"ZOD_GALLERY_PADS", c.pads},
                                    {"ZOD_GALLERY_OPEN", c.open ? "1" : nullptr},
                                    {"ZOD_GALLERY_ASSETS", REZ_LAUNCHER_ASSETS_DIR},
                                    {"SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1"}});
  ASSERT_EQ(json_int(run.out, "result"), 1) << run.err;
  c.check(read_probes(run.err));
  if (expect_matches_golden(shot, c.name)) GTEST_SKIP() << "golden remade: " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Pieces, LauncherScreens, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScreenCase> &info) { return std::string(info.param.name); });

}  // namespace
