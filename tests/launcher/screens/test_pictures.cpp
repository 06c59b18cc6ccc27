// Every picture the launcher's main loop asks the assets folder for, with the NES game's
// model, exists in the build's assets folder under that very name and decodes.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/screens/frame/launcher_main_loop.h"
#include "launcher/shell/launcher_gl.h"
#include "screens/screens_fixture.h"

namespace {

const std::string kAssets = REZ_LAUNCHER_ASSETS_DIR;

// "assets/img/x.tga" as the build's folder holds it.
std::string in_build(const std::string &name) {
  const std::string prefix = "assets/";
  return name.rfind(prefix, 0) == 0 ? kAssets + "/" + name.substr(prefix.size()) : name;
}

TEST(LauncherPictures, EveryPictureTheLauncherAsksForIsBuilt) {
  screens_test::ModelCase nes;
  std::vector<LauncherPicture> pictures = launcher_pictures(nes.get());
  ASSERT_GE(pictures.size(), 8u);
  int brand = 0;
  for (const LauncherPicture &p : pictures) {
    for (const std::string &name : {p.name, p.fallback}) {
      if (name.empty()) continue;
      int w = 0, h = 0;
      EXPECT_EQ(launcher_image_probe(in_build(name).c_str(), &w, &h), 1) << name;
      EXPECT_GT(w, 0) << name;
      EXPECT_GT(h, 0) << name;
    }
    if (p.texture == &g_brand) {
      brand++;
      EXPECT_EQ(p.name, "assets/img/brand_game.tga");
      EXPECT_EQ(p.fallback, "assets/img/brand_nes.tga");
    }
  }
  EXPECT_EQ(brand, 1);
  // The fonts the main loop merges for Japanese names and draws colour emoji with.
  for (const char *font :
       {"/fonts/LatoLatin-Regular.ttf", "/fonts/NotoSansJP-Subset.ttf", "/fonts/NotoColorEmoji.ttf"}) {
    FILE *f = fopen((kAssets + font).c_str(), "rb");
    EXPECT_NE(f, nullptr) << font;
    if (f) fclose(f);
  }
}

}  // namespace
