// The window program under a careless user: a run of a battery cartridge told to stop by a
// closed terminal, Ctrl+C or a kill writes its battery save like a closed window; a --config
// naming a file that holds no settings is never written over. The built programs under the
// virtual X server with SDL's dummy audio driver; without a display these tests skip.
#include "host/program_signal_run.h"
#include "tests/host/window_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

TEST(WindowSignals, HangupInterruptAndTerminateSaveTheBattery)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (!program_test::exists(program_test::program_path("rez_interp")) ||
        !program_test::exists(program_test::standin_path()))
        GTEST_SKIP() << "rez_interp or the stand-in cartridge was not built";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::vector<uint8_t> image = program_test::battery_standin();
    const struct {
        int sig;
        const char *name;
    } cases[] = {{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
    for (const auto &c : cases) {
        const std::string dir = program_test::scratch_dir(std::string("window_signals_") + c.name);
        program_test::write_bytes(dir + "/battery.nes", image);
        const uint16_t port = window_test::free_port();
        ASSERT_NE(port, 0);
        program_test::background b = program_test::start(
            program_test::program_path("rez_interp"),
            {"battery.nes", "--hidden", "--exit-after", "100000000", "--config", dir + "/config.ini", "--tcp",
             std::to_string(port), "--save-file", "save.sav"},
            dir);
        ASSERT_GT(b.pid, 0);
        // The control port opens after the window's start-up: every handler is in place.
        bool running = program_test::wait_until(b, 60, [&] { return program_test::port_answers(port); });
        EXPECT_TRUE(running) << c.name;
        ::kill(b.pid, c.sig);
        program_test::run_result r = program_test::finish(b, 60);
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(program_test::file_size(dir + "/save.sav"), 8192) << c.name << ": " << r.err;
    }
    unsetenv("SDL_AUDIODRIVER");
}

TEST(WindowConfig, AFileWithoutSettingsIsLeftUntouched)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (!program_test::exists(program_test::program_path("zorvan4")) ||
        !program_test::exists(program_test::standin_path()))
        GTEST_SKIP() << "zorvan4 or the stand-in cartridge was not built";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string dir = program_test::scratch_dir("window_config_foreign");
    // Valid settings, padded with comment lines to 5 MB: more than any settings file holds.
    std::string huge = "[Display]\nWindowScale = 2\n";
    while (huge.size() < 5u * 1000 * 1000)
        huge += "# " + std::string(70, 'x') + "\n";
    const struct {
        const char *name;
        std::string text;
        bool kept;
        const char *why; // the reason named when kept
    } cases[] = {
        {"notes.txt", "shopping list\nmilk = 2\n[groceries]\nbread\n", true, " holds no settings"},
        {"binary.bin", std::string("NES\x1a\x02\x01\0\0garbage\xff\xfe", 18), true, " holds no settings"},
        {"huge.ini", huge, true, " is too large for a settings file (more than 4 MiB)"},
        {"known.ini", "# mine\n[Display]\nWindowScale = 2\n", false, ""}, // a settings file: rewritten whole
        {"empty.ini", "", false, ""},
    };
    for (const auto &c : cases) {
        const std::string path = dir + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.text;
        program_test::run_result r =
            program_test::run(program_test::program_path("zorvan4"),
                              {program_test::standin_path(), "--hidden", "--uncapped", "--exit-after", "30",
                               "--config", path},
                              dir);
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
        const std::string after = program_test::read_text(path);
        if (c.kept) {
            EXPECT_TRUE(after == c.text) << c.name;
            EXPECT_NE(r.err.find(path + c.why + "; it is left untouched"), std::string::npos) << c.name << ": "
                                                                                           << r.err;
        } else {
            EXPECT_NE(after.find("WindowScale = "), std::string::npos) << c.name << ": " << after;
            EXPECT_EQ(r.err.find("it is left untouched"), std::string::npos) << r.err;
        }
    }
    unsetenv("SDL_AUDIODRIVER");
}

} // namespace
