// The flat diagnostics interface, driven as the replay recorder drives it, and the
// bug-report archives it asks for, checked with ZIP readers written elsewhere.
#include "diagnostics/session.h"
#include "diagnostics/session_c.h"

#include "diag_temp_dir.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using diagtest::read_file;
using diagtest::TempDir;
using diagtest::write_file;
namespace fs = std::filesystem;

namespace {

// Holds a variable for one scope. The destructor removes it instead of putting back an earlier
// value, so use names that nothing else in the process relies on. The name is kept as a pointer
// and must outlive the guard; the callers here pass literals.
struct EnvGuard {
    const char *name;
    EnvGuard(const char *n, const char *value) : name(n) { setenv(n, value, 1); }
    ~EnvGuard() { unsetenv(name); }
};

// Runs a shell command; returns its exit status and fills out with what it printed.
int run(const std::string &command, std::string *out = nullptr)
{
    // Standard error is folded into the captured text, so a failing tool's message shows up in the
    // assertion output of the callers.
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    std::array<char, 4096> buf;
    size_t n;
    // Appending by count keeps NUL bytes of binary output. Reading to the end before pclose also
    // keeps the child from blocking on a full pipe.
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        text.append(buf.data(), n);
    int status = pclose(p);
    if (out)
        *out = text;
    // A child ended by a signal gives -1, the same as a failed popen, so callers need only compare
    // with 0. After a failed popen, out keeps its old content.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(const char *name) { return run(std::string("command -v ") + name) == 0; }

// Entry listing by Python's zipfile module: "name|size|method|date" per line.
std::string python_listing(const std::string &zip)
{
    std::string out;
    // The \n escapes become real line breaks inside the shell's double quotes; Python needs them
    // because a for statement cannot follow other statements on one line. The archive path travels
    // as sys.argv[1] in single quotes, so it must not contain a single quote itself.
    int rc = run("python3 -c \"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nfor i in z.infolist(): "
                 "print('%s|%d|%d|%s' % (i.filename, i.file_size, i.compress_type, i.date_time))\" '" +
                     zip + "'",
                 &out);
    EXPECT_EQ(0, rc) << out;
    return out;
}

std::string python_read(const std::string &zip, const std::string &entry)
{
    std::string out;
    // Writing through sys.stdout.buffer passes the entry's bytes on without text encoding, which
    // lets callers compare binary entries such as the screenshot byte for byte.
    int rc = run("python3 -c \"import sys, "
                 "zipfile\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\" '" +
                     zip + "' '" + entry + "'",
                 &out);
    EXPECT_EQ(0, rc) << out;
    return out;
}

void check_with_outside_readers(const std::string &zip)
{
    std::string out;
    EXPECT_EQ(0, run("python3 -m zipfile -t '" + zip + "'", &out)) << out;
    EXPECT_EQ(0, run("unzip -t '" + zip + "'", &out)) << out;
    // Each run call replaces out, so this looks at the text printed by unzip and not at Python's.
    EXPECT_NE(std::string::npos, out.find("No errors detected")) << out;
}

// Rebuilds the session's file name from the name "run", a number padded to six digits and the
// extension set in the test below: 5 gives run-000005.cycreplay.
std::string seg_name(uint32_t n)
{
    char b[64];
    snprintf(b, sizeof b, "run-%06u.cycreplay", n);
    return b;
}

// Plays one long recording and then checks what is left on disk. The steps depend on each other:
// segment numbers, eviction and the archive's entries all follow from the exact count of segments
// and checkpoint bytes before them, so a change to one size or loop shifts the later expectations.
TEST(FlatSession, RecorderCallingOrderWithGapEvictionAndReport)
{
    if (!have_tool("python3") || !have_tool("unzip"))
        GTEST_SKIP() << "python3 and unzip are needed (scripts/setup)";
    TempDir dir;
    // 1. Folder from the environment, prepared.
    std::string wanted = dir.file("nested/diag/");
    EnvGuard folder_var("REZ_TEST_DIAG_FOLDER", wanted.c_str());
    // Frame jobs are slowed down on the writer so that the queue can be filled on purpose.
    EnvGuard slow("VOREL_DIAGNOSTICS_TEST_WRITER_DELAY_US", "100000");
    char folder_buf[512];
    ASSERT_TRUE(vorel_diag_getenv("REZ_TEST_DIAG_FOLDER", folder_buf, sizeof folder_buf));
    char folder[512];
    ASSERT_TRUE(vorel_diag_prepare_folder(folder_buf, folder, sizeof folder));
    // The folder did not exist before, and the trailing slash of the variable's value is gone from
    // the returned path.
    EXPECT_EQ(dir.file("nested/diag"), std::string(folder));

    // 2. Streaming profile, adjusted, then create.
    vorel_diag_session_options opt;
    // The profile call has to come first, because opt is uninitialised until then and the
    // assignments below override what it filled in.
    vorel_diag_session_streaming_profile(&opt, folder, "run");
    EXPECT_EQ(1u, opt.stop_on_overflow);
    opt.extension = ".cycreplay";
    opt.segment_frames = 4;
    opt.max_segments = 3;
    opt.queue_bytes = 65536;
    opt.history_bytes = 3000;
    opt.stop_on_overflow = 0; // record gaps instead of stopping
    vorel_diag_session *s = vorel_diag_session_create(&opt);
    ASSERT_NE(nullptr, s);
    // A handle that is not null does not yet mean a working session: create can also hand back a
    // stopped one that carries an error text, so recording is checked separately.
    ASSERT_TRUE(vorel_diag_session_recording(s)) << vorel_diag_session_error(s);
    EXPECT_EQ(nullptr, vorel_diag_session_error(s));

    std::string config = std::string(folder) + "/config.ini";
    write_file(config, "[video]\nscale=3\n");
    // Only the first entry can yield a file. The second has an empty source path and the third no
    // suffix; begin must accept the list anyway, and the check for ".dropped" near the end shows
    // that the second left nothing behind.
    VorelReplaySidecar files[] = {{config.c_str(), ".config.ini"}, {"", ".dropped"}, {config.c_str(), nullptr}};
    uint64_t frame = 0;
    std::vector<uint32_t> oldest;
    // Closes the open segment if there is one, begins the next and stores its checkpoint. An
    // ASSERT that fails in here leaves only the lambda, and the test body carries on.
    auto new_segment = [&](size_t checkpoint) {
        // After a gap the session has already closed the segment itself, so the call to end is
        // skipped then.
        if (vorel_diag_session_segment_open(s)) {
            ASSERT_TRUE(vorel_diag_session_end(s));
        }
        // The number is asked for before begin because the header text has to contain it.
        uint32_t next = vorel_diag_session_next_segment(s);
        std::string header = "CYCREPLAY 2\nsegment " + std::to_string(next) + "\n";
        ASSERT_TRUE(vorel_diag_session_begin(s, header.c_str(), files, 3, nullptr, 0));
        std::vector<uint8_t> state(checkpoint, static_cast<uint8_t>(next));
        ASSERT_TRUE(vorel_diag_session_snapshot_raw(s, state.data(), state.size()));
        // Sampled after the checkpoint was handed over, so that the checkpoint's size has already
        // counted towards the byte limit.
        oldest.push_back(vorel_diag_session_oldest_segment(s));
        char path[512];
        ASSERT_TRUE(vorel_diag_session_segment_path(s, path, sizeof path));
        EXPECT_EQ(std::string(folder) + "/" + seg_name(next), path);
    };
    auto play_frames = [&](int count) {
        for (int i = 0; i < count; i++) {
            // Asked before each frame, so a count of 10 still plays four: the calls for i = 0 to 3
            // pass, and at i = 4 the segment is full and the loop returns.
            if (vorel_diag_session_needs_segment(s, 0, 500))
                return;
            std::string line = "I " + std::to_string(frame++) + " 00\n";
            ASSERT_TRUE(vorel_diag_session_line(s, line.c_str()));
            vorel_diag_session_completed_frame(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // frame pacing
        }
    };

    // 3./4. Segments 1-4 with 500-byte checkpoints: the fourth evicts the first by count.
    for (int seg = 0; seg < 4; seg++) {
        new_segment(500);
        play_frames(10);
        EXPECT_TRUE(vorel_diag_session_needs_segment(s, 0, 500)); // four frames per segment
    }
    // With max_segments = 3 the kept sets are 1, then 1-2, 1-3 and 2-4. Three checkpoints of 500
    // bytes make 1,500, below the 3,000 limit, so the count decides here.
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 1, 2}), oldest);

    // A forced gap in segment 5: slow frame jobs hold the writer while lines fill the queue.
    new_segment(500);
    VorelReplayPart part{"pad", 3, false};
    // Three frame jobs at 100,000 microseconds each keep the writer busy for about 0.3 seconds,
    // the time in which the lines below must fill the queue.
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(vorel_diag_session_frame(s, frame++, &part, 1));
    std::string filler(300, 'f');
    filler += "\n";
    // The loop ends at the first refused line. 400 lines of 301 bytes come to 120,400 bytes, well
    // above the 65,536 of the queue, so a refusal comes before the lines run out.
    for (int i = 0; i < 400 && vorel_diag_session_line(s, filler.c_str()); i++) {
    }
    // With stop_on_overflow at 0 an overflow counts one gap and closes the segment, while the
    // session itself stays in the recording state.
    EXPECT_EQ(1u, vorel_diag_session_gaps(s));
    EXPECT_FALSE(vorel_diag_session_segment_open(s));
    EXPECT_TRUE(vorel_diag_session_recording(s));
    bool ready = false;
    // A new segment may begin only once the session reports ready again. The wait is bounded at
    // 1,000 rounds of 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && !(ready = vorel_diag_session_ready(s)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ready);

    // Segments 6 and 7 with 1,400-byte checkpoints: eviction by bytes (3,000) before count.
    new_segment(1400);
    // Segment 5 was ended with its gap marker before segment 6 began.
    std::string seg5;
    // The writer works in the background, so the file is polled for up to about 5 seconds. The
    // size test comes first because substr with size() - 2 on a shorter string would wrap around
    // and throw.
    for (int i = 0; i < 500 && (seg5.size() < 2 || seg5.substr(seg5.size() - 2) != "G\n"); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seg5 = read_file(std::string(folder) + "/" + seg_name(5));
    }
    // Segment 5 was fed through the frame call, which writes lines starting with "H "; the
    // segments fed by play_frames start with "I " instead.
    EXPECT_EQ(0u, seg5.find("CYCREPLAY 2\nsegment 5\nH "));
    ASSERT_GE(seg5.size(), 2u);
    EXPECT_EQ("G\n", seg5.substr(seg5.size() - 2));
    play_frames(4);
    new_segment(1400);
    play_frames(2);
    // By count alone segment 5 could stay, since 5, 6 and 7 are three segments. The checkpoints
    // add up to 3,300 bytes, and dropping 5 brings them to 2,800.
    EXPECT_EQ(6u, oldest.back()); // 5 (500) + 6 (1400) + 7 (1400) > 3000: segment 5 goes
    EXPECT_EQ(7u, vorel_diag_session_segment(s));

    // 6. Bug report.
    ASSERT_TRUE(vorel_diag_session_recording(s));
    // The top byte of a pixel is ignored: 0xFF112233 and 0x00445566 become the bytes 11 22 33 and
    // 44 55 66. With the 11-byte header "P6\n2 1\n255\n" that gives the 17 bytes listed for
    // screenshot.ppm.
    const uint32_t pixels[2] = {0xFF112233u, 0x00445566u};
    char archive[512];
    // Requested while segment 7 is still open, and the archive is expected to hold that segment
    // too, at the same length as the finished file.
    ASSERT_TRUE(vorel_diag_session_report(s, "STATE", 5, pixels, 2, 1, "it broke", archive, sizeof archive));
    EXPECT_EQ(std::string(folder) + "/bug-report-run-000000000001.zip", archive);

    // 7. End and destroy (the writer runs every queued job first).
    ASSERT_TRUE(vorel_diag_session_end(s));
    // Destroy returns the session's error text, so null means that no queued job failed, the
    // report included.
    EXPECT_EQ(nullptr, vorel_diag_session_destroy(s));

    // The replay files: the kept segments carry their sidecars; the evicted ones are gone
    // with every file of theirs.
    std::string f = std::string(folder) + "/";
    EXPECT_FALSE(fs::exists(f + seg_name(5)));
    std::string seg6 = read_file(f + seg_name(6));
    EXPECT_EQ(0u, seg6.find("CYCREPLAY 2\nsegment 6\nI "));
    EXPECT_EQ("[video]\nscale=3\n", read_file(f + seg_name(6) + ".config.ini"));
    EXPECT_FALSE(fs::exists(f + seg_name(6) + ".dropped"));
    // The raw snapshot lands in the ".state" file with nothing added: 1,400 bytes in, 1,400 bytes
    // on disk.
    EXPECT_EQ(1400u, fs::file_size(f + seg_name(7) + ".state"));
    for (uint32_t gone = 1; gone <= 5; gone++) {
        EXPECT_FALSE(fs::exists(f + seg_name(gone))) << gone;
        EXPECT_FALSE(fs::exists(f + seg_name(gone) + ".state")) << gone;
        EXPECT_FALSE(fs::exists(f + seg_name(gone) + ".config.ini")) << gone;
    }

    // The archive, read by outside readers: exactly the documented entries, all stored.
    check_with_outside_readers(archive);
    // The third field, 0, is the ZIP method for stored data. A date field of all zero bits is read
    // by zipfile as year 1980 with month and day 0, so no clock time gets into the archive. The
    // ".config.ini" sidecars are not among the entries.
    EXPECT_EQ("report.txt|8|0|(1980, 0, 0, 0, 0, 0)\n"
              "current.state|5|0|(1980, 0, 0, 0, 0, 0)\n"
              "screenshot.ppm|17|0|(1980, 0, 0, 0, 0, 0)\n"
              "replays/" +
                  seg_name(6) + "|" + std::to_string(seg6.size()) +
                  "|0|(1980, 0, 0, 0, 0, 0)\n"
                  "replays/" +
                  seg_name(6) +
                  ".state|1400|0|(1980, 0, 0, 0, 0, 0)\n"
                  "replays/" +
                  seg_name(7) + "|" + std::to_string(fs::file_size(f + seg_name(7))) +
                  "|0|(1980, 0, 0, 0, 0, 0)\n"
                  "replays/" +
                  seg_name(7) + ".state|1400|0|(1980, 0, 0, 0, 0, 0)\n",
              python_listing(archive));
    EXPECT_EQ("it broke", python_read(archive, "report.txt"));
    EXPECT_EQ(std::string("P6\n2 1\n255\n\x11\x22\x33\x44\x55\x66"), python_read(archive, "screenshot.ppm"));
    EXPECT_EQ(seg6, python_read(archive, "replays/" + seg_name(6)));
}

// A smaller form of the gap above: five slowed frames hold the writer while up to 20 lines of 300
// bytes, 6,000 in all, meet a queue of 2,048.
TEST(FlatSession, GapMarkerLineIsWrittenIntoTheSegmentThatWasBegun)
{
    TempDir dir;
    EnvGuard slow("VOREL_DIAGNOSTICS_TEST_WRITER_DELAY_US", "100000");
    vorel_diag_session_options opt;
    std::string folder = dir.path().string();
    vorel_diag_session_streaming_profile(&opt, folder.c_str(), "gap");
    opt.queue_bytes = 2048;
    opt.stop_on_overflow = 0;
    vorel_diag_session *s = vorel_diag_session_create(&opt);
    ASSERT_TRUE(vorel_diag_session_begin(s, "H\n", nullptr, 0, nullptr, 0));
    VorelReplayPart part{"p", 1, false};
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(vorel_diag_session_frame(s, static_cast<uint64_t>(i), &part, 1));
    std::string filler(300, 'f');
    for (int i = 0; i < 20 && vorel_diag_session_line(s, filler.c_str()); i++) {
    }
    EXPECT_EQ(1u, vorel_diag_session_gaps(s));
    bool ready = false;
    for (int i = 0; i < 1000 && !(ready = vorel_diag_session_ready(s)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ready);
    // No call to end is needed before this begin, because the overflow already closed the first
    // segment.
    ASSERT_TRUE(vorel_diag_session_begin(s, "H2\n", nullptr, 0, nullptr, 0));
    EXPECT_EQ(nullptr, vorel_diag_session_destroy(s));
    std::string first = read_file(dir.file("gap-000001.replay"));
    EXPECT_EQ("G\n", first.substr(first.size() - 2));
    // The second file holds its header and nothing else, so no line from before the gap spilled
    // over into it.
    EXPECT_EQ("H2\n", read_file(dir.file("gap-000002.replay")));
}

// Every entry point called here must accept a null handle: the yes/no calls answer false, the
// numeric ones 0, and error gives a fixed text instead of null. The calls without a result only
// have to return.
TEST(FlatSession, NullHandles)
{
    char buf[16] = "x";
    EXPECT_STREQ("no diagnostics session", vorel_diag_session_error(nullptr));
    EXPECT_EQ(nullptr, vorel_diag_session_destroy(nullptr));
    EXPECT_FALSE(vorel_diag_session_begin(nullptr, "h", nullptr, 0, nullptr, 0));
    EXPECT_FALSE(vorel_diag_session_line(nullptr, "x"));
    EXPECT_FALSE(vorel_diag_session_frame(nullptr, 0, nullptr, 0));
    EXPECT_FALSE(vorel_diag_session_snapshot(nullptr, "x", 1, 'K'));
    EXPECT_FALSE(vorel_diag_session_snapshot_raw(nullptr, "x", 1));
    EXPECT_FALSE(vorel_diag_session_end(nullptr));
    EXPECT_FALSE(vorel_diag_session_needs_segment(nullptr, 0, 0));
    EXPECT_FALSE(vorel_diag_session_ready(nullptr));
    EXPECT_FALSE(vorel_diag_session_recording(nullptr));
    EXPECT_FALSE(vorel_diag_session_segment_open(nullptr));
    EXPECT_EQ(0u, vorel_diag_session_segment(nullptr));
    EXPECT_EQ(0u, vorel_diag_session_next_segment(nullptr));
    EXPECT_EQ(0u, vorel_diag_session_oldest_segment(nullptr));
    EXPECT_EQ(0u, vorel_diag_session_gaps(nullptr));
    EXPECT_FALSE(vorel_diag_session_segment_path(nullptr, buf, sizeof buf));
    EXPECT_FALSE(vorel_diag_session_report(nullptr, nullptr, 0, nullptr, 0, 0, "t", buf, sizeof buf));
    vorel_diag_session_completed_frame(nullptr);
    vorel_diag_session_accept_epoch(nullptr, 1);
    vorel_diag_session_stop(nullptr, "x");
    vorel_diag_session_streaming_profile(nullptr, "a", "b");
    // The calls that were given buf as output failed, so its content must be unchanged.
    EXPECT_STREQ("x", buf);
}

// A bad name yields a stopped handle with an error text, while a bad folder yields null. Callers
// therefore have to handle both forms of failure.
TEST(FlatSession, InvalidNamesComeBackStopped)
{
    TempDir dir;
    std::string folder = dir.path().string();
    // Covers an empty name, both kinds of separator, the parent folder and a drive prefix; the
    // Windows forms are refused on this platform as well.
    for (const char *name : {"", "a/b", "..", "..\\x", "C:x"}) {
        vorel_diag_session_options opt;
        vorel_diag_session_streaming_profile(&opt, folder.c_str(), name);
        testing::internal::CaptureStderr();
        vorel_diag_session *s = vorel_diag_session_create(&opt);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(nullptr, s) << name;
        EXPECT_FALSE(vorel_diag_session_recording(s));
        EXPECT_STREQ("invalid diagnostic session name", vorel_diag_session_error(s)) << name;
        // The text is compared after the handle is gone, so what destroy returns must not live
        // inside the session.
        EXPECT_STREQ("invalid diagnostic session name", vorel_diag_session_destroy(s));
    }
    testing::internal::CaptureStderr();
    vorel_diag_session *none = vorel_diag_session_create(nullptr); // defaults: empty name
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("invalid diagnostic session name", vorel_diag_session_error(none));
    vorel_diag_session_destroy(none);
    vorel_diag_session_options bad;
    // 0xC3 opens a two-byte UTF-8 sequence, but the string ends there, which makes the folder
    // invalid.
    vorel_diag_session_streaming_profile(&bad, "bad\xC3", "run");
    EXPECT_EQ(nullptr, vorel_diag_session_create(&bad)); // invalid UTF-8 folder
    EXPECT_TRUE(dir.names().empty());
}

// Owns one running session named "t". The destructor body runs before the members are destroyed,
// so the session ends while folder and dir still exist. A test that destroys the session itself
// must set s to null, which destroy accepts.
struct FlatFixture {
    TempDir dir;
    vorel_diag_session *s = nullptr;
    FlatFixture()
    {
        vorel_diag_session_options opt;
        folder = dir.path().string();
        vorel_diag_session_streaming_profile(&opt, folder.c_str(), "t");
        opt.queue_bytes = 1 << 20;
        s = vorel_diag_session_create(&opt);
    }
    ~FlatFixture() { vorel_diag_session_destroy(s); }
    std::string folder;
};

// Bad arguments make a call return false without stopping the session or counting a gap. Twelve
// parts are the most a frame takes: 13 are refused and 12 go through, even zeroed ones.
TEST(FlatSession, ArgumentChecksLeaveTheSessionRunning)
{
    FlatFixture f;
    ASSERT_TRUE(vorel_diag_session_begin(f.s, "h\n", nullptr, 0, nullptr, 0));
    VorelReplayPart parts[13] = {};
    EXPECT_FALSE(vorel_diag_session_frame(f.s, 1, parts, 13));
    EXPECT_FALSE(vorel_diag_session_frame(f.s, 1, nullptr, 2));
    EXPECT_FALSE(vorel_diag_session_line(f.s, nullptr));
    EXPECT_FALSE(vorel_diag_session_begin(f.s, nullptr, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(vorel_diag_session_begin(f.s, "h", nullptr, 1, nullptr, 0));
    EXPECT_FALSE(vorel_diag_session_report(f.s, nullptr, 4, nullptr, 0, 0, "t", nullptr, 0));
    EXPECT_TRUE(vorel_diag_session_recording(f.s));
    EXPECT_TRUE(vorel_diag_session_frame(f.s, 1, parts, 12));
    EXPECT_EQ(0u, vorel_diag_session_gaps(f.s));
}

TEST(FlatSession, SegmentPathCapacity)
{
    FlatFixture f;
    ASSERT_TRUE(vorel_diag_session_begin(f.s, "h\n", nullptr, 0, nullptr, 0));
    std::string expect = f.folder + "/t-000001.replay";
    std::vector<char> buf(expect.size() + 1, 'z');
    // The capacity has to cover the closing NUL. One byte short, the call fails and writes
    // nothing, not even a truncated path, as the 'z' shows.
    EXPECT_FALSE(vorel_diag_session_segment_path(f.s, buf.data(), expect.size()));
    EXPECT_EQ('z', buf[0]);
    EXPECT_TRUE(vorel_diag_session_segment_path(f.s, buf.data(), buf.size()));
    EXPECT_EQ(expect, std::string(buf.data()));
    EXPECT_FALSE(vorel_diag_session_segment_path(f.s, nullptr, 100));
}

TEST(FlatSession, StopAndErrorTexts)
{
    FlatFixture f;
    testing::internal::CaptureStderr();
    // A null reason is replaced by the text "stopped".
    vorel_diag_session_stop(f.s, nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(vorel_diag_session_recording(f.s));
    EXPECT_STREQ("stopped", vorel_diag_session_error(f.s));
}

TEST(FlatSession, DestroyReturnsTheWriterFailure)
{
    FlatFixture f;
    // A directory in the segment's place makes the open fail with "Is a directory". It must exist
    // before begin, which still returns true because the failure only shows up later on the
    // writer.
    fs::create_directories(f.dir.file("t-000001.replay")); // the segment cannot be opened
    ASSERT_TRUE(vorel_diag_session_begin(f.s, "h\n", nullptr, 0, nullptr, 0));
    testing::internal::CaptureStderr();
    std::string error;
    for (int i = 0; i < 1000 && vorel_diag_session_recording(f.s); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_STREQ("replay file write failed: Is a directory", vorel_diag_session_error(f.s));
    // Destroy repeats the writer's error, so a caller that never polled still learns of it.
    error = vorel_diag_session_destroy(f.s);
    testing::internal::GetCapturedStderr();
    // Keeps the fixture's destructor from destroying the same session a second time.
    f.s = nullptr;
    EXPECT_EQ("replay file write failed: Is a directory", error);
}

// An empty value counts as unset, and a failed call leaves the buffer alone. In 8 bytes "1234567"
// just fits with its NUL, while "12345678" would need 9.
TEST(FlatSession, GetEnv)
{
    char buf[8] = "keep";
    EnvGuard empty("REZ_TEST_EMPTY", "");
    EnvGuard fits("REZ_TEST_FITS", "1234567");
    EnvGuard too_long("REZ_TEST_LONG", "12345678");
    EXPECT_FALSE(vorel_diag_getenv("REZ_TEST_EMPTY", buf, sizeof buf));
    EXPECT_FALSE(vorel_diag_getenv("REZ_TEST_LONG", buf, sizeof buf));
    EXPECT_FALSE(vorel_diag_getenv("REZ_TEST_UNSET_VARIABLE", buf, sizeof buf));
    EXPECT_FALSE(vorel_diag_getenv(nullptr, buf, sizeof buf));
    EXPECT_FALSE(vorel_diag_getenv("REZ_TEST_FITS", buf, 0));
    EXPECT_STREQ("keep", buf);
    EXPECT_TRUE(vorel_diag_getenv("REZ_TEST_FITS", buf, sizeof buf));
    EXPECT_STREQ("1234567", buf);
}

TEST(FlatSession, PrepareFolder)
{
    TempDir dir;
    fs::path old = fs::current_path();
    // The relative path is resolved against the current folder, which is switched back before the
    // first ASSERT so that a failure cannot leave later tests in the temporary folder.
    fs::current_path(dir.path());
    char out[512];
    bool ok = vorel_diag_prepare_folder("a/b/c/", out, sizeof out);
    fs::current_path(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(dir.file("a/b/c"), std::string(out));
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
    EXPECT_TRUE(fs::is_empty(dir.file("a/b/c"))); // the probe is gone
    EXPECT_FALSE(vorel_diag_prepare_folder("", out, sizeof out));
    EXPECT_FALSE(vorel_diag_prepare_folder(nullptr, out, sizeof out));
    write_file(dir.file("file"), "x");
    EXPECT_FALSE(vorel_diag_prepare_folder(dir.file("file").c_str(), out, sizeof out));
    EXPECT_FALSE(vorel_diag_prepare_folder(dir.file("a").c_str(), out, 3)); // does not fit
    // The root is the one path here whose trailing slash must stay, since removing it would leave
    // an empty string.
    EXPECT_TRUE(vorel_diag_prepare_folder("/", out, sizeof out));
    EXPECT_STREQ("/", out);
    if (geteuid() != 0) { // root writes anywhere: the read-only case needs an ordinary user
        fs::create_directories(dir.file("ro"));
        chmod(dir.file("ro").c_str(), 0555);
        EXPECT_FALSE(vorel_diag_prepare_folder(dir.file("ro").c_str(), out, sizeof out));
        EXPECT_TRUE(fs::is_empty(dir.file("ro")));
        chmod(dir.file("ro").c_str(), 0755);
    }
}

// ---- bug-report archives through the class interface ----

using vorel::diagnostics::DiagnosticSession;

// Picks the profile by folder kind. The shared one writes session-rep.log and segment-rep-<12
// digits>.replay; the other writes rep-<6 digits>.replay with a ".state" file beside it. An
// archive takes at most two segments.
DiagnosticSession::Options report_options(const TempDir &dir, bool shared)
{
    auto o =
        shared ? DiagnosticSession::gb_profile(dir.path(), "rep") : DiagnosticSession::gba_profile(dir.path(), "rep");
    o.queue_bytes = 1 << 20;
    o.report_segments = 2;
    return o;
}

TEST(BugReport, SharedFolderArchiveCarriesTheLog)
{
    if (!have_tool("python3") || !have_tool("unzip"))
        GTEST_SKIP() << "python3 and unzip are needed (scripts/setup)";
    TempDir dir;
    std::filesystem::path archive;
    {
        auto o = report_options(dir, true);
        o.log_header = "log start\n";
        DiagnosticSession s(o);
        for (int i = 0; i < 3; i++) {
            // The header comes from a callback that receives the segment's number. "seg 1\n" is 6
            // bytes long, the size expected for each replay in the listing.
            ASSERT_TRUE(s.begin_segment([](uint32_t n) { return "seg " + std::to_string(n) + "\n"; }, {}, {}));
            s.log("segment begun");
        }
        archive = s.report({}, nullptr, 0, 0, 0, "");
        ASSERT_FALSE(archive.empty());
        // Shutdown has to come before the message check and the outside readers, because the
        // report is written in the background.
        EXPECT_EQ(nullptr, s.shutdown(""));
        EXPECT_EQ("Saved bug report: bug-report-rep-000000000001.zip", s.message());
    }
    check_with_outside_readers(archive.string());
    std::string listing = python_listing(archive.string());
    // Empty text, no state, no screenshot; the log; the two newest segments, without
    // ".state" files in a shared folder.
    EXPECT_EQ("report.txt|0|0|(1980, 0, 0, 0, 0, 0)\n"
              "session.log|" +
                  std::to_string(fs::file_size(dir.file("session-rep.log"))) +
                  "|0|(1980, 0, 0, 0, 0, 0)\n"
                  "replays/segment-rep-000000000001.replay|6|0|(1980, 0, 0, 0, 0, 0)\n"
                  "replays/segment-rep-000000000002.replay|6|0|(1980, 0, 0, 0, 0, 0)\n",
              listing);
    std::string log = python_read(archive.string(), "session.log");
    EXPECT_EQ(0u, log.find("log start\n"));
    // The header opens the log unchanged, while a logged text follows a prefix, hence the leading
    // space in the search.
    EXPECT_NE(std::string::npos, log.find(" segment begun\n"));
}

// A report killed while it was written leaves its temporary file; the next report removes those
// of writers that no longer run (and leaves a running writer's and its own none).
TEST(BugReport, TemporariesOfKilledWritersAreRemoved)
{
    TempDir dir;
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    // The child leaves through _exit so that it does not run the test program's exit handlers.
    if (gone == 0)
        _exit(0);
    // Reaping matters: until waitpid returns, the ended child remains a zombie whose id still
    // counts as an existing process.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone); // a process id that no longer runs
    // The parent of the test process serves as a writer that is running but is not this process.
    const std::string dead = std::to_string(gone), alive = std::to_string(getppid());
    // The second name does not belong to session "rep", so removal goes by the writer's process id
    // in the suffix and not by the archive's name.
    const std::string stale[] = {"bug-report-rep-000000000007.zip.tmp-" + dead + "-report",
                                 "mine.zip.tmp-" + dead + "-report"};
    const std::string kept = "bug-report-rep-000000000008.zip.tmp-" + alive + "-report";
    for (const std::string &name : stale)
        std::ofstream(dir.file(name), std::ios::binary) << "PK half";
    std::ofstream(dir.file(kept), std::ios::binary) << "PK still being written";
    DiagnosticSession s(report_options(dir, false));
    fs::path a = s.report({}, nullptr, 0, 0, 0, "t");
    ASSERT_FALSE(a.empty());
    s.drain();
    std::set<std::string> names;
    for (const std::string &name : dir.names())
        names.insert(name);
    for (const std::string &name : stale)
        EXPECT_EQ(names.count(name), 0u) << name << " was left";
    EXPECT_EQ(names.count(kept), 1u) << "a running writer's file was removed";
    EXPECT_EQ(names.count(a.filename().string()), 1u);
    for (const std::string &name : names)
        EXPECT_TRUE(name.find(".tmp-" + std::to_string(getpid())) == std::string::npos &&
                    name.find(".partial") == std::string::npos)
            << "the report's own temporary stayed: " << name;
}

// Only the first case is consistent, with 4 x 3 = 12 pixels. The others have an oversized width,
// no height, no pixels or one pixel too few; they lose the screenshot but still get an archive
// with report.txt.
TEST(BugReport, ScreenshotOnlyForValidImages)
{
    TempDir dir;
    DiagnosticSession s(report_options(dir, false));
    std::vector<uint32_t> px(12, 0xFF000000u);
    struct Case {
        const uint32_t *pixels;
        uint64_t count;
        uint32_t w, h;
        bool shot;
    } cases[] = {{px.data(), 12, 4, 3, true},
                 {px.data(), 12, 4097, 3, false},
                 {px.data(), 12, 4, 0, false},
                 {nullptr, 12, 4, 3, false},
                 {px.data(), 11, 4, 3, false}};
    int n = 0;
    for (const Case &c : cases) {
        fs::path a = s.report({}, c.pixels, c.count, c.w, c.h, "t");
        ASSERT_FALSE(a.empty());
        s.drain();
        n++;
        // ZIP keeps entry names as plain bytes, so a text search in the raw file is enough here.
        std::string zip = read_file(a.string());
        EXPECT_EQ(c.shot, zip.find("screenshot.ppm") != std::string::npos) << n;
        EXPECT_NE(std::string::npos, zip.find("report.txt")) << n;
    }
    // Only the two newest archives stay.
    std::set<std::string> zips;
    for (const std::string &name : dir.names())
        if (name.rfind("bug-report-", 0) == 0)
            zips.insert(name);
    EXPECT_EQ((std::set<std::string>{"bug-report-rep-000000000004.zip", "bug-report-rep-000000000005.zip"}), zips);
}

// The what field selects how the files are tampered with, and text is the part of the printed
// message that the case must produce.
struct FailCase {
    const char *what;
    const char *text;
};

TEST(BugReport, UnsafeOrMissingInputsFailWithoutArchive)
{
    FailCase cases[] = {{"log symlink", "diagnostic log is a symlink"},
                        {"history symlink", "diagnostic history is a symlink"},
                        {"history missing", "diagnostics report input unavailable"},
                        {"history too large", "diagnostics report input too large"}};
    for (const FailCase &c : cases) {
        TempDir dir;
        // The log exists only with the shared profile, so that case needs the other kind of
        // folder.
        bool shared = std::string(c.what) == "log symlink";
        DiagnosticSession s(report_options(dir, shared));
        ASSERT_TRUE(s.begin_segment([](uint32_t) { return std::string("h\n"); }, {}, {}));
        ASSERT_TRUE(s.end());
        // Drained so that the segment's files are on disk before they are removed, replaced or
        // resized.
        s.drain();
        std::string victim = dir.file("victim");
        write_file(victim, "secret");
        if (shared) {
            fs::remove(dir.file("session-rep.log"));
            ASSERT_EQ(0, symlink(victim.c_str(), dir.file("session-rep.log").c_str()));
        } else if (std::string(c.what) == "history symlink") {
            fs::remove(dir.file("rep-000001.replay"));
            ASSERT_EQ(0, symlink(victim.c_str(), dir.file("rep-000001.replay").c_str()));
        } else if (std::string(c.what) == "history missing") {
            fs::remove(dir.file("rep-000001.replay.state"));
        } else {
            fs::resize_file(dir.file("rep-000001.replay.state"), 134217729); // sparse: one byte over 128 MiB
        }
        testing::internal::CaptureStderr();
        // The path is returned before the writer has read its inputs, so a path that is not empty
        // does not prove success. The failure appears after drain, in the printed text and in
        // status().
        fs::path archive = s.report({1, 2, 3}, nullptr, 0, 0, 0, "text");
        ASSERT_FALSE(archive.empty());
        s.drain();
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, printed.find(c.text)) << c.what << ": " << printed;
        EXPECT_EQ(3, s.status()) << c.what;
        EXPECT_FALSE(fs::exists(archive)) << c.what;
        fs::path partial = archive;
        partial += ".partial";
        EXPECT_FALSE(fs::exists(partial)) << c.what;
        // The link's target must come through untouched, whichever file was replaced.
        EXPECT_EQ("secret", read_file(victim));
    }
}

// Stopping ends the recording but not the writer, which still has to carry out a report asked for
// afterwards.
TEST(BugReport, StoppedSessionStillWritesReports)
{
    TempDir dir;
    DiagnosticSession s(report_options(dir, false));
    ASSERT_TRUE(s.begin_segment([](uint32_t) { return std::string("h\n"); }, {}, {}));
    testing::internal::CaptureStderr();
    s.stop("paused by test");
    testing::internal::GetCapturedStderr();
    fs::path archive = s.report({}, nullptr, 0, 0, 0, "after stop");
    ASSERT_FALSE(archive.empty());
    s.drain();
    EXPECT_TRUE(fs::exists(archive));
}

} // namespace
