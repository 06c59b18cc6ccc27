// Launcher shell parts tested in-process: textures on a hidden window's OpenGL context, the
// emoji scanner and flag sheet, asset paths, the UI script driver's table, window fitting and
// the widgets' measures.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <memory>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_debug.h"
#include "launcher/shell/launcher_gl.h"
#include "launcher/shell/launcher_platform.h"
#include "launcher/shell/launcher_widgets.h"
#include "launcher/shell/vorel_emoji.h"
#include "window/testhost_run.h"

#include "tests/support/stb_png_write.h"

namespace {

using window_test::TempDir;
using window_test::write_text;

// A picture file of w x h with a pixel function (format by the extension).
std::string make_picture(const TempDir &dir, const char *name, int w, int h, unsigned (*rgba)(int x, int y)) {
  // Four bytes per pixel in R, G, B, A order, rows without padding, as the stb writers take them.
  std::vector<unsigned char> px((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The colour is packed as 0xRRGGBBAA. Storing the shifted value in a byte keeps its low
      // eight bits, so 0x686868FF becomes 0x68, 0x68, 0x68, 0xFF.
      unsigned v = rgba(x, y);
      unsigned char *p = &px[((size_t)y * w + x) * 4];
      p[0] = v >> 24;
      p[1] = v >> 16;
      p[2] = v >> 8;
      p[3] = v;
    }
  std::string path = dir.file(name);
  // The name needs a dot and three letters. Whatever is neither ".png" nor ".jpg" is written as
  // TGA. JPEG is lossy and has no alpha, so exact pixel checks need one of the other two.
  std::string ext = path.substr(path.size() - 4);
  if (ext == ".png")
    stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4);
  else if (ext == ".jpg")
    stbi_write_jpg(path.c_str(), w, h, 4, px.data(), 90);
  else
    stbi_write_tga(path.c_str(), w, h, 4, px.data());
  return path;
}

// Made for a 4 x 4 picture: there pixel 2 is the near grey, four steps from the corner in each
// channel, and pixel 12 starts the red row. The texture tests index these pixels by number.
unsigned keyed(int x, int y) {
  // Top-left grey 100; a near grey 104 on the right half; pure red at the bottom row.
  if (y == 3) return 0xFF0000FFu;
  return x >= 2 ? 0x686868FFu : 0x646464FFu;
}

// Opens a real window and OpenGL context for each test without showing it, so textures can be
// uploaded and read back in this process.
class LauncherTextures : public ::testing::Test {
 protected:
  // Zeroed, so that TearDown can tell from the window pointer whether SetUp got as far as opening
  // it.
  LauncherPlatform platform{};
  void SetUp() override {
    if (!window_test::have_display()) GTEST_SKIP() << "no display";
    // These settings belong to the process, not to the platform object, and must be in place
    // before the window is opened.
    launcher_platform_set_hidden_window(1);
    launcher_platform_set_quit_sdl(1);
    ASSERT_TRUE(launcher_platform_open(&platform, "textures", 320, 240));
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there is no window to close. The hidden
    // setting is put back for whichever test comes next.
    if (platform.window) launcher_platform_close(&platform);
    launcher_platform_set_hidden_window(0);
  }
  // Fetches the texture's top level from OpenGL as RGBA bytes. It needs the fixture's context to
  // be current and the texture not yet freed.
  std::vector<unsigned char> read_back(const LauncherTexture &t) {
    std::vector<unsigned char> px((size_t)t.width * t.height * 4);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    // Alignment 1 keeps the rows tight. The buffer has room for width * 4 bytes a row and no
    // padding, and the tests index it that way.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px;
  }
};

TEST_F(LauncherTextures, LoadKeyAndFree) {
  TempDir dir;
  EXPECT_GT(platform.drawable_width, 0);
  EXPECT_EQ(platform.ui_scale, 1.0f);
  // Both formats are lossless, so the greys come back exactly and the tolerance can be tested to
  // the step.
  for (const char *name : {"k.png", "k.tga"}) {
    SCOPED_TRACE(name);
    std::string path = make_picture(dir, name, 4, 4, keyed);
    LauncherTexture plain = launcher_texture_load(path.c_str());
    ASSERT_NE(plain.texture, 0u);
    EXPECT_EQ(plain.width, 4);
    // Byte 3 is the alpha of the first pixel: without a colour key the corner stays opaque.
    EXPECT_EQ(read_back(plain)[3], 255);
    // The key colour is taken from the top-left pixel, grey 100. Tolerance 0 clears just the
    // pixels equal to it.
    LauncherTexture exact = launcher_texture_load_colorkey(path.c_str(), 0);
    std::vector<unsigned char> px = read_back(exact);
    EXPECT_EQ(px[0 * 4 + 3], 0);     // the reference pixel itself
    EXPECT_EQ(px[2 * 4 + 3], 255);   // 4 away: kept at tolerance 0
    EXPECT_EQ(px[2 * 4 + 0], 0x68);  // colour channels stay
    LauncherTexture four = launcher_texture_load_colorkey(path.c_str(), 4);
    // 104 - 100 = 4 lies within a tolerance of 4, so the limit is inclusive. The red row, 155 away
    // in the red channel, stays opaque.
    EXPECT_EQ(read_back(four)[2 * 4 + 3], 0);
    EXPECT_EQ(read_back(four)[12 * 4 + 3], 255);  // red row
    // No channel can differ by more than 255, so the whole picture turns transparent. The loop
    // visits the 16 alpha bytes at 3, 7, up to 63.
    LauncherTexture all = launcher_texture_load_colorkey(path.c_str(), 255);
    for (size_t i = 3; i < 64; i += 4) EXPECT_EQ(read_back(all)[i], 0);
    // A negative tolerance acts like 0: the pixel four steps away is kept.
    LauncherTexture negative = launcher_texture_load_colorkey(path.c_str(), -5);
    EXPECT_EQ(read_back(negative)[2 * 4 + 3], 255);
    // Freeing resets the texture name to 0 but leaves the size fields as they were.
    for (LauncherTexture *t : {&plain, &exact, &four, &all, &negative}) {
      launcher_texture_free(t);
      EXPECT_EQ(t->texture, 0u);
      EXPECT_EQ(t->width, 4);
    }
  }
  // An empty texture and a null pointer may be passed to free, so callers need no check of their
  // own.
  LauncherTexture none{};
  launcher_texture_free(&none);
  launcher_texture_free(nullptr);
  // Null pixels or a side of 0 give texture 0, the value for "nothing loaded".
  EXPECT_EQ(launcher_texture_from_rgba(nullptr, 4, 4).texture, 0u);
  unsigned char one[4] = {1, 2, 3, 4};
  EXPECT_EQ(launcher_texture_from_rgba(one, 0, 1).texture, 0u);
  LauncherTexture t = launcher_texture_from_rgba(one, 1, 1);
  EXPECT_NE(t.texture, 0u);
  launcher_texture_free(&t);
  std::string jpg = make_picture(dir, "k.jpg", 8, 8, keyed);
  int w = 0, h = 0;
  unsigned char *px = launcher_image_load_rgba(jpg.c_str(), &w, &h);
  ASSERT_NE(px, nullptr);
  // Just the size is checked, since JPEG compression may shift the colours.
  EXPECT_EQ(w, 8);
  launcher_image_free(px);
  launcher_image_free(nullptr);
  // The window icon from a picture; silent for a missing one.
  launcher_platform_set_icon(&platform, jpg.c_str());
  launcher_platform_set_icon(&platform, dir.file("none.png").c_str());
}

TEST_F(LauncherTextures, RefusedPictures) {
  TempDir dir;
  // A PNG whose header claims 5000 x 4000 (20,000,000 pixels), with no picture data behind.
  const unsigned char header[] = {0x89, 'P',  'N',  'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
                                  0,    0x13, 0x88, 0,   0,    0x0F, 0xA0, 8,    6, 0, 0, 0,  0x4C, 0x1E, 0x0E, 0x3E};
  // The length is passed explicitly because the header contains zero bytes, at which a plain C
  // string would end.
  write_text(dir.file("huge.png"), std::string((const char *)header, sizeof header));
  int w = 0, h = 0;
  // The probe reads no further than the header, so it reports 5000 x 4000 (0x1388 and 0x0FA0)
  // although no picture follows. Loading the same file must fail.
  ASSERT_EQ(launcher_image_probe(dir.file("huge.png").c_str(), &w, &h), 1);
  EXPECT_EQ(w, 5000);
  EXPECT_EQ(h, 4000);
  EXPECT_EQ(launcher_texture_load(dir.file("huge.png").c_str()).texture, 0u);
  // The side limit here is 1 << 20, so the refusal must come from the pixel count: 20,000,000 is
  // too many, while 4096 * 4096 = 16,777,216 is accepted below. The 4097 case breaks the side
  // limit of 4096 instead.
  EXPECT_EQ(launcher_texture_size_ok(5000, 4000, 1 << 20), 0);
  EXPECT_EQ(launcher_texture_size_ok(4097, 4097, 4096), 0);
  EXPECT_EQ(launcher_texture_size_ok(4096, 4096, 4096), 1);
  EXPECT_EQ(launcher_texture_size_ok(0, 10, 4096), 0);
  // Truncated and corrupt files of each format.
  std::string png = window_test::read_text(make_picture(dir, "t.png", 16, 16, keyed));
  std::string jpg = window_test::read_text(make_picture(dir, "t.jpg", 16, 16, keyed));
  std::string tga = window_test::read_text(make_picture(dir, "t.tga", 16, 16, keyed));
  // Each entry breaks at another depth. "flip.png" keeps the 8-byte signature and the 25-byte
  // header chunk, then goes on with 64 bytes of 0x55, so its size can be read but its data cannot.
  // "cut.tga" keeps the 18-byte header and 12 bytes more.
  const struct {
    const char *name;
    std::string bytes;
  } bad[] = {
      {"cut.png", png.substr(0, png.size() / 2)},
      {"cut.jpg", jpg.substr(0, 40)},
      {"cut.tga", tga.substr(0, 30)},
      {"junk.png", std::string(200, 'x')},
      {"empty.png", ""},
      {"flip.png", png.substr(0, 40) + std::string(64, '\x55')},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.name);
    write_text(dir.file(b.name), b.bytes);
    // The texture loader and the plain pixel loader must both refuse the file, with 0 and null.
    EXPECT_EQ(launcher_texture_load(dir.file(b.name).c_str()).texture, 0u);
    EXPECT_EQ(launcher_image_load_rgba(dir.file(b.name).c_str(), &w, &h), nullptr);
  }
  EXPECT_EQ(launcher_texture_load(dir.path.c_str()).texture, 0u);  // a folder
  EXPECT_EQ(launcher_texture_load("").texture, 0u);
  EXPECT_EQ(launcher_texture_load(nullptr).texture, 0u);
}

TEST(LauncherPlatformFit, CreationSizes) {
  // Columns: wanted size, usable area, expected size. The expected heights are the area less 64.
  // For 1200 x 700 that gives 636, and 636 * 1100 / 880 = 795 wide, raised to 820. For 1300 x 800
  // it gives 736, whose exact width of 920 comes out as 919. In 700 x 500 just 636 are left
  // across, so 545 x 436 stays below the floor. A wanted side of 0 or an area too small for the
  // margin returns the wanted size unchanged.
  const struct {
    int w, h, aw, ah, ow, oh;
  } cases[] = {
      {1100, 880, 1200, 700, 820, 636},                                     // raised to 820 wide
      {1100, 880, 1920, 1080, 1100, 880},                                   // fits
      {1100, 880, 0, 0, 1100, 880},                                         // no area
      {1100, 880, 60, 60, 1100, 880},                                       // margin leaves nothing
      {0, 880, 1200, 700, 0, 880},        {1100, 880, 700, 500, 545, 436},  // small area: no 820 x 600 floor
      {1100, 880, 1300, 800, 919, 736},
  };
  for (const auto &c : cases) {
    int w = 0, h = 0;
    launcher_platform_fit_size(c.w, c.h, c.aw, c.ah, &w, &h);
    EXPECT_EQ(w, c.ow) << c.aw << "x" << c.ah;
    EXPECT_EQ(h, c.oh) << c.aw << "x" << c.ah;
  }
  // A result of 0 means that no scale is forced. Values of 1.5, 2 and 4 are taken; 1, 5 and text
  // are not.
  const struct {
    const char *value;
    float scale;
  } scales[] = {{"2", 2.0f}, {"4", 4.0f}, {"1.5", 1.5f}, {"5", 0}, {"1", 0}, {"abc", 0}, {"", 0}};
  for (const auto &s : scales) {
    setenv("ZOD_FORCE_SCALE", s.value, 1);
    EXPECT_EQ(launcher_platform_forced_scale(), s.scale) << s.value;
  }
  // The environment is shared by the whole process, so the variable is removed before a later test
  // opens a window.
  unsetenv("ZOD_FORCE_SCALE");
  int w = 0, h = 0;
  // Both sides must be positive numbers with an "x" between them; a missing height, a zero, a
  // minus sign or letters make the call return 0.
  for (const char *bad : {"800", "800x", "0x700", "-5x700", "axb"}) {
    setenv("ZOD_FORCE_USABLE_BOUNDS", bad, 1);
    EXPECT_EQ(launcher_platform_forced_bounds(&w, &h), 0) << bad;
  }
  setenv("ZOD_FORCE_USABLE_BOUNDS", "1200x700", 1);
  EXPECT_EQ(launcher_platform_forced_bounds(&w, &h), 1);
  EXPECT_EQ(w, 1200);
  unsetenv("ZOD_FORCE_USABLE_BOUNDS");
}

// Encodes code points as UTF-8, so that the tables can name emoji by number. U+2764 becomes the
// three bytes E2 9D A4. The values are not checked for being valid code points.
std::string u8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) {
    if (c < 0x80)
      s += (char)c;
    else if (c < 0x800) {
      s += (char)(0xC0 | (c >> 6));
      s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += (char)(0xE0 | (c >> 12));
      s += (char)(0x80 | ((c >> 6) & 0x3F));
      s += (char)(0x80 | (c & 0x3F));
    } else {
      // Four bytes from U+10000 up: U+1F1EB becomes F0 9F 87 AB, so a flag made of two such
      // letters is 8 bytes long.
      s += (char)(0xF0 | (c >> 18));
      s += (char)(0x80 | ((c >> 12) & 0x3F));
      s += (char)(0x80 | ((c >> 6) & 0x3F));
      s += (char)(0x80 | (c & 0x3F));
    }
  }
  return s;
}

TEST(LauncherEmoji, ScannerTable) {
  // Offsets and lengths count bytes, not characters. A family of three people with two joiners is
  // 3 * 4 + 2 * 3 = 18. A heart needs the variation selector U+FE0F to count as emoji, 3 + 3 = 6.
  // Sequences that break off fall back to their valid start: a trailing joiner is left out, and a
  // tag flag without its closing U+E007F is just the 4-byte black flag.
  const struct {
    std::string text;
    int found;
    size_t offset, length;
  } cases[] = {
      {u8({0x2764}), 0, 0, 0},
      {u8({0x2764, 0xFE0F}), 1, 0, 6},
      {"a" + u8({0x231A}) + "b", 1, 1, 3},
      {u8({0x1F1EB, 0x1F1F7}), 1, 0, 8},
      {u8({0x1F1EB}) + "x", 1, 0, 4},
      {u8({'7', 0x20E3}), 1, 0, 4},
      {u8({'7', 0xFE0F, 0x20E3}), 1, 0, 7},
      {"7 ", 0, 0, 0},
      {u8({0x1F469, 0x200D, 0x1F469, 0x200D, 0x1F466}), 1, 0, 18},
      {u8({0x1F469, 0x200D}), 1, 0, 4},
      {u8({0x1F3F4, 0xE0067, 0xE0062, 0xE007F}), 1, 0, 16},
      {u8({0x1F3F4, 0xE0067, 0xE0062}) + "z", 1, 0, 4},
      {u8({0x1F44D, 0x1F3FD}), 1, 0, 8},
      {u8({0x270C, 0x1F3FB}), 1, 0, 7},  // text-style emoji with a skin tone
      {u8({0x26F9, 0xFE0F, 0x1F3FB}), 1, 0, 10},
      {u8({0x1F3FB, 0x1F3FB}), 1, 0, 4},
      {"\xff\xfe" + u8({0x1F600}), 1, 2, 4},
      {"\xf0\x9f\x98", 0, 0, 0},  // truncated
      {"\x80\x80\x80", 0, 0, 0},
      {"plain text", 0, 0, 0},
  };
  for (const auto &c : cases) {
    // 99 is not an expected offset or length in the table, so a scan that reports a match without
    // filling its outputs fails.
    size_t off = 99, len = 99;
    int found = vorel_emoji_scan(c.text.data(), c.text.size(), 0, &off, &len);
    EXPECT_EQ(found, c.found) << c.text;
    if (found) {
      EXPECT_EQ(off, c.offset) << c.text;
      EXPECT_EQ(len, c.length) << c.text;
    }
  }
  size_t off, len;
  std::string two = u8({0x231A}) + "-" + u8({0x231B});
  // The search starts at byte 1, inside the first 3-byte emoji. It must not match the remainder of
  // that character but go on past the dash to the second emoji at 3 + 1 = 4.
  ASSERT_EQ(vorel_emoji_scan(two.data(), two.size(), 1, &off, &len), 1);
  EXPECT_EQ(off, 4u);
  EXPECT_EQ(vorel_emoji_scan(nullptr, 3, 0, &off, &len), 0);
  // With no emoji backend here, a flag can be rendered from the loaded sheet alone, which
  // FlagSheet relies on.
  EXPECT_EQ(vorel_emoji_backend_available(), 0);
  EXPECT_STREQ(vorel_emoji_backend_name(), "none");
  EXPECT_STREQ(vorel_emoji_freetype_name(), "none");
}

TEST(LauncherEmoji, FlagSheet) {
  EmojiBitmap bm;
  // 520 x 390: cells of 20 x 15. Cell (F, R) holds a blue left half and a white right half.
  std::vector<unsigned char> sheet(520 * 390 * 4, 0);
  for (int y = 0; y < 15; y++)
    for (int x = 0; x < 20; x++) {
      // The sheet is a grid of 26 x 26 cells: the first letter picks the row, the second the
      // column. F is 5 and R is 17, so the cell starts at x = 17 * 20 and y = 5 * 15.
      unsigned char *p = &sheet[((size_t)(5 * 15 + y) * 520 + 17 * 20 + x) * 4];
      p[0] = x < 10 ? 0 : 255;
      p[1] = x < 10 ? 0 : 255;
      p[2] = 255;
      p[3] = 255;
    }
  ASSERT_EQ(vorel_emoji_flags_load_rgba(sheet.data(), 520, 390), 1);
  EXPECT_EQ(vorel_emoji_flags_available(), 1);
  EXPECT_EQ(vorel_emoji_flags_has('F', 'R'), 1);
  EXPECT_EQ(vorel_emoji_flags_has('f', 'r'), 1);
  // The letter order matters: (R, F) is another cell, still fully transparent, and an empty cell
  // counts as no flag.
  EXPECT_EQ(vorel_emoji_flags_has('R', 'F'), 0);
  EXPECT_EQ(vorel_emoji_flags_render('R', 'F', 30, &bm), 0);  // an empty cell
  // A failed render leaves the pixel pointer null, so there is nothing to free.
  EXPECT_EQ(bm.pixels, nullptr);
  EXPECT_EQ(vorel_emoji_flags_has('1', 'R'), 0);
  std::string fr = u8({0x1F1EB, 0x1F1F7});
  char a = 0, b = 0;
  ASSERT_EQ(vorel_emoji_flags_code(fr.data(), fr.size(), &a, &b), 1);
  EXPECT_EQ(a, 'F');
  EXPECT_EQ(b, 'R');
  // Four bytes hold a single regional letter, which is no flag.
  EXPECT_EQ(vorel_emoji_flags_code(fr.data(), 4, &a, &b), 0);
  ASSERT_EQ(vorel_emoji_render(fr.data(), fr.size(), 30, &bm), 1);
  // The wanted height of 30 doubles the 20 x 15 cell to 40 x 30. Pixel 0 is the blue left edge and
  // pixel 39 the white right edge of the first row.
  EXPECT_EQ(bm.width, 40);
  EXPECT_EQ(bm.height, 30);
  EXPECT_EQ(bm.pixels[0], 0);  // blue half
  EXPECT_EQ(bm.pixels[2], 255);
  EXPECT_EQ(bm.pixels[39 * 4 + 0], 255);  // white half
  EXPECT_EQ(bm.pixels[3], 255);
  // The caller owns the bitmap after a successful render and gives it back here; the pointer is
  // cleared.
  vorel_emoji_free(&bm);
  EXPECT_EQ(bm.pixels, nullptr);
  EXPECT_EQ(vorel_emoji_render(fr.data(), fr.size(), 0, &bm), 0);
  std::string smile = u8({0x1F600});
  // An emoji that is not a flag has no cell in the sheet, and there is no other backend to draw
  // it.
  EXPECT_EQ(vorel_emoji_render(smile.data(), smile.size(), 16, &bm), 0);
  // Sheets whose sides are not multiples of 26 are refused; the loaded sheet stays.
  std::vector<unsigned char> odd(530 * 390 * 4, 255);
  // 530 = 20 * 26 + 10 and 25 is less than one cell per letter. A refused load must not disturb
  // the sheet in use, which the F, R check after it confirms.
  EXPECT_EQ(vorel_emoji_flags_load_rgba(odd.data(), 530, 390), 0);
  EXPECT_EQ(vorel_emoji_flags_load_rgba(odd.data(), 25, 26), 0);
  EXPECT_EQ(vorel_emoji_flags_load_rgba(nullptr, 520, 390), 0);
  EXPECT_EQ(vorel_emoji_flags_has('F', 'R'), 1);
  EXPECT_EQ(vorel_emoji_flags_load(""), 0);
  EXPECT_EQ(vorel_emoji_flags_load("/nonexistent/flags.png"), 0);
}

TEST(LauncherAssets, Paths) {
  TempDir d;
  launcher_backend_set_assets_directory(d.path.c_str());
  // This folder has no "assets" inside, so it is taken as the assets folder itself: the "assets/"
  // prefix is dropped, and other relative paths start from its parent.
  EXPECT_EQ(asset("assets/fonts/a.ttf"), d.path + "/fonts/a.ttf");
  EXPECT_EQ(asset("img/x.png"), d.path.substr(0, d.path.rfind('/')) + "/img/x.png");
  // Absolute paths skip the base folder, in drive-letter form too, where backslashes also become
  // slashes.
  EXPECT_EQ(asset("C:\\games\\x.png"), "C:/games/x.png");
  EXPECT_EQ(asset("/abs/x.png"), "/abs/x.png");
  TempDir with;
  // A folder that does contain "assets" is the base instead, and relative paths are appended to it
  // unchanged.
  mkdir(with.file("assets").c_str(), 0700);
  launcher_backend_set_assets_directory(with.path.c_str());
  EXPECT_EQ(asset("assets/img/flags.png"), with.path + "/assets/img/flags.png");
  EXPECT_EQ(asset("theme.ini"), with.path + "/theme.ini");
  // Null returns to the default base, whose location depends on the machine. So just the ending
  // and the leading slash are checked; "/assets/x" is 9 characters.
  launcher_backend_set_assets_directory(nullptr);
  std::string based = asset("assets/x");
  ASSERT_GE(based.size(), 9u);
  EXPECT_EQ(based.substr(based.size() - 9), "/assets/x");
  EXPECT_EQ(based[0], '/');
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
  write_text(with.file("s.glsl"), "x");
  EXPECT_TRUE(shader_path_matches(with.file("s.glsl").c_str(), with.file("s.glsl").c_str()));
  EXPECT_FALSE(shader_path_matches(with.file("s.glsl").c_str(), ""));
  EXPECT_FALSE(shader_path_matches(with.file("s.glsl").c_str(), with.file("t.glsl").c_str()));
}

// Runs scripts against SDL's event queue alone, with no window. What a script command pushes stays
// queued until drain() takes it out.
class LauncherScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    // Starting SDL may queue events of its own, which would upset the exact event list compared
    // later.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    // The script is state of the process, so it is cleared for the next test.
    launcher_debug_init_script(nullptr);
    SDL_Quit();
  }
  // Takes the queued events out in order. Pumping first brings in events that SDL has not queued
  // yet.
  std::vector<SDL_Event> drain() {
    std::vector<SDL_Event> out;
    SDL_Event e;
    SDL_PumpEvents();
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) out.push_back(e);
    return out;
  }
};

TEST_F(LauncherScript, LoadingRules) {
  launcher_debug_init_script("wait:3;quit");
  int steps = 0, closed = 0;
  // The bound of 20 keeps a script that never closes from hanging the test; this one must close on
  // its fifth step.
  while (!closed && steps < 20) {
    steps++;
    closed = launcher_debug_step_pending(nullptr);
  }
  EXPECT_EQ(steps, 5);
  std::string many;
  // 70 commands go in and 64 are kept; the log line reports the kept number.
  for (int i = 0; i < 70; i++) many += "wait:0;";
  testing::internal::CaptureStderr();
  launcher_debug_init_script(many.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 64 commands\n");
  EXPECT_EQ(launcher_debug_command_count(), 64);
  // Spaces before a command are trimmed, spaces after it are kept, and blank commands take no
  // slot.
  launcher_debug_init_script("  view:settings  ;;  ; shot:/x.png");
  ASSERT_EQ(launcher_debug_command_count(), 2);
  EXPECT_STREQ(launcher_debug_command(0), "view:settings  ");
  EXPECT_STREQ(launcher_debug_command(1), "shot:/x.png");
  launcher_debug_init_script("   ;  ");
  EXPECT_EQ(launcher_debug_active(), 0);
  std::string huge(5000, 'k');
  launcher_debug_init_script(("key:" + huge).c_str());
  // The text is cut to 2,047 characters with "key:" included, leaving room for the ending zero.
  EXPECT_EQ(strlen(launcher_debug_command(0)), 2047u);
}

TEST_F(LauncherScript, ModelCommands) {
  // make_unique zeroes the model's plain fields, so each value checked below was set by a script
  // command.
  auto model = std::make_unique<LauncherModel>();
  launcher_debug_init_script(
      "view:settings  ;view:mods;player:12;padbutton:32;padbutton:3;"
      "padaxis:6,100;padaxis:0,-32768;padaxis:0,40000;click:5;click:5,6;"
      "text:abcdefghijklmnopqrstuvwxyz0123456789;mod-select:4;key:nosuchkey");
  // Thirteen commands, one per step. Those with bad arguments use up their step like the others.
  for (int i = 0; i < 13; i++) launcher_debug_step(nullptr, model.get());
  EXPECT_EQ(model->view, LAUNCHER_VIEW_MODS);
  // Player 12 is out of range and is brought down to 7.
  EXPECT_EQ(model->config_player, 7);
  EXPECT_EQ(model->mod_feature_selected, 4);
  std::vector<SDL_Event> events = drain();
  std::vector<Uint32> types;
  for (const SDL_Event &e : events) types.push_back(e.type);
  // Just four commands leave events: button 3 gives down and up, the axis at -32768 one motion,
  // the full click three mouse events and the text one. Button 32, axis 6, the value 40000, the
  // click without y and the unknown key leave none.
  std::vector<Uint32> want = {
      SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP, SDL_CONTROLLERAXISMOTION, SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN,
      SDL_MOUSEBUTTONUP,        SDL_TEXTINPUT};
  ASSERT_EQ(types, want);
  EXPECT_EQ(events[0].cbutton.which, 42);
  EXPECT_EQ(events[0].cbutton.button, 3);
  EXPECT_EQ(events[2].caxis.value, -32768);
  EXPECT_EQ(events[4].button.button, 1);
  EXPECT_EQ(events[4].button.x, 5);
  EXPECT_EQ(events[4].button.y, 6);
  // SDL's text event holds 32 bytes with the ending zero, so 26 letters and 5 digits fit.
  EXPECT_STREQ(events[6].text.text, "abcdefghijklmnopqrstuvwxyz01234");
  // The model-free step leaves model commands pending; all done closes.
  launcher_debug_init_script("view:settings;quit");
  // Without a model the view command cannot be carried out: the index stays at 0 and the launcher
  // is not closed. With the model it runs, and "quit" then sets action 2.
  EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);
  EXPECT_EQ(launcher_debug_command_index(), 0);
  launcher_debug_step(nullptr, model.get());
  launcher_debug_step(nullptr, model.get());
  EXPECT_EQ(model->action, 2);
  // A launch keeps the script for the next run and skips a pending wait-start.
  model->action = 1;
  launcher_debug_init_script("netplay:wait-start;quit");
  launcher_debug_step(nullptr, model.get());
  // Action 1 stands for a launch, so the wait for the start is already fulfilled and is stepped
  // over.
  EXPECT_EQ(launcher_debug_command_index(), 1);
  setenv("ZOD_SCRIPT", "view:mods", 1);
  // The first init after a launch keeps the running script of two commands. The second one reads
  // ZOD_SCRIPT, which holds a single command, so a resume counts once.
  launcher_debug_init();
  EXPECT_EQ(launcher_debug_command_count(), 2);  // resumed, not reloaded
  launcher_debug_init();
  EXPECT_EQ(launcher_debug_command_count(), 1);
  unsetenv("ZOD_SCRIPT");
  // "wait-ready" repeats while a prepare job runs.
  model->action = 0;
  model->job_running = 1;
  launcher_debug_init_script("wait-ready;quit");
  launcher_debug_step(nullptr, model.get());
  launcher_debug_step(nullptr, model.get());
  EXPECT_EQ(launcher_debug_command_index(), 0);
  model->job_running = 0;
  launcher_debug_step(nullptr, model.get());
  EXPECT_EQ(launcher_debug_command_index(), 1);
}

TEST_F(LauncherScript, NetplayHandler) {
  auto model = std::make_unique<LauncherModel>();
  // The handler is a plain function pointer, so its lambda cannot capture and the counter has to
  // be static. It is reset by hand because a static keeps its value when the test is repeated.
  static int calls;
  calls = 0;
  launcher_debug_set_netplay_handler([](LauncherModel *, const char *arg) {
    calls++;
    // The handler answers 0 to be asked again on the next step, 1 when done and -1 to refuse.
    // "later" gets 0, 0 and 1, so three steps make three calls.
    return strcmp(arg, "later") == 0 ? (calls < 3 ? 0 : 1) : -1;
  });
  launcher_debug_init_script("netplay:later;netplay:bad;wait:50");
  for (int i = 0; i < 3; i++) launcher_debug_step(nullptr, model.get());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(model->action, 0);
  launcher_debug_step(nullptr, model.get());
  // The refusal sets action 2 on the fourth step, before the long wait that follows is reached.
  EXPECT_EQ(model->action, 2);
  launcher_debug_set_netplay_handler(nullptr);
}

// What the provider callbacks were last called with. It is kept in a global because the callbacks
// cannot capture, and feature_index starts at -1, which no script command here selects.
struct OptionCall {
  std::string package, feature, option, value;
  int feature_index = -1;
};
OptionCall g_option;

TEST_F(LauncherScript, ModOptions) {
  auto model = std::make_unique<LauncherModel>();
  VorelLauncherCModProvider provider{};
  // Notes the index before answering, so lookups that fail can be seen too. Feature 2 is the one
  // that exists.
  provider.feature_get = [](void *, int index, VorelLauncherCModFeature *row) {
    g_option.feature_index = index;
    snprintf(row->package_id, sizeof row->package_id, "pkg");
    snprintf(row->id, sizeof row->id, "feat");
    return index == 2 ? 1 : 0;
  };
  provider.feature_set_option = [](void *, const char *package, const char *feature, const char *option,
                                   const char *value) {
    // The whole record is replaced, so the index noted by feature_get is passed along to survive.
    g_option = {package, feature, option, value, g_option.feature_index};
    return strcmp(option, "bad") == 0 ? 0 : 1;
  };
  model->mod_provider = &provider;
  std::string long_option(96, 'o');
  std::string script = "mod-select:2;mod-option:speed:fast:er;mod-option:" + long_option +
                       ":x;mod-option:bad:1;mod-select:5;mod-option:speed:slow";
  launcher_debug_init_script(script.c_str());
  launcher_debug_step(nullptr, model.get());
  launcher_debug_step(nullptr, model.get());
  EXPECT_EQ(g_option.package, "pkg");
  EXPECT_EQ(g_option.feature, "feat");
  EXPECT_EQ(g_option.option, "speed");
  // The option name ends at the first colon and the rest is the value, further colons included.
  EXPECT_EQ(g_option.value, "fast:er");
  launcher_debug_step(nullptr, model.get());  // a 96-character option is refused
  EXPECT_EQ(g_option.option, "speed");
  testing::internal::CaptureStderr();
  launcher_debug_step(nullptr, model.get());
  // The provider answered 0 for "bad", which is reported and does not stop the script.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Launcher script: mod option rejected: bad\n");
  launcher_debug_step(nullptr, model.get());
  launcher_debug_step(nullptr, model.get());  // feature 5 is not found: nothing is set
  // "1" comes from the rejected "bad" call, which was recorded before it was refused. "slow" never
  // arrived, although feature 5 was looked up.
  EXPECT_EQ(g_option.value, "1");
  EXPECT_EQ(g_option.feature_index, 5);
}

TEST(LauncherCapture, BadSizes) {
  EXPECT_EQ(launcher_capture_png("/tmp/unused.png", 0, 10), 0);
  EXPECT_EQ(launcher_capture_png("/tmp/unused.png", 10, -1), 0);
  testing::internal::CaptureStderr();
  // The byte count for these sides does not fit in 32 bits, so the call must fail before it sets
  // up a buffer of a wrong size.
  EXPECT_EQ(launcher_capture_png("/tmp/unused.png", 0x7fffffff, 0x7fffffff), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] shot FAILED -> /tmp/unused.png\n");
}

// Takes the place of a font's text measure: a width equal to the byte count makes the limits below
// easy to work out.
float one_per_byte(const char *text) { return (float)strlen(text); }

// One unit per character start (continuation bytes count nothing, as a font would draw them).
float one_per_character(const char *text) {
  float n = 0;
  // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. Two "é" are
  // four bytes but measure 2.
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) n += (*p & 0xC0) != 0x80;
  return n;
}

TEST(LauncherWidgets, ElideAndFit) {
  char out[64];
  elide_left_measured("short", 10, out, sizeof out, one_per_byte);
  EXPECT_STREQ(out, "short");
  // Even with no room at all the ellipsis is written.
  elide_left_measured("abcdefghij", 0, out, sizeof out, one_per_byte);
  EXPECT_STREQ(out, "\xE2\x80\xA6");
  // The ellipsis uses 3 of the 7 units, which leaves 4 for the end of the text.
  elide_left_measured("abcdefghij", 7, out, sizeof out, one_per_byte);  // "…" is 3 bytes
  EXPECT_STREQ(out,
               "\xE2\x80\xA6"
               "ghij");
  // Whole characters only: "é" (2 bytes) is never cut in half (a byte step would stop at
  // "…\xA9éé", three character starts).
  elide_left_measured("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, out, sizeof out, one_per_character);
  // The ellipsis and two characters fill the 3 units.
  EXPECT_STREQ(out, "\xE2\x80\xA6\xC3\xA9\xC3\xA9");
  // The name 7 is no real texture; the fitting looks at whether it is nonzero and at the size. 200
  // x 100 in a 100 x 100 box is halved to 100 x 50, keeping the shape, while name 0 gives no size.
  LauncherTexture t{7, 200, 100};
  ImVec2 s = image_fit_size(t, 100, 100);
  EXPECT_EQ(s.x, 100);
  EXPECT_EQ(s.y, 50);
  LauncherTexture missing{0, 200, 100};
  EXPECT_EQ(image_fit_size(missing, 100, 100).x, 0);
  char restored[1024];
  emoji_restore("", restored);
  EXPECT_STREQ(restored, "");
  emoji_restore("a\xEE\x80\x85z", restored);  // U+E005: no such sprite, copied unchanged
  EXPECT_STREQ(restored, "a\xEE\x80\x85z");
  std::string flag = u8({0x1F1EB, 0x1F1F7});
  // Registering a sequence returns its sprite index, and the display form holds U+E000 plus that
  // index. emoji_restore must turn this one character back into the original 8 bytes of the flag.
  int index = launcher_emoji_sprite_add(flag.data(), flag.size());
  ASSERT_GE(index, 0);
  std::string shown = "hi " + u8({0xE000 + (uint32_t)index}) + "!";
  emoji_restore(shown.c_str(), restored);
  EXPECT_EQ(std::string(restored), "hi " + flag + "!");
  // The sprite table outlives the test, and the U+E005 check above needs it to hold few entries.
  launcher_emoji_sprites_clear();
}

}  // namespace
