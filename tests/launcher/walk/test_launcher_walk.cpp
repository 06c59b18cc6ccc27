// The launcher as a person meets it, in the real program: zorvan4 in a window on an X server
// of the test's own, in a folder holding the stand-in cartridge and a copy with one PRG byte
// changed, driven by the UI script beside this file (walk.script: clicks at the coordinates
// of the 1100 x 880 layout, typed path pieces, keys), its shots compared with reviewed
// goldens; then the game over the control port; then a second start without a file
// (second.script). Further starts: closing without playing, SkipLauncher, and bad
// remembered files. Without a display, or without the program, these tests skip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "walk/walk_support.h"
#include "window/golden_compare.h"
#include "window/testhost_run.h"

namespace {

using namespace walk_test;
using window_test::PrivateDisplay;
using window_test::TempDir;

const std::string kProgram = REZ_WALK_PROGRAM;
const std::string kStandin = REZ_WALK_STANDIN;
const std::string kScripts = REZ_WALK_SCRIPTS;

struct Walk : ::testing::Test {
  TempDir dir;
  PrivateDisplay display;
  std::string shown;
  void SetUp() override {
    if (!window_test::have_display()) GTEST_SKIP() << "no display";
    if (!exists(kProgram) || !exists(kStandin)) GTEST_SKIP() << "zorvan4 or the stand-in cartridge was not built";
    shown = display.display_or_shared();
    std::string image = slurp(kStandin);
    window_test::write_text(dir.file("standin.nes"), image);
    image[16 + 0x1234] ^= 0x5A;  // one byte of PRG ROM
    window_test::write_text(dir.file("damaged.nes"), image);
    // The virtual controller's d-pad right from game frame 300 to 330.
    window_test::write_text(dir.file("pad.txt"), "0 -\n300 dpright\n330 -\n");
  }
  // zorvan4 with the walk's options (and extra ones) and a script, HOME in the test folder.
  Child start(const std::string &script, std::vector<std::string> extra, int port, const char *tag,
              std::vector<std::pair<const char *, std::string>> env = {}) {
    std::vector<std::string> args = {"--config",           dir.file("config.ini"), "--tcp",
                                     std::to_string(port), "--virtual-pad",        dir.file("pad.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    env.insert(env.begin(), {{"DISPLAY", shown},
                             {"HOME", dir.path},
                             {"SDL_AUDIODRIVER", "dummy"},
                             {"PELNOR_NO_LAUNCHER", kUnset},
                             {"ZOD_SCRIPT", script}});
    return spawn(kProgram, args, dir.path, env, tag);
  }
  // REZ_WALK_KEEP names a folder that receives the run's pictures (for review).
  void TearDown() override {
    const char *keep = getenv("REZ_WALK_KEEP");
    if (!keep || !*keep) return;
    std::string cmd = "mkdir -p '" + std::string(keep) + "' && cp '" + dir.path + "'/*.png '" + keep + "'/ 2>/dev/null";
    (void)!system(cmd.c_str());
  }
  std::string config_value(const char *section, const char *key) {
    std::string cmd =
        "/usr/bin/python3 -c 'import configparser,sys; c=configparser.ConfigParser(interpolation=None);"
        " c.read(sys.argv[1], encoding=\"utf-8\"); sys.stdout.write(c.get(sys.argv[2], sys.argv[3]))' '" +
        dir.file("config.ini") + "' '" + section + "' '" + key + "' 2>&1";
    return binds_test::command_output(cmd);
  }
  void expect_shot(const char *name) {
    std::string shot = dir.file((std::string(name) + ".png").c_str());
    ASSERT_TRUE(exists(shot)) << "no shot " << shot;
    window_test::expect_matches_golden(shot, name);
  }
};

TEST_F(Walk, NesWalkEndToEnd) {
  int port = free_port();
  ASSERT_GT(port, 0);
  // --paused: the game waits for the port's steps, so that its frames below are exact.
  Child game = start(script_text(kScripts + "/walk.script", dir.path), {"--paused"}, port, "first");
  Port ctl;
  bool connected = ctl.connect_within(port, 90, game);
  // (1)-(6): the launcher's views (a missed click shows in the shot that follows it).
  for (const char *name : {"walk_1_dashboard", "walk_2_browser", "walk_3_not_recognized", "walk_4_verified_sources",
                           "walk_5_capture_armed", "walk_5_select_x", "walk_6_launching"})
    expect_shot(name);
  if (!connected) wait_exit(game, 5);
  ASSERT_TRUE(connected) << "the game's control port never answered (exit code " << game.code << ")\n"
                         << game.err() << game.out();

  // The game (it starts paused).
  std::string paused = ctl.call("pause");
  long frame = reply_int(paused, "frame");
  ASSERT_GE(frame, 0) << paused;
  ASSERT_LT(frame, 290) << "the game ran into the controller script before the port answered";
  std::string g1 = dir.file("game_1.png"), g2 = dir.file("game_2.png"), g3 = dir.file("game_3.png");
  ASSERT_NE(ctl.call("step", ",\"frames\":20").find("\"ok\":true"), std::string::npos);  // its first pictures
  ASSERT_NE(ctl.call("screenshot", ",\"layer\":\"picture\",\"path\":\"" + g1 + "\"").find("\"ok\":true"),
            std::string::npos);
  // Key X held 30 frames: Select's new binding changes the backdrop colour.
  ASSERT_NE(ctl.call("key", ",\"name\":\"X\",\"frames\":30").find("\"ok\":true"), std::string::npos);
  ASSERT_NE(ctl.call("step", ",\"frames\":40").find("\"ok\":true"), std::string::npos);
  ctl.call("screenshot", ",\"layer\":\"picture\",\"path\":\"" + g2 + "\"");
  std::string x0 = ctl.call("read_ram", ",\"addr\":4,\"len\":1");  // the sprite's x (set up by now)
  Picture before(g1), after(g2);
  ASSERT_EQ(before.width, 256);
  ASSERT_EQ(after.width, 256);
  EXPECT_NE(before.most_common(), after.most_common()) << g1 << " " << g2;
  // The --virtual-pad script's d-pad right (frames 300-330) moves the sprite right.
  frame = reply_int(ctl.call("ping"), "frame");
  ASSERT_LT(frame, 300);
  ASSERT_NE(ctl.call("step", ",\"frames\":" + std::to_string(345 - frame)).find("\"ok\":true"), std::string::npos);
  std::string x1 = ctl.call("read_ram", ",\"addr\":4,\"len\":1");
  ctl.call("screenshot", ",\"layer\":\"picture\",\"path\":\"" + g3 + "\"");
  long sx0 = strtol(x0.substr(x0.find("\"hex\":\"") + 7, 2).c_str(), nullptr, 16);
  long sx1 = strtol(x1.substr(x1.find("\"hex\":\"") + 7, 2).c_str(), nullptr, 16);
  EXPECT_GT(sx1, sx0) << x0 << " " << x1;
  // state: player 1's Select is X.
  std::string state = ctl.call("state");
  EXPECT_NE(state.find("{\"player\":1,\"source\":1,"), std::string::npos) << state;
  EXPECT_NE(state.find("\"select\":{\"key\":\"X\","), std::string::npos) << state;
  EXPECT_NE(ctl.call("quit").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(wait_exit(game, 60), 0) << game.err();
  // Attached once, before the launcher listed it (shot 4), and kept for the game.
  std::string out = game.out();
  size_t attached = out.find("[rez input] virtual controller attached (3 steps)");
  EXPECT_NE(attached, std::string::npos) << out;
  EXPECT_EQ(out.find("virtual controller attached", attached + 20), std::string::npos) << out;

  // Second start without a file: the remembered image, the size left and the binding.
  Child second = start(script_text(kScripts + "/second.script", dir.path), {}, free_port(), "second");
  EXPECT_EQ(wait_exit(second, 90), 0) << second.err();
  EXPECT_EQ(second.out().find("ppu: implementation"), std::string::npos) << "the game started";
  expect_shot("walk_7_remembered");
  expect_shot("walk_7_select_still_x");
  Picture seven(dir.file("walk_7_remembered.png"));
  EXPECT_EQ(seven.width, 1000);
  EXPECT_EQ(seven.height, 800);

  // The files, read by other readers.
  EXPECT_EQ(config_value("Keyboard.Player1", "select"), "X");
  std::string rom = slurp(dir.file("rom.cfg"));
  EXPECT_EQ(rom.substr(0, rom.find('\n')), dir.file("standin.nes"));
  std::string size = slurp(dir.file("launcher-window.ini"));
  EXPECT_NE(size.find("logical_width=1000\nlogical_height=800\n"), std::string::npos) << size;
}

// Closing without playing: exit 0, the settings saved, the game never started. With
// SkipLauncher = 1 and a file named, the game starts without the launcher.
TEST_F(Walk, CloseWithoutPlayingAndSkipLauncher) {
  Child closed = start("wait:5;quit", {}, free_port(), "closed");
  EXPECT_EQ(wait_exit(closed, 90), 0) << closed.err();
  EXPECT_EQ(closed.out().find("ppu: implementation"), std::string::npos) << "the game started";
  EXPECT_NE(closed.err().find("[dbg] script: 2 commands"), std::string::npos) << closed.err();
  EXPECT_EQ(config_value("Launcher", "SkipLauncher"), "0");
  EXPECT_FALSE(exists(dir.file("rom.cfg")));  // nothing was chosen

  window_test::write_text(dir.file("config.ini"), "[Launcher]\nSkipLauncher = 1\n");
  Child skipped = start(kUnset, {dir.file("standin.nes"), "--exit-after", "30"}, free_port(), "skipped");
  EXPECT_EQ(wait_exit(skipped, 90), 0) << skipped.err();
  EXPECT_NE(skipped.out().find("ppu: implementation"), std::string::npos) << skipped.out() << skipped.err();
  EXPECT_EQ(skipped.err().find("[launcher]"), std::string::npos) << skipped.err();
  EXPECT_EQ(config_value("Launcher", "SkipLauncher"), "1");
}

// Remembered files that are no longer what they were: a changed image opens as "ROM not
// recognized" with PLAY off; a deleted one, a folder or a FIFO open with no ROM (and no
// hang). A launcher-window.ini holding junk opens at 1100 x 880.
TEST_F(Walk, BadRememberedFiles) {
  ASSERT_EQ(mkdir(dir.file("folder.nes").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("pipe.nes").c_str(), 0644), 0);
  window_test::write_text(dir.file("changed.nes"), slurp(dir.file("damaged.nes")));
  const struct {
    const char *remembered, *golden;
  } cases[] = {{"changed.nes", "walk_bad_changed"},
               {"gone.nes", "walk_1_dashboard"},
               {"folder.nes", "walk_1_dashboard"},
               {"pipe.nes", "walk_1_dashboard"}};
  for (const auto &c : cases) {
    window_test::write_text(dir.file("rom.cfg"), dir.file(c.remembered) + "\n");
    window_test::write_text(dir.file("launcher-window.ini"), "logical_width=\xff\xfe\nlogical_height=-5\n[[[\n");
    std::string shot = dir.file("bad.png");
    unlink(shot.c_str());
    Child run = start("wait:10;shot:" + shot + ";quit", {}, free_port(), "bad");
    EXPECT_EQ(wait_exit(run, 90), 0) << c.remembered << "\n" << run.err();
    Picture picture(shot);
    EXPECT_EQ(picture.width, 1100) << c.remembered;
    EXPECT_EQ(picture.height, 880) << c.remembered;
    SCOPED_TRACE(c.remembered);
    window_test::expect_matches_golden(shot, c.golden);
  }
}

// Player 2's Gamepad source (the default) with no controller plugged in: the card says
// "disconnected" in the muted colour, not a green "connected"; with the virtual controller
// attached it is connected (green). Green is counted in the player area right of the game
// panel, below the tabs (whose dot only tells that a source is chosen).
TEST_F(Walk, GamepadWithoutAControllerIsNotConnected) {
  auto green_in_player_area = [](const Picture &p) {
    int count = 0;
    for (int y = 160; y < 760 && y < p.height; y++)
      for (int x = 440; x < 1076 && x < p.width; x++) {
        const unsigned char *c = &p.rgb[((size_t)y * p.width + x) * 3];
        if (c[1] > 120 && c[1] > c[0] + 50 && c[1] > c[2] + 10) count++;
      }
    return count;
  };
  const struct {
    bool pad;
    const char *shot;
    bool green;
  } cases[] = {{false, "walk_8_player2_no_pad.png", false}, {true, "walk_8_player2_pad.png", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shot);
    std::string shot = dir.file(c.shot);
    std::vector<std::string> args = {"--config", dir.file("config.ini"), "--tcp", std::to_string(free_port())};
    if (c.pad) args.insert(args.end(), {"--virtual-pad", dir.file("pad.txt")});
    Child run = spawn(kProgram, args, dir.path,
                      {{"DISPLAY", shown},
                       {"HOME", dir.path},
                       {"SDL_AUDIODRIVER", "dummy"},
                       {"PELNOR_NO_LAUNCHER", kUnset},
                       {"ZOD_SCRIPT", "wait:10;click:917,123;wait:5;shot:" + shot + ";quit"}},
                      "player2");
    EXPECT_EQ(wait_exit(run, 90), 0) << run.err();
    Picture picture(shot);
    ASSERT_EQ(picture.width, 1100);
    int green = green_in_player_area(picture);
    if (c.green)
      EXPECT_GT(green, 40);
    else
      EXPECT_LT(green, 10);
  }
}

// A settings file that cannot be written (in /proc, where no file can be made): the launcher
// still returns, and the failed save is reported once, with its cause, however often it fails.
TEST_F(Walk, UnwritableSettings) {
  const std::string config = "/proc/self/zorvan4-walk.ini";
  Child run = spawn(kProgram, {"--config", config}, dir.path,
                    {{"DISPLAY", shown},
                     {"HOME", dir.path},
                     {"SDL_AUDIODRIVER", "dummy"},
                     {"PELNOR_NO_LAUNCHER", kUnset},
                     {"ZOD_SCRIPT", "wait:5;quit"}},
                    "unwritable");
  EXPECT_EQ(wait_exit(run, 90), 0) << run.err();
  std::string err = run.err();
  size_t launcher = err.find("[dbg] script: 2 commands");
  ASSERT_NE(launcher, std::string::npos) << err;  // the launcher ran
  const std::string said = "cannot write the settings file " + config;
  const size_t first = err.find(said);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(said, first + 1), std::string::npos) << "said twice:\n" << err;
}

}  // namespace
