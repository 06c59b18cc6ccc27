// The window program as a player starts it: the built executables under the virtual X
// server with SDL's dummy audio driver. Without a display these tests skip.
#include "host/program_run.h"

#include <gtest/gtest.h>

#include "tests/host/window/heavy_shader.h"
#include "tests/support/stb_png_read.h"

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using program_test::run;
using program_test::run_result;

// Starts the built executables and judges them from outside, by exit code, captured stdout and
// stderr, and the files they leave in a scratch folder. SetUp has to pass before a test body runs;
// it selects the dummy audio driver and names the folder, and TearDown removes the driver setting
// again. For picture checks the program writes numbered PNGs, which numbered() names and
// load_png() decodes, so that two runs can be compared word for word. Settings, scripts and
// environment variables must be in place before a run starts, because the tests only look at its
// results afterwards.
struct ProgramWindow : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so the bodies can
        // count on a display and on both files.
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        if (!program_test::exists(program_test::program_path("zorvan4")) ||
            !program_test::exists(program_test::standin_path()))
            GTEST_SKIP() << "zorvan4 or the stand-in cartridge was not built";
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The running test's name is part of the folder name, which keeps one test's config.ini
        // and PNGs apart from another's.
        dir = program_test::scratch_dir(std::string("window_") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // gtest calls this after a skipped SetUp too; removing a variable that was not set does
    // nothing.
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
};

// Decodes a PNG into ARGB words; empty when it cannot be read.
std::vector<uint32_t> load_png(const std::string &path, int *w, int *h)
{
    int n = 0;
    // The final 4 makes stb deliver four bytes per pixel whatever the file holds, which the i * 4
    // indexing below relies on; n only receives the file's own channel count.
    unsigned char *rgba = stbi_load(path.c_str(), w, h, &n, 4);
    std::vector<uint32_t> out;
    if (!rgba)
        return out;
    // Both factors are widened first, so the product is not computed in int.
    out.resize((size_t)*w * (size_t)*h);
    // The file's alpha byte is dropped and replaced by FF: red 0x12, green 0x34, blue 0x56 become
    // 0xFF123456.
    for (size_t i = 0; i < out.size(); i++)
        out[i] = 0xFF000000u | (uint32_t)rgba[i * 4] << 16 | (uint32_t)rgba[i * 4 + 1] << 8 | rgba[i * 4 + 2];
    stbi_image_free(rgba);
    return out;
}

// Builds the file name the program gives a picture: stem "dir/w" and frame 7 make
// "dir/w_00007.png". Five digits is a minimum width, so a larger number grows longer and is not
// cut.
std::string numbered(const std::string &stem, long frame)
{
    char name[64];
    snprintf(name, sizeof name, "_%05ld.png", frame);
    return stem + name;
}

TEST_F(ProgramWindow, HiddenUncappedRunPrintsItsLinesAndWritesDefaults)
{
    // The temporary stream closes at the end of the statement, so the script is on disk before the
    // program starts. Its two lines are the "2 steps" expected below.
    std::ofstream(dir + "/pad.txt") << "10 a\n20 -\n";
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--hidden", "--uncapped", "--exit-after", "600", "--config",
                        dir + "/config.ini", "--virtual-pad", dir + "/pad.txt"},
                       dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("window_backend: video_driver="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("window benchmark: ppu="), std::string::npos) << r.out;
    // The surrounding spaces matter: without the last one, frames=6000 would match as well.
    EXPECT_NE(r.out.find(" frames=600 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("native_intervals: cycles="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[rez input] virtual controller attached (2 steps)"), std::string::npos) << r.out;
    std::string config = program_test::read_text(dir + "/config.ini");
    EXPECT_NE(config.find("WindowScale = 3"), std::string::npos) << config;
    // The benchmark figure, for the log.
    size_t at = r.out.find("window benchmark:");
    // If the line had no newline, find would return npos and the length would reach past the end,
    // which substr cuts to the rest of the text.
    if (at != std::string::npos)
        printf("%s\n", r.out.substr(at, r.out.find('\n', at) - at).c_str());
}

TEST_F(ProgramWindow, UncappedWithoutFrameLimitStopsBeforeAnythingStarts)
{
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--hidden", "--uncapped", "--config", dir + "/config.ini"}, dir);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--uncapped requires a positive --exit-after frame limit"), std::string::npos) << r.err;
    // A run that gets as far as its window prints this line, as the test above shows, so its
    // absence means the refusal came earlier.
    EXPECT_EQ(r.out.find("window_backend"), std::string::npos) << r.out;
}

TEST_F(ProgramWindow, DebugIniBesideTheProgramOpensTheControlPort)
{
    // A copy of the program in a folder of its own, with debug.ini beside it.
    fs::create_directories(dir + "/bin");
    // The copy keeps debug.ini out of the build folder, where the program started by the other
    // tests would find it too.
    std::string program = dir + "/bin/zorvan4";
    fs::copy_file(program_test::program_path("zorvan4"), program, fs::copy_options::overwrite_existing);
    // The file holds a single newline and the command line below has no --tcp, so the presence of
    // the file alone must open the port.
    std::ofstream(dir + "/bin/debug.ini") << "\n";
    run_result r = run(
        program,
        {program_test::standin_path(), "--hidden", "--uncapped", "--exit-after", "30", "--config", dir + "/config.ini"},
        dir);
    // Checked before the skip below: a run that finds the port taken must still end normally.
    EXPECT_EQ(r.code, 0) << r.err;
    if (r.err.find("[rez tcp] cannot listen on port 4370") != std::string::npos)
        GTEST_SKIP() << "port 4370 is taken on this machine";
    EXPECT_NE(r.out.find("[rez tcp] listening on 127.0.0.1:4370"), std::string::npos) << r.out;
    // A negative --tcp opens nothing, debug.ini or not.
    r = run(program,
            {program_test::standin_path(), "--hidden", "--uncapped", "--exit-after", "10", "--tcp", "-1", "--config",
             dir + "/config.ini"},
            dir);
    EXPECT_EQ(r.code, 0) << r.err;
    // Success is reported on stdout and failure to listen on stderr, so both have to lack the tag
    // to show that no attempt was made.
    EXPECT_EQ(r.out.find("[rez tcp]"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("[rez tcp]"), std::string::npos) << r.err;
}

TEST_F(ProgramWindow, ScriptedRunPresentsTheHeadlessPicturesAndSaves)
{
    std::string rom = std::string(REZ_BINARY_DIR) + "/fixtures/window_battery.nes";
    if (!program_test::exists(rom) || !program_test::exists(program_test::program_path("rez_interp")))
        GTEST_SKIP() << "rez_interp or the window_battery fixture was not built";
    std::string script = dir + "/input.txt";
    // Both runs read this one file, so the same presses fall on the same frames in each.
    std::ofstream(script) << "# presses that change the picture and the battery RAM\n"
                             "5 A\n15 -\n30 START+B\n45 -\n60 RIGHT\n75 UP+SELECT\n90 -\n";
    const int frames = 100;
    run_result h = run(program_test::program_path("rez_interp"),
                       {rom, "--headless", "--frames", std::to_string(frames), "--input", script, "--screenshot",
                        dir + "/h.png", "--shot-every", "1", "--save-file", dir + "/h.sav"},
                       dir);
    ASSERT_EQ(h.code, 0) << h.err;
    run_result w = run(program_test::program_path("rez_interp"),
                       {rom, "--hidden", "--uncapped", "--exit-after", std::to_string(frames), "--scale", "1",
                        "--window-input", script, "--present-out", dir + "/w.png", "--present-every", "1",
                        "--save-file", dir + "/w.sav", "--config", dir + "/config.ini"},
                       dir);
    ASSERT_EQ(w.code, 0) << w.err;
    // The window names a presentation after the frames run (1 on), the headless run its
    // screenshot after the frame index (0 on): presentation k shows headless frame k - 1.
    int compared = 0, distinct = 0;
    // Decoded words carry alpha FF and so differ from 0, which makes the first picture count as a
    // change. The counter counts changes of the top left pixel, not different colours: the
    // sequence red, blue, red gives 3.
    uint32_t last_colour = 0;
    // The first round compares w_00001.png with h_00000.png, the last w_00100.png with
    // h_00099.png.
    for (long k = 1; k <= frames; k++) {
        int ww = 0, wh = 0, hw = 0, hh = 0;
        std::vector<uint32_t> wp = load_png(numbered(dir + "/w", k), &ww, &wh);
        std::vector<uint32_t> hp = load_png(numbered(dir + "/h", k - 1), &hw, &hh);
        // Two unreadable files would both decode to empty vectors and compare equal, so emptiness
        // is ruled out first.
        ASSERT_FALSE(wp.empty()) << "presentation " << k;
        ASSERT_FALSE(hp.empty()) << "screenshot " << k - 1;
        ASSERT_EQ(ww, hw);
        ASSERT_EQ(wh, hh);
        ASSERT_TRUE(wp == hp) << "presentation " << k << " differs from the headless frame";
        compared++;
        if (wp[0] != last_colour)
            distinct++;
        last_colour = wp[0];
    }
    EXPECT_EQ(compared, frames);
    EXPECT_GE(distinct, 4) << "the script changed the picture";
    std::vector<uint8_t> hs = program_test::read_bytes(dir + "/h.sav");
    std::vector<uint8_t> ws = program_test::read_bytes(dir + "/w.sav");
    // Fatal on a wrong size, because hs[1] is read below.
    ASSERT_EQ(hs.size(), 8192u);
    EXPECT_TRUE(hs == ws) << "the battery saves differ";
    EXPECT_NE(hs[1], 0) << "the script's presses reached the battery RAM";
}

} // namespace

namespace {

// A shader far too heavy for the machine: after a few frames the window says so, naming the
// shader, and presents the standard output, the same pictures as a run without a shader; the
// run ends on time.
TEST_F(ProgramWindow, AFarTooHeavyShaderFallsBackToTheStandardOutput)
{
    const std::string shader = dir + "/heavy.glsl";
    std::ofstream(shader) << window_test::heavy_shader(6000);
    // The two settings files differ only in the Shader value; the empty one is the run without a
    // shader.
    std::ofstream(dir + "/shader.ini") << "[Display]\nShader = " << shader << "\n";
    std::ofstream(dir + "/plain.ini") << "[Display]\nShader = \n";
    // The stems keep the pictures of both runs apart in one folder: s_00001.png and p_00001.png.
    const struct {
        const char *config;
        const char *stem;
    } runs[] = {{"shader.ini", "s"}, {"plain.ini", "p"}};
    std::string errs[2];
    for (int i = 0; i < 2; i++) {
        // This run uses the bounded call, since a shader this slow could otherwise hold up the
        // whole test.
        run_result r =
            program_test::run_bounded(program_test::program_path("zorvan4"),
                                      {program_test::standin_path(), "--hidden", "--uncapped", "--exit-after", "60",
                                       "--scale", "1", "--present-out", dir + "/" + runs[i].stem + ".png",
                                       "--present-every", "1", "--config", dir + "/" + runs[i].config},
                                      dir, 240);
        ASSERT_EQ(r.code, 0) << runs[i].config << ": " << r.err;
        errs[i] = r.err;
    }
    // The text stops at the bracket, so what the program adds after it is not compared.
    const std::string said = "[Video shader] " + shader + " is too heavy for this machine (";
    const size_t at = errs[0].find(said);
    ASSERT_NE(at, std::string::npos) << errs[0];
    // Searching again from one character past the first hit finds a repeat if there is one.
    EXPECT_EQ(errs[0].find(said, at + 1), std::string::npos) << "said once";
    EXPECT_EQ(errs[1].find("[Video shader]"), std::string::npos) << errs[1];
    // The last pictures: the standard output in both runs.
    int compared = 0;
    // Looks only at the end of the run, after the fallback. Presentations 60 down to 50 are eleven
    // pairs; a pair with an unreadable picture is passed over, and at least five must remain to be
    // compared.
    for (long k = 60; k >= 50; k--) {
        int sw = 0, sh = 0, pw = 0, ph = 0;
        std::vector<uint32_t> s = load_png(numbered(dir + "/s", k), &sw, &sh);
        std::vector<uint32_t> p = load_png(numbered(dir + "/p", k), &pw, &ph);
        if (s.empty() || p.empty())
            continue;
        EXPECT_EQ(sw, pw);
        EXPECT_TRUE(s == p) << "presentation " << k << " is not the standard output";
        compared++;
    }
    EXPECT_GE(compared, 5);
}

} // namespace

namespace {

// The diagnostics logs a run left in its folder, read whole.
std::string diagnostics_logs(const std::string &dir)
{
    // The folder is read in no particular order, so the joined text is fit for finding a tag but
    // not for judging sequence. A missing folder makes directory_iterator throw, which fails the
    // test.
    std::string all;
    for (const auto &entry : fs::directory_iterator(dir + "/.diagnostics"))
        if (entry.path().extension() == ".log")
            all += program_test::read_text(entry.path().string());
    return all;
}

// A window run is a person's: its execution-path report goes to the diagnostics log, not the
// console, unless PELNOR_PATH_REPORT=1 asks; the profile report of every exit stays.
TEST_F(ProgramWindow, TheExecutionPathReportGoesToTheLogUnlessAsked)
{
    struct Case {
        const char *asked; // PELNOR_PATH_REPORT, null unset
        bool on_console;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}};
    for (const Case &c : cases) {
        if (c.asked)
            setenv("PELNOR_PATH_REPORT", c.asked, 1);
        else
            unsetenv("PELNOR_PATH_REPORT");
        // A folder for each case, ending in unset, 0 or 1, so that a log left by one case cannot
        // satisfy the search of the next.
        std::string run_dir =
            program_test::scratch_dir(std::string("window_path_report_") + (c.asked ? c.asked : "unset"));
        run_result r =
            run(program_test::program_path("zorvan4"),
                {program_test::standin_path(), "--hidden", "--exit-after", "30", "--config", run_dir + "/config.ini"},
                run_dir);
        // Cleared before the checks, so the setting does not leak into later tests.
        unsetenv("PELNOR_PATH_REPORT");
        EXPECT_EQ(r.code, 0) << r.err;
        for (const char *tag : {"[path] report startup", "[path] report exit"}) {
            EXPECT_EQ(r.out.find(tag) != std::string::npos, c.on_console) << tag << "\n" << r.out;
            // EXPECT_NE on two booleans demands that exactly one place holds the tag: with "1" it
            // is on the console and must be absent from the log, otherwise the reverse.
            EXPECT_NE(diagnostics_logs(run_dir).find(tag) != std::string::npos, c.on_console) << tag;
        }
        EXPECT_NE(r.out.find("HR_frames frames="), std::string::npos) << "the profile report stays";
    }
}

} // namespace
