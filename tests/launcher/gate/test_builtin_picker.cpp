// The built-in file browser without a window: the filter, the listing and its order, the
// kept listing, navigation, the confirm rules of the three modes and the completion.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "binds_fixture.h"
#include "launcher/screens/pickers/builtin_picker.h"
#include "launcher/screens/pickers/launcher_pick.h"

namespace {

using binds_test::TempDir;
using binds_test::write_text;

// These tests set the global g_picker directly, call the picker's functions and read back its
// folder, name, message and overwrite flag. start comes before each listing or confirm, because it
// resets the shared state and then sets kind (0 open, 1 save, 2 folder), patterns and folder.
// listed turns a listing into plain names for comparison, and Tree supplies a real folder on disk.
// The state outlives a test, so each one leaves the picker reset when it ends.
void start(int kind, std::vector<std::string> patterns, const std::string &folder, const char *label = "") {
  // Must come first, as it would wipe the fields set below.
  builtin_picker_reset();
  g_picker.open = true;
  g_picker.kind = kind;
  g_picker.patterns = std::move(patterns);
  g_picker.filter_label = label;
  snprintf(g_picker.folder, sizeof g_picker.folder, "%s", folder.c_str());
}

// A folder that cannot be read gives "(unable)", which keeps it apart from an empty folder, whose
// result is an empty vector.
std::vector<std::string> listed() {
  const std::vector<PickerEntry> *entries = nullptr;
  std::vector<std::string> names;
  if (!builtin_picker_listing(&entries)) return {"(unable)"};
  for (const PickerEntry &e : *entries) {
    // Keeps what follows the last slash, so "/t/b" gives "b". Without a slash, npos + 1 wraps to 0
    // and the whole path is kept.
    std::string name = e.path.substr(e.path.find_last_of('/') + 1);
    names.push_back(e.is_dir ? name + "/" : name);
  }
  return names;
}

// The names mix upper and lower case to show the sort order, and "x.nes.bak" and ".nes" sit at the
// edges of the "*.nes" pattern.
struct Tree {
  TempDir dir;
  Tree() {
    mkdir(dir.file("b").c_str(), 0755);
    mkdir(dir.file("A").c_str(), 0755);
    for (const char *f : {"c.nes", "B.nes", "GAME.NES", "x.nes.bak", "notes.txt", ".nes"}) write_text(dir.file(f), "x");
  }
};

// Matching ignores case and covers the whole file name: "*.nes" accepts ".nes", where the star
// stands for nothing, but not "nes" or "x.nes.bak". An empty list, an empty pattern, "*" and "*.*"
// accept any name, even one without a dot. A null path does not match.
TEST(BuiltinPicker, FilterTable) {
  struct Case {
    std::vector<std::string> patterns;
    const char *path;
    bool match;
  } cases[] = {
      {{"*.nes"}, "/g/GAME.NES", true},
      {{"*.nes"}, "/g/x.nes.bak", false},
      {{"*.NES"}, "/g/a.nes", true},
      {{"*.nes"}, "/g/.nes", true},
      {{"*.nes"}, "/g/nes", false},
      {{"*.nes"}, "/g/*.nes", true},
      {{}, "/g/anything", true},
      {{"*"}, "/g/a.txt", true},
      {{"*.*"}, "/g/noext", true},
      {{""}, "/g/a", true},
      {{"rom.bin"}, "/g/ROM.BIN", true},
      {{"rom.bin"}, "/g/rom.bin2", false},
      {{"*.zip", "*.nes"}, "/g/a.nes", true},
      {{"*.nes"}, nullptr, false},
  };
  for (const Case &c : cases) {
    start(0, c.patterns, "/");
    EXPECT_EQ(builtin_picker_matches(c.path), c.match) << (c.path ? c.path : "(null)");
  }
  builtin_picker_reset();
}

TEST(BuiltinPicker, ListingOrderAndModes) {
  Tree t;
  start(0, {"*.nes"}, t.dir.path);
  // Folders come first, then files, each group sorted without regard to case. Plain byte order
  // would put "GAME.NES" before "c.nes".
  EXPECT_EQ(listed(), (std::vector<std::string>{"A/", "b/", ".nes", "B.nes", "c.nes", "GAME.NES"}));
  start(0, {}, t.dir.path);
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"A/", "b/", ".nes", "B.nes", "c.nes", "GAME.NES", "notes.txt", "x.nes.bak"}));
  // Folder mode leaves files out even when they match the pattern.
  start(2, {"*.nes"}, t.dir.path);
  EXPECT_EQ(listed(), (std::vector<std::string>{"A/", "b/"}));
  start(0, {}, t.dir.file("missing"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"(unable)"}));
  start(0, {}, t.dir.file("c.nes"));  // a file is no folder
  EXPECT_EQ(listed(), (std::vector<std::string>{"(unable)"}));
  builtin_picker_reset();
}

TEST(BuiltinPicker, LinksLoopsAndOddNames) {
  TempDir dir;
  mkdir(dir.file("real").c_str(), 0755);
  ASSERT_EQ(symlink("real", dir.file("to_real").c_str()), 0);
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);          // a link to itself
  ASSERT_EQ(symlink(".", dir.file("here").c_str()), 0);             // a link to its own folder
  ASSERT_EQ(symlink("gone", dir.file("dangling.nes").c_str()), 0);  // a link to nothing
  write_text(dir.path + "/bad\xff\xfe.nes", "x");                   // not UTF-8
  start(0, {"*.nes"}, dir.path);
  // Links are followed, so "here" and "to_real" count as folders. "loop" resolves to no folder and
  // does not match "*.nes" as a file name, so it is absent. The dangling link is listed by its
  // name alone.
  EXPECT_EQ(listed(), (std::vector<std::string>{"here/", "real/", "to_real/", "bad\xff\xfe.nes", "dangling.nes"}));
  // Going into the self link lists the same folder again; nothing walks deeper.
  builtin_picker_open_folder((dir.path + "/here").c_str());
  EXPECT_EQ(listed().size(), 5u);
  // A name that is not UTF-8 can be chosen and comes back byte for byte.
  start(0, {"*.nes"}, dir.path);
  builtin_picker_select_file((dir.path + "/bad\xff\xfe.nes").c_str());
  std::string result;
  ASSERT_TRUE(builtin_picker_confirm(&result));
  EXPECT_EQ(result, dir.path + "/bad\xff\xfe.nes");
  // The dangling link is no existing file.
  builtin_picker_select_file((dir.path + "/dangling.nes").c_str());
  EXPECT_FALSE(builtin_picker_confirm(&result));
  builtin_picker_reset();
}

TEST(BuiltinPicker, ListingIsKeptUntilNavigationOrPick) {
  Tree t;
  start(0, {"*.nes"}, t.dir.path);
  // Two folders and four matching files make 6, so the later checks expect 6, 7, 8 and 9.
  size_t before = listed().size();
  write_text(t.dir.file("new.nes"), "x");
  EXPECT_EQ(listed().size(), before);  // kept within the second
  builtin_picker_forget_listing();
  EXPECT_EQ(listed().size(), before + 1);
  write_text(t.dir.file("newer.nes"), "x");
  builtin_picker_open_folder(t.dir.path.c_str());  // navigation reads again
  EXPECT_EQ(listed().size(), before + 2);
  write_text(t.dir.file("newest.nes"), "x");
  builtin_picker_finish(nullptr);  // a completed pick forgets it
  start(0, {"*.nes"}, t.dir.path);
  EXPECT_EQ(listed().size(), before + 3);
  builtin_picker_reset();
}

TEST(BuiltinPicker, Navigation) {
  Tree t;
  start(0, {}, t.dir.file("A"));
  // Stale text in both fields, so the checks below prove that moving up clears them.
  snprintf(g_picker.name, sizeof g_picker.name, "something");
  snprintf(g_picker.message, sizeof g_picker.message, "old");
  builtin_picker_up();
  EXPECT_EQ(std::string(g_picker.folder), t.dir.path);
  EXPECT_STREQ(g_picker.name, "");
  EXPECT_STREQ(g_picker.message, "");
  start(0, {}, "/");
  builtin_picker_up();
  EXPECT_STREQ(g_picker.folder, "/");
  // The trailing slash must not count as a level of its own: "A/" goes up to the parent, not to
  // "A".
  start(0, {}, t.dir.file("A") + "/");
  builtin_picker_up();
  EXPECT_EQ(std::string(g_picker.folder), t.dir.path);

  // Home: HOME's folder, nothing without HOME.
  const char *saved = getenv("HOME");
  // Copied because the pointer from getenv may no longer hold the old value after setenv.
  std::string saved_home = saved ? saved : "";
  setenv("HOME", t.dir.file("b").c_str(), 1);
  start(0, {}, t.dir.path);
  builtin_picker_home();
  EXPECT_EQ(std::string(g_picker.folder), t.dir.file("b"));
  unsetenv("HOME");
  start(0, {}, t.dir.path);
  snprintf(g_picker.name, sizeof g_picker.name, "kept");
  builtin_picker_home();
  EXPECT_EQ(std::string(g_picker.folder), t.dir.path);
  EXPECT_STREQ(g_picker.name, "kept");
  // Puts HOME back for later tests. If it was unset at the start, the unsetenv above already
  // restored that.
  if (saved) setenv("HOME", saved_home.c_str(), 1);

  // A folder path of 1,024 bytes or more is refused whole; the folder stays.
  std::string long_path = "/" + std::string(1100, 'x');
  // One slash and 1,100 letters make 1,101 bytes. Cutting the path to fit would name a different
  // folder, so nothing is copied.
  builtin_picker_open_folder(long_path.c_str());
  EXPECT_EQ(std::string(g_picker.folder), t.dir.path);
  EXPECT_STREQ(g_picker.message, "That folder does not exist or cannot be opened.");
  builtin_picker_select_file(long_path.c_str());
  // "kept" is still the name set before the HOME check, so the refused file path left the field
  // alone.
  EXPECT_STREQ(g_picker.name, "kept");
  // Enter in the Folder field.
  snprintf(g_picker.folder, sizeof g_picker.folder, "%s", t.dir.file("nope").c_str());
  // The test writes the folder field itself, as typing would, so this call has to check a path
  // that is already in place. A good folder clears the earlier message.
  builtin_picker_folder_entered();
  EXPECT_STREQ(g_picker.message, "That folder does not exist or cannot be opened.");
  snprintf(g_picker.folder, sizeof g_picker.folder, "%s", t.dir.path.c_str());
  builtin_picker_folder_entered();
  EXPECT_STREQ(g_picker.message, "");
  builtin_picker_reset();
}

TEST(BuiltinPicker, ConfirmRules) {
  Tree t;
  std::string result;
  // Open mode.
  start(0, {"*.nes"}, t.dir.path, "NES ROM (.nes)");
  // Nothing is selected yet, and the message quotes the filter label.
  EXPECT_FALSE(builtin_picker_confirm(&result));
  EXPECT_STREQ(g_picker.message, "Select an existing file matching: NES ROM (.nes)");
  builtin_picker_select_file(t.dir.file("notes.txt").c_str());
  // The file exists, but its name does not match the pattern.
  EXPECT_FALSE(builtin_picker_confirm(&result));
  // Without a label the message falls back to its general wording, checked next with a folder in
  // place of a file.
  g_picker.filter_label.clear();
  builtin_picker_select_file(t.dir.file("A").c_str());
  EXPECT_FALSE(builtin_picker_confirm(&result));
  EXPECT_STREQ(g_picker.message, "Select an existing file of the right type.");
  builtin_picker_select_file(t.dir.file("GAME.NES").c_str());
  ASSERT_TRUE(builtin_picker_confirm(&result));
  EXPECT_EQ(result, t.dir.file("GAME.NES"));
  // Folder mode.
  start(2, {}, t.dir.file("missing"));
  EXPECT_FALSE(builtin_picker_confirm(&result));
  EXPECT_STREQ(g_picker.message, "Open an existing folder first.");
  start(2, {}, t.dir.file("A"));
  ASSERT_TRUE(builtin_picker_confirm(&result));
  EXPECT_EQ(result, t.dir.file("A"));
  // Save mode: a new name saves at once, relative to the folder.
  start(1, {"*.nes"}, t.dir.path);
  EXPECT_FALSE(builtin_picker_confirm(&result));
  EXPECT_STREQ(g_picker.message, "Type a file name to save as.");
  snprintf(g_picker.name, sizeof g_picker.name, "fresh.nes");
  ASSERT_TRUE(builtin_picker_confirm(&result));
  EXPECT_EQ(result, t.dir.file("fresh.nes"));
  snprintf(g_picker.name, sizeof g_picker.name, "nowhere/fresh.nes");
  // A relative name may contain folders, but the parent must already exist.
  EXPECT_FALSE(builtin_picker_confirm(&result));
  EXPECT_STREQ(g_picker.message, "That folder does not exist.");
  snprintf(g_picker.name, sizeof g_picker.name, "A/");
  // A name ending in a slash leaves no file name, so it gets the same answer as an empty field.
  EXPECT_FALSE(builtin_picker_confirm(&result));
  EXPECT_STREQ(g_picker.message, "Type a file name to save as.");
  // Over an existing file: two confirms; typing in between asks for two again.
  snprintf(g_picker.name, sizeof g_picker.name, "%s", t.dir.file("c.nes").c_str());
  // The first confirm only arms the overwrite. The edit disarms it, so the next confirm arms it
  // again and only the one after that returns the path.
  EXPECT_FALSE(builtin_picker_confirm(&result));
  EXPECT_TRUE(g_picker.overwrite_armed);
  EXPECT_STREQ(g_picker.message, "That file already exists. Press Overwrite to replace it.");
  builtin_picker_name_edited();
  EXPECT_FALSE(g_picker.overwrite_armed);
  EXPECT_FALSE(builtin_picker_confirm(&result));
  ASSERT_TRUE(builtin_picker_confirm(&result));
  EXPECT_EQ(result, t.dir.file("c.nes"));
  builtin_picker_reset();
}

TEST(BuiltinPicker, FinishHandsACopyAndCancelHandsNull) {
  std::vector<std::string> got;
  start(0, {}, "/tmp");
  snprintf(g_picker.name, sizeof g_picker.name, "/tmp/chosen.nes");
  g_picker.callback = [&](const char *path) {
    got.push_back(path ? path : "(null)");
    EXPECT_FALSE(g_picker.open);  // reset before the call: a new pick may open here
  };
  // The reset before the callback clears this very field, so the path has to be copied first or
  // the callback would see an empty string.
  builtin_picker_finish(g_picker.name);  // the path is g_picker's own field
  start(0, {}, "/tmp");
  g_picker.callback = [&](const char *path) { got.push_back(path ? path : "(null)"); };
  builtin_picker_finish(nullptr);
  EXPECT_EQ(got, (std::vector<std::string>{"/tmp/chosen.nes", "(null)"}));
  EXPECT_STREQ(g_picker.title, "Select file");
  // The finished callback is dropped along with the rest of the state, so it cannot fire for a
  // later pick.
  EXPECT_FALSE(g_picker.callback);
}

}  // namespace
