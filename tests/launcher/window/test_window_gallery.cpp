// Gallery shots of the launcher's backgrounds and common widgets compared with reviewed
// golden pictures in tests/launcher/golden/window: at most 0.5% of the pixels may differ, by
// at most 8 in any channel. To remake the goldens after a reviewed change of the look:
//   REZ_REMAKE_LAUNCHER_GOLDENS=1 xvfb-run -a build/tests/test_launcher_window --gtest_filter='LauncherGallery*'
// then look at every picture before committing it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include <string>

#include "window/golden_compare.h"

namespace {

using namespace window_test;

struct GalleryCase {
  const char *name;     // golden file name (without .png)
  const char *gallery;  // ZOD_GALLERY
  const char *key;      // console key of the theme
  int frames;           // frames before the shot
};

const GalleryCase kCases[] = {
    {"background_nes", "background", "nes", 2},
    {"background_psp_waves", "background", "psp", 30},
    {"background_dreamcast_spirals", "background", "dc", 30},
    {"background_ps2_scene", "background", "ps2", 30},
    {"widgets_nes", "widgets", "nes", 3},
    {"widgets_gba", "widgets", "gba", 3},
};

class LauncherGallery : public ::testing::TestWithParam<GalleryCase> {};

TEST_P(LauncherGallery, MatchesGolden) {
  if (!have_display()) GTEST_SKIP() << "no display";
  const GalleryCase &c = GetParam();
  TempDir dir;
  std::string shot = dir.file("shot.png");
  std::string script = "wait:" + std::to_string(c.frames) + ";shot:" + shot + ";quit";
  HostRun run = run_host(
      dir.path, {{"ZOD_SCRIPT", script.c_str()}, {"ZOD_GALLERY", c.gallery}, {"ZOD_TESTHOST_SYSTEM_KEY", c.key}});
  ASSERT_EQ(json_int(run.out, "result"), 1) << run.err;
  if (expect_matches_golden(shot, c.name)) GTEST_SKIP() << "golden remade: " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Pieces, LauncherGallery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GalleryCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
