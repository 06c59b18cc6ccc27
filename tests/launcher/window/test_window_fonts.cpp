// The font atlas and style from the theme (apply_scale), the assets made at build time, and
// emoji sequences drawn as the colour font's own glyph for them.
#include <ft2build.h>
#include <gtest/gtest.h>
#include <hb.h>
#include <imgui.h>
#include <string.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_theme.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_gl.h"
#include "launcher/shell/vorel_emoji.h"
#include "window/testhost_run.h"

namespace {

const std::string kAssets = REZ_LAUNCHER_ASSETS_DIR;

class LauncherFonts : public ::testing::Test {
 protected:
  LauncherTheme theme;
  void SetUp() override {
    ImGui::CreateContext();
    launcher_theme_for_game(&theme, "nes");
  }
  void TearDown() override {
    launcher_emoji_sprites_clear();
    ImGui::DestroyContext();
  }
};

TEST_F(LauncherFonts, ScaleDensityAndStyle) {
  std::string lato = kAssets + "/fonts/LatoLatin-Regular.ttf";
  std::string symbols = kAssets + "/fonts/NotoSansSymbols2-Regular.ttf";
  ASSERT_TRUE(binds_test::exists(lato)) << "assets not made";
  const struct {
    float scale, size, global;
  } cases[] = {{0.0f, 18, 1.0f}, {-3.0f, 18, 1.0f}, {2.0f, 36, 0.5f}, {1.5f, 27, 1.0f / 1.5f}};
  for (const auto &c : cases) {
    apply_scale(&theme, c.scale, lato.c_str(), "", symbols.c_str(), "");
    ImGuiIO &io = ImGui::GetIO();
    ASSERT_GE(io.Fonts->Fonts.Size, 1);
    EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize, c.size) << c.scale;
    EXPECT_FLOAT_EQ(io.FontGlobalScale, c.global) << c.scale;
    EXPECT_NE(io.Fonts->Fonts[0]->FindGlyphNoFallback(0x2026), nullptr);  // "…" from Lato
    EXPECT_NE(io.Fonts->Fonts[0]->FindGlyphNoFallback(0x2B50), nullptr);  // a merged symbol
  }
  ImGuiStyle &s = ImGui::GetStyle();
  EXPECT_EQ(s.WindowPadding.x, 24);
  EXPECT_EQ(s.WindowRounding, 14);
  EXPECT_EQ(s.FrameRounding, 6);
  EXPECT_EQ(s.FramePadding.x, 16);
  EXPECT_EQ(s.ItemSpacing.y, 8);
  EXPECT_EQ(s.FrameBorderSize, 1);
  EXPECT_FLOAT_EQ(s.Colors[ImGuiCol_CheckMark].x, theme.accent.r);
  EXPECT_FLOAT_EQ(s.Colors[COMPAT_COL_NAV_CURSOR].z, theme.focus_ring.b);
  EXPECT_FLOAT_EQ(s.Colors[ImGuiCol_WindowBg].x, theme.background.r);
  EXPECT_FLOAT_EQ(g_compat_text_link_color.x, theme.accent2.r);
  // Missing fonts: ImGui's own font at the theme's size, nothing merged.
  apply_scale(&theme, 1.0f, "/nonexistent/main.ttf", "/nonexistent/jp.ttf", "", nullptr);
  EXPECT_FLOAT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FontSize, 18);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(0x2B50), nullptr);
}

TEST_F(LauncherFonts, EmojiSpritesInTheAtlas) {
  ASSERT_EQ(vorel_emoji_flags_load((kAssets + "/img/flags.png").c_str()), 1);
  const char fr[] = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  const char smile[] = "\xF0\x9F\x98\x80";
  int a = launcher_emoji_sprite_add(fr, 8);
  int b = launcher_emoji_sprite_add(smile, 4);
  EXPECT_EQ(launcher_emoji_sprite_add(fr, 8), a);
  EXPECT_TRUE(g_emoji_atlas_dirty);
  apply_scale(&theme, 1.0f, "", "", "", "");
  EXPECT_FALSE(g_emoji_atlas_dirty);
  EXPECT_EQ(g_emoji_px, 18);
  ASSERT_NE(g_emoji_sprites[a].pixels, nullptr);
  EXPECT_EQ(g_emoji_sprites[a].height, 18);
  EXPECT_EQ(g_emoji_sprites[a].width, 24);
  EXPECT_EQ(g_emoji_sprites[b].pixels, nullptr);  // no colour emoji service here
  EXPECT_EQ(g_emoji_sprites[b].rect_index, -1);
  const ImFontGlyph *glyph =
      ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback((ImWchar)(LAUNCHER_EMOJI_CODEPOINT_BASE + a));
  ASSERT_NE(glyph, nullptr);
  EXPECT_FLOAT_EQ(glyph->AdvanceX, 25);
  size_t bytes = g_emoji_sprite_bytes;
  EXPECT_EQ(bytes, 24u * 18 * 4);
  // A rebuild at the same size keeps the rendered sprites (no re-render).
  unsigned char *kept = g_emoji_sprites[a].pixels;
  g_emoji_atlas_dirty = true;
  apply_scale(&theme, 2.0f, "", "", "", "");
  EXPECT_EQ(g_emoji_sprites[a].pixels, kept);
  EXPECT_EQ(g_emoji_sprite_bytes, bytes);
  // A sprite added later at the same size is rendered by the next build; the others stay.
  const char de[] = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  int c = launcher_emoji_sprite_add(de, 8);
  apply_scale(&theme, 2.0f, "", "", "", "");
  EXPECT_NE(g_emoji_sprites[c].pixels, nullptr);
  EXPECT_EQ(g_emoji_sprites[a].pixels, kept);
  EXPECT_EQ(g_emoji_sprite_bytes, 2 * bytes);
}

// The build's fonts draw a Japanese file name ("ゲーム.nes"): Debian's Japanese font, merged.
TEST_F(LauncherFonts, JapaneseNamesHaveGlyphs) {
  std::string lato = kAssets + "/fonts/LatoLatin-Regular.ttf";
  std::string japanese = kAssets + "/fonts/NotoSansJP-Subset.ttf";
  ASSERT_TRUE(binds_test::exists(japanese)) << "assets not made";
  apply_scale(&theme, 1.0f, lato.c_str(), japanese.c_str(), "", "");
  ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
  for (ImWchar c : {0x30B2, 0x30FC, 0x30E0})  // ゲ ー ム
    EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << c;
}

// Dear ImGui keeps characters above U+FFFF whole: an emoji typed or pasted reaches a text
// field as one character, and a field's edit keeps it.
TEST_F(LauncherFonts, EmojiTypedArriveWhole) {
  ImGuiIO &io = ImGui::GetIO();
  io.AddInputCharactersUTF8("a\xF0\x9F\x8E\xAE");  // a, U+1F3AE
  ASSERT_EQ(io.InputQueueCharacters.Size, 2);
  EXPECT_EQ((uint32_t)io.InputQueueCharacters[1], 0x1F3AEu);
  EXPECT_EQ(sizeof(ImWchar), 4u);
}

// The colour emoji font of the build renders through FreeType: a picture px high in colour.
TEST(LauncherEmojiColour, BuildFontRendersInColour) {
  std::string font = kAssets + "/fonts/NotoColorEmoji.ttf";
  ASSERT_TRUE(binds_test::exists(font)) << "assets not made";
  vorel_emoji_set_font(font.c_str());
  EXPECT_EQ(vorel_emoji_backend_available(), 1);
  EXPECT_STREQ(vorel_emoji_backend_name(), "freetype");
  EmojiBitmap bm;
  ASSERT_EQ(vorel_emoji_render("\xE2\x9C\xA8", 3, 24, &bm), 1);  // sparkles, yellow
  EXPECT_EQ(bm.height, 24);
  EXPECT_GT(bm.width, 16);
  int yellow = 0, opaque = 0;
  for (int i = 0; i < bm.width * bm.height; i++) {
    const unsigned char *p = bm.pixels + i * 4;
    if (p[3] > 200) opaque++;
    if (p[3] > 200 && p[0] > 200 && p[1] > 150 && p[2] < 100) yellow++;
  }
  EXPECT_GT(opaque, 40);
  EXPECT_GT(yellow, 20);
  vorel_emoji_free(&bm);
  EXPECT_EQ(vorel_emoji_render("\xE2\x9C\xA8", 3, 0, &bm), 0);
  EXPECT_EQ(vorel_emoji_render("a", 1, 24, &bm), 0);  // no colour glyph for a letter
  // Without a font only the flag sheet renders.
  vorel_emoji_set_font(nullptr);
  EXPECT_EQ(vorel_emoji_backend_available(), 0);
  EXPECT_EQ(vorel_emoji_render("\xE2\x9C\xA8", 3, 24, &bm), 0);
}

TEST(LauncherAssetsMade, PicturesAndFlagSheet) {
  for (const char *name :
       {"img/pad.tga", "img/pad_digital.tga", "img/pad_analog.tga", "img/fixed_controller.tga", "img/brand_game.tga",
        "img/boxart.tga", "img/verdict_ok.tga", "img/verdict_warn.tga", "img/verdict_bad.tga"}) {
    int w = 0, h = 0;
    EXPECT_EQ(launcher_image_probe((kAssets + "/" + name).c_str(), &w, &h), 1) << name;
    EXPECT_GT(w, 0) << name;
  }
  int w = 0, h = 0;
  ASSERT_EQ(launcher_image_probe((kAssets + "/img/flags.png").c_str(), &w, &h), 1);
  EXPECT_EQ(w, 520);
  EXPECT_EQ(h, 390);
  ASSERT_EQ(vorel_emoji_flags_load((kAssets + "/img/flags.png").c_str()), 1);
  for (const char *code : {"FR", "DE", "JP", "SE", "UA"}) EXPECT_EQ(vorel_emoji_flags_has(code[0], code[1]), 1) << code;
  EXPECT_EQ(vorel_emoji_flags_has('Z', 'Z'), 0);
}

}  // namespace

namespace {

// Headless ImGui frames over a built atlas (no renderer): the compatibility widgets.
class LauncherCompat : public LauncherFonts {
 protected:
  void frame(ImVec2 mouse, bool down, void (*draw)()) {
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("compat", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    ImGui::EndFrame();
  }
};

std::string g_opened;
float g_child_height;

TEST_F(LauncherCompat, TextLinkChildAndProgress) {
  apply_scale(&theme, 1.0f, "", "", "", "");
  CompatOpenUrlFn saved = g_compat_open_url;
  g_compat_open_url = [](const char *url) {
    g_opened = url;
    return 1;
  };
  auto draw = [] {
    compat_text_link("Project page", "https://example.invalid/zorvan4");
    compat_set_item_tooltip("opens %s", "the page");
    if (compat_begin_child_auto_height("auto", 200)) {
      for (int i = 0; i < 5; i++) ImGui::TextUnformatted("row");
    }
    g_child_height = ImGui::GetWindowHeight();
    compat_end_child_auto_height("auto");
    compat_progress_bar(-1.0f, ImVec2(100, 0));
  };
  // The link sits at the window padding (24, 24): press and release over it.
  frame(ImVec2(30, 30), false, draw);
  frame(ImVec2(30, 30), true, draw);
  frame(ImVec2(30, 30), false, draw);
  EXPECT_EQ(g_opened, "https://example.invalid/zorvan4");
  float line = ImGui::GetTextLineHeightWithSpacing();
  // The child took 1 unit on its first frame and its content's height from then on.
  EXPECT_GT(g_child_height, 4 * line);
  EXPECT_LT(g_child_height, 5 * line + 2 * ImGui::GetStyle().WindowPadding.y + 1);
  g_compat_open_url = saved;
}

}  // namespace

#include "launcher/shell/launcher_background.h"
#include "launcher/shell/launcher_widgets.h"

namespace {

bool g_clicked_on, g_clicked_off;
int bg_before, bg_after, fg_before, fg_after, zero_before, zero_after;
LauncherTheme ps2, nes;

// Vertices the background adds to the background and foreground lists.
void measure(const LauncherTheme *t, ImVec2 size) {
  g_th = t;
  bg_before = ImGui::GetBackgroundDrawList()->VtxBuffer.Size;
  fg_before = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
  draw_crt_background(ImVec2(0, 0), size);
  bg_after = ImGui::GetBackgroundDrawList()->VtxBuffer.Size;
  fg_after = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
}
ImVec2 g_after_gap;

TEST_F(LauncherCompat, NeonButtonAndImageGap) {
  apply_scale(&theme, 1.0f, "", "", "", "");
  g_th = &theme;
  g_clicked_on = g_clicked_off = false;
  auto draw = [] {
    ImGui::SetCursorPos(ImVec2(24, 24));
    g_clicked_off |= neon_cta("off", "PLAY", ImVec2(100, 40), false, false);
    ImGui::SetCursorPos(ImVec2(24, 100));
    g_clicked_on |= neon_cta("on", "PLAY", ImVec2(100, 40), true, true);
    ImGui::SetCursorPos(ImVec2(0, 200));
    LauncherTexture missing{};
    image_fit_centered(missing, 100, 100, 300);
    ImGui::SameLine(0, 0);
    g_after_gap = ImGui::GetCursorPos();
  };
  for (ImVec2 at : {ImVec2(50, 40), ImVec2(50, 120)}) {
    frame(at, false, draw);
    frame(at, true, draw);
    frame(at, false, draw);
  }
  EXPECT_FALSE(g_clicked_off);  // a disabled button never reports a click
  EXPECT_TRUE(g_clicked_on);
  EXPECT_FLOAT_EQ(g_after_gap.x, 200);  // a 100-wide gap 100 in
  g_th = nullptr;
}

TEST_F(LauncherCompat, BackgroundRules) {
  EXPECT_NEAR(launcher_ps2_camera_distance(0), 33.6f, 1e-4);
  EXPECT_NEAR(launcher_ps2_camera_distance(6), 32.6f, 1e-4);
  EXPECT_NEAR(launcher_ps2_camera_distance(60), 32.6f, 1e-4);
  EXPECT_EQ(launcher_ps2_hash(0), 0u);
  EXPECT_NE(launcher_ps2_hash(1), launcher_ps2_hash(2));
  apply_scale(&theme, 1.0f, "", "", "", "");
  launcher_theme_for_game(&ps2, "ps2");
  launcher_theme_for_game(&nes, "nes");
  frame(ImVec2(-1, -1), false, [] { measure(&ps2, ImVec2(400, 300)); });
  EXPECT_GT(bg_after, bg_before);
  EXPECT_EQ(fg_after, fg_before);  // no scanlines over the PS2 scene
  frame(ImVec2(-1, -1), false, [] { measure(&nes, ImVec2(400, 300)); });
  EXPECT_EQ(fg_after - fg_before, 100 * 4);  // rows 0, 3, .. 297: 100 one-pixel lines
  frame(ImVec2(-1, -1), false, [] {
    ImDrawList *dl = ImGui::GetBackgroundDrawList();
    zero_before = dl->VtxBuffer.Size;
    draw_ps2_startup_background(dl, ImVec2(0, 0), ImVec2(400, 0), 1.0f);
    draw_ps2_startup_background(nullptr, ImVec2(0, 0), ImVec2(400, 300), 1.0f);
    zero_after = dl->VtxBuffer.Size;
  });
  EXPECT_EQ(zero_after, zero_before);
  g_th = nullptr;
}

}  // namespace

// Emoji sequences drawn whole: what the launcher puts in its font atlas for a sequence is the
// colour font's own glyph for that sequence (found by shaping it with HarfBuzz and drawn
// straight from FreeType here), not the glyph of its first character.
namespace {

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

class EmojiSequences : public LauncherFonts {
 protected:
  void TearDown() override {
    vorel_emoji_set_font(nullptr);
    LauncherFonts::TearDown();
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
