/*
 * Checks a writer that queues replay records in a bounded ring and lets its own thread put them on
 * disk. A test makes producer calls such as begin, line, frame, snapshot and post, whose result
 * only says whether the record was queued; disk errors show up later in status() and error().
 * Tests therefore call drain or shutdown before they read files or variables the thread has
 * touched. A refusal for lack of room passes once the thread catches up, whereas invalid calls and
 * failed writes stop the writer for good. Fault injection and a held writer thread make the timing
 * and the failures repeatable.
 */
#include "diagnostics/replay_writer.h"

#include "diag_temp_dir.h"
#include "platform/pl_file.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorel::diagnostics;
using diagtest::read_file;
using diagtest::TempDir;
using diagtest::write_file;
using Format = ReplayWriter::Format;
using Status = ReplayWriter::Status;

namespace {

// Compared word for word with error() and shutdown(), so a change of wording in the writer has to
// be repeated here. For failed writes the text is only the beginning: a colon and the system's
// reason follow it.
const char *const kInvalid = "invalid or oversized replay write";
const char *const kFailed = "replay file write failed";
const char *const kBehind = "replay disk writer fell behind; bounded queue full";

// Pads to the fixed 16 digits that the replay lines use, so a hash of 0 appears as sixteen zeros.
std::string hex16(uint64_t v)
{
    char b[32];
    snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}
std::string hex8(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Sets an environment variable for the life of the object. Writers read it when their
// thread starts, so the object must outlive (shut down) every writer created under it.
struct EnvGuard {
    // Only the pointer is kept, so the name must stay valid for the life of the guard; a string
    // literal does. The destructor removes the variable and does not bring back an earlier value.
    const char *name;
    EnvGuard(const char *n, const char *value) : name(n) { setenv(n, value, 1); }
    ~EnvGuard() { unsetenv(name); }
};

// A running writer with a ring of 256 KiB (the default sizes are checked once, above).
std::unique_ptr<ReplayWriter> make(Format format) { return ReplayWriter::create_with_capacity(format, 262144); }

// Retries a producer call while the ring is full (bounded: about 5 s).
template <typename F>
bool retry(ReplayWriter &w, F call)
{
    // The call is repeated as it stands, so it must be one that queues nothing when it returns
    // false. Status::behind keeps the loop going, since room can still appear.
    for (int i = 0; i < 5000; i++) {
        if (call())
            return true;
        // The writer may have made room since the refusal: only a stopped writer ends the wait.
        if (w.status() == Status::invalid || w.status() == Status::failed)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(ReplayHash, KnownAnswers)
{
    EXPECT_EQ(0xB8CB396DE59EAB6Aull, replay_hash("", 0));
    EXPECT_EQ(0x4D406D7A5EB2181Bull, replay_hash("abc", 3));
    ReplayHash h;
    h.update("a", 1);
    h.update("b", 1);
    h.update("c", 1);
    EXPECT_EQ(0x4D406D7A5EB2181Bull, h.finish());
    EXPECT_EQ(0x4D406D7A5EB2181Bull, h.finish()); // finish leaves the state alone
    // With no input FNV-1a returns its 32-bit starting value, 0x811C9DC5.
    EXPECT_EQ(0x811C9DC5u, fnv1a32("", 0));
    EXPECT_EQ(0xE40C292Cu, fnv1a32("a", 1));
    EXPECT_EQ(0xBF9CF968u, fnv1a32("foobar", 6));
}

TEST(ReplayHash, PiecesOfAnySizeGiveTheSameHash)
{
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    // The lengths lie on both sides of 8 and 16 and the pieces mostly do not divide them: 17 bytes
    // in pieces of 5 arrive as 5, 5, 5 and 2. For length 0 update is not called at all, and finish
    // must still match the one-shot hash.
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 999u, 1000u}) {
        uint64_t whole = replay_hash(data.data(), len);
        for (size_t piece : {1u, 3u, 5u, 8u, 13u, 64u}) {
            ReplayHash h;
            for (size_t off = 0; off < len; off += piece)
                h.update(data.data() + off, std::min(piece, len - off));
            EXPECT_EQ(whole, h.finish()) << len << "/" << piece;
        }
    }
}

TEST(ReplayWriter, CapacityBounds)
{
    // Both ends of the range are included: 137 bytes and 32 MiB (33554432) work, one less or one
    // more gives a null pointer. 0 is accepted as well, although it lies below the smallest size.
    struct Case {
        uint64_t capacity;
        bool made;
    } cases[] = {{136, false}, {33554433, false}, {0, true}, {137, true}, {33554432, true}};
    for (const Case &c : cases) {
        auto w = ReplayWriter::create_with_capacity(Format::standard, c.capacity);
        EXPECT_EQ(c.made, w != nullptr) << c.capacity;
        if (w) {
            EXPECT_EQ(Status::ok, w->status());
        }
    }
    // An empty ring offers one byte less than its capacity, so these figures mean 32 MiB for the
    // standard format and 16 MiB for the other two.
    EXPECT_EQ(33554431u, ReplayWriter::create(Format::standard)->free_bytes());
    EXPECT_EQ(16777215u, ReplayWriter::create(Format::rotating)->free_bytes());
    EXPECT_EQ(16777215u, ReplayWriter::create(Format::short_hash)->free_bytes());
}

TEST(ReplayWriter, SmallCapacitiesNeverWrap)
{
    // A capacity at or below the record header makes every job invalid, without wrapping.
    ReplayWriter tiny(Format::standard, 136);
    EXPECT_FALSE(tiny.remove(""));
    EXPECT_EQ(Status::invalid, tiny.status());
    ReplayWriter zero_payload(Format::standard, 137);
    EXPECT_TRUE(zero_payload.remove("")); // 136 bytes fit in 137 - 1
    // One byte of name makes 137, more than the 136 this ring can ever hold. Waiting could not
    // help, so the result is invalid and not behind.
    EXPECT_FALSE(zero_payload.remove("x"));
    EXPECT_EQ(Status::invalid, zero_payload.status());
    ReplayWriter small(Format::standard, 140);
    EXPECT_FALSE(small.post([] {}, 0)); // no room for a call record at all: behind, not invalid
    EXPECT_EQ(Status::behind, small.status());
    // Accepted right after a refusal, as behind does not block later calls. The record takes 136 +
    // 3 = 139 bytes, exactly what a ring of 140 can hold.
    EXPECT_TRUE(small.remove("abc"));
    // Part sizes whose sum would wrap 64 bits are invalid.
    ReplayWriter w(Format::standard, 4096);
    ASSERT_TRUE(w.begin("p", "", {}, {}));
    uint8_t byte = 0;
    // The two sizes add up to 2^64 + 2, which wraps to 2. A check on the wrapped sum would let the
    // frame in and then copy far beyond the single byte behind each pointer.
    ReplayWriter::Part parts[2] = {{&byte, 0x8000000000000001ull, false}, {&byte, 0x8000000000000001ull, false}};
    EXPECT_FALSE(w.frame(1, parts, 2));
    EXPECT_EQ(Status::invalid, w.status());
    ReplayWriter w2(Format::standard, 4096);
    // The sidecar names travel inside the begin record, so a 5000-byte name can never fit in a
    // ring of 4096.
    std::string huge_source(5000, 's');
    EXPECT_FALSE(w2.begin("p", "", {{huge_source, "t"}}, {}));
    EXPECT_EQ(Status::invalid, w2.status());
}

TEST(ReplayWriter, LineBeforeBeginIsInvalidForGood)
{
    auto w = ReplayWriter::create_with_capacity(Format::standard, 4096);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->line("x\n"));
    EXPECT_EQ(Status::invalid, w->status());
    EXPECT_STREQ(kInvalid, w->error());
    TempDir dir;
    // Once invalid, the writer turns away even calls that would be correct on their own, and
    // shutdown reports the same text however often it is called. The empty folder at the end shows
    // that the refused begin did not reach the disk.
    EXPECT_FALSE(w->begin(dir.file("a.replay"), "h", {}, {}));
    EXPECT_FALSE(w->remove(dir.file("x")));
    EXPECT_FALSE(w->post([] {}, 0));
    EXPECT_STREQ(kInvalid, w->shutdown());
    EXPECT_STREQ(kInvalid, w->shutdown());
    EXPECT_TRUE(dir.names().empty());
}

TEST(ReplayWriter, LineOfTheLargestSizeFitsAnEmptyRing)
{
    TempDir dir;
    const uint64_t cap = 4096;
    auto w = ReplayWriter::create_with_capacity(Format::standard, cap);
    ASSERT_TRUE(w->begin(dir.file("s.replay"), "", {}, {}));
    // The begin record has to leave the ring first, or the largest line would be refused as
    // behind.
    w->drain();
    EXPECT_EQ(cap - 1, w->free_bytes());
    // The largest text is the capacity less one byte less the 136-byte header: 4096 - 1 - 136 =
    // 3959.
    std::string big(cap - 137, 'L');
    EXPECT_TRUE(w->line(big));
    EXPECT_EQ(0u, w->free_bytes());
    w->drain();
    // With 3960 bytes the record would need 4096, which is too much even for the empty ring, hence
    // invalid. The line accepted earlier still reaches the file.
    EXPECT_FALSE(w->line(big + "!"));
    EXPECT_EQ(Status::invalid, w->status());
    EXPECT_STREQ(kInvalid, w->shutdown());
    EXPECT_EQ(big, read_file(dir.file("s.replay")));
}

// Holds the writer thread inside a posted callable until released (bounded: 20 s).
struct Hold {
    std::atomic<bool> released{false};
    ReplayWriter::Callable callable()
    {
        return [this] {
            for (int i = 0; i < 20000 && !released.load(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
};

TEST(ReplayWriter, FullRingIsBehindUntilTheWriterCatchesUp)
{
    TempDir dir;
    auto w = ReplayWriter::create_with_capacity(Format::standard, 2048);
    ASSERT_TRUE(w->begin(dir.file("b.replay"), "", {}, {}));
    Hold hold;
    ASSERT_TRUE(w->post(hold.callable(), 0));
    std::string text(300, 'x');
    int accepted = 0;
    // Each line takes 136 + 300 = 436 bytes, so at most four fit into the 2047 usable bytes. The
    // limit of 100 only stops the loop should the ring never fill.
    while (accepted < 100 && w->line(text))
        accepted++;
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 100);
    EXPECT_EQ(Status::behind, w->status());
    EXPECT_STREQ(kBehind, w->error());
    EXPECT_LT(w->free_bytes(), 136u + 300u);
    hold.released = true;
    w->drain();
    // Behind describes the present state and is not remembered: draining the ring is enough to
    // bring the status back to ok, and shutdown then reports no error.
    EXPECT_EQ(Status::ok, w->status()); // no new call needed
    EXPECT_EQ(nullptr, w->error());
    EXPECT_EQ(nullptr, w->shutdown());
}

TEST(ReplayWriter, RecordsCrossingTheRingEndArriveIntact)
{
    TempDir dir;
    // The longest text is 499 characters and a newline, 636 bytes with its header, so it fits into
    // the 999 usable bytes once the writer has caught up.
    const uint64_t cap = 1000; // not a power of two: headers and payloads wrap anywhere
    auto w = ReplayWriter::create_with_capacity(Format::standard, cap);
    std::string path = dir.file("wrap.replay");
    ASSERT_TRUE(w->begin(path, "HEADER\n", {}, {}));
    std::string expect = "HEADER\n";
    // The hash last written for each part position, kept here so that the expected line can be
    // built when a part is marked unchanged.
    uint64_t previous[3] = {0, 0, 0};
    for (int i = 0; i < 400; i++) {
        if (i % 3 == 0) {
            std::string text(static_cast<size_t>(i * 7 % 500), static_cast<char>('a' + i % 26));
            text += "\n";
            ASSERT_TRUE(retry(*w, [&] { return w->line(text); })) << i;
            expect += text;
        } else {
            std::vector<uint8_t> a(static_cast<size_t>(i % 211)), b(static_cast<size_t>(i % 97 + 1));
            for (size_t k = 0; k < a.size(); k++)
                a[k] = static_cast<uint8_t>(k * i);
            for (size_t k = 0; k < b.size(); k++)
                b[k] = static_cast<uint8_t>(k + i);
            // Every fifth record marks the second part as unchanged while still passing fresh
            // bytes. The expected line repeats the earlier hash, so those bytes must be ignored.
            bool same = i % 5 == 0;
            ReplayWriter::Part parts[3] = {
                {a.data(), a.size(), false}, {b.data(), b.size(), same}, {nullptr, 0, false}};
            ASSERT_TRUE(retry(*w, [&] { return w->frame(static_cast<uint64_t>(i), parts, 3); })) << i;
            previous[0] = replay_hash(a.data(), a.size());
            if (!same)
                previous[1] = replay_hash(b.data(), b.size());
            // An empty part that is not marked unchanged gets the hash of zero bytes, which is not
            // zero.
            previous[2] = replay_hash(nullptr, 0);
            expect += "H " + std::to_string(i) + " " + hex16(previous[0]) + " " + hex16(previous[1]) + " " +
                      hex16(previous[2]) + "\n";
        }
    }
    ASSERT_TRUE(retry(*w, [&] { return w->end(); }));
    EXPECT_EQ(nullptr, w->shutdown());
    EXPECT_EQ(expect, read_file(path));
}

TEST(ReplayWriter, BeginWithMissingSidecarSourcesSucceeds)
{
    TempDir dir;
    auto w = make(Format::standard);
    std::string path = dir.file("seg.replay");
    std::vector<ReplayWriter::Sidecar> files = {{dir.file("nope1"), path + ".config.ini"},
                                                {dir.file("nope2"), path + ".mods.toml"}};
    // The explicit length of 23 carries the NUL and "hidden" into the string; built from the
    // literal alone it would already end at "rest", and the cut made by the writer would go
    // untested.
    ASSERT_TRUE(w->begin(path, std::string("CYCREPLAY 2\nrest\0hidden", 23), files, {}));
    ASSERT_TRUE(w->end());
    EXPECT_EQ(nullptr, w->shutdown());
    EXPECT_EQ("CYCREPLAY 2\nrest", read_file(path)); // up to the first NUL
    // The state file is created with the segment, even when no snapshot is ever written. Sources
    // that are missing leave no sidecar behind and are no error.
    EXPECT_EQ("", read_file(path + ".state"));
    EXPECT_EQ((std::set<std::string>{"seg.replay", "seg.replay.state"}), dir.names());
}

TEST(ReplayWriter, SidecarsAreCopiedAndWritten)
{
    TempDir dir;
    std::string source = dir.file("config.ini");
    std::string big(20000, 'c'); // more than one copy chunk
    write_file(source, big);
    auto w = make(Format::standard);
    std::string path = dir.file("seg.replay");
    // The first list holds a source and a target to copy, the second holds contents and a target.
    // An empty source name skips the entry, whereas empty contents still create an empty file.
    ASSERT_TRUE(w->begin(path, "H\n", {{"", path + ".skipped"}, {source, path + ".config.ini"}},
                         {{"mods=1\n", path + ".mods.txt"}, {"", path + ".empty"}}));
    ASSERT_TRUE(w->end());
    EXPECT_EQ(nullptr, w->shutdown());
    EXPECT_EQ(big, read_file(path + ".config.ini"));
    EXPECT_EQ("mods=1\n", read_file(path + ".mods.txt"));
    EXPECT_TRUE(std::filesystem::exists(path + ".empty"));
    EXPECT_FALSE(std::filesystem::exists(path + ".skipped"));
}

TEST(ReplayWriter, LinesAreStoredByteForByte)
{
    TempDir dir;
    auto w = make(Format::standard);
    std::string path = dir.file("l.replay");
    ASSERT_TRUE(w->begin(path, "", {}, {}));
    ASSERT_TRUE(w->line("one"));
    // The length is given because the text starts with a NUL. Nothing is added or altered on the
    // way to disk: 3 + 5 + 0 + 7 bytes make the 15 expected below.
    ASSERT_TRUE(w->line(std::string("\0two\n", 5)));
    ASSERT_TRUE(w->line(""));
    ASSERT_TRUE(w->line("three\r\n"));
    ASSERT_TRUE(w->end());
    EXPECT_EQ(nullptr, w->shutdown());
    EXPECT_EQ(std::string("one\0two\nthree\r\n", 15), read_file(path));
}

TEST(ReplayWriter, SnapshotsAndTheirSLines)
{
    TempDir dir;
    auto w = make(Format::standard);
    std::string path = dir.file("s.replay");
    std::string raw = "RAW!!", a(10, 'a'), b(20, 'b');
    ASSERT_TRUE(w->begin(path, "", {}, {}));
    // A raw snapshot gets no S line but still moves the position in the state file. After its 5
    // bytes, the 10 bytes of a start at 5 and the 20 bytes of b at 15, which are the offsets the S
    // lines show.
    ASSERT_TRUE(w->snapshot_raw(raw.data(), raw.size()));
    ASSERT_TRUE(w->snapshot(a.data(), a.size(), 'K'));
    ASSERT_TRUE(w->snapshot(b.data(), b.size(), 'Q'));
    ASSERT_TRUE(w->end());
    EXPECT_EQ(nullptr, w->shutdown());
    EXPECT_EQ("S 5 10 " + hex16(replay_hash(a.data(), 10)) + " K\nS 15 20 " + hex16(replay_hash(b.data(), 20)) + " Q\n",
              read_file(path));
    EXPECT_EQ(raw + a + b, read_file(path + ".state"));
}

TEST(ReplayWriter, ShortHashFormatUsesFnvAndSavFiles)
{
    TempDir dir;
    auto w = make(Format::short_hash);
    std::string path = dir.file("g.replay");
    std::string a(10, 'a'), p1 = "part-one", p2 = "two";
    ASSERT_TRUE(w->begin(path, "", {}, {}));
    // This format leaves the letter out of the S line, uses 8-digit hashes and stores the snapshot
    // in a .sav file.
    ASSERT_TRUE(w->snapshot(a.data(), a.size(), 'K'));
    ReplayWriter::Part parts[2] = {{p1.data(), p1.size(), false}, {nullptr, 0, true}};
    ASSERT_TRUE(w->frame(3, parts, 2));
    ASSERT_TRUE(w->end());
    EXPECT_EQ(nullptr, w->shutdown());
    EXPECT_EQ("S 0 10 " + hex8(fnv1a32(a.data(), 10)) + "\nH 3 " + hex8(fnv1a32(p1.data(), p1.size())) + " 00000000\n",
              read_file(path));
    EXPECT_EQ(a, read_file(path + ".sav"));
}

TEST(ReplayWriter, UnchangedPartsRepeatTheirHashWithinASegment)
{
    TempDir dir;
    auto w = make(Format::standard);
    std::string p = dir.file("f.replay");
    std::string x = "xx", y = "yyy", z = "z";
    // The second part is marked unchanged before it has had any hash, so it is written as zeros.
    // The second frame gives it one, and the third repeats that one: hz, hy, hz.
    ReplayWriter::Part first[3] = {{x.data(), 2, false}, {nullptr, 0, true}, {z.data(), 1, false}};
    ReplayWriter::Part second[3] = {{x.data(), 2, false}, {y.data(), 3, false}, {z.data(), 1, false}};
    ReplayWriter::Part third[3] = {{z.data(), 1, false}, {nullptr, 0, true}, {nullptr, 0, true}};
    ASSERT_TRUE(w->begin(p, "", {}, {}));
    ASSERT_TRUE(w->frame(1, first, 3));
    ASSERT_TRUE(w->frame(2, second, 3));
    ASSERT_TRUE(w->frame(3, third, 3));
    // No parts at all is a valid frame and gives "H 4" without a trailing space.
    ASSERT_TRUE(w->frame(4, nullptr, 0));
    // Starts the next segment without an end() for the first, whose lines must still be complete
    // on disk. The same third frame now yields zeros for its unchanged parts.
    ASSERT_TRUE(w->begin(p + "2", "", {}, {})); // a new segment forgets the hashes
    ASSERT_TRUE(w->frame(5, third, 3));
    ASSERT_TRUE(w->end());
    EXPECT_EQ(nullptr, w->shutdown());
    std::string hx = hex16(replay_hash("xx", 2)), hy = hex16(replay_hash("yyy", 3)), hz = hex16(replay_hash("z", 1));
    EXPECT_EQ("H 1 " + hx + " 0000000000000000 " + hz + "\nH 2 " + hx + " " + hy + " " + hz + "\nH 3 " + hz + " " + hy +
                  " " + hz + "\nH 4\n",
              read_file(p));
    EXPECT_EQ("H 5 " + hz + " 0000000000000000 0000000000000000\n", read_file(p + "2"));
}

TEST(ReplayWriter, FrameArgumentChecks)
{
    TempDir dir;
    std::string data = "d";
    ReplayWriter::Part parts[13] = {};
    for (auto &part : parts)
        part = {data.data(), 1, false};
    struct Case {
        const char *what;
        uint32_t count;
        bool null_parts;
        bool null_data;
    } cases[] = {{"13 parts", 13, false, false}, {"null parts", 1, true, false}, {"null data", 1, false, true}};
    for (const Case &c : cases) {
        // A fresh writer for each case, since the first invalid call would make the later ones
        // fail for the wrong reason. The parts are copied for the same purpose: clearing a data
        // pointer must not carry over.
        auto w = make(Format::standard);
        ASSERT_TRUE(w->begin(dir.file("f.replay"), "", {}, {}));
        ReplayWriter::Part local[13];
        std::copy(parts, parts + 13, local);
        if (c.null_data)
            local[0].data = nullptr;
        EXPECT_FALSE(w->frame(1, c.null_parts ? nullptr : local, c.count)) << c.what;
        EXPECT_EQ(Status::invalid, w->status()) << c.what;
    }
    auto w = make(Format::standard);
    // Null parts with a count of 0 are fine in themselves, as the call on w2 shows; this one is
    // refused because no segment has begun.
    EXPECT_FALSE(w->frame(1, nullptr, 0)); // no segment
    auto w2 = make(Format::standard);
    ASSERT_TRUE(w2->begin(dir.file("g.replay"), "", {}, {}));
    EXPECT_TRUE(w2->frame(1, nullptr, 0));
    // Twelve parts is the largest count accepted, next to the 13 refused above.
    EXPECT_TRUE(w2->frame(2, parts, 12));
}

TEST(ReplayWriter, PostedCallableSeesEarlierWritesOnDisk)
{
    TempDir dir;
    auto w = make(Format::standard);
    std::string path = dir.file("c.replay");
    std::string seen, seen_state;
    std::string blob(100, 's');
    ASSERT_TRUE(w->begin(path, "HDR\n", {}, {}));
    ASSERT_TRUE(w->line("line one\n"));
    ASSERT_TRUE(w->snapshot_raw(blob.data(), blob.size()));
    // The writer flushes both files before it runs the callable, so a separate read of them sees
    // what was queued earlier. The line queued afterwards must not show up in that read.
    ASSERT_TRUE(w->post(
        [&] {
            seen = read_file(path);
            seen_state = read_file(path + ".state");
        },
        0));
    ASSERT_TRUE(w->line("after\n"));
    // Needed before the captured strings are read: once drain returns, the callable has finished
    // on the writer thread. The same holds for the order vector below, which has no lock.
    w->drain();
    EXPECT_EQ("HDR\nline one\n", seen);
    EXPECT_EQ(blob, seen_state);
    // Callables run in queue order on one thread.
    std::vector<int> order;
    for (int i = 0; i < 50; i++)
        ASSERT_TRUE(w->post([&order, i] { order.push_back(i); }, 16));
    w->drain();
    ASSERT_EQ(50u, order.size());
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(i, order[static_cast<size_t>(i)]);
    EXPECT_EQ(nullptr, w->shutdown());
}

TEST(ReplayWriter, EmptyCallableIsBehindNotInvalid)
{
    auto w = ReplayWriter::create_with_capacity(Format::standard, 1024);
    EXPECT_FALSE(w->post(ReplayWriter::Callable(), 0));
    EXPECT_EQ(Status::behind, w->status());
    // A call record takes 144 bytes plus the reserve. In the 1023 usable bytes a reserve of 880 is
    // one too many, while 879 fits exactly.
    EXPECT_FALSE(w->post([] {}, 1024 - 144)); // reserve too large for the ring
    EXPECT_EQ(Status::behind, w->status());
    EXPECT_TRUE(w->post([] {}, 1024 - 145));
    w->drain();
    EXPECT_EQ(Status::ok, w->status());
}

TEST(ReplayWriter, FailureDestroysQueuedCallablesWithoutRunningThem)
{
    TempDir dir;
    // Its use count tells how many callables still hold a copy, which shows whether a callable
    // that did not run was destroyed.
    auto token = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    {
        auto w = make(Format::standard);
        Hold hold;
        // Keeps the writer busy so that the begin and the next post are both accepted before the
        // failure can happen. Without it the writer might fail first and refuse the post.
        ASSERT_TRUE(w->post(hold.callable(), 0));
        // The folder does not exist: the segment start fails on the writer thread.
        ASSERT_TRUE(w->begin(dir.file("missing/dir/x.replay"), "", {}, {}));
        ASSERT_TRUE(w->post([token, &ran] { ran++; }, 0));
        // One reference belongs to the test and one to the queued callable. After the writer is
        // gone only the first may remain, and that includes the copy in the post that was refused.
        EXPECT_EQ(2, token.use_count());
        hold.released = true;
        w->drain();
        EXPECT_EQ(Status::failed, w->status());
        // The cause follows the fixed words.
        const std::string missing = std::string(kFailed) + ": No such file or directory";
        EXPECT_EQ(missing, w->error());
        EXPECT_FALSE(w->post([token, &ran] { ran++; }, 0));
        EXPECT_FALSE(w->remove(dir.file("x")));
        EXPECT_EQ(missing, w->shutdown());
        EXPECT_EQ(missing, w->shutdown());
    }
    EXPECT_EQ(0, ran.load());
    EXPECT_EQ(1, token.use_count());
}

TEST(ReplayWriter, ThrowingCallableFailsTheWriter)
{
    auto w = make(Format::standard);
    // The exception is thrown on the writer thread, where leaving the thread function would end
    // the whole program. The writer has to catch it and report it as a failure.
    ASSERT_TRUE(w->post([] { throw std::runtime_error("boom"); }, 0));
    w->drain();
    EXPECT_EQ(Status::failed, w->status());
}

TEST(ReplayWriter, ShutdownDiscardsNothingQueuedBeforeIt)
{
    TempDir dir;
    std::atomic<int> ran{0};
    {
        // Delays the start of the writer thread by 50 ms, so the queue is still likely to be full
        // when shutdown is called. Declared before the writer, the guard is destroyed after it.
        EnvGuard delay("VOREL_DIAGNOSTICS_TEST_WRITER_START_DELAY_US", "50000");
        auto w = make(Format::standard);
        ASSERT_TRUE(w->begin(dir.file("q.replay"), "", {}, {}));
        for (int i = 0; i < 10; i++)
            ASSERT_TRUE(w->line("l\n"));
        ASSERT_TRUE(w->post([&] { ran++; }, 0));
        EXPECT_EQ(nullptr, w->shutdown());
        EXPECT_FALSE(w->line("late\n"));
        EXPECT_FALSE(w->post([&] { ran++; }, 0));
    }
    EXPECT_EQ(1, ran.load());
    // Ten lines of two bytes each. The late line was refused and adds nothing, just as the second
    // callable leaves the counter at 1.
    EXPECT_EQ(20u, read_file(dir.file("q.replay")).size());
}

TEST(ReplayWriter, RemoveDeletesAndToleratesMissingFiles)
{
    TempDir dir;
    write_file(dir.file("old.replay"), "x");
    auto w = make(Format::standard);
    ASSERT_TRUE(w->remove(dir.file("old.replay")));
    ASSERT_TRUE(w->remove(dir.file("never-there")));
    EXPECT_EQ(nullptr, w->shutdown());
    EXPECT_TRUE(dir.names().empty());
}

TEST(ReplayWriter, OutputsDoNotFollowSymbolicLinks)
{
    TempDir dir;
    std::string victim = dir.file("victim.txt");
    write_file(victim, "precious");
    std::string path = dir.file("seg.replay");
    // A link stands where the segment is to be created. begin still succeeds, since it only queues
    // the record; the writer thread then fails on the link and leaves its target as it was.
    ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));
    auto w = make(Format::standard);
    ASSERT_TRUE(w->begin(path, "HEADER", {}, {}));
    w->drain();
    EXPECT_EQ(Status::failed, w->status());
    EXPECT_EQ("precious", read_file(victim));
}

// The first line matters: rotation moves a file aside only if it recognises it as a replay. The
// tag in each file shows afterwards which generation it came from.
void make_generation(const std::string &base, const std::string &tag)
{
    write_file(base, "GENESISREPLAY 1\n" + tag);
    write_file(base + ".sav", tag + ".sav");
    write_file(base + ".config.ini", tag + ".ini");
}

TEST(ReplayWriter, RotationKeepsTwoGenerations)
{
    TempDir dir;
    std::string x = dir.file("x");
    make_generation(x, "g0");
    make_generation(x + ".previous-1", "g1");
    make_generation(x + ".previous-2", "g2");
    // A file that only the oldest generation has. Generation g1 brings nothing to replace it, so
    // it would remain beside g1's files unless rotation deletes it.
    write_file(x + ".previous-2.mods.txt", "g2.txt");
    auto w = make(Format::rotating);
    ASSERT_TRUE(w->begin(x, "GENESISREPLAY 1\nnew", {}, {}));
    ASSERT_TRUE(w->end());
    EXPECT_EQ(nullptr, w->shutdown());
    EXPECT_EQ("GENESISREPLAY 1\nnew", read_file(x));
    EXPECT_EQ("", read_file(x + ".sav"));
    // Each generation moves one place back together with its side files: g0 becomes previous-1, g1
    // becomes previous-2 and g2 disappears.
    EXPECT_EQ("GENESISREPLAY 1\ng0", read_file(x + ".previous-1"));
    EXPECT_EQ("g0.sav", read_file(x + ".previous-1.sav"));
    EXPECT_EQ("g0.ini", read_file(x + ".previous-1.config.ini"));
    EXPECT_EQ("GENESISREPLAY 1\ng1", read_file(x + ".previous-2"));
    EXPECT_EQ("g1.ini", read_file(x + ".previous-2.config.ini"));
    EXPECT_FALSE(std::filesystem::exists(x + ".previous-2.mods.txt"));
    EXPECT_FALSE(std::filesystem::exists(x + ".config.ini"));
    EXPECT_EQ(8u, dir.names().size()); // x, x.sav and two generations of three files
}

TEST(ReplayWriter, RotationRefusesToOverwriteAForeignFile)
{
    TempDir dir;
    std::string x = dir.file("x");
    // The content does not begin like a replay, so the writer must fail and neither rename nor
    // replace the file. The only name in the folder afterwards is x.
    write_file(x, "my thesis\n");
    auto w = make(Format::rotating);
    ASSERT_TRUE(w->begin(x, "GENESISREPLAY 1\n", {}, {}));
    w->drain();
    EXPECT_EQ(Status::failed, w->status());
    EXPECT_EQ("my thesis\n", read_file(x));
    EXPECT_EQ(std::set<std::string>{"x"}, dir.names());
    // An empty file is not a replay either.
    auto w2 = make(Format::rotating);
    write_file(dir.file("e"), "");
    ASSERT_TRUE(w2->begin(dir.file("e"), "", {}, {}));
    w2->drain();
    EXPECT_EQ(Status::failed, w2->status());
}

TEST(ReplayWriter, RotationNameThatDoesNotFitFailsTheJob)
{
    TempDir dir;
    // A path whose ".previous-2" name needs more than the 1,500-byte name buffer.
    std::string path = dir.path().string();
    // Grows the path by folder names of at most 200 characters until it has 1495 or 1496. The 11
    // characters of ".previous-2" then bring it to at least 1506.
    while (path.size() < 1495)
        path += "/" + std::string(std::min<size_t>(200, 1495 - path.size()), 'd');
    auto w = make(Format::rotating);
    ASSERT_TRUE(w->begin(path, "GENESISREPLAY 1\n", {}, {}));
    w->drain();
    EXPECT_EQ(Status::failed, w->status());
    EXPECT_TRUE(dir.names().empty()); // nothing written under a cut-short name
}

TEST(ReplayWriter, PeriodicFlushMakesLinesVisible)
{
    TempDir dir;
    auto w = make(Format::standard);
    std::string path = dir.file("p.replay");
    ASSERT_TRUE(w->begin(path, "hdr\n", {}, {}));
    ASSERT_TRUE(w->line("visible\n"));
    std::string content;
    // Neither drain nor end is called, so only the writer's own timed flush can bring the text to
    // disk. The 12 bytes are the 4 of the header and the 8 of the line.
    for (int i = 0; i < 300 && content.size() < 12; i++) { // bounded wait, about 3 s at most
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        content = read_file(path);
    }
    EXPECT_EQ("hdr\nvisible\n", content);
    EXPECT_EQ(nullptr, w->shutdown());
}

// A segment start that runs into a full disk (the n-th write of the writer fails, for every n
// up to the last write it makes) leaves no file at all: no empty or torn segment, no side file
// with part of its checkpoint, no sidecar, no temporary. With room for every write, all four
// files are there.
TEST(ReplayWriter, ASegmentWhoseStartCannotBeWrittenLeavesNoFile)
{
    TempDir dir;
    const std::string source = dir.file("config.ini");
    write_file(source, std::string(20000, 'c'));
    const std::vector<uint8_t> checkpoint(200000, 0x5A); // more than the 64 KiB stream buffer, less than the ring
    bool completed = false;
    for (unsigned skip = 0; skip < 64 && !completed; skip++) {
        const std::string path = dir.file("seg" + std::to_string(skip) + ".replay");
        // Lets skip writes through and fails the following ones, so the rounds move the failure
        // from the first write towards the last. It is set before the writer exists and cleared
        // only after shutdown, so clean-up also runs on the full disk.
        pl_file_fault_set(PL_FILE_FAULT_WRITE, skip, 1000);
        auto w = make(Format::standard);
        // Once the writer has failed it refuses what follows: the calls' answers vary with n.
        const bool begun =
            w->begin(path, "CYCREPLAY 2\nBEGIN\n", {{source, path + ".config.ini"}}, {{"mods\n", path + ".mods.toml"}});
        w->snapshot_raw(checkpoint.data(), checkpoint.size());
        w->line("I 0\nH 0\n");
        w->end();
        const char *error = w->shutdown();
        pl_file_fault_clear();
        ASSERT_TRUE(begun);
        std::set<std::string> names = dir.names();
        // This is the source written by the test, not something the writer produced.
        names.erase("config.ini");
        // No error means that skip was at least the number of writes needed, which ends the loop.
        // The four files are the segment, its state and the two sidecars.
        if (!error) {
            completed = true;
            EXPECT_EQ(names.size(), 4u);
            EXPECT_EQ(read_file(path + ".state").size(), checkpoint.size());
            EXPECT_EQ(read_file(path + ".mods.toml"), "mods\n");
            for (const std::string &n : names)
                std::filesystem::remove(dir.file(n));
        } else {
            // The message is built only when the check fails, and then the set has a first element
            // to name.
            EXPECT_TRUE(names.empty()) << "write " << skip << " failed (" << error << ") and left " << *names.begin()
                                       << " of " << names.size();
        }
    }
    // Without this check the loop could use up its 64 rounds on failures alone, and the case with
    // all files present would go unseen.
    EXPECT_TRUE(completed) << "no run had room for every write";
}

// Once a segment's start (its header and checkpoint) is on the disk, a later failure keeps it as
// far as it was written.
TEST(ReplayWriter, AFailureAfterTheStartKeepsTheSegmentAsWritten)
{
    TempDir dir;
    const std::string path = dir.file("k.replay");
    auto w = make(Format::standard);
    ASSERT_TRUE(w->begin(path, "hdr\n", {}, {}));
    ASSERT_TRUE(w->snapshot_raw("state", 5));
    ASSERT_TRUE(w->line("first\n"));
    bool flushed = false;
    ASSERT_TRUE(w->post([&] { flushed = true; }, 0)); // the writer flushes both files first
    // The start must be on disk before the fault is set; otherwise the header itself would fail
    // and the whole segment would be removed, as in the test above.
    w->drain();
    ASSERT_TRUE(flushed);
    pl_file_fault_set(PL_FILE_FAULT_WRITE, 0, 1000);
    // Accepted, because the failure arises only when the writer thread puts the text on disk. The
    // file therefore ends after "first", and shutdown is the call that reports the error.
    ASSERT_TRUE(w->line("second\n"));
    ASSERT_TRUE(w->end());
    EXPECT_NE(nullptr, w->shutdown());
    pl_file_fault_clear();
    EXPECT_EQ("hdr\nfirst\n", read_file(path));
    EXPECT_EQ("state", read_file(path + ".state"));
}

} // namespace
