// File pickers over a scripted dialog backend: filter text, extension check, refusal box,
// buffers, and the self-test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/launcher_pickers.h"
#include "platform/pl_dialog.h"

namespace {

// Carries data both ways between a test and the fake backend: the test sets answer, and the
// callbacks below record what the launcher passed. patterns starts at -1 so that a recorded count
// of 0 differs from a dialog that never opened.
struct Script {
  const char *answer = nullptr;  // the dialog's answer
  std::string title, filter, box_title, box_text, box_icon;
  int opened = 0, boxes = 0, patterns = -1;
};
Script g;

const char *open_file(void *, const char *title, const char *, int count, const char *const *, const char *filter,
                      int) {
  g.opened++;
  // A null title or filter is recorded as empty text, because assigning a null pointer to
  // std::string is undefined.
  g.title = title ? title : "";
  g.filter = filter ? filter : "";
  g.patterns = count;
  return g.answer;
}
const char *select_folder(void *, const char *title, const char *) {
  g.opened++;
  g.title = title ? title : "";
  return g.answer;
}
// Unlike the dialog callbacks, this one assigns its texts without a null check, so title, text and
// icon must be non-null whenever a box is shown.
int box(void *, const char *title, const char *text, const char *, const char *icon, int) {
  g.boxes++;
  g.box_title = title;
  g.box_text = text;
  g.box_icon = icon;
  return 1;
}

class LauncherPickers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh Script for each test keeps counts and texts from one test out of the next; within a
    // test they accumulate.
    g = Script{};
    pl_dialog_backend b{};
    b.available = 1;
    b.open_file = open_file;
    b.select_folder = select_folder;
    b.message_box = box;
    pl_dialog_set_backend(&b);
  }
  void TearDown() override { pl_dialog_set_backend(nullptr); }
};

// Both spellings of one extension are listed on purpose: the expected texts show ".nes" once, so
// duplicates that differ only in case must be folded.
const char *const kNes[] = {"*.nes", "*.NES", "*.zip"};

TEST_F(LauncherPickers, FilterText) {
  // A bare "*" beside a real extension adds the note about other filenames, while a list with no
  // usable extension (empty, null, "*.*") reads "Any file".
  const char *const any[] = {"*.nes", "*"};
  const char *const none[] = {"", nullptr, "*.*"};
  const struct {
    const char *const *patterns;
    int count;
    const char *description, *text;
  } cases[] = {
      {kNes, 3, "Game files", "Game files (.nes, .zip)"},
      {kNes, 3, nullptr, ".nes, .zip"},
      {any, 2, "", ".nes (other filenames also shown)"},
      {none, 3, "Files", "Files (Any file)"},
      {nullptr, 0, nullptr, "Any file"},
  };
  for (const auto &c : cases) {
    char out[800];
    launcher_picker_filter_text(c.patterns, c.count, c.description, out, sizeof out);
    EXPECT_STREQ(out, c.text);
  }
}

TEST_F(LauncherPickers, ExtensionCheckAndRefusal) {
  char buf[64];
  const struct {
    const char *answer;
    int result;
    const char *path;
    int boxes;
  } cases[] = {
      {"/games/Zorvan.Nes", 1, "/games/Zorvan.Nes", 0},
      {"/games/zorvan.rom", 0, "", 1},
      {"/games/zorvan", 0, "", 1},
      {"C:\\games.nes\\zorvan", 0, "", 1},  // the dot belongs to a folder
      {"", 0, "", 0},                       // an empty answer is a cancel
      {nullptr, 0, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer ? c.answer : "(null)");
    // The box count is reset with each answer so that it belongs to one row; only a real path with
    // a wrong or missing extension may raise a box, not a cancel.
    g.answer = c.answer;
    g.boxes = 0;
    // Old text in the buffer shows that a refusal or a cancel empties it instead of leaving the
    // previous path behind.
    strcpy(buf, "stale");
    EXPECT_EQ(launcher_try_pick_file("Pick a game", kNes, 3, "Game files", buf, sizeof buf), c.result);
    EXPECT_STREQ(buf, c.path);
    EXPECT_EQ(g.boxes, c.boxes);
  }
  // Still holds the text from the last row, since every row opens the dialog with the same
  // patterns and description.
  EXPECT_EQ(g.filter, "Game files (.nes, .zip)");
  g.answer = "/x/a.rom";
  // With a null title, the dialog and the refusal box must fall back to the same default title.
  launcher_try_pick_file(nullptr, kNes, 3, nullptr, buf, sizeof buf);
  EXPECT_EQ(g.title, "Select file");
  EXPECT_EQ(g.box_title, "Select file");
  EXPECT_EQ(g.box_icon, "warning");
  EXPECT_EQ(g.box_text,
            "This file type is not supported here.\nChoose a file with one of these extensions: .nes, .zip");
  // A "*" pattern turns the extension check off, so even a name without a dot is accepted.
  const char *const any[] = {"*.nes", "*"};
  g.answer = "/x/readme";
  EXPECT_EQ(launcher_try_pick_file("t", any, 2, nullptr, buf, sizeof buf), 1);
  g.answer = "/x/readme";
  EXPECT_EQ(launcher_try_pick_file("t", kNes, 0, nullptr, buf, sizeof buf), 1);  // no patterns
  EXPECT_EQ(g.patterns, 0);
}

TEST_F(LauncherPickers, Buffers) {
  g.answer = "/games/zorvan.nes";
  // The try variants return -1 for an unusable buffer and 0 for no choice; the plain variants give
  // 0 here.
  EXPECT_EQ(launcher_try_pick_file("t", kNes, 3, nullptr, nullptr, 10), -1);
  char buf[8] = "stale";
  EXPECT_EQ(launcher_try_pick_file("t", kNes, 3, nullptr, buf, 0), -1);
  EXPECT_EQ(launcher_pick_file("t", kNes, 3, nullptr, buf, 0), 0);
  EXPECT_EQ(launcher_try_pick_folder("t", buf, 0), -1);
  EXPECT_EQ(launcher_pick_folder("t", buf, 0), 0);
  // No dialog may have opened so far: the buffer is checked before the user is asked anything.
  EXPECT_EQ(g.opened, 0);
  // A path longer than the buffer is refused, never cut.
  EXPECT_EQ(launcher_try_pick_file("t", kNes, 3, nullptr, buf, sizeof buf), 0);
  // The path has 17 characters and needs 18 bytes with its terminator, but buf holds 8, so the
  // result is 0 with an empty buffer. "/music" needs 7 and fits.
  EXPECT_STREQ(buf, "");
  g.answer = "/music";
  EXPECT_EQ(launcher_try_pick_folder_in(nullptr, nullptr, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/music");
  EXPECT_EQ(g.title, "Select folder");
}

// Runs outside the fixture, so no scripted backend is installed and the launcher must report that
// no native picker exists.
TEST(LauncherPickersBuiltin, NoDesktopDialogs) {
  pl_dialog_set_backend(nullptr);
  EXPECT_EQ(launcher_native_file_picker_available(), 0);
  char buf[32] = "stale";
  EXPECT_EQ(launcher_pick_rom(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  unsetenv("VOREL_UI_PICKER_SELFTEST");
  EXPECT_EQ(launcher_file_picker_selftest(), 0);
  // An empty value, "0" and "false" count as switched off, the same as an unset variable.
  for (const char *off : {"", "0", "false"}) {
    setenv("VOREL_UI_PICKER_SELFTEST", off, 1);
    EXPECT_EQ(launcher_file_picker_selftest(), 0);
  }
  setenv("VOREL_UI_PICKER_SELFTEST", "1", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher_file_picker_selftest(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[picker-selftest] native_available=0\n[picker-selftest] result=0 path=[]\n"
            "[picker-selftest] builtin_fallback=yes\n");
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("VOREL_UI_PICKER_SELFTEST");
}

}  // namespace
