// Compares a screenshot with its reviewed golden picture in tests/launcher/golden/window:
// at most 0.5% of the pixels may differ, by at most 8 in any channel. With
// REZ_REMAKE_LAUNCHER_GOLDENS=1 the shot replaces the golden instead (returns true then).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>

#include "tests/support/stb_png_read.h"
#include "window/testhost_run.h"

namespace window_test {

// Share of pixels whose largest channel difference exceeds 8. With a row width, the rows
// skip.first..skip.second (a band that moves by itself, like an endless progress bar) are
// left out of the comparison.
inline double differing_share(const unsigned char *a, const unsigned char *b, size_t pixels, int width = 0,
                              std::pair<int, int> skip = {-1, -2}) {
  size_t bad = 0;
  for (size_t i = 0; i < pixels; i++) {
    if (width > 0) {
      int row = (int)(i / (size_t)width);
      if (row >= skip.first && row <= skip.second) continue;
    }
    int d = 0;
    for (int c = 0; c < 3; c++) d = std::max(d, abs(a[i * 3 + c] - b[i * 3 + c]));
    bad += d > 8;
  }
  return pixels ? (double)bad / (double)pixels : 1.0;
}

// True when the golden was remade (the caller skips). skip_rows: a band of rows left out.
inline bool expect_matches_golden(const std::string &shot, const char *name, std::pair<int, int> skip_rows = {-1, -2}) {
  std::string golden = std::string(REZ_LAUNCHER_GOLDEN_DIR) + "/" + name + ".png";
  const char *remake = getenv("REZ_REMAKE_LAUNCHER_GOLDENS");
  if (remake && *remake == '1') {
    write_text(golden, read_text(shot));
    return true;
  }
  int w = 0, h = 0, gw = 0, gh = 0, comp = 0;
  unsigned char *got = stbi_load(shot.c_str(), &w, &h, &comp, 3);
  unsigned char *want = stbi_load(golden.c_str(), &gw, &gh, &comp, 3);
  EXPECT_NE(got, nullptr) << shot;
  EXPECT_NE(want, nullptr) << "missing golden " << golden;
  if (got && want) {
    EXPECT_EQ(w, gw);
    EXPECT_EQ(h, gh);
    if (w == gw && h == gh) {
      EXPECT_LE(differing_share(got, want, (size_t)w * h, w, skip_rows), 0.005) << name << ": " << shot;
    }
  }
  if (got) stbi_image_free(got);
  if (want) stbi_image_free(want);
  return false;
}

}  // namespace window_test
