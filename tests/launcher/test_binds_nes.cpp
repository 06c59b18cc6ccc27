// The NES keyboard store keybinds.ini: the default file, the reader's edge cases and the
// writes the store makes through the key writer.
#include <gtest/gtest.h>

#include "binds_fixture.h"
#include "launcher/binds/nes_binds.h"

using binds_test::TempDir;

namespace {

// REZ_SOURCE_DIR has to be a string literal, since it is joined to the rest of the path by the
// compiler.
std::string golden() { return binds_test::read_text(REZ_SOURCE_DIR "/tests/launcher/golden/nes_keybinds_default.ini"); }

// One text read on top of the defaults, and the one cell looked at afterwards. Buttons 0, 2, 4, 5
// and 6 are up, left, a, b and start.
struct ReadCase {
  const char *name;
  const char *text;
  int player, button;  // button -1: check the Zapper mouse switch instead
  int expected;
};

// Player 1's a is 29 by default, so 29 means the line was passed over, while 0 means it was read
// and left the button unbound. Section names must match in case, but key names need not:
// "[Player1]" is skipped and "A" is accepted.
const ReadCase kReads[] = {
    {"capital header is not player1", "[Player1]\na = X\n", 0, 4, 29},
    {"key lower-cased, value through SDL", "[player1]\nA = return\n", 0, 4, 40},
    {"alias enter", "[player1]\na = enter\n", 0, 4, 40},
    {"alias lshift", "[player2]\nup = LShift\n", 1, 0, 225},
    {"remark after the value binds nothing", "[player1]\na = Z # note\n", 0, 4, 0},
    {"None unbinds", "[player1]\nstart = None\n", 0, 6, 0},
    {"unknown name unbinds", "[player1]\nstart = Bogus\n", 0, 6, 0},
    {"last value wins", "[player1]\nb = K\n[player1]\nb = L\n", 0, 5, 15},
    {"CRLF lines", "[player3]\r\nleft = Q\r\n", 2, 2, 20},
    {"keys before any header ignored", "a = Q\n[player1]\n", 0, 4, 29},
    {"pad section ignored", "[gamepad1]\na = Q\n", 0, 4, 29},
    {"byte-order mark hides the first header", "\xEF\xBB\xBF[player1]\na = Q\n", 0, 4, 29},
    {"NUL ends the line", "[player1]\na = Q\0W\n", 0, 4, 20},
    {"no final line feed", "[player1]\na = Q", 0, 4, 20},
    {"zapper TRUE", "[zapper]\nmouse = TRUE\n", 0, -1, 1},
    {"zapper 1", "[zapper]\nmouse = 1\n", 0, -1, 1},
    {"zapper yes", "[zapper]\nmouse = yes\n", 0, -1, 1},
    {"zapper on is off", "[zapper]\nmouse = on\n", 0, -1, 0},
    {"zapper false", "[zapper]\nmouse = false\n", 0, -1, 0},
};

TEST(BindsNes, ReaderTable) {
  for (const ReadCase &c : kReads) {
    NesKbState st;
    nes_kb_defaults(&st);
    size_t size = strlen(c.text);
    // The header line takes 10 bytes, "a = Q" 5, and the zero byte, "W" and the line feed one
    // each: 18. strlen would stop at 15 and never show the reader the zero byte. The row is picked
    // by the "NUL" in its name, so that word must stay.
    if (strstr(c.name, "NUL")) size = 18;  // the text holds a zero byte
    nes_kb_load_ini(c.text, size, &st);
    int got = c.button < 0 ? st.zapper_mouse : st.binds[c.player][c.button];
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(BindsNes, LongLineArrivesInPieces) {
  // 255 padding bytes fill one piece; "a = Q" that follows on the same line is read as a line.
  std::string text = "[player1]\n" + std::string(255, 'x') + "a = Q\n";
  // The padding has to fill the piece exactly. With 254 letters the first piece would also take
  // the "a", and " = Q" would be left without its key.
  NesKbState st;
  nes_kb_defaults(&st);
  nes_kb_load_ini(text.data(), text.size(), &st);
  EXPECT_EQ(st.binds[0][4], 20);
}

TEST(BindsNes, DefaultFileMatchesGoldenAndConfigparser) {
  TempDir dir;
  std::string path = dir.file("keybinds.ini");
  // The store stays in memory between tests, so it is dropped before init; otherwise values from
  // an earlier file could stand in for this one.
  vui_nes_binds_forget();
  vui_nes_binds_init(path.c_str());
  EXPECT_EQ(binds_test::read_text(path), golden());
  EXPECT_EQ(binds_test::configparser_view(path),
            "[player1] a b select start up down left right\n"
            "[player2] a b select start up down left right\n"
            "[zapper] mouse crosshair\n"
            "[camera] look_up look_down look_left look_right roll_left roll_right zoom_in "
            "zoom_out sprite_smaller sprite_larger reset toggle\n"
            "[gamepad1] a b select start up down left right deadzone analog\n"
            "[gamepad2] a b select start up down left right deadzone analog\n");
  // Reading the golden file back gives the defaults.
  NesKbState def, st;
  nes_kb_defaults(&def);
  nes_kb_defaults(&st);
  // Cleared so that the player keys compared below must come from the golden text and not from the
  // defaults set just before.
  memset(st.binds, 0, sizeof st.binds);
  std::string g = golden();
  nes_kb_load_ini(g.data(), g.size(), &st);
  EXPECT_EQ(memcmp(st.binds, def.binds, sizeof st.binds), 0);
  EXPECT_EQ(memcmp(st.camera, def.camera, sizeof st.camera), 0);
}

// A file as found and as it must stand after one init, with no set call in between.
struct FileCase {
  const char *name;
  const char *before;
  const char *after;
};

// Missing camera keys are added with their defaults, and present ones keep their value, as
// "look_up = Up" does in the second row. In the third row the reader does not accept "[Camera]"
// and takes all twelve keys as missing, but the key writer matches headers in any case, so it
// writes into that section and replaces "look_up = Up".
const FileCase kCameraFixes[] = {
    {"missing camera section appended", "[player1]\na = Q\n",
     "[player1]\na = Q\n\n[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\n"
     "look_left = Keypad 4\nlook_right = Keypad 6\nroll_left = Keypad 7\n"
     "roll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
     "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\n"
     "toggle = Keypad 0\n"},
    {"missing toggle inserted after the last non-empty line",
     "[camera]\nlook_up = Up\nlook_down = Keypad 2\nlook_left = Keypad 4\n"
     "look_right = Keypad 6\nroll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\n"
     "zoom_out = Keypad -\nsprite_smaller = Keypad 1\nsprite_larger = Keypad 3\n"
     "reset = Keypad 5\n\n[gamepad1]\na = a\n",
     "[camera]\nlook_up = Up\nlook_down = Keypad 2\nlook_left = Keypad 4\n"
     "look_right = Keypad 6\nroll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\n"
     "zoom_out = Keypad -\nsprite_smaller = Keypad 1\nsprite_larger = Keypad 3\n"
     "reset = Keypad 5\ntoggle = Keypad 0\n\n[gamepad1]\na = a\n"},
    {"capital Camera header replaced by the writer", "[Camera]\nlook_up = Up\n",
     "[Camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\n"
     "look_left = Keypad 4\nlook_right = Keypad 6\nroll_left = Keypad 7\n"
     "roll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
     "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\n"
     "toggle = Keypad 0\n"},
};

TEST(BindsNes, FirstLoadCompletesTheCameraSection) {
  for (const FileCase &c : kCameraFixes) {
    TempDir dir;
    std::string path = dir.file("keybinds.ini");
    binds_test::write_text(path, c.before);
    vui_nes_binds_forget();
    vui_nes_binds_init(path.c_str());
    EXPECT_EQ(binds_test::read_text(path), c.after) << c.name;
  }
  // The store still holds the last row's file, so no path is needed. 96 is Keypad 8, the default,
  // whereas Up would be 82.
  EXPECT_EQ(vui_nes_camera_bind_get(nullptr, 0), 96);  // the capital header was not read
}

TEST(BindsNes, ResetAndSetWrites) {
  TempDir dir;
  std::string path = dir.file("keybinds.ini");
  binds_test::write_text(path, std::string("[camera]\n") + "look_up = Up\n");
  vui_nes_binds_forget();
  vui_nes_binds_init(path.c_str());
  // Taken after init, which has already completed the camera section, so the comparison below
  // shows the reset alone.
  std::string before = binds_test::read_text(path);
  // Player index 2 is [player3], which has no default keys, hence None throughout. The lines
  // follow the button indices 0 to 7: up, down, left, right, a, b, start, select.
  vui_nes_binds_reset(path.c_str(), 2);
  EXPECT_EQ(binds_test::read_text(path), before +
                                             "\n[player3]\nup = None\ndown = None\nleft = None\nright = None\n"
                                             "a = None\nb = None\nstart = None\nselect = None\n");
  // Code 0 unbinds, and the file spells it "None".
  vui_nes_binds_set(path.c_str(), 0, 4, 0);
  EXPECT_EQ(vui_nes_binds_get(path.c_str(), 0, 4), 0);
  EXPECT_NE(binds_test::read_text(path).find("[player1]\na = None\n"), std::string::npos);
  // A mouse button has no spelling here: "None" on disk, the code in memory.
  vui_nes_binds_set(path.c_str(), 0, 5, 514);
  EXPECT_EQ(vui_nes_binds_get(path.c_str(), 0, 5), 514);
  EXPECT_NE(binds_test::read_text(path).find("b = None\n"), std::string::npos);
  // Out of range: nothing read, nothing written.
  std::string now = binds_test::read_text(path);
  // Each index is the first one past its range: 4 players, 8 buttons and 12 camera actions.
  vui_nes_binds_set(path.c_str(), 4, 0, 20);
  vui_nes_binds_set(path.c_str(), 0, 8, 20);
  vui_nes_camera_bind_set(path.c_str(), 12, 20);
  vui_nes_binds_reset(path.c_str(), 4);
  EXPECT_EQ(binds_test::read_text(path), now);
  EXPECT_EQ(vui_nes_binds_get(path.c_str(), 4, 0), 0);
  EXPECT_EQ(vui_nes_camera_bind_get(path.c_str(), 12), 0);
  EXPECT_EQ(vui_nes_binds_default(1, 7), 229);
  EXPECT_EQ(vui_nes_binds_default(2, 0), 0);
  // Sections appear in the order they were first written: camera by init, player3 by the reset,
  // player1 by the set calls. player1 has just the two keys that were set, because a set writes a
  // single line.
  EXPECT_EQ(binds_test::configparser_view(path),
            "[camera] look_up look_down look_left look_right roll_left roll_right zoom_in "
            "zoom_out sprite_smaller sprite_larger reset toggle\n"
            "[player3] up down left right a b start select\n"
            "[player1] a b\n");
}

TEST(BindsNes, UnreadableFileIsNeverReplaced) {
  TempDir dir;
  std::string path = dir.file("keybinds.ini");
  // A directory in the file's place cannot be read, yet it exists, so init must not treat it as a
  // missing file and write the defaults.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  vui_nes_binds_forget();
  vui_nes_binds_init(path.c_str());
  vui_nes_binds_set(path.c_str(), 0, 4, 20);
  // The failed write does not undo the change, so the new key holds for as long as the store stays
  // in memory.
  EXPECT_EQ(vui_nes_binds_get(path.c_str(), 0, 4), 20);  // kept in memory
  EXPECT_EQ(dir.names(), std::vector<std::string>{"keybinds.ini"});
  EXPECT_EQ(binds_test::read_text(path), "");  // still the folder
}

}  // namespace
