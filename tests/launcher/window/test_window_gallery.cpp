// Gallery shots of the launcher's backgrounds and common widgets compared with reviewed
// golden pictures in tests/launcher/golden/window: at most 0.5% of the pixels may differ, by
// at most 8 in any channel. To remake the goldens after a reviewed change of the look:
//   REZ_REMAKE_LAUNCHER_GOLDENS=1 xvfb-run -a build/tests/test_launcher_window --gtest_filter='LauncherGallery*'
// then look at every picture before committing it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include <string>

#include "tests/support/stb_png_read.h"
#include "window/testhost_run.h"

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

// Share of pixels whose largest channel difference exceeds 8.
double differing_share(const unsigned char *a, const unsigned char *b, size_t pixels) {
  size_t bad = 0;
  for (size_t i = 0; i < pixels; i++) {
    int d = 0;
    for (int c = 0; c < 3; c++) d = std::max(d, abs(a[i * 3 + c] - b[i * 3 + c]));
    bad += d > 8;
  }
  return pixels ? (double)bad / (double)pixels : 1.0;
}

class LauncherGallery : public ::testing::TestWithParam<GalleryCase> {};

TEST_P(LauncherGallery, MatchesGolden) {
  if (!have_display()) GTEST_SKIP() << "no display";
  const GalleryCase &c = GetParam();
  TempDir dir;
  std::string shot = dir.file("shot.png");
  std::string script = "wait:" + std::to_string(c.frames) + ";shot:" + shot + ";quit";
  HostRun run = run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()}, {"ZOD_GALLERY", c.gallery},
                                    {"ZOD_TESTHOST_SYSTEM_KEY", c.key}});
  ASSERT_EQ(json_int(run.out, "result"), 1) << run.err;
  std::string golden = std::string(REZ_LAUNCHER_GOLDEN_DIR) + "/" + c.name + ".png";
  const char *remake = getenv("REZ_REMAKE_LAUNCHER_GOLDENS");
  if (remake && *remake == '1') {
    write_text(golden, read_text(shot));
    GTEST_SKIP() << "golden remade: " << golden;
  }
  int w = 0, h = 0, gw = 0, gh = 0, comp = 0;
  unsigned char *got = stbi_load(shot.c_str(), &w, &h, &comp, 3);
  unsigned char *want = stbi_load(golden.c_str(), &gw, &gh, &comp, 3);
  ASSERT_NE(got, nullptr);
  ASSERT_NE(want, nullptr) << "missing golden " << golden;
  EXPECT_EQ(w, gw);
  EXPECT_EQ(h, gh);
  if (w == gw && h == gh) {
    EXPECT_LE(differing_share(got, want, (size_t)w * h), 0.005) << c.name;
  }
  stbi_image_free(got);
  stbi_image_free(want);
}

INSTANTIATE_TEST_SUITE_P(Pieces, LauncherGallery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GalleryCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
