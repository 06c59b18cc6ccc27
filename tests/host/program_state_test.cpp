// Timed state saves and --load-state in headless runs of the built programs: where a run goes on
// after a state load, how many frames it runs, and that it runs exactly the frames of the
// uninterrupted run.
#include "program_run.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/png_writer.h"

namespace {

using program_test::run;
using program_test::run_result;
using program_test::lines_of;
using program_test::le32;

// The frame numbers of a frame log's records, in file order; empty when the log is malformed.
std::vector<int32_t> frame_log_frames(const std::vector<uint8_t> &log)
{
    std::vector<int32_t> frames;
    if (log.size() < 12 || std::memcmp(log.data(), "CYCFRAME", 8) != 0)
        return frames;
    size_t at = 12;
    while (at < log.size()) {
        if (log.size() - at < 36)
            return {};
        const size_t record = 36 + 32 + 256 + (size_t)le32(log, at + 12) + le32(log, at + 16) + le32(log, at + 20) +
                              le32(log, at + 24) + le32(log, at + 28) + le32(log, at + 32);
        if (log.size() - at < record)
            return {};
        frames.push_back((int32_t)le32(log, at));
        at += record;
    }
    return frames;
}

// Each case runs in a scratch folder of its own, after one uninterrupted run of the stand-in to
// frame 1100 that saves states after frames 999 and 1000.
struct ProgramState : ::testing::Test {
    std::string dir;
    std::vector<std::string> full; // hash log of the uninterrupted run
    void SetUp() override
    {
        PROGRAM_REQUIRE_BUILT();
        dir = program_test::scratch_dir(std::string("state_") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        run_result r = run(program_test::program_path("zorvan4"),
                           {program_test::standin_path(), "--frames", "1100", "--hash-out", "full.txt", "--save-state",
                            "999:at1000.state", "--save-state", "1000:at1001.state"},
                           dir);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("state: saved at1000.state after frame 999\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("state: saved at1001.state after frame 1000\n"), std::string::npos) << r.out;
        full = lines_of(program_test::read_text(dir + "/full.txt"));
        ASSERT_EQ(full.size(), 1100u);
    }
};

// A state saved after frame 999 holds the machine after 1000 frames: it is the state taken at
// frame 1000, and --frames 1100 runs frames 1000..1099 from it, the same frames as the
// uninterrupted run.
TEST_F(ProgramState, StateFromFrame1000RunsExactly100FramesTo1100)
{
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--load-state", "at1000.state", "--frames", "1100", "--hash-out",
                        "resumed.txt", "--frame-log", "resumed.bin"},
                       dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("state: loaded at1000.state, continuing at frame 1000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mode=native frames=1100 "), std::string::npos) << r.out;
    const std::vector<std::string> resumed = lines_of(program_test::read_text(dir + "/resumed.txt"));
    ASSERT_EQ(resumed.size(), 100u);
    for (size_t i = 0; i < resumed.size(); i++)
        ASSERT_EQ(resumed[i], full[1000 + i]) << "frame " << 1000 + i;
    const std::vector<int32_t> logged = frame_log_frames(program_test::read_bytes(dir + "/resumed.bin"));
    ASSERT_EQ(logged.size(), 100u);
    for (size_t i = 0; i < logged.size(); i++)
        EXPECT_EQ(logged[i], (int32_t)(1000 + i));
}

// --frames names the frame at which the run stops: a state from frame 1000 is already past 600.
TEST_F(ProgramState, StateFromFrame1000RunsNothingTo600)
{
    run_result r =
        run(program_test::program_path("zorvan4"),
            {program_test::standin_path(), "--load-state", "at1000.state", "--frames", "600", "--hash-out", "none.txt"},
            dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("state: loaded at1000.state, continuing at frame 1000\n"), std::string::npos) << r.out;
    EXPECT_EQ(program_test::read_text(dir + "/none.txt"), "");
}

// A state saved after frame 1000 holds 1001 frames: the run continues with frame 1001, so that
// no frame number is run twice, and --frames 1100 runs 99 frames from it.
TEST_F(ProgramState, StateSavedAfterFrame1000ContinuesWithFrame1001)
{
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--load-state", "at1001.state", "--frames", "1100", "--hash-out",
                        "after1000.txt"},
                       dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("state: loaded at1001.state, continuing at frame 1001\n"), std::string::npos) << r.out;
    const std::vector<std::string> resumed = lines_of(program_test::read_text(dir + "/after1000.txt"));
    ASSERT_EQ(resumed.size(), 99u);
    for (size_t i = 0; i < resumed.size(); i++)
        ASSERT_EQ(resumed[i], full[1001 + i]) << "frame " << 1001 + i;
}

// A file that is not a state, a missing one, or a state of another program (the translated
// program's state given to the interpreter-only one) ends the run before any frame.
TEST_F(ProgramState, UnreadableStatesAreRefused)
{
    program_test::write_bytes(dir + "/junk.state", std::vector<uint8_t>(64, 0x5A));
    const struct {
        const char *program, *name;
    } cases[] = {{"zorvan4", "junk.state"}, {"zorvan4", "missing.state"}, {"rez_interp", "at1000.state"}};
    for (const auto &[program, name] : cases) {
        run_result r = run(
            program_test::program_path(program),
            {program_test::standin_path(), "--load-state", name, "--frames", "1100", "--hash-out", "refused.txt"}, dir);
        EXPECT_EQ(r.code, 2) << name;
        EXPECT_NE(r.err.find(std::string("--load-state ") + name + ": "), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("mode="), std::string::npos) << r.out;
    }
}

// The whole capture run, translated and interpreted: every output written and readable, the same
// hash log both ways, and the timed state continues the run with the same frames.
TEST(ProgramStateCapture, CaptureRunWithATimedSaveBothWays)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("state_capture_run");
    std::vector<std::string> hash_logs;
    for (const char *mode : {"native", "interp"}) {
        const std::string m = mode;
        std::vector<std::string> args = {program_test::standin_path(),
                                         "--frames",
                                         "600",
                                         "--hash-out",
                                         m + "_hash.txt",
                                         "--screenshot",
                                         m + "_shot.png",
                                         "--shot-every",
                                         "60",
                                         "--wav-out",
                                         m + ".wav",
                                         "--frame-log",
                                         m + "_frames.bin",
                                         "--save-state",
                                         "300:" + m + ".state"};
        if (m == "interp")
            args.push_back("--interp-only");
        run_result r = run(program_test::program_path("zorvan4"), args, dir);
        ASSERT_EQ(r.code, 0) << m << ": " << r.err;
        EXPECT_NE(r.out.find("state: saved " + m + ".state after frame 300\n"), std::string::npos) << r.out;

        for (long f = 0; f <= 600; f += 60) {
            char name[64];
            if (f < 600)
                std::snprintf(name, sizeof name, "%s_shot_%05ld.png", mode, f);
            else
                std::snprintf(name, sizeof name, "%s_shot.png", mode);
            std::vector<uint8_t> rgb;
            int w = 0, h = 0;
            char msg[256];
            ASSERT_TRUE(png_read_rgb((dir + "/" + name).c_str(), &rgb, &w, &h, msg, sizeof msg)) << name << msg;
            EXPECT_EQ(w, 256) << name;
            EXPECT_EQ(h, 240) << name;
        }

        const std::vector<uint8_t> wav = program_test::read_bytes(dir + "/" + m + ".wav");
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
        EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(le32(wav, 4), wav.size() - 8);
        EXPECT_EQ(le32(wav, 40), wav.size() - 44);
        EXPECT_NEAR((double)(wav.size() - 44) / 2, 600 * 48000 / 60.0988, 2000.0);

        const std::vector<int32_t> logged = frame_log_frames(program_test::read_bytes(dir + "/" + m + "_frames.bin"));
        ASSERT_EQ(logged.size(), 600u) << m;
        EXPECT_EQ(logged.front(), 0);
        EXPECT_EQ(logged.back(), 599);

        // The summary reports the share of natively run cycles.
        const std::string head = std::string("mode=") + (m == "native" ? "native" : "interp-only") + " frames=600 ";
        const size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << r.out;
        unsigned long long cycles = 0, native_cycles = 0;
        double share = -1;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at + head.size(), "cycles=%llu native_cycles=%llu (%lf%%)", &cycles,
                              &native_cycles, &share),
                  3)
            << r.out;
        if (m == "native")
            EXPECT_GT(share, 50.0) << r.out;
        else
            EXPECT_EQ(native_cycles, 0u) << r.out;
        hash_logs.push_back(program_test::read_text(dir + "/" + m + "_hash.txt"));
    }
    ASSERT_EQ(lines_of(hash_logs[0]).size(), 600u);
    EXPECT_EQ(hash_logs[0], hash_logs[1]);

    // The state saved after frame 300 continues with frame 301 and matches the rest of the run.
    run_result r = run(
        program_test::program_path("zorvan4"),
        {program_test::standin_path(), "--load-state", "native.state", "--frames", "600", "--hash-out", "resumed.txt"},
        dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> full = lines_of(hash_logs[0]);
    const std::vector<std::string> resumed = lines_of(program_test::read_text(dir + "/resumed.txt"));
    ASSERT_EQ(resumed.size(), 299u);
    for (size_t i = 0; i < resumed.size(); i++)
        ASSERT_EQ(resumed[i], full[301 + i]) << "frame " << 301 + i;
}

} // namespace
