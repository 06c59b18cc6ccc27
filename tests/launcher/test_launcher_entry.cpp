// Launcher entry without a window: size file, command line, version, hand-off status text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binds_fixture.h"
#include "launcher/launcher_api.h"
#include "launcher/launcher_entry.h"

namespace {

using binds_test::TempDir;
using binds_test::read_text;
using binds_test::write_text;

// Blanks, tabs and line ends around the number are trimmed, but one inside it ("12 34") refuses
// the whole text. The range includes both ends, 200 and 16384. Since 0 lies outside it, 0 can
// stand for refusal, also for a null pointer.
TEST(LauncherEntry, WindowDimension) {
  const struct {
    const char *text;
    int value;
  } cases[] = {{"800", 800}, {"  1200\r\n", 1200}, {"\t900\t ", 900}, {"199", 0},
               {"200", 200}, {"16384", 16384},     {"16385", 0},      {"800x", 0},
               {"", 0},      {"abc", 0},           {"-800", 0},       {"99999999999999999999", 0},
               {"12 34", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(launcher_window_dimension(c.text), c.value);
  }
  EXPECT_EQ(launcher_window_dimension(nullptr), 0);
}

TEST(LauncherEntry, SizeFileTable) {
  TempDir dir;
  std::string path = dir.file("launcher-window.ini");
  const struct {
    const char *text;
    int ok, w, h;
  } cases[] = {
      {"logical_width=800\n", 0, 1100, 880},                       // no height
      {"logical_width=150\nlogical_height=700\n", 0, 1100, 880},   // below 200
      {"logical_width=800x\nlogical_height=700\n", 0, 1100, 880},  // letter after the number
      {"logical_width=1200\r\nlogical_height=700\r\n", 1, 1200, 700},
      {"# c\nlogical_width=900\nlogical_height=650\n", 1, 900, 650},
      {"logical_width =900\nlogical_height=650\n", 0, 1100, 880},  // blank before '='
      {"LOGICAL_WIDTH=900\nlogical_height=650\n", 0, 1100, 880},
      {"junk\x01\x02\nlogical_height=abc\n", 0, 1100, 880},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    write_text(path, c.text);
    // Each row starts again from 1100 by 880, so a refused file must leave both values alone. A
    // good width beside a missing or bad height is not half applied.
    int w = 1100, h = 880;
    EXPECT_EQ(launcher_window_size_read(path.c_str(), &w, &h), c.ok);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  int w = 1, h = 1;
  EXPECT_EQ(launcher_window_size_read(dir.path.c_str(), &w, &h), 0);  // a folder
  EXPECT_EQ(launcher_window_size_read(dir.file("none").c_str(), &w, &h), 0);
  ASSERT_EQ(launcher_window_size_write(path.c_str(), 1024, 768), 1);
  EXPECT_EQ(read_text(path), "# Launcher dimensions in logical UI units.\nlogical_width=1024\nlogical_height=768\n");
  // A width of 199 is refused before the old file is lost: the text written above is still there,
  // with its width line at offset 43, right after the 42 characters and line end of the comment.
  EXPECT_EQ(launcher_window_size_write(path.c_str(), 199, 768), 0);
  EXPECT_EQ(read_text(path).find("logical_width=1024"), 43u);
  // Compares the names in the folder, so a write that left a second file behind would fail here.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"launcher-window.ini"});
}

TEST(LauncherEntry, SizeFilePath) {
  char out[1100];
  ASSERT_EQ(launcher_window_size_path("/home/p/.z/config.ini", out, sizeof out), 1);
  EXPECT_STREQ(out, "/home/p/.z/launcher-window.ini");
  ASSERT_EQ(launcher_window_size_path("C:\\z\\config.ini", out, sizeof out), 1);
  EXPECT_STREQ(out, "C:\\z\\launcher-window.ini");
  ASSERT_EQ(launcher_window_size_path("config.ini", out, sizeof out), 1);
  EXPECT_STREQ(out, "launcher-window.ini");
  EXPECT_EQ(launcher_window_size_path("", out, sizeof out), 0);
  // The result would be 1004 + 1 + 19 = 1024 characters, which fits the 1100 bytes of out. The
  // refusal therefore comes from a limit of the function's own, not from the caller's buffer.
  std::string deep(1004, 'd');
  deep += "/config.ini";
  EXPECT_EQ(launcher_window_size_path(deep.c_str(), out, sizeof out), 0);
}

TEST(LauncherEntry, CommandLine) {
  std::vector<std::string> args = {"prog", "--weird", "--launcher", "--", "--no-launcher"};
  std::vector<char *> argv;
  // The pointers lead into the strings of args, which must stay unchanged while argv is in use.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = 5;
  // "--launcher" is taken out and gives 1. "--" ends the options, so the "--no-launcher" behind it
  // stays as a plain argument. The closing null moves down with the rest.
  EXPECT_EQ(vorel_launcher_parse_cli_args(&argc, argv.data()), 1);
  ASSERT_EQ(argc, 4);
  EXPECT_STREQ(argv[1], "--weird");
  EXPECT_STREQ(argv[2], "--");
  EXPECT_STREQ(argv[3], "--no-launcher");
  EXPECT_EQ(argv[4], nullptr);
  std::vector<std::string> args2 = {"prog", "--launcher", "--skip-launcher", "x"};
  std::vector<char *> argv2;
  for (auto &a : args2) argv2.push_back(a.data());
  argv2.push_back(nullptr);
  argc = 4;
  // With both options given the later one wins, so the result is 2. Both are removed, which leaves
  // "prog" and "x".
  EXPECT_EQ(vorel_launcher_parse_cli_args(&argc, argv2.data()), 2);
  EXPECT_EQ(argc, 2);
  EXPECT_EQ(vorel_launcher_parse_cli_args(nullptr, argv2.data()), 0);
  // A command line result of 2 forces the skip and 1 forces the launcher. With 0 the second
  // argument decides, and a value such as 5 still comes back as 1.
  EXPECT_EQ(vorel_launcher_cli_should_skip(2, 0), 1);
  EXPECT_EQ(vorel_launcher_cli_should_skip(1, 1), 0);
  EXPECT_EQ(vorel_launcher_cli_should_skip(0, 5), 1);
  EXPECT_EQ(vorel_launcher_cli_should_skip(0, 0), 0);
}

TEST(LauncherEntry, VersionAndRelaunch) {
  std::string long_text(200, 'v');
  vorel_launcher_set_game_version(long_text.c_str());
  EXPECT_EQ(std::string(vorel_launcher_get_game_version()), std::string(127, 'v'));
  vorel_launcher_set_game_version(nullptr);
  EXPECT_STREQ(vorel_launcher_get_game_version(), "");
  char buf[16];
  // The stored path outlives a single call, so it is cleared first to make the result independent
  // of earlier tests.
  launcher_entry_clear_relaunch();
  EXPECT_EQ(vorel_launcher_relaunch_exe(buf, sizeof buf), 0);
  launcher_entry_store_relaunch("/usr/bin/game");
  EXPECT_EQ(vorel_launcher_relaunch_exe(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/usr/bin/game");
  EXPECT_EQ(vorel_launcher_relaunch_exe(buf, 0), 0);
  EXPECT_TRUE(equal("NES", "nes"));
  EXPECT_FALSE(equal("NES", "nes "));
}

TEST(LauncherEntry, StatusJson) {
  char out[256];
  // A null reason means success. The 12 counts the line end but not the terminator.
  EXPECT_EQ(launcher_handoff_status_json(nullptr, out, sizeof out), 12u);
  EXPECT_STREQ(out, "{\"ok\":true}\n");
  // The tab becomes a blank, quotes and backslash are escaped, and the byte 0xFF, which is not
  // valid UTF-8, becomes U+FFFD (EF BF BD).
  launcher_handoff_status_json("a\tb \"q\" \\ \xff z", out, sizeof out);
  EXPECT_STREQ(out, "{\"ok\":false,\"why\":\"a b \\\"q\\\" \\\\ \xEF\xBF\xBD z\"}\n");
  // Text that does not fit is dropped whole, so a reader doesn't get half a JSON object.
  EXPECT_EQ(launcher_handoff_status_json("long reason", out, 10), 0u);
  EXPECT_STREQ(out, "");
}

}  // namespace
