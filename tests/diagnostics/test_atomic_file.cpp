/*
 * Checks file replacement by looking at a real temporary folder: after a call the target must hold
 * its old bytes or the complete new ones, with no temporary beside it. Store and create do the job
 * in one call, while the streaming path goes begin, write, optional flush, then commit or abort,
 * and the target changes only at commit. The writer calls return 1 for success and 0 for failure.
 * Faults are armed in the platform layer and outlast the call that arms them, so the tests that
 * use them hold a guard that clears them.
 */
#include "diagnostics/atomic_file.h"
#include "platform/pl_file.h"

#include "diag_temp_dir.h"
#include "support/special_files.h"

#include <errno.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <ostream>
#include <sys/wait.h>
#include <unistd.h>

using diagtest::read_file;
using diagtest::TempDir;
using diagtest::write_file;

namespace {

// Disarms injected faults when the test ends, also when an ASSERT returns early. A fault left
// armed would fail file writes in later tests.
struct FaultGuard {
    ~FaultGuard() { pl_file_fault_clear(); }
};

TEST(AtomicFile, StoreReplacesAndLeavesOnlyTheTarget)
{
    TempDir dir;
    std::string target = dir.file("save.bin");
    write_file(target, "old content");
    ASSERT_EQ(1, vorel_atomic_file_store(target.c_str(), "new", 3));
    EXPECT_EQ("new", read_file(target));
    // Comparing the whole folder listing, not just the target, is what catches a temporary left
    // behind.
    EXPECT_EQ(std::set<std::string>{"save.bin"}, dir.names());
}

TEST(AtomicFile, StoringZeroBytesGivesAnEmptyFile)
{
    TempDir dir;
    std::string target = dir.file("empty.bin");
    write_file(target, "something");
    // Null data is valid only together with length 0. BadPathsGiveNoFile covers null with length
    // 5, which is refused.
    ASSERT_EQ(1, vorel_atomic_file_store(target.c_str(), nullptr, 0));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ("", read_file(target));
}

TEST(AtomicFile, BadPathsGiveNoFile)
{
    TempDir dir;
    EXPECT_EQ(0, vorel_atomic_file_store(nullptr, "x", 1));
    EXPECT_EQ(0, vorel_atomic_file_store("", "x", 1));
    // 0xC3 opens a two-byte sequence and needs a continuation byte from 0x80 to 0xBF, but "(" is
    // 0x28.
    std::string bad = dir.file("bad\xC3(name"); // invalid UTF-8 sequence
    EXPECT_EQ(0, vorel_atomic_file_store(bad.c_str(), "x", 1));
    // These three bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not
    // allow.
    std::string surrogate = dir.file("s\xED\xA0\x80"); // encoded surrogate
    EXPECT_EQ(0, vorel_atomic_file_create(surrogate.c_str(), "x", 1));
    EXPECT_EQ(nullptr, vorel_atomic_file_begin("", 10));
    EXPECT_EQ(0, vorel_atomic_file_store(dir.file("x").c_str(), nullptr, 5)); // null data, length
    EXPECT_TRUE(dir.names().empty());
}

TEST(AtomicFile, RelativePathIsStoredAtItsAbsolutePlace)
{
    TempDir dir;
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The path must be made absolute here, because the working directory changes back before the
    // write and commit. The folder "sub" is never created, so "sub/.." has to be folded in the
    // text of the path.
    vorel_atomic_file *f = vorel_atomic_file_begin("sub/../rel.bin", 16);
    // Restored before the ASSERT, so a failure does not leave the process inside a folder that
    // TempDir is about to delete.
    std::filesystem::current_path(old);
    ASSERT_NE(nullptr, f);
    std::string open = vorel_atomic_file_open_path(f);
    std::string prefix = dir.file("rel.bin") + ".tmp-";
    EXPECT_EQ(prefix, open.substr(0, prefix.size()));
    EXPECT_EQ(1, vorel_atomic_file_write(f, "abc", 3));
    EXPECT_EQ(1, vorel_atomic_file_commit(f));
    EXPECT_EQ("abc", read_file(dir.file("rel.bin")));
}

TEST(AtomicFile, WritePastTheLimitPoisonsTheHandle)
{
    TempDir dir;
    std::string target = dir.file("t.bin");
    write_file(target, "keep");
    vorel_atomic_file *f = vorel_atomic_file_begin(target.c_str(), 4);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(1, vorel_atomic_file_write(f, "abc", 3));
    // The limit is 4 bytes: 3 are already in, and 3 + 2 = 5 goes over. The single byte tried next
    // would fit exactly, yet it is refused because the failure sticks to the handle.
    EXPECT_EQ(0, vorel_atomic_file_write(f, "de", 2));
    EXPECT_EQ(0, vorel_atomic_file_write(f, "d", 1)); // failed: nothing more accepted
    EXPECT_EQ(0, vorel_atomic_file_flush(f));
    // No abort follows: the failed commit itself removes the temporary, as the folder listing
    // below shows.
    EXPECT_EQ(0, vorel_atomic_file_commit(f));
    EXPECT_EQ("keep", read_file(target));
    EXPECT_EQ(std::set<std::string>{"t.bin"}, dir.names());
}

TEST(AtomicFile, NullDataWithLengthFailsTheHandle)
{
    TempDir dir;
    vorel_atomic_file *f = vorel_atomic_file_begin(dir.file("n.bin").c_str(), 100);
    ASSERT_NE(nullptr, f);
    // A null write of zero bytes is accepted. The next one, with length 3, fails the handle for
    // good, so the commit fails too.
    EXPECT_EQ(1, vorel_atomic_file_write(f, nullptr, 0));
    EXPECT_EQ(0, vorel_atomic_file_write(f, nullptr, 3));
    EXPECT_EQ(0, vorel_atomic_file_commit(f));
    EXPECT_TRUE(dir.names().empty());
}

TEST(AtomicFile, NullHandlesAreHarmless)
{
    EXPECT_EQ(0, vorel_atomic_file_write(nullptr, "a", 1));
    EXPECT_EQ(0, vorel_atomic_file_flush(nullptr));
    EXPECT_EQ(0, vorel_atomic_file_commit(nullptr));
    vorel_atomic_file_abort(nullptr);
    EXPECT_EQ(nullptr, vorel_atomic_file_open_path(nullptr));
}

TEST(AtomicFile, AbortRemovesTheTemporaryFile)
{
    TempDir dir;
    vorel_atomic_file *f = vorel_atomic_file_begin(dir.file("a.bin").c_str(), 100);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(1, vorel_atomic_file_write(f, "xyz", 3));
    EXPECT_EQ(1, vorel_atomic_file_flush(f));
    // The one entry is the temporary; the target name does not appear before a commit.
    EXPECT_EQ(1u, dir.names().size());
    vorel_atomic_file_abort(f);
    EXPECT_TRUE(dir.names().empty());
}

// Injected faults through the platform layer: the old target stays, no temporary remains.
struct FaultCase {
    const char *name;
    int kind;
    // How many matching operations succeed before the fault strikes: 0 hits the first write, 1 the
    // second.
    unsigned skip;
    bool streaming_large; // write more than the stream buffer so the fault hits inside write
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class AtomicFileFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AtomicFileFault, OldTargetIntactAndNoTemporaryLeft)
{
    const FaultCase &c = GetParam();
    FaultGuard guard;
    TempDir dir;
    std::string target = dir.file("state.sav");
    write_file(target, "old");
    // Armed only once the old target is in place, so the fault hits the replacement under test.
    pl_file_fault_set(c.kind, c.skip, 1);
    int ok;
    if (c.streaming_large) {
        std::string big(200000, 'q');
        vorel_atomic_file *f = vorel_atomic_file_begin(target.c_str(), big.size());
        ASSERT_NE(nullptr, f);
        // Four pieces of 50000 bytes. Their results are ignored because the fault may surface in
        // any of them; the commit has to report it in the end.
        for (size_t off = 0; off < big.size(); off += 50000)
            vorel_atomic_file_write(f, big.data() + off, 50000);
        ok = vorel_atomic_file_commit(f);
    } else {
        ok = vorel_atomic_file_store(target.c_str(), "new content", 11);
    }
    EXPECT_EQ(0, ok);
    EXPECT_EQ("old", read_file(target));
    EXPECT_EQ(std::set<std::string>{"state.sav"}, dir.names());
    // The same call works once the fault is gone.
    pl_file_fault_clear();
    EXPECT_EQ(1, vorel_atomic_file_store(target.c_str(), "new content", 11));
    EXPECT_EQ("new content", read_file(target));
}

// The name doubles as the test name suffix, so it must be unique and hold only letters, digits and
// underscores. The rows follow the stages of a replacement: writing, flushing to disk, renaming.
INSTANTIATE_TEST_SUITE_P(Faults, AtomicFileFault,
                         ::testing::Values(FaultCase{"write", PL_FILE_FAULT_WRITE, 0, false},
                                           FaultCase{"write_in_stream", PL_FILE_FAULT_WRITE, 0, true},
                                           FaultCase{"second_write_in_stream", PL_FILE_FAULT_WRITE, 1, true},
                                           FaultCase{"flush_to_disk", PL_FILE_FAULT_SYNC, 0, false},
                                           FaultCase{"rename", PL_FILE_FAULT_RENAME, 0, false}),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST(AtomicFile, CreateModeTwiceKeepsTheFirst)
{
    TempDir dir;
    std::string target = dir.file("once.bin");
    EXPECT_EQ(1, vorel_atomic_file_create(target.c_str(), "first", 5));
    // Unlike store, create must refuse an existing target, and it must also clean up after the
    // refusal.
    EXPECT_EQ(0, vorel_atomic_file_create(target.c_str(), "second", 6));
    EXPECT_EQ("first", read_file(target));
    EXPECT_EQ(std::set<std::string>{"once.bin"}, dir.names());
}

TEST(AtomicFile, ExclusiveModeRefusesAnExistingName)
{
    TempDir dir;
    std::string target = dir.file("ex.bin");
    EXPECT_EQ(1, vorel_file_create_exclusive(target.c_str(), "one", 3));
    EXPECT_EQ("one", read_file(target));
    errno = 0;
    EXPECT_EQ(0, vorel_file_create_exclusive(target.c_str(), "two", 3));
    EXPECT_EQ("one", read_file(target));
}

TEST(AtomicFile, ExclusiveModeRemovesItsOwnFileWhenTheWriteFails)
{
    FaultGuard guard;
    TempDir dir;
    std::string target = dir.file("ex.bin");
    pl_file_fault_set(PL_FILE_FAULT_WRITE, 0, 1);
    EXPECT_EQ(0, vorel_file_create_exclusive(target.c_str(), "data", 4));
    // This check also makes the second half meaningful: a leftover file would make the next
    // exclusive create fail because the name exists, not because of the sync fault.
    EXPECT_TRUE(dir.names().empty());
    pl_file_fault_set(PL_FILE_FAULT_SYNC, 0, 1);
    EXPECT_EQ(0, vorel_file_create_exclusive(target.c_str(), "data", 4));
    EXPECT_TRUE(dir.names().empty());
}

TEST(AtomicFile, ExclusiveCreationDoesNotWriteThroughALink)
{
    TempDir dir;
    std::string victim = dir.file("victim.txt");
    write_file(victim, "precious");
    std::string link = dir.file("link.bin");
    ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
    // The link's own name counts as existing, so creation fails instead of following it and
    // overwriting the victim.
    EXPECT_EQ(0, vorel_file_create_exclusive(link.c_str(), "evil", 4));
    EXPECT_EQ("precious", read_file(victim));
}

// Every way of replacing a file leaves a target that is not a regular file as it was, fails,
// and leaves no temporary file behind.
TEST(AtomicFile, OnlyRegularFilesAreReplaced)
{
    // The lambdas capture nothing, so they convert to plain function pointers. Each one maps its
    // interface to 1 for success and 0 for failure.
    struct Writer {
        const char *name;
        int (*store)(const std::string &path);
    } writers[] = {
        {"store", [](const std::string &p) { return vorel_atomic_file_store(p.c_str(), "new", 3); }},
        {"stream",
         [](const std::string &p) {
             vorel_atomic_file *f = vorel_atomic_file_begin(p.c_str(), 16);
             if (!f)
                 return 0;
             vorel_atomic_file_write(f, "new", 3);
             return vorel_atomic_file_commit(f);
         }},
        {"pl_file_replace", [](const std::string &p) { return pl_file_replace(p.c_str(), "new", 3); }},
        {"pl_file_replace_ex",
         [](const std::string &p) { return pl_file_replace_ex(p.c_str(), "new", 3, PL_FILE_REPLACE_NO_SYNC); }},
        {"pl_file_store_via",
         [](const std::string &p) {
             // This call takes the temporary's path from the caller and returns a status code,
             // hence the mapping to 1 or 0.
             return pl_file_store_via((p + ".tmp").c_str(), p.c_str(), "new", 3) == PL_FILE_STORE_OK ? 1 : 0;
         }},
    };
    for (const Writer &w : writers) {
        for (special::kind k : special::all_kinds()) {
            TempDir dir;
            std::string victim = dir.file("victim.txt");
            write_file(victim, "precious");
            std::string target = dir.file("target");
            special::made m;
            special::make(k, target, victim, &m);
            // A kind that could not be set up is reported with its reason and passed over, so the
            // remaining pairs still run.
            if (!m.skip.empty()) {
                std::printf("[ skipped ] %s onto %s: %s\n", w.name, special::kind_name(k), m.skip.c_str());
                continue;
            }
            // Taken after the special target is made, so the set holds whatever make put in the
            // folder and only the writer's leftovers can differ.
            std::set<std::string> before = dir.names();
            // Cleared so that a nonzero value afterwards must come from the writer call.
            errno = 0;
            EXPECT_EQ(0, w.store(target)) << w.name << " " << special::kind_name(k);
            EXPECT_NE(0, errno) << w.name << " " << special::kind_name(k);
            EXPECT_EQ(special::expected(k), special::what_is(target)) << w.name << " " << special::kind_name(k);
            EXPECT_EQ("precious", read_file(victim)) << w.name << " " << special::kind_name(k);
            EXPECT_EQ(before, dir.names()) << w.name << " " << special::kind_name(k);
        }
    }
}

TEST(AtomicFile, StreamingInPiecesCommitsEverything)
{
    TempDir dir;
    std::string target = dir.file("big.bin");
    std::string expect;
    vorel_atomic_file *f = vorel_atomic_file_begin(target.c_str(), 1u << 20);
    ASSERT_NE(nullptr, f);
    for (int i = 0; i < 200; i++) {
        // Sizes run from 0 (i = 0) up to below 4000 and wrap: i = 109 gives 4033 % 4000 = 33. 200
        // pieces stay below 800000 bytes, inside the 1 MiB limit. The changing letter exposes lost
        // or reordered pieces.
        std::string piece(static_cast<size_t>(i * 37 % 4000), static_cast<char>('a' + i % 26));
        expect += piece;
        ASSERT_EQ(1, vorel_atomic_file_write(f, piece.data(), piece.size()));
        // Flushes at i = 0, 50, 100 and 150, to show that writing goes on correctly after a flush.
        if (i % 50 == 0) {
            ASSERT_EQ(1, vorel_atomic_file_flush(f));
        }
    }
    ASSERT_EQ(1, vorel_atomic_file_commit(f));
    EXPECT_EQ(expect, read_file(target));
}

} // namespace

namespace {

TEST(AtomicFile, StoreClearsStaleTemporariesOfItsTarget)
{
    TempDir dir;
    pid_t pid = fork();
    // _exit ends the child without running destructors or exit handlers, so it cannot delete the
    // parent's TempDir or flush its buffered output a second time.
    if (pid == 0)
        _exit(0);
    int status = 0;
    // Once the child is reaped its pid names no running process, so the files below look like
    // those of a writer that died.
    waitpid(pid, &status, 0);
    const std::string stale = dir.file("save.bin.tmp-" + std::to_string(pid) + "-0x1234-0");
    // Same dead pid but another target's name: storing save.bin must leave it alone.
    const std::string other = dir.file("other.bin.tmp-" + std::to_string(pid) + "-0x1234-0");
    write_file(stale, "half");
    write_file(other, "half");
    ASSERT_EQ(1, vorel_atomic_file_store(dir.file("save.bin").c_str(), "new", 3));
    EXPECT_EQ((std::set<std::string>{"save.bin", "other.bin.tmp-" + std::to_string(pid) + "-0x1234-0"}), dir.names());
}

} // namespace
