/*
 * Runs the platform file functions against real files, links, FIFOs and folders, and judges them
 * by return value, errno and what is left on disk. Each test works in a scratch folder that the
 * fixture makes before it and removes after it. Failures that are hard to provoke come from an
 * injected fault, armed just before the call that should meet it. Tests of replacing and storing
 * also look through the folder, since a failed call must keep the old contents and leave no
 * temporary file. The last test needs the id of an ended process, which a small helper gets by
 * forking a child and reaping it.
 */
#include "platform/pl_file.h"

#include <errno.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class PlFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test name and the process id together keep tests that run at the same time in
        // separate processes out of each other's folders.
        dir_ = fs::temp_directory_path() /
               ("rez-plfile-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(getpid()));
        // Process ids are reused, so a folder left by an earlier run that was cut short may carry
        // this very name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // An armed fault belongs to no descriptor or path. A test that stops early at a failed
        // assertion would otherwise hand it on to the next test in this process.
        pl_file_fault_clear();
        fs::remove_all(dir_);
    }
    // An empty name yields the folder's own path with a slash at the end, which the whole-file
    // read test uses as a case.
    std::string file(const std::string &name) const { return (dir_ / name).string(); }
    // A file that cannot be opened also reads as an empty string, so comparing with "" does not
    // prove that the file exists.
    static std::string slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The temporary stream is closed at the end of the statement, so the bytes can be read back as
    // soon as this returns. It follows links and keeps the mode of a file that already exists.
    static void put(const std::string &path, const std::string &bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    fs::path dir_;
};

TEST_F(PlFile, PathCheckRefusesInvalidUtf8)
{
    // The refused paths are, besides the empty one, a sequence cut short, overlong forms, a
    // surrogate, a value above U+10FFFF and a byte that never occurs in UTF-8.
    struct Case {
        const char *path;
        int ok;
    } cases[] = {
        {"plain.txt", 1},    {"caf\xC3\xA9", 1}, {"\xF0\x9F\x98\x80", 1}, {"", 0},
        {"bad\xC3", 0},      {"\xC0\xAF", 0},    {"\xED\xA0\x80", 0},     {"\xF4\x90\x80\x80", 0},
        {"\xE0\x80\xAF", 0}, {"\xFF", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.ok, pl_file_path_ok(c.path)) << c.path;
    EXPECT_EQ(0, pl_file_path_ok(nullptr));
    // Clearing errno first shows that the value checked afterwards was set by this call and not
    // left over from an earlier one.
    errno = 0;
    EXPECT_EQ(-1, pl_file_open_write("bad\xC3", PL_FILE_TRUNCATE));
    EXPECT_EQ(EINVAL, errno);
}

// The steps build on each other: the file made by the first open is the one that the second
// exclusive open must refuse, and that append and truncate then work on.
TEST_F(PlFile, OpenModes)
{
    std::string p = file("a.txt");
    int fd = pl_file_open_write(p.c_str(), PL_FILE_NEW);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, pl_file_write_all(fd, "hello", 5));
    ASSERT_EQ(1, pl_file_sync(fd));
    ASSERT_EQ(1, pl_file_close(fd));
    errno = 0;
    EXPECT_EQ(-1, pl_file_open_write(p.c_str(), PL_FILE_NEW));
    EXPECT_EQ(EEXIST, errno);
    fd = pl_file_open_write(p.c_str(), PL_FILE_APPEND);
    ASSERT_GE(fd, 0);
    pl_file_write_all(fd, " world", 6);
    pl_file_close(fd);
    EXPECT_EQ("hello world", slurp(p));
    fd = pl_file_open_write(p.c_str(), PL_FILE_TRUNCATE);
    ASSERT_GE(fd, 0);
    pl_file_close(fd);
    EXPECT_EQ("", slurp(p));
    EXPECT_EQ(-1, pl_file_open_write(p.c_str(), 7));
}

TEST_F(PlFile, WritesDoNotFollowLinksAndRefuseNonFiles)
{
    std::string victim = file("victim");
    put(victim, "keep");
    std::string link = file("link");
    ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
    // The victim must stay as it was in every mode, which rules out both truncating and appending
    // through the link.
    for (int mode : {PL_FILE_NEW, PL_FILE_TRUNCATE, PL_FILE_APPEND})
        EXPECT_EQ(-1, pl_file_open_write(link.c_str(), mode)) << mode;
    EXPECT_EQ("keep", slurp(victim));
    std::string fifo = file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    errno = 0;
    // A plain open for writing waits until a FIFO has a reader, and this one has none, so the call
    // must also come back without waiting.
    EXPECT_EQ(-1, pl_file_open_write(fifo.c_str(), PL_FILE_TRUNCATE));
}

TEST_F(PlFile, ReadsCheckTheOpenedFile)
{
    std::string p = file("r.bin");
    put(p, "0123456789");
    int fd = pl_file_open_read(p.c_str(), 0);
    ASSERT_GE(fd, 0);
    uint64_t size = 0;
    EXPECT_EQ(1, pl_file_size(fd, &size));
    EXPECT_EQ(10u, size);
    char buf[16] = {};
    EXPECT_EQ(1, pl_file_read_all(fd, buf, 10));
    EXPECT_EQ("0123456789", std::string(buf, 10));
    // The ten bytes are used up. Here pl_file_read returns 0 for the end of the file, while
    // pl_file_read_all, which returns 1 on success, returns 0 because it cannot fill the byte
    // asked for.
    EXPECT_EQ(0, pl_file_read(fd, buf, 4));
    EXPECT_EQ(0, pl_file_read_all(fd, buf, 1)); // past the end
    pl_file_close(fd);

    std::string link = file("l.bin");
    ASSERT_EQ(0, symlink(p.c_str(), link.c_str()));
    errno = 0;
    EXPECT_EQ(-1, pl_file_open_read(link.c_str(), 0));
    EXPECT_EQ(ELOOP, errno);
    // With the second argument 1 the link that was just refused with ELOOP is followed to its
    // target.
    fd = pl_file_open_read(link.c_str(), 1);
    EXPECT_GE(fd, 0);
    pl_file_close(fd);

    std::string fifo = file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    errno = 0;
    EXPECT_EQ(-1, pl_file_open_read(fifo.c_str(), 0)); // refused, and it does not block
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    // Linux lets a folder be opened read-only, so EINVAL has to come from a check of what was
    // opened.
    EXPECT_EQ(-1, pl_file_open_read(dir_.c_str(), 0));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(-1, pl_file_open_read(file("missing").c_str(), 0));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(PlFile, ReadWholeKeepsTheLimitAndTerminates)
{
    // The length is given because a plain C string would end at the inner zero. An octal escape
    // takes at most three digits, so \0006 is a zero byte followed by the digit 6.
    put(file("ten.bin"), std::string("01234\0006789", 10)); // a zero inside, a digit last
    put(file("empty.bin"), "");
    ASSERT_EQ(0, symlink(file("ten.bin").c_str(), file("link.bin").c_str()));
    // The limit is inclusive: ten bytes pass with limit 10 and fail with EFBIG at 9, and an empty
    // file passes even with limit 0.
    struct Case {
        const char *name;
        int follow;
        uint64_t limit;
        int want;
        size_t size;
        int err; // errno on failure
    } cases[] = {
        {"ten.bin", 0, 10, PL_FILE_READ_OK, 10, 0},    {"ten.bin", 0, 9, PL_FILE_READ_TOO_LARGE, 0, EFBIG},
        {"empty.bin", 0, 0, PL_FILE_READ_OK, 0, 0},    {"link.bin", 0, 100, PL_FILE_READ_NO_FILE, 0, ELOOP},
        {"link.bin", 1, 100, PL_FILE_READ_OK, 10, 0},  {"missing", 1, 100, PL_FILE_READ_NO_FILE, 0, ENOENT},
        {"", 1, 100, PL_FILE_READ_NO_FILE, 0, EINVAL}, // the folder itself
    };
    for (const Case &c : cases) {
        uint8_t *data = reinterpret_cast<uint8_t *>(&cases); // must be reset on failure
        // The odd start value shows that size, too, is set to 0 on failure.
        size_t size = 99;
        errno = 0;
        int got = pl_file_read_whole(file(c.name).c_str(), c.follow, c.limit, &data, &size);
        EXPECT_EQ(c.want, got) << c.name << " limit " << c.limit;
        EXPECT_EQ(c.size, size) << c.name;
        if (got == PL_FILE_READ_OK) {
            // Even an empty file gives a buffer, because there is always a terminator to hold:
            // data[size] lies one byte past the contents.
            ASSERT_NE(nullptr, data);
            EXPECT_EQ(0, data[size]) << "terminated after the data";
            EXPECT_EQ(slurp(file(c.name)), std::string(reinterpret_cast<char *>(data), size));
        } else {
            EXPECT_EQ(nullptr, data) << c.name;
            EXPECT_EQ(c.err, errno) << c.name;
        }
        // The caller owns the buffer. On failure the pointer is null, which free accepts.
        free(data);
    }
}

TEST_F(PlFile, RenameReplaceAndNoReplace)
{
    std::string a = file("a"), b = file("b");
    put(a, "A");
    put(b, "B");
    errno = 0;
    // The last argument decides whether an existing target may be replaced. With 0 both files must
    // survive untouched; with 1 the target takes over the contents and the old name is gone.
    EXPECT_EQ(0, pl_file_rename(a.c_str(), b.c_str(), 0));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("A", slurp(a));
    EXPECT_EQ("B", slurp(b));
    EXPECT_EQ(1, pl_file_rename(a.c_str(), b.c_str(), 1));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ("A", slurp(b));
    // Without leave to replace, the rename still works when the new name is free.
    EXPECT_EQ(1, pl_file_rename(b.c_str(), file("c").c_str(), 0));
    EXPECT_EQ("A", slurp(file("c")));
}

TEST_F(PlFile, UnlinkOnlyTheFileStillOpen)
{
    std::string p = file("mine");
    int fd = pl_file_open_write(p.c_str(), PL_FILE_NEW);
    ASSERT_GE(fd, 0);
    // Someone else puts another file under the name: it must survive.
    ASSERT_EQ(0, unlink(p.c_str()));
    put(p, "theirs");
    // The name now leads to a different file than the descriptor. The open descriptor keeps the
    // first file's inode in use, so the new file cannot have been given the same inode number.
    EXPECT_EQ(0, pl_file_unlink_if_same(p.c_str(), fd));
    EXPECT_EQ("theirs", slurp(p));
    pl_file_close(fd);
    fd = pl_file_open_write(file("mine2").c_str(), PL_FILE_NEW);
    // The name and the descriptor agree here, so the file is removed although it is still open.
    EXPECT_EQ(1, pl_file_unlink_if_same(file("mine2").c_str(), fd));
    EXPECT_FALSE(fs::exists(file("mine2")));
    pl_file_close(fd);
    EXPECT_EQ(0, pl_file_unlink(file("mine2").c_str()));
}

TEST_F(PlFile, ReplaceIsAllOrNothing)
{
    std::string p = file("cfg.ini");
    put(p, "old");
    for (int kind : {PL_FILE_FAULT_WRITE, PL_FILE_FAULT_SYNC, PL_FILE_FAULT_RENAME}) {
        // Skip none, fail one: the first operation of this kind fails and the fault is then spent,
        // which is why the replace after the loop succeeds without a clear.
        pl_file_fault_set(kind, 0, 1);
        EXPECT_EQ(0, pl_file_replace(p.c_str(), "new", 3)) << kind;
        EXPECT_EQ("old", slurp(p));
        // One entry means that only the target is left and the temporary file is gone.
        EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_), fs::directory_iterator{})) << kind;
    }
    EXPECT_EQ(1, pl_file_replace(p.c_str(), "new", 3));
    EXPECT_EQ("new", slurp(p));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}));
}

TEST_F(PlFile, ReplaceExPrivateAndUnsyncedIsStillAllOrNothing)
{
    std::string p = file("room.txt");
    put(p, "old");
    // Leaving out the sync and asking for the private mode are independent flags. Each round must
    // replace the contents, but the mode is checked only where the private flag is set.
    const unsigned flags[] = {PL_FILE_REPLACE_PRIVATE | PL_FILE_REPLACE_NO_SYNC, PL_FILE_REPLACE_PRIVATE, 0};
    for (unsigned f : flags) {
        ASSERT_EQ(1, pl_file_replace_ex(p.c_str(), "new", 3, f)) << f;
        EXPECT_EQ("new", slurp(p));
        struct stat st;
        ASSERT_EQ(0, stat(p.c_str(), &st));
        if (f & PL_FILE_REPLACE_PRIVATE) {
            EXPECT_EQ(0600u, st.st_mode & 0777) << f;
        }
        // Puts the old text back, so that the next round proves its own replace and the failure
        // checks after the loop have something to preserve.
        put(p, "old");
    }
    // A failed rename (fault) keeps the old file and leaves no temporary file.
    pl_file_fault_set(PL_FILE_FAULT_RENAME, 0, 1);
    EXPECT_EQ(0, pl_file_replace_ex(p.c_str(), "new", 3, PL_FILE_REPLACE_NO_SYNC));
    pl_file_fault_set(PL_FILE_FAULT_WRITE, 0, 1);
    EXPECT_EQ(0, pl_file_replace_ex(p.c_str(), "new", 3, PL_FILE_REPLACE_NO_SYNC));
    EXPECT_EQ("old", slurp(p));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
}

TEST_F(PlFile, LockIsExclusiveBetweenDescriptorsAndWaitsBounded)
{
    std::string lock = file("room.lock");
    int a = pl_file_lock(lock.c_str(), 0);
    ASSERT_GE(a, 0);
    struct stat st;
    ASSERT_EQ(0, stat(lock.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    errno = 0;
    // The second attempt comes from the same process and still conflicts, so the lock belongs to
    // the descriptor and not to the process. The last argument bounds the wait, after which the
    // call gives up with EWOULDBLOCK.
    EXPECT_EQ(-1, pl_file_lock(lock.c_str(), 30));
    EXPECT_EQ(EWOULDBLOCK, errno);
    pl_file_unlock(a);
    // Getting the lock again with no wait at all shows that the unlock really released it.
    int b = pl_file_lock(lock.c_str(), 0);
    EXPECT_GE(b, 0);
    pl_file_unlock(b);
    // Unlocking -1 is accepted, so the result of a failed lock call can be passed on as it is.
    pl_file_unlock(-1);
    EXPECT_EQ(-1, pl_file_lock(dir_.string().c_str(), 0)) << "a folder is no lock file";
    EXPECT_EQ(-1, pl_file_lock("", 0));
}

TEST_F(PlFile, StoreViaNamedTemporarySaysWhichStepFailed)
{
    std::string p = file("state.toml"), tmp = file("state.toml.tmp");
    put(p, "old");
    // A failed write and a failed sync are both reported as the write step; only the rename has a
    // result of its own.
    struct Case {
        int kind;
        int want;
    } cases[] = {
        {PL_FILE_FAULT_WRITE, PL_FILE_STORE_WRITE},
        {PL_FILE_FAULT_SYNC, PL_FILE_STORE_WRITE},
        {PL_FILE_FAULT_RENAME, PL_FILE_STORE_RENAME},
    };
    for (const Case &c : cases) {
        pl_file_fault_set(c.kind, 0, 1);
        EXPECT_EQ(c.want, pl_file_store_via(tmp.c_str(), p.c_str(), "new", 3)) << c.kind;
        pl_file_fault_clear();
        EXPECT_EQ("old", slurp(p));
        EXPECT_FALSE(fs::exists(tmp)) << c.kind;
    }
    // A link at the temporary name is refused, not written through.
    ASSERT_EQ(0, symlink(file("elsewhere").c_str(), tmp.c_str()));
    // The link leads to a name that does not exist, so writing through it would create that file.
    // The refused link itself stays in place and has to be removed before the next step.
    EXPECT_EQ(PL_FILE_STORE_CREATE, pl_file_store_via(tmp.c_str(), p.c_str(), "new", 3));
    EXPECT_FALSE(fs::exists(file("elsewhere")));
    ASSERT_EQ(0, unlink(tmp.c_str()));
    // A stale temporary file is truncated and used.
    put(tmp, "stale and longer");
    // The stale text is longer than the new one on purpose: without truncation the result would be
    // "newle and longer".
    EXPECT_EQ(PL_FILE_STORE_OK, pl_file_store_via(tmp.c_str(), p.c_str(), "new", 3));
    EXPECT_EQ("new", slurp(p));
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(PlFile, StoreThroughItsOwnTemporarySaysWhichStepFailed)
{
    std::string p = file("config.ini");
    put(p, "old");
    // Counts the names that begin with the prefix, whatever follows it. Calling rfind with
    // position 0 can match only at the start of the name.
    auto temporaries = [&] {
        int n = 0;
        for (const auto &e : fs::directory_iterator(dir_))
            n += e.path().filename().string().rfind("config.ini.tmp", 0) == 0;
        return n;
    };
    struct Case {
        int kind;
        int want;
    } cases[] = {
        {PL_FILE_FAULT_WRITE, PL_FILE_STORE_WRITE},
        {PL_FILE_FAULT_SYNC, PL_FILE_STORE_WRITE},
        {PL_FILE_FAULT_RENAME, PL_FILE_STORE_RENAME},
    };
    // Here the caller names no temporary file, so the cleanup is checked by counting every name
    // that could be one.
    for (const Case &c : cases) {
        pl_file_fault_set(c.kind, 0, 1);
        EXPECT_EQ(c.want, pl_file_store(p.c_str(), "new", 3)) << c.kind;
        pl_file_fault_clear();
        EXPECT_EQ("old", slurp(p));
        EXPECT_EQ(0, temporaries()) << c.kind;
    }
    // The fixed temporary name of older versions is neither used nor written through.
    ASSERT_EQ(0, symlink(file("elsewhere").c_str(), file("config.ini.tmp").c_str()));
    EXPECT_EQ(PL_FILE_STORE_OK, pl_file_store(p.c_str(), "new", 3));
    EXPECT_EQ("new", slurp(p));
    EXPECT_FALSE(fs::exists(file("elsewhere")));
    ASSERT_EQ(0, unlink(file("config.ini.tmp").c_str()));
    // A target that is not a regular file is never written over.
    fs::create_directory(file("folder"));
    ASSERT_EQ(0, mkfifo(file("fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink(file("nowhere").c_str(), file("dangling").c_str()));
    // The store fails at the rename step for all three. For the dangling link, the name it points
    // to must not come into being either.
    for (const char *name : {"folder", "fifo", "dangling"}) {
        EXPECT_EQ(PL_FILE_STORE_RENAME, pl_file_store(file(name).c_str(), "new", 3)) << name;
        EXPECT_FALSE(fs::exists(file("nowhere"))) << name;
    }
    EXPECT_TRUE(fs::is_directory(file("folder")));
    EXPECT_TRUE(fs::is_fifo(file("fifo")));
    // Two processes storing one path at once: every store succeeds and the file is always one
    // writer's whole text.
    const std::string a(3000, 'a'), b(5000, 'b');
    pid_t writers[2];
    for (int w = 0; w < 2; w++) {
        writers[w] = fork();
        if (writers[w] == 0) {
            int failed = 0;
            const std::string &text = w ? b : a;
            for (int i = 0; i < 300; i++)
                failed += pl_file_store(p.c_str(), text.data(), text.size()) != PL_FILE_STORE_OK;
            // _exit keeps the child out of the fixture's teardown, which would delete the folder
            // under the other processes. An exit status keeps only eight bits, so 256 failures
            // would read as 0; the cap of 100 prevents that.
            _exit(failed > 100 ? 100 : failed);
        }
    }
    int bad = 0, reads = 0, running = 2;
    // The parent polls without blocking so that it can keep reading the file while the children
    // write. A full read follows every round of polling.
    while (running > 0) {
        for (pid_t &w : writers) {
            int status = 0;
            if (w > 0 && waitpid(w, &status, WNOHANG) == w) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "stores failed: " << WEXITSTATUS(status);
                // Marks this writer as reaped. The w > 0 test then skips it, since waitpid with -1
                // would wait for any child.
                w = -1;
                running--;
            }
        }
        std::string seen = slurp(p);
        reads++;
        // "new" is allowed because a read may come before the first store lands. A missing file
        // reads as empty and counts as bad, so the name must never vanish between two stores.
        bad += seen != a && seen != b && seen != "new";
    }
    EXPECT_EQ(0, bad) << "of " << reads << " reads";
    EXPECT_EQ(0, temporaries());
}

TEST_F(PlFile, FaultCountsSkipsAndFailures)
{
    std::string p = file("f");
    int fd = pl_file_open_write(p.c_str(), PL_FILE_NEW);
    ASSERT_GE(fd, 0);
    // Skip two, fail two: of the six writes below, the third and fourth fail and the fault is
    // spent after that. The file ends with four letters, so a failed write adds nothing.
    pl_file_fault_set(PL_FILE_FAULT_WRITE, 2, 2);
    int results[6];
    for (int &r : results)
        r = pl_file_write_all(fd, "x", 1);
    EXPECT_EQ(1, results[0]);
    EXPECT_EQ(1, results[1]);
    EXPECT_EQ(0, results[2]);
    EXPECT_EQ(0, results[3]);
    EXPECT_EQ(1, results[4]);
    EXPECT_EQ(1, results[5]);
    pl_file_close(fd);
    EXPECT_EQ("xxxx", slurp(p));
}

TEST_F(PlFile, FullPathIsAbsoluteAndLexical)
{
    // The folders in these paths need not exist, as the text alone is worked on. A ".." at the
    // root stays at the root.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a//b/./c/", "/a/b/c"}, {"/..", "/"}, {"/", "/"}, {"/x/../../y", "/y"},
    };
    for (const Case &c : cases) {
        char buf[64];
        size_t need = pl_file_full_path(c.in, buf, sizeof buf);
        // The result counts the terminator: "/a/c" needs 5.
        ASSERT_EQ(strlen(c.out) + 1, need) << c.in;
        EXPECT_STREQ(c.out, buf);
    }
    std::string cwd = fs::current_path().string();
    size_t need = pl_file_full_path("rel/x", nullptr, 0);
    // The 7 is made up of the joining slash, the five characters of "rel/x" and the terminator.
    EXPECT_EQ(cwd.size() + 7, need);
    char small[2] = {'z', 0};
    EXPECT_EQ(need, pl_file_full_path("rel/x", small, sizeof small));
    EXPECT_EQ('z', small[0]); // too small: untouched
    std::string buf(need, '\0');
    pl_file_full_path("rel/x", buf.data(), buf.size());
    // The buffer's length includes the terminator, so the text is taken through c_str() to leave
    // that zero out of the comparison.
    EXPECT_EQ(cwd + "/rel/x", std::string(buf.c_str()));
    EXPECT_EQ(0u, pl_file_full_path("", nullptr, 0));
}

TEST_F(PlFile, BufferedOutputKeepsFailures)
{
    std::string p = file("out.txt");
    pl_file_out *out = pl_file_out_open(p.c_str(), PL_FILE_TRUNCATE, 8);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1, pl_file_out_write(out, "abc", 3));
    EXPECT_EQ("", slurp(p)); // still buffered
    // The text is far longer than the eight-byte buffer, yet it must arrive whole and after the
    // "abc" that was still waiting.
    EXPECT_EQ(1, pl_file_out_printf(out, "%d-%s", 42, "a long piece of text beyond the buffer"));
    EXPECT_EQ(1, pl_file_out_flush(out));
    EXPECT_EQ("abc42-a long piece of text beyond the buffer", slurp(p));
    pl_file_fault_set(PL_FILE_FAULT_WRITE, 0, 1);
    // This succeeds because the byte only goes into the buffer; the armed fault is not met until
    // the flush.
    EXPECT_EQ(1, pl_file_out_write(out, "x", 1));
    EXPECT_EQ(0, pl_file_out_flush(out));
    EXPECT_EQ(1, pl_file_out_failed(out));
    // The failure sticks. The fault covered a single write, yet later writes are refused and close
    // reports the loss as well, so a caller may check only at the end.
    EXPECT_EQ(0, pl_file_out_write(out, "y", 1));
    EXPECT_EQ(0, pl_file_out_close(out));
    EXPECT_EQ(1, pl_file_out_close(nullptr));
}

} // namespace

namespace {

// The id of a process that has ended (forked, exited and reaped).
unsigned long dead_pid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    // Until it is reaped, an ended child keeps its process id, and a probe such as kill with
    // signal 0 would still find it.
    waitpid(pid, &status, 0);
    return static_cast<unsigned long>(pid);
}

} // namespace

TEST_F(PlFile, StaleTemporariesOfTheTargetAreRemoved)
{
    const std::string dead = std::to_string(dead_pid());
    // The parent stands for a live writer that is not this process.
    const std::string live = std::to_string(getppid());
    put(file("elsewhere"), "x");
    // A name is cleaned up only if it has the target's own prefix, then the id of an ended
    // process, and is not a link. Each case that stays breaks one of these conditions.
    struct Case {
        std::string name;
        bool link;
        bool stays;
    } cases[] = {
        {"target.tmp-" + dead + "-0x55d0c0-0", false, false}, // the atomic writer's pattern
        {"target.tmp-" + dead + "-7", false, false},          // pl_file_replace's pattern
        {"target.tmp-" + live + "-3", false, true},           // its writer still runs
        {"target.tmp-" + dead + "-9", true, true},            // a link is never removed
        {"target.tmp-x-1", false, true},                      // no process id
        {"other.tmp-" + dead + "-1", false, true},            // another target's
        {"target.tmp", false, true},                          // a fixed temporary name
    };
    for (const Case &c : cases) {
        if (c.link)
            ASSERT_EQ(0, symlink(file("elsewhere").c_str(), file(c.name).c_str()));
        else
            put(file(c.name), "left");
    }
    // The cleanup is a side effect of an ordinary replace, so one call has to store the new text
    // and remove the stale files.
    ASSERT_EQ(1, pl_file_replace(file("target").c_str(), "new", 3));
    EXPECT_EQ("new", slurp(file("target")));
    for (const Case &c : cases) {
        struct stat st;
        // lstat looks at the entry itself, so the link is judged by its own presence and not by
        // that of its target.
        EXPECT_EQ(c.stays, lstat(file(c.name).c_str(), &st) == 0) << c.name;
    }
    EXPECT_EQ("x", slurp(file("elsewhere")));
}
