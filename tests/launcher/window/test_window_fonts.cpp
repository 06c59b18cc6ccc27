// The font atlas and style from the theme (apply_scale) and the assets made at build time.
#include <gtest/gtest.h>
#include <imgui.h>
#include <string.h>

#include <string>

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
