// Emoji sequences drawn whole: what the launcher puts in its font atlas for a sequence is the
// colour font's own glyph for that sequence (found by shaping it with HarfBuzz and drawn
// straight from FreeType here), not the glyph of its first character.
#include <ft2build.h>
#include <gtest/gtest.h>
#include <hb.h>
#include <imgui.h>
#include FT_FREETYPE_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/launcher_theme.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/vorel_emoji.h"
#include "window/testhost_run.h"

namespace {

const std::string kAssets = REZ_LAUNCHER_ASSETS_DIR;
const std::string kEmojiFont = kAssets + "/fonts/NotoColorEmoji.ttf";

// A picture reduced to a coarse grid of premultiplied RGBA averages (0..255), which two
// pictures of the same glyph share whatever their exact scaling.
constexpr int kGrid = 8;
using Grid = std::vector<double>;

// pixel(x, y) gives premultiplied r, g, b, a in 0..255.
template <typename Pixel>
Grid reduce(int width, int height, Pixel pixel) {
  Grid sums(kGrid * kGrid * 4, 0.0), counts(kGrid * kGrid, 0.0);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      int cell = (y * kGrid / height) * kGrid + x * kGrid / width;
      double p[4];
      pixel(x, y, p);
      for (int c = 0; c < 4; c++) sums[cell * 4 + c] += p[c];
      counts[cell] += 1;
    }
  }
  for (int i = 0; i < kGrid * kGrid; i++)
    for (int c = 0; c < 4; c++) sums[i * 4 + c] /= counts[i] > 0 ? counts[i] : 1;
  return sums;
}

// The mean absolute difference of two grids (0..255).
double distance(const Grid &a, const Grid &b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); i++) d += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
  return d / (double)a.size();
}

// The colour font opened by FreeType at its largest strike and by HarfBuzz, independently of
// the launcher's renderer.
struct Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_font_t *shaper = nullptr;
  Font() {
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kEmojiFont.c_str(), 0, &face) != 0) return;
    if (face->num_fixed_sizes > 0) FT_Select_Size(face, face->num_fixed_sizes - 1);
    hb_blob_t *blob = hb_blob_create_from_file(kEmojiFont.c_str());
    hb_face_t *f = hb_face_create(blob, 0);
    shaper = hb_font_create(f);
    hb_face_destroy(f);
    hb_blob_destroy(blob);
  }
  ~Font() {
    if (shaper) hb_font_destroy(shaper);
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  // The glyph ids the font's shaping makes of a text.
  std::vector<unsigned> glyphs(const std::string &text) const {
    hb_buffer_t *buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), (int)text.size(), 0, (int)text.size());
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(shaper, buffer, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
    std::vector<unsigned> out;
    for (unsigned i = 0; i < count; i++) out.push_back(info[i].codepoint);
    hb_buffer_destroy(buffer);
    return out;
  }
  // A glyph's colour picture as the font holds it, reduced; false when it has none.
  bool glyph_grid(unsigned glyph, Grid *grid, double *aspect) const {
    if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0) return false;
    const FT_Bitmap &b = face->glyph->bitmap;
    if (b.pixel_mode != FT_PIXEL_MODE_BGRA || b.width == 0 || b.rows == 0) return false;
    *aspect = (double)b.width / b.rows;
    *grid = reduce((int)b.width, (int)b.rows, [&](int x, int y, double *p) {
      const unsigned char *s = b.buffer + (ptrdiff_t)y * b.pitch + x * 4;  // premultiplied BGRA
      p[0] = s[2], p[1] = s[1], p[2] = s[0], p[3] = s[3];
    });
    return true;
  }
};

// The first character of a UTF-8 text.
std::string first_character(const std::string &text) {
  unsigned char c = (unsigned char)text[0];
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return text.substr(0, n);
}

class EmojiSequences : public ::testing::Test {
 protected:
  LauncherTheme theme;
  void SetUp() override {
    ImGui::CreateContext();
    launcher_theme_for_game(&theme, "nes");
  }
  void TearDown() override {
    launcher_emoji_sprites_clear();
    vorel_emoji_set_font(nullptr);
    ImGui::DestroyContext();
  }
};

struct Sequence {
  const char *name;
  const char *text;
};
const Sequence kSequences[] = {
    {"thumbs up, medium skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
    {"family: man, woman, girl, boy",
     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6"},
    {"woman technologist, dark skin tone", "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBF\xE2\x80\x8D\xF0\x9F\x92\xBB"},
    {"keycap 1", "1\xEF\xB8\x8F\xE2\x83\xA3"},
    {"keycap #", "#\xEF\xB8\x8F\xE2\x83\xA3"},
    {"flag of Scotland (tags)",
     "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3\xF3\xA0\x81\xB4\xF3\xA0\x81"
     "\xBF"},
    {"red heart with its selector", "\xE2\x9D\xA4\xEF\xB8\x8F"},
    {"rainbow flag", "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88"},
};

// Each sequence, scanned as one element, becomes one sprite in the atlas, and its pixels are
// the font's one glyph for the whole sequence; where its first character has a picture of its
// own, the sprite is clearly not that picture.
TEST_F(EmojiSequences, TheAtlasHoldsTheFontsGlyphForTheWholeSequence) {
  ASSERT_TRUE(binds_test::exists(kEmojiFont)) << "assets not made";
  Font font;
  ASSERT_NE(font.face, nullptr);
  vorel_emoji_set_font(kEmojiFont.c_str());
  ASSERT_EQ(vorel_emoji_backend_available(), 1);
  std::vector<int> sprites;
  for (const Sequence &s : kSequences) {
    size_t offset = 9, length = 0;
    ASSERT_EQ(vorel_emoji_scan(s.text, strlen(s.text), 0, &offset, &length), 1) << s.name;
    EXPECT_EQ(offset, 0u) << s.name;
    EXPECT_EQ(length, strlen(s.text)) << s.name << ": scanned as one element";
    sprites.push_back(launcher_emoji_sprite_add(s.text, strlen(s.text)));
  }
  std::string lato = kAssets + "/fonts/LatoLatin-Regular.ttf";
  theme.font_size = 64;  // large enough to compare with the font's 128-pixel strike
  apply_scale(&theme, 1.0f, lato.c_str(), "", "", "");
  const int px = (int)(theme.font_size + 0.5f);
  unsigned char *atlas = nullptr;
  int aw = 0, ah = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&atlas, &aw, &ah);
  ASSERT_NE(atlas, nullptr);
  for (size_t i = 0; i < sprites.size(); i++) {
    const Sequence &s = kSequences[i];
    SCOPED_TRACE(s.name);
    std::vector<unsigned> shaped = font.glyphs(s.text);
    ASSERT_EQ(shaped.size(), 1u) << "the font has one glyph for the sequence";
    Grid want, first;
    double aspect = 0, first_aspect = 0;
    ASSERT_TRUE(font.glyph_grid(shaped[0], &want, &aspect));
    ASSERT_GE(sprites[i], 0);
    const LauncherEmojiSprite &sprite = g_emoji_sprites[sprites[i]];
    ASSERT_GE(sprite.rect_index, 0) << "the sequence has a picture in the atlas";
    const ImFontAtlasCustomRect *r = ImGui::GetIO().Fonts->GetCustomRectByIndex(sprite.rect_index);
    EXPECT_EQ(sprite.height, px);
    EXPECT_NEAR((double)sprite.width / sprite.height, aspect, 0.05);
    Grid drawn = reduce(sprite.width, sprite.height, [&](int x, int y, double *p) {
      const unsigned char *a = atlas + ((size_t)(r->Y + y) * aw + r->X + x) * 4;  // straight RGBA
      for (int c = 0; c < 3; c++) p[c] = a[c] * a[3] / 255.0;
      p[3] = a[3];
    });
    double d = distance(drawn, want);
    EXPECT_LT(d, 6.0) << "the atlas differs from the font's glyph for the sequence";
    unsigned first_glyph = font.glyphs(first_character(s.text))[0];
    if (first_glyph != shaped[0] && font.glyph_grid(first_glyph, &first, &first_aspect)) {
      EXPECT_GT(distance(drawn, first), 3 * d + 4) << "the atlas shows the sequence's first character";
    }
  }
}

// A pair of regional indicators without the bundled sheet and a joined sequence the font has
// no single glyph for: the flag is the font's flag glyph; the joined pair is drawn as the two
// pictures side by side, as a text renderer lays them out.
TEST_F(EmojiSequences, FlagPairsFromTheFontAndUnjoinedPairsSideBySide) {
  ASSERT_TRUE(binds_test::exists(kEmojiFont)) << "assets not made";
  Font font;
  ASSERT_NE(font.face, nullptr);
  vorel_emoji_set_font(kEmojiFont.c_str());
  const std::string japan = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";
  std::vector<unsigned> shaped = font.glyphs(japan);
  ASSERT_EQ(shaped.size(), 1u);
  Grid want;
  double aspect = 0;
  ASSERT_TRUE(font.glyph_grid(shaped[0], &want, &aspect));
  EmojiBitmap bm;
  ASSERT_EQ(vorel_emoji_render_freetype(japan.data(), japan.size(), 40, &bm), 1);
  Grid drawn = reduce(bm.width, bm.height, [&](int x, int y, double *p) {
    const unsigned char *a = bm.pixels + ((size_t)y * bm.width + x) * 4;
    for (int c = 0; c < 3; c++) p[c] = a[c] * a[3] / 255.0;
    p[3] = a[3];
  });
  EXPECT_LT(distance(drawn, want), 6.0);
  vorel_emoji_free(&bm);
  // Grinning face, joiner, grinning face: no such glyph; two faces, twice as wide as high.
  const std::string two = "\xF0\x9F\x98\x80\xE2\x80\x8D\xF0\x9F\x98\x80";
  ASSERT_GT(font.glyphs(two).size(), 1u);
  ASSERT_EQ(vorel_emoji_render_freetype(two.data(), two.size(), 40, &bm), 1);
  EmojiBitmap one;
  ASSERT_EQ(vorel_emoji_render_freetype(two.data(), 4, 40, &one), 1);
  EXPECT_EQ(bm.height, 40);
  EXPECT_NEAR(bm.width, 2 * one.width, 3);
  vorel_emoji_free(&one);
  vorel_emoji_free(&bm);
  // A character the font has no picture for renders nothing (the text is drawn instead).
  EXPECT_EQ(vorel_emoji_render_freetype("a\xE2\x80\x8D"
                                        "b",
                                        5, 40, &bm),
            0);
  EXPECT_EQ(bm.pixels, nullptr);
}

}  // namespace
