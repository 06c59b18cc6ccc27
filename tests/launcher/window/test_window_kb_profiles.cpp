// The keyboard-profile row on a real window under the virtual X server, driven by UI scripts:
// a first run reads the row's item rectangles (the "[gallery]" lines), later runs click them,
// type names through "text:" and save, replace, rename and delete profiles in a profile
// folder of the test. Shots of each state are left in the test's folder for looking at when
// REZ_KEEP_SHOTS names a folder to copy them to.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>

#include "binds_fixture.h"
#include "window/golden_compare.h"

namespace {

using namespace window_test;

struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::map<std::string, Rect> probes_of(const std::string &err) {
  std::map<std::string, Rect> out;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    char name[64];
    Rect r;
    if (sscanf(line.c_str(), "[gallery] %63s %f %f %f %f", name, &r.x0, &r.y0, &r.x1, &r.y1) == 5) out[name] = r;
  }
  return out;
}

std::string click(const std::map<std::string, Rect> &p, const char *name) {
  auto it = p.find(name);
  if (it == p.end()) return "";
  char cmd[64];
  snprintf(cmd, sizeof cmd, "click:%d,%d;wait:3;", static_cast<int>((it->second.x0 + it->second.x1) / 2),
           static_cast<int>((it->second.y0 + it->second.y1) / 2));
  return cmd;
}

class KbProfilesWindow : public ::testing::Test {
 protected:
  TempDir dir;
  std::string profiles, folder;
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    profiles = dir.file("profiles");
    folder = profiles + "/genesis";
  }
  // Runs the gallery with the script (a shot named shot, then quit); returns the probes.
  std::map<std::string, Rect> run(const std::string &steps, const char *shot) {
    std::string png = dir.file(shot);
    std::string script = "wait:3;" + steps + "shot:" + png + ";quit";
    HostRun r = run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()},
                                    {"ZOD_GALLERY", "kbprofiles"},
                                    {"ZOD_TESTHOST_SYSTEM_KEY", "genesis"},
                                    {"VOREL_UI_KEYBOARD_PROFILES_DIR", profiles.c_str()}});
    EXPECT_EQ(json_int(r.out, "result"), 1) << r.err;
    EXPECT_TRUE(binds_test::exists(png)) << shot;
    if (const char *keep = getenv("REZ_KEEP_SHOTS")) {
      std::string cmd = "cp '" + png + "' '" + keep + "/'";
      (void)!system(cmd.c_str());
    }
    return probes_of(r.err);
  }
};

TEST_F(KbProfilesWindow, SaveReplaceRenameDelete) {
  std::map<std::string, Rect> row = run("", "kbp_row_default.png");
  ASSERT_TRUE(row.count("kbp.save") && row.count("kbp.rename") && row.count("kbp.delete"));
  // Default selected: Rename and Delete do nothing (no dialog, no name box).
  std::map<std::string, Rect> p = run(click(row, "kbp.rename") + click(row, "kbp.delete"), "kbp_default_disabled.png");
  EXPECT_EQ(p.count("kbp.name"), 0u);
  // Save as...: the dialog and its name box.
  std::map<std::string, Rect> dlg = run(click(row, "kbp.save"), "kbp_save_dialog.png");
  ASSERT_TRUE(dlg.count("kbp.name") && dlg.count("kbp.save.confirm"));
  run(click(row, "kbp.save") + "text:  Foo  ;wait:2;" + click(dlg, "kbp.save.confirm"), "kbp_saved.png");
  EXPECT_TRUE(binds_test::exists(folder + "/Foo.ini"));
  // The same name again (other case): the confirm button reads Replace with the muted note.
  run(click(row, "kbp.save") + "text:FOO;wait:2;", "kbp_replace_dialog.png");
  run(click(row, "kbp.save") + "text:FOO;wait:2;" + click(dlg, "kbp.save.confirm"), "kbp_replaced.png");
  EXPECT_TRUE(binds_test::exists(folder + "/Foo.ini"));
  EXPECT_FALSE(binds_test::exists(folder + "/FOO.ini"));
  // Choose Foo in the list (the second row), then rename "Foo" to "foo".
  std::map<std::string, Rect> list = run(click(row, "kbp.combo"), "kbp_list_open.png");
  ASSERT_TRUE(list.count("kbp.item1"));
  std::string choose = click(row, "kbp.combo") + click(list, "kbp.item1");
  std::map<std::string, Rect> ren = run(choose + click(row, "kbp.rename"), "kbp_rename_dialog.png");
  ASSERT_TRUE(ren.count("kbp.name") && ren.count("kbp.rename.confirm"));
  // The name box starts with "Foo": three backspaces, then the new name.
  run(choose + click(row, "kbp.rename") + "key:Backspace;key:Backspace;key:Backspace;text:foo;wait:2;" +
          click(ren, "kbp.rename.confirm"),
      "kbp_renamed.png");
  EXPECT_TRUE(binds_test::exists(folder + "/foo.ini")) << binds_test::command_output("ls " + folder);
  std::map<std::string, Rect> del = run(choose + click(row, "kbp.delete"), "kbp_delete_dialog.png");
  ASSERT_TRUE(del.count("kbp.delete.confirm"));
  run(choose + click(row, "kbp.delete") + click(del, "kbp.delete.confirm"), "kbp_deleted.png");
  EXPECT_FALSE(binds_test::exists(folder + "/foo.ini"));
}

}  // namespace
