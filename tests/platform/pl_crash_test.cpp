/*
 * Checks crash handling from outside the crashing process: a PlCrash test forks a child, which
 * installs hooks and usually dies, and the parent judges the wait status together with the text
 * the hooks sent through a pipe. The formatter and signal-name tests need no child and run
 * directly. Hooks write to g_report_fd, which run_child sets just before it calls the body, so
 * installation belongs inside the body. Exit codes 40 to 42 mark a failed setup step and 50 a
 * failed check in the child.
 */
#include "platform/pl_crash.h"
#include "platform/pl_os.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int g_report_fd = -1; // the child's end of the pipe to the test
// Volatile, so the result of recurse counts as used and the calls cannot be optimised away.
volatile int g_sink = 0;

// Prints user with %s, so whoever installs this hook must pass a terminated string. It keeps to a
// stack buffer and a direct write, because the heap or stdio may be locked or damaged when a crash
// strikes.
void on_crash(const pl_crash_info *info, void *user)
{
    char line[256];
    size_t n = pl_crash_format(line, sizeof line, "crash %s exception=0x%08X user=%s thread=%lu\n",
                               pl_crash_signal_name(info->signal), (unsigned)info->exception, (const char *)user,
                               info->thread);
    pl_os_write_all(g_report_fd, line, n);
}

void on_report(const pl_crash_info *info, void *)
{
    char text[4096];
    size_t n = pl_crash_describe(info, text, sizeof text);
    // The marker goes out before the text so that tests can count reports and compare their
    // position with other output.
    pl_os_write_all(g_report_fd, "report\n", 7);
    pl_os_write_all(g_report_fd, text, n);
}

struct ChildResult {
    // Raw waitpid status; decode it with WIFEXITED, WIFSIGNALED and their companions.
    int status = 0;
    std::string output;
};

// Runs body in a child whose crash hooks report through a pipe; returns how it ended and
// what the hooks wrote.
ChildResult run_child(void (*body)(void))
{
    ChildResult result;
    int p[2];
    if (pipe(p) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        g_report_fd = p[1];
        body();
        // Reached only when the body returns. _exit skips the exit handlers and buffered output
        // inherited from the test runner.
        _exit(0);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(p[1]);
    char buf[4096];
    ssize_t n;
    // Drain before waiting: a child blocked on a full pipe could not end, and waitpid would then
    // hang.
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        result.output.append(buf, (size_t)n);
    close(p[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

// Makes the default action the one that was there before (a sanitizer may have its own).
void default_segv(void)
{
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGSEGV, &dfl, nullptr);
}

void install_or_exit(void)
{
    // Static because the pointer is read at crash time, long after this function has returned.
    static char user[] = "owner";
    pl_crash_hooks hooks = {};
    hooks.on_crash = on_crash;
    hooks.on_report = on_report;
    hooks.user = user;
    hooks.wait_ms = 5000;
    char msg[128];
    if (!pl_crash_install(&hooks, msg, sizeof msg))
        _exit(40);
}

int *volatile g_null_target = nullptr;

void null_write(void)
{
    int *p = g_null_target;
    asm volatile("" : "+r"(p)); // the compiler cannot know p is null
    *p = 1;
}

int recurse(int depth)
{
    // At least 1 KiB per frame, so an 8 MiB stack is used up in fewer than 8192 calls.
    volatile char pad[1024];
    pad[0] = (char)depth;
    if (depth == -1) // never: keeps the compiler from calling this an endless loop
        return 0;
    // The addition after the call keeps this from being a tail call, which could be turned into a
    // loop that uses no stack.
    return recurse(depth + 1) + pad[0];
}

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    // Resumes one character after each hit, so overlapping matches count too: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

} // namespace

TEST(PlCrashFormat, Conversions)
{
    struct Case {
        std::string got, want;
    };
    char b[128];
    // Returns a copy, since every call overwrites the shared buffer b.
    auto f = [&](auto... args) {
        pl_crash_format(b, sizeof b, args...);
        return std::string(b);
    };
    // The sign counts towards a zero-padded width, so -42 with %05d gives -0042, and an unknown
    // conversion such as %q is copied through as it stands.
    Case cases[] = {
        {f("plain"), "plain"},
        {f("%d|%i|%u", -42, 7, 4000000000u), "-42|7|4000000000"},
        {f("%ld %lu", -1234567890123L, 18446744073709551615UL), "-1234567890123 18446744073709551615"},
        {f("%lld %llu", (long long)INT64_MIN, (unsigned long long)UINT64_MAX),
         "-9223372036854775808 18446744073709551615"},
        {f("%08lX|%x|%X", 0xC0000005UL, 0xbeefu, 0xbeefu), "C0000005|beef|BEEF"},
        {f("%04X", 0x3Fu), "003F"},
        {f("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
        {f("%s|%.3s|%6s|%-6s|", "abc", "abcdef", "ab", "ab"), "abc|abc|    ab|ab    |"},
        {f("%p", (void *)0x1234), "0x1234"},
        {f("%c%c%%", 'o', 'k'), "ok%"},
        {f("%zu", (size_t)99), "99"},
        {f("%q"), "%q"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
    const char *volatile none = nullptr; // unknown to the format checker
    pl_crash_format(b, sizeof b, "%s", none);
    EXPECT_STREQ(b, "(null)");
    char tiny[6];
    // Six bytes hold five characters and the terminator. The result is the length stored, 5, not
    // the 8 that snprintf would return; on_crash relies on this when it passes the result on as a
    // write length.
    EXPECT_EQ(pl_crash_format(tiny, sizeof tiny, "%s", "abcdefgh"), 5u);
    EXPECT_STREQ(tiny, "abcde");
}

TEST(PlCrashFormat, SignalNames)
{
    EXPECT_STREQ(pl_crash_signal_name(SIGSEGV), "SIGSEGV");
    EXPECT_STREQ(pl_crash_signal_name(SIGABRT), "SIGABRT");
    EXPECT_STREQ(pl_crash_signal_name(SIGFPE), "SIGFPE");
    EXPECT_STREQ(pl_crash_signal_name(12345), "signal");
}

TEST(PlCrash, InstallTwiceIsRefusedAndUninstallIsClean)
{
    ChildResult r = run_child([] {
        // Must come before installation, so that SIG_DFL is the action uninstalling has to bring
        // back.
        default_segv();
        install_or_exit();
        char msg[128];
        pl_crash_hooks hooks = {};
        int again = pl_crash_install(&hooks, msg, sizeof msg);
        int was = pl_crash_installed();
        pl_crash_uninstall();
        int now = pl_crash_installed();
        pl_crash_uninstall(); // a second uninstall does nothing
        struct sigaction sa;
        sigaction(SIGSEGV, nullptr, &sa);
        // The verdict travels as an exit code because a failed expectation in the child would not
        // reach the parent's test result.
        _exit(again == 0 && was == 1 && now == 0 && sa.sa_handler == SIG_DFL ? 0 : 50);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

TEST(PlCrash, NullWriteRunsBothHooksAndEndsBySignal)
{
    ChildResult r = run_child([] {
        install_or_exit();
        null_write();
    });
    // Had the write not been fatal, the body would have returned and the child exited with 0.
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.output;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_NE(r.output.find("crash SIGSEGV exception=0xC0000005 user=owner"), std::string::npos) << r.output;
    size_t crash_at = r.output.find("crash "), report_at = r.output.find("report\n");
    ASSERT_NE(report_at, std::string::npos) << r.output;
    EXPECT_LT(crash_at, report_at);
    EXPECT_NE(r.output.find("signal=11 name=SIGSEGV"), std::string::npos);
    EXPECT_NE(r.output.find("fault_address=0x0000000000000000"), std::string::npos);
#if defined(__x86_64__)
    EXPECT_NE(r.output.find("reg rip=0x"), std::string::npos);
    EXPECT_NE(r.output.find("reg rsp=0x"), std::string::npos);
#endif
}

TEST(PlCrash, AbortIsReportedAndEndsByAbort)
{
    ChildResult r = run_child([] {
        install_or_exit();
        abort();
    });
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.output;
    EXPECT_EQ(WTERMSIG(r.status), SIGABRT);
    EXPECT_NE(r.output.find("crash SIGABRT exception=0xE0000001"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("report\n"), std::string::npos);
}

// An overflowed stack has no room for a handler frame. Without an alternate stack the child would
// still die by SIGSEGV, so the status proves little; the hook's line is the real evidence, and its
// code differs from the null write's 0xC0000005.
TEST(PlCrash, StackOverflowIsCaughtOnTheAlternateStack)
{
    ChildResult r = run_child([] {
        install_or_exit();
        g_sink = recurse(0);
    });
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.output;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_NE(r.output.find("crash SIGSEGV exception=0xC00000FD"), std::string::npos) << r.output;
}

TEST(PlCrash, AfterUninstallTheDefaultActionEndsTheProcess)
{
    ChildResult r = run_child([] {
        default_segv();
        install_or_exit();
        pl_crash_uninstall();
        null_write();
    });
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    // The signal would be the same with hooks in place; only the empty output shows that neither
    // ran.
    EXPECT_EQ(r.output, "");
}

namespace {

int g_go[2] = {-1, -1};   // first crash entered -> second thread
int g_back[2] = {-1, -1}; // second thread came back -> crash worker

void on_crash_then_release(const pl_crash_info *info, void *user)
{
    // Report first, then release, so the second thread cannot crash before the first crash has
    // reached its hook.
    on_crash(info, user);
    pl_os_write_all(g_go[1], "g", 1);
}

// The worker holds the first crash open until the second thread has crashed and come back.
void on_report_waiting(const pl_crash_info *, void *)
{
    struct pollfd p = {g_back[0], POLLIN, 0};
    // The limit keeps a stuck second thread from hanging the test: the report is still written,
    // and the missing "second returned" fails it.
    poll(&p, 1, 5000);
    pl_os_write_all(g_report_fd, "report\n", 7);
}

void *second_crasher(void *)
{
    char c;
    if (read(g_go[0], &c, 1) != 1)
        return nullptr;
    // A sent signal comes back to the sender when its handler returns, so this shows
    // whether the second crash returned at once.
    raise(SIGSEGV);
    // Written before the release byte, which guarantees that this text precedes "report" in the
    // pipe.
    pl_os_write_all(g_report_fd, "second returned\n", 16);
    pl_os_write_all(g_back[1], "b", 1);
    return nullptr;
}

} // namespace

TEST(PlCrash, SecondCrashingThreadReturnsAtOnce)
{
    ChildResult r = run_child([] {
        // Both pipes must exist before the thread starts and before any hook can use them.
        if (pipe(g_go) != 0 || pipe(g_back) != 0)
            _exit(41);
        pl_crash_hooks hooks = {};
        hooks.on_crash = on_crash_then_release;
        hooks.on_report = on_report_waiting;
        static char user[] = "owner";
        hooks.user = user;
        hooks.wait_ms = 8000;
        char msg[128];
        if (!pl_crash_install(&hooks, msg, sizeof msg))
            _exit(40);
        pthread_t t;
        pthread_create(&t, nullptr, second_crasher, nullptr);
        null_write();
    });
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.output;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    // Exactly one of each: the second crash must not run the hooks again.
    EXPECT_EQ(count(r.output, "crash SIGSEGV"), 1) << r.output;
    EXPECT_EQ(count(r.output, "report\n"), 1) << r.output;
    size_t second = r.output.find("second returned"), report = r.output.find("report\n");
    ASSERT_NE(second, std::string::npos) << r.output;
    EXPECT_LT(second, report) << r.output;
}

namespace {

void *overflowing_thread(void *)
{
    // Alternate signal stacks belong to a single thread, so this has to run on the thread that
    // will overflow.
    if (!pl_crash_prepare_thread() || !pl_crash_prepare_thread()) // a second call is fine
        _exit(42);
    g_sink = recurse(0);
    return nullptr;
}

} // namespace

TEST(PlCrash, PreparedThreadStackOverflowIsReported)
{
    ChildResult r = run_child([] {
        install_or_exit();
        pthread_t t;
        pthread_create(&t, nullptr, overflowing_thread, nullptr);
        // Keeps the child alive until the overflow; returning early would end it with exit code 0.
        pthread_join(t, nullptr);
    });
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.output;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_NE(r.output.find("crash SIGSEGV exception=0xC00000FD"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("report\n"), std::string::npos);
}
