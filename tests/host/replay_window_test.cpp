// Replay recording of a real window run: the window program runs 1,500 frames of the stand-in
// cartridge under the virtual X server, driven by an input script and, through the control
// port, a state save and load and a width change. Every segment's reason must
// be one of the recorder's, and the checker must re-run every segment from its checkpoint with
// every hash line reproduced. Without a display the test skips.
#include "host/program_run.h"

#include "diagnostics/test_line_server_client.h"
#include "tests/host/window_support.h"
#include "tests/support/replay_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using rez_test::replay_header_value;

// A child process of this test (started with fork and exec), waited for with a bound.
struct Child {
    // A value of -1 means there is no child to signal or reap. wait() and stop() put it back after
    // reaping, so the destructor cannot signal a process that has since been given the same
    // number.
    pid_t pid = -1;
    ~Child() { stop(); }
    bool start(const std::string &program, const std::vector<std::string> &args, const std::string &dir)
    {
        pid = ::fork();
        if (pid == 0) {
            // The forked copy leaves through _exit, not exit, so it runs no exit handlers and
            // flushes no stdio buffers inherited from the test process.
            if (::chdir(dir.c_str()) != 0)
                _exit(126);
            if (!std::freopen((dir + "/.stdout").c_str(), "w", stdout) ||
                !std::freopen((dir + "/.stderr").c_str(), "w", stderr))
                _exit(126);
            // These pointers borrow from program and args, which stay alive until execv replaces
            // the process. The closing null pointer marks the end of the list for execv.
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(program.c_str()));
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            _exit(127);
        }
        // True means only that the fork succeeded. A failed chdir or redirect shows up later as
        // exit code 126 from wait(), and a failed exec as 127.
        return pid > 0;
    }
    // The exit code, or -1 when it did not end normally within the bound (it is then killed).
    int wait(int seconds)
    {
        // Polls about 20 times a second, so wait(300) makes at most 6000 checks of 50 ms each.
        for (int i = 0; pid > 0 && i < seconds * 20; i++) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Reached on a timeout, and also when there was no child to begin with, where stop() does
        // nothing.
        stop();
        return -1;
    }
    // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows can reap the child
    // and leave no zombie. Calling it again is harmless.
    void stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

using window_test::free_port;

// Sends one request and waits (bounded) for the reply line with its id.
std::string request(linetest::Client &c, int id, const std::string &fields, int seconds = 120)
{
    std::string line = "{\"id\":" + std::to_string(id) + "," + fields + "}\n";
    if (!c.send(line))
        return "";
    // The comma after the number keeps id 1 from matching a reply with id 12. It also means that
    // the reply must carry another field after its id.
    std::string tag = "\"id\":" + std::to_string(id) + ",";
    for (int i = 0; i < seconds * 100; i++) {
        c.drain();
        for (const std::string &l : c.lines())
            if (l.find(tag) != std::string::npos)
                return l;
        // Checked after the lines are searched, so a reply that arrived just before the connection
        // closed is still found.
        if (c.closed())
            return "";
        pl_socket_wait(c.socket(), 1, 0, 10);
    }
    return "";
}

// Counts lines that begin with "H " by looking for the newline before them, so such a line at the
// very start of the text would not be counted.
size_t hash_lines(const std::string &text)
{
    size_t n = 0;
    for (size_t at = text.find("\nH "); at != std::string::npos; at = text.find("\nH ", at + 1))
        n++;
    return n;
}

TEST(ReplayWindow, StateLoadAndWidthChangeGiveSegmentsThatReplayExactly)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    PROGRAM_REQUIRE_BUILT();
    std::string checker = std::string(REZ_BINARY_DIR) + "/host/programs/rez_replay_check";
    if (!program_test::exists(checker))
        GTEST_SKIP() << "rez_replay_check was not built";
    std::string dir = program_test::scratch_dir("replay_window");
    std::string replays = dir + "/replays";
    fs::create_directories(replays);
    fs::create_directories(dir + "/.diagnostics");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the program starts.
    std::ofstream(dir + "/input.txt") << "10 A\n40 -\n120 RIGHT\n200 -\n260 START+B\n300 -\n700 UP\n760 -\n";
    uint16_t port = free_port();
    ASSERT_NE(port, 0);

    // Set in the test process because the child inherits its environment through fork and execv.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("PELNOR_REPLAY_DIR", replays.c_str(), 1);
    setenv("PELNOR_DIAGNOSTICS_DIR", (dir + "/.diagnostics").c_str(), 1);
    // Its destructor kills the program if a failed ASSERT below returns early.
    Child program;
    bool started = program.start(program_test::program_path("zorvan4"),
                                 {program_test::standin_path(), "--hidden", "--uncapped", "--exit-after", "1500",
                                  "--paused", "--tcp", std::to_string(port), "--window-input", dir + "/input.txt",
                                  "--config", dir + "/config.ini"},
                                 dir);
    // The child already has its own copy, so this affects only processes started later, such as
    // the checker.
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("PELNOR_REPLAY_DIR");
    unsetenv("PELNOR_DIAGNOSTICS_DIR");
    ASSERT_TRUE(started);

    linetest::Client client;
    bool connected = false;
    // The program needs time to start listening, so connecting is retried up to 300 times, with
    // about 15 seconds of sleep in total.
    for (int i = 0; i < 300 && !connected; i++) {
        connected = client.connect(port);
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(connected) << program_test::read_text(dir + "/.stderr");

    std::string state = dir + "/mid.cycstate";
    std::string r = request(client, 1, "\"cmd\":\"step\",\"frames\":300");
    ASSERT_NE(r.find("\"ok\":true"), std::string::npos) << r;
    r = request(client, 2, "\"cmd\":\"save_state\",\"path\":\"" + state + "\"");
    ASSERT_NE(r.find("\"frame\":300"), std::string::npos) << r;
    r = request(client, 3, "\"cmd\":\"step\",\"frames\":200");
    ASSERT_NE(r.find("\"frame\":500"), std::string::npos) << r;
    // Loading takes the frame number back from 500 to 300, so the frames from 300 on are run a
    // second time.
    r = request(client, 4, "\"cmd\":\"load_state\",\"path\":\"" + state + "\"");
    ASSERT_NE(r.find("\"frame\":300"), std::string::npos) << r;
    r = request(client, 5, "\"cmd\":\"step\",\"frames\":100");
    ASSERT_NE(r.find("\"frame\":400"), std::string::npos) << r;
    r = request(client, 6, "\"cmd\":\"video\",\"mode\":\"16:9\"");
    ASSERT_NE(r.find("\"mode\":\"16:9\""), std::string::npos) << r;
    // The last steps reach the frame limit; the program ends on its own.
    client.send("{\"id\":7,\"cmd\":\"step\",\"frames\":1100}\n");
    // The reply to request 7 is not awaited, since 400 + 1100 reaches the limit of 1500 and the
    // program exits.
    int code = program.wait(300);
    ASSERT_EQ(code, 0) << program_test::read_text(dir + "/.stderr");
    std::string out = program_test::read_text(dir + "/.stdout");
    EXPECT_NE(out.find("[replay] 1700 frames in "), std::string::npos) << out;

    std::vector<std::string> files = rez_test::replay_segments(replays);
    // At least one segment each for the start, the state load, the settings change and the segment
    // length.
    ASSERT_GE(files.size(), 4u);
    const std::set<std::string> known = {"start",
                                         "segment length",
                                         "frames skipped or machine replaced",
                                         "save state loaded",
                                         "settings changed",
                                         "recording resumed"};
    std::vector<std::string> whys;
    size_t hashes = 0;
    for (const std::string &f : files) {
        std::string text = program_test::read_text(f);
        std::string why = replay_header_value(text, "WHY");
        EXPECT_TRUE(known.count(why)) << f << ": " << why;
        whys.push_back(why);
        hashes += hash_lines(text);
    }
    EXPECT_EQ(whys.front(), "start");
    EXPECT_NE(std::find(whys.begin(), whys.end(), "save state loaded"), whys.end());
    EXPECT_NE(std::find(whys.begin(), whys.end(), "settings changed"), whys.end());
    EXPECT_NE(std::find(whys.begin(), whys.end(), "segment length"), whys.end());
    // One hash line per frame run, not per frame number: 300 + 200 + 100 + 1100 = 1700, which is
    // 200 more than the final frame 1500 because of the load.
    EXPECT_EQ(hashes, 1700u);
    // The width changed before the last 1100 frames, so the last segment must carry the new video
    // setting.
    EXPECT_NE(program_test::read_text(files.back()).find("\nVIDEO 1 426 "), std::string::npos);

    std::vector<std::string> args = {program_test::standin_path()};
    args.insert(args.end(), files.begin(), files.end());
    program_test::run_result check = program_test::run(checker, args, dir);
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    // The leading space in the search text keeps "10 mismatches" from counting as zero. Comparing
    // the count with the number of files also catches a segment that the checker passed over.
    size_t lines = 0;
    for (size_t at = check.out.find(" 0 mismatches"); at != std::string::npos;
         at = check.out.find(" 0 mismatches", at + 1))
        lines++;
    EXPECT_EQ(lines, files.size()) << check.out;
    // Print the segment list for the log.
    for (size_t i = 0; i < whys.size(); i++)
        printf("segment %zu: %s\n", i + 1, whys[i].c_str());
}

} // namespace
