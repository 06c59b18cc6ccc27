// The game panel, the settings page with its display, sound and system panels, and the
// controller configuration page, drawn in ImGui frames without a window: the texts they
// show (read through ImGui's text log), their layout (the screens' probe) and what clicks
// change in the model; plus the tables behind them.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "binds_fixture.h"
#include "tests/support/scratch_folder.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/controllers/binding_editors.h"
#include "launcher/screens/pickers/builtin_picker.h"
#include "launcher/screens/controllers/controller_config.h"
#include "launcher/screens/controllers/controller_panel.h"
#include "launcher/screens/library/dashboard.h"
#include "launcher/screens/library/game_panel.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/screens/settings/settings_panels.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/shell/launcher_widgets.h"
#include "screens/capture_fixture.h"
#include "screens/screens_fixture.h"

namespace {

using screens_test::ImGuiHarness;
using screens_test::ModelCase;
using screens_test::Rect;
using screens_test::click;
using screens_test::drawn;

// A plain byte search over the frame's whole text log. A short word also matches inside a longer
// label, so "Rewind" is found in "Rewind buffer". A check that a word is absent therefore covers
// every label drawn in that frame.
bool contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// A caption drawn in the last frame.
bool caption(const ImGuiHarness &ui, const std::string &text) { return ui.has(("caption." + text).c_str()); }

// Draws body inside a child whose inner width is width (no padding).
template <class F>
void in_width(float width, F body) {
  // The zero padding has to be on the style stack when BeginChild reads it and off again before
  // body runs. Popped later, the windows that body opens would lose their padding too.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The probed positions depend on the inner width being exactly width. The threshold test
  // compares two layouts that differ by one pixel, so any padding here would shift its result.
  ImGui::BeginChild("host", ImVec2(width, 2600), false);
  ImGui::PopStyleVar();
  body();
  // ImGui needs EndChild after BeginChild whatever BeginChild returned, which is why its result is
  // not looked at.
  ImGui::EndChild();
}

// ---- Tables without a window ----

TEST(LibraryTables, KeyAndPadLabels) {
  // Mouse buttons share the number space of the keys. SDL scancodes stay below 512, and 513 to 517
  // read Mouse1 to Mouse5. 518 is the first code past them, and it reads unbound just as zero and
  // negative codes do.
  const struct {
    int code;
    const char *label;
  } keys[] = {{513, "Mouse1"},    {517, "Mouse5"},    {0, "(unbound)"},      {-4, "(unbound)"},
              {518, "(unbound)"}, {600, "(unbound)"}, {SDL_SCANCODE_X, "X"}, {SDL_SCANCODE_RETURN, "Return"}};
  for (const auto &k : keys) EXPECT_STREQ(settings_key_label(k.code), k.label) << k.code;
  // Controller codes are the SDL button plus one, so 1 is SDL's button 0, "a", and 0 stays free
  // for unbound. Both axis rows fit 100 + 2 * axis, plus 1 for the positive direction: leftx is
  // axis 0, giving 101 for "+", and righttrigger is axis 5, giving 110 for "-". 518 names nothing
  // here, since mouse codes belong to the key table.
  const struct {
    int code;
    const char *label;
  } pads[] = {{1, "a"},           {0, "(unbound)"}, {-1, "(unbound)"},
              {518, "(unbound)"}, {101, "leftx+"},  {110, "righttrigger-"}};
  for (const auto &p : pads) {
    char out[64];
    settings_pad_label(p.code, out, sizeof out);
    EXPECT_STREQ(out, p.label) << p.code;
  }
}

// The slider covers 0 to 50 until the stored value is larger, then 0 to 100, so that a stored 51
// or 60 still has a place on it. The change comes between 50 and 51.
TEST(LibraryTables, DeadZoneSliderRange) {
  EXPECT_EQ(deadzone_slider_max(50), 50);
  EXPECT_EQ(deadzone_slider_max(0), 50);
  EXPECT_EQ(deadzone_slider_max(51), 100);
  EXPECT_EQ(deadzone_slider_max(60), 100);
}

// Without a layout the column count is the width divided by the least cell width, held to 1..4. So
// 1000 / 246 gives 4, 492 / 246 gives exactly 2, 245 / 246 would give 0 and is raised to 1, and
// 100000 is held at 4.
TEST(LibraryTables, BindTableShapes) {
  // Button order: no layout, 1..4 computed columns.
  BindTableShape s = bind_table_shape(8, nullptr, 0, 0, 0, 1000, 246);
  EXPECT_EQ(s.columns, 4);
  EXPECT_EQ(s.cells, 8);
  for (int j = 0; j < 8; j++) EXPECT_EQ(s.button[j], j);
  EXPECT_EQ(bind_table_shape(8, nullptr, 0, 0, 0, 245, 246).columns, 1);
  EXPECT_EQ(bind_table_shape(8, nullptr, 0, 0, 0, 492, 246).columns, 2);
  EXPECT_EQ(bind_table_shape(8, nullptr, 0, 0, 0, 100000, 246).columns, 4);
  // A 3 x 4 column-major layout over twelve buttons: cell j shows layout[j/3 + (j%3)*4].
  const int32_t layout[12] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  s = bind_table_shape(12, layout, 12, 3, 4, 1000, 246);
  // The layout's own three columns win here, although a width of 1000 has room for four cells of
  // 246.
  EXPECT_EQ(s.columns, 3);
  EXPECT_EQ(s.button[0], 11);
  EXPECT_EQ(s.button[1], 7);   // layout[0 + 1 * 4]
  EXPECT_EQ(s.button[2], 3);   // layout[0 + 2 * 4]
  EXPECT_EQ(s.button[3], 10);  // layout[1]
  // Columns x rows differs from the button count: the layout is ignored.
  s = bind_table_shape(8, layout, 12, 3, 4, 1000, 246);
  // The grid has 3 * 4 = 12 cells but the console has 8 buttons, so the shape falls back to button
  // order with columns computed from the width. Cell 1 is then button 1 again, not an entry of the
  // layout.
  EXPECT_EQ(s.columns, 4);
  EXPECT_EQ(s.button[1], 1);
  // A layout table shorter than its grid (the profiles' eight-entry order) is not read past.
  s = bind_table_shape(12, layout, 8, 3, 4, 1000, 246);
  // Grid and button count agree here (12), but the table holds only 8 entries. Cell 11 would need
  // layout[11/3 + (11%3)*4], which is entry 11, so the whole layout is dropped and not just its
  // last cells.
  EXPECT_EQ(s.columns, 4);
  EXPECT_EQ(s.button[11], 11);
  // Counts outside 0..24 are held.
  EXPECT_EQ(bind_table_shape(30, nullptr, 0, 0, 0, 1000, 246).cells, 24);
  // A negative count gives an empty table, so loops over cells run zero times.
  EXPECT_EQ(bind_table_shape(-3, nullptr, 0, 0, 0, 1000, 246).cells, 0);
}

// The selection is first held inside the tabs, then stepped, then wrapped. With 8 tabs, 0 - 10 =
// -10 wraps to 6, where C++'s own % would give -2. A selection of 20 with no step gives 7, the
// last tab, and not 20 % 8 = 4, which shows that holding comes before wrapping.
TEST(LibraryTables, TabStepsUseAFlooredModulo) {
  // The first row has nine tabs, but the count is held at eight, so one step back from tab 0 lands
  // on 7 and not 8. A count of 0 gives 0 without dividing by it. The last row steps back by nearly
  // the whole int range: -2147483648 is a multiple of 8, so -2147483647 wraps to 1.
  const struct {
    int count, selected, step, expect;
  } rows[] = {{9, 0, -1, 7}, {8, 0, -10, 6}, {8, 6, 3, 1}, {8, 3, 0, 3},          {0, 5, 1, 0},
              {8, 20, 0, 7}, {8, -4, 0, 0},  {3, 2, 1, 0}, {8, 0, -2147483647, 1}};
  for (const auto &r : rows)
    EXPECT_EQ(vui_tab_step(r.count, r.selected, r.step), r.expect) << r.count << " " << r.selected << " " << r.step;
}

// The cover gets what is left of the visible height after the space above it and the rest of the
// panel. The result is held at 368 at most, and anything under 96 becomes 0, meaning no cover at
// all. Change a row's height in the panel and these sums have to change with it.
TEST(LibraryTables, CoverHeightBudget) {
  GamePanelBudget nes{};
  nes.has_profile = true;
  nes.discs = 0;
  nes.picker_notice = true;  // 198 + 84
  // 1000 - 16 - 282 leaves 702, which is more than a cover may take, so it is held at 368.
  EXPECT_EQ(game_cover_height(1000, 16, nes), 368.0f);
  EXPECT_EQ(game_cover_height(16 + 282 + 96, 16, nes), 96.0f);
  // Half a pixel below the least height gives 0 and not 95.5: the cover is dropped, never drawn
  // smaller than 96.
  EXPECT_EQ(game_cover_height(16 + 282 + 95.5f, 16, nes), 0.0f);
  EXPECT_EQ(game_cover_height(16 + 282 + 200, 16, nes), 200.0f);
  GamePanelBudget fds = nes;
  fds.bios_missing = true;  // + 110
  // The notice about a BIOS takes 110 more, so the same 100 pixel cover needs a panel that is 110
  // taller.
  EXPECT_EQ(game_cover_height(16 + 282 + 110 + 100, 16, fds), 100.0f);
  GamePanelBudget gallery{};
  gallery.has_profile = gallery.gallery = true;
  gallery.discs = 2;
  gallery.tabbed = true;
  // If this note were counted, the next check would have only 50 pixels left for the cover. That
  // is below 96, so the result would be 0 and not 100.
  gallery.rom_note_h = 50;  // not counted for a gallery profile
  EXPECT_EQ(game_cover_height(464 + 100, 0, gallery), 100.0f);
  gallery.tabbed = false;
  // Without tabs the same panel needs 434 and not 464, so the tab row accounts for 30.
  EXPECT_EQ(game_cover_height(434 + 100, 0, gallery), 100.0f);
  GamePanelBudget none{};
  none.discs = 2;
  // With no console profile, two discs and no notices, the rest of the panel takes 260.
  EXPECT_EQ(game_cover_height(260 + 100, 0, none), 100.0f);
}

// The button texts are built from the console's word for its media and must end on a whole
// character however long that word is. The browse text stops at 47 bytes although the buffer here
// holds 64, while the built-in text may fill the buffer up to its terminator.
TEST(LibraryTables, GameFileButtonTexts) {
  ModelCase nes;
  char text[64];
  game_browse_label(nes.get(), text, sizeof text);
  EXPECT_STREQ(text, "Browse For ROM");
  game_builtin_label(nes.get(), text, sizeof text);
  EXPECT_STREQ(text, "Browse For ROM (built-in)");
  nes->media_word = "Disk";
  game_browse_label(nes.get(), text, sizeof text);
  EXPECT_STREQ(text, "Browse For Disk");
  // An empty word counts as no word at all, so the text goes back to "ROM" and does not read
  // "Browse For " with nothing after it.
  nes->media_word = "";
  game_browse_label(nes.get(), text, sizeof text);
  EXPECT_STREQ(text, "Browse For ROM");
  std::string long_word(100, 'W');
  nes->media_word = long_word.c_str();
  game_browse_label(nes.get(), text, sizeof text);
  // "Browse For " takes 11 bytes, which leaves 36 of the hundred letters.
  EXPECT_EQ(strlen(text), 47u);
  game_builtin_label(nes.get(), text, sizeof text);
  EXPECT_EQ(strlen(text), 63u);
  // Two-byte characters: the cut never splits one.
  std::string accents;
  for (int i = 0; i < 40; i++) accents += "\xC3\xA9";
  nes->media_word = accents.c_str();
  game_browse_label(nes.get(), text, sizeof text);
  EXPECT_EQ(strlen(text), 47u);  // "Browse For " (11) + 18 characters of two bytes
  EXPECT_EQ((unsigned char)text[46], 0xA9);
  game_builtin_label(nes.get(), text, sizeof text);
  // The prefix is odd in length and each character adds two bytes, so an even length would mean
  // that a character had been cut in half.
  EXPECT_EQ(strlen(text) % 2, 1u);  // 11 + whole characters
  // The text ends in the second byte of an accented letter. The word alone used up the buffer, so
  // the " (built-in)" ending is not there.
  EXPECT_EQ((unsigned char)text[strlen(text) - 1], 0xA9);
}

// An option's card mostly follows the prefix of its key, but "video." keys are sorted one by one:
// fast_boot goes to System, bloom to Effects, dithering to Image. A PGXP key lands in "PGXP
// tuning" only when a PGXP feature exists, else in Display. Options of the PGXP feature itself go
// to its card whatever their key, as the "anything" row shows.
TEST(LibraryTables, RuntimeOptionCards) {
  const struct {
    const char *key;
    bool pgxp_feature, pgxp_exists;
    const char *card;
  } rows[] = {{"runtime.fast", false, false, "System"},
              {"memcard.slots", false, false, "System"},
              {"video.fast_boot", false, false, "System"},
              {"video.bloom", false, false, "Effects"},
              {"video.dithering", false, false, "Image"},
              {"audio.reverb", false, false, "Audio"},
              {"controller.turbo", false, false, "Input"},
              {"video.pgxp_depth", false, true, "PGXP tuning"},
              {"video.pgxp_depth", false, false, "Display"},
              {"anything", true, true, "PGXP"},
              {"video.geometry_correction", false, false, "Picture"}};
  for (const auto &r : rows)
    EXPECT_STREQ(psx_runtime_card(r.key, r.pgxp_feature, false, r.pgxp_exists), r.card) << r.key;
}

// ---- Shader presets ----

struct ShaderFolder {
  // Declared before root, because members are initialised in the order of declaration and root is
  // built from this folder's path.
  binds_test::TempDir dir;
  std::string root = dir.path + "/shaders";
  // An ofstream creates the file but not its folders, so the parent folders are made first. The
  // path has at least the slash after root, so find_last_of has one to find.
  void file(const std::string &relative) {
    std::string path = root + "/" + relative;
    std::string folder = path.substr(0, path.find_last_of('/'));
    (void)!system(("mkdir -p '" + folder + "'").c_str());
    std::ofstream(path) << "// preset\n";
  }
  // Five of these files are presets: the .glsl and .glslp files whose folders start with neither
  // "_" nor ".", with the extension in either case. The others have to be skipped, including
  // crt/_parts, which sits one level down inside a folder that does count. The link to the root
  // would give endless copies if the scan followed it.
  ShaderFolder() {
    file("crt/crt-easy_mode.glslp");
    file("Shaders/Scanline.GLSLP");
    file("_x/hidden.glsl");
    file(".x/dot.glsl");
    file("crt/_parts/inner.glsl");
    file("readme.txt");
    file("zeta.glsl");
    file("Zeta2.glsl");
    file("a.glsl");
    (void)!symlink(root.c_str(), (root + "/loop").c_str());  // a link back to the root
    // The preset root is shared state that the screens read, not part of a model. It stays set
    // until the destructor clears it.
    shader_presets_set_root(root.c_str());
  }
  // The destructor body runs before the members go, so the root is let go while the folder it
  // names still exists.
  ~ShaderFolder() { shader_presets_set_root(""); }
};

// A preset's name is its path below the root without the extension, with slashes, dashes and
// underscores turned into spaces and each word's first letter made a capital. The list is sorted
// by these names and not by path.
TEST(ShaderPresets, NamesFilterOrderAndLinks) {
  EXPECT_EQ(shader_preset_name("crt/crt-easy_mode.glslp"), "Crt Crt Easy Mode");
  EXPECT_EQ(shader_preset_name("Shaders/Scanline.GLSLP"), "Shaders Scanline");
  // Only the first letter of a word changes. The "B" and "D" keep their case, so "aB-cD" reads "AB
  // CD" and not "Ab Cd".
  EXPECT_EQ(shader_preset_name("mixed/aB-cD.glsl"), "Mixed AB CD");
  ShaderFolder f;
  std::vector<ShaderPresetEntry> list = shader_presets_scan(f.root);
  std::vector<std::string> names;
  for (const auto &e : list) names.push_back(e.name);
  // Byte order: capitals before small letters; the link is not followed (no second copy).
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Crt Crt Easy Mode", "Shaders Scanline", "Zeta", "Zeta2"}));
  EXPECT_EQ(list[1].path, f.root + "/crt/crt-easy_mode.glslp");
  // A folder that does not exist gives an empty list, as an empty root does, so a caller needs no
  // separate check before scanning.
  EXPECT_TRUE(shader_presets_scan(f.root + "/missing").empty());
  EXPECT_TRUE(shader_presets_scan("").empty());
}

// A preset below the root is stored as a path starting with "assets/shaders/", while the scan
// works with full paths. The preview looks the chosen path up among the scanned presets: an empty
// path reads "None", a known one its name, and one that is not in the list "Custom".
TEST(ShaderPresets, StoredPathAndPreview) {
  ShaderFolder f;
  ModelCase nes;
  // Fills the shared preset list from the root that ShaderFolder has just set. The order matters:
  // the preview below finds its name in this list.
  refresh_shader_presets();
  ASSERT_EQ(g_shader_presets.size(), 5u);
  EXPECT_EQ(shader_stored_path(nes.get(), f.root + "/crt/crt-easy_mode.glslp"),
            "assets/shaders/crt/crt-easy_mode.glslp");
  EXPECT_EQ(shader_preview(nes.get()), "None");
  launcher_model_set_shader_path(nes.get(), (f.root + "/crt/crt-easy_mode.glslp").c_str());
  EXPECT_EQ(shader_preview(nes.get()), "Crt Crt Easy Mode");
  // This file sits beside the shaders folder and not in it, so the scan did not list it.
  std::string outside = f.dir.path + "/elsewhere.glsl";
  std::ofstream(outside) << "x";
  launcher_model_set_shader_path(nes.get(), outside.c_str());
  EXPECT_EQ(shader_preview(nes.get()), "Custom");
  // The combo's preview and its hover text (the whole path) in a frame.
  ImGuiHarness ui(1000, 3000);
  auto body = [&] { draw_shader_row(nes.get(), &ui.theme); };
  EXPECT_TRUE(contains(drawn(ui, body), "Custom"));
  // The list outlives the test and still names files of a folder that is about to be deleted, so
  // it is emptied for whoever draws the shader row next.
  g_shader_presets.clear();
}

// ---- Settings page ----

TEST(SettingsPage, TwoColumnThresholdIsExact) {
  ImGuiHarness ui(2000, 3000);
  ModelCase nes;
  float g = ui.theme.spacing[2];
  float need = 0;
  // Text can only be measured inside a frame, where ImGui has a current font. The sum is what one
  // column needs: the widest label, 150 for the control and three gaps.
  ui.frame([&] { need = ImGui::CalcTextSize("Affine background smoothing").x + 150 + 3 * g; }, 1);
  // Two such columns with one gap between them. At exactly this width the page must still use both
  // columns, and at one pixel less it must stack them.
  float wide = 2 * need + g;
  auto page = [&](float width) {
    // The width is captured by value because the returned function runs after page has returned
    // and its parameter is gone.
    return [&, width] { in_width(width, [&] { draw_settings(nes.get(), &ui.theme); }); };
  };
  ui.frame(page(wide));
  EXPECT_TRUE(g_settings_two_col);
  Rect video = ui.at("settings.video"), audio = ui.at("settings.audio");
  EXPECT_GT(audio.x0, video.x1);
  EXPECT_EQ(audio.y0, video.y0);
  ui.frame(page(wide - 1));
  EXPECT_FALSE(g_settings_two_col);
  video = ui.at("settings.video");
  audio = ui.at("settings.audio");
  EXPECT_EQ(audio.x0, video.x0);
  // Stacked, the sound panel starts at the same left edge and at least one gap below the end of
  // the display panel.
  EXPECT_GE(audio.y0, video.y1 + g);
  // The function adds the 150 and the three gaps itself, so they are taken off again here to pass
  // the bare label width. It then has to agree with what the drawn page did at the same two
  // widths.
  EXPECT_TRUE(settings_two_columns(2 * need + g, g, need - 150 - 3 * g));
  EXPECT_FALSE(settings_two_columns(2 * need + g - 1, g, need - 150 - 3 * g));
}

// Row labels are looked for in the text log, headings through their probes. A heading's probe also
// gives its position, which the order checks need.
TEST(SettingsPage, NesPanelsAndTheSystemPanelOnlyForADisk) {
  ImGuiHarness ui(1200, 3000);
  ModelCase nes;
  auto page = [&] { draw_settings(nes.get(), &ui.theme); };
  std::string text = drawn(ui, page);
  for (const char *t : {"Window scale", "Integer scaling", "Fullscreen", "Scaling filter", "Sharp fractional", "Shader",
                        "VSync", "Rewind", "Rewind buffer", "Rewind interval", "Volume"})
    EXPECT_TRUE(contains(text, t)) << t;
  EXPECT_TRUE(caption(ui, "DISPLAY"));
  EXPECT_TRUE(caption(ui, "AUDIO"));
  EXPECT_FALSE(caption(ui, "SYSTEM"));
  // Rewind has its own heading, above its rows, not the display's.
  ASSERT_TRUE(caption(ui, "REWIND"));
  // The heading has to lie between the display's heading and the first rewind row. Drawn after its
  // rows, or joined to the display's heading, it would fail one of these two checks.
  EXPECT_GT(ui.at("caption.REWIND").y0, ui.at("caption.DISPLAY").y1);
  EXPECT_LT(ui.at("caption.REWIND").y1, ui.at("video.rewind").y0);
  EXPECT_FALSE(ui.has("settings.system"));
  // A disk-system description: the system panel appears below the sound panel.
  nes->bios_required = 1;
  nes->bios_short_name = "FDS BIOS";
  text = drawn(ui, page);
  EXPECT_TRUE(caption(ui, "SYSTEM"));
  EXPECT_TRUE(contains(text, "Select BIOS..."));
  ASSERT_TRUE(ui.has("settings.system"));
  // The system panel goes into the same column as the sound panel, directly comparable by its left
  // edge, even though this width may hold two columns.
  EXPECT_GT(ui.at("settings.system").y0, ui.at("settings.audio").y1);
  EXPECT_EQ(ui.at("settings.system").x0, ui.at("settings.audio").x0);
}

// ---- Display panel ----

// The rewind buttons say what their numbers count: snapshots kept, frames between them (one
// frame said as "every frame").
TEST(DisplayPanel, RewindButtonsNameTheirUnits) {
  ImGuiHarness ui(1200, 3000);
  ModelCase nes;
  nes->settings.rewind_enabled = 1;
  auto page = [&] { draw_settings(nes.get(), &ui.theme); };
  const struct {
    int depth, interval;
    const char *depth_text, *interval_text;
  } rows[] = {{100, 4, "100 snapshots", "every 4 frames"},
              {50, 1, "50 snapshots", "every frame"},
              {200, 30, "200 snapshots", "every 30 frames"}};
  // Both numbers are changed in the settings between frames with the same harness, so the button
  // texts have to be built anew from the settings on each draw.
  for (const auto &r : rows) {
    nes->settings.rewind_depth = r.depth;
    nes->settings.rewind_interval = r.interval;
    std::string text = drawn(ui, page);
    EXPECT_TRUE(contains(text, r.depth_text)) << r.depth_text << "\n" << text;
    EXPECT_TRUE(contains(text, r.interval_text)) << r.interval_text << "\n" << text;
  }
}

// With antialiasing off the FMV row stays on the page, label included, but is disabled. Any level
// above zero that is tested here, such as 2, makes it usable again on the next frame.
TEST(DisplayPanel, FmvRowDisabledWithAntialiasingOff) {
  ImGuiHarness ui(1000, 3000);
  ModelCase nes;
  nes->anti_aliasing_offered = 1;
  nes->fmv_filter_offered = 1;
  nes->settings.anti_aliasing = 0;
  auto body = [&] { draw_display_controls(nes.get(), &ui.theme); };
  std::string text = drawn(ui, body);
  EXPECT_TRUE(ui.has("video.fmv_disabled"));
  EXPECT_TRUE(contains(text, "FMV filtering"));
  nes->settings.anti_aliasing = 2;
  ui.frame(body);
  EXPECT_FALSE(ui.has("video.fmv_disabled"));
}

TEST(DisplayPanel, VsyncComboOffersThreeModesInOrder) {
  ImGuiHarness ui(1000, 3000);
  ModelCase nes;
  auto body = [&] { draw_display_controls(nes.get(), &ui.theme); };
  nes->settings.vsync = 3;
  EXPECT_TRUE(contains(drawn(ui, body), "Adaptive"));
  click(ui, body, "video.vsync");  // opens the list
  // One more frame after the click, so that the opened list is drawn and its entries have probes
  // to ask for.
  ui.frame(body);
  EXPECT_TRUE(ui.has("video.vsync.Off"));
  EXPECT_TRUE(ui.has("video.vsync.On"));
  EXPECT_TRUE(ui.has("video.vsync.Adaptive"));
  EXPECT_FALSE(ui.has("video.vsync.VRR"));
  EXPECT_LT(ui.at("video.vsync.Off").y0, ui.at("video.vsync.On").y0);  // Off first
  EXPECT_LT(ui.at("video.vsync.On").y0, ui.at("video.vsync.Adaptive").y0);
}

// ---- Sound panel ----

struct LowLatencyProvider {
  // The low-latency option as the sound panel expects it: 20 to 180 in steps of 5. The tests
  // change these fields between frames to see which ranges the panel accepts.
  int64_t min = 20, max = 180, step = 5;
  int value = 60;
  int enabled = 1;
  std::string written;
  // The braces set all callbacks to null, so those that the constructor does not fill in stay null
  // instead of holding garbage.
  VorelLauncherCModProvider table{};
  // The callbacks are plain C function pointers, made from lambdas that capture nothing. The user
  // pointer is their only way back to this object.
  static LowLatencyProvider *self(void *u) { return static_cast<LowLatencyProvider *>(u); }
  LowLatencyProvider() {
    // The table holds the object's own address, so a copied or moved provider would still answer
    // from the old one. Tests keep it in place and pass a pointer to its table.
    table.user = this;
    table.feature_count = [](void *) { return 1; };
    // There is one feature, so any index but 0 returns 0, the answer for "no such row". The
    // enabled flag is read on each call and not stored once.
    table.feature_get = [](void *u, int i, VorelLauncherCModFeature *row) {
      if (i != 0) return 0;
      snprintf(row->package_id, sizeof row->package_id, "psx.audio.low-latency");
      snprintf(row->id, sizeof row->id, "low-latency-audio");
      row->enabled = self(u)->enabled;
      row->option_count = 1;
      return 1;
    };
    table.feature_option_get = [](void *u, const char *, const char *, int i, VorelLauncherCModOption *row) {
      if (i != 0) return 0;
      LowLatencyProvider *p = self(u);
      snprintf(row->key, sizeof row->key, "target_ms");
      snprintf(row->value, sizeof row->value, "%d", p->value);
      row->type = 2;
      row->min = p->min;
      row->max = p->max;
      row->step = p->step;
      return 1;
    };
    table.feature_set_option = [](void *u, const char *, const char *, const char *, const char *v) {
      self(u)->written = v;
      return 1;
    };
  }
};

// The volume buttons move by 5 and stop at the ends: 100 stays 100, then goes down to 95, and 0
// stays 0. The sample rate depends on the console and not on the stored value: the NES has 48000
// stored here and still shows no row.
TEST(SoundPanel, VolumeHoldsItsEndsAndTheNesHasNoSampleRate) {
  ImGuiHarness ui(1000, 3000);
  ModelCase nes;
  nes->settings.audio_rate = 48000;
  auto body = [&] { draw_audio_controls(nes.get(), &ui.theme); };
  nes->settings.volume = 100;
  click(ui, body, "audio.vol_up");
  EXPECT_EQ(nes->settings.volume, 100);
  click(ui, body, "audio.vol_down");
  EXPECT_EQ(nes->settings.volume, 95);
  nes->settings.volume = 0;
  click(ui, body, "audio.vol_down");
  EXPECT_EQ(nes->settings.volume, 0);
  EXPECT_FALSE(ui.has("audio.rate"));
  // The stored value stays 250 and only its display is held to the range, so an odd value in the
  // settings does not show as 250%.
  nes->settings.volume = 250;  // out of range: shown clamped
  std::string text = drawn(ui, body);
  EXPECT_TRUE(contains(text, "100%"));
  EXPECT_FALSE(contains(text, "Sample rate"));
  // A console with a free rate shows the row.
  ModelCase snes("SUPER NINTENDO");
  snes->settings.audio_rate = 32000;
  ui.frame([&] { draw_audio_controls(snes.get(), &ui.theme); });
  EXPECT_TRUE(ui.has("audio.rate"));
}

TEST(SoundPanel, AudioBufferRowOnlyForTheExactRange) {
  ImGuiHarness ui(1000, 3000);
  ModelCase nes;
  LowLatencyProvider provider;
  nes->mod_provider = &provider.table;
  auto body = [&] { draw_audio_controls(nes.get(), &ui.theme); };
  std::string text = drawn(ui, body);
  EXPECT_TRUE(ui.has("audio.buffer"));
  EXPECT_TRUE(contains(text, "Audio Buffer"));
  EXPECT_TRUE(contains(text, "Applies at next game start."));
  // Each row differs from the accepted range in just one of its three values, so a panel that
  // checked only two of them would fail here.
  const struct { int64_t min, max, step; } other[] = {{10, 180, 5}, {20, 200, 5}, {20, 180, 10}};
  for (const auto &o : other) {
    provider.min = o.min;
    provider.max = o.max;
    provider.step = o.step;
    ui.frame(body);
    EXPECT_FALSE(ui.has("audio.buffer")) << o.min << " " << o.max << " " << o.step;
  }
  nes->mod_provider = nullptr;
  ui.frame(body);
  EXPECT_FALSE(ui.has("audio.buffer"));
}

// The stored device is kept by name. When no listed device has that name, the preview still shows
// it and no entry is marked, so the player can see what was chosen even with the device unplugged.
TEST(SoundPanel, StoredDeviceNotInTheListMarksNothing) {
  ImGuiHarness ui(1000, 3000);
  ModelCase nes;
  static const char *const kDevices[] = {"Speakers", "", "Headphones"};
  audio_panel_set_devices(kDevices, 3);
  launcher_model_set_audio_device(nes.get(), "USB Box");
  auto body = [&] { draw_audio_controls(nes.get(), &ui.theme); };
  EXPECT_TRUE(contains(drawn(ui, body), "USB Box"));  // the preview keeps the stored name
  click(ui, body, "audio.device");
  ui.frame(body);
  EXPECT_TRUE(ui.has("audio.device.default"));
  EXPECT_TRUE(ui.has("audio.device.0"));
  EXPECT_FALSE(ui.has("audio.device.1"));  // an empty name is no entry
  // Entries keep their index in the given list. The empty name at 1 is skipped, but "Headphones"
  // stays 2 and does not move up.
  EXPECT_TRUE(ui.has("audio.device.2"));
  EXPECT_FALSE(ui.has("audio.device_marked"));
  launcher_model_set_audio_device(nes.get(), "Headphones");
  ui.frame(body);
  EXPECT_TRUE(ui.has("audio.device_marked"));
  // The device list is shared between tests, so it is taken away again. Without devices the whole
  // row goes, which the last check confirms.
  audio_panel_set_devices(nullptr, 0);
  ui.frame(body);
  EXPECT_FALSE(ui.has("audio.device"));
}

// ---- System panel ----

TEST(SystemPanel, DiskSystemBiosRow) {
  ImGuiHarness ui(1000, 3000);
  ModelCase nes;
  nes->bios_required = 1;
  nes->bios_short_name = "FDS BIOS";
  nes->bios_ok = 0;
  // An empty status text leaves the panel to find its own words: "Not selected" here, "Found
  // automatically" further down once bios_ok is 1 with no path stored.
  nes->bios_status[0] = 0;
  auto body = [&] { panel_system_draw(nes.get(), &ui.theme); };
  std::string text = drawn(ui, body);
  for (const char *t : {"BIOS", "Not selected", "Select BIOS...", "FDS BIOS required"})
    EXPECT_TRUE(contains(text, t)) << t;
  EXPECT_TRUE(caption(ui, "SYSTEM"));
  // There is nothing to clear while no path is stored, so the button is not drawn.
  EXPECT_FALSE(ui.has("system.clear"));
  // The picker opens with the BIOS's title (the built-in browser here).
  click(ui, body, "system.select");
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select FDS BIOS");
  // Ends the pick without a file. The picker's state is shared, so left open it would still be
  // open for a later test.
  builtin_picker_finish(nullptr);
  // The host's status text wins; found automatically reads OK.
  launcher_text_copy(nes->bios_status, sizeof nes->bios_status, "The file is not an FDS BIOS.");
  EXPECT_TRUE(contains(drawn(ui, body), "The file is not an FDS BIOS."));
  nes->bios_status[0] = 0;
  nes->bios_ok = 1;
  text = drawn(ui, body);
  EXPECT_TRUE(contains(text, "Found automatically"));
  EXPECT_TRUE(contains(text, "FDS BIOS OK"));
}

TEST(SystemPanel, ClearAndLongPaths) {
  // Narrow enough that the path built below cannot fit, which forces the panel to shorten it.
  ImGuiHarness ui(600, 3000);
  ModelCase nes;
  nes->bios_required = 1;
  nes->bios_short_name = "FDS BIOS";
  std::string path = "/home/player/";
  // Each round adds 7 bytes for 5 characters, so the whole path comes to 13 + 280 + 11 = 304
  // bytes. With two-byte letters all along it, a cut made by counting bytes would soon land inside
  // one.
  for (int i = 0; i < 40; i++) path += "d\xC3\xA9j\xC3\xA0/";  // two-byte characters all along
  path += "disksys.rom";
  launcher_text_copy(nes->settings.bios_path, sizeof nes->settings.bios_path, path.c_str());
  auto body = [&] { panel_system_draw(nes.get(), &ui.theme); };
  std::string text = drawn(ui, body);
  size_t at = text.find("\xE2\x80\xA6");  // the left end is elided
  ASSERT_NE(at, std::string::npos);
  // Takes the text from the ellipsis up to the file name. The ellipsis itself is three bytes in
  // UTF-8, so the first byte of the kept path is at index 3.
  std::string shown = text.substr(at, text.find("disksys.rom", at) - at);
  // What follows the ellipsis starts on a character boundary (never a continuation byte).
  ASSERT_GT(shown.size(), 3u);
  // UTF-8 continuation bytes have the form 10xxxxxx, so their top two bits give 0x80 under this
  // mask. The first kept byte must not be one.
  EXPECT_NE((unsigned char)shown[3] & 0xC0, 0x80);
  EXPECT_TRUE(contains(text, "disksys.rom"));
  click(ui, body, "system.clear");
  EXPECT_STREQ(nes->settings.bios_path, "");
}

// A host that lists system files: its rows replace the panel's own; Enter in a field or a
// chosen folder asks the host's path callback, whose answer becomes the game image.
struct HostSystem {
  // The path callback below does not use its user argument, so it reaches the running test's
  // object through this pointer. Only one HostSystem can therefore exist at a time.
  static HostSystem *self;
  test_support::ScratchFolder folder{"host_system"};
  std::string rom;
  // The rows point straight at these arrays: a chosen folder is written into them. That is why
  // they are writable arrays with a size and not string constants.
  char folder_text[256] = "/games/zv4";
  // Eight bytes hold a path of at most seven characters and its terminator, which lets a test
  // offer one folder that fits and one that does not.
  char tiny[8] = "/a";
  char locked[64] = "/locked";
  VorelLauncherCHostSystemRow rows[4] = {};
  VorelLauncherCHostControls table{};
  std::vector<int> asked;
  HostSystem() {
    self = this;
    rom = folder.path + "/game.nes";
    // The file has the size of a small NES image, a 16 byte header with 16 KiB of program and 8
    // KiB of graphics data, 24592 bytes in all. The contents are just the letter x.
    std::ofstream(rom, std::ios::binary) << std::string(16 + 16384 + 8192, 'x');
    rows[0] = {"Game folder", "Where the game's own files live.", folder_text, sizeof folder_text, 0};
    rows[1] = {"Broken", nullptr, folder_text, 1, 0};  // a size outside 2..65536 is skipped
    rows[2] = {"Locked", nullptr, locked, sizeof locked, 1};
    rows[3] = {"Short", nullptr, tiny, sizeof tiny, 0};
    table.entry_count = 4;
    table.system_title = "GAME FILES";
    table.system_description = "The host keeps these paths.";
    table.system_rows = rows;
    // Row 3 answers with an empty path and the others with the game file, so one table covers both
    // outcomes. Each call is recorded first, which lets the tests count the calls and see their
    // order.
    table.system_path = [](void *, int row) -> const char * {
      self->asked.push_back(row);
      return row == 3 ? "" : self->rom.c_str();
    };
    // From here on the launcher uses this table by pointer, so the object has to stay where it is
    // until the destructor takes the table back.
    vorel_launcher_set_host_controls(&table);
  }
  ~HostSystem() {
    // The table is taken back before self is cleared, so no callback can be reached while self is
    // null.
    vorel_launcher_set_host_controls(nullptr);
    self = nullptr;
  }
};
// A static member that is not inline needs this one definition outside the class, or the program
// does not link.
HostSystem *HostSystem::self = nullptr;

TEST(SystemPanel, HostSystemRowsEnterAndChooseFolder) {
  ImGuiHarness ui(1000, 3000);
  ModelCase nes;
  HostSystem host;
  auto body = [&] { panel_system_draw(nes.get(), &ui.theme); };
  std::string text = drawn(ui, body);
  EXPECT_TRUE(caption(ui, "GAME FILES"));
  EXPECT_FALSE(caption(ui, "SYSTEM"));
  for (const char *t : {"The host keeps these paths.", "Game folder", "Where the game's own files live.", "Locked"})
    EXPECT_TRUE(contains(text, t)) << t;
  EXPECT_FALSE(contains(text, "Broken"));
  // Probes carry the row's index in the host's table, not its place on the screen. Row 1 is
  // skipped and leaves a gap, and the next row is still number 2.
  EXPECT_TRUE(ui.has("system.host_field.0"));
  EXPECT_FALSE(ui.has("system.host_field.1"));
  EXPECT_TRUE(ui.has("system.host_folder.2"));
  // Enter in the first field loads the host's path.
  click(ui, body, "system.host_field.0");
  ImGuiIO &io = ImGui::GetIO();
  // This ImGui version finds Enter through a key map, so the test first picks slot 13 for it and
  // then sets that slot. Without the entry, ImGui would not see the key at all.
  io.KeyMap[ImGuiKey_Enter] = 13;
  // Down for one frame and up in the next makes a single press. The callback must have been asked
  // exactly once after it.
  io.KeysDown[13] = true;
  ui.frame(body, 1);
  io.KeysDown[13] = false;
  ui.frame(body, 1);
  ASSERT_EQ(host.asked, std::vector<int>{0});
  EXPECT_STREQ(nes->rom_path, host.rom.c_str());
  // A disabled row cannot be chosen.
  click(ui, body, "system.host_folder.2");
  // The locked row's button is drawn, since its probe exists, but clicking it opens nothing.
  EXPECT_FALSE(g_picker.open);
  // "Choose folder" asks for a folder titled with the label, starting at the field's text;
  // the chosen folder fills the field and the callback follows.
  nes->rom_path[0] = 0;
  click(ui, body, "system.host_folder.0");
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Game folder");
  builtin_picker_finish("/games/other");
  EXPECT_STREQ(host.folder_text, "/games/other");
  // The second call comes from the chosen folder, the first from Enter. Both ways end in the same
  // callback with the same row number.
  EXPECT_EQ(host.asked, (std::vector<int>{0, 0}));
  EXPECT_STREQ(nes->rom_path, host.rom.c_str());
  // A folder that does not fit the row's buffer is ignored; an empty answer loads nothing.
  click(ui, body, "system.host_folder.3");
  ASSERT_TRUE(g_picker.open);
  // These 21 characters do not fit the eight byte buffer. The folder is dropped whole, not cut
  // short, and the host is not asked, so the count stays at two.
  builtin_picker_finish("/a/much/longer/folder");
  EXPECT_STREQ(host.tiny, "/a");
  EXPECT_EQ(host.asked.size(), 2u);
  click(ui, body, "system.host_folder.3");
  builtin_picker_finish("/b");
  // This one fits, so the field changes and the host is asked about row 3. Its empty answer loads
  // no game, but the new folder text stays in the field.
  EXPECT_STREQ(host.tiny, "/b");
  EXPECT_EQ(host.asked, (std::vector<int>{0, 0, 3}));
  // Without the table the panel is the usual one.
  vorel_launcher_set_host_controls(nullptr);
  nes->bios_short_name = "FDS BIOS";
  drawn(ui, body);
  EXPECT_TRUE(caption(ui, "SYSTEM"));
}

// ---- Game panel ----

struct GamePanelCase {
  // A window large enough for the whole panel. The harness and the model are built before the
  // constructor body runs, so the shared flags set there are in place before the first draw.
  ImGuiHarness ui{1000, 3000};
  ModelCase nes;
  GamePanelCase() {
    // These flags are shared by all screens and keep their values between tests, so each case
    // starts by setting them itself. The visible height of 1000 is what gives the cover its full
    // size.
    g_native_picker_failed = false;
    g_game_fill_h = false;
    g_game_visible_h = 1000;
  }
  ~GamePanelCase() { g_native_picker_failed = false; }
  std::string text() {
    return drawn(ui, [&] { panel_game_draw(nes.get(), &ui.theme); });
  }
};

// "No desktop file picker ... found." only when none was found: a run that switched them off
// (a UI script, VOREL_UI_DESKTOP_DIALOGS=0) says so instead.
TEST(GamePanel, PickerNoteTellsOffFromNotFound) {
  // The first argument, a picker that was found but failed, outranks the second, which says that
  // dialogs are switched off.
  EXPECT_STREQ(game_picker_note(false, false), "No desktop file picker (zenity/kdialog) found.");
  EXPECT_STREQ(game_picker_note(false, true), "Desktop file dialogs are off for this run.");
  EXPECT_STREQ(game_picker_note(true, true), "The desktop file picker could not run.");
  // An explicit choice comes first: "0", "false" and "off" switch the dialogs off, and "1" keeps
  // them on even under a script. With no choice a running script switches them off. A value it
  // does not know, such as "yes", counts as no choice, so the script decides. Empty strings count
  // as unset.
  struct Case {
    const char *choice, *script;
    int off;
  } cases[] = {{nullptr, nullptr, 0}, {"0", nullptr, 1}, {"false", nullptr, 1},
               {"off", nullptr, 1},   {"1", nullptr, 0}, {nullptr, "wait:1", 1},
               {"1", "wait:1", 0},    {"", "", 0},       {"yes", "wait:1", 1}};
  for (const Case &c : cases)
    EXPECT_EQ(launcher_desktop_dialogs_off(c.choice, c.script), c.off)
        << (c.choice ? c.choice : "(unset)") << " " << (c.script ? c.script : "(unset)");
}

TEST(GamePanel, CartridgeFactsAndPickerNotices) {
  GamePanelCase c;
  std::string text = c.text();
  EXPECT_TRUE(c.ui.has("game.fact.File"));
  EXPECT_FALSE(c.ui.has("game.fact.Region"));
  EXPECT_TRUE(contains(text, "No ROM loaded"));
  EXPECT_TRUE(contains(text, "Browse For ROM"));
  EXPECT_TRUE(contains(text, "No desktop file picker (zenity/kdialog) found."));
  EXPECT_TRUE(contains(text, "Browse For ROM (built-in)"));
  // The flag is read on every draw, so the notice changes in the next frame. The check for
  // "zenity" makes sure that the new text replaces the old one and is not added to it.
  g_native_picker_failed = true;
  text = c.text();
  EXPECT_TRUE(contains(text, "The desktop file picker could not run."));
  EXPECT_FALSE(contains(text, "zenity"));
  // The built-in button opens the browser on the game file's patterns.
  click(
      c.ui, [&] { panel_game_draw(c.nes.get(), &c.ui.theme); }, "game.builtin");
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select ROM");
  // The NES host names no patterns of its own: the console profile's "*.nes" applies.
  EXPECT_EQ(g_picker.patterns, std::vector<std::string>{"*.nes"});
  builtin_picker_finish(nullptr);
  // A game's own patterns come first.
  static const char *const kOwn[] = {"*.fds", "*.qd"};
  // Pattern list and count go together, and the array is static so that it stays valid as long as
  // the model may point at it.
  c.nes->rom_patterns = kOwn;
  c.nes->rom_pattern_count = 2;
  click(
      c.ui, [&] { panel_game_draw(c.nes.get(), &c.ui.theme); }, "game.builtin");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.fds", "*.qd"}));
  builtin_picker_finish(nullptr);
}

TEST(GamePanel, CoverHeightHiddenAndHeld) {
  GamePanelCase c;
  c.text();
  ASSERT_TRUE(c.ui.has("game.cover"));
  // 1000 less the 282 that the panel needs for itself leaves more than 368, so the cover has its
  // greatest height.
  EXPECT_EQ(c.ui.at("game.cover").h(), 368.0f);
  // 300 less those 282 leaves at most 18, far below the least cover height of 96. The cover goes
  // and the facts stay.
  g_game_visible_h = 300;  // less than the rest of the panel plus 96
  c.text();
  EXPECT_FALSE(c.ui.has("game.cover"));
  EXPECT_TRUE(c.ui.has("game.fact.File"));
}

TEST(GamePanel, LockedDiscAndDiskSystemBios) {
  GamePanelCase c;
  // With a fixed path both ways to pick another file are gone, the desktop picker and the built-in
  // one, and a sentence explains why.
  c.nes->rom_path_fixed = 1;
  std::string text = c.text();
  EXPECT_TRUE(contains(text, "This disc was chosen before the game started. To change it, quit and start again."));
  EXPECT_FALSE(c.ui.has("game.browse"));
  EXPECT_FALSE(c.ui.has("game.builtin"));
  c.nes->rom_path_fixed = 0;
  c.nes->media_word = "Disk";
  c.nes->bios_required = 1;
  c.nes->bios_short_name = "FDS BIOS";
  c.nes->bios_ok = 0;
  launcher_text_copy(c.nes->bios_status, sizeof c.nes->bios_status, "BIOS file not found.");
  text = c.text();
  EXPECT_TRUE(contains(text, "Browse For Disk"));
  EXPECT_TRUE(contains(text, "FDS BIOS required"));
  EXPECT_TRUE(contains(text, "BIOS file not found."));
  EXPECT_TRUE(contains(text, "Select it in Settings > System."));
  // Only the flag changes here and the old status text is still in place. The notice has to go by
  // the flag alone.
  c.nes->bios_ok = 1;
  EXPECT_FALSE(contains(c.text(), "FDS BIOS required"));
}

// ---- Controller configuration page ----

TEST(ControllerPage, NesHostBindings) {
  ImGuiHarness ui(1200, 3000);
  ModelCase nes;
  auto body = [&] { draw_controller_config_view(nes.get(), &ui.theme); };
  nes->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
  // Entry 4 gets a mouse button, 5 an empty binding and 6 a code that names nothing. The last two
  // must both read as unbound.
  nes->settings.host_key_bindings[0][4] = 513;
  nes->settings.host_key_bindings[0][5] = 0;
  nes->settings.host_key_bindings[0][6] = 600;
  std::string text = drawn(ui, body);
  EXPECT_TRUE(caption(ui, "INPUT BINDINGS - PLAYER 1"));
  EXPECT_TRUE(contains(text, "Mouse1"));
  EXPECT_TRUE(contains(text, "(unbound)"));
  EXPECT_TRUE(contains(text, "Up"));
  for (int b = 0; b < 8; b++) EXPECT_TRUE(ui.has(("cfg.bind" + std::to_string(b) + ".0").c_str())) << b;
  EXPECT_FALSE(ui.has("cfg.bind8.0"));
  EXPECT_EQ(ui.at("cfg.bind0.0").w(), 160.0f);
  // Four columns side by side at this width.
  EXPECT_EQ(ui.at("cfg.bind1.0").y0, ui.at("cfg.bind0.0").y0);
  EXPECT_EQ(ui.at("cfg.bind3.0").y0, ui.at("cfg.bind0.0").y0);
  EXPECT_GT(ui.at("cfg.bind4.0").y0, ui.at("cfg.bind0.0").y0);
  // The NES host keeps one set of bindings, so none of the profile buttons that other consoles
  // show may appear.
  for (const char *absent : {"Load from file", "Save Profile", "Profile"})
    EXPECT_FALSE(contains(text, absent)) << absent;
  EXPECT_FALSE(caption(ui, "ZAPPER (LIGHT GUN)"));
  EXPECT_FALSE(caption(ui, "KEYBOARD BINDINGS - PLAYER 1"));
  // Player 2 on a gamepad sees controller input names.
  nes->config_player = 1;
  nes->settings.source_kind[1] = LAUNCHER_SRC_GAMEPAD;
  // Controller bindings store the SDL button plus one, since 0 means unbound. 101 on the next line
  // is the left stick pushed to the right.
  nes->settings.host_pad_bindings[1][0] = SDL_CONTROLLER_BUTTON_DPAD_UP + 1;
  nes->settings.host_pad_bindings[1][1] = 101;
  text = drawn(ui, body);
  EXPECT_TRUE(caption(ui, "INPUT BINDINGS - PLAYER 2"));
  EXPECT_TRUE(contains(text, "dpup"));
  EXPECT_TRUE(contains(text, "leftx+"));
  // Reset to Defaults brings the host's defaults back for the shown player.
  nes->config_player = 0;
  // The defaults are read from the model instead of being written out here, so the check still
  // holds when a default key changes.
  int old_a = nes->defaults.host_key_bindings[0][4];
  nes->settings.host_key_bindings[0][4] = SDL_SCANCODE_Q;
  click(ui, body, "cfg.reset");
  EXPECT_EQ(nes->settings.host_key_bindings[0][4], old_a);
}

TEST(ControllerPage, NarrowWidthsAndOddProfiles) {
  ImGuiHarness ui(300, 3000);
  ModelCase nes;
  auto body = [&] { draw_controller_config_view(nes.get(), &ui.theme); };
  ui.frame(body);
  // A window of 300 has room for one column only, so the second button is below the first and not
  // beside it.
  EXPECT_GT(ui.at("cfg.bind1.0").y0, ui.at("cfg.bind0.0").y0);  // one column
  // A profile with no button list and more buttons than the table holds draws what fits.
  LauncherSystemProfile odd = *nes->system_profile;
  odd.buttons = nullptr;
  // More than the table's 24 cells. The count is held, so cell 23 is the last that can exist and
  // there is no cell 24.
  odd.button_count = 30;
  nes->system_profile = &odd;
  ui.frame(body);
  EXPECT_FALSE(ui.has("cfg.bind24.0"));
}

TEST(ControllerPage, DeadZoneSliderAndStoredValues) {
  ImGuiHarness ui(1000, 3000);
  ModelCase nes;
  auto body = [&] { draw_controller_config_view(nes.get(), &ui.theme); };
  // A keyboard has no dead zone: the slider shows for a controller only.
  struct Source {
    int kind;
    bool slider;
  } sources[] = {{LAUNCHER_SRC_KEYBOARD, false}, {LAUNCHER_SRC_NONE, false}, {LAUNCHER_SRC_GAMEPAD, true}};
  for (const Source &c : sources) {
    nes->settings.source_kind[0] = c.kind;
    EXPECT_EQ(contains(drawn(ui, body), "Deadzone"), c.slider) << c.kind;
    EXPECT_EQ(ui.has("cfg.deadzone"), c.slider) << c.kind;
  }
  // Above 50 the slider has to switch to its wider range, or this value could not be shown.
  nes->settings.deadzone[0] = 60;
  EXPECT_TRUE(contains(drawn(ui, body), "60%"));
  // Out-of-range values are held for display only: 300 reads 100% and, below, -5 reads 0%.
  nes->settings.deadzone[0] = 300;  // shown clamped
  EXPECT_TRUE(contains(drawn(ui, body), "100%"));
  nes->settings.deadzone[0] = -5;
  EXPECT_TRUE(contains(drawn(ui, body), "0%"));
}

// A description that hides the binding editor: the page ends after the source box; the
// binding table, light gun and shortcuts are gone, and the flag comes from the description.
TEST(ControllerPage, HiddenBindingEditorEndsAfterTheSourceBoxes) {
  ImGuiHarness ui(1000, 3000);
  ModelCase shown;
  shown.game.info.zapper_offered = 1;
  // ModelCase has already made a model from its description, so a description changed afterwards
  // has to go through init_model again before the model shows it.
  shown.model = launcher_test::init_model(&shown.settings, &shown.game.info);
  auto draw = [&](LauncherModel *m) { return drawn(ui, [&] { draw_controller_config_view(m, &ui.theme); }); };
  shown->settings.source_kind[0] = LAUNCHER_SRC_GAMEPAD;
  std::string full = draw(shown.get());
  EXPECT_TRUE(ui.has("cfg.source"));
  EXPECT_TRUE(ui.has("cfg.header"));
  EXPECT_TRUE(caption(ui, "ZAPPER (LIGHT GUN)"));
  EXPECT_TRUE(contains(full, "Deadzone"));
  ModelCase hidden;
  hidden.game.info.zapper_offered = 1;
  hidden.game.info.hide_binding_editor = 7;
  hidden.model = launcher_test::init_model(&hidden.settings, &hidden.game.info);
  // The description says 7 and the model holds 1: a non-zero flag is turned into a plain 1 on the
  // way in.
  ASSERT_EQ(hidden->hide_binding_editor, 1);
  hidden->settings.source_kind[0] = LAUNCHER_SRC_GAMEPAD;
  std::string text = draw(hidden.get());
  EXPECT_TRUE(ui.has("cfg.source"));
  EXPECT_TRUE(contains(text, "Deadzone"));
  EXPECT_FALSE(ui.has("cfg.header"));
  EXPECT_FALSE(ui.has("cfg.automap"));
  EXPECT_FALSE(ui.has("cfg.reset"));
  EXPECT_FALSE(caption(ui, "ZAPPER (LIGHT GUN)"));
  EXPECT_FALSE(caption(ui, "HOST SHORTCUTS"));
}

// A Gamepad player shows "connected" only while a controller is there for it: the one its
// slot names, or one that no other player names after those taken by Gamepad players before it.
TEST(ControllerPage, GamepadStatusFollowsTheConnectedControllers) {
  ImGuiHarness ui(1000, 2000);
  ModelCase nes;
  // The table below never sets player 2's source and relies on this default. If the default
  // changed, the statuses would fail for another reason, so the test stops here first.
  ASSERT_EQ(nes->settings.source_kind[1], LAUNCHER_SRC_GAMEPAD);  // player 2's default
  struct Case {
    // A slot of 0 names no controller, and any other slot is the instance id plus one. In the row
    // with player 1 on slot 7 and pad 6, player 1 names that very pad, so none is left for player
    // 2. On slot 6, player 1 names pad 5, which is gone, and pad 6 stays free.
    int p1_kind, p1_slot, p2_slot;
    std::vector<uint32_t> pads;  // instance ids connected
    const char *p2_status;
  } cases[] = {
      {LAUNCHER_SRC_KEYBOARD, 0, 0, {}, "disconnected"},
      {LAUNCHER_SRC_KEYBOARD, 0, 0, {5}, "connected"},
      {LAUNCHER_SRC_GAMEPAD, 0, 0, {5}, "disconnected"},  // player 1 takes the only one
      {LAUNCHER_SRC_GAMEPAD, 0, 0, {5, 6}, "connected"},
      {LAUNCHER_SRC_GAMEPAD, 6, 0, {5, 6}, "connected"},      // slots are instance + 1: player 1 names 5
      {LAUNCHER_SRC_GAMEPAD, 7, 0, {6}, "disconnected"},      // player 1 names the only one
      {LAUNCHER_SRC_GAMEPAD, 6, 0, {6}, "connected"},         // player 1's own is gone, 6 is free
      {LAUNCHER_SRC_KEYBOARD, 0, 8, {5, 6}, "disconnected"},  // its own controller is gone
      {LAUNCHER_SRC_KEYBOARD, 0, 7, {5, 6}, "connected"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.p2_status << " " << c.p1_kind << " " << c.p1_slot << " " << c.p2_slot
                                    << " pads " << c.pads.size());
    nes->settings.source_kind[0] = c.p1_kind;
    nes->settings.source_pad_slot[0] = c.p1_slot;
    nes->settings.source_pad_slot[1] = c.p2_slot;
    g_pad_count = (int)c.pads.size();
    for (size_t i = 0; i < c.pads.size(); i++) {
      // The shared pad list is filled by hand, without SDL. Clearing the entry first removes what
      // an earlier case or test left there, the GUID included.
      memset(&g_pads[i], 0, sizeof g_pads[i]);
      g_pads[i].instance_id = c.pads[i];
      snprintf(g_pads[i].name, sizeof g_pads[i].name, "Pad %u", c.pads[i]);
    }
    ui.frame([&] { draw_player_panel(nes.get(), &ui.theme, 1, 600); });
    // The probe's name is compared and not the drawn text, because "disconnected" contains
    // "connected" and a text search would accept the wrong status.
    EXPECT_TRUE(ui.has((std::string("status1.") + c.p2_status).c_str()));
  }
  // A remembered controller counts only while one with its GUID is connected.
  nes->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
  // With no slot stored, the remembered GUID decides which controller belongs to the player.
  // Another controller being connected is not enough, even though it is free.
  nes->settings.source_pad_slot[1] = 0;
  snprintf(nes->settings.source_pad_guid[1], sizeof nes->settings.source_pad_guid[1], "%s", "0300aaaa");
  g_pad_count = 1;
  snprintf(g_pads[0].guid, sizeof g_pads[0].guid, "%s", "0300bbbb");
  ui.frame([&] { draw_player_panel(nes.get(), &ui.theme, 1, 600); });
  EXPECT_TRUE(ui.has("status1.disconnected"));
  snprintf(g_pads[0].guid, sizeof g_pads[0].guid, "%s", "0300aaaa");
  ui.frame([&] { draw_player_panel(nes.get(), &ui.theme, 1, 600); });
  EXPECT_TRUE(ui.has("status1.connected"));
  // No source at all reads "not assigned".
  nes->settings.source_kind[1] = LAUNCHER_SRC_NONE;
  ui.frame([&] { draw_player_panel(nes.get(), &ui.theme, 1, 600); });
  EXPECT_TRUE(ui.has("status1.not assigned"));
  // The pad count is shared state. Reset, so that later tests do not see a controller that was
  // never there.
  g_pad_count = 0;
}

TEST(ControllerPage, TabRowsDrawEightAndStep) {
  ImGuiHarness ui(1000, 800);
  VuiPlayerTabsLook look{};
  look.height = 34;
  look.gap = 4;
  const char *const labels[9] = {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"};
  // Starts at a value that is no tab, so the check below fails if the row never returned one.
  int got = -1;
  ui.frame([&] { got = vui_tab_rows("t", 9, 0, labels, nullptr, 800, look, 4, -1, nullptr); }, 1);
  // Nine labels are given but eight tabs drawn, so a step back from the first goes to index 7. P9
  // gets neither a tab nor a place in the wrap.
  EXPECT_EQ(got, 7);
  EXPECT_TRUE(ui.has("tab.t.7"));
  EXPECT_FALSE(ui.has("tab.t.8"));
  // Tab 4 opens the second row, one tab height and one gap below the first: 34 + 4 = 38.
  EXPECT_EQ(ui.at("tab.t.4").y0, ui.at("tab.t.0").y0 + 34 + 4);  // rows of four
  ui.frame([&] { got = vui_tab_rows("t", 8, 0, labels, nullptr, 800, look, 4, -10, nullptr); }, 1);
  EXPECT_EQ(got, 6);
  // With no tabs the result is 0 and nothing is drawn, even though 3 was selected and a step asked
  // for.
  ui.frame([&] { got = vui_tab_rows("t", 0, 3, labels, nullptr, 800, look, 4, 1, nullptr); }, 1);
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(ui.has("tab.t.0"));
}

class AutoMap : public capture_test::Capture {};

// An Auto Map pass asks for one button after another and opens a capture for each. Between two
// captures it waits for the controller to be at rest, because a button still held down would
// otherwise be taken for the next slot as well.
TEST_F(AutoMap, ControllerFillsAllEightWaitingForRest) {
  int a = pads.attach("Pad A");
  ASSERT_GE(a, 0);
  ImGuiHarness ui(1000, 3000);
  ModelCase nes;
  gamepad_source(nes.get(), 0, a);
  auto body = [&] { draw_controller_config_view(nes.get(), &ui.theme); };
  click(ui, body, "cfg.automap");
  ASSERT_EQ(s_automap_player, 0);
  // Eight different buttons, so a slot that was skipped or filled twice shows up in the final
  // comparison. They need not match what the slots are called.
  const int buttons[8] = {SDL_CONTROLLER_BUTTON_A,
                          SDL_CONTROLLER_BUTTON_B,
                          SDL_CONTROLLER_BUTTON_X,
                          SDL_CONTROLLER_BUTTON_Y,
                          SDL_CONTROLLER_BUTTON_BACK,
                          SDL_CONTROLLER_BUTTON_START,
                          SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                          SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
  for (int step = 0; step < 8; step++) {
    // The capture opens while the page is drawn. Without this frame the press below would meet no
    // open capture.
    ui.frame(body, 1);
    ASSERT_TRUE(nes->capture_active) << step;
    ASSERT_TRUE(nes->capture_pad);
    ASSERT_EQ(nes->capture_slot, step);
    pad_button(nes.get(), a, buttons[step], true);
    EXPECT_FALSE(nes->capture_active) << step;
    ui.frame(body, 1);  // the button is still held: the pass waits
    // After the eighth button there is no next slot to wait for, so the release message is
    // expected for the first seven only.
    if (step < 7) {
      EXPECT_FALSE(nes->capture_active) << step;
      EXPECT_TRUE(contains(drawn(ui, body), "Auto Map - release the controller to continue"));
    }
    pad_button(nes.get(), a, buttons[step], false);
  }
  ui.frame(body, 2);
  // An index of -1 means that no pass is running.
  EXPECT_EQ(s_automap_i, -1);
  EXPECT_FALSE(nes->capture_active);
  for (int b = 0; b < 8; b++) EXPECT_EQ(nes->settings.host_pad_bindings[0][b], buttons[b] + 1) << b;
}

TEST_F(AutoMap, EscapeEndsThePassWithoutBinding) {
  ImGuiHarness ui(1000, 3000);
  ModelCase nes;
  nes->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
  // A full copy from before the pass, so that the end of the test can compare the whole key table
  // and not just the slot being asked for.
  LauncherHostSettings before = nes->settings;
  auto body = [&] { draw_controller_config_view(nes.get(), &ui.theme); };
  click(ui, body, "cfg.automap");
  ui.frame(body, 1);
  ASSERT_TRUE(nes->capture_active);
  EXPECT_TRUE(contains(drawn(ui, body), "Auto Map 1/8 - press Up"));
  key(nes.get(), SDLK_ESCAPE);
  EXPECT_FALSE(nes->capture_active);
  EXPECT_EQ(s_automap_i, -1);
  // Ending the pass must last. If only the capture had been closed, one of these frames would open
  // it again for the same button.
  ui.frame(body, 3);
  EXPECT_FALSE(nes->capture_active);
  EXPECT_EQ(memcmp(before.host_key_bindings, nes->settings.host_key_bindings, sizeof before.host_key_bindings), 0);
}

TEST_F(AutoMap, GyroMeterWithoutSensors) {
  int a = pads.attach("Pad A");
  ASSERT_GE(a, 0);
  ImGuiHarness ui(1000, 3000);
  ModelCase nes;
  nes->gyro_offered = 1;
  auto body = [&] { draw_controller_config_view(nes.get(), &ui.theme); };
  // A controller is attached, but the player uses the keyboard, so the meter reads zero and speaks
  // of no gyro controller. Once the player is on that pad, the message becomes the more exact one
  // about its lack of a sensor.
  nes->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
  std::string text = drawn(ui, body);
  EXPECT_TRUE(caption(ui, "MOTION"));
  EXPECT_TRUE(contains(text, "No gyro controller detected"));
  EXPECT_TRUE(contains(text, "Output +0 / 1536   Sensor +0.00 rad/s"));
  gamepad_source(nes.get(), 0, a);
  EXPECT_TRUE(contains(drawn(ui, body), "Selected controller has no gyro sensor"));
  nes->config_player = 1;  // player 2 has no motion box
  ui.frame(body);
  EXPECT_FALSE(caption(ui, "MOTION"));
}

// ---- Other consoles' branches (fake descriptions) ----

// A runtime-settings package with options per feature, plus an optional camera feature.
struct RuntimeProvider {
  struct Feature {
    std::string package, id, group;
    int enabled, camera;
    std::vector<std::pair<std::string, std::string>> options;  // key, group
  };
  // The callbacks read this list on each call, so a test can add a feature or switch one off
  // between two frames without registering the table again.
  std::vector<Feature> features;
  VorelLauncherCModProvider table{};
  static RuntimeProvider *self(void *u) { return static_cast<RuntimeProvider *>(u); }
  RuntimeProvider() {
    table.user = this;
    table.feature_count = [](void *u) { return (int)self(u)->features.size(); };
    table.feature_get = [](void *u, int i, VorelLauncherCModFeature *row) {
      RuntimeProvider *p = self(u);
      // An index outside the list returns 0 and leaves the row untouched. The cast to int keeps
      // the comparison signed, so a negative index is caught as well.
      if (i < 0 || i >= (int)p->features.size()) return 0;
      const Feature &f = p->features[(size_t)i];
      snprintf(row->package_id, sizeof row->package_id, "%s", f.package.c_str());
      snprintf(row->id, sizeof row->id, "%s", f.id.c_str());
      snprintf(row->group, sizeof row->group, "%s", f.group.c_str());
      row->enabled = f.enabled;
      row->camera_controls = f.camera;
      row->option_count = (int)f.options.size();
      return 1;
    };
    // Options are asked for by package and feature id and not by the feature's index, so the list
    // is searched for the pair. Several features share one package, and the id tells them apart.
    table.feature_option_get = [](void *u, const char *pkg, const char *id, int i, VorelLauncherCModOption *row) {
      for (const Feature &f : self(u)->features) {
        if (f.package != pkg || f.id != id || i < 0 || i >= (int)f.options.size()) continue;
        snprintf(row->key, sizeof row->key, "%s", f.options[(size_t)i].first.c_str());
        // The label repeats the key, so a test can find an option's row in the drawn text by its
        // key.
        snprintf(row->label, sizeof row->label, "%s", f.options[(size_t)i].first.c_str());
        snprintf(row->group, sizeof row->group, "%s", f.options[(size_t)i].second.c_str());
        row->type = 3;
        return 1;
      }
      return 0;
    };
  }
};

TEST(OtherConsoles, PlayStationTabsAndRuntimeCards) {
  ImGuiHarness ui(1200, 3000);
  ModelCase psx("PLAYSTATION");
  RuntimeProvider provider;
  // Two features of one package. Most options have no group and are sorted into cards by their
  // key. "Film" gives two of them a heading of their own, while "Runtime" on the sharpen option
  // only repeats the feature's group.
  provider.features = {
      {"psx.runtime.settings",
       "general",
       "Runtime",
       1,
       0,
       {{"runtime.fast_forward", ""}, {"audio.reverb", ""}, {"controller.turbo", ""}, {"memcard.count", ""}}},
      {"psx.runtime.settings",
       "display",
       "Runtime",
       1,
       0,
       {{"video.dithering", ""},
        {"video.bloom", ""},
        {"video.pgxp_depth", ""},
        {"video.grain", "Film"},
        {"video.vignette", "Film"},
        {"video.sharpen", "Runtime"}}}};
  psx->mod_provider = &provider.table;
  // The two are runtime.fast_forward and memcard.count, which have different prefixes but the same
  // card.
  EXPECT_EQ(psx_runtime_rows(psx.get(), "general", "System", nullptr, false), 2);
  EXPECT_EQ(psx_runtime_rows(psx.get(), "general", "Audio", nullptr, false), 1);
  EXPECT_EQ(psx_runtime_rows(psx.get(), "general", "Input", nullptr, false), 1);
  EXPECT_EQ(psx_runtime_rows(psx.get(), "display", "Image", nullptr, false), 1);
  EXPECT_EQ(psx_runtime_rows(psx.get(), "display", "Effects", nullptr, false), 2);  // bloom, sharpen
  EXPECT_EQ(psx_runtime_rows(psx.get(), "display", "Display", nullptr, false), 1);  // no pgxp feature
  // Asked by group and not by card: grain and vignette. They are not in the Effects count above,
  // so no option is listed twice.
  EXPECT_EQ(psx_runtime_rows(psx.get(), "display", nullptr, "Film", false), 2);
  EXPECT_EQ(psx_runtime_rows(psx.get(), "pgxp", "PGXP", nullptr, false), 0);
  std::string text = drawn(ui, [&] { draw_settings(psx.get(), &ui.theme); });
  for (const char *t : {"General", "Display", "Hotkeys", "runtime.fast_forward", "memcard.count"})
    EXPECT_TRUE(contains(text, t)) << t;
  // The search minds upper and lower case. The option video.pgxp_depth is on the page, but its
  // label is in small letters and does not match.
  EXPECT_FALSE(contains(text, "PGXP"));
  EXPECT_TRUE(caption(ui, "SYSTEM"));
  EXPECT_TRUE(caption(ui, "AUDIO"));
  EXPECT_TRUE(contains(text, "controller.turbo"));  // the Input card
  // The pgxp feature adds its tab; the "video.pgxp_" options move to "PGXP tuning".
  provider.features.push_back({"psx.runtime.settings", "pgxp", "Runtime", 1, 0, {{"pgxp.enable", ""}}});
  EXPECT_EQ(psx_runtime_rows(psx.get(), "display", "PGXP tuning", nullptr, false), 1);
  EXPECT_EQ(psx_runtime_rows(psx.get(), "pgxp", "PGXP", nullptr, false), 1);
  EXPECT_TRUE(contains(drawn(ui, [&] { draw_settings(psx.get(), &ui.theme); }), "PGXP"));
}

TEST(OtherConsoles, PlayStation2DisplayShowsOnlyFullscreen) {
  ImGuiHarness ui(1000, 3000);
  ModelCase ps2("PLAYSTATION 2");
  // Rewind is offered by the host, yet the row must not appear: for this console the display panel
  // leaves it out whatever the model offers.
  ps2->rewind_offered = 1;
  std::string text = drawn(ui, [&] { draw_display_controls(ps2.get(), &ui.theme); });
  EXPECT_TRUE(contains(text, "Fullscreen"));
  EXPECT_FALSE(contains(text, "Rewind"));
  EXPECT_FALSE(contains(text, "Window scale"));
}

TEST(OtherConsoles, CoverDownloadStates) {
  GamePanelCase c;
  ModelCase psx("PLAYSTATION");
  auto body = [&] { panel_game_draw(psx.get(), &c.ui.theme); };
  psx->cover_url_template = "https://covers.example/{serial}.jpg";
  launcher_text_copy(psx->user_dir, sizeof psx->user_dir, "/tmp/");
  psx->disc_serial[0] = 0;
  std::string text = drawn(c.ui, body);
  EXPECT_TRUE(contains(text, "No readable cover images in this folder."));
  // No tool: the button is there but disabled.
  game_panel_set_cover_tool(0);
  click(c.ui, body, "game.cover_download");
  // A disabled button takes no click, so the line under it stays empty and no download starts.
  EXPECT_STREQ(game_panel_cover_line(), "");
  // With the tool and no serial the click reports it.
  game_panel_set_cover_tool(1);
  // The serial is needed to fill the "{serial}" part of the address, so with none the click ends
  // in a message before any fetch.
  click(c.ui, body, "game.cover_download");
  EXPECT_STREQ(game_panel_cover_line(), "This disc has no serial to look up.");
  // Not offered: a template the fetcher refuses, or a cover already shown.
  psx->cover_url_template = "ftp://covers.example/{serial}.jpg";
  c.ui.frame(body);
  EXPECT_FALSE(c.ui.has("game.cover_download"));
  psx->cover_url_template = nullptr;
  c.ui.frame(body);
  EXPECT_FALSE(c.ui.has("game.cover_download"));
  game_panel_set_cover_tool(-1);
}

// With the second disc chosen, the cover download tries its serial and then the first disc's
// (read from disc 1's image by the description's serial reader); the fetch stays in the test.
struct CoverFetches {
  std::vector<std::string> urls;
  // Records the address and reports that no cover was found. That answer makes the job go on to
  // its next serial, so the list shows every address it would try, in order.
  static int fetch(void *user, const char *url, const char *) {
    static_cast<CoverFetches *>(user)->urls.push_back(url);
    return LAUNCHER_COVER_FETCH_NOT_FOUND;
  }
};

TEST(OtherConsoles, CoverDownloadAlsoTriesTheFirstDiscsSerial) {
  GamePanelCase c;
  ModelCase psx("PLAYSTATION");
  auto body = [&] { panel_game_draw(psx.get(), &c.ui.theme); };
  static const LauncherDiscEntry discs[2] = {{1, "Disc 1", "/games/one.cue"}, {2, "Disc 2", "/games/two.cue"}};
  // Static, because the serial reader is a plain function pointer. Its lambda cannot capture, so a
  // local variable would be out of its reach.
  static std::string asked;
  psx->discs = discs;
  psx->disc_count = 2;
  // An index into discs and not the disc's number, so 1 is the second disc.
  psx->disc_selected = 1;
  psx->cover_url_template = "https://covers.example/{serial}.jpg";
  launcher_text_copy(psx->user_dir, sizeof psx->user_dir, "/tmp/");
  launcher_text_copy(psx->disc_serial, sizeof psx->disc_serial, "SLUS-01235");
  psx->serial_reader = [](const char *path, char *out, size_t size) {
    asked = path;
    // The serial in the form a disc's boot file uses. It has to be brought into the other form
    // before it goes into an address: "SLUS_012.30" becomes "SLUS-01230".
    snprintf(out, size, "%s", "SLUS_012.30");
    return 1;
  };
  CoverFetches fetches;
  game_panel_set_cover_fetch(CoverFetches::fetch, &fetches);
  game_panel_set_cover_tool(1);
  // Only the first case tries two addresses. With disc 1 chosen there is no other disc to ask, and
  // without a reader the first disc's serial cannot be had.
  struct Case {
    int selected;
    bool reader;
    std::vector<std::string> urls;
  } cases[] = {
      {1, true, {"https://covers.example/SLUS-01235.jpg", "https://covers.example/SLUS-01230.jpg"}},
      {0, true, {"https://covers.example/SLUS-01235.jpg"}},
      {1, false, {"https://covers.example/SLUS-01235.jpg"}},
  };
  // Kept aside, since the last case sets the model's reader to null and each round sets it afresh.
  auto reader = psx->serial_reader;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.selected);
    psx->disc_selected = k.selected;
    psx->serial_reader = k.reader ? reader : nullptr;
    fetches.urls.clear();
    asked.clear();
    click(c.ui, body, "game.cover_download");
    // The download runs as a job beside the test. It is polled every 5 ms for at most 2000 rounds,
    // about ten seconds, so a job that hangs fails the next line instead of blocking the run. The
    // address list is read only once the job is no longer running.
    for (int i = 0; i < 2000 && launcher_cover_job_poll(nullptr) == LAUNCHER_COVER_RUNNING; i++) SDL_Delay(5);
    ASSERT_EQ(launcher_cover_job_poll(nullptr), LAUNCHER_COVER_NOT_FOUND);
    EXPECT_EQ(fetches.urls, k.urls);
    // The first disc's image is opened only when another disc is chosen and a reader exists.
    // Otherwise the recorded path stays empty.
    EXPECT_EQ(asked, k.selected && k.reader ? "/games/one.cue" : "");
    c.ui.frame(body);  // takes the finished job
  }
  // The fetch function was given the address of a local object, so it has to be withdrawn before
  // that object goes.
  game_panel_set_cover_fetch(nullptr, nullptr);
  game_panel_set_cover_tool(-1);
}

// The gallery belongs to one launcher run: leaving the loop forgets its serial and pictures.
TEST(OtherConsoles, GalleryReleasedAtTheEndOfARun) {
  GamePanelCase c;
  ModelCase psx("PLAYSTATION");
  launcher_text_copy(psx->disc_serial, sizeof psx->disc_serial, "SLUS-01235");
  // Drawing the panel is what makes the gallery take up the disc's serial, so there is something
  // to release afterwards.
  c.ui.frame([&] { panel_game_draw(psx.get(), &c.ui.theme); });
  EXPECT_STREQ(game_panel_gallery_serial(), "SLUS-01235");
  game_panel_release_gallery();
  EXPECT_STREQ(game_panel_gallery_serial(), "");
  EXPECT_EQ(game_panel_gallery_size(), 0u);
}

TEST(OtherConsoles, ProfileButtonsMouseAndCamera) {
  ImGuiHarness ui(1200, 3000);
  ModelCase snes("SUPER NINTENDO");
  // Makes a draw function for whichever model it is given, so the three consoles below share one
  // harness. The model is taken by reference and later changes to it are seen.
  auto page = [&](ModelCase &m) { return [&] { draw_controller_config_view(m.get(), &ui.theme); }; };
  snes->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
  std::string text = drawn(ui, page(snes));
  for (const char *t : {"Save Profile", "Rename", "Delete Profile"}) EXPECT_TRUE(contains(text, t)) << t;
  ModelCase n64("NINTENDO 64");
  text = drawn(ui, page(n64));
  // This console words the same buttons differently, with "Gamepad" in two of them. "Delete
  // Profile" is not among its texts checked here.
  for (const char *t : {"Save Profile", "Rename Gamepad", "Delete Gamepad"}) EXPECT_TRUE(contains(text, t)) << t;
  // The mouse box: a keyboard player, bindings outside the button list read "None".
  ModelCase nes;
  nes->mouse_options_offered = 1;
  nes->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
  // 4 is a place in the NES button list, while -1 and 99 lie before and after it. Both of these
  // have to read "None" and must not be used to look up a name.
  nes->settings.mouse_binds[0] = 4;
  nes->settings.mouse_binds[1] = -1;
  nes->settings.mouse_binds[2] = 99;
  text = drawn(ui, page(nes));
  EXPECT_TRUE(caption(ui, "MOUSE"));
  for (const char *t : {"Left click", "Right click", "Middle click", "None", "Invert X"})
    EXPECT_TRUE(contains(text, t)) << t;
  // The camera box needs an enabled feature with camera controls.
  RuntimeProvider provider;
  // The two numbers are the enabled flag and the camera flag. The feature has no options, so the
  // camera box cannot depend on there being any.
  provider.features = {{"didar", "camera", "", 1, 1, {}}};
  nes->mod_provider = &provider.table;
  text = drawn(ui, page(nes));
  EXPECT_TRUE(caption(ui, "3D CAMERA"));
  for (const char *t : {"Look up", "Toggle Didar 3D", "Right stick up", "Reset Camera Bindings"})
    EXPECT_TRUE(contains(text, t)) << t;
  // Switching the feature off is enough to remove the box in the next frame, although its camera
  // flag is still set.
  provider.features[0].enabled = 0;
  ui.frame(page(nes));
  EXPECT_FALSE(caption(ui, "3D CAMERA"));
}

TEST(OtherConsoles, PlayStationKeyboardGrid) {
  ImGuiHarness ui(1400, 3000);
  ModelCase psx("PLAYSTATION");
  psx->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
  std::string text = drawn(ui, [&] { draw_controller_config_view(psx.get(), &ui.theme); });
  // This console has a keyboard grid with its own heading. On the NES page the same heading must
  // be absent, so the two tests hold both sides of that choice.
  EXPECT_TRUE(caption(ui, "KEYBOARD BINDINGS - PLAYER 1"));
  for (const char *t : {"Triangle", "R-Stick Right", "Map All Bindings", "Reset to Defaults", "Load from file"})
    EXPECT_TRUE(contains(text, t)) << t;
}

}  // namespace
