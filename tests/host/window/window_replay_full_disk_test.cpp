// The replay recording of the window program on a full disk: its folder is a small tmpfs only
// the run sees (a mount namespace made for it), filled up while the game runs. However long the
// disk stays full, the recorder's tries leave no file behind (no empty segment, no empty or
// torn sidecar or checkpoint, no temporary); what an earlier run killed just after its
// recording began left is removed at the start; once there is room the recording resumes, and
// the replay checker re-runs every segment in the folder with every hash line matching.
//
// REZ_TEST_FULL_DISK_SECONDS sets how long the disk stays full (default 6; 50 for the long
// manual check). The game runs uncapped, so the recorder tries again every few hundred
// milliseconds. Without a display or a mount namespace the test skips.
#include "host/program_signal_run.h"
#include "tests/diagnostics/test_line_server_client.h"
#include "tests/host/window/control_port_reply.h"
#include "tests/host/window_support.h"
#include "tests/support/small_tmpfs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <stdlib.h>
#include <string>
#include <vector>

// Skips the test without a display or without the programs it runs.
#define REPLAY_PROGRAMS_REQUIRED()                                                                                     \
    do {                                                                                                               \
        if (!getenv("DISPLAY"))                                                                                        \
            GTEST_SKIP() << "no display";                                                                              \
        if (!program_test::exists(program_test::program_path("zorvan4")) ||                                            \
            !program_test::exists(program_test::program_path("rez_replay_check")) ||                                   \
            !program_test::exists(program_test::standin_path()))                                                       \
            GTEST_SKIP() << "zorvan4, rez_replay_check or the stand-in cartridge was not built";                       \
    } while (0)

namespace {

// The regular files of a folder with their sizes.
std::map<std::string, long> listing(const std::string &folder)
{
    std::map<std::string, long> out;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st {};
            if (name != "." && name != ".." && ::lstat((folder + "/" + name).c_str(), &st) == 0)
                out[name] = (long)st.st_size;
        }
        closedir(d);
    }
    return out;
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The id of a process that has ended (forked, exited and reaped).
pid_t ended_pid()
{
    pid_t p = ::fork();
    if (p == 0)
        _exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

TEST(WindowReplayFullDisk, TriesLeaveNothingAndTheCheckPassesAfterwards)
{
    REPLAY_PROGRAMS_REQUIRED();
    const std::string program = program_test::program_path("zorvan4");
    const std::string checker = program_test::program_path("rez_replay_check");
    int full_seconds = 6;
    if (const char *s = getenv("REZ_TEST_FULL_DISK_SECONDS"))
        full_seconds = std::max(1, std::min(600, atoi(s)));
    const std::string dir = program_test::scratch_dir("window_replay_full_disk");
    const std::string small = dir + "/small", replays = small + "/replays";
    ::mkdir(small.c_str(), 0777);
    ::mkdir((dir + "/.diagnostics").c_str(), 0777);
    const std::string report = dir + "/report.txt";
    const uint16_t port = window_test::free_port();
    ASSERT_NE(port, 0);
    fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        program_test::background b;
        auto quit = [&](int code, const std::string &text) { program_test::child_quit(b, report, code, text); };
        if (!small_fs::mount_tmpfs(small, 8 << 20))
            quit(77, std::string("no tmpfs could be mounted (") + strerror(errno) + ")");
        ::mkdir(replays.c_str(), 0777);
        // What a run killed just after its recording began leaves: an empty segment, part of its
        // checkpoint and its sidecars. The same of a process that still runs (this one) stays.
        const std::string dead =
            replays + "/zorvan4-replay-20260101-000000-" + std::to_string(ended_pid()) + "-000001" + ".cycreplay";
        const std::string live =
            replays + "/zorvan4-replay-20260101-000000-" + std::to_string(getpid()) + "-000001.cycreplay";
        for (const std::string &segment : {dead, live}) {
            program_test::write_bytes(segment, {});
            std::ofstream(segment + ".state", std::ios::binary) << std::string(1000, 's');
            std::ofstream(segment + ".config.ini", std::ios::binary) << "[Display]\n";
            std::ofstream(segment + ".mods.toml", std::ios::binary);
        }
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("PELNOR_REPLAY_DIR", replays.c_str(), 1);
        setenv("PELNOR_DIAGNOSTICS_DIR", (dir + "/.diagnostics").c_str(), 1);
        setenv("PELNOR_REPLAY_SEGMENT_FRAMES", "60", 1);
        setenv("PELNOR_REPLAY_HISTORY_MIB", "2", 1);
        b = program_test::start(program,
                                {program_test::standin_path(), "--hidden", "--uncapped", "--exit-after", "100000000",
                                 "--config", dir + "/config.ini", "--tcp", std::to_string(port)},
                                dir);
        if (b.pid <= 0 || !program_test::wait_until(b, 60, [&] { return program_test::port_answers(port); }))
            quit(1, "the program did not start");
        // A reply comes from the frame loop, which runs once the recorder has started.
        linetest::Client client;
        if (!client.connect(port))
            quit(10, "no connection to the control port");
        client.send("{\"cmd\":\"ping\",\"id\":1}\n");
        if (reply_of(client, 1).find("\"ok\":true") == std::string::npos)
            quit(10, "no answer to a ping");
        std::map<std::string, long> files = listing(replays);
        for (const std::string &f : {dead, dead + ".state", dead + ".config.ini", dead + ".mods.toml"})
            if (files.count(f.substr(replays.size() + 1)))
                quit(2, "the start left what an ended run left: " + f);
        for (const std::string &f : {live, live + ".state", live + ".config.ini", live + ".mods.toml"})
            if (!files.count(f.substr(replays.size() + 1)))
                quit(3, "the start removed a file of a running process: " + f);
        // Segments of this run are on the disk, then the disk fills up.
        auto written = [&] {
            for (const auto &[name, size] : listing(replays))
                if (ends_with(name, ".cycreplay") && size > 0 && name.find("-000001.cycreplay") == std::string::npos)
                    return true;
            return false;
        };
        if (!program_test::wait_until(b, 60, written))
            quit(4, "no second segment was written");
        small_fs::fill(small + "/filler");
        const std::string stopped = "[replay] recording stopped: replay file write failed: no space left on the disk";
        if (!program_test::wait_until(
                b, 30, [&] { return program_test::read_text(b.dir + "/.stderr").find(stopped) != std::string::npos; }))
            quit(5, "the recording did not stop on the full disk");
        // While the disk is full no new name appears in the folder (the write test of each try
        // excepted, which is gone again at once) and at the end nothing is left of the tries.
        const std::map<std::string, long> at_stop = listing(replays);
        const long long until = (long long)full_seconds * 1000;
        for (long long waited = 0; waited < until; waited += 100) {
            for (const auto &[name, size] : listing(replays))
                if (!at_stop.count(name) && name.rfind(".replay-write-test.tmp-", 0) != 0)
                    quit(6, "a try on the full disk left " + name + " (" + std::to_string(size) + " bytes)");
            program_test::sleep_ms(100);
        }
        for (const auto &[name, size] : listing(replays))
            if (!at_stop.count(name))
                quit(7, "left on the full disk: " + name);
        const std::string tries = program_test::read_text(b.dir + "/.stderr");
        if (tries.find(stopped) != tries.rfind(stopped))
            quit(8, "the stop was said more than once");
        ::unlink((small + "/filler").c_str());
        const std::string resumed = "[replay] recording resumed with a new segment: ";
        if (!program_test::wait_until(
                b, 30, [&] { return program_test::read_text(b.dir + "/.stderr").find(resumed) != std::string::npos; }))
            quit(9, "the recording did not resume once there was room");
        client.send("{\"cmd\":\"quit\",\"id\":2}\n");
        reply_of(client, 2);
        program_test::run_result end = program_test::finish(b, 60);
        b.pid = -1;
        if (end.code != 0)
            quit(11, "the run ended with " + std::to_string(end.code) + ": " + end.err);
        // Nothing empty and no temporary is left; the running process's files were its own.
        for (const std::string &f : {live, live + ".state", live + ".config.ini", live + ".mods.toml"})
            ::unlink(f.c_str());
        std::vector<std::string> segments;
        for (const auto &[name, size] : listing(replays)) {
            if (size == 0 && !ends_with(name, ".mods.toml"))
                quit(12, "an empty file is left: " + name);
            if (name.find(".tmp-") != std::string::npos)
                quit(13, "a temporary is left: " + name);
            if (ends_with(name, ".cycreplay"))
                segments.push_back(replays + "/" + name);
        }
        if (segments.size() < 3)
            quit(14, "too few segments: " + std::to_string(segments.size()));
        std::vector<std::string> args = {program_test::standin_path()};
        args.insert(args.end(), segments.begin(), segments.end());
        program_test::run_result check = program_test::run(checker, args, dir);
        size_t passed = 0;
        for (size_t at = check.out.find(" 0 mismatches"); at != std::string::npos;
             at = check.out.find(" 0 mismatches", at + 1))
            passed++;
        if (check.code != 0 || passed != segments.size())
            quit(15, "the replay check: exit " + std::to_string(check.code) + "\n" + check.out + check.err);
        // A damaged segment (an empty one, as an older program left) given first is named and
        // skipped; every other segment is checked all the same.
        const std::string damaged = dir + "/damaged.cycreplay";
        program_test::write_bytes(damaged, {});
        program_test::write_bytes(damaged + ".state", {});
        args.insert(args.begin() + 1, damaged);
        program_test::run_result with_damaged = program_test::run(checker, args, dir);
        size_t passed_again = 0;
        for (size_t at = with_damaged.out.find(" 0 mismatches"); at != std::string::npos;
             at = with_damaged.out.find(" 0 mismatches", at + 1))
            passed_again++;
        if (with_damaged.code != 2 || passed_again != segments.size() ||
            with_damaged.err.find(damaged + ": damaged segment") == std::string::npos)
            quit(16, "the replay check with a damaged segment first: exit " + std::to_string(with_damaged.code) + "\n" +
                         with_damaged.out + with_damaged.err);
        std::ofstream(report) << segments.size() << " segments checked\n" << check.out << with_damaged.err;
        _exit(0);
    }
    int status = 0;
    // The child's steps are bounded (each wait 30 or 60 s, the full stretch as set).
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string said = program_test::read_text(report);
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    std::printf("%s", said.c_str());
}

// A run killed just after its recording began leaves its first segment before the writer has
// flushed a byte of it; the next start removes that empty segment with its sidecars, and every
// segment it leaves passes the replay check.
TEST(WindowReplayKilled, TheNextStartRemovesTheEmptySegmentOfAKilledRun)
{
    REPLAY_PROGRAMS_REQUIRED();
    const std::string program = program_test::program_path("zorvan4");
    const std::string checker = program_test::program_path("rez_replay_check");
    const std::string dir = program_test::scratch_dir("window_replay_killed");
    const std::string replays = dir + "/replays";
    ::mkdir(replays.c_str(), 0777);
    ::mkdir((dir + "/.diagnostics").c_str(), 0777);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("PELNOR_REPLAY_DIR", replays.c_str(), 1);
    setenv("PELNOR_DIAGNOSTICS_DIR", (dir + "/.diagnostics").c_str(), 1);
    const std::vector<std::string> args = {
        program_test::standin_path(), "--hidden", "--exit-after", "100000000", "--config", dir + "/config.ini"};
    // The first segment's name appears before the writer's first flush: the kill comes then.
    std::string killed;
    for (int attempt = 0; attempt < 5 && killed.empty(); attempt++) {
        program_test::background b = program_test::start(program, args, dir);
        ASSERT_GT(b.pid, 0);
        for (int i = 0; i < 60000 && killed.empty(); i++) {
            for (const auto &[name, size] : listing(replays))
                if (ends_with(name, ".cycreplay") && size == 0)
                    killed = replays + "/" + name;
            if (killed.empty()) {
                int status = 0;
                if (::waitpid(b.pid, &status, WNOHANG) == b.pid)
                    break;
                program_test::sleep_ms(1);
            }
        }
        ::kill(b.pid, SIGKILL);
        program_test::finish(b, 10);
        if (!killed.empty() && listing(replays)[killed.substr(replays.size() + 1)] != 0)
            killed.clear(); // the writer was quicker than the kill: the segment holds its start
        for (const auto &[name, size] : listing(replays))
            if (killed.empty())
                ::unlink((replays + "/" + name).c_str());
    }
    if (killed.empty()) {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("PELNOR_REPLAY_DIR");
        unsetenv("PELNOR_DIAGNOSTICS_DIR");
        GTEST_SKIP() << "the writer wrote the first segment before every kill";
    }
    const uint16_t port = window_test::free_port();
    ASSERT_NE(port, 0);
    std::vector<std::string> again = args;
    again.push_back("--tcp");
    again.push_back(std::to_string(port));
    program_test::background b = program_test::start(program, again, dir);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("PELNOR_REPLAY_DIR");
    unsetenv("PELNOR_DIAGNOSTICS_DIR");
    ASSERT_GT(b.pid, 0);
    ASSERT_TRUE(program_test::wait_until(b, 60, [&] { return program_test::port_answers(port); }));
    // A reply comes from the frame loop, which runs once the recorder has started.
    linetest::Client client;
    ASSERT_TRUE(client.connect(port));
    client.send("{\"cmd\":\"ping\",\"id\":1}\n");
    EXPECT_NE(reply_of(client, 1).find("\"ok\":true"), std::string::npos);
    const std::string name = killed.substr(replays.size() + 1);
    for (const auto &[file, size] : listing(replays))
        EXPECT_NE(file.rfind(name, 0), 0u) << file << " of the killed run is left";
    client.send("{\"cmd\":\"quit\",\"id\":2}\n");
    EXPECT_NE(reply_of(client, 2).find("\"ok\":true"), std::string::npos);
    program_test::run_result end = program_test::finish(b, 60);
    EXPECT_EQ(end.code, 0) << end.err;
    std::vector<std::string> check = {program_test::standin_path()};
    for (const auto &[file, size] : listing(replays))
        if (ends_with(file, ".cycreplay"))
            check.push_back(replays + "/" + file);
    ASSERT_GE(check.size(), 2u);
    program_test::run_result r = program_test::run(checker, check, dir);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
}

} // namespace
