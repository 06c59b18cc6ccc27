// The bindings bridge: which store a console uses, the rows it fills, hotkeys and assist
// keys under "KeyMap".
#include <gtest/gtest.h>

#include <SDL2/SDL_keyboard.h>

#include "binds_fixture.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/launcher_model.h"
#include "launcher_fixture.h"

using binds_test::TempDir;

namespace {

// A bare model of the console whose display name is system_name.
std::unique_ptr<LauncherModel> console_model(const char *system_name) {
  // The profile is picked from the display name alone, since the rest of the game info is zeroed
  // below.
  auto m = launcher_test::new_model();
  LauncherGameInfo game;
  memset(&game, 0, sizeof game);
  game.system_name = system_name;
  m->system_profile = launcher_profile_choose(&game);
  // Four assist keys give indexes 0 to 3; the PlayStation test relies on 3 being loaded and on 4
  // being refused.
  m->assist_count = 4;
  return m;
}

// When the host owns the NES settings, loading still fills the hotkey labels, but it must neither
// create a file nor touch the controller labels.
TEST(BindsBridge, HostOwnedNesOpensNoFile) {
  TempDir dir;
  launcher_test::NesGame game;
  std::string config = dir.file("config.ini"), keybinds = dir.file("keybinds.ini");
  LauncherHostSettings s = launcher_test::nes_settings();  // mouse on, crosshair off
  auto m = launcher_test::init_model(&s, &game.info);
  // A marker value: a load, set or reset that rewrote player 1's first row would replace it.
  strcpy(m->key_labels[0][0], "mine");
  // The store is shared by the whole process, not held by the model, so a table left by an earlier
  // test has to go before loading.
  vui_nes_binds_forget();
  launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
  EXPECT_TRUE(dir.names().empty());
  EXPECT_EQ(m->zapper_mouse, 1);
  EXPECT_EQ(m->zapper_crosshair, 0);
  EXPECT_STREQ(m->key_labels[0][0], "mine");
  EXPECT_STREQ(m->hotkey_labels[0], "Alt+Return");
  // Every NES store operation leaves files and labels alone.
  launcher_binds_set_button(m.get(), 1, 0, 20);
  // Players count from 1 in these calls but from 0 in key_labels, so player 1 is key_labels[0].
  // Had the set before this worked, code 20 would have left "Q" in the marked row.
  launcher_binds_reset_player(m.get(), 1);
  launcher_binds_set_camera(m.get(), 0, 20);
  launcher_binds_reset_camera(m.get());
  launcher_binds_set_hotkey(m.get(), 0, SDLK_F1, 0);
  EXPECT_TRUE(dir.names().empty());
  EXPECT_STREQ(m->key_labels[0][0], "mine");
  EXPECT_STREQ(m->camera_labels[0], "");
}

TEST(BindsBridge, NesStoreRowsCameraAndZapperHook) {
  TempDir dir;
  std::string keybinds = dir.file("keybinds.ini");
  // Only two values are given, so the checks below separate what the file set (mouse off, row 4 on
  // Q) from defaults such as the crosshair being on.
  binds_test::write_text(keybinds, "[zapper]\nmouse = false\n[player1]\na = Q\n");
  auto m = console_model("NINTENDO ENTERTAINMENT SYSTEM");
  vui_nes_binds_forget();
  launcher_binds_load(m.get(), dir.file("config.ini").c_str(), keybinds.c_str());
  EXPECT_EQ(m->zapper_mouse, 0);
  EXPECT_EQ(m->zapper_crosshair, 1);
  EXPECT_STREQ(m->key_labels[0][4], "Q");
  EXPECT_STREQ(m->key_labels[1][6], "\\");
  // Players without default keys still get a text in their rows, "(unbound)" and not an empty
  // string.
  EXPECT_STREQ(m->key_labels[2][0], "(unbound)");
  EXPECT_STREQ(m->key_labels[6][0], "(unbound)");
  EXPECT_STREQ(m->camera_labels[11], "Keypad 0");
  // Code 0 means no key: the label becomes "(unbound)" while the file spells it None.
  launcher_binds_set_camera(m.get(), 11, 0);
  EXPECT_STREQ(m->camera_labels[11], "(unbound)");
  EXPECT_NE(binds_test::read_text(keybinds).find("toggle = None\n"), std::string::npos);
  launcher_binds_reset_camera(m.get());
  EXPECT_STREQ(m->camera_labels[11], "Keypad 0");
  // The model's Zapper toggles reach the file through the hook the bridge installed.
  m->zapper_offered = 1;
  // The crosshair starts on by default, so one toggle must write false, and the mouse = false read
  // from the file has to stay beside it.
  launcher_model_toggle_zapper_crosshair(m.get());
  std::string text = binds_test::read_text(keybinds);
  EXPECT_NE(text.find("[zapper]\nmouse = false\ncrosshair = false\n"), std::string::npos) << text;
  // Mouse buttons are coded as 512 plus their number, so 514 is Mouse2.
  launcher_binds_set_button(m.get(), 1, 4, 514);
  EXPECT_STREQ(m->key_labels[0][4], "Mouse2");
  launcher_binds_reset_player(m.get(), 1);
  EXPECT_STREQ(m->key_labels[0][4], "Z");
  // The hooks are process-wide too. Installing an empty set stops a toggle in a later test from
  // writing through the bridge to this test's folder.
  LauncherModelStoreHooks none = {};
  launcher_model_set_store_hooks(&none);
}

struct RowCase {
  const char *system;
  int rows;
  const char *first, *last;  // labels of row 0 and row rows - 1 of player 1
};

// Each list ends in Right Shift, so the last label also proves the row count: for 3DO it must sit
// at index 10, for Game Boy Advance at index 9.
const RowCase kRows[] = {
    {"SUPER NINTENDO", 12, "Up", "Right Shift"},
    {"3DO", 11, "Up", "Right Shift"},
    {"GAME BOY ADVANCE", 10, "Up", "Right Shift"},
    {"VIRTUAL BOY", 12, "Up", "Right Shift"},
};

TEST(BindsBridge, GenericConsolesShowTheirRows) {
  for (const RowCase &c : kRows) {
    TempDir dir;
    auto m = console_model(c.system);
    // Without this the Mouse2 given to player 2 in one round would still be in the table for the
    // next console.
    vorelui_keybinds_forget();
    testing::internal::CaptureStdout();
    // The path passed is b.ini, yet the log must name keybinds.ini: the generic store places its
    // file beside config.ini and does not use the third argument.
    launcher_binds_load(m.get(), dir.file("config.ini").c_str(), dir.file("b.ini").c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Keybinds] Wrote " + dir.file("keybinds.ini")), std::string::npos);
    int filled = 0;
    while (filled < LAUNCHER_MAX_BUTTONS && m->key_labels[0][filled][0]) ++filled;
    EXPECT_EQ(filled, c.rows) << c.system;
    EXPECT_STREQ(m->key_labels[0][0], c.first) << c.system;
    EXPECT_STREQ(m->key_labels[0][c.rows - 1], c.last) << c.system;
    // Player 8 has no keys, but its rows exist; a row past the console's count holds an empty
    // string instead.
    EXPECT_STREQ(m->key_labels[7][c.rows - 1], "(unbound)") << c.system;
    testing::internal::CaptureStdout();
    launcher_binds_set_button(m.get(), 2, c.rows - 1, 514);
    launcher_binds_set_button(m.get(), 2, c.rows, 514);  // past the console's rows: ignored
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(m->key_labels[1][c.rows - 1], "Mouse2") << c.system;
    EXPECT_STREQ(m->key_labels[1][c.rows], "") << c.system;
    EXPECT_NE(binds_test::read_text(dir.file("keybinds.ini")).find("= Mouse2\n"), std::string::npos);
  }
  vorelui_keybinds_forget();
}

// With fixed controllers the load stops before anything is filled: unlike the host-owned NES case,
// even the hotkey labels stay empty.
TEST(BindsBridge, SaturnWithFixedControllersLoadsNothing) {
  TempDir dir;
  auto m = console_model("SEGA SATURN");
  m->fixed_controllers = 1;
  launcher_binds_load(m.get(), dir.file("config.ini").c_str(), dir.file("k.ini").c_str());
  EXPECT_TRUE(dir.names().empty());
  EXPECT_STREQ(m->key_labels[0][0], "");
  EXPECT_STREQ(m->hotkey_labels[0], "");
  launcher_binds_load(nullptr, nullptr, nullptr);  // null model: nothing
}

TEST(BindsBridge, Hotkeys) {
  TempDir dir;
  std::string config = dir.file("config.ini");
  // The lower-case section name must match KeyMap, and the Fullscreen line under another section
  // must not count.
  binds_test::write_text(config,
                         "[keymap]\nQuickSave = F6 # remark\nReset = None\n"
                         "; Pause = X\nTurbo=\n[Other]\nFullscreen = F2\n");
  auto m = console_model("SUPER NINTENDO");
  vorelui_keybinds_forget();
  testing::internal::CaptureStdout();
  launcher_binds_load(m.get(), config.c_str(), dir.file("k.ini").c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(m->hotkey_labels[18], "F6");
  EXPECT_STREQ(m->hotkey_labels[1], "(unbound)");
  // An empty value unbinds the hotkey; it does not fall back to the default.
  EXPECT_STREQ(m->hotkey_labels[4], "(unbound)");
  EXPECT_STREQ(m->hotkey_labels[0], "Alt+Return");  // other section
  EXPECT_STREQ(m->hotkey_labels[2], "Shift+P");     // ";" is no comment, but no key either
  // Left and right modifiers fold into one name and the GUI modifier is dropped, which leaves
  // Ctrl+Shift+F5.
  launcher_binds_set_hotkey(m.get(), 18, SDLK_F5, KMOD_LCTRL | KMOD_RSHIFT | KMOD_GUI);
  EXPECT_STREQ(m->hotkey_labels[18], "Ctrl+Shift+F5");
  launcher_binds_set_hotkey(m.get(), 1, 0, 0);
  EXPECT_STREQ(m->hotkey_labels[1], "(unbound)");
  launcher_binds_set_hotkey(m.get(), 21, SDLK_F5, 0);  // outside 0..20: nothing
  // Comparing the whole file shows that a save rewrites just the lines it sets: QuickSave loses
  // its remark, while the header's spelling, the ";" line and the other section stay as they were.
  EXPECT_EQ(binds_test::read_text(config),
            "[keymap]\nQuickSave = Ctrl+Shift+F5\nReset = None\n; Pause = X\nTurbo=\n"
            "[Other]\nFullscreen = F2\n");
  vorelui_keybinds_forget();
}

struct AssistCase {
  const char *line;
  const char *label14;
  int32_t assist0;
};

// An assist key is a single scancode, so only a plain key converts: F8 gives 65. A modifier or a
// list keeps its text as the label but yields 0.
const AssistCase kAssist[] = {
    {"Rewind = F8", "F8", 65},
    {"Rewind = Ctrl+F8", "Ctrl+F8", 0},
    {"Rewind = None", "(unbound)", 0},
    {"rewind = F1, F2", "F1, F2", 0},
};

TEST(BindsBridge, PlayStationAssistKeys) {
  for (const AssistCase &c : kAssist) {
    TempDir dir;
    std::string config = dir.file("config.ini");
    binds_test::write_text(config, std::string("[KeyMap]\n") + c.line + "\n");
    auto m = console_model("PLAYSTATION");
    // A nonzero start value, so an expected 0 can only come from the load.
    m->settings.assist_keys[0] = 7;
    launcher_binds_load(m.get(), config.c_str(), dir.file("keybinds.ini").c_str());
    EXPECT_STREQ(m->hotkey_labels[14], c.label14) << c.line;
    EXPECT_EQ(m->settings.assist_keys[0], c.assist0) << c.line;
    // No line of the file names this key, so it must get its default.
    EXPECT_EQ(m->settings.assist_keys[3], 66) << c.line;
  }
  TempDir dir;
  std::string config = dir.file("config.ini");
  auto m = console_model("PLAYSTATION");
  launcher_binds_load(m.get(), config.c_str(), dir.file("keybinds.ini").c_str());
  launcher_binds_set_assist_key(m.get(), 2, 516);  // a mouse button: "None", code kept
  EXPECT_EQ(m->settings.assist_keys[2], 516);
  launcher_binds_set_assist_key(m.get(), 0, 44);
  // Lines are appended in the order of the calls, Turbo before Rewind, under a KeyMap header that
  // the first write creates.
  EXPECT_EQ(binds_test::read_text(config), "[KeyMap]\nTurbo = None\nRewind = Space\n");
  launcher_binds_set_assist_key(m.get(), 4, 44);  // past the assist keys: nothing
  auto snes = console_model("SUPER NINTENDO");
  launcher_binds_set_assist_key(snes.get(), 0, 44);  // not a PlayStation: nothing
  EXPECT_EQ(binds_test::read_text(config), "[KeyMap]\nTurbo = None\nRewind = Space\n");
}

}  // namespace
