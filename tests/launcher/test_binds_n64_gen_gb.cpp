// The N64 input.cfg, the Genesis settings.ini sections and the Game Boy runtime_prefs.ini
// keys: file formats, edge lists and foreign content kept.
#include <gtest/gtest.h>

#include <string>

#include "binds_fixture.h"
#include "launcher/binds/gb_binds.h"
#include "launcher/binds/genesis_binds.h"
#include "launcher/binds/n64_binds.h"

using binds_test::TempDir;

namespace {

// ---- N64 ----

TEST(BindsN64, HeaderAndEveryDefaultLine) {
  N64BindTable t;
  n64_binds_defaults(t);
  std::string text = n64_binds_text(t);
  // Position 0 means the text begins with exactly these lines; the checks below only ask that a
  // line occurs somewhere.
  EXPECT_EQ(text.find("# Arenfell input bindings - managed by the launcher's\n"
                      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
                      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
                      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n"
                      "kb.A.0=key:27\nkb.A.1=none\nkb.B.0=key:29\n"),
            0u)
      << text;
  EXPECT_NE(text.find("kb.Z.1=key:44\n"), std::string::npos);
  EXPECT_NE(text.find("pad.Z.1=axis+:5\n"), std::string::npos);
  EXPECT_NE(text.find("pad.STICK_RIGHT.1=none\n"), std::string::npos);
  N64BindTable back;
  n64_binds_defaults(back);
  // Every cell is overwritten first, so the comparison at the end can succeed only if the written
  // text restores each one.
  for (auto &d : back)
    for (auto &i : d)
      for (auto &s : i) s = {5, 5};
  n64_binds_parse(text.data(), text.size(), back);
  EXPECT_EQ(memcmp(back, t, sizeof t), 0);
}

// Device 0 is "kb" and 1 is "pad"; input 2 is Z and 10 is C_UP. kind and value are what the cell
// must hold after the line is read.
struct N64Case {
  const char *line;
  int device, input, slot, kind, value;
};

// The defaults tell an ignored line from one that was read: kb.Z.0 starts as key 225 and
// pad.C_UP.0 as kind 4 with value 3. Since a slot 0 line clears slot 1, a file must name slot 0
// before slot 1, which is the order n64_binds_text writes.
const N64Case kN64[] = {
    {"kb.Z.0=key:29", 0, 2, 0, 1, 29},        {"kb.Z.0=key:29", 0, 2, 1, 0, -1},  // slot 0 unbinds slot 1
    {"kb.Z.0= key:29", 0, 2, 0, 1, 225},                                          // a blank after "=": ignored
    {"KB.Z.0=key:29", 0, 2, 0, 1, 225},                                           // device names are case-sensitive
    {"kb.Z.2=key:29", 0, 2, 0, 1, 225},                                           // slot 2 ignored
    {"kb.Z.1=none", 0, 2, 1, 0, -1},          {"pad.C_UP.0=joyaxis-:3", 1, 10, 0, 7, 3},
    {"pad.C_UP.0=joyaxis:3", 1, 10, 0, 4, 3},  // unknown kind text: ignored
    {"pad.C_UP.0=button:", 1, 10, 0, 4, 3},    // no number: ignored
    {"kb.Z.0.1=key:5", 0, 2, 0, 1, 225},       // input "Z.0" is no name
};

TEST(BindsN64, LineTable) {
  for (const N64Case &c : kN64) {
    // Each row starts from fresh defaults, because one row's line would otherwise change what the
    // next one finds.
    N64BindTable t;
    n64_binds_defaults(t);
    std::string text = std::string(c.line) + "\n";
    n64_binds_parse(text.data(), text.size(), t);
    EXPECT_EQ(t[c.device][c.input][c.slot].kind, c.kind) << c.line;
    EXPECT_EQ(t[c.device][c.input][c.slot].value, c.value) << c.line;
  }
}

TEST(BindsN64, UnboundStaysUnboundAndKindNineWritesNone) {
  TempDir dir;
  std::string path = dir.file("input.cfg");
  vui_n64_binds_init(path.c_str());
  vui_n64_binds_set(path.c_str(), 0, 0, 0, 0, -1);
  // Kind 9 is not one the file format can spell, so START on the pad is written as "none".
  vui_n64_binds_set(path.c_str(), 1, 3, 0, 9, 4);
  std::string text = binds_test::read_text(path);
  EXPECT_NE(text.find("kb.A.0=none\n"), std::string::npos);
  EXPECT_NE(text.find("pad.START.0=none\n"), std::string::npos);
  vui_n64_binds_init(path.c_str());  // reread
  // -9 is no valid answer for either, so an output the getter left untouched would show.
  int kind = -9, value = -9;
  vui_n64_binds_get(path.c_str(), 0, 0, 0, &kind, &value);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(value, -1);
  // Only device 0 is reset; the first key of A returns to its default, key 27.
  vui_n64_binds_reset_device(path.c_str(), 0);
  vui_n64_binds_get(path.c_str(), 0, 0, 0, &kind, &value);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(value, 27);
  // The variables still hold 1 and 27 from the call before, so 0 and -1 prove that the getter sets
  // its outputs for a bad device too.
  vui_n64_binds_get(path.c_str(), 2, 0, 0, &kind, &value);  // out of range: preset
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"input.cfg"});
}

TEST(BindsN64, Labels) {
  // Known codes get a name, and others fall back to a number ("Key 0", "Axis 3-") or a plain word
  // ("Button"). Kind 0 and the unknown kind 9 share one label for "nothing bound".
  struct Case {
    int kind, value;
    const char *label;
  } cases[] = {
      {2, 7, "L3"},    {4, 1, "L-Stick Up"}, {7, 3, "Axis 3-"}, {2, 15, "Button"},       {3, 4, "LT"},
      {5, 2, "Btn 2"}, {1, 4, "A"},          {1, 0, "Key 0"},   {0, -1, "\xE2\x80\x94"}, {9, 1, "\xE2\x80\x94"}};
  for (const Case &c : cases) {
    char buf[32];
    vui_n64_binds_label(c.kind, c.value, buf, sizeof buf);
    EXPECT_STREQ(buf, c.label) << c.kind << " " << c.value;
  }
}

// ---- Genesis ----

TEST(BindsGenesis, ForeignContentKept) {
  TempDir dir;
  std::string path = dir.file("settings.ini");
  // Contains what the store must carry through: a comment, other sections, an [input.p7] that
  // belongs to no player, CRLF line ends and a last line without a line feed.
  binds_test::write_text(path,
                         "; top\r\n[video]\r\nscale = 3\r\n\r\n[input.p1]\r\nkey.A = 4\r\n\r\n"
                         "[input.p7]\r\nkey.A = 9\r\n[audio]\r\nvolume=5");
  vui_genesis_binds_init(path.c_str());
  EXPECT_EQ(vui_genesis_binds_get_key(path.c_str(), 0, 4), 4);
  vui_genesis_binds_set_key(path.c_str(), 0, 0, 26);
  std::string text = binds_test::read_text(path);
  std::string expected = "; top\n[video]\nscale = 3\n\n[input.p1]\nkey.A = 4\n";
  // The 23 other lines of the player follow "key.A" and come before the blank line.
  EXPECT_EQ(text.find(expected), 0u) << text;
  // A player has 12 key lines and 12 pad lines, the keys first, so the last key line is followed
  // by the first pad line.
  EXPECT_NE(text.find("key.Mode = 42\npad.Up = button:11\n"), std::string::npos) << text;
  EXPECT_NE(text.find("key.Up = 26\n"), std::string::npos);
  // The new lines go in before the blank line that ended the section, which therefore still
  // separates it from [input.p7]. The last line gains its missing line feed.
  EXPECT_NE(text.find("pad.Mode = button:4\n\n[input.p7]\nkey.A = 9\n[audio]\nvolume=5\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::string view = binds_test::configparser_view(path);
  EXPECT_EQ(view.find("ERROR"), std::string::npos) << view;
}

// The expected state of player 1's pad input A, index 4, after the line has been read.
struct GenCase {
  const char *line;
  int kind, value, dir;
};

// A is button 1 by default, which is how the ignored last row is recognised. An axis without a
// sign points to +1. "button:" without a number reads as button 0, while "button" without the
// colon unbinds.
const GenCase kGen[] = {
    {"pad.A = axis:2", 2, 2, 1},   {"pad.A = axis:2:-", 2, 2, -1}, {"pad.A = none", 0, 0, 0},
    {"pad.A = button", 0, 0, 0},   {"pad.A = button:", 1, 0, 0},   {"pad.A=button:7", 1, 7, 0},
    {"pad.a = button:7", 1, 1, 0},  // names are case-sensitive: default kept
};

TEST(BindsGenesis, PadValueTable) {
  for (const GenCase &c : kGen) {
    GenBindState s;
    gen_binds_defaults(&s);
    std::string text = std::string("[input.p1]\n") + c.line + "\n";
    gen_binds_parse(text.data(), text.size(), &s);
    EXPECT_EQ(s.pad[0][4].kind, c.kind) << c.line;
    EXPECT_EQ(s.pad[0][4].value, c.value) << c.line;
    EXPECT_EQ(s.pad[0][4].direction, c.dir) << c.line;
  }
  GenBindState s;
  gen_binds_defaults(&s);
  // Three lines that must change nothing: one under an unclosed header, one under a player that
  // does not exist, and one whose key name has the wrong case.
  const char text[] = "[input.p2\nkey.Up = 5\n[input.p7]\nkey.Up = 6\n[input.p3]\nkey.up = 7\n";
  gen_binds_parse(text, sizeof text - 1, &s);
  EXPECT_EQ(s.key[0][0], 82);  // no section opened by "[input.p2"
  EXPECT_EQ(s.key[2][0], 0);
}

TEST(BindsGenesis, MissingFileGetsOnlyThePlayersSection) {
  TempDir dir;
  std::string path = dir.file("settings.ini");
  vui_genesis_binds_init(path.c_str());
  // Only the sign of the direction counts: -7 is written as "-".
  vui_genesis_binds_set_pad(path.c_str(), 1, 4, 2, 2, -7);
  std::string text = binds_test::read_text(path);
  // The section is written in full although one pad input was set, so player 2's default keys
  // appear as well.
  EXPECT_EQ(text.find("[input.p2]\nkey.Up = 12\n"), 0u) << text;
  EXPECT_NE(text.find("pad.A = axis:2:-\n"), std::string::npos);
  vui_genesis_binds_reset(path.c_str(), 1);
  EXPECT_NE(binds_test::read_text(path).find("pad.A = button:1\n"), std::string::npos);
  EXPECT_EQ(vui_genesis_binds_default_key(2, 0), 0);
  // A player out of range answers 0, and the three outputs may be null in that call.
  EXPECT_EQ(vui_genesis_binds_get_pad(path.c_str(), 6, 0, nullptr, nullptr, nullptr), 0);
}

// ---- Game Boy ----

TEST(BindsGb, DuplicateResolution) {
  // One key may sit in one cell only, and the loser becomes 0. Each conflict has two rows, one for
  // the losing cell and one for the winner. Actions 0, 2, 4 and 5 are up, left, a and b.
  struct Case {
    const char *text;
    int action, slot, expected;
  } cases[] = {
      // "a" slot 0 on Up: up holds its default there, so up loses it.
      {"keyboard.a.0=key:82\n", 0, 0, 0},
      {"keyboard.a.0=key:82\n", 4, 0, 82},
      // Two non-default cells: slot 0 wins over an earlier action's slot 1.
      {"keyboard.up.1=key:10\nkeyboard.b.0=key:10\n", 0, 1, 0},
      {"keyboard.up.1=key:10\nkeyboard.b.0=key:10\n", 5, 0, 10},
      // Two slot-1 cells: the earlier action keeps it.
      {"keyboard.left.1=key:10\nkeyboard.b.1=key:10\n", 2, 1, 10},
      {"keyboard.left.1=key:10\nkeyboard.b.1=key:10\n", 5, 1, 0},
      {"  keyboard.up.0   =  key:9  \r\n", 0, 0, 9},
      {"keyboard.up.0=none\nkeyboard.up.0=bogus\n", 0, 0, 0},
  };
  for (const auto &c : cases) {
    GbBindTable t;
    // gb_binds_parse changes only the cells its lines name, so the table must hold the defaults
    // beforehand.
    for (int a = 0; a < GB_ACTIONS; ++a)
      for (int s = 0; s < GB_SLOTS; ++s) t[a][s] = vui_gb_binds_default(a, s);
    gb_binds_parse(c.text, strlen(c.text), t);
    // Reading and settling duplicates are separate steps: resolve must run after the whole text is
    // read, since the winner depends on the final content of all cells.
    gb_binds_resolve(t);
    EXPECT_EQ(t[c.action][c.slot], c.expected) << c.text;
  }
}

TEST(BindsGb, SetAndForeignLinesInOrder) {
  TempDir dir;
  std::string path = dir.file("runtime_prefs.ini");
  binds_test::write_text(path, "volume=3\r\nkeyboard.up.0 = key:82\nlast=1");
  vui_gb_binds_init(path.c_str());
  vui_gb_binds_set_slot(path.c_str(), 6, 1, 229);  // start slot 1 takes select's Right Shift
  EXPECT_EQ(vui_gb_binds_get_slot(path.c_str(), 7, 1), 0);
  // 512 is beyond the accepted key codes, so the slot keeps 229.
  vui_gb_binds_set_slot(path.c_str(), 6, 1, 512);  // refused
  EXPECT_EQ(vui_gb_binds_get_slot(path.c_str(), 6, 1), 229);
  std::string text = binds_test::read_text(path);
  // A known line is rewritten where it stands, other lines keep their places, and keys the file
  // lacked are appended after the last line.
  EXPECT_EQ(text.find("volume=3\nkeyboard.up.0=key:82\nlast=1\nkeyboard.up.1=key:26\n"), 0u) << text;
  EXPECT_NE(text.find("keyboard.start.1=key:229\nkeyboard.select.0=key:42\n"
                      "keyboard.select.1=none\n"),
            std::string::npos)
      << text;
  vui_gb_binds_reset(path.c_str());
  EXPECT_EQ(vui_gb_binds_get(path.c_str(), 7), 42);
}

}  // namespace

namespace {

// What one process writes, a fresh one reads back: the child prints the stores' values.
TEST(BindsStoresFresh, RereadInAFreshProcess) {
  TempDir dir;
  std::string cfg = dir.file("input.cfg"), gen = dir.file("settings.ini"), gb = dir.file("runtime_prefs.ini");
  vui_n64_binds_init(cfg.c_str());
  vui_n64_binds_set(cfg.c_str(), 0, 2, 1, 0, -1);  // Z's second key unbound
  vui_n64_binds_set(cfg.c_str(), 1, 10, 0, 7, 3);  // C_UP on joystick axis 3-
  vui_genesis_binds_init(gen.c_str());
  vui_genesis_binds_set_pad(gen.c_str(), 3, 11, 2, 4, -1);
  vui_gb_binds_init(gb.c_str());
  vui_gb_binds_set_slot(gb.c_str(), 4, 1, 100);
  // The child process inherits the environment, which is how it learns the folder.
  setenv("BINDS_FRESH_DIR", dir.path.c_str(), 1);
  // Starts this same test program again with only the printing test selected. Disabled tests must
  // be allowed explicitly, and the quotes keep a path with blanks in one piece. The new process
  // has no store in memory, so the values it prints have to come from the files.
  std::string out = binds_test::command_output("'" + binds_test::self_exe() +
                                               "' --gtest_filter=BindsStoresChild.* "
                                               "--gtest_also_run_disabled_tests 2>&1");
  unsetenv("BINDS_FRESH_DIR");
  // In order: Z's cleared second key, C_UP as kind 7 on axis 3, the Genesis pad input as axis 4 in
  // the negative direction, and the Game Boy key 100.
  EXPECT_NE(out.find("n64 0/-1 7/3 genesis 2/4/-1 gb 100"), std::string::npos) << out;
}

// Disabled so that a normal run passes over it: it makes no checks itself and needs the folder its
// parent hands over. The parent searches the output for the printed line, so both formats must
// change together.
TEST(BindsStoresChild, DISABLED_Prints) {
  std::string d = getenv("BINDS_FRESH_DIR") ? getenv("BINDS_FRESH_DIR") : "";
  std::string cfg = d + "/input.cfg", gen = d + "/settings.ini", gb = d + "/runtime_prefs.ini";
  int k1, v1, k2, v2, kind, value, dir;
  vui_n64_binds_init(cfg.c_str());
  vui_n64_binds_get(cfg.c_str(), 0, 2, 1, &k1, &v1);
  vui_n64_binds_get(cfg.c_str(), 1, 10, 0, &k2, &v2);
  vui_genesis_binds_init(gen.c_str());
  vui_genesis_binds_get_pad(gen.c_str(), 3, 11, &kind, &value, &dir);
  vui_gb_binds_init(gb.c_str());
  printf("n64 %d/%d %d/%d genesis %d/%d/%d gb %d\n", k1, v1, k2, v2, kind, value, dir,
         vui_gb_binds_get_slot(gb.c_str(), 4, 1));
}

}  // namespace
