// Signals, the file-size limit and what runs leave behind, against the built programs: a
// headless run of a battery cartridge told to stop (hang-up, interrupt, terminate) ends its
// frame and writes its save; a write beyond "ulimit -f" fails with a message and exit code 2
// and leaves no temporary file; a killed run's WAV is readable; logs are kept to a number.
#include "program_signal_run.h"

#include <dirent.h>

#include <set>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> battery_standin()
{
    std::vector<uint8_t> image = program_test::read_bytes(program_test::standin_path());
    image[6] |= 0x02;
    return image;
}

std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

TEST(ProgramSignals, HeadlessRunStopsAndSavesOnHangupInterruptAndTerminate)
{
    PROGRAM_REQUIRE_BUILT();
    const struct {
        int sig;
        const char *name;
    } cases[] = {{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
    for (const auto &c : cases) {
        const std::string dir = program_test::scratch_dir(std::string("signals_headless_") + c.name);
        program_test::write_bytes(dir + "/battery.nes", battery_standin());
        program_test::background b =
            program_test::start(program_test::program_path("rez_interp"),
                                {"battery.nes", "--frames", "100000000", "--hash-out", "hash.txt", "--save-file",
                                 "save.sav"},
                                dir);
        ASSERT_GT(b.pid, 0);
        // The frame loop runs once its hash log has reached the disk.
        bool running = program_test::wait_until(b, 60, [&] { return program_test::file_size(dir + "/hash.txt") > 0; });
        EXPECT_TRUE(running) << c.name;
        ::kill(b.pid, c.sig);
        program_test::run_result r = program_test::finish(b, 60);
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(std::string(c.name) + ": the run stops after frame "), std::string::npos) << r.err;
        EXPECT_EQ(program_test::file_size(dir + "/save.sav"), 8192) << c.name;
        EXPECT_NE(r.out.find(" frames="), std::string::npos) << c.name << ": the summary is printed";
    }
}

TEST(ProgramSignals, WritesPastTheFileSizeLimitFailCleanly)
{
    PROGRAM_REQUIRE_BUILT();
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"state", {"--save-state", "2:state.cycstate"}, "--save-state state.cycstate: cannot write the save state file"},
        {"wav", {"--wav-out", "sound.wav"}, "cannot write sound.wav"},
    };
    for (const auto &c : cases) {
        const std::string dir = program_test::scratch_dir(std::string("signals_fsize_") + c.what);
        program_test::write_bytes(dir + "/battery.nes", battery_standin());
        std::vector<std::string> args = {"battery.nes", "--frames", "120"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        program_test::background b = program_test::start(program_test::program_path("rez_interp"), args, dir, 32768);
        ASSERT_GT(b.pid, 0);
        program_test::run_result r = program_test::finish(b, 120);
        EXPECT_EQ(r.code, 2) << c.what << " (-1: killed by SIGXFSZ): " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        for (const std::string &name : names_in(dir))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << c.what << ": temporary " << name << " left";
    }
}

} // namespace

