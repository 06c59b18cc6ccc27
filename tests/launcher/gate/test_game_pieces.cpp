// Game panel pieces in ImGui frames without a window: the cover's drawn rectangle and the
// placeholder, the setup message cut to two lines, the host-lobby action, the cover check,
// the pick callbacks and the case-insensitive tests.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "binds_fixture.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/library/game_pieces.h"
#include "launcher_fixture.h"
#include "screens/screens_fixture.h"

namespace {

// Each row is checked twice: on the numbers hero_boxart_size returns, and on the rectangle
// hero_boxart_centered draws in a real frame. A change to only one of the two functions therefore
// fails here.
TEST(GamePieces, CoverRectangles) {
  screens_test::ImGuiHarness h(1000, 800);
  // The limits are listed width first, but both functions take the height limit before the width
  // limit. Tracing the second row: a 300x600 texture in a 400x400 area fills the height of 400, so
  // its width is 200 and the indent is (400 - 200) / 2 = 100. For the first placeholder 0.72 x 500
  // gives 360, which leaves an indent of 20 in a 400 wide column.
  struct Case {
    LauncherTexture texture;
    float max_w, max_h;
    float w, h, indent;
  } cases[] = {
      {{7, 600, 300}, 300, 400, 300, 150, 0},    // wide cover: the column's width
      {{7, 300, 600}, 400, 400, 200, 400, 100},  // tall cover: the full height, centred
      {{0, 0, 0}, 400, 500, 360, 500, 20},       // placeholder: 0.72 x height
      {{0, 0, 0}, 300, 500, 300, 500, 0},        // placeholder capped by the column
      {{7, 0, 10}, 400, 500, 360, 500, 20},      // a zero-width texture draws the placeholder
  };
  for (const Case &c : cases) {
    float w = 0, hh = 0, indent = 0;
    hero_boxart_size(c.texture, c.max_h, c.max_w, &w, &hh, &indent);
    EXPECT_FLOAT_EQ(w, c.w);
    EXPECT_FLOAT_EQ(hh, c.h);
    EXPECT_FLOAT_EQ(indent, c.indent);
    float left = 0;
    h.frame([&] {
      // The cursor has to be read inside the frame and before the draw call, because drawing moves
      // it. The recorded rectangle is in screen coordinates too, so subtracting this value leaves
      // the indent alone.
      left = ImGui::GetCursorScreenPos().x;
      hero_boxart_centered(c.texture, c.max_h, c.max_w);
    });
    screens_test::Rect r = h.at("hero_boxart");
    EXPECT_FLOAT_EQ(r.x0 - left, c.indent);
    EXPECT_FLOAT_EQ(r.w(), c.w);
    EXPECT_FLOAT_EQ(r.h(), c.h);
  }
}

TEST(GamePieces, SetupMessageKeepsTwoLines) {
  screens_test::ImGuiHarness h;
  h.frame([] {}, 1);
  // The test opens this frame itself instead of passing a lambda, so that the text measuring calls
  // and the assertions can run side by side. It must stay open until EndFrame at the bottom.
  ImGui::NewFrame();
  float line = ImGui::GetTextLineHeight();
  std::string five = "one first line\ntwo second line\nthree third line\nfour fourth line\nfive fifth line";
  std::string fit = setup_message_fit(five.c_str(), 400);
  // The wrap width given to CalcTextSize is the one given to setup_message_fit, so lines made by
  // wrapping count as well as those made by line breaks. The extra 1 leaves room for rounding.
  EXPECT_LE(ImGui::CalcTextSize(fit.c_str(), nullptr, false, 400).y, 2 * line + 1);
  // This has to stop the test: with fewer than three bytes, size() - 3 would wrap around and
  // substr would throw.
  ASSERT_GE(fit.size(), 3u);
  // A text that was cut ends in an ellipsis, which takes three bytes in UTF-8.
  EXPECT_EQ(fit.substr(fit.size() - 3), "\xE2\x80\xA6");
  // The first line survives whole: 14 characters and its line break make the 15 bytes compared.
  EXPECT_EQ(fit.substr(0, 15), "one first line\n");
  EXPECT_EQ(setup_message_fit("short", 400), "short");
  // A long line of two-byte characters is cut on a character boundary.
  std::string wide;
  // The result is 800 bytes without a space or line break, so the text offers no word boundary to
  // cut at.
  for (int i = 0; i < 400; i++) wide += "\xC3\xA9";
  std::string cut = setup_message_fit(wide.c_str(), 200);
  // Without the three bytes of the ellipsis the length must be even. An odd count would mean that
  // half of a two-byte character was left behind.
  EXPECT_EQ((cut.size() - 3) % 2, 0u);
  EXPECT_LE(ImGui::CalcTextSize(cut.c_str(), nullptr, false, 200).y, 2 * line + 1);
  EXPECT_EQ(setup_message_fit(nullptr, 100), "");
  ImGui::EndFrame();
}

// Checks the same two-line limit as the test above, but through the whole modal: five short lines
// in the job status must not make the message area grow.
TEST(GamePieces, SetupModalAreaHoldsTwoLines) {
  screens_test::ImGuiHarness h;
  launcher_test::NesGame game;
  LauncherHostSettings settings = launcher_test::nes_settings();
  auto model = launcher_test::init_model(&settings, &game.info);
  model->job_running = 1;
  snprintf(model->job_status, sizeof model->job_status, "a\nb\nc\nd\ne");
  h.frame([&] { draw_setup_progress_modal(model.get(), &h.theme); });
  screens_test::Rect r = h.at("setup_message");
  EXPECT_LE(r.h(), 2 * ImGui::GetTextLineHeight() + 1);
}

// The calls share one model, so what one leaves behind is the input of the next. Flags and texts
// are set by hand in between to make each effect visible.
TEST(GamePieces, HostLobbyAction) {
  launcher_test::NesGame game;
  LauncherHostSettings settings = launcher_test::nes_settings();
  auto model = launcher_test::init_model(&settings, &game.info);
  // Without an online name the name dialog opens instead of the Host Lobby dialog.
  model->online.player_name[0] = 0;
  model->online.host_dialog_open = 0;
  host_lobby_action(model.get());
  EXPECT_EQ(model->online.name_dialog_open, 1);
  EXPECT_EQ(model->online.host_dialog_open, 0);
  EXPECT_STREQ(model->online.name_dialog_text, "");
  // With one: the Host Lobby dialog, an empty title named after the player, no password.
  model->online.name_dialog_open = 0;
  // The old password is there to show that the action clears it, and the empty title to show that
  // a default is filled in only when there is none.
  snprintf(model->online.player_name, sizeof model->online.player_name, "Rin");
  model->online.lobby_title[0] = 0;
  snprintf(model->online.lobby_password, sizeof model->online.lobby_password, "secret");
  host_lobby_action(model.get());
  EXPECT_EQ(model->online.name_dialog_open, 0);
  EXPECT_EQ(model->online.host_dialog_open, 1);
  EXPECT_STREQ(model->online.lobby_title, "Rin's Lobby");
  EXPECT_STREQ(model->online.lobby_password, "");
  // A title the player chose stays.
  snprintf(model->online.lobby_title, sizeof model->online.lobby_title, "Speedruns");
  host_lobby_action(model.get());
  EXPECT_STREQ(model->online.lobby_title, "Speedruns");
  // A null model has nothing to compare afterwards; the call only has to return.
  host_lobby_action(nullptr);
}

// The file has the cover's name but holds plain text, so it can't be decoded as a picture. The
// global g_boxart must then keep its earlier texture and size instead of being emptied.
TEST(GamePieces, CoverShowKeepsTheOldPictureOnAFailedCheck) {
  binds_test::TempDir dir;
  launcher_test::NesGame game;
  LauncherHostSettings settings = launcher_test::nes_settings();
  std::string settings_path = dir.file("config.ini");
  game.settings_path = settings_path;
  // The info struct holds a bare pointer into the string owned by game, so that string must not
  // change or go away while the model is in use. It is set before init_model, which builds the
  // model from this info.
  game.info.settings_path = game.settings_path.c_str();
  auto model = launcher_test::init_model(&settings, &game.info);
  g_boxart = LauncherTexture{77, 10, 20};  // stands for an earlier cover
  binds_test::write_text(dir.file("launcher-cover.jpg"), "this is no picture");
  cover_show(model.get());
  // The cover is looked for beside the settings file, and its path is recorded even though the
  // picture itself fails to load.
  EXPECT_EQ(g_cover_path, dir.file("launcher-cover.jpg"));
  EXPECT_EQ(g_boxart.texture, 77u);
  EXPECT_EQ(g_boxart.width, 10);
  // The texture handle 77 is made up and g_boxart is global, so it is reset before a later test
  // could take it for a real texture.
  g_boxart = LauncherTexture{0, 0, 0};
}

TEST(GamePieces, PickCallbacksAndTexts) {
  char path_text[512] = "old";
  char error[64] = "an error";
  wizard_path_picked(path_text, error, sizeof error, nullptr);
  EXPECT_STREQ(path_text, "old");
  wizard_path_picked(path_text, error, sizeof error, "/games/disc.cue");
  EXPECT_STREQ(path_text, "/games/disc.cue");
  // A path that fits also clears the error left by an earlier attempt.
  EXPECT_STREQ(error, "");
  // 600 characters can't fit the 512-byte buffer. The earlier path has to stay complete, since a
  // shortened one would name a different file, and the reason goes into the error text.
  std::string long_path(600, 'x');
  wizard_path_picked(path_text, error, sizeof error, long_path.c_str());
  EXPECT_STREQ(path_text, "/games/disc.cue");
  EXPECT_STREQ(error, "That path is too long to use.");
  // Null paths change nothing.
  launcher_test::NesGame game;
  LauncherHostSettings settings = launcher_test::nes_settings();
  auto model = launcher_test::init_model(&settings, &game.info);
  game_rom_picked(model.get(), nullptr);
  game_rom_patch_picked(model.get(), nullptr);
  game_bios_picked(model.get(), nullptr);
  EXPECT_EQ(model->rom_loaded, 0);

  // The word may stand anywhere in the text and in either case. An empty word is found, a word
  // longer than the text is not, and a null on either side answers false instead of being read.
  struct Case {
    const char *text, *word;
    bool contains;
  } cases[] = {{"PlayStation 2", "station", true},
               {"Nintendo 64", "NINTENDO", true},
               {"abc", "", true},
               {"abc", "abcd", false},
               {nullptr, "a", false},
               {"abc", nullptr, false}};
  for (const Case &c : cases) EXPECT_EQ(setup_plat_contains_ci(c.text, c.word), c.contains);
  EXPECT_TRUE(lps_streq_ci("PSX", "psx"));
  // The whole strings are compared, so a shared beginning isn't enough.
  EXPECT_FALSE(lps_streq_ci("PSX", "psx2"));
}

}  // namespace

namespace {

// Two conditions decide whether the selector shows: two discs, and a ROM path that isn't fixed.
// The boxed flag only affects the layout, which is why both two-disc rows without a fixed path
// expect it.
TEST(GamePieces, DiscSelectorNeedsTwoDiscs) {
  screens_test::ImGuiHarness h;
  static const LauncherDiscEntry kDiscs[2] = {{1, "Disc 1", "/games/d1.cue"}, {2, "Disc 2", "/games/d2.cue"}};
  struct Case {
    int discs;
    bool fixed, boxed, shown;
  } cases[] = {{1, false, false, false}, {2, false, false, true}, {2, false, true, true}, {2, true, false, false}};
  for (const Case &c : cases) {
    launcher_test::NesGame game;
    game.info.discs = kDiscs;
    game.info.disc_count = c.discs;
    LauncherHostSettings settings = launcher_test::nes_settings();
    auto model = launcher_test::init_model(&settings, &game.info);
    // If init_model had dropped the disc list, the rows that expect no selector would pass for the
    // wrong reason, so the count is checked first.
    ASSERT_EQ(model->disc_count, c.discs);
    model->rom_path_fixed = c.fixed ? 1 : 0;
    h.frame([&] { draw_disc_selector(model.get(), &h.theme, 300, c.boxed); });
    EXPECT_EQ(h.has("disc_selector"), c.shown) << c.discs << c.fixed << c.boxed;
    if (c.shown && c.boxed) {
      // The combo ends 12 pixels before the box's right edge.
      float left = 0;
      h.frame([&] {
        // The combo's right edge is measured from the cursor position before drawing: with a width
        // of 300 it must lie 288 pixels to the right of it.
        left = ImGui::GetCursorScreenPos().x;
        draw_disc_selector(model.get(), &h.theme, 300, true);
      });
      EXPECT_FLOAT_EQ(h.at("disc_selector").x1, left + 300 - 12);
    }
  }
  // The NES profile is no disc profile: the verdict block draws nothing.
  launcher_test::NesGame game;
  LauncherHostSettings settings = launcher_test::nes_settings();
  auto model = launcher_test::init_model(&settings, &game.info);
  h.frame([&] { draw_verdict_block(model.get(), &h.theme, 300, true, true); });
  EXPECT_FALSE(h.has("verdict_headline"));
}

}  // namespace
