// The program on the stand-in with its launcher under the virtual X server: a smoke run of
// three frames, a scripted quit, an interrupt that closes the window, and a scripted PLAY
// (a click on it) after which the game runs and the settings file is
// written. Without a display these tests skip.
#include "host/program_run.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/stb_png_read.h"

namespace {

struct LauncherProgram : ::testing::Test {
    std::string dir;
    std::vector<std::string> set_names;
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        if (!program_test::exists(program_test::program_path("zorvan4")) ||
            !program_test::exists(program_test::standin_path()))
            GTEST_SKIP() << "zorvan4 or the stand-in cartridge was not built";
        dir = program_test::scratch_dir(std::string("launcher_") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        set("SDL_AUDIODRIVER", "dummy");
        set("PELNOR_NO_LAUNCHER", "0"); // this test is about the launcher
    }
    void TearDown() override
    {
        for (const std::string &name : set_names)
            unsetenv(name.c_str());
        setenv("PELNOR_NO_LAUNCHER", "1", 1);
    }
    void set(const char *name, const std::string &value)
    {
        setenv(name, value.c_str(), 1);
        set_names.push_back(name);
    }
    // Runs the program on the stand-in; after_start (when given) runs once with the child's id
    // and the test's folder. A child still running after deadline_s (180 s unless a test sets
    // less) is killed (exit code -1).
    // With own_display the program runs under an X server of its own (xvfb-run, 1280x1024x24),
    // so that clicks of other tests on the shared display cannot move its pointer.
    bool own_display = false;
    int deadline_s = 180;
    program_test::run_result start(const std::vector<std::string> &extra,
                                   void (*after_start)(pid_t, const std::string &) = nullptr)
    {
        std::vector<std::string> args = {program_test::standin_path(), "--config", dir + "/config.ini"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string program = program_test::program_path("zorvan4");
        if (own_display) {
            args.insert(args.begin(), {"-a", "-s", "-screen 0 1280x1024x24", program});
            program = "/usr/bin/xvfb-run";
        }
        pid_t pid = program_test::spawn(program, args, dir);
        program_test::run_result r;
        if (pid <= 0)
            return r;
        if (after_start)
            after_start(pid, dir);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_s);
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                r.code = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        r.out = program_test::read_text(dir + "/.stdout");
        r.err = program_test::read_text(dir + "/.stderr");
        return r;
    }
};

TEST_F(LauncherProgram, SmokeFramesCloseTheLauncher)
{
    set("ZOD_SMOKE_FRAMES", "3");
    program_test::run_result r = start({});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("ppu: implementation"), std::string::npos) << r.out; // the game never started
    EXPECT_NE(program_test::read_text(dir + "/config.ini").find("WindowScale = 3"), std::string::npos);
    EXPECT_TRUE(program_test::exists(dir + "/launcher-window.ini"));
}

// The launcher's own command-line options: --launcher opens it although SkipLauncher (and the
// environment) say not to; --no-launcher and --skip-launcher boot straight into the game
// although nothing else says so. None of them reaches the host's parser.
TEST_F(LauncherProgram, CommandLineOptionsChooseWhetherTheLauncherOpens)
{
    const struct {
        const char *option;
        const char *skip_setting; // SkipLauncher in config.ini
        const char *env;          // PELNOR_NO_LAUNCHER
        bool launcher;            // the launcher opened (and the game did not start)
    } cases[] = {
        {"--launcher", "1", "0", true},
        {"--launcher", "0", "1", true},
        {"--no-launcher", "0", "0", false},
        {"--skip-launcher", "0", "0", false},
    };
    for (const auto &c : cases) {
        std::remove((dir + "/launcher-window.ini").c_str());
        {
            FILE *f = std::fopen((dir + "/config.ini").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fprintf(f, "[Launcher]\nSkipLauncher = %s\n", c.skip_setting);
            std::fclose(f);
        }
        set("PELNOR_NO_LAUNCHER", c.env);
        set("ZOD_SMOKE_FRAMES", "3"); // the launcher closes itself after three frames
        program_test::run_result r = start({c.option, "--hidden", "--exit-after", "5"});
        EXPECT_EQ(r.code, 0) << c.option << ": " << r.err;
        EXPECT_EQ(r.err.find("unknown argument"), std::string::npos) << c.option << ": " << r.err;
        EXPECT_EQ(program_test::exists(dir + "/launcher-window.ini"), c.launcher) << c.option << ": " << r.err;
        EXPECT_EQ(r.out.find("ppu: implementation") != std::string::npos, !c.launcher)
            << c.option << ": " << r.out << r.err;
    }
}

TEST_F(LauncherProgram, ScriptedQuitAndUnreadableSmokeCount)
{
    set("ZOD_SMOKE_FRAMES", "abc"); // counts as 0: the script decides
    set("ZOD_SCRIPT", "wait:3;quit");
    program_test::run_result r = start({});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("[dbg] script: 2 commands"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("ppu: implementation"), std::string::npos) << r.out;
}

// The Online page reads the network settings file on its first frame: a FIFO that no one
// writes, or a link to /dev/zero, under its name must not freeze the launcher. The page is
// opened, a picture taken and the launcher told to quit; a frozen launcher is killed after 90 s.
TEST_F(LauncherProgram, OnlinePageOpensOverAFifoOrADeviceAsItsSettingsFile)
{
    const std::string settings = dir + "/saves/netplay/network settings";
    ASSERT_EQ(mkdir((dir + "/saves").c_str(), 0700) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir((dir + "/saves/netplay").c_str(), 0700) == 0 || errno == EEXIST, true);
    const struct {
        const char *name;
        bool fifo;
    } cases[] = {{"fifo", true}, {"zero", false}};
    deadline_s = 90;
    for (const auto &c : cases) {
        unlink(settings.c_str());
        if (c.fifo) {
            ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(symlink("/dev/zero", settings.c_str()), 0);
        }
        const std::string shot = dir + "/online_" + c.name + ".png";
        set("ZOD_SCRIPT", "view:netplay;wait:20;shot:" + shot + ";wait:2;quit");
        program_test::run_result r = start({});
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("[dbg] shot -> "), std::string::npos) << c.name << ": " << r.err;
        int w = 0, h = 0, n = 0;
        unsigned char *rgba = stbi_load(shot.c_str(), &w, &h, &n, 3);
        EXPECT_NE(rgba, nullptr) << c.name << ": " << r.err;
        stbi_image_free(rgba);
        struct stat st;
        ASSERT_EQ(lstat(settings.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(c.fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << c.name << ": replaced";
    }
}

TEST_F(LauncherProgram, InterruptClosesTheWindow)
{
    static bool window_up;
    window_up = false;
    program_test::run_result r = start({}, [](pid_t pid, const std::string &folder) {
        // The interrupt goes once the launcher has drawn its first frame (its fonts are built
        // then, after SDL has taken over the interrupt signal): bounded at 120 s, and never
        // after the program ended on its own.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (program_test::read_text(folder + "/.stderr").find("[vui] color emoji backend:") != std::string::npos) {
                window_up = true;
                break;
            }
            siginfo_t info{};
            if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                break; // ended on its own: left for start() to collect
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGINT); // SDL turns it into the quit event
    });
    EXPECT_TRUE(window_up) << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("ppu: implementation"), std::string::npos) << r.out;
}

TEST_F(LauncherProgram, PlayStartsTheGame)
{
    std::string shot = dir + "/launcher.png";
    // PLAY sits at the right of the footer (210 x 46 units, 1100 x 880 window): a click on it.
    // With online play offered the footer's focus key reaches NETPLAY first.
    own_display = true; // the click must not meet another test's pointer
    set("ZOD_SCRIPT", "wait:10;shot:" + shot + ";click:971,811;wait:30");
    program_test::run_result r = start({"--hidden", "--exit-after", "60"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("ppu: implementation"), std::string::npos) << r.out << r.err;
    int w = 0, h = 0, n = 0;
    unsigned char *rgba = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(rgba, nullptr) << r.err;
    EXPECT_EQ(w, 1100);
    EXPECT_EQ(h, 880);
    stbi_image_free(rgba);
    std::string config = program_test::read_text(dir + "/config.ini");
    EXPECT_NE(config.find("[Display]"), std::string::npos) << config;
    std::string log;
    for (const std::string &line : program_test::lines_of(r.err))
        log += line + "\n";
    EXPECT_NE(log.find("[dbg] shot -> "), std::string::npos) << log;
}

// A key capture on the controller page reaches config.ini through the bridge; "Reset to
// Defaults", clicked where it is drawn in the 1100 x 880 window, brings the default back.
TEST_F(LauncherProgram, CaptureAndResetReachTheSettingsFile)
{
    if (!program_test::exists("/usr/bin/xvfb-run"))
        GTEST_SKIP() << "xvfb-run is not installed";
    own_display = true;
    set("ZOD_SCRIPT", "view:controller;capbtn:4;key:x;wait:2;quit");
    program_test::run_result r = start({});
    EXPECT_EQ(r.code, 0) << r.err;
    std::string config = program_test::read_text(dir + "/config.ini");
    size_t player = config.find("[Keyboard.Player1]");
    ASSERT_NE(player, std::string::npos) << config;
    EXPECT_EQ(config.find("a = X\n", player), config.find("a = ", player)) << config;
    // "Reset to Defaults" sits at (184..330, 362..393) under the eight binding buttons (a
    // keyboard player's source box has no dead zone row).
    set("ZOD_SCRIPT", "view:controller;wait:5;capbtn:4;key:x;wait:2;click:257,377;wait:3;quit");
    r = start({});
    EXPECT_EQ(r.code, 0) << r.err;
    config = program_test::read_text(dir + "/config.ini");
    player = config.find("[Keyboard.Player1]");
    ASSERT_NE(player, std::string::npos) << config;
    EXPECT_EQ(config.find("a = Z\n", player), config.find("a = ", player)) << config;
}

} // namespace
