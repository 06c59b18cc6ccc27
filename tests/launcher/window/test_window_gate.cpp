// The built-in file browser and the mods and game pieces in the real test host under the
// virtual X server. A first run of each browser mode reads the places of its items from the
// layout probe ("[gallery] name x0 y0 x1 y1" lines); the scenario runs then click them and
// type through the UI script, and the shots are compared with reviewed goldens.
//   REZ_REMAKE_LAUNCHER_GOLDENS=1 xvfb-run -a build/tests/test_launcher_window --gtest_filter='LauncherWindowGate*'
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "window/gallery_probes.h"
#include "window/golden_compare.h"

namespace {

using namespace window_test;

size_t count_of(const std::string &text, const std::string &word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
  return n;
}

// Every run clicks: each test has an X server of its own.
struct PickerTree {
  TempDir dir;
  PrivateDisplay display;
  std::string shown = display.display_or_shared();
  std::string tree;
  PickerTree() {
    tree = dir.file("roms");
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/b").c_str(), 0755);
    mkdir((tree + "/A").c_str(), 0755);
    for (const char *f : {"c.nes", "B.nes", "GAME.NES", "x.nes.bak", "readme.txt"}) write_text(tree + "/" + f, "x");
  }
  HostRun run(const char *mode, const std::string &folder, const std::string &script, const char *home) {
    return run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()},
                               {"DISPLAY", shown.c_str()},
                               {"ZOD_GALLERY", "picker"},
                               {"ZOD_GALLERY_PICKER_MODE", mode},
                               {"ZOD_GALLERY_PICKER_DIR", folder.c_str()},
                               {"HOME", home}});
  }
};

TEST(LauncherWindowGate, PickerOpenChooseAndCancel) {
  if (!have_display()) GTEST_SKIP() << "no display";
  PickerTree t;
  std::string shot = t.dir.file("open.png");
  // Layout run: the listing, a shot, and Home without HOME (nothing happens).
  HostRun layout = t.run("open", t.tree, "wait:3;shot:" + shot + ";wait:1;quit", nullptr);
  ASSERT_EQ(json_int(layout.out, "result"), 1) << layout.out << layout.err;
  EXPECT_EQ(line_after(layout.out, "[picker-list] "), "A/ b/ B.nes c.nes GAME.NES");
  auto at = probes(layout.err);
  ASSERT_TRUE(at.count("picker_entry 3") && at.count("picker_confirm") && at.count("picker_cancel") &&
              at.count("picker_home"))
      << layout.err;
  // The folder row fits the browser: Up and Home whole, ending where the File field ends.
  ASSERT_TRUE(at.count("picker_folder") && at.count("picker_up") && at.count("picker_name")) << layout.err;
  EXPECT_LT(at["picker_folder"].x1, at["picker_up"].x0);
  EXPECT_LT(at["picker_up"].x1, at["picker_home"].x0);
  EXPECT_GE(at["picker_home"].x1 - at["picker_home"].x0, 80.0f);
  EXPECT_LE(at["picker_home"].x1, at["picker_name"].x1 + 1.0f);
  EXPECT_GE(at["picker_home"].x1, at["picker_name"].x1 - 1.0f);
  bool remade = expect_matches_golden(shot, "picker_open");

  HostRun home = t.run("open", t.tree, "wait:3;click:" + at["picker_home"].center() + ";wait:2;quit", nullptr);
  EXPECT_EQ(line_after(home.out, "[picker] "), "open=1 armed=0 folder=" + t.tree + " name= message=");

  // A click on c.nes and "Use selected file" hand the callback the file's full path.
  HostRun choose = t.run("open", t.tree,
                         "wait:3;click:" + at["picker_entry 3"].center() +
                             ";wait:2;click:" + at["picker_confirm"].center() + ";wait:2;quit",
                         nullptr);
  EXPECT_EQ(line_after(choose.out, "[picked] "), t.tree + "/c.nes") << choose.err;
  EXPECT_EQ(line_after(choose.out, "[picker] "), "open=0 armed=0 folder= name= message=");

  // A click on a folder lists it; Cancel hands null.
  HostRun cancel = t.run("open", t.tree,
                         "wait:3;click:" + at["picker_entry 0"].center() +
                             ";wait:2;click:" + at["picker_cancel"].center() + ";wait:2;quit",
                         nullptr);
  EXPECT_EQ(line_after(cancel.out, "[picked] "), "(null)") << cancel.err;
  // Confirming with nothing chosen names the filter.
  HostRun refuse = t.run("open", t.tree, "wait:3;click:" + at["picker_confirm"].center() + ";wait:2;quit", nullptr);
  EXPECT_EQ(line_after(refuse.out, "[picker] "),
            "open=1 armed=0 folder=" + t.tree + " name= message=Select an existing file matching: NES ROM (.nes)");
  if (remade) GTEST_SKIP() << "golden remade: picker_open";
}

TEST(LauncherWindowGate, PickerSaveOverExistingNeedsTwoConfirms) {
  if (!have_display()) GTEST_SKIP() << "no display";
  PickerTree t;
  HostRun layout = t.run("save", t.tree, "wait:3;quit", t.tree.c_str());
  auto at = probes(layout.err);
  ASSERT_TRUE(at.count("picker_name") && at.count("picker_confirm")) << layout.err;
  std::string name = at["picker_name"].center(), confirm = at["picker_confirm"].center();
  // A message line moves the buttons down: their place while one shows ("Type a file name to
  // save as." for a confirm without a name).
  HostRun said = t.run("save", t.tree, "wait:3;click:" + confirm + ";wait:2;quit", t.tree.c_str());
  EXPECT_EQ(line_after(said.out, "[picker] "),
            "open=1 armed=0 folder=" + t.tree + " name= message=Type a file name to save as.");
  std::string confirm_below = probes(said.err)["picker_confirm"].center();
  std::string shot = t.dir.file("save.png");
  // Type the name of an existing file and confirm (armed); type on to the name of another
  // existing file (disarmed) and confirm: armed again and still open (the shot), so typing
  // disarmed; then the confirm that overwrites.
  write_text(t.tree + "/c.ness", "x");
  std::string script = "wait:3;click:" + name + ";wait:1;text:c.nes;wait:2;click:" + confirm + ";wait:2;click:" + name +
                       ";wait:1;text:s;wait:2;click:" + confirm_below + ";wait:3;shot:" + shot +
                       ";click:" + confirm_below + ";wait:2;quit";
  HostRun run = t.run("save", t.tree, script, t.tree.c_str());
  EXPECT_EQ(count_of(run.out, "[picked] "), 1u) << run.out << run.err;
  EXPECT_EQ(line_after(run.out, "[picked] "), t.tree + "/c.ness");
  bool remade = expect_matches_golden(shot, "picker_save_armed");
  // A new name saves at once.
  HostRun fresh =
      t.run("save", t.tree, "wait:3;click:" + name + ";wait:1;text:new.nes;wait:2;click:" + confirm + ";wait:2;quit",
            t.tree.c_str());
  EXPECT_EQ(line_after(fresh.out, "[picked] "), t.tree + "/new.nes") << fresh.err;
  if (remade) GTEST_SKIP() << "golden remade: picker_save_armed";
}

TEST(LauncherWindowGate, PickerUnreadableFolder) {
  if (!have_display()) GTEST_SKIP() << "no display";
  PickerTree t;
  // Permissions do not hold for root: there the folder is one that vanished.
  std::string folder = t.tree + "/A";
  if (geteuid() == 0)
    rmdir(folder.c_str());
  else
    chmod(folder.c_str(), 0);
  std::string shot = t.dir.file("unreadable.png");
  HostRun run = t.run("open", folder, "wait:3;shot:" + shot + ";quit", nullptr);
  if (geteuid() != 0) chmod(folder.c_str(), 0755);
  ASSERT_EQ(json_int(run.out, "result"), 1) << run.out << run.err;
  EXPECT_EQ(line_after(run.out, "[picker] "),
            "open=1 armed=0 folder=" + folder + " name= message=Unable to open this folder.");
  EXPECT_EQ(line_after(run.out, "[picker-list]"), "");
}

TEST(LauncherWindowGate, ModAndGamePieces) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TempDir dir;
  PrivateDisplay display;
  std::string shown = display.display_or_shared();
  std::string shot = dir.file("pieces.png");
  HostRun layout = run_host(dir.path, {{"ZOD_SCRIPT", ("wait:3;shot:" + shot + ";quit").c_str()},
                                       {"DISPLAY", shown.c_str()},
                                       {"ZOD_GALLERY", "pieces"}});
  ASSERT_EQ(json_int(layout.out, "result"), 1) << layout.out << layout.err;
  auto at = probes(layout.err);
  ASSERT_TRUE(at.count("hero_boxart") && at.count("binding fire 2")) << layout.err;
  // The placeholder in a column 400 wide and 300 high: 216 wide, indented by 92.
  EXPECT_FLOAT_EQ(at["hero_boxart"].x0, 40 + 92);
  EXPECT_FLOAT_EQ(at["hero_boxart"].x1 - at["hero_boxart"].x0, 216);
  EXPECT_FLOAT_EQ(at["hero_boxart"].y1 - at["hero_boxart"].y0, 300);
  bool remade = expect_matches_golden(shot, "mod_game_pieces");
  // A right click clears the third binding slot: the key token alone is stored.
  Box slot = at["binding fire 2"];
  std::string script = "wait:3;click:" + slot.center() + ",3;wait:3;quit";
  HostRun clear =
      run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()}, {"DISPLAY", shown.c_str()}, {"ZOD_GALLERY", "pieces"}});
  EXPECT_EQ(line_after(clear.out, "[pieces] "), "fire=key:4 ") << clear.err;
  if (remade) GTEST_SKIP() << "golden remade: mod_game_pieces";
}

}  // namespace
