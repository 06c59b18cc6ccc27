#include "platform/pl_clock.h"
#include "platform/pl_os.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fresh folder under the build tree, removed with its files at the end.
class TempDir {
public:
    TempDir()
    {
        std::string base = std::string(REZ_BINARY_DIR) + "/tmp-pl-os-XXXXXX";
        path_.assign(base.begin(), base.end());
        path_.push_back(0);
        if (!mkdtemp(path_.data()))
            path_.assign(1, 0);
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + std::string(path_.data()) + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    std::string operator/(const std::string &name) const { return std::string(path_.data()) + "/" + name; }
    const char *c_str() const { return path_.data(); }

private:
    std::vector<char> path_;
};

void touch(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fputs("x", f);
    fclose(f);
}

} // namespace

TEST(PlOsExe, PathAndFolderNameThisProgram)
{
    char path[4096], folder[4096];
    ASSERT_EQ(pl_os_exe_path(path, sizeof path), 1);
    ASSERT_EQ(pl_os_exe_folder(folder, sizeof folder), 1);
    EXPECT_EQ(path[0], '/');
    EXPECT_TRUE(strstr(path, "test_platform") != nullptr) << path;
    size_t n = strlen(folder);
    EXPECT_EQ(strncmp(path, folder, n), 0);
    EXPECT_EQ(path[n], '/');
    EXPECT_EQ(pl_os_is_dir(folder), 1);
    EXPECT_NE(pl_os_module_base(), nullptr);
}

TEST(PlOsExe, TooSmallBufferFailsAndEmpties)
{
    char small[4] = "abc";
    EXPECT_EQ(pl_os_exe_path(small, sizeof small), 0);
    EXPECT_EQ(small[0], 0);
    char folder[4] = "abc";
    EXPECT_EQ(pl_os_exe_folder(folder, sizeof folder), 0);
    EXPECT_EQ(folder[0], 0);
}

TEST(PlOsPaths, LinkTestAndSameFile)
{
    TempDir dir;
    std::string a = dir / "a.sav", b = dir / "b.sav", link = dir / "link.sav";
    touch(a);
    touch(b);
    ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
    std::string sub = dir / "sub";
    ASSERT_EQ(pl_os_mkdir(sub.c_str(), nullptr), 1);
    std::string dotted = sub + "/../a.sav";

    EXPECT_EQ(pl_os_is_link(link.c_str()), 1);
    EXPECT_EQ(pl_os_is_link(a.c_str()), 0);
    EXPECT_EQ(pl_os_is_link((dir / "missing").c_str()), 0);

    struct Case {
        std::string x, y;
        int want;
    } cases[] = {
        {a, a, 1},
        {a, link, 1},   // a link resolves to its target
        {a, dotted, 1}, // another spelling of one file
        {a, b, 0},
        {a, dir / "new.sav", 0},                   // one exists, the other does not yet
        {dir / "new.sav", sub + "/../new.sav", 1}, // neither exists: same folder, same name
        {dir / "new.sav", dir / "other.sav", 0},
        {dir / "nofolder/x.sav", a, -1}, // a folder that does not exist
        {"", a, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pl_os_same_file(c.x.c_str(), c.y.c_str()), c.want) << c.x << " vs " << c.y;
    EXPECT_EQ(pl_os_same_file(nullptr, a.c_str()), -1);
}

TEST(PlOsPaths, MkdirOneLevelExistingIsFine)
{
    TempDir dir;
    std::string d = dir / "one";
    int err = -1;
    EXPECT_EQ(pl_os_mkdir(d.c_str(), &err), 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(pl_os_mkdir(d.c_str(), &err), 1);
    EXPECT_EQ(pl_os_mkdir((dir / "two/three").c_str(), &err), 0);
    EXPECT_EQ(err, ENOENT);
    std::string file = dir / "file";
    touch(file);
    EXPECT_EQ(pl_os_mkdir(file.c_str(), &err), 0);
    EXPECT_EQ(err, EEXIST);
}

TEST(PlOsFiles, WriteTimeOfRegularFilesAndLocalTimeText)
{
    TempDir dir;
    std::string file = dir / "file";
    touch(file);
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    int64_t seconds = 0;
    EXPECT_EQ(pl_os_file_mtime(file.c_str(), &seconds), 1);
    EXPECT_EQ(seconds, 1700000000);
    EXPECT_EQ(pl_os_file_mtime(dir.c_str(), &seconds), 0); // a folder
    EXPECT_EQ(pl_os_file_mtime((dir / "missing").c_str(), nullptr), 0);
    setenv("TZ", "UTC", 1);
    tzset();
    char text[32];
    EXPECT_EQ(pl_os_local_time_text(1700000000, "%Y-%m-%d %H:%M", text, sizeof text), 1);
    EXPECT_STREQ(text, "2023-11-14 22:13");
    char small[4];
    EXPECT_EQ(pl_os_local_time_text(1700000000, "%Y-%m-%d %H:%M", small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    unsetenv("TZ");
    tzset();
}

TEST(PlOsFiles, CreateExclusiveRefusesExistingAndLinks)
{
    TempDir dir;
    std::string p = dir / "log.txt";
    int err = 0;
    int fd = pl_os_create_exclusive(p.c_str(), &err);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pl_os_write_all(fd, "hello", 5), 1);
    EXPECT_EQ(pl_os_sync_fd(fd), 1);
    pl_os_close(fd);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 5);

    EXPECT_EQ(pl_os_create_exclusive(p.c_str(), &err), -1);
    EXPECT_EQ(err, EEXIST);
    std::string link = dir / "dangling";
    ASSERT_EQ(symlink((dir / "target").c_str(), link.c_str()), 0);
    EXPECT_EQ(pl_os_create_exclusive(link.c_str(), &err), -1);
    EXPECT_EQ(pl_os_exists((dir / "target").c_str()), 0);
    EXPECT_EQ(pl_os_remove(p.c_str()), 1);
    EXPECT_EQ(pl_os_exists(p.c_str()), 0);
    EXPECT_EQ(pl_os_remove(p.c_str()), 0);
}

TEST(PlOsFiles, MemoryStreamCollectsWhatIsWritten)
{
    char *buffer = nullptr;
    size_t size = 99;
    FILE *f = pl_os_memory_stream(&buffer, &size);
    ASSERT_NE(f, nullptr);
    fprintf(f, "Key = %d\n", 42);
    fputs("[Audio]\n", f);
    ASSERT_EQ(pl_os_memory_stream_close(f), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, size), "Key = 42\n[Audio]\n");
    EXPECT_EQ(buffer[size], 0);
    free(buffer);
    EXPECT_EQ(pl_os_memory_stream(nullptr, &size), nullptr);
}

TEST(PlOsEnv, EmptyOverlongAndInvalidUtf8CountAsUnset)
{
    struct Case {
        const char *value; // null: unset
        size_t buffer;
        int want;
    } cases[] = {
        {nullptr, 64, 0},
        {"", 64, 0},
        {"plain", 64, 1},
        {"12345", 6, 1},         // exactly fits with its terminator
        {"123456", 6, 0},        // one byte too long
        {"caf\xC3\xA9", 64, 1},  // valid two-byte sequence
        {"\xE2\x82\xAC", 64, 1}, // euro sign
        {"\xF0\x9F\x98\x80", 64, 1},
        {"bad\xFF", 64, 0},
        {"\xC3", 64, 0},             // cut sequence
        {"\xC0\xAF", 64, 0},         // overlong slash
        {"\xE0\x80\xAF", 64, 0},     // overlong three-byte form
        {"\xED\xA0\x80", 64, 0},     // surrogate
        {"\xF4\x90\x80\x80", 64, 0}, // above U+10FFFF
        {"\x80", 64, 0},             // lone continuation byte
    };
    for (const Case &c : cases) {
        if (c.value)
            setenv("PL_OS_TEST_VALUE", c.value, 1);
        else
            unsetenv("PL_OS_TEST_VALUE");
        char out[64];
        memset(out, 'z', sizeof out);
        int got = pl_os_env("PL_OS_TEST_VALUE", out, c.buffer);
        EXPECT_EQ(got, c.want) << (c.value ? c.value : "(unset)");
        if (got)
            EXPECT_STREQ(out, c.value);
        else
            EXPECT_EQ(out[0], 0);
    }
    unsetenv("PL_OS_TEST_VALUE");
    char out[8];
    EXPECT_EQ(pl_os_env(nullptr, out, sizeof out), 0);
    EXPECT_EQ(pl_os_env("", out, sizeof out), 0);
}

TEST(PlOsFacts, ProcessAndSystem)
{
    EXPECT_EQ(pl_os_pid(), (unsigned long)getpid());
    EXPECT_EQ(pl_os_thread_id(), (unsigned long)getpid()); // the main thread's id is the pid
    EXPECT_GE(pl_os_processor_count(), 1u);
    char name[64];
    unsigned long major = 0, minor = 0, build = 0;
    ASSERT_EQ(pl_os_system_version(name, sizeof name, &major, &minor, &build), 1);
    EXPECT_STREQ(name, "Linux");
    EXPECT_GE(major, 2u);
    pl_utc_time t;
    pl_os_utc_now(&t);
    EXPECT_GE(t.year, 2024u);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_LT(t.hour, 24u);
    EXPECT_LT(t.millisecond, 1000u);
}

TEST(PlOsStd, KindsOfDescriptors)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(pl_os_fd_kind(p[0]), PL_FD_PIPE);
    TempDir dir;
    std::string f = dir / "f";
    int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pl_os_fd_kind(fd), PL_FD_FILE);
    int devnull = open("/dev/null", O_WRONLY);
    EXPECT_EQ(pl_os_fd_kind(devnull), PL_FD_OTHER);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pl_os_fd_kind(slave), PL_FD_TERMINAL);
    close(master);
    close(slave);
    close(devnull);
    close(fd);
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(pl_os_fd_kind(p[0]), PL_FD_CLOSED);
    EXPECT_EQ(pl_os_fd_kind(-1), PL_FD_CLOSED);
}

// In a child process: standard output of the given kind is redirected into a file only
// when it is a terminal (or closed); after the restore it writes to where it did before.
TEST(PlOsStd, RedirectOnlyTerminalsAndRestore)
{
    TempDir dir;
    std::string target = dir / "target";
    enum { PIPE_OUT, FILE_OUT, TERMINAL_OUT, CLOSED_OUT };
    struct Case {
        int kind;
        int redirected;
    } cases[] = {{PIPE_OUT, 0}, {FILE_OUT, 0}, {TERMINAL_OUT, 1}, {CLOSED_OUT, 1}};
    for (const Case &c : cases) {
        unlink(target.c_str());
        int target_fd = open(target.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(target_fd, 0);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::string own = dir / "own";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(p[0]);
            if (c.kind == PIPE_OUT)
                dup2(p[1], 1);
            else if (c.kind == FILE_OUT)
                dup2(open(own.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600), 1);
            else if (c.kind == TERMINAL_OUT)
                dup2(slave, 1);
            else
                close(1);
            int saved = -1;
            int r = pl_os_redirect_std(1, target_fd, &saved);
            (void)!write(1, "inside\n", 7);
            pl_os_restore_std(1, saved);
            (void)!write(1, "after\n", 6);
            // Report the result through the pipe's other end: the exit code.
            _exit(r == 1 ? 10 : (saved == -1 ? 20 : 30));
        }
        close(p[1]);
        close(slave);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.redirected ? 10 : 20) << "case " << c.kind;
        close(target_fd);
        FILE *f = fopen(target.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[64] = {};
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        if (c.redirected)
            EXPECT_EQ(std::string(buf, n), "inside\n") << "case " << c.kind;
        else
            EXPECT_EQ(n, 0u) << "case " << c.kind;
        if (c.kind == PIPE_OUT) {
            char pb[64] = {};
            ssize_t pn = read(p[0], pb, sizeof pb - 1);
            EXPECT_EQ(std::string(pb, pn > 0 ? (size_t)pn : 0), "inside\nafter\n");
        }
        if (c.kind == TERMINAL_OUT) {
            char tb[64] = {};
            ssize_t tn = read(master, tb, sizeof tb - 1);
            std::string seen(tb, tn > 0 ? (size_t)tn : 0);
            EXPECT_NE(seen.find("after"), std::string::npos);
            EXPECT_EQ(seen.find("inside"), std::string::npos);
        }
        close(p[0]);
        close(master);
    }
}

TEST(PlClock, CounterIsMonotonicAndSleepReachesTheDeadline)
{
    EXPECT_EQ(pl_clock_frequency(), 1000000000ull);
    uint64_t a = pl_clock_now();
    uint64_t b = pl_clock_now();
    EXPECT_LE(a, b);
    uint64_t deadline = pl_clock_now() + pl_clock_us_to_ticks(2000);
    pl_clock_sleep_until(deadline);
    EXPECT_GE(pl_clock_now(), deadline);
    uint64_t before = pl_clock_now();
    pl_clock_sleep_until(before - 1000); // a deadline in the past returns at once
    pl_clock_sleep_ms(0);
    uint64_t start = pl_clock_now();
    pl_clock_sleep_ms(3);
    EXPECT_GE(pl_clock_now() - start, pl_clock_us_to_ticks(3000));
    EXPECT_EQ(pl_clock_ticks_to_us(pl_clock_us_to_ticks(12345)), 12345u);
}

TEST(PlOsRandom, FillsLargeAndEmptyBuffers)
{
    EXPECT_EQ(pl_os_random_bytes(nullptr, 0), 1);
    // More than one read of the random source hands out at a time (33,554,431 bytes).
    std::string big(40u << 20, '\0');
    ASSERT_EQ(pl_os_random_bytes(&big[0], big.size()), 1);
    size_t zeros = 0;
    for (size_t i = big.size() - 4096; i < big.size(); ++i)
        zeros += big[i] == 0;
    EXPECT_LT(zeros, 64u); // the tail was filled too (about 16 zero bytes expected)
}
