// The controller binding store (input.ini): seeds, kept lines, the reader's edge list, known
// controllers and names, and Python's configparser over every file written.
#include <gtest/gtest.h>

#include <string>

#include "binds_fixture.h"
#include "launcher/binds/pad_binds.h"

using binds_test::TempDir;

namespace {

// Row order is the input number the tests pass: up is 0, circle 5, cross 6, ls_up 16 and rs_right
// 23. The text is compared byte for byte, so the key padding to ten columns matters as much as the
// tokens.
const char kPsxMapping[] =
    "[mapping]\n"
    "up        = dpup\n"
    "down      = dpdown\n"
    "left      = dpleft\n"
    "right     = dpright\n"
    "triangle  = y\n"
    "circle    = b\n"
    "cross     = a\n"
    "square    = x\n"
    "l1        = leftshoulder\n"
    "l2        = lefttrigger\n"
    "r1        = rightshoulder\n"
    "r2        = righttrigger\n"
    "l3        = leftstick\n"
    "r3        = rightstick\n"
    "start     = start\n"
    "select    = back\n"
    "ls_up     = lefty-\n"
    "ls_down   = lefty+\n"
    "ls_left   = leftx-\n"
    "ls_right  = leftx+\n"
    "rs_up     = righty-\n"
    "rs_down   = righty+\n"
    "rs_left   = rightx-\n"
    "rs_right  = rightx+\n"
    "\n";

// Head of the PlayStation seed. The seeding test joins it to kPsxMapping, so its closing blank
// line is what separates [controller] from [mapping] in the expected file.
const char kPsxSeedText[] =
    "; Dunmar input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

// Order gives the input numbers here too: select is 4, start 5 and a 6, which the checks on
// vui_snes_pad_binds_index_from_ui depend on. The face buttons are crossed by position: SNES a
// sits on pad b, and x on pad y.
const char kSnesGolden[] =
    "; halvik input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[mapping]\n"
    "up          = dpup\n"
    "down        = dpdown\n"
    "left        = dpleft\n"
    "right       = dpright\n"
    "select      = back\n"
    "start       = start\n"
    "a           = b\n"
    "b           = a\n"
    "x           = y\n"
    "y           = x\n"
    "l           = leftshoulder\n"
    "r           = rightshoulder\n"
    "\n";

// The \xE2\x80\x94 bytes are a UTF-8 dash, and the store must write exactly those three bytes.
// Unlike the PlayStation triggers, z carries an axis sign (lefttrigger+). Input 0 is a, so an
// untouched first input is labelled "a".
const char kN64Golden[] =
    "; Arenfell input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n"
    "[mapping]\n"
    "a           = a\n"
    "b           = b\n"
    "z           = lefttrigger+\n"
    "start       = start\n"
    "dpad_up     = dpup\n"
    "dpad_down   = dpdown\n"
    "dpad_left   = dpleft\n"
    "dpad_right  = dpright\n"
    "l           = leftshoulder\n"
    "r           = rightshoulder\n"
    "c_up        = righty-\n"
    "c_down      = righty+\n"
    "c_left      = rightx-\n"
    "c_right     = rightx+\n"
    "stick_up    = lefty-\n"
    "stick_down  = lefty+\n"
    "stick_left  = leftx-\n"
    "stick_right = leftx+\n"
    "\n";

// Runs one store operation so the store loads the file, and returns what is on disk.
std::string after_load(const VuiPadBindsSpec *spec, const std::string &path) {
  // Loading has a side effect on disk: it seeds a missing file and rewrites an old layout. The
  // text read back can therefore differ from what the test wrote.
  vui_pad_binds_init(spec, path.c_str());
  return binds_test::read_text(path);
}

// Loading a path with no file must write the console's complete default text, comments included,
// and Python's configparser must accept the result.
TEST(BindsPads, SeedsWhenNoFile) {
  struct Case {
    const VuiPadBindsSpec *spec;
    std::string golden;
  } cases[] = {{&kPsxPadSpec, std::string(kPsxSeedText) + kPsxMapping},
               {&kSnesPadSpec, kSnesGolden},
               {&kN64PadSpec, kN64Golden}};
  // Each console gets its own folder. In a shared one, the second store would find the first one's
  // input.ini and load it instead of seeding.
  for (const Case &c : cases) {
    TempDir dir;
    std::string path = dir.file("input.ini");
    EXPECT_EQ(after_load(c.spec, path), c.golden);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"input.ini"});  // no temporary file left
    std::string view = binds_test::configparser_view(path);
    // The view reports a parse failure as text containing ERROR, so that word must be absent. The
    // next check makes sure an empty view can't pass as success.
    EXPECT_EQ(view.find("ERROR"), std::string::npos) << view;
    EXPECT_NE(view.find("[mapping]"), std::string::npos) << view;
  }
}

// The input has no ls_ or rs_ key, which marks the layout as old and triggers the rewrite. It also
// mixes in an upper-case section name, a list of sources, an unknown key and a foreign section, to
// show which parts survive.
TEST(BindsPads, PlayStationFileWithoutSticksIsRewrittenKeepingItsLines) {
  TempDir dir;
  std::string path = dir.file("input.ini");
  binds_test::write_text(path,
                         "; my notes\n[controller]\nenabled = false\n\n[Mapping]\nup = a\n"
                         "cross = X, A\nbogus = b\n[mapping.ABCDEF]\nname = Pad\n"
                         "[other]\nk = v\n");
  std::string text = after_load(&kPsxPadSpec, path);
  // Comparing find with 0 pins this text to the start of the file. Lines outside the mapping
  // sections come first in their old order, followed by [gamepads] and [mapping]. The name from
  // [mapping.ABCDEF] has moved into [gamepads].
  EXPECT_EQ(text.find("; my notes\n[controller]\nenabled = false\n[other]\nk = v\n"
                      "[gamepads]\nabcdef = Pad\n\n[mapping]\nup        = a\n"),
            0u)
      << text;
  // "X, A" keeps just its first source, in lower case.
  EXPECT_NE(text.find("cross     = x\n"), std::string::npos);
  EXPECT_EQ(text.find("bogus"), std::string::npos);
  // A key the old file lacked is written with its default.
  EXPECT_NE(text.find("ls_up     = lefty-\n"), std::string::npos);
  // The upper-case GUID comes back in lower case; the name key is not written back.
  EXPECT_NE(text.find("[mapping.abcdef]\ndeadzone  = 10\nname_custom = 0\nup        = a\n"), std::string::npos) << text;
  // The space before the equals sign matters: "name_custom =" does not contain "name =", so the
  // flag may stay while the old key must be gone.
  EXPECT_EQ(text.find("name ="), std::string::npos);
  // A current file (a stick line present) is left byte for byte.
  std::string again = after_load(&kPsxPadSpec, path);
  // The first load wrote the stick lines, so the second finds a current file. Any difference here
  // would mean the file changes on each start.
  EXPECT_EQ(again, text);
  EXPECT_EQ(binds_test::configparser_view(path).find("ERROR"), std::string::npos);
}

struct LineCase {
  const char *text;  // the file
  const char *guid;  // controller asked for ("" base)
  // Position in the PlayStation mapping: 0 is up, 4 is triangle.
  int input;
  const char *label;
  int deadzone;  // -1: not checked
};

// Each row is a whole file and the answer expected for one input. Tokens match in any case, and
// the first of a list wins. Deadzones are clamped to 0..100, so 150 gives 100 and -5 gives 0; a
// section without one gives 10. An input the section doesn't list shows its default, such as "y"
// for triangle.
const LineCase kLines[] = {
    {"[mapping]\nup = DPUP, a\n", "", 0, "dpup", -1},
    {"[mapping]\nup = None\n", "", 0, "(unbound)", -1},
    {"[mapping]\nup = DISABLED\n", "", 0, "(unbound)", -1},
    {"[mapping.g1]\ndeadzone = 150\n", "g1", 0, "dpup", 100},
    {"[mapping.g1]\ndeadzone = -5\n", "g1", 0, "dpup", 0},
    {"[mapping.g1]\nname_custom = 7\n", "g1", 4, "y", 10},
    {"[mapping]\nup = a\ndown = dpup\n", "", 0, "a", -1},
    // up and down both "dpdown": up is repaired to its own default.
    {"[mapping]\nup = dpdown\n", "", 0, "dpup", -1},
    {"[mapping]\r\nup = a\r\n", "", 0, "a", -1},
};

TEST(BindsPads, ReaderEdges) {
  for (const LineCase &c : kLines) {
    TempDir dir;
    std::string path = dir.file("input.ini");
    binds_test::write_text(path, c.text);
    vui_pad_binds_init(&kPsxPadSpec, path.c_str());
    char label[48];
    vui_psx_pad_binds_label(path.c_str(), c.guid, c.input, label, sizeof label);
    EXPECT_STREQ(label, c.label) << c.text;
    // Zero is a real expected deadzone, so the "not checked" mark has to be negative.
    if (c.deadzone >= 0) {
      EXPECT_EQ(vui_psx_pad_binds_deadzone(path.c_str(), c.guid), c.deadzone) << c.text;
    }
  }
}

// Feeds the parser directly from memory. The value of up ends at the NUL, so "junk" is not part of
// it, and the 400-character line without an equals sign must not swallow the down line after it.
TEST(BindsPads, NulBytesAndLongLines) {
  std::string text = "[mapping]\nup = a";
  // Appended as a character because a NUL inside a string literal would end the text there when it
  // is converted to std::string. The parser gets the length separately for the same reason.
  text.push_back('\0');
  text += "junk\n" + std::string(400, 'x') + "\ndown = b\n";
  VuiPadBindsData data;
  vui_pad_binds_parse(&kPsxPadSpec, text.data(), text.size(), &data);
  EXPECT_STREQ(data.base[0], "a");
  EXPECT_STREQ(data.base[1], "b");
}

TEST(BindsPads, NamesDeadzonesAndSeventeenthController) {
  TempDir dir;
  std::string path = dir.file("input.ini");
  const char *p = path.c_str();
  vui_n64_pad_binds_init(p);
  // 150 is above the range and is stored as 100. Later calls pass -1, which leaves the stored
  // deadzone alone; the fresh parse near the end still finds 100.
  vui_n64_pad_binds_remember(p, "g1", "Pad One", 150);
  EXPECT_EQ(vui_n64_pad_binds_deadzone(p, "g1"), 100);
  vui_n64_pad_binds_remember(p, "g1", "Gamepad", -1);  // the generic name keeps the old one
  char name[64], guid[40];
  vui_n64_pad_binds_name(p, "g1", name, sizeof name);
  EXPECT_STREQ(name, "Pad One");
  // Renaming also sets the custom flag, and that flag is what makes the next remember call keep
  // "Mine" instead of taking "Other".
  vui_n64_pad_binds_rename(p, "g1", "Mine");
  vui_n64_pad_binds_remember(p, "g1", "Other", -1);  // user-named: kept
  vui_n64_pad_binds_name(p, "g1", name, sizeof name);
  EXPECT_STREQ(name, "Mine");
  EXPECT_EQ(vui_n64_pad_binds_name_is_custom(p, "g1"), 1);
  // An unknown controller gets the N64 default of 15, not the 10 used for PlayStation.
  EXPECT_EQ(vui_n64_pad_binds_deadzone(p, "nobody"), 15);
  // A 32-character GUID named "Gamepad" gets the fallback with its last eight characters.
  const char *long_guid = "030000005e0400008e02000010010000";
  vui_n64_pad_binds_save_profile(p, long_guid, "Gamepad", 0, -1);
  // Entries keep the order they were added, so g1 is at 0 and this controller at 1.
  ASSERT_EQ(vui_n64_pad_binds_known_at(p, 1, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, long_guid);
  // The literal is split because a hex escape takes every hex digit after it: written as one
  // string, the 10010000 would be read as part of \xA6.
  EXPECT_STREQ(name,
               "Controller \xE2\x80\xA6"
               "10010000");
  EXPECT_EQ(vui_n64_pad_binds_deadzone(p, long_guid), 15);
  // Adds g12 to g25, fourteen controllers, which with g1 and the long GUID fills all 16 places.
  for (int i = 2; i < 16; ++i) vui_n64_pad_binds_remember(p, ("g" + std::to_string(i + 10)).c_str(), "", -1);
  EXPECT_EQ(vui_n64_pad_binds_known_count(p), 16);
  // Button 1 would read back as "b". The label "a" below therefore proves that the refused
  // controller left no binding behind.
  vui_n64_pad_binds_set(p, "g99", 0, 1, 1, 0);  // a 17th: nothing recorded
  EXPECT_EQ(vui_n64_pad_binds_known_count(p), 16);
  char label[48];
  vui_n64_pad_binds_source(p, "g99", 0, label, sizeof label);
  EXPECT_STREQ(label, "a");  // the base mapping
  // Everything read back in a fresh store equals what was written.
  VuiPadBindsData data;
  std::string text = binds_test::read_text(path);
  // Parses the saved text into a separate structure, so these checks see what reached the disk and
  // not what the store holds in memory.
  vui_pad_binds_parse(&kN64PadSpec, text.data(), text.size(), &data);
  EXPECT_STREQ(data.known[0].name, "Mine");
  EXPECT_EQ(data.known[0].name_custom, 1);
  EXPECT_EQ(data.known[0].deadzone, 100);
  vui_n64_pad_binds_delete(p, "g1");
  EXPECT_EQ(vui_n64_pad_binds_known_count(p), 15);
  EXPECT_EQ(binds_test::configparser_view(path).find("ERROR"), std::string::npos);
}

TEST(BindsPads, SetResetAndLabels) {
  TempDir dir;
  std::string path = dir.file("input.ini");
  const char *p = path.c_str();
  vui_psx_pad_binds_init(p);
  // After the input number come the source kind (0 none, 1 button, 2 axis), its number and the
  // axis direction. So 1, 10 is rightshoulder and 2, 1, -1 is lefty-.
  vui_psx_pad_binds_set(p, "gg", 6, 1, 10, 0);   // cross on the right shoulder
  vui_psx_pad_binds_set(p, "gg", 16, 2, 1, -1);  // ls_up on lefty-
  vui_psx_pad_binds_set(p, "gg", 5, 0, 0, 0);    // circle unbound
  vui_psx_pad_binds_set(p, "", 5, 0, 0, 0);      // no GUID: nothing
  char label[48];
  vui_psx_pad_binds_label(p, "gg", 6, label, sizeof label);
  EXPECT_STREQ(label, "rightshoulder");
  vui_psx_pad_binds_label(p, "gg", 16, label, sizeof label);
  EXPECT_STREQ(label, "lefty-");
  vui_psx_pad_binds_label(p, "gg", 5, label, sizeof label);
  EXPECT_STREQ(label, "(unbound)");
  // The last input is 23, so 24 is one past the end and must be answered like an unbound input.
  vui_psx_pad_binds_label(p, "gg", 24, label, sizeof label);
  EXPECT_STREQ(label, "(unbound)");
  // Unbinding has to be written out as none. A key that is simply left out reads back as its
  // default, and circle would be bound again after a restart.
  EXPECT_NE(binds_test::read_text(path).find("circle    = none\n"), std::string::npos);
  vui_psx_pad_binds_reset(p, "gg");
  vui_psx_pad_binds_label(p, "gg", 6, label, sizeof label);
  EXPECT_STREQ(label, "a");
}

TEST(BindsPads, UnreadableFileIsNeverReplaced) {
  TempDir dir;
  std::string path = dir.file("input.ini");
  // A folder can't be read as a file whatever the user's rights, so this also fails when the tests
  // run as root, where removing permissions would not.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // a folder where the file should be
  vui_psx_pad_binds_init(path.c_str());
  vui_psx_pad_binds_set(path.c_str(), "gg", 0, 1, 0, 0);
  char label[48];
  vui_psx_pad_binds_label(path.c_str(), "gg", 0, label, sizeof label);
  EXPECT_STREQ(label, "a");  // kept in memory
  // The single name shows that the folder was not replaced and that the attempted save left no
  // temporary file beside it.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"input.ini"});
}

TEST(BindsPads, SiblingPathsAndSnesExtras) {
  char out[64];
  // The cut is made after the last separator of either kind, here the backslash, and the earlier
  // slash stays as it is.
  vui_pad_binds_sibling_path("a/b\\keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "a/b\\input.ini");
  vui_pad_binds_sibling_path("keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "input.ini");
  // An empty file name gives an empty result, not the bare folder "x/".
  vui_pad_binds_sibling_path("x/y", "", out, sizeof out);
  EXPECT_STREQ(out, "");
  vui_n64_pad_binds_path("/d/input.cfg", out, sizeof out);
  EXPECT_STREQ(out, "/d/input.ini");
  EXPECT_STREQ(vui_snes_pad_binds_legacy_token("DpadUp"), "dpup");
  EXPECT_STREQ(vui_snes_pad_binds_legacy_token("RB"), "rightshoulder");
  EXPECT_EQ(vui_snes_pad_binds_legacy_token(""), nullptr);
  // A known token written twice must not match on its beginning; unknown text gives a null
  // pointer.
  EXPECT_EQ(vui_snes_pad_binds_legacy_token("leftshoulderleftshoulder"), nullptr);
  // The screen's order differs from the file's: its row 4 is a, number 6 in the mapping, and its
  // last row, 11, is select, number 4. Row 12 doesn't exist and gives -1.
  EXPECT_EQ(vui_snes_pad_binds_index_from_ui(4), 6);
  EXPECT_EQ(vui_snes_pad_binds_index_from_ui(11), 4);
  EXPECT_EQ(vui_snes_pad_binds_index_from_ui(12), -1);
}

}  // namespace

namespace {

// The file holds a valid "up = a" before five mebibytes of filler. The label "dpup" shows that not
// even that readable start is used, and the unchanged size shows that setting a binding did not
// write over the file.
TEST(BindsPads, HugeFileIsServedAsDefaultsAndLeftAlone) {
  TempDir dir;
  std::string path = dir.file("input.ini");
  std::string huge = "[mapping]\nup = a\n" + std::string(5 * 1024 * 1024, '#') + "\n";
  binds_test::write_text(path, huge);
  vui_psx_pad_binds_init(path.c_str());
  vui_psx_pad_binds_set(path.c_str(), "gg", 0, 1, 1, 0);
  char label[48];
  vui_psx_pad_binds_label(path.c_str(), "", 0, label, sizeof label);
  EXPECT_STREQ(label, "dpup");
  EXPECT_EQ(binds_test::read_text(path).size(), huge.size());
}

}  // namespace
