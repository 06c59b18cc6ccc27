// Starts of the window program that hinge on the remembered cartridge (the "rom.cfg" beside the
// settings file), under the virtual X server: "Skip launcher on boot" plays the remembered
// cartridge, or opens the launcher and says why when it is gone; a cartridge named on the command
// line that cannot be read is shown in the launcher as unreadable, never replaced by the
// remembered one; a control-port variable that is no port number is said. Without a display these
// tests skip.
#include "host/program_run.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/stb_png_read.h"

namespace {

struct LauncherStart : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        if (!program_test::exists("/usr/bin/xvfb-run"))
            GTEST_SKIP() << "xvfb-run is not installed";
        if (!program_test::exists(program_test::program_path("zorvan4")) ||
            !program_test::exists(program_test::standin_path()))
            GTEST_SKIP() << "zorvan4 or the stand-in cartridge was not built";
        dir = program_test::scratch_dir(std::string("launcher_start_") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("PELNOR_NO_LAUNCHER", "0", 1); // these starts are about the launcher
        program_test::write_bytes(dir + "/standin.nes", program_test::read_bytes(program_test::standin_path()));
    }
    void TearDown() override
    {
        unsetenv("ZOD_SCRIPT");
        unsetenv("SDL_AUDIODRIVER");
        setenv("PELNOR_NO_LAUNCHER", "1", 1);
    }
    void write_text(const std::string &name, const std::string &text)
    {
        program_test::write_bytes(dir + "/" + name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Runs the program (on an X server of its own, 1280x1024, so that the launcher's clicks meet
    // no other test's pointer) with the settings file in the test's folder; killed after 180 s.
    program_test::run_result start(const std::vector<std::string> &extra)
    {
        std::vector<std::string> args = {"-a",
                                         "-s",
                                         "-screen 0 1280x1024x24",
                                         program_test::program_path("zorvan4"),
                                         "--config",
                                         dir + "/config.ini"};
        args.insert(args.end(), extra.begin(), extra.end());
        return program_test::run_bounded("/usr/bin/xvfb-run", args, dir, 180);
    }
    static bool game_started(const program_test::run_result &r)
    {
        return r.out.find("ppu: implementation") != std::string::npos;
    }
    // The launcher's picture of the run (1100 x 880) was written.
    static void expect_picture(const std::string &path)
    {
        int w = 0, h = 0, n = 0;
        unsigned char *rgba = stbi_load(path.c_str(), &w, &h, &n, 3);
        ASSERT_NE(rgba, nullptr) << path;
        EXPECT_EQ(w, 1100);
        EXPECT_EQ(h, 880);
        stbi_image_free(rgba);
    }
};

// With "Skip launcher on boot" and a remembered cartridge, a start without arguments plays it
// straight away.
TEST_F(LauncherStart, SkipLauncherPlaysTheRememberedCartridge)
{
    write_text("config.ini", "[Launcher]\nSkipLauncher = 1\n");
    write_text("rom.cfg", dir + "/standin.nes\n");
    program_test::run_result r = start({"--hidden", "--exit-after", "5"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(game_started(r)) << r.out << r.err;
    EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    EXPECT_FALSE(program_test::exists(dir + "/launcher-window.ini")) << "the launcher opened";
}

// The remembered cartridge is gone: the launcher opens (instead of the usage text), shows the
// cartridge as unreadable with the reason and says why it opened; PLAY starts nothing.
TEST_F(LauncherStart, SkipLauncherWithTheRememberedCartridgeGoneOpensTheLauncherAndSaysWhy)
{
    write_text("config.ini", "[Launcher]\nSkipLauncher = 1\n");
    write_text("rom.cfg", dir + "/gone.nes\n");
    const std::string shot = dir + "/skip_gone.png";
    setenv("ZOD_SCRIPT", ("wait:10;shot:" + shot + ";click:971,811;wait:10;quit").c_str(), 1);
    program_test::run_result r = start({"--hidden", "--exit-after", "5"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(game_started(r)) << r.out;
    EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"Skip launcher on boot\" is on, but the cartridge it starts, " + dir +
                         "/gone.nes, can no longer be read (moved or deleted?). Choose the cartridge again.\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(program_test::exists(dir + "/launcher-window.ini")) << "the launcher did not open";
    expect_picture(shot);
    // The gone path stays remembered until another cartridge is played.
    EXPECT_EQ(program_test::read_text(dir + "/rom.cfg"), dir + "/gone.nes\n");
}

// A cartridge named on the command line that cannot be read: standard error says so, the
// launcher shows that file as unreadable and PLAY does not start the remembered cartridge.
TEST_F(LauncherStart, MissingCartridgeOnTheCommandLineIsSaidNotReplaced)
{
    write_text("rom.cfg", dir + "/standin.nes\n");
    const std::string shot = dir + "/missing.png";
    setenv("ZOD_SCRIPT", ("wait:10;shot:" + shot + ";click:971,811;wait:10;quit").c_str(), 1);
    program_test::run_result r = start({dir + "/missing.nes", "--hidden", "--exit-after", "5"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("cannot read the cartridge " + dir +
                         "/missing.nes (no such file); choose the cartridge again in the launcher\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(game_started(r)) << "the remembered cartridge was played instead: " << r.out;
    expect_picture(shot);
    EXPECT_EQ(program_test::read_text(dir + "/rom.cfg"), dir + "/standin.nes\n");
}

// PELNOR_REZ_TCP that is no port number opens no port and says so once, naming the variable.
TEST_F(LauncherStart, ControlPortVariableThatIsNoNumberIsSaid)
{
    setenv("PELNOR_NO_LAUNCHER", "1", 1);
    for (const char *value : {"abc", "70000", "-1"}) {
        setenv("PELNOR_REZ_TCP", value, 1);
        program_test::run_result r = start({dir + "/standin.nes", "--hidden", "--exit-after", "3"});
        unsetenv("PELNOR_REZ_TCP");
        EXPECT_EQ(r.code, 0) << value << ": " << r.err;
        const std::string line =
            std::string("PELNOR_REZ_TCP=") + value + " is not a whole number from 0 to 65535; using 0\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << value << ": " << r.err;
        EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << "said once";
        EXPECT_EQ(r.out.find("[rez tcp] listening"), std::string::npos) << value << ": " << r.out;
    }
}

} // namespace
