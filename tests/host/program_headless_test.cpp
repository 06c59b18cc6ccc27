// Headless runs of the built programs: capture outputs, the summary, translated against
// interpreted, and unwritable outputs.
#include "program_run.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/machine_support.h"
#include "support/png_writer.h"
#include "support/wav_writer.h"

namespace {

using program_test::run;
using program_test::run_result;
using program_test::lines_of;
using program_test::le32;

// One run of 120 frames turns on all the outputs checked below at once, so they also have to work
// side by side. The output names are relative while the checks read them from dir, so the program
// has to run with dir as its working directory. The exit code is asserted first, because the files
// mean little after a failed run.
TEST(ProgramHeadless, CaptureRunWritesEveryOutput)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("headless_captures");
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(),
                        "--frames",
                        "120",
                        "--hash-out",
                        "hash.txt",
                        "--screenshot",
                        "shot.png",
                        "--shot-every",
                        "60",
                        "--wav-out",
                        "audio.wav",
                        "--frame-log",
                        "frames.bin",
                        "--frame-log-frames",
                        "10:10",
                        "--state-frame",
                        "5",
                        "--state-out",
                        "hw.txt",
                        "--mem-frame",
                        "6",
                        "--mem-out",
                        "mem.txt"},
                       dir);
    ASSERT_EQ(r.code, 0) << r.err;

    // The state and memory dumps of their frames.
    EXPECT_FALSE(program_test::read_text(dir + "/hw.txt").empty());
    EXPECT_FALSE(program_test::read_text(dir + "/mem.txt").empty());

    // Screenshots during the run (numbered) and the last picture at the path itself.
    for (const char *name : {"shot_00000.png", "shot_00060.png", "shot.png"}) {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        char msg[256];
        ASSERT_TRUE(png_read_rgb((dir + "/" + name).c_str(), &rgb, &w, &h, msg, sizeof msg)) << name << msg;
        EXPECT_EQ(w, 256);
        EXPECT_EQ(h, 240);
    }
    // Frame 120 would be the next multiple of 60, but the last frame run is 119.
    EXPECT_FALSE(program_test::exists(dir + "/shot_00120.png"));

    // The WAV header describes exactly the samples that follow it.
    std::vector<uint8_t> wav = program_test::read_bytes(dir + "/audio.wav");
    // 44 bytes is the length of the plain PCM header; the size is asserted first because the reads
    // below go up to offset 40 plus four bytes.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    // The RIFF size field counts what follows itself, so it leaves out the first 8 bytes of the
    // file. The data size at offset 40 leaves out the whole 44-byte header.
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, 24), 48000u);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    char msg[256];
    ASSERT_TRUE(wav_read_pcm16((dir + "/audio.wav").c_str(), &samples, &rate, msg, sizeof msg)) << msg;
    // 120 frames at 60.0988 frames a second and 48000 samples a second come to about 95842
    // samples. The tolerance of 2000 is roughly two and a half frames of sound, at about 799
    // samples each.
    EXPECT_NEAR((double)samples.size(), 120 * 48000 / 60.0988, 2000.0);

    // One hash line per frame, numbered from 0.
    std::vector<std::string> hashes = lines_of(program_test::read_text(dir + "/hash.txt"));
    ASSERT_EQ(hashes.size(), 120u);
    // rfind with position 0 can only match at the start of the string, so this is a "starts with"
    // test; a match further along the line gives npos and fails.
    EXPECT_EQ(hashes[0].rfind("0 trace=", 0), 0u);
    EXPECT_EQ(hashes[119].rfind("119 trace=", 0), 0u);

    // A frame-log range of 10:10 logs exactly one record.
    std::vector<uint8_t> log = program_test::read_bytes(dir + "/frames.bin");
    // 12 bytes of file header and the 36 bytes that open a record must be present before the
    // length fields below can be read.
    ASSERT_GE(log.size(), 12u + 36u);
    EXPECT_EQ(std::memcmp(log.data(), "CYCFRAME", 8), 0);
    EXPECT_EQ(le32(log, 8), 2u);
    EXPECT_EQ(le32(log, 12), 10u); // frame number of the only record
    // The record's size is a fixed part plus three lengths stored in the record itself at offsets
    // 16, 20 and 24; the 12 added to each skips the file header. The fixed part is 36 + 32 + 256 +
    // 2048 + 122880 = 125252 bytes. Demanding the exact file size rules out a second record or
    // stray bytes at the end. A change to the record layout has to be repeated here.
    const size_t record = 36 + 32 + 256 + 2048 + le32(log, 12 + 16) + le32(log, 12 + 20) + le32(log, 12 + 24) + 0x1E000;
    EXPECT_EQ(log.size(), 12 + record);

    // The summary reports the frames run and the share of natively run cycles.
    EXPECT_NE(r.out.find("mode=native frames=120 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("native_cycles="), std::string::npos);
    EXPECT_NE(r.out.find("audio: 48000 Hz, nes output stage\n"), std::string::npos) << r.out;
}

// The same program runs the same file twice, once with --interp-only, and the two hash logs must
// agree to the byte. A difference in the logs means translated and interpreted execution parted
// ways in something the hashes cover.
TEST(ProgramHeadless, InterpretedRunGivesTheSameHashLog)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("headless_interp");
    // The list ends with --hash-out on purpose: the next argument pushed becomes its file name, so
    // the name has to go in before --interp-only.
    const std::vector<std::string> base = {program_test::standin_path(), "--frames", "300", "--hash-out"};
    std::vector<std::string> native = base, interp = base;
    native.push_back("native.txt");
    interp.push_back("interp.txt");
    interp.push_back("--interp-only");
    run_result a = run(program_test::program_path("zorvan4"), native, dir);
    run_result b = run(program_test::program_path("zorvan4"), interp, dir);
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    const std::string na = program_test::read_text(dir + "/native.txt");
    // Checked before the comparison, since two empty logs would also be equal.
    EXPECT_EQ(lines_of(na).size(), 300u);
    EXPECT_EQ(na, program_test::read_text(dir + "/interp.txt"));
    EXPECT_NE(a.out.find("mode=native frames=300 "), std::string::npos);
    EXPECT_NE(b.out.find("mode=interp-only frames=300 "), std::string::npos);
    // Translated code carried the run; the interpreted run ran none of it.
    unsigned long long cycles = 0, native_cycles = 0;
    size_t at = a.out.find("mode=native frames=300 ");
    ASSERT_NE(at, std::string::npos);
    // The scan starts at the summary found above and needs cycles and native_cycles to follow the
    // frame count directly, in this order. A result of 2 means both numbers were read.
    ASSERT_EQ(std::sscanf(a.out.c_str() + at, "mode=native frames=300 cycles=%llu native_cycles=%llu", &cycles,
                          &native_cycles),
              2);
    // Equal hashes alone would also come from a run that fell back to the interpreter throughout,
    // so more than half of the cycles must be native.
    EXPECT_GT(native_cycles, cycles / 2) << a.out;
    EXPECT_NE(b.out.find(" native_cycles=0 (0.0%)\n"), std::string::npos) << b.out;
}

// Zero is a valid frame count: the program ends with code 0, still prints its summary, and leaves
// no hash lines. This run uses rez_interp.
TEST(ProgramHeadless, ZeroFramesRunsNothing)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("headless_zero");
    run_result r = run(program_test::program_path("rez_interp"),
                       {program_test::standin_path(), "--frames", "0", "--hash-out", "h.txt"}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("frames=0 cycles="), std::string::npos) << r.out;
    EXPECT_EQ(program_test::read_text(dir + "/h.txt"), "");
}

TEST(ProgramHeadless, UnwritableOutputsEndWithExitCode2)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("headless_unwritable");
    // The folders in this path are not created by the test, so opening the file for writing fails.
    const std::string bad = dir + "/no/such/folder/out";
    // Where an output belongs to one frame, frame 1 is asked for, which lies within the three
    // frames run (0 to 2), so the dump is reached. The screenshot path adds .png, and the message
    // check still matches because it looks for the path without the extension as a prefix.
    const std::vector<std::vector<std::string>> cases = {
        {"--hash-out", bad},
        {"--frame-log", bad},
        {"--wav-out", bad},
        {"--screenshot", bad + ".png"},
        {"--trace-frame", "1", "--trace-out", bad},
        {"--miss-log", bad},
        {"--state-frame", "1", "--state-out", bad},
        {"--mem-frame", "1", "--mem-out", bad},
    };
    for (const std::vector<std::string> &c : cases) {
        std::vector<std::string> args = {program_test::standin_path(), "--frames", "3"};
        args.insert(args.end(), c.begin(), c.end());
        run_result r = run(program_test::program_path("zorvan4"), args, dir);
        // c[0] is the option under test and labels the failure. EXPECT rather than ASSERT lets the
        // remaining cases run after one fails.
        EXPECT_EQ(r.code, 2) << c[0];
        EXPECT_NE(r.err.find("cannot write " + bad), std::string::npos) << c[0] << ": " << r.err;
    }
}

// A headless run draws the picture only while something it writes or keeps reads it: the span
// renderer's frame counters in the exit report show which frames were drawn, and the report's
// unobserved line says whether the picture was produced.
TEST(ProgramHeadless, PictureIsDrawnOnlyForOutputsThatReadIt)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("headless_unobserved");
    struct Case {
        std::vector<std::string> args;
        bool drawn;
    };
    // Options that need a single frame, such as the frame log of 100:100 or the memory dump of
    // frame 100, are still expected to have the whole run drawn. Sound output and the choice of
    // interpreter do not read the picture.
    const Case cases[] = {
        {{}, false},
        {{"--wav-out", "a.wav"}, false},
        {{"--interp-only"}, false},
        {{"--screenshot", "shot.png"}, true},
        {{"--hash-out", "h.txt"}, true},
        {{"--save-state", "119:s.state"}, true},
        {{"--frame-log", "f.bin", "--frame-log-frames", "100:100"}, true},
        {{"--mem-frame", "100", "--mem-out", "m.txt"}, true},
        {{"--present-out", "p.png"}, true},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {program_test::standin_path(), "--frames", "120"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run(program_test::program_path("zorvan4"), args, dir);
        const std::string what = c.args.empty() ? std::string("no output") : c.args[0];
        ASSERT_EQ(r.code, 0) << what << ": " << r.err;
        // Both streams are joined so the checks do not depend on which one carries the report.
        const std::string report = r.out + r.err;
        const size_t at = report.find(" frames_undrawn=");
        ASSERT_NE(at, std::string::npos) << what << ": " << report;
        // 16 is the length of " frames_undrawn=" with its leading space, and 14 below that of "
        // frames_drawn="; both must change with the search strings. strtoul stops at the first
        // character that is not a digit.
        const unsigned long undrawn = std::strtoul(report.c_str() + at + 16, nullptr, 10);
        const size_t drawn_at = report.find(" frames_drawn=");
        ASSERT_NE(drawn_at, std::string::npos) << what;
        const unsigned long drawn = std::strtoul(report.c_str() + drawn_at + 14, nullptr, 10);
        // The bounds leave a little slack around the 120 frames: a drawn run may count 119, and an
        // undrawn run may still draw up to 2. With a picture reader, though, not one frame may be
        // counted as undrawn.
        if (c.drawn) {
            EXPECT_EQ(undrawn, 0u) << what;
            EXPECT_GE(drawn, 119u) << what;
        } else {
            EXPECT_GE(undrawn, 110u) << what;
            EXPECT_LE(drawn, 2u) << what;
        }
        // The sound unit's line says the same of the picture: produced only when every frame
        // was drawn.
        const size_t line_at = report.find("HR_unobserved ");
        ASSERT_NE(line_at, std::string::npos) << what << ": " << report;
        // Only this one line is kept, so a picture= field elsewhere in the report cannot match. If
        // the line ends the report without a newline, substr stops at the end of the text.
        const std::string line = report.substr(line_at, report.find('\n', line_at) - line_at);
        // The expected word follows from the counters, not from the table: 118 undrawn and 2 drawn
        // give partly_undrawn, 120 undrawn and 0 drawn give undrawn.
        const char *picture = undrawn == 0 ? "produced" : drawn == 0 ? "undrawn" : "partly_undrawn";
        const size_t field = line.rfind(" picture=");
        ASSERT_NE(field, std::string::npos) << what << ": " << line;
        // The comparison takes everything from the last picture= on, so that field has to close
        // the line.
        EXPECT_EQ(line.substr(field), std::string(" picture=") + picture) << what;
    }
}

// Two runs differ only in the input script, so any difference in their hash logs comes from the
// buttons. An idle run is the baseline.
TEST(ProgramHeadless, InputScriptDrivesTheController)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("headless_input");
    program_test::write_bytes(dir + "/pad.txt", {});
    {
        // Three of these lines are steps, at frames 10, 40 and 50. The comment and the line
        // holding only a tab do not count, and leading blanks and a CR before the newline are
        // accepted.
        std::string script = "# moves\n10 1:RIGHT+DOWN\n  40 -\n\t\n50 X1: L R\r\n";
        program_test::write_bytes(dir + "/pad.txt", std::vector<uint8_t>(script.begin(), script.end()));
    }
    run_result idle = run(program_test::program_path("zorvan4"),
                          {program_test::standin_path(), "--frames", "60", "--hash-out", "idle.txt"}, dir);
    run_result moved =
        run(program_test::program_path("zorvan4"),
            {program_test::standin_path(), "--frames", "60", "--hash-out", "moved.txt", "--input", "pad.txt"}, dir);
    ASSERT_EQ(idle.code, 0) << idle.err;
    ASSERT_EQ(moved.code, 0) << moved.err;
    EXPECT_NE(moved.out.find("input: 3 steps, 0 disk events, 0 cheat commands from pad.txt\n"), std::string::npos)
        << moved.out;
    std::vector<std::string> a = lines_of(program_test::read_text(dir + "/idle.txt"));
    std::vector<std::string> b = lines_of(program_test::read_text(dir + "/moved.txt"));
    ASSERT_EQ(a.size(), 60u);
    ASSERT_EQ(b.size(), 60u);
    EXPECT_EQ(a[5], b[5]);   // before the first step
    // Frame 30 lies between the step at 10 and the next one at 40, while RIGHT and DOWN are held.
    EXPECT_NE(a[30], b[30]); // the held buttons moved the sprite

    run_result missing = run(program_test::program_path("zorvan4"),
                             {program_test::standin_path(), "--frames", "5", "--input", "missing.txt"}, dir);
    EXPECT_EQ(missing.code, 2);
    // The whole of standard error is compared, so nothing else may be printed there.
    EXPECT_EQ(missing.err, "cannot read missing.txt: no such file\n");
}

// A script line that is no step is refused with its line number, the run never starts (exit 2):
// unknown button names, a line without its frame number, a frame number past 32 bits, binary
// data. The good lines before it do not make the file a script.
TEST(ProgramHeadless, InputScriptLinesThatAreNoStepsAreRefused)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("headless_input_refused");
    std::string noise;
    // A fixed seed gives the same noise on every run, so a failure can be repeated. The arithmetic
    // wraps at 32 bits, and each byte comes from bits 16 to 23 of the state; the first one is
    // 0xDC.
    uint32_t seed = 12345;
    while (noise.size() < 100000) {
        seed = seed * 1103515245u + 12345u;
        noise += (char)(seed >> 16);
    }
    noise = "1" + noise; // begins like a step
    const struct {
        const char *name;
        std::string text;
        std::string message; // the whole first line on standard error
    } cases[] = {
        {"letters", "10 A\n20 A+B+C+D+E+F\n",
         "letters.txt:2: unknown button \"C\" (buttons: A, B, SELECT, START, UP, DOWN, LEFT, RIGHT)"},
        {"player", "# two players\n\n20 P9 A\n",
         "player.txt:3: unknown button \"P9\" (buttons: A, B, SELECT, START, UP, DOWN, LEFT, RIGHT)"},
        {"game word", "5 X1: L+A\n", // a game word has L and R only
         "game word.txt:1: unknown button \"A\" (buttons: L, R)"},
        {"huge frame", "10000000000000000000000 A\n",
         "huge frame.txt:1: frame number out of range (0 to 2147483647): 10000000000000000000000 A"},
        {"past 32 bits", "10 A\n2147483648 B\n",
         "past 32 bits.txt:2: frame number out of range (0 to 2147483647): 2147483648 B"},
        {"no frame", "10 A\nSTART at 20\n", "no frame.txt:2: not a step (a frame number comes first): START at 20"},
        {"long", "10 A\n20 " + std::string(300, 'A') + "\n", "long.txt:2: line longer than 255 characters"},
        {"256", "10 A\n# " + std::string(254, 'c') + "\n", "256.txt:2: line longer than 255 characters"},
        {"256 crlf", "10 A\r\n# " + std::string(254, 'c') + "\r\n", "256 crlf.txt:2: line longer than 255 characters"},
        {"nul", std::string("10 A\n20 B\0\n", 10), "nul.txt:2: NUL byte in the line"},
        // A cheat or disk command names its line and shows it.
        {"cheat", "10 A\n# cheats\n20 POKE 300 100\n", "cheat.txt:3: cheat: bad byte value: POKE 300 100"},
        {"disk", "10 A\n30 DISK_SPIN\n", "disk.txt:2: bad disk command: DISK_SPIN"},
        {"noise", noise, ""},
    };
    for (const auto &c : cases) {
        const std::string file = std::string(c.name) + ".txt";
        program_test::write_bytes(dir + "/" + file, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        run_result r = run(program_test::program_path("zorvan4"),
                           {program_test::standin_path(), "--frames", "5", "--input", file}, dir);
        EXPECT_EQ(r.code, 2) << c.name << ": " << r.out << r.err;
        // The "input: " line is what an accepted script prints, so its absence shows that no part
        // of the file was taken, good lines included.
        EXPECT_EQ(r.out.find("input: "), std::string::npos) << c.name;
        const std::string first = r.err.substr(0, r.err.find('\n'));
        // The noise case has no fixed message, so only the file name and colon at the start are
        // required.
        if (!c.message.empty())
            EXPECT_EQ(first, c.message) << c.name;
        else
            EXPECT_EQ(first.rfind(file + ":", 0), 0u) << c.name << ": " << first;
    }
    // The frame numbers at the ends of the range and every name in either case are steps.
    // A line of 255 characters is the longest taken.
    const std::string good =
        "0 a+b+select+start\n2147483647 UP DOWN\tLEFT+RIGHT\n3 L1: A\n4 L1:=\n# " + std::string(253, 'c') + "\r\n";
    // "# " plus 253 characters is exactly 255, and the CR after it is not counted. Frame
    // 2147483647 lies far past the five frames run and is followed by frame 3, so steps may be out
    // of reach or out of order and still count.
    program_test::write_bytes(dir + "/good.txt", std::vector<uint8_t>(good.begin(), good.end()));
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--frames", "5", "--input", "good.txt"}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    // Four steps out of five lines: the long comment is not one.
    EXPECT_NE(r.out.find("input: 4 steps, 0 disk events, 0 cheat commands from good.txt\n"), std::string::npos)
        << r.out;
}

} // namespace

namespace {

// Runs the test ROM on rez_interp and reads the totals from the printed report. Some failed tests
// are allowed, so the exit code is checked against the totals and not simply against 0.
TEST(ProgramHeadless, AccuracyCoinRunPrintsTheDriversReport)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string rom = std::string(REZ_TESTROMS_DIR) + "/AccuracyCoin/AccuracyCoin.nes";
    if (!program_test::exists(rom))
        REZ_TESTROM_MISSING("AccuracyCoin/AccuracyCoin.nes not found");
    const std::string dir = program_test::scratch_dir("headless_acccoin");
    run_result r = run(program_test::program_path("rez_interp"), {rom, "--acccoin"}, dir);
    // -1 cannot be a real count, so a number that was never read stands out.
    int passed = -1, tests = -1, failed = -1, skipped = -1, not_run = -1;
    size_t at = r.out.find("AccuracyCoin: ");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    // The result counts conversions only: 5 means all the numbers were read, but the words after
    // the last one are not checked.
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "AccuracyCoin: %d/%d passed, %d failed, %d skipped, %d not run", &passed,
                          &tests, &failed, &skipped, &not_run),
              5);
    EXPECT_EQ(tests, 141);
    // Each test must land in exactly one group; for example 135 passed, 2 failed, 3 skipped and 1
    // not run make 141.
    EXPECT_EQ(passed + failed + skipped + not_run, tests);
    // With 141 tests, at most 11 may end as something other than passed.
    EXPECT_GE(passed, 130) << "the machine passes nearly every test";
    // Skipped tests do not affect the exit code; a single failed or not-run test makes it 1.
    EXPECT_EQ(r.code, failed + not_run > 0 ? 1 : 0) << "exit code 1 reports failed or not-run tests";
    EXPECT_EQ(r.out.find(" TIMEOUT"), std::string::npos);
    std::printf("AccuracyCoin on the interpreter-only host: %d/%d passed\n", passed, tests);
}

} // namespace
