// Headless runs of the built programs through the session glue: every frame reaches the
// session's frame end (the diagnostics log's heartbeat), the RAM-code capture log and the RAM
// view list are really written, presentation pictures come from the picture composition with its
// counters, and the mod catalog opens for --mods-root.
#include "program_run.h"

#include "platform/pl_digest.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/png_writer.h"

namespace {

using program_test::run;
using program_test::run_result;
using program_test::lines_of;

// The text of the run's diagnostics log (the one log file in dir/.diagnostics).
std::string diagnostics_log(const std::string &dir)
{
    // With several logs in the folder the one readdir returns last wins, so a caller needs a
    // folder that has seen a single run. A missing folder or one without a log gives an empty
    // text, which the callers assert against.
    std::string found;
    if (DIR *d = ::opendir((dir + "/.diagnostics").c_str())) {
        while (dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            // The size test has to come first: for names such as "." and ".." the subtraction
            // would wrap round to a huge start position, and compare() throws when the start lies
            // past the end.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
                found = dir + "/.diagnostics/" + name;
        }
        ::closedir(d);
    }
    return found.empty() ? std::string() : program_test::read_text(found);
}

// Lines of text that begin with prefix.
size_t count_prefixed(const std::string &text, const std::string &prefix)
{
    size_t n = 0;
    // rfind with position 0 can match at the start of the line and nowhere else, so this is a
    // prefix test: "data 1" counts for "data ", while a line that has "data " further in does not.
    for (const std::string &line : lines_of(text))
        if (line.rfind(prefix, 0) == 0)
            n++;
    return n;
}

TEST(ProgramSession, EveryFrameReachesTheSessionsFrameEnd)
{
    PROGRAM_REQUIRE_BUILT();
    for (const char *program : {"zorvan4", "rez_interp"}) {
        // A folder per program keeps the logs apart, since diagnostics_log expects to find one
        // log.
        const std::string dir = program_test::scratch_dir(std::string("session_heartbeat_") + program);
        // One frame past 600 keeps the exit line apart from the last heartbeat: an exit line that
        // merely repeated the heartbeat's number would say 600 and fail the check for 601.
        run_result r = run(program_test::program_path(program), {program_test::standin_path(), "--frames", "601"}, dir);
        ASSERT_EQ(r.code, 0) << program << ": " << r.err;
        const std::string log = diagnostics_log(dir);
        ASSERT_FALSE(log.empty()) << program << ": no diagnostics log";
        // The session reports frames 1, 300 and 600 (the frame counter after each frame) and the
        // exit line carries the last frame it reported.
        EXPECT_NE(log.find("heartbeat frame=1 cycles="), std::string::npos) << log;
        EXPECT_NE(log.find("heartbeat frame=300 cycles="), std::string::npos) << log;
        EXPECT_NE(log.find("heartbeat frame=600 cycles="), std::string::npos) << log;
        // The trailing space limits the match to frame 2 itself, not 20 or 200. A session that
        // logged a heartbeat after each frame would be caught here.
        EXPECT_EQ(log.find("heartbeat frame=2 "), std::string::npos) << log;
        EXPECT_NE(log.find("exit code=0 frame=601 cycles="), std::string::npos) << log;
        // This line is expected although no mods folder was given.
        EXPECT_NE(log.find("starting selected mod plugins"), std::string::npos) << log;
    }
}

// The first run starts from an empty folder and fixes what the capture log must hold; the second
// run with the same arguments finds that file and must add its counts to it.
TEST(ProgramSession, CaptureLogRecordsTheRamCodeAndMergesAcrossRuns)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("session_capture");
    const std::vector<std::string> args = {
        program_test::standin_path(), "--frames", "60", "--capture-log", "capture.txt", "--ram-view-list", "views.txt"};
    run_result a = run(program_test::program_path("zorvan4"), args, dir);
    ASSERT_EQ(a.code, 0) << a.err;
    // The text is kept in memory because the second run replaces the file, and both versions are
    // compared at the end.
    const std::string first = program_test::read_text(dir + "/capture.txt");
    const std::vector<std::string> lines = lines_of(first);
    // The header names the translated program (the stand-in's own name).
    ASSERT_GE(lines.size(), 4u) << first;
    EXPECT_EQ(lines[0], "# RAM code that ran on the interpreter with no compiled view (cycle backend).");
    EXPECT_EQ(lines[1], "# Written by standin --capture-log (merged across runs); game.toml [game] "
                        "cycle_capture_file.");
    // The stand-in copies a routine to $0300 and runs it there every frame.
    const size_t insns = count_prefixed(first, "insn ");
    EXPECT_GT(insns, 0u) << first;
    EXPECT_NE(first.find("insn 03"), std::string::npos) << first;
    EXPECT_GT(count_prefixed(first, "code 0000 "), 0u) << first;
    EXPECT_GT(count_prefixed(first, "data "), 0u) << first;
    unsigned long long ran = 0;
    long variants = 0;
    const size_t at = a.out.find("capture-log: ");
    // The position is added to a pointer below, so a missing summary line has to end the test
    // here.
    ASSERT_NE(at, std::string::npos) << a.out;
    // sscanf returns how many conversions it stored; 2 means that both numbers were read and may
    // be used.
    ASSERT_EQ(std::sscanf(a.out.c_str() + at,
                          "capture-log: %llu RAM instructions ran with no view this run; %ld "
                          "instruction variants -> capture.txt",
                          &ran, &variants),
              2)
        << a.out;
    // The routine runs in each of the 60 frames, so a total of 60 or less would mean no more than
    // one instruction a frame.
    EXPECT_GT(ran, 60u);
    // The two numbers agree because the folder started empty: the file holds this run's variants
    // and nothing merged from before.
    EXPECT_EQ((size_t)variants, insns);

    // The view list: its header and no view (this build carries none).
    EXPECT_EQ(program_test::read_text(dir + "/views.txt"),
              "# RAM views: index hash first-last entries folded-bytes runs state\n");

    // A second identical run merges: the same instructions, each count doubled.
    run_result b = run(program_test::program_path("zorvan4"), args, dir);
    ASSERT_EQ(b.code, 0) << b.err;
    const std::string second = program_test::read_text(dir + "/capture.txt");
    // A second run that appended its lines instead of merging them would give twice this number.
    EXPECT_EQ(count_prefixed(second, "insn "), insns);
    // The insn lines are paired by their position in the file, so the comparison also requires
    // both runs to write them in the same order.
    std::vector<std::string> one, two;
    for (const std::string &l : lines_of(first))
        if (l.rfind("insn ", 0) == 0)
            one.push_back(l);
    for (const std::string &l : lines_of(second))
        if (l.rfind("insn ", 0) == 0)
            two.push_back(l);
    ASSERT_EQ(one.size(), two.size());
    for (size_t i = 0; i < one.size(); i++) {
        // The count is the field after the last space, and what stands before it identifies the
        // instruction. The prefix "insn " contains a space, so rfind finds one in each line. If
        // the first file's count is 60, the second must carry the same text before the space and
        // 120 after it.
        const size_t space1 = one[i].rfind(' '), space2 = two[i].rfind(' ');
        EXPECT_EQ(one[i].substr(0, space1), two[i].substr(0, space2));
        EXPECT_EQ(2 * std::stoull(one[i].substr(space1 + 1)), std::stoull(two[i].substr(space2 + 1))) << two[i];
    }
}

TEST(ProgramSession, UnwritableCaptureOutputsEndWithExitCode2)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("session_capture_unwritable");
    // The parent folders do not exist, and opening a file does not create them. The write
    // therefore fails for root too, which a folder with its write permission removed would not
    // ensure.
    const std::string bad = dir + "/no/such/folder/out.txt";
    for (const char *option : {"--capture-log", "--ram-view-list", "--present-out"}) {
        run_result r = run(program_test::program_path("rez_interp"),
                           {program_test::standin_path(), "--frames", "3", option, bad}, dir);
        EXPECT_EQ(r.code, 2) << option;
        EXPECT_NE(r.err.find("cannot write " + bad), std::string::npos) << option << ": " << r.err;
    }
    // A capture log that exists is kept as it was when it cannot be replaced.
    const std::string keep = dir + "/keep.txt";
    program_test::write_bytes(keep, {'o', 'l', 'd', '\n'});
    ::chmod(dir.c_str(), 0555);
    // The run works in /tmp because spawn creates .stdout and .stderr in the working folder, which
    // dir refuses at this moment; keep is an absolute path for the same reason. Mode 0555 stops
    // new files and renames in the folder, while keep.txt itself could still be opened for
    // writing, so the expected failure depends on the log being replaced by a new file.
    run_result r = run(program_test::program_path("rez_interp"),
                       {program_test::standin_path(), "--frames", "3", "--capture-log", keep}, "/tmp");
    ::chmod(dir.c_str(), 0755);
    // Permission bits do not stop root, so the run may well succeed there and nothing can be
    // expected of it. The mode is already back at 0755, which lets the next scratch_dir empty the
    // folder.
    if (::geteuid() != 0) {
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("cannot write " + keep), std::string::npos) << r.err;
        EXPECT_EQ(program_test::read_text(keep), "old\n");
    }
}

TEST(ProgramSession, PresentationsComeFromThePictureComposition)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("session_present");
    // Both picture series use the same interval, so each presentation has a screenshot of the same
    // frame to be compared with.
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--frames", "30", "--present-out", "p.png", "--present-every",
                        "10", "--screenshot", "s.png", "--shot-every", "10"},
                       dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // Frames 0, 10 and 20 (the summary comes before the final picture): three stock pictures
    // passed through, each counted once per frame.
    EXPECT_NE(r.out.find("present: width 256 (stock), 0 composed, 0 pillarboxed, 3 native\n"), std::string::npos)
        << r.out;
    // The frame number goes before the extension in five digits: p.png at frame 10 becomes
    // p_00010.png.
    for (const char *frame : {"00000", "00010", "00020"}) {
        std::vector<uint8_t> p, s;
        int pw = 0, ph = 0, sw = 0, sh = 0;
        char msg[256];
        // A failed read must end the test, because two pictures left empty would compare as equal.
        ASSERT_TRUE(png_read_rgb((dir + "/p_" + frame + ".png").c_str(), &p, &pw, &ph, msg, sizeof msg)) << msg;
        ASSERT_TRUE(png_read_rgb((dir + "/s_" + frame + ".png").c_str(), &s, &sw, &sh, msg, sizeof msg)) << msg;
        EXPECT_EQ(pw, 256);
        EXPECT_EQ(ph, 240);
        EXPECT_TRUE(p == s) << "presentation " << frame << " differs from the frame";
    }
    // The names without a number are the pictures written at the end of the run, which is why the
    // summary above counts 3 and not 4.
    std::vector<uint8_t> last, shot;
    int w = 0, h = 0;
    char msg[256];
    ASSERT_TRUE(png_read_rgb((dir + "/p.png").c_str(), &last, &w, &h, msg, sizeof msg)) << msg;
    ASSERT_TRUE(png_read_rgb((dir + "/s.png").c_str(), &shot, &w, &h, msg, sizeof msg)) << msg;
    EXPECT_TRUE(last == shot);
}

TEST(ProgramSession, ReplayGeometryWidensThePresentations)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("session_replay_video");
    // The second number of --replay-video is the picture width, which the summary and the files
    // must both show as 426.
    run_result r =
        run(program_test::program_path("zorvan4"),
            {program_test::standin_path(), "--frames", "20", "--replay-exact", "--replay-video", "1,426,0,0",
             "--present-out", "p.png", "--present-every", "10", "--screenshot", "s.png", "--shot-every", "10"},
            dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // Frames 0 and 10 (the summary comes before the final picture): the native frame centred in
    // a 16:9 picture.
    EXPECT_NE(r.out.find("present: width 426 (16:9), 0 composed, 2 pillarboxed, 0 native\n"), std::string::npos)
        << r.out;
    for (const char *frame : {"00000", "00010"}) {
        std::vector<uint8_t> p, s;
        int pw = 0, ph = 0, sw = 0, sh = 0;
        char msg[256];
        ASSERT_TRUE(png_read_rgb((dir + "/p_" + frame + ".png").c_str(), &p, &pw, &ph, msg, sizeof msg)) << msg;
        ASSERT_TRUE(png_read_rgb((dir + "/s_" + frame + ".png").c_str(), &s, &sw, &sh, msg, sizeof msg)) << msg;
        // The loops below index the pixels by these sizes, so a wrong size has to stop the test
        // before they run.
        ASSERT_EQ(pw, 426);
        ASSERT_EQ(ph, 240);
        ASSERT_EQ(sw, 256);
        // The results are gathered over the whole picture, so a wrong one gives one failure
        // instead of one for each pixel.
        bool centred = true, black = true;
        for (int y = 0; y < 240; y++) {
            for (int x = 0; x < 426; x++) {
                // Pixels are three bytes each, row after row. The frame starts at column (426 -
                // 256) / 2 = 85, so columns 85 to 340 hold it and 85 columns on either side are
                // black. At x = 85, y = 1 the presentation's offset is (426 + 85) * 3 = 1533 and
                // the screenshot's is 256 * 3 = 768.
                const uint8_t *px = &p[((size_t)y * 426 + (size_t)x) * 3];
                if (x >= 85 && x < 85 + 256)
                    centred = centred && std::memcmp(px, &s[((size_t)y * 256 + (size_t)(x - 85)) * 3], 3) == 0;
                else
                    black = black && px[0] == 0 && px[1] == 0 && px[2] == 0;
            }
        }
        EXPECT_TRUE(centred) << frame;
        EXPECT_TRUE(black) << frame;
    }
}

TEST(ProgramSession, ReplayPresentationRequestsAreChecked)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("session_replay_refused");
    // The first row is one off the width 426 that the test above runs with. The fourth repeats
    // that test's accepted geometry but leaves out --replay-exact, so there the missing option is
    // what gets it refused.
    const struct {
        std::vector<std::string> args;
        const char *line;
    } cases[] = {
        {{"--replay-exact", "--replay-video", "1,427,0,0"}, "--replay-video: invalid geometry\n"},
        {{"--replay-exact", "--replay-video", "4,426,1920,0"}, "--replay-video: invalid geometry\n"},
        {{"--replay-exact", "--replay-video", "5,426,0,0"}, "--replay-video: invalid geometry\n"},
        {{"--frames", "5", "--replay-video", "1,426,0,0"}, "--replay-video: invalid geometry\n"},
        // This build's game offers no view modes.
        {{"--replay-exact", "--replay-view", "0"}, "--replay-view: unavailable view mode\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {program_test::standin_path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run(program_test::program_path("zorvan4"), args, dir);
        EXPECT_EQ(r.code, 2) << c.line;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        // Standard output must not contain "mode=", so the refusal has to come before whatever
        // prints it.
        EXPECT_EQ(r.out.find("mode="), std::string::npos) << r.out;
    }
    // The counterpart to the refusals: here 4 as the first number is accepted, with both of the
    // last two numbers set.
    run_result ok = run(
        program_test::program_path("zorvan4"),
        {program_test::standin_path(), "--frames", "2", "--replay-exact", "--replay-video", "4,574,3440,1440"}, dir);
    EXPECT_EQ(ok.code, 0) << ok.err;
}

TEST(ProgramSession, ModsRootOpensTheModCatalog)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("session_mods");
    ::mkdir((dir + "/mods").c_str(), 0777);
    // The mods folder is empty, and the catalog must still report that it is ready.
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--frames", "5", "--mods-root", dir + "/mods"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string log = diagnostics_log(dir);
    // The stand-in plays the game's part with its own image: its CRC-32 after the header.
    const std::vector<uint8_t> rom = program_test::read_bytes(program_test::standin_path());
    // Without this check the subtraction below would wrap round for a file shorter than the
    // 16-byte header.
    ASSERT_GT(rom.size(), 16u);
    char target[16];
    // The log is searched for eight lower-case hex digits with leading zeros, so a checksum of
    // 0x1a2b has to appear as 00001a2b.
    std::snprintf(target, sizeof target, "%08x", pl_crc32(rom.data() + 16, rom.size() - 16));
    EXPECT_NE(log.find(std::string("mod catalog ready game=zorvan-4-usa target_crc32=") + target), std::string::npos)
        << log;
    EXPECT_NE(log.find("starting selected mod plugins"), std::string::npos) << log;
}

} // namespace
