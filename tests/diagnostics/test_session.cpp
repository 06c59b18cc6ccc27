/*
 * Exercises a diagnostic session against a real temporary folder: replay segments written as lines
 * and checkpoints, bounded input blobs, and the shared folder with its adopted segments and
 * session logs. Calls on the session queue work for a writer thread, so a test calls drain() or
 * shutdown(), or lets the session go out of scope, before it looks at files that thread wrote.
 * Overflow tests park the writer inside a blob job, fill a small queue until a line is refused,
 * then release the writer before waiting on it. Sessions that stop print their reason to stderr,
 * which many of the tests capture around the call that causes it.
 */
#include "diagnostics/session.h"

#include "diag_temp_dir.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vorel::diagnostics;
using diagtest::read_file;
using diagtest::TempDir;
using diagtest::write_file;
namespace fs = std::filesystem;

namespace {

struct EnvGuard {
    const char *name;
    EnvGuard(const char *n, const char *value) : name(n) { setenv(n, value, 1); }
    ~EnvGuard() { unsetenv(name); }
};

// Starts from the gba profile but cuts the queue from 33,554,432 to 1,048,576 bytes. With the
// default name the first segment lands in run-000001.replay, the path many tests below spell out.
DiagnosticSession::Options small(const TempDir &dir, const std::string &name = "run")
{
    DiagnosticSession::Options o = DiagnosticSession::gba_profile(dir.path(), name);
    o.queue_bytes = 1 << 20;
    return o;
}

// Passed to begin_segment as a callback. The session calls it with the number it has just given
// the segment, so the file's content shows which number was used: segment 3 starts with "HEADER
// 3\n".
std::string header(uint32_t n) { return "HEADER " + std::to_string(n) + "\n"; }

TEST(Session, ProfilesDifferOnlyWhereDocumented)
{
    auto gba = DiagnosticSession::gba_profile("f", "n");
    EXPECT_EQ(fs::path("f"), gba.folder);
    EXPECT_EQ("n", gba.name);
    EXPECT_EQ(6u, gba.number_digits);
    EXPECT_EQ(33554432u, gba.queue_bytes);
    EXPECT_EQ(0u, gba.stop_on_overflow);
    auto st = DiagnosticSession::streaming_profile("f", "n");
    EXPECT_EQ(16777216u, st.queue_bytes);
    EXPECT_EQ(1u, st.stop_on_overflow);
    EXPECT_FALSE(st.shared_folder);
    auto gb = DiagnosticSession::gb_profile("f", "n");
    EXPECT_TRUE(gb.shared_folder);
    EXPECT_EQ(12u, gb.number_digits);
    EXPECT_EQ(0u, gb.first_segment);
    EXPECT_EQ(67108864u, gb.history_bytes);
    EXPECT_EQ(16777216u, gb.queue_bytes);
}

TEST(Session, InvalidNamesStartStopped)
{
    TempDir dir;
    // Covers an empty name, both kinds of slash, the dot names, a drive-style colon with and
    // without a path after it, and a UTF-8 lead byte with no continuation byte.
    for (const char *name : {"", "a/b", "..\\x", "..", ".", "C:x", "c:", "dir/", "bad\xC3"}) {
        // Capture has to begin before construction, because the constructor itself prints the
        // reason. The comparison below is against the whole output, so a second printed line would
        // fail it.
        testing::internal::CaptureStderr();
        DiagnosticSession s(small(dir, name));
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_STREQ("invalid diagnostic session name", s.error()) << name;
        EXPECT_EQ(3, s.status()) << name;
        EXPECT_FALSE(s.recording()) << name;
        EXPECT_EQ("Diagnostics stopped: invalid diagnostic session name", s.message());
        EXPECT_EQ("Diagnostics stopped: invalid diagnostic session name\n", printed);
        EXPECT_FALSE(s.begin_segment(header, {}, {}));
        // Shutting down a session that never started returns the same start error instead of null.
        EXPECT_STREQ("invalid diagnostic session name", s.shutdown(""));
    }
    // The name is rejected before anything is created in the folder.
    EXPECT_TRUE(dir.names().empty());
}

TEST(Session, QueueSizes)
{
    TempDir dir;
    auto o = small(dir);
    o.queue_bytes = 100; // a writer of 1,024 bytes
    DiagnosticSession s(o);
    EXPECT_TRUE(s.recording());
    // 100 is raised to the 1,024-byte minimum, and an idle queue reports one byte less than its
    // size as free.
    EXPECT_EQ(1023u, s.free_bytes());
    auto big = small(dir);
    // One byte above 33,554,432, the size the gba profile uses. The request is refused with an
    // error and not lowered to fit.
    big.queue_bytes = 33554433;
    testing::internal::CaptureStderr();
    DiagnosticSession t(big);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("diagnostic storage worker unavailable", t.error());
    EXPECT_FALSE(t.recording());
}

TEST(Session, SegmentNumbersAndPaths)
{
    TempDir dir;
    {
        DiagnosticSession s(small(dir));
        // Before the first begin_segment the current number is first_segment minus one, here 0.
        // Each begin adds one and then uses the result.
        EXPECT_EQ(dir.file("run-000000.replay"), s.segment_path());
        ASSERT_TRUE(s.begin_segment(header, {}, {}));
        EXPECT_EQ(1u, s.segment());
        EXPECT_EQ(dir.file("run-000001.replay"), s.segment_path());
    }
    // Read after the inner scope ends, since the destructor finishes the queued writes.
    EXPECT_EQ("HEADER 1\n", read_file(dir.file("run-000001.replay")));
    auto o = small(dir, "big");
    // Seven digits against a padding width of six: the width is a minimum, so the number is
    // written in full and not cut.
    o.first_segment = 1234567;
    o.extension = ".rpl";
    DiagnosticSession s(o);
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    EXPECT_EQ(dir.file("big-1234567.rpl"), s.segment_path());
    auto z = small(dir, "zero");
    z.first_segment = 0;
    DiagnosticSession zs(z);
    // The minus-one rule wraps in 32 bits: 0 - 1 gives 4294967295, and the first begin wraps it
    // back to 0.
    EXPECT_EQ(4294967295u, zs.segment());
    ASSERT_TRUE(zs.begin_segment(header, {}, {}));
    EXPECT_EQ(0u, zs.segment());
}

TEST(Session, SegmentFramesClamp)
{
    TempDir dir;
    // Pairs the requested segment_frames with the effective one: 0 is raised to 1, 1000 is lowered
    // to 600, and 5 is within range and kept.
    struct Case {
        uint32_t in, frames;
    } cases[] = {{0, 1}, {1000, 600}, {5, 5}};
    for (const Case &c : cases) {
        auto o = small(dir);
        o.segment_frames = c.in;
        DiagnosticSession s(o);
        ASSERT_TRUE(s.begin_segment(header, {}, {}));
        // Completes one frame fewer than the limit, so the next completed_frame() is the one that
        // tips needs_segment. For a limit of 1 the loop body doesn't run at all.
        for (uint32_t i = 0; i + 1 < c.frames; i++)
            s.completed_frame();
        EXPECT_FALSE(s.needs_segment(0, 0)) << c.in;
        s.completed_frame();
        EXPECT_TRUE(s.needs_segment(0, 0)) << c.in;
    }
}

TEST(Session, NeedsSegmentAfterAnEpochChangeByCheckpointBudget)
{
    TempDir dir;
    auto o = small(dir);
    o.segment_bytes = 1000;
    DiagnosticSession s(o);
    EXPECT_TRUE(s.needs_segment(0, 0)); // no open segment
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    std::vector<uint8_t> cp(600, 1);
    // These 600 bytes count against segment_bytes. The second argument of needs_segment is the
    // size of the checkpoint about to be added.
    ASSERT_TRUE(s.snapshot(cp.data(), cp.size(), 'K'));
    // 600 + 500 is over 1000, yet no new segment is needed: the checkpoint budget is weighed only
    // when the epoch differs from the accepted one.
    EXPECT_FALSE(s.needs_segment(0, 500)); // same epoch
    EXPECT_FALSE(s.needs_segment(1, 400)); // 600 + 400 <= 1000
    EXPECT_TRUE(s.needs_segment(1, 401));
    EXPECT_TRUE(s.needs_segment(1, 1001)); // alone above the limit
    // Asking needs_segment about epoch 1 did not accept it. The session stays on epoch 0 until
    // accept_epoch, after which the same question is no longer a discontinuity.
    EXPECT_TRUE(s.discontinuity(1));
    s.accept_epoch(1);
    EXPECT_EQ(1u, s.epoch());
    EXPECT_FALSE(s.discontinuity(1));
}

TEST(Session, CheckpointOfHalfTheQueueStops)
{
    TempDir dir;
    auto o = small(dir);
    o.queue_bytes = 4096;
    DiagnosticSession s(o);
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    // Half of the 4,096-byte queue is 2,048. A checkpoint of 2,047 bytes passes, and the one byte
    // added below reaches the limit and is refused.
    std::vector<uint8_t> cp(2047, 7);
    EXPECT_TRUE(s.snapshot_raw(cp.data(), cp.size()));
    cp.push_back(7);
    testing::internal::CaptureStderr();
    // An oversized checkpoint stops the whole session; it is not treated as a gap that a later
    // segment could recover from. Lines are refused from here on.
    EXPECT_FALSE(s.snapshot_raw(cp.data(), cp.size()));
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("machine checkpoint exceeds the replay queue", s.error());
    EXPECT_FALSE(s.line("x\n"));
    EXPECT_FALSE(s.ready());
}

TEST(Session, EvictionByCountRemovesEveryFileOfTheOldest)
{
    TempDir dir;
    std::string source = dir.file("config.ini");
    write_file(source, "cfg");
    auto o = small(dir);
    o.max_segments = 2;
    DiagnosticSession s(o);
    for (int i = 0; i < 2; i++) {
        // The second argument pairs a source file with a suffix, the third pairs literal text with
        // one. Each becomes a companion file named after the segment path plus that suffix, and
        // snapshot adds the .state file.
        ASSERT_TRUE(s.begin_segment(header, {{source, ".config.ini"}}, {{"text", ".mods.txt"}}));
        ASSERT_TRUE(s.snapshot("abc", 3, 'K'));
    }
    // Waits for the writer thread; without it the files of the first two segments might not exist
    // yet.
    s.drain();
    EXPECT_TRUE(fs::exists(dir.file("run-000001.replay.config.ini")));
    // A third segment exceeds max_segments = 2, so number 1 is evicted as soon as this one begins,
    // together with its companions.
    ASSERT_TRUE(s.begin_segment(header, {{source, ".config.ini"}}, {{"text", ".mods.txt"}}));
    s.drain();
    EXPECT_EQ(2u, s.oldest_segment());
    std::set<std::string> names = dir.names();
    for (const char *gone :
         {"run-000001.replay", "run-000001.replay.state", "run-000001.replay.config.ini", "run-000001.replay.mods.txt"})
        EXPECT_EQ(0u, names.count(gone)) << gone;
    for (const char *kept : {"run-000002.replay", "run-000003.replay.state", "run-000003.replay.mods.txt"})
        EXPECT_EQ(1u, names.count(kept)) << kept;
}

TEST(Session, EvictionByBytesKeepsTheNewestEntry)
{
    TempDir dir;
    auto o = small(dir);
    o.history_bytes = 1000;
    DiagnosticSession s(o);
    std::vector<uint8_t> cp(400, 3);
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    ASSERT_TRUE(s.snapshot_raw(cp.data(), cp.size()));
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    ASSERT_TRUE(s.snapshot_raw(cp.data(), cp.size()));
    // Two checkpoints of 400 bytes make 800, still within the 1,000-byte budget, so both segments
    // stay.
    EXPECT_EQ(1u, s.oldest_segment());
    ASSERT_TRUE(s.snapshot_raw(cp.data(), cp.size())); // 1200 > 1000: the first goes
    EXPECT_EQ(2u, s.oldest_segment());
    // After the eviction segment 2 holds 800 bytes, and this call brings it to 1,200. It is over
    // budget but is the newest entry, so it is never evicted in favour of nothing.
    ASSERT_TRUE(s.snapshot_raw(cp.data(), cp.size())); // the newest alone may exceed the budget
    EXPECT_EQ(2u, s.oldest_segment());
    EXPECT_EQ(nullptr, s.shutdown(""));
    EXPECT_FALSE(fs::exists(dir.file("run-000001.replay")));
    // Three raw checkpoints of 400 bytes, appended one after another to the same state file.
    EXPECT_EQ(1200u, fs::file_size(dir.file("run-000002.replay.state")));
}

// Holds the writer thread inside a blob job (segment number 1) until released, so that
// the queue fills deterministically. The blob file is written once released.
struct WriterHold {
    // Atomic because the test thread sets it while the writer thread polls it.
    std::atomic<bool> released{false};
    void hold(DiagnosticSession &s)
    {
        auto state = [] { return std::vector<uint8_t>(); };
        // The finish function runs on the writer thread, which is what lets it block the queue.
        // The one-byte input makes a valid frame, and its content is ignored.
        s.capture_begin(0, {1}, state,
                        [this](const std::vector<uint8_t> &, const std::vector<uint8_t> &, uint64_t, uint32_t,
                               const std::vector<uint8_t> &) {
                            for (int i = 0; i < 20000 && !released.load(); i++) // bounded: 20 s at most
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            return std::vector<uint8_t>{'b'};
                        });
        // Completes the frame. A blob without a completed frame writes nothing, so no job would
        // reach the writer and nothing would be held.
        s.capture_end(state);
        // Closes the blob and queues its job. That uses up segment number 1, which is why the
        // tests that hold the writer see their first text segment as number 2.
        s.finish_blob(state);
    }
    void release() { released = true; }
};

// Fills the queue of a held writer until a write is refused.
void force_refusal(DiagnosticSession &s)
{
    // A line is 201 bytes with its newline, so 100 of them come to 20,100 bytes. That is far
    // beyond the 2,048 of gap_options, and the refusal comes well before the loop bound.
    std::string text(200, 'z');
    text += "\n";
    for (int i = 0; i < 100 && s.line(text); i++) {
    }
}

// A queue small enough to be filled by a handful of lines while the writer is held.
DiagnosticSession::Options gap_options(const TempDir &dir)
{
    auto o = small(dir);
    o.queue_bytes = 2048;
    return o;
}

TEST(Session, RefusedLineMakesAGapAndTheNextSegmentWritesTheMarker)
{
    TempDir dir;
    DiagnosticSession s(gap_options(dir));
    WriterHold hold;
    hold.hold(s);
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    EXPECT_EQ(2u, s.segment());
    force_refusal(s);
    // The refused line counts one gap and closes the segment, but the session keeps recording and
    // can go on with a new segment.
    EXPECT_EQ(1u, s.gaps());
    EXPECT_TRUE(s.has_gap());
    EXPECT_FALSE(s.segment_open());
    EXPECT_TRUE(s.recording());
    EXPECT_FALSE(s.line("x\n")); // no open segment: no second gap
    EXPECT_EQ(1u, s.gaps());
    EXPECT_FALSE(s.ready()); // queue not half free yet
    // Release must come before drain: drain waits for the writer, which would otherwise sit in the
    // hold until its own time limit.
    hold.release();
    s.drain();
    // With room in the queue again, begin_segment first writes the owed "G\n" to the end of
    // segment 2 and then opens segment 3, which clears the gap.
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    EXPECT_EQ(3u, s.segment());
    EXPECT_FALSE(s.has_gap());
    EXPECT_EQ(nullptr, s.shutdown(""));
    std::string first = read_file(dir.file("run-000002.replay"));
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(0u, first.find("HEADER 2\n"));
    EXPECT_EQ("G\n", first.substr(first.size() - 2));
    EXPECT_EQ("HEADER 3\n", read_file(dir.file("run-000003.replay")));
    // The held blob was written too, under number 1, with the single byte its finish function
    // returned.
    EXPECT_EQ("b", read_file(dir.file("run-000001.replay")));
}

TEST(Session, EndingTheSegmentDropsTheOwedMarker)
{
    TempDir dir;
    DiagnosticSession s(gap_options(dir));
    WriterHold hold;
    hold.hold(s);
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    force_refusal(s);
    EXPECT_EQ(1u, s.gaps());
    hold.release();
    s.drain();
    // Ending the segment between the gap and the next begin cancels the marker, so that begin has
    // nothing left to write to the old file.
    ASSERT_TRUE(s.end());
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    EXPECT_EQ(nullptr, s.shutdown(""));
    std::string first = read_file(dir.file("run-000002.replay"));
    // Neither the header nor the filler lines of z contain a G, so a match could come only from
    // the marker.
    EXPECT_EQ(std::string::npos, first.find("G\n"));
}

TEST(Session, RefusalStopsUnderStopOnOverflow)
{
    TempDir dir;
    auto o = gap_options(dir);
    // The same refusal that counts a gap elsewhere now stops the session for good, so gaps() stays
    // 0 and the status becomes 3.
    o.stop_on_overflow = 1;
    DiagnosticSession s(o);
    WriterHold hold;
    hold.hold(s);
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    testing::internal::CaptureStderr();
    force_refusal(s);
    testing::internal::GetCapturedStderr();
    hold.release();
    EXPECT_EQ(0u, s.gaps());
    EXPECT_FALSE(s.recording());
    EXPECT_EQ(3, s.status());
    EXPECT_EQ("Diagnostics stopped: background writer queue is full.", s.message());
    EXPECT_EQ(nullptr, s.shutdown("")); // the writer itself ended well
}

TEST(Session, ShutdownClosesOutWithMarkerAndLastLine)
{
    TempDir dir;
    DiagnosticSession s(gap_options(dir));
    WriterHold hold;
    hold.hold(s);
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    force_refusal(s);
    EXPECT_EQ(1u, s.gaps());
    hold.release();
    // No later segment will write the owed marker, so shutdown does it and then adds the last
    // line.
    EXPECT_EQ(nullptr, s.shutdown("LAST\n"));
    // A repeated shutdown gives the same result and appends nothing. Had it written again, the
    // seven bytes checked below would be "T\nLAST\n" and not "G\nLAST\n".
    EXPECT_EQ(nullptr, s.shutdown("LAST\n"));
    std::string text = read_file(dir.file("run-000002.replay"));
    ASSERT_GE(text.size(), 7u);
    EXPECT_EQ("G\nLAST\n", text.substr(text.size() - 7));
    EXPECT_FALSE(s.recording());
}

TEST(Session, EndWithoutSegmentAndLinesWithoutSegment)
{
    TempDir dir;
    DiagnosticSession s(small(dir));
    // Ending with no open segment succeeds. A line without a segment is refused, but that is
    // neither a gap nor an error, and the status stays 0.
    EXPECT_TRUE(s.end());
    EXPECT_FALSE(s.line("x\n"));
    EXPECT_EQ(0u, s.gaps());
    EXPECT_EQ(0, s.status());
    EXPECT_EQ(nullptr, s.error());
}

TEST(Session, StopKeepsTheReason)
{
    TempDir dir;
    DiagnosticSession s(small(dir));
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    testing::internal::CaptureStderr();
    // The caller's text becomes the error. Afterwards frames and new segments are refused.
    s.stop("user asked");
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("user asked", s.error());
    EXPECT_FALSE(s.recording());
    EXPECT_FALSE(s.frame(1, nullptr, 0));
    EXPECT_FALSE(s.begin_segment(header, {}, {}));
    EXPECT_TRUE(s.end()); // still reaches the writer
}

TEST(Session, WriterFailureIsReported)
{
    TempDir dir;
    DiagnosticSession s(small(dir));
    // A folder under the segment's name makes the writer's open fail.
    fs::create_directories(dir.file("run-000001.replay"));
    // Still succeeds, because the file is opened later on the writer thread. The failure shows
    // once drain has let the writer get there.
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    s.drain();
    EXPECT_FALSE(s.recording());
    EXPECT_EQ(3, s.status());
    // The text after the colon is the system's message for opening a directory for writing.
    EXPECT_STREQ("replay file write failed: Is a directory", s.error());
    EXPECT_EQ("Diagnostics stopped: replay file write failed: Is a directory", s.message());
    EXPECT_STREQ("replay file write failed: Is a directory", s.shutdown(""));
}

TEST(Session, MessageMayBeReadFromAnyThread)
{
    TempDir dir;
    DiagnosticSession s(small(dir));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load() || reads.load() < 100) { // at least 100 reads, however late it starts
            std::string m = s.message();
            EXPECT_FALSE(m.empty());
            reads++;
        }
    });
    // Roughly 5 KB in total, far below the 1 MiB queue, so no line is refused even if the writer
    // falls behind while the reader polls.
    for (int seg = 0; seg < 20; seg++) {
        ASSERT_TRUE(s.begin_segment(header, {}, {}));
        for (int i = 0; i < 50; i++)
            ASSERT_TRUE(s.line("line\n"));
        ASSERT_TRUE(s.snapshot_raw("cp", 2));
    }
    s.drain();
    // Set after the drain so that reads overlap both the producing and the writing. The reader is
    // joined before the session it uses is destroyed.
    done = true;
    reader.join();
    EXPECT_GE(reads.load(), 100);
    EXPECT_EQ("Local diagnostics ready.", s.message());
}

// ---- bounded input blobs ----

std::vector<uint8_t> concat_finish(const std::vector<uint8_t> &start, const std::vector<uint8_t> &inputs,
                                   uint64_t epoch, uint32_t frames, const std::vector<uint8_t> &end)
{
    // Records the sizes, epoch and frame count the session passed in as readable text. Three
    // frames of two bytes with 5-byte states give "S5 I6 E0 F3 X5|" followed by the six input
    // bytes.
    std::string head = "S" + std::to_string(start.size()) + " I" + std::to_string(inputs.size()) + " E" +
                       std::to_string(epoch) + " F" + std::to_string(frames) + " X" + std::to_string(end.size()) + "|";
    std::vector<uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), inputs.begin(), inputs.end());
    return out;
}

// Drives a session through whole input frames. The folder is declared before the session, so the
// session is destroyed first and can still finish its writes there.
struct BlobFixture {
    TempDir dir;
    std::unique_ptr<DiagnosticSession> s;
    // Counts how often the session really asked for a state; handing over a state function does
    // not count.
    int states = 0;
    explicit BlobFixture(uint32_t frames)
    {
        auto o = small(dir);
        o.segment_frames = frames;
        o.blob_overhead = 10;
        s = std::make_unique<DiagnosticSession>(o);
    }
    // Each call of the returned function yields five bytes holding the running count. It captures
    // this fixture, so the fixture must outlive the session's use of it.
    DiagnosticSession::StateFunction state()
    {
        return [this] {
            states++;
            return std::vector<uint8_t>(5, static_cast<uint8_t>(states));
        };
    }
    void frame(uint64_t epoch, std::vector<uint8_t> input)
    {
        s->capture_begin(epoch, std::move(input), state(), concat_finish);
        s->capture_end(state());
    }
};

TEST(SessionBlob, ClosesAfterSegmentFrames)
{
    BlobFixture f(3);
    f.frame(0, {'a', 'b'});
    f.frame(0, {'c', 'd'});
    EXPECT_TRUE(f.s->segment_open());
    f.frame(0, {'e', 'f'});
    // The third capture_end reaches segment_frames and closes the blob by itself, with no
    // finish_blob needed.
    EXPECT_FALSE(f.s->segment_open());
    EXPECT_EQ(1u, f.s->segment());
    f.s->drain();
    EXPECT_EQ("S5 I6 E0 F3 X5|abcdef", read_file(f.dir.file("run-000001.replay")));
    f.frame(0, {'g', 'h'}); // a new blob with a fresh start state
    // The state functions passed for frames in the middle of a blob are not called.
    EXPECT_EQ(3, f.states); // start and end of the first blob, start of the second
    EXPECT_EQ(1u, f.s->oldest_segment());
}

TEST(SessionBlob, EmptyBlobWritesNothing)
{
    BlobFixture f(3);
    f.s->capture_begin(0, {'a'}, f.state(), concat_finish);
    f.s->finish_blob(f.state()); // the only frame was never ended
    // A number is taken when a blob is closed with content, so a dropped one leaves no hole in the
    // numbering.
    EXPECT_EQ(0u, f.s->segment());
    f.s->drain();
    EXPECT_TRUE(f.dir.names().empty());
}

TEST(SessionBlob, EndWithoutBeginCountsAZeroFrame)
{
    BlobFixture f(3);
    f.s->capture_begin(0, {'a', 'b'}, f.state(), concat_finish);
    f.s->capture_end(f.state());
    // With no matching begin, this frame gets zero bytes as long as the blob's other inputs: two
    // here, so the inputs grow from 2 to 4 bytes.
    f.s->capture_end(f.state());
    f.s->finish_blob(f.state());
    f.s->drain();
    // The length is given explicitly because the text contains zero bytes: 15 for the head plus 4
    // of input make 19.
    EXPECT_EQ(std::string("S5 I4 E0 F2 X5|ab\0\0", 19), read_file(f.dir.file("run-000001.replay")));
}

TEST(SessionBlob, EpochChangeClosesWithoutEndState)
{
    BlobFixture f(10);
    f.frame(0, {'a'});
    // The new epoch closes the first blob from within capture_begin. No end state is requested for
    // it, hence X0 below, and the second blob has no number until it is closed.
    f.frame(7, {'b'});
    EXPECT_EQ(1u, f.s->segment());
    EXPECT_EQ(7u, f.s->epoch());
    f.s->finish_blob(f.state());
    f.s->drain();
    EXPECT_EQ("S5 I1 E0 F1 X0|a", read_file(f.dir.file("run-000001.replay")));
    EXPECT_EQ("S5 I1 E7 F1 X5|b", read_file(f.dir.file("run-000002.replay")));
}

TEST(SessionBlob, FinishInsideAFrameDropsItsInput)
{
    BlobFixture f(10);
    f.frame(0, {'a'});
    f.s->capture_begin(0, {'b'}, f.state(), concat_finish);
    // The frame of 'b' was begun but not ended, so its input is left out. The completed frame is
    // kept, with an empty end state because the finish came inside a frame.
    f.s->finish_blob(f.state());
    f.s->drain();
    EXPECT_EQ("S5 I1 E0 F1 X0|a", read_file(f.dir.file("run-000001.replay")));
}

TEST(SessionBlob, BoundaryErrorsStop)
{
    struct Case {
        const char *what;
        bool twice;
    } cases[] = {{"new length", false}, {"begin twice", true}};
    for (const Case &c : cases) {
        BlobFixture f(10);
        // The first input fixes the length for the blob at one byte. The first case then offers
        // two bytes, and the second begins a frame while another is still open.
        f.frame(0, {'a'});
        testing::internal::CaptureStderr();
        if (c.twice) {
            f.s->capture_begin(0, {'b'}, f.state(), concat_finish);
            f.s->capture_begin(0, {'c'}, f.state(), concat_finish);
        } else {
            f.s->capture_begin(0, {'b', 'c'}, f.state(), concat_finish);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ("invalid diagnostic input boundary", f.s->error()) << c.what;
        EXPECT_FALSE(f.s->recording()) << c.what;
    }
}

TEST(SessionBlob, ThrowingStateFunctionStops)
{
    BlobFixture f(10);
    testing::internal::CaptureStderr();
    // The exception does not reach the caller; the session catches it, stops, and uses its text as
    // the error.
    f.s->capture_begin(
        0, {'a'}, []() -> std::vector<uint8_t> { throw std::runtime_error("no state"); }, concat_finish);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("no state", f.s->error());
}

TEST(SessionBlob, AccountedSizeIgnoresEndStateAndSlack)
{
    TempDir dir;
    auto o = small(dir, "acc");
    o.segment_frames = 2;
    o.blob_overhead = 10;
    // Each blob is charged 10 overhead + 5 start state + 2 inputs of 4 = 23, so the budget is 46.
    // Charging the 5-byte end state as well would make two blobs 56 and evict the first too early.
    o.history_bytes = 2 * (10 + 5 + 2 * 4); // exactly two blobs of 4-byte inputs
    DiagnosticSession s(o);
    auto state = [] { return std::vector<uint8_t>(5, 1); };
    for (int i = 0; i < 4; i++) {
        s.capture_begin(0, {1, 2, 3, 4}, state, concat_finish);
        s.capture_end(state);
    }
    EXPECT_EQ(1u, s.oldest_segment()); // both fit
    // Two more frames make a third blob: 69 is over 46, so the first one goes.
    for (int i = 0; i < 2; i++) {
        s.capture_begin(0, {1, 2, 3, 4}, state, concat_finish);
        s.capture_end(state);
    }
    EXPECT_EQ(2u, s.oldest_segment());
}

// ---- shared folder: adoption, session log, pruning ----

TEST(SessionShared, AdoptsEarlierSegmentsAndTrims)
{
    TempDir dir;
    for (int i = 1; i <= 5; i++)
        write_file(dir.file("segment-old-00000000000" + std::to_string(i) + ".replay"), "x");
    write_file(dir.file("segment-old-000000000001.replay.state"), "state");
    fs::create_directories(dir.file("segment-dir-1.replay"));
    // The folder, the link and the truncated suffix are decoys: none of them may be adopted or
    // deleted, though the first two have matching names.
    ASSERT_EQ(0, symlink(dir.file("segment-old-000000000005.replay").c_str(), dir.file("segment-link.replay").c_str()));
    write_file(dir.file("segment-short.repla"), "x");
    // The shortest name that still matches, with nothing between prefix and suffix. It sorts
    // before the "old" names, so it is the first to go.
    write_file(dir.file("segment-.replay"), "exact");
    auto o = DiagnosticSession::gb_profile(dir.path(), "new");
    o.max_segments = 3;
    DiagnosticSession s(o);
    ASSERT_TRUE(s.recording()) << s.error();
    // Adopted files do not affect the numbering; this session's own segments start at 0.
    EXPECT_EQ(0u, s.oldest_segment());
    std::set<std::string> names = dir.names();
    // Six owned segment files ("segment-.replay" among them): the three lowest go.
    EXPECT_EQ(0u, names.count("segment-.replay"));
    EXPECT_EQ(0u, names.count("segment-old-000000000001.replay"));
    EXPECT_EQ(0u, names.count("segment-old-000000000002.replay"));
    EXPECT_EQ(1u, names.count("segment-old-000000000003.replay"));
    EXPECT_EQ(1u, names.count("segment-old-000000000001.replay.state")); // not adopted
    EXPECT_EQ(1u, names.count("segment-dir-1.replay"));
    EXPECT_EQ(1u, names.count("segment-link.replay"));
    EXPECT_EQ(1u, names.count("segment-short.repla"));
    // New segments count against the same limit; they are named in the shared way.
    ASSERT_TRUE(s.begin_segment(header, {}, {}));
    EXPECT_EQ(dir.file("segment-new-000000000000.replay"), s.segment_path());
    s.drain();
    // Three adopted files had filled the limit, so the new segment pushes out the lowest of them.
    EXPECT_FALSE(fs::exists(dir.file("segment-old-000000000003.replay")));
}

TEST(SessionShared, AdoptedBytesCountAgainstTheBudget)
{
    TempDir dir;
    write_file(dir.file("segment-a-1.replay"), std::string(600, 'a'));
    write_file(dir.file("segment-a-2.replay"), std::string(600, 'b'));
    auto o = DiagnosticSession::gb_profile(dir.path(), "b");
    o.history_bytes = 1000;
    DiagnosticSession s(o);
    // 600 + 600 is over 1,000, so the lower-sorted file is removed during construction, before any
    // segment is begun.
    EXPECT_FALSE(fs::exists(dir.file("segment-a-1.replay")));
    EXPECT_TRUE(fs::exists(dir.file("segment-a-2.replay")));
}

TEST(SessionShared, LogLinesAndLimits)
{
    TempDir dir;
    auto o = DiagnosticSession::gb_profile(dir.path(), "log");
    o.log_header = "# header\n";
    {
        DiagnosticSession s(o);
        s.log("hello");
        s.log(std::string(5000, 'x'));
        s.log("");
    }
    std::string text = read_file(dir.file("session-log.log"));
    ASSERT_EQ(0u, text.find("# header\n"));
    std::vector<std::string> lines;
    // Skips "# header\n", which is nine characters long.
    size_t pos = 9;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    ASSERT_EQ(3u, lines.size());
    // "YYYYmmdd-HHMMSS-<microseconds since 1970> text"
    const std::string &l = lines[0];
    ASSERT_GT(l.size(), 17u);
    // Eight date digits put the first dash at index 8, six time digits put the second at 15, and
    // the microseconds start at 16.
    EXPECT_EQ('-', l[8]);
    EXPECT_EQ('-', l[15]);
    size_t space = l.find(' ');
    long long micros = std::stoll(l.substr(16, space - 16));
    // Also pins the unit: a count in milliseconds would be about a thousand times smaller.
    EXPECT_GT(micros, 1700000000000000LL);
    EXPECT_EQ("hello", l.substr(space + 1));
    // The 5,000-character text is cut to 4,096; the stamp is not part of that limit.
    EXPECT_EQ(std::string(4096, 'x'), lines[1].substr(lines[1].find(' ') + 1));
    EXPECT_EQ(lines[2].size(), lines[2].find(' ') + 1); // stamp and one space
}

TEST(SessionShared, LogStopsGrowingAfterOneMebibyte)
{
    TempDir dir;
    DiagnosticSession s(DiagnosticSession::gb_profile(dir.path(), "big"));
    std::string text(4000, 'y');
    // 300 lines of over 4,000 bytes come to more than 1.2 million, so the limit is passed after
    // about 260 and the rest must be dropped.
    for (int i = 0; i < 300; i++) {
        s.log(text);
        if (i % 50 == 0)
            s.drain();
    }
    s.drain();
    uint64_t size = fs::file_size(dir.file("session-big.log"));
    EXPECT_GT(size, 1048576u);
    EXPECT_LT(size, 1048576u + 2 * 4100u); // the line that passes the limit is the last
}

TEST(SessionShared, WithoutSharedFolderThereIsNoLog)
{
    TempDir dir;
    DiagnosticSession s(small(dir));
    // Accepted without effect: no log file is created and nothing is reported.
    s.log("nothing");
    s.drain();
    EXPECT_TRUE(dir.names().empty());
}

TEST(SessionShared, KeepsEightLogsAndNeverDeletesItsOwn)
{
    TempDir dir;
    for (int i = 1; i <= 8; i++)
        write_file(dir.file("session-m" + std::to_string(i) + ".log"), "old");
    fs::create_directories(dir.file("session-folder.log"));
    write_file(dir.file("session-x.lo"), "not a log");
    {
        DiagnosticSession s(DiagnosticSession::gb_profile(dir.path(), "n"));
        ASSERT_TRUE(s.recording());
    }
    std::set<std::string> names = dir.names();
    // Eight old logs plus the new one make nine, so one is removed. The folder and the .lo file
    // are not counted, or more would have gone.
    EXPECT_EQ(0u, names.count("session-m1.log")); // the lowest-sorted earlier log went
    EXPECT_EQ(1u, names.count("session-m2.log"));
    EXPECT_EQ(1u, names.count("session-n.log"));
    EXPECT_EQ(1u, names.count("session-folder.log"));
    EXPECT_EQ(1u, names.count("session-x.lo"));
    // A new log whose name sorts below all the others is kept; the lowest other one goes.
    {
        DiagnosticSession s(DiagnosticSession::gb_profile(dir.path(), "a"));
        ASSERT_TRUE(s.recording());
        s.log("kept");
    }
    names = dir.names();
    EXPECT_EQ(1u, names.count("session-a.log"));
    // Again nine logs, and "session-a.log" sorts lowest, but the session passes over its own log
    // and removes the next one.
    EXPECT_EQ(0u, names.count("session-m2.log"));
    EXPECT_NE(std::string::npos, read_file(dir.file("session-a.log")).find("kept"));
}

TEST(SessionShared, SymlinkedLogNameFailsTheStart)
{
    TempDir dir;
    std::string victim = dir.file("victim.txt");
    write_file(victim, "precious");
    ASSERT_EQ(0, symlink(victim.c_str(), dir.file("session-s.log").c_str()));
    testing::internal::CaptureStderr();
    DiagnosticSession s(DiagnosticSession::gb_profile(dir.path(), "s"));
    testing::internal::GetCapturedStderr();
    // The log is not opened through a link, so the session starts out stopped and the link's
    // target keeps its content.
    EXPECT_STREQ("diagnostics storage write failed", s.error());
    EXPECT_EQ("precious", read_file(victim));
}

} // namespace
