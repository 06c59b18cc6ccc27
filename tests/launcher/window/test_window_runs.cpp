// The launcher window run end to end: the test host under the virtual X server, driven by its
// UI script, with its screenshots read back; the windowless hand-off; the picker self-test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/stb_png_read.h"
#include "window/testhost_run.h"

namespace {

using namespace window_test;

// A decoded screenshot as packed RGB, three bytes per pixel with no row padding. A picture that
// could not be read has an empty rgb, so check the size before asking for a pixel.
struct Png {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  // The row offset is computed in size_t so that large pictures do not overflow int. In an 1100
  // wide picture pixel (500,1) starts at byte (1 * 1100 + 500) * 3 = 4800. Nothing is checked
  // here: x and y must lie inside the picture.
  const unsigned char *at(int x, int y) const { return &rgb[((size_t)y * w + x) * 3]; }
};

// Loads with three channels forced, whatever the file holds, so comp is ignored. A file that
// cannot be opened gives a 0 x 0 picture instead of a failure here; the callers' size checks then
// report it.
Png read_png(const std::string &path) {
  Png png;
  int comp = 0;
  unsigned char *data = stbi_load(path.c_str(), &png.w, &png.h, &comp, 3);
  if (data) {
    // The pixels are copied so that stb's buffer can be freed at once and the Png owns its data.
    png.rgb.assign(data, data + (size_t)png.w * png.h * 3);
    stbi_image_free(data);
  }
  return png;
}

// Compares one pixel channel by channel. The two ASSERT lines return from this helper before at()
// would read past the picture; the calling test goes on with its next check. The tolerance absorbs
// rounding in the drawn gradient.
void expect_rgb(const Png &png, int x, int y, int r, int g, int b, int tolerance = 3) {
  SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
  ASSERT_LT(x, png.w);
  ASSERT_LT(y, png.h);
  const unsigned char *p = png.at(x, y);
  EXPECT_NEAR(p[0], r, tolerance);
  EXPECT_NEAR(p[1], g, tolerance);
  EXPECT_NEAR(p[2], b, tolerance);
}

// Runs the pngcheck tool through the shell and takes exit code 0 as a valid file. The path stands
// in single quotes, so it must not contain one. If the tool is not installed the shell's exit code
// is nonzero too, and the picture counts as bad.
bool pngcheck_ok(const std::string &path) {
  std::string cmd = "pngcheck -q '" + path + "' >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Googletest builds a new fixture object for each test, so each gets its own temporary folder and
// no size file or shot carries over. A skip in SetUp keeps the test body from running.
class LauncherWindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
  }
  TempDir dir;
  std::string shot(const char *name) const { return dir.file(name); }
};

TEST_F(LauncherWindowRun, ScriptShotsResizeAndSizeFile) {
  // Six commands, the number the log line must report below. The wait after "size" gives the
  // window frames to take the new size before the second shot.
  std::string script = "wait:2;shot:" + shot("a.png") + ";size:900x700;wait:2;shot:" + shot("b.png") + ";quit";
  HostRun run = run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json_int(run.out, "result"), 1) << run.out;
  EXPECT_NE(run.err.find("[dbg] script: 6 commands"), std::string::npos) << run.err;
  // Fatal checks, because the pixel reads below need a complete picture.
  ASSERT_TRUE(pngcheck_ok(shot("a.png")));
  ASSERT_TRUE(pngcheck_ok(shot("b.png")));
  Png a = read_png(shot("a.png")), b = read_png(shot("b.png"));
  EXPECT_EQ(a.w, 1100);
  EXPECT_EQ(a.h, 880);
  EXPECT_EQ(b.w, 900);
  EXPECT_EQ(b.h, 700);
  // NES colours: the red glow over #0D0E10 at the top, #16181B at 42% of the height, back to
  // #0D0E10 at the bottom; every third row from the top darkened by the scanline overlay.
  expect_rgb(a, 500, 1, 35, 18, 18, 4);
  // 42% of 880 is 369.6, so row 370 is at the middle of the gradient and, not being a multiple of
  // 3, is clear of the overlay. Row 369 = 3 * 123 is darkened, which is why the same colour is
  // expected as 18, 20, 22 there.
  expect_rgb(a, 500, 370, 22, 24, 27);
  expect_rgb(a, 500, 878, 13, 14, 16);
  expect_rgb(a, 500, 369, 18, 20, 22);
  expect_rgb(a, 500, 879, 11, 11, 13);
  // Row 600 is a multiple of 3 and row 601 is not. The gradient hardly moves between neighbours,
  // so a green difference of more than 2 must come from the scanline.
  const unsigned char *line = a.at(300, 600), *gap = a.at(300, 601);
  EXPECT_LT(line[1] + 2, gap[1]);
  expect_rgb(b, 450, 1, 35, 18, 18, 4);
  // At 700 high the middle falls on 0.42 * 700 = 294, itself a darkened row, so the next row is
  // read.
  expect_rgb(b, 450, 295, 22, 24, 27);
  // Closing the window saves the last size, here the one set by the script and not the starting
  // 1100 x 880.
  EXPECT_EQ(read_text(dir.file("launcher-window.ini")),
            "# Launcher dimensions in logical UI units.\nlogical_width=900\nlogical_height=700\n");
}

TEST_F(LauncherWindowRun, SizeFileTable) {
  // Each row gives a size file and the window size it must lead to. One missing, too small or
  // malformed value drops the whole file: a width of 150 also discards the valid height of 700,
  // and 1100 x 880 is used. Windows line ends are accepted.
  const struct {
    const char *file;
    int w, h;
  } cases[] = {
      {"logical_width=800\n", 1100, 880},
      {"logical_width=150\nlogical_height=700\n", 1100, 880},
      {"logical_width=800x\nlogical_height=700\n", 1100, 880},
      {"logical_width=1200\r\nlogical_height=700\r\n", 1200, 700},
      {"logical_width=abc\0\nlogical_height=\xff\n", 1100, 880},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    // A new folder for each case, since quitting can write the size file and would otherwise feed
    // the next case.
    TempDir d;
    write_text(d.file("launcher-window.ini"), c.file);
    std::string script = "shot:" + d.file("s.png") + ";quit";
    HostRun run = run_host(d.path, {{"ZOD_SCRIPT", script.c_str()}});
    ASSERT_EQ(json_int(run.out, "result"), 1) << run.err;
    Png s = read_png(d.file("s.png"));
    EXPECT_EQ(s.w, c.w);
    EXPECT_EQ(s.h, c.h);
  }
  // Closed at 199 wide: the previous size file stays as it was.
  write_text(dir.file("launcher-window.ini"), "logical_width=1000\nlogical_height=800\n");
  // The wait lets the narrow size take effect before the window closes.
  HostRun run = run_host(dir.path, {{"ZOD_SCRIPT", "size:199x500;wait:1;quit"}});
  EXPECT_EQ(json_int(run.out, "result"), 1) << run.err;
  EXPECT_EQ(read_text(dir.file("launcher-window.ini")), "logical_width=1000\nlogical_height=800\n");
}

TEST_F(LauncherWindowRun, ForcedBoundsScaleAndHidden) {
  std::string script = "shot:" + shot("bounds.png") + ";quit";
  // 1100 x 880 is too tall for this area, so the window has to shrink. The exact fitting
  // arithmetic is tested apart from any window in LauncherPlatformFit.
  HostRun run = run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()}, {"ZOD_FORCE_USABLE_BOUNDS", "1200x700"}});
  EXPECT_EQ(json_int(run.out, "result"), 1) << run.err;
  Png bounds = read_png(shot("bounds.png"));
  EXPECT_GT(bounds.w, 0);
  EXPECT_LE(bounds.w, 1200 - 32);  // placed inside the forced area less its margin
  EXPECT_LE(bounds.h, 700 - 32);

  TempDir d2;
  script = "shot:" + d2.file("scaled.png") + ";quit";
  // The forced area is large enough for the doubled window, so the fitting does not hide the
  // effect of the scale: 2 * 1100 = 2200 and 2 * 880 = 1760 pixels.
  run = run_host(d2.path,
                 {{"ZOD_SCRIPT", script.c_str()}, {"ZOD_FORCE_SCALE", "2"}, {"ZOD_FORCE_USABLE_BOUNDS", "4000x3000"}});
  Png scaled = read_png(d2.file("scaled.png"));
  EXPECT_EQ(scaled.w, 2200);
  EXPECT_EQ(scaled.h, 1760);
  // Logical size is half the drawable: the size file holds 1100 x 880.
  EXPECT_NE(read_text(d2.file("launcher-window.ini")).find("logical_width=1100\nlogical_height=880"),
            std::string::npos);
  // Scanlines every 3 drawable pixels at scale 2 are every 1.5 logical units: the top glow
  // still shows.
  EXPECT_GT(scaled.at(1000, 1)[0], scaled.at(1000, 1)[2] + 8);

  // Text, a scale above the accepted range and a plain 1 are ignored, and the window keeps its
  // unscaled width.
  for (const char *bad : {"abc", "5", "1"}) {
    TempDir d3;
    script = "shot:" + d3.file("s.png") + ";quit";
    run = run_host(d3.path, {{"ZOD_SCRIPT", script.c_str()}, {"ZOD_FORCE_SCALE", bad}});
    Png s = read_png(d3.file("s.png"));
    EXPECT_EQ(s.w, 1100) << bad;
  }
  TempDir d4;
  script = "shot:" + d4.file("s.png") + ";quit";
  // Bounds without an "x" and a height are ignored as a whole, so the width stays 1100.
  run = run_host(d4.path, {{"ZOD_SCRIPT", script.c_str()}, {"ZOD_FORCE_USABLE_BOUNDS", "800"}});
  EXPECT_EQ(read_png(d4.file("s.png")).w, 1100);

  TempDir d5;
  script = "wait:1;shot:" + d5.file("hidden.png") + ";quit";
  run = run_host(d5.path, {{"ZOD_SCRIPT", script.c_str()}, {"ZOD_TEST_HIDDEN", ""}});
  EXPECT_EQ(json_int(run.out, "result"), 1) << run.err;
  Png hidden = read_png(d5.file("hidden.png"));
  ASSERT_EQ(hidden.w, 1100);
  // The same pixel and colour as in the visible run: the frame must be drawn and read back in this
  // mode too.
  expect_rgb(hidden, 500, 370, 22, 24, 27);
}

TEST_F(LauncherWindowRun, BadScripts) {
  // "wait:1;" takes 7 characters and the spaces 3,000, so "quit" starts far past the cut. The
  // spaces make no command of their own, which leaves a count of 1.
  std::string long_script = "wait:1;" + std::string(3000, ' ') + ";quit";
  // Bad commands are passed over and the script still reaches its "quit".
  HostRun run = run_host(dir.path, {{"ZOD_SCRIPT", "frobnicate;size:100000x100000;padbutton:99;quit"}});
  EXPECT_EQ(json_int(run.out, "result"), 1);
  EXPECT_NE(run.err.find("[dbg] unknown command: frobnicate"), std::string::npos) << run.err;
  // Past 2,047 characters the script is cut: "quit" is lost and the launcher closes after the
  // last kept command.
  run = run_host(dir.path, {{"ZOD_SCRIPT", long_script.c_str()}});
  EXPECT_EQ(json_int(run.out, "result"), 1);
  EXPECT_NE(run.err.find("[dbg] script: 1 commands"), std::string::npos) << run.err;
  // A refused netplay command closes the launcher.
  run = run_host(dir.path, {{"ZOD_SCRIPT", "netplay:leave;wait:100000"}});
  // The long wait proves that the refusal ends the run; without it the script would still have
  // 100,000 to wait.
  EXPECT_EQ(json_int(run.out, "result"), 1);
  EXPECT_NE(run.err.find("[dbg] netplay command refused: leave"), std::string::npos) << run.err;
}

// Runs the host with a launch record and reads the answer back. The answer is a JSON file next to
// the record, named after it with ".status" added.
class LauncherHandoff : public ::testing::Test {
 protected:
  TempDir dir;
  // The hand-off must not open a window: it runs without a display.
  HostRun run(const std::string &record, const char *netplay) {
    return run_host(
        dir.path, {{"DISPLAY", nullptr}, {"VOREL_NETPLAY_LAUNCH", record.c_str()}, {"ZOD_TESTHOST_NETPLAY", netplay}});
  }
  // The expression is evaluated by Python, so expected values are written as Python prints a
  // tuple. "why" is read with get() because a successful answer has none: "(True, None)".
  std::string why(const std::string &record) { return python_json(record + ".status", "(v[\"ok\"], v.get(\"why\"))"); }
};

TEST_F(LauncherHandoff, ThisGameCannotTakeRecords) {
  std::string record = dir.file("match.rec");
  write_text(record, "record");
  HostRun r = run(record, nullptr);
  EXPECT_EQ(json_int(r.out, "result"), 1) << r.err;
  EXPECT_NE(r.out.find("\"handoff_env\":\"\""), std::string::npos) << r.out;
  EXPECT_EQ(why(record),
            "(False, 'this build of the game cannot start a match it did not "
            "negotiate itself; update the game')");
  EXPECT_NE(r.err.find("netplay handoff: this build of the game"), std::string::npos);
}

TEST_F(LauncherHandoff, RecordSizes) {
  std::string record = dir.file("match.rec");
  // The limit of 4 MiB is inclusive: 4 * 1024 * 1024 = 4194304 bytes pass, one more is refused,
  // and so is an empty record. Result 0 means the match is launched, 1 that it is not.
  const struct {
    size_t size;
    int result;
  } cases[] = {{0, 1}, {4194305, 1}, {4194304, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    write_text(record, std::string(c.size, 'r'));
    HostRun r = run(record, "accept");
    EXPECT_EQ(json_int(r.out, "result"), c.result) << r.err;
    if (c.result == 0) {
      EXPECT_EQ(json_int(r.out, "record_size"), 4194304);
      EXPECT_EQ(json_int(r.out, "launch_valid"), 1);
      EXPECT_EQ(json_int(r.out, "launch_session"), 9);
      EXPECT_EQ(why(record), "(True, None)");
      EXPECT_NE(r.err.find("-> session 9, slot 1"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(why(record), "(False, 'the launch record " + record + " is empty or too large')");
      EXPECT_EQ(json_int(r.out, "launch_valid"), 0);
    }
  }
  HostRun r = run(dir.path, "accept");  // a folder
  EXPECT_EQ(json_int(r.out, "result"), 1);
  EXPECT_EQ(why(dir.path), "(False, 'cannot read the launch record " + dir.path + "')");
}

TEST_F(LauncherHandoff, ReasonIsValidJson) {
  std::string record = dir.file("match.rec");
  write_text(record, "record");
  HostRun r = run(record, "refuse");
  EXPECT_EQ(json_int(r.out, "result"), 1);
  // The reason holds double quotes and U+FFFD (EF BF BD). Python must decode the status file to
  // exactly this text; the check after it looks at the raw file, where the quotes must carry
  // backslashes.
  EXPECT_EQ(why(record), "(False, 'bad record \"x\" \xEF\xBF\xBD end')");
  EXPECT_NE(read_text(record + ".status").find("bad record \\\"x\\\" "), std::string::npos);
}

TEST(LauncherPickerSelftest, RunsInsteadOfTheWindow) {
  TempDir dir;
  HostRun r = run_host(dir.path, {{"DISPLAY", nullptr}, {"VOREL_UI_PICKER_SELFTEST", "1"}});
  // The self-test's lines come before the host's JSON report, so the text is cut at the first
  // brace.
  EXPECT_EQ(r.out.substr(0, r.out.find('{')),
            "[picker-selftest] native_available=0\n[picker-selftest] result=0 path=[]\n"
            "[picker-selftest] builtin_fallback=yes\n");
  EXPECT_EQ(json_int(r.out, "result"), 2);
}

// With a desktop dialog tool on PATH (a stand-in zenity that answers a path) the launcher
// takes the desktop's dialogs: the self-test's pick goes through it and no fallback is used.
TEST(LauncherPickerSelftest, TakesTheDesktopDialogFoundOnPath) {
  TempDir dir;
  // This folder becomes the whole PATH of the run, so a dialog tool installed on the machine
  // cannot be picked up instead.
  std::string bin = dir.path + "/bin";
  mkdir(bin.c_str(), 0700);
  std::string tool = bin + "/zenity";
  // The script writes its arguments, joined by spaces, to the file named by STANDIN_ARGS and
  // prints a path as its answer. It gets by on the absolute /bin/sh and the shell's own printf,
  // since PATH holds nothing else.
  write_text(tool, "#!/bin/sh\nprintf '%s\\n' \"$*\" > \"$STANDIN_ARGS\"\nprintf '/games/chosen.nes\\n'\n");
  chmod(tool.c_str(), 0755);
  std::string args = dir.path + "/args";
  HostRun r = run_host(dir.path, {{"DISPLAY", ":99"},
                                  {"PATH", bin.c_str()},
                                  {"STANDIN_ARGS", args.c_str()},
                                  {"VOREL_UI_PICKER_SELFTEST", "1"},
                                  {"VOREL_UI_DESKTOP_DIALOGS", nullptr},
                                  {"ZOD_SCRIPT", nullptr}});
  EXPECT_EQ(r.out.substr(0, r.out.find('{')),
            "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/games/chosen.nes]\n"
            "[picker-selftest] builtin_fallback=no\n");
  // The recorded arguments show how the dialog was called, title included.
  EXPECT_EQ(read_text(args), "--file-selection --title=Select game file\n");
  EXPECT_NE(r.err.find("[launcher] desktop dialogs: zenity"), std::string::npos) << r.err;
  // Switched off, the same run keeps the built-in browser.
  r = run_host(dir.path, {{"DISPLAY", ":99"},
                          {"PATH", bin.c_str()},
                          {"VOREL_UI_PICKER_SELFTEST", "1"},
                          {"VOREL_UI_DESKTOP_DIALOGS", "0"}});
  // The tool is still on PATH here, so the setting alone must be what turns the desktop dialog
  // off.
  EXPECT_EQ(r.out.substr(0, r.out.find('{')),
            "[picker-selftest] native_available=0\n[picker-selftest] result=0 path=[]\n"
            "[picker-selftest] builtin_fallback=yes\n");
}

}  // namespace
