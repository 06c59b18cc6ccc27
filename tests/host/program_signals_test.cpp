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
        program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
        program_test::background b = program_test::start(
            program_test::program_path("rez_interp"),
            {"battery.nes", "--frames", "100000000", "--hash-out", "hash.txt", "--save-file", "save.sav"}, dir);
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

// A headless match waiting for its peer (nobody answers on 127.0.0.1) ends on Ctrl+C or a polite
// kill, also without a connect timeout; a timeout that is negative or longer than an hour is
// refused with one line that names the variable, and the default wait is used.
TEST(ProgramSignals, HeadlessMatchWaitingForItsPeerEndsOnInterruptAndTerminate)
{
    PROGRAM_REQUIRE_BUILT();
    const struct {
        int sig;
        const char *name;
        const char *timeout;
        const char *warning; // "" none
    } cases[] = {
        {SIGTERM, "SIGTERM", "0", ""},
        {SIGINT, "SIGINT", "-1",
         "NES_NET_CONNECT_TIMEOUT_MS=-1 is not a whole number from 0 to 3600000; using 30000\n"},
        {SIGTERM, "SIGTERM", "99999999999",
         "NES_NET_CONNECT_TIMEOUT_MS=99999999999 is not a whole number from 0 to 3600000; using 30000\n"},
    };
    for (const auto &c : cases) {
        const std::string dir = program_test::scratch_dir(std::string("signals_peer_wait_") + c.timeout);
        ::setenv("NES_NETPLAY", "1", 1);
        ::setenv("NES_NET_BIND", "127.0.0.1:0", 1);
        ::setenv("NES_NET_PEER", "127.0.0.1:9", 1);
        ::setenv("NES_NET_CONNECT_TIMEOUT_MS", c.timeout, 1);
        program_test::background b = program_test::start(program_test::program_path("zorvan4"),
                                                         {program_test::standin_path(), "--frames", "60"}, dir);
        for (const char *name : {"NES_NETPLAY", "NES_NET_BIND", "NES_NET_PEER", "NES_NET_CONNECT_TIMEOUT_MS"})
            ::unsetenv(name);
        ASSERT_GT(b.pid, 0);
        // The start is done (its report printed) and, where one is due, the warning is out.
        bool waiting = program_test::wait_until(b, 60, [&] {
            return program_test::read_text(dir + "/.stdout").find("[path] report startup") != std::string::npos &&
                   program_test::read_text(dir + "/.stderr").find(c.warning) != std::string::npos;
        });
        EXPECT_TRUE(waiting) << c.timeout;
        ::kill(b.pid, c.sig);
        program_test::run_result r = program_test::finish(b, 20);
        EXPECT_EQ(r.code, 2) << c.timeout << " (-1: still waiting, killed): " << r.err;
        EXPECT_NE(
            r.err.find(std::string("nes_netplay: ") + c.name + " while waiting for the peers — leaving the match"),
            std::string::npos)
            << r.err;
        if (c.warning[0]) {
            EXPECT_EQ(r.err.find(c.warning), r.err.rfind(c.warning)) << "said once: " << r.err;
        }
        EXPECT_EQ(r.err.find("peers not connected"), std::string::npos) << r.err;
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
        {"state",
         {"--save-state", "2:state.cycstate"},
         "--save-state state.cycstate: cannot write the save state file: the file is too large for the disk"},
        {"wav", {"--wav-out", "sound.wav"}, "cannot write sound.wav"},
    };
    for (const auto &c : cases) {
        const std::string dir = program_test::scratch_dir(std::string("signals_fsize_") + c.what);
        program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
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

namespace {

uint32_t le32_at(const std::vector<uint8_t> &b, size_t at)
{
    return b.size() >= at + 4 ? program_test::le32(b, at) : 0;
}

// A streamed WAV of a run killed on the way is readable: its size fields follow the samples.
TEST(ProgramLeftovers, KilledRunLeavesAReadableWav)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("leftovers_wav");
    program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
    program_test::background b =
        program_test::start(program_test::program_path("rez_interp"),
                            {"battery.nes", "--frames", "100000000", "--wav-out", "sound.wav"}, dir);
    ASSERT_GT(b.pid, 0);
    bool sized =
        program_test::wait_until(b, 30, [&] { return le32_at(program_test::read_bytes(dir + "/sound.wav"), 40) > 0; });
    ::kill(b.pid, SIGKILL);
    program_test::finish(b, 30);
    EXPECT_TRUE(sized) << "the data size stayed 0";
    std::vector<uint8_t> wav = program_test::read_bytes(dir + "/sound.wav");
    ASSERT_GE(wav.size(), 44u);
    const uint32_t data = le32_at(wav, 40);
    EXPECT_GT(data, 0u);
    EXPECT_LE(44u + (uint64_t)data, wav.size()) << "the header promises more than the file holds";
    EXPECT_EQ(le32_at(wav, 4), data + 36);
}

// Each run keeps the newest 100 diagnostics logs of its folder (and its own).
TEST(ProgramLeftovers, DiagnosticsLogsAreKeptToTheNewestHundred)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("leftovers_logs");
    const std::string logs = dir + "/.diagnostics";
    ::mkdir(logs.c_str(), 0777);
    for (int i = 0; i < 150; i++) {
        char name[96];
        std::snprintf(name, sizeof name, "/pelnor-20000101-000000-%03d-1-1.log", i);
        program_test::write_bytes(logs + name, {'x'});
    }
    program_test::write_bytes(logs + "/notes.txt", {'k'});
    program_test::run_result r =
        program_test::run(program_test::program_path("zorvan4"), {program_test::standin_path(), "--frames", "1"}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    std::set<std::string> names = names_in(logs);
    size_t count = 0;
    for (const std::string &n : names)
        count += n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0;
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(names.count("pelnor-20000101-000000-149-1-1.log"), 1u) << "the newest stay";
    EXPECT_EQ(names.count("pelnor-20000101-000000-050-1-1.log"), 0u) << "the oldest go";
    EXPECT_EQ(names.count("notes.txt"), 1u) << "other files stay";
}

} // namespace
