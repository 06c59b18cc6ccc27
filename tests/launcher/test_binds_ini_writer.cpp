// The INI key writer: one key of one section rewritten, everything else kept, and the file
// replaced atomically (or left alone).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "binds_fixture.h"
#include "launcher/binds/launcher_ini.h"
#include "platform/pl_file.h"

using binds_test::TempDir;

namespace {

// One row is one call of launcher_ini_kv_edit. after holds the whole resulting text, so a row also
// fails when a line that should be kept is changed.
struct EditCase {
  const char *name;
  const char *before;  // null: no file
  const char *section, *key, *value;
  const char *after;
};

// Section and key are matched without regard to case. A header that is found keeps its own
// spelling, while the key line is written anew as "key = value" in the caller's spelling:
// "fullscreen=F11" under "[keymap]" becomes "Fullscreen = Alt+Return". A section that is not found
// is added at the end, after an empty line if the text is not empty.
const EditCase kEdits[] = {
    {"lower-case header, live key replaced", "[keymap]\nfullscreen=F11\n", "KeyMap", "Fullscreen", "Alt+Return",
     "[keymap]\nFullscreen = Alt+Return\n"},
    {"commented key revived", "[KeyMap]\nReset = Ctrl+R\n# QuickSave = F2\n", "KeyMap", "QuickSave", "F5",
     "[KeyMap]\nReset = Ctrl+R\nQuickSave = F5\n"},
    {"live key wins over an earlier comment", "[KeyMap]\n# Turbo = X\nTurbo = Tab\n", "KeyMap", "Turbo", "Y",
     "[KeyMap]\n# Turbo = X\nTurbo = Y\n"},
    {"new key after the last non-empty line", "[A]\nx = 1\n\n\n[B]\ny = 2\n", "A", "z", "3",
     "[A]\nx = 1\nz = 3\n\n\n[B]\ny = 2\n"},
    {"key is a whole name: Turbo is not TurboToggle", "[KeyMap]\nTurboToggle = F9\n", "KeyMap", "Turbo", "Tab",
     "[KeyMap]\nTurboToggle = F9\nTurbo = Tab\n"},
    {"no final line feed: section appended after an empty line", "[A]\nx = 1", "B", "k", "v",
     "[A]\nx = 1\n\n[B]\nk = v\n"},
    {"CRLF lines come back with LF", "[A]\r\nx = 1\r\n", "A", "x", "2", "[A]\nx = 2\n"},
    {"empty body gets the line right after its header", "[A]\n\n[B]\n", "A", "k", "v", "[A]\nk = v\n\n[B]\n"},
    {"only the first of two same-named sections", "[A]\nk = 1\n[a]\nk = 2\n", "a", "k", "9",
     "[A]\nk = 9\n[a]\nk = 2\n"},
    {"no file: header and line", nullptr, "zapper", "mouse", "true", "[zapper]\nmouse = true\n"},
    {"empty file: header and line", "", "S", "k", nullptr, "[S]\nk = \n"},
    {"line breaks in section, key and value become blanks", "", "S\nX", "k\r\n", "a\nb", "[S X]\nk   = a b\n"},
    {"blanks inside brackets are not trimmed", "[ A ]\nk = 1\n", "A", "k", "2", "[ A ]\nk = 1\n\n[A]\nk = 2\n"},
    {"indented live key", "[A]\n   k   = 1\n", "A", "K", "2", "[A]\nK = 2\n"},
};

TEST(BindsIniWriter, EditTable) {
  for (const EditCase &c : kEdits) {
    std::string out;
    // strlen must not be given a null pointer, so the no-file row passes null with length 0.
    ASSERT_EQ(launcher_ini_kv_edit(c.before, c.before ? strlen(c.before) : 0, c.section, c.key, c.value, &out), 1)
        << c.name;
    EXPECT_EQ(out, c.after) << c.name;
  }
}

TEST(BindsIniWriter, LongValueIsCutAndNullArgumentsRefused) {
  std::string out;
  std::string value(2000, 'v');
  ASSERT_EQ(launcher_ini_kv_edit(nullptr, 0, "S", "k", value.c_str(), &out), 1);
  // The cut falls on the whole line, not on the value: of 767 characters "k = " takes 4, so 763 of
  // the 2000 letters remain, and the line feed still follows.
  EXPECT_EQ(out, "[S]\n" + ("k = " + value).substr(0, 767) + "\n");
  std::string section(200, 's');
  ASSERT_EQ(launcher_ini_kv_edit(nullptr, 0, section.c_str(), "k", "v", &out), 1);
  // find gives the index of the first line feed, so 95 is the length of the header line that a
  // 200-letter section name is cut to.
  EXPECT_EQ(out.substr(0, out.find('\n')).size(), 95u);
  // Section, key and output are required. A null value is not refused: the empty-file row of the
  // table gets "k = " from it.
  EXPECT_EQ(launcher_ini_kv_edit("", 0, nullptr, "k", "v", &out), 0);
  EXPECT_EQ(launcher_ini_kv_edit("", 0, "s", nullptr, "v", &out), 0);
  EXPECT_EQ(launcher_ini_kv_edit("", 0, "s", "k", "v", nullptr), 0);
}

TEST(BindsIniWriter, WritesFileReadByConfigparser) {
  TempDir dir;
  std::string path = dir.file("config.ini");
  binds_test::write_text(path, "[Graphics]\r\nVSync = 1\r\n[KeyMap]\n# Reset = Ctrl+R\n");
  ASSERT_EQ(launcher_ini_kv_write(path.c_str(), "KeyMap", "Reset", "Ctrl+T"), 1);
  // The second write starts from the file the first one left, so the final text must show both
  // edits.
  ASSERT_EQ(launcher_ini_kv_write(path.c_str(), "Sound", "Volume", "40"), 1);
  EXPECT_EQ(binds_test::read_text(path), "[Graphics]\nVSync = 1\n[KeyMap]\nReset = Ctrl+T\n\n[Sound]\nVolume = 40\n");
  EXPECT_EQ(binds_test::configparser_view(path), "[Graphics] vsync\n[KeyMap] reset\n[Sound] volume\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"config.ini"});
}

TEST(BindsIniWriter, FaultsLeaveTheOldFileAndNoTemporary) {
  const int kinds[] = {PL_FILE_FAULT_WRITE, PL_FILE_FAULT_SYNC, PL_FILE_FAULT_RENAME};
  for (int kind : kinds) {
    TempDir dir;
    std::string path = dir.file("keybinds.ini");
    const std::string old = "[player1]\na = Z\n";
    binds_test::write_text(path, old);
    // Armed once the old file stands and cleared before the checks, so that it meets the key
    // writer and not the test's own file access.
    pl_file_fault_set(kind, 0, 1);
    EXPECT_EQ(launcher_ini_kv_write(path.c_str(), "player1", "a", "X"), 0) << kind;
    pl_file_fault_clear();
    EXPECT_EQ(binds_test::read_text(path), old) << kind;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"keybinds.ini"}) << kind;
  }
}

TEST(BindsIniWriter, UnreadableExistingFileIsLeftAlone) {
  TempDir dir;
  std::string path = dir.file("config.ini");
  // A directory under the file's name exists but cannot be read as a file, whoever runs the test;
  // taking away permission bits would not stop root.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(launcher_ini_kv_write(path.c_str(), "KeyMap", "Reset", "F1"), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"config.ini"});
}

}  // namespace
