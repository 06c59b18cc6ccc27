// The screens' services in the real test host under the virtual X server: the "services"
// gallery page draws emoji texts in display form, a chat field kept in display form, the cover
// gallery of a temporary artwork tree in rank order, folder links and a game-file request.
// A script clicks the links, the Browse button and the chat field, types, and takes a shot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/stb_png_write.h"

#include "tests/support/stb_png_read.h"
#include "window/testhost_run.h"

namespace {

using namespace window_test;

void solid_png(const std::string &path, unsigned char r, unsigned char g, unsigned char b) {
  unsigned char pixels[32 * 32 * 3];
  for (int i = 0; i < 32 * 32; i++) {
    pixels[i * 3] = r;
    pixels[i * 3 + 1] = g;
    pixels[i * 3 + 2] = b;
  }
  ASSERT_NE(stbi_write_png(path.c_str(), 32, 32, 3, pixels, 32 * 3), 0);
}

std::string line_after(const std::string &text, const std::string &prefix) {
  size_t at = text.find(prefix);
  if (at == std::string::npos) return "(missing)";
  size_t end = text.find('\n', at);
  return text.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

TEST(LauncherWindowServices, GalleryPage) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TempDir dir;
  std::string root = dir.file("artwork"), serial = root + "/SLUS-00594", home = dir.file("home");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(serial.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  solid_png(serial + "/art1.png", 230, 210, 20);    // yellow, rank 3
  solid_png(serial + "/disc.png", 20, 60, 230);     // blue, rank 2
  solid_png(serial + "/Back.PNG", 20, 200, 60);     // green, rank 1
  solid_png(serial + "/front.png", 220, 30, 30);    // red, rank 0
  solid_png(serial + "/cover.gif", 255, 255, 255);  // not a listed type
  std::string shot = dir.file("shot.png");
  // Clicks need frames between them: Dear ImGui sees a click when the button was up before.
  std::string script =
      "wait:3;click:60,517;wait:2;click:60,547;wait:2;click:100,677;wait:2;"
      "click:300,190;wait:2;text:!;wait:3;shot:" +
      shot + ";quit";
  std::string flags = std::string(REZ_LAUNCHER_ASSETS_DIR) + "/img/flags.png";
  PrivateDisplay display;
  std::string display_name = display.display_or_shared();
  HostRun run = run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()},
                                    {"DISPLAY", display_name.c_str()},
                                    {"ZOD_GALLERY", "services"},
                                    {"ZOD_GALLERY_ARTWORK", root.c_str()},
                                    {"ZOD_GALLERY_FLAGS", flags.c_str()},
                                    {"HOME", home.c_str()},
                                    {"VOREL_APPIMAGE_PATH", nullptr},
                                    {"VOREL_DISC_HINT", nullptr}});
  ASSERT_EQ(json_int(run.out, "result"), 1) << run.out << run.err;

  // The folder link opened the checked folder once; the file was refused on the page.
  EXPECT_EQ(line_after(run.out, "[open] "), "file://" + serial);
  EXPECT_EQ(run.out.find("[open] ", run.out.find("[open] ") + 1), std::string::npos);
  EXPECT_EQ(line_after(run.out, "[link] "), "The selected folder does not exist.");
  // The Browse button opened the built-in browser at HOME with the game-file filter.
  EXPECT_EQ(line_after(run.out, "[picker] "), "open=1 title=Select game file label=NES ROM (.nes) folder=" + home);
  // The typed "!" turned the chat field into display form: the flag pair is one code.
  EXPECT_EQ(line_after(run.out, "[chat] "), "gg \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5!");
  EXPECT_EQ(line_after(run.out, "[chat-shown] "), "67 67 20 ee 80 80 21");

  // The covers in rank order: red, green, blue, yellow thumbnails left to right.
  int w = 0, h = 0, comp = 0;
  unsigned char *got = stbi_load(shot.c_str(), &w, &h, &comp, 3);
  ASSERT_NE(got, nullptr);
  // The background's scan lines darken the pictures: each is told by its hue.
  auto hue = [&](int x, int y) -> std::string {
    const unsigned char *p = got + ((size_t)y * w + x) * 3;
    int r = p[0], g = p[1], b = p[2];
    if (r > 120 && g > 120 && b < 60) return "yellow";
    if (r > 120 && g < 60 && b < 60) return "red";
    if (g > 120 && r < 60 && b < 90) return "green";
    if (b > 120 && r < 60 && g < 90) return "blue";
    if (r > 200 && g > 200 && b > 200) return "white";
    return "other";
  };
  ASSERT_GE(w, 900);
  ASSERT_GE(h, 430);
  const char *want[5] = {"red", "green", "blue", "yellow", "other"};  // no fifth: the .gif
  for (int i = 0; i < 5; i++) EXPECT_EQ(hue(115 + 170 * i, 345), want[i]) << "cover slot " << i;
  stbi_image_free(got);
  const char *keep = getenv("REZ_KEEP_SERVICES_SHOT");
  if (keep && *keep) write_text(keep, read_text(shot));
}

}  // namespace
