// Launcher theme: family selection, built-in colours, theme_game.ini overrides and the
// assets-folder lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "binds_fixture.h"
#include "launcher/launcher_theme.h"

using namespace std::string_literals;

namespace {

using binds_test::TempDir;
using binds_test::write_text;

// The colour is packed as 0xRRGGBB, so the shifts pick out one byte per channel. The tolerance of
// 0.002 is about half of one 8-bit step (1/255 = 0.0039): a rounded decimal constant passes, while
// a channel off by one step fails.
void expect_hex(const ZodColor &c, unsigned rgb, float alpha = 1.0f) {
  EXPECT_NEAR(c.r, ((rgb >> 16) & 255) / 255.0, 0.002);
  EXPECT_NEAR(c.g, ((rgb >> 8) & 255) / 255.0, 0.002);
  EXPECT_NEAR(c.b, (rgb & 255) / 255.0, 0.002);
  EXPECT_NEAR(c.a, alpha, 0.002);
}

// One row of the family table. The key may be null, which stands for a game without a key.
struct FamilyCase {
  const char *key;
  unsigned background;  // the family's background colour picks it out
  unsigned accent;
  float window_rounding;
  int style, scanlines;
};

TEST(LauncherTheme, KeysSelectFamilies) {
  // launcher_theme_for_game also applies the game overrides held by the process, so a colour
  // loaded by an earlier test would show up in the rows below.
  launcher_theme_load_game_overrides(nullptr);  // no game overrides
  // Letter case and length of the key matter. "dc" and "DREAMCAST" find their family but
  // "Dreamcast" gets the same colours as a null key, and "ps2" and "PS2" give two different
  // themes. "nesxyz" and "N64x" still match by their beginning, while "vbx" does not match as "VB"
  // does.
  const FamilyCase cases[] = {
      {"saturn", 0x080D1B, 0x65B3FF, 14, 0, 0},    {"SATURN", 0x0A0D16, 0x9A5CFF, 14, 0, 1},
      {"VB", 0x060506, 0xEA1D27, 14, 0, 0},        {"vbx", 0x0A0D16, 0x9A5CFF, 14, 0, 1},
      {"PSP", 0x060B16, 0xB8E5FF, 16, 2, 0},       {"ps2", 0x030713, 0x4294FF, 14, 1, 0},
      {"PS2", 0x0A0C14, 0x2E7DFF, 14, 0, 0},       {"psx", 0x0A0C14, 0x2E7DFF, 14, 0, 0},
      {"psvita", 0x0A0C14, 0x2E7DFF, 14, 0, 0},    {"CDi", 0x060B0F, 0x4ADAC8, 14, 0, 0},
      {"dc", 0x0E1014, 0xFF5D25, 16, 3, 0},        {"DREAMCAST", 0x0E1014, 0xFF5D25, 16, 3, 0},
      {"Dreamcast", 0x0A0D16, 0x9A5CFF, 14, 0, 1}, {"GBA_sp", 0x0C0B17, 0x766DF1, 14, 0, 0},
      {"gbc", 0x0E0A10, 0xDB3D9D, 14, 0, 0},       {"gb", 0x0B0E08, 0x8BAC0F, 14, 0, 0},
      {"genesis", 0x090C13, 0x17A2E6, 14, 0, 1},   {"n64", 0x131416, 0xE03A2F, 14, 0, 0},
      {"N64x", 0x131416, 0xE03A2F, 14, 0, 0},      {"nds", 0x090B0E, 0x14C9E2, 14, 0, 0},
      {"NES", 0x0D0E10, 0xE53227, 14, 0, 1},       {"nesxyz", 0x0D0E10, 0xE53227, 14, 0, 1},
      {"snes", 0x0A0D16, 0x9A5CFF, 14, 0, 1},      {nullptr, 0x0A0D16, 0x9A5CFF, 14, 0, 1},
  };
  for (const FamilyCase &c : cases) {
    SCOPED_TRACE(c.key ? c.key : "(null)");
    LauncherTheme t;
    // The call answers the theme it was given. A fatal check here keeps the lines below from
    // reading a theme that was not filled.
    ASSERT_EQ(launcher_theme_for_game(&t, c.key), &t);
    expect_hex(t.background, c.background);
    expect_hex(t.accent, c.accent);
    EXPECT_EQ(t.window_rounding, c.window_rounding);
    EXPECT_EQ(t.background_style, c.style);
    EXPECT_EQ(t.background_scanlines, c.scanlines);
    // The good and warn colours are the same whichever family the key selects.
    expect_hex(t.good, 0x46E39B);
    expect_hex(t.warn, 0xF5B23C);
  }
}

TEST(LauncherTheme, NesColoursAndMetrics) {
  LauncherTheme t;
  launcher_theme_for_game(&t, "nes");
  // The theme holds three-decimal constants, not exact byte fractions: 13/255 is 0.05098, which
  // this tight comparison would tell apart from 0.051.
  EXPECT_FLOAT_EQ(t.background.r, 0.051f);
  EXPECT_FLOAT_EQ(t.background.g, 0.055f);
  EXPECT_FLOAT_EQ(t.background.b, 0.063f);
  expect_hex(t.background2, 0x16181B);
  expect_hex(t.border, 0x33373D);
  expect_hex(t.text_muted, 0x8A8E96);
  expect_hex(t.overlay, 0x000000, 0.18f);
  LauncherTheme psp;
  launcher_theme_for_game(&psp, "psp");
  // The alpha is part of the family's colour here: 0xB8 is 184, and 184/255 is about 0.722.
  expect_hex(psp.panel, 0x1F3045, 0xB8 / 255.0f);
  const float spacing[4] = {4, 8, 16, 24};
  for (int i = 0; i < 4; i++) EXPECT_EQ(t.spacing[i], spacing[i]);
  EXPECT_EQ(t.frame_rounding, 6);
  EXPECT_EQ(t.row_height, 44);
  EXPECT_EQ(t.font_size, 18);
  EXPECT_EQ(t.button_height, 34);
  EXPECT_EQ(t.button_inset, 13);
  EXPECT_EQ(t.focus_ring_width, 2.5f);
  // One index is shared by the name table, launcher_theme_color and the bits of the override mask.
  // Index 7 is accent, 15 is focus_ring, and 16 is the first index past the colours, answered with
  // null.
  EXPECT_STREQ(LAUNCHER_THEME_COLOR_NAMES[15], "focus_ring");
  EXPECT_EQ(launcher_theme_color(&t, 7), &t.accent);
  EXPECT_EQ(launcher_theme_color(&t, 16), nullptr);
}

// The accepted count is of lines and the mask is of colours, so they can differ: two good lines
// for accent count 2 but set the single bit 7.
struct ParseCase {
  const char *text;
  int accepted;
  uint32_t mask;
};

TEST(LauncherTheme, OverrideParsing) {
  // Six hex digits give an opaque colour and eight add an alpha byte. A trailing note needs a
  // blank before its mark, and blanks and CRLF around sections, keys and values are dropped. A
  // line without an equals sign is passed over without ending the parse.
  const ParseCase cases[] = {
      {"[colors]\naccent = #FF000080\n", 1, 1u << 7},
      {"[colors]\nAccent = #FF0000\n", 0, 0},  // keys are case-sensitive
      {"[colors]\naccent = #F00F\n", 0, 0},    // four digits
      {"[colors]\naccent = #00FF00 ; note\n", 1, 1u << 7},
      {"[colors]\naccent = #00FF00 # note\n", 1, 1u << 7},
      {"[colors]\naccent = #00FF00#note\n", 0, 0},  // '#' after no blank
      {"[Colors]\naccent = #00FF00\n", 0, 0},       // capital C: not the section
      {"accent = #00FF00\n", 0, 0},                 // before any section
      {"[colors]\n; accent = #00FF00\n", 0, 0},
      {"[colors]\naccent = #00FF00\n[other]\ntext = #FFFFFF\n", 1, 1u << 7},
      {"  [colors]  \r\n\r\n text=#010203 \r\n good\n", 1, 1u << 11},
      {"[colors]\naccent = #GG0000\n", 0, 0},
      {"[colors]\naccent = #FF0000\naccent = #0000FF\n", 2, 1u << 7},
      {"[colors)\naccent = #FF0000\n", 1, 1u << 7},  // last bracket not examined
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.text);
    LauncherThemeOverrides rec;
    // Every bit is set beforehand, so a mask of 0 shows that the parser clears the record even
    // when it accepts nothing.
    rec.mask = 0xffffffffu;
    EXPECT_EQ(launcher_theme_overrides_parse(c.text, &rec), c.accepted);
    EXPECT_EQ(rec.mask, c.mask);
  }
  LauncherThemeOverrides rec;
  launcher_theme_overrides_parse("[colors]\naccent = #FF000080\naccent_dim=#0000FF\n", &rec);
  expect_hex(rec.colors[7], 0xFF0000, 0x80 / 255.0f);
  LauncherTheme t;
  launcher_theme_for_game(&t, "nes");
  // The answer is the mask of the colours replaced: bits 7 and 8, or 0x180. Colours without a bit
  // keep the family's value, which the accent2 check below confirms.
  EXPECT_EQ(launcher_theme_overrides_apply(&rec, &t), (1u << 7) | (1u << 8));
  expect_hex(t.accent, 0xFF0000, 0.502f);
  expect_hex(t.accent_dim, 0x0000FF);
  expect_hex(t.accent2, 0xE53227);
  // The later of two lines for one key wins.
  launcher_theme_overrides_parse("[colors]\naccent = #FF0000\naccent = #0000FF\n", &rec);
  expect_hex(rec.colors[7], 0x0000FF);
}

// The text holds a real NUL inside a colour value. The s suffix keeps the bytes after it, and the
// literal is split because "\0" followed directly by zeros would be read as one longer octal
// escape.
TEST(LauncherTheme, BadFilesFallBack) {
  TempDir dir;
  // NUL bytes, bad hex, and text past the 64 KiB read limit.
  std::string text =
      "[colors]\naccent = #FF\0"
      "0000\ntext = #zzzzzz\n"s;
  // Blanks pad the text to 70,000 bytes, so the valid line added next starts 4,464 bytes past the
  // read limit and would raise the count to 1 if it were read.
  text.append(70000 - text.size(), ' ');
  text += "\naccent = #00FF00\n";  // beyond the first 65,536 bytes: never read
  write_text(dir.file("theme_game.ini"), text);
  EXPECT_EQ(launcher_theme_load_game_overrides(dir.file("theme_game.ini").c_str()), 0);
  // A file that could be read counts as loaded even though none of its lines was accepted.
  EXPECT_TRUE(launcher_theme_game_overrides_loaded());
  EXPECT_EQ(launcher_theme_game_overrides()->mask, 0u);
  write_text(dir.file("good.ini"), "[colors]\nbackground = #102030\n");
  EXPECT_EQ(launcher_theme_load_game_overrides(dir.file("good.ini").c_str()), 1);
  LauncherTheme t;
  launcher_theme_for_game(&t, "nes");
  expect_hex(t.background, 0x102030);
  // A failed load also drops what good.ini had set, so the theme built afterwards is back to the
  // family's own background.
  EXPECT_EQ(launcher_theme_load_game_overrides(dir.file("missing.ini").c_str()), 0);
  EXPECT_EQ(launcher_theme_load_game_overrides(dir.path.c_str()), 0);  // a folder
  launcher_theme_for_game(&t, "nes");
  expect_hex(t.background, 0x0D0E10);
}

TEST(LauncherTheme, AssetsFolder) {
  TempDir with, without;
  mkdir(with.file("assets").c_str(), 0700);
  char out[4200];
  std::string base = with.path + "///";
  // Trailing slashes are trimmed before the folder name is added, and the answer is the length
  // written: "/assets" adds 7 characters.
  ASSERT_EQ(launcher_assets_dir_resolve(base.c_str(), out, sizeof out), with.path.size() + 7);
  EXPECT_EQ(std::string(out), with.path + "/assets");
  std::string base2 = without.path + "///";
  launcher_assets_dir_resolve(base2.c_str(), out, sizeof out);
  // Without an assets folder the base folder itself is the answer, also trimmed.
  EXPECT_EQ(std::string(out), without.path);
  EXPECT_EQ(launcher_assets_dir_resolve(base2.c_str(), out, 4), 0u);  // does not fit
  EXPECT_EQ(launcher_assets_dir_resolve("", out, sizeof out), 0u);
  EXPECT_EQ(launcher_assets_dir_resolve(nullptr, out, sizeof out), 0u);
  EXPECT_EQ(launcher_assets_dir_resolve("/x", nullptr, 10), 0u);
  // Even with "/assets" and the NUL this would need 4,104 of the 4,200 bytes in out, so the
  // refusal comes from a limit on the base path and not from the buffer.
  std::string huge(4096, 'a');
  EXPECT_EQ(launcher_assets_dir_resolve(huge.c_str(), out, sizeof out), 0u);
  // Trimming stops at the root, so the path does not become empty.
  EXPECT_EQ(launcher_assets_dir_resolve("///", out, sizeof out), 1u);
  EXPECT_STREQ(out, "/");
}

}  // namespace
