// Child processes: arguments reach the program exactly (no shell), the descriptor plan, exit
// codes, signals, time-outs that kill and reap, and refusals that leave no file behind.
#include "platform/pl_process.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class PlProcess : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/pl_process_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return dir + "/" + name; }
    static std::string slurp(const std::string &p)
    {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static bool exists(const std::string &p)
    {
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }
};

// Text that a shell would act on reaches the program as plain arguments.
TEST_F(PlProcess, ArgumentsReachTheProgramExactly)
{
    std::string marker = path("injected");
    std::vector<std::string> args = {"$(touch " + marker + ")",
                                     "; touch " + marker,
                                     "`touch " + marker + "`",
                                     "a b\tc",
                                     "quote\"inside",
                                     "back\\slash\\",
                                     "new\nline",
                                     "*",
                                     ""};
    std::vector<const char *> argv = {"/usr/bin/printf", "[%s]\\n"};
    std::string expected;
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
        expected += "[" + a + "]\n";
    }
    argv.push_back(nullptr);
    int code = -1;
    std::string out = path("out.txt");
    ASSERT_EQ(pl_process_run("/usr/bin/printf", argv.data(), out.c_str(), 10000, &code), PL_PROCESS_EXITED);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(slurp(out), expected);
    EXPECT_FALSE(exists(marker));
}

// Standard input and error are the null device; no other descriptor reaches the child, not
// even one this process opened without close-on-exec.
TEST_F(PlProcess, ChildSeesOnlyTheThreeStandardDescriptors)
{
    int leaked = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    const char *argv[] = {"/bin/sh", "-c",
                          "n=3; while [ $n -lt 256 ]; do [ -e /proc/$$/fd/$n ] && echo open $n; n=$((n+1)); done;"
                          "readlink /proc/$$/fd/0 /proc/$$/fd/2; echo err >&2",
                          nullptr};
    int code = -1;
    std::string out = path("fds.txt");
    int r = pl_process_run("/bin/sh", argv, out.c_str(), 10000, &code);
    close(leaked);
    ASSERT_EQ(r, PL_PROCESS_EXITED);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(slurp(out), "/dev/null\n/dev/null\n");
}

TEST_F(PlProcess, ExitCodesAndSignals)
{
    struct Case {
        const char *script;
        int result;
        int code;
    } cases[] = {
        {"exit 0", PL_PROCESS_EXITED, 0},
        {"exit 7", PL_PROCESS_EXITED, 7},
        {"kill -9 $$", PL_PROCESS_SIGNALLED, -1},
        {"cat; exit 3", PL_PROCESS_EXITED, 3}, // reads end of file at once from the null device
    };
    for (const Case &c : cases) {
        const char *argv[] = {"/bin/sh", "-c", c.script, nullptr};
        int code = -1;
        EXPECT_EQ(pl_process_run("/bin/sh", argv, nullptr, 10000, &code), c.result) << c.script;
        EXPECT_EQ(code, c.code) << c.script;
    }
}

// A child that outlives its time is killed and reaped: no zombie is left.
TEST_F(PlProcess, TimeOutKillsAndReaps)
{
    const char *argv[] = {"/bin/sleep", "60", nullptr};
    pl_process p;
    ASSERT_EQ(pl_process_start(&p, "/bin/sleep", argv, nullptr), 1);
    pid_t pid = (pid_t)p.id;
    EXPECT_EQ(pl_process_wait(&p, 0, nullptr), PL_PROCESS_RUNNING);
    EXPECT_EQ(pl_process_wait(&p, 50, nullptr), PL_PROCESS_RUNNING);
    pl_process_kill(&p);
    EXPECT_EQ(p.id, 0);
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(pl_process_wait(&p, 0, nullptr), PL_PROCESS_FAILED);
    pl_process_kill(&p); // nothing to do a second time

    int code = -1;
    EXPECT_EQ(pl_process_run("/bin/sleep", argv, nullptr, 50, &code), PL_PROCESS_RUNNING);
    EXPECT_EQ(code, -1);
}

// The output file is made anew: an old file or a link of the name is replaced, and the link's
// target is never written through.
TEST_F(PlProcess, OutputFileIsCreatedAnew)
{
    std::string victim = path("victim.txt");
    std::string out = path("out.txt");
    std::ofstream(victim) << "keep me";
    ASSERT_EQ(symlink(victim.c_str(), out.c_str()), 0);
    const char *argv[] = {"/usr/bin/printf", "new", nullptr};
    int code = -1;
    ASSERT_EQ(pl_process_run("/usr/bin/printf", argv, out.c_str(), 10000, &code), PL_PROCESS_EXITED);
    EXPECT_EQ(slurp(victim), "keep me");
    EXPECT_EQ(slurp(out), "new");
    struct stat st;
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(pl_process_run("/usr/bin/printf", argv, out.c_str(), 10000, &code), PL_PROCESS_EXITED);
    EXPECT_EQ(slurp(out), "new");
}

TEST_F(PlProcess, RefusalsStartNothingAndLeaveNoFile)
{
    std::string out = path("out.txt");
    std::string missing = path("no-such-program");
    const char *cases[] = {"sh", "bin/sh", "", missing.c_str(), nullptr};
    for (const char *program : cases) {
        pl_process p{123};
        EXPECT_EQ(pl_process_start(&p, program, nullptr, out.c_str()), 0) << (program ? program : "(null)");
        EXPECT_EQ(p.id, 0);
        EXPECT_FALSE(exists(out)) << (program ? program : "(null)");
    }
    EXPECT_EQ(pl_process_run("relative", nullptr, nullptr, 100, nullptr), PL_PROCESS_FAILED);
    EXPECT_EQ(pl_process_start(nullptr, "/bin/true", nullptr, nullptr), 0);
}

TEST_F(PlProcess, ExecutableAndSystemTool)
{
    EXPECT_EQ(pl_process_executable("/bin/sh"), 1);
    EXPECT_EQ(pl_process_executable("/etc/passwd"), 0); // no execute permission
    EXPECT_EQ(pl_process_executable("/usr/bin"), 0);    // a folder
    EXPECT_EQ(pl_process_executable("sh"), 0);          // not absolute
    EXPECT_EQ(pl_process_executable(path("missing").c_str()), 0);
    EXPECT_EQ(pl_process_executable(nullptr), 0);

    char out[32];
    ASSERT_EQ(pl_process_system_tool("curl", out, sizeof out), 1);
    EXPECT_STREQ(out, "/usr/bin/curl");
    const char *refused[] = {"", "../sh", "a/b", "curl.exe", "cu rl", nullptr};
    for (const char *name : refused) {
        strcpy(out, "x");
        EXPECT_EQ(pl_process_system_tool(name, out, sizeof out), 0) << (name ? name : "(null)");
        EXPECT_STREQ(out, "");
    }
    char small[13]; // "/usr/bin/curl" needs 14
    EXPECT_EQ(pl_process_system_tool("curl", small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

} // namespace
