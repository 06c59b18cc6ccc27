// Timed state saves and --load-state in headless runs of the built programs: where a run goes on
// after a state load, how many frames it runs, and that it runs exactly the frames of the
// uninterrupted run.
#include "program_run.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using program_test::run;
using program_test::run_result;

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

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
                           {program_test::standin_path(), "--frames", "1100", "--hash-out", "full.txt",
                            "--save-state", "999:at1000.state", "--save-state", "1000:at1001.state"},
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
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--load-state", "at1000.state", "--frames", "600", "--hash-out",
                        "none.txt"},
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
        run_result r = run(program_test::program_path(program),
                           {program_test::standin_path(), "--load-state", name, "--frames", "1100", "--hash-out",
                            "refused.txt"},
                           dir);
        EXPECT_EQ(r.code, 2) << name;
        EXPECT_NE(r.err.find(std::string("--load-state ") + name + ": "), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("mode="), std::string::npos) << r.out;
    }
}

} // namespace
