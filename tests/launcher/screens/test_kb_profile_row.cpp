// The keyboard-profile row driven through ImGui frames: clicks on its probed buttons, typed
// names, the dialogs' confirm buttons and the notes.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "binds_fixture.h"
#include "launcher/binds/kb_profiles.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/controllers/kb_profile_row.h"
#include "screens/screens_fixture.h"

using screens_test::ImGuiHarness;
using screens_test::ModelCase;

namespace {

class KbProfileRowTest : public ::testing::Test {
 protected:
  binds_test::TempDir dir;
  ImGuiHarness ui{1200, 700};
  ModelCase model{"SEGA GENESIS", false};
  std::string folder;
  void SetUp() override {
    setenv("VOREL_UI_KEYBOARD_PROFILES_DIR", dir.file("profiles").c_str(), 1);
    folder = dir.file("profiles") + "/genesis";
    launcher_binds_load(model.get(), dir.file("config.ini").c_str(), dir.file("settings.ini").c_str());
    vui_kbp_invalidate();
    draw(2);
  }
  void TearDown() override { unsetenv("VOREL_UI_KEYBOARD_PROFILES_DIR"); }
  void draw(int frames = 1) {
    ui.frame(
        [&] {
          ImGui::Text("Keys");
          draw_kb_profile_row(model.get(), &ui.theme, 0);
          draw_kb_profile_notes(&ui.theme);
        },
        frames);
  }
  void click(const char *probe) {
    ui.click(
        probe,
        [&] {
          ImGui::Text("Keys");
          draw_kb_profile_row(model.get(), &ui.theme, 0);
          draw_kb_profile_notes(&ui.theme);
        },
        3);
  }
  void type(const char *text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    draw(2);
  }
  void clear_field() {
    ImGuiIO &io = ImGui::GetIO();
    for (int i = 0; i < 40; ++i) {
      io.KeysDown[io.KeyMap[ImGuiKey_Backspace]] = true;
      draw();
      io.KeysDown[io.KeyMap[ImGuiKey_Backspace]] = false;
      draw();
    }
  }
  bool disabled(const char *probe) {
    // A disabled button does not react to a click: the dialog stays closed.
    click(probe);
    return !ui.has("kbp.name");
  }
};

TEST_F(KbProfileRowTest, SaveReplaceRenameDelete) {
  ImGui::GetIO().KeyMap[ImGuiKey_Backspace] = 8;
  EXPECT_TRUE(ui.has("kbp.combo"));
  // Default selected: Rename and Delete are disabled, Save as... starts empty.
  EXPECT_TRUE(disabled("kbp.rename"));
  EXPECT_TRUE(disabled("kbp.delete"));
  click("kbp.save");
  ASSERT_TRUE(ui.has("kbp.name"));
  type("  Foo  ");
  click("kbp.save.confirm");
  EXPECT_TRUE(binds_test::exists(folder + "/Foo.ini"));
  EXPECT_STREQ(kb_profile_note_text(), "Profile saved: Foo");
  // Saving again under a listed name (any case) replaces it and keeps its spelling.
  click("kbp.save");
  ASSERT_TRUE(ui.has("kbp.name"));
  clear_field();
  type("FOO");
  click("kbp.save.confirm");
  EXPECT_STREQ(kb_profile_note_text(), "Profile saved: Foo");
  EXPECT_TRUE(binds_test::exists(folder + "/Foo.ini"));
  EXPECT_FALSE(binds_test::exists(folder + "/FOO.ini"));
  // Rename "Foo" to "foo": the profile's own name is accepted.
  click("kbp.rename");
  ASSERT_TRUE(ui.has("kbp.name"));
  clear_field();
  type("foo");
  click("kbp.rename.confirm");
  EXPECT_STREQ(kb_profile_note_text(), "Profile renamed: foo");
  EXPECT_TRUE(binds_test::exists(folder + "/foo.ini"));
  click("kbp.delete");
  click("kbp.delete.confirm");
  EXPECT_STREQ(kb_profile_note_text(), "Profile deleted: foo");
  EXPECT_FALSE(binds_test::exists(folder + "/foo.ini"));
}

TEST_F(KbProfileRowTest, NotesAndFailedLoad) {
  kb_profile_note(6, "ignored", "x");
  EXPECT_STREQ(kb_profile_note_text(), "The profile could not be read or written.");
  kb_profile_note(5, "ignored", "x");
  EXPECT_STREQ(kb_profile_note_text(), "That file holds no keys; keys unchanged.");
  // Notes last three seconds of ImGui time.
  ImGui::GetIO().DeltaTime = 1.0f;
  draw(4);
  EXPECT_STREQ(kb_profile_note_text(), "");
  ImGui::GetIO().DeltaTime = 1.0f / 60;
  // A picked file that holds no keys leaves them; a good one puts them on the player.
  binds_test::write_text(dir.file("junk.ini"), "junk\n");
  kb_profile_load_file_done(model.get(), 1, dir.file("junk.ini").c_str());
  draw();
  EXPECT_STREQ(model->key_labels[0][0], "Up");
  binds_test::write_text(dir.file("good.ini"), "[player1]\nup = Q\n");
  kb_profile_load_file_done(model.get(), 1, dir.file("good.ini").c_str());
  draw();
  EXPECT_STREQ(model->key_labels[0][0], "Q");
  // The row's in-use name follows the keys: Default no longer.
  EXPECT_TRUE(ui.has("kbp.in_use"));
  char in_use[33];
  EXPECT_EQ(launcher_binds_kb_profile_in_use(model.get(), 1, in_use, sizeof in_use), 0);
}

}  // namespace
