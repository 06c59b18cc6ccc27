/*
 * Runs the diagnostics log in forked child processes and judges it from outside, because crashes,
 * at-exit handlers and redirected streams would otherwise hit the test program itself. run_child
 * starts a body with chosen streams and environment, collects its output and its wait status, and
 * find_files then picks out the child's log by the pid in its name. The bodies return small
 * distinct numbers for steps that fail, so the exit status tells how far a child got. Log text,
 * crash file and captured streams are checked in the parent after the child has ended.
 */
#include "diagnostics/rez_diagnostics.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Temporary folder under the build directory, removed with its contents on destruction. A child
// leaves through exit(), which does not destroy objects on the stack, so only the parent's copy of
// the object deletes the folder.
class TempDir {
public:
    TempDir()
    {
        std::string base = std::string(REZ_BINARY_DIR) + "/tmp-diag-XXXXXX";
        // mkdtemp edits its argument, so it gets a writable copy with its own terminating zero.
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~TempDir()
    {
        // path_ stays empty when mkdtemp failed, and then there is nothing to remove. The empty
        // body only uses up the result of system().
        if (!path_.empty() && system(("rm -rf '" + path_ + "'").c_str()) != 0) {
        }
    }
    const std::string &str() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file that cannot be opened reads as empty text, so a missing log shows up as a failed search
// in the caller.
std::string read_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// Names come in the order readdir gives them, which is not sorted; callers must not rely on it. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> list_dir(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

enum class Stdio { Pipes, Terminal };

// What the parent learns about a finished child. The pid matters beyond waiting, since find_files
// looks for it in the log's name.
struct Child {
    pid_t pid = -1;
    int status = 0;
    std::string out; // standard output (the terminal's whole output for Stdio::Terminal)
    std::string err; // standard error (pipes only)
};

std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            s.append(buf, (size_t)n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // end of file, or EIO once the terminal's last user is gone
    }
    return s;
}

// Runs body in a child process with the given standard streams and environment changes;
// the child exits through exit() (running the at-exit handlers) with body's result.
template <class Body>
Child run_child(Stdio stdio, const std::vector<std::pair<const char *, const char *>> &env, Body body)
{
    Child c;
    // Text still buffered in the parent would be copied by fork and written a second time by the
    // child's exit(), turning up in the captured output.
    fflush(nullptr);
    int out[2] = {-1, -1}, err[2] = {-1, -1}, master = -1;
    if (stdio == Stdio::Pipes) {
        if (pipe(out) != 0 || pipe(err) != 0)
            return c;
        c.pid = fork();
    } else {
        // forkpty makes a new terminal the child's standard input, output and error at once, so
        // the parent reads one merged stream from master.
        c.pid = forkpty(&master, nullptr, nullptr, nullptr);
    }
    if (c.pid == 0) {
        if (stdio == Stdio::Pipes) {
            // After dup2 the child's streams 1 and 2 are the write ends. The four original
            // descriptors are closed so that the pipes have no writer left once the child has
            // ended.
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(out[1]);
            close(err[0]);
            close(err[1]);
        }
        // A value inherited from the caller's shell must not leak in: tests that pass an empty env
        // rely on the variable being unset.
        unsetenv("PELNOR_DIAGNOSTICS_DIR");
        // A null value means remove the variable; a non-null one is set, replacing what was
        // inherited.
        for (const auto &kv : env) {
            if (kv.second)
                setenv(kv.first, kv.second, 1);
            else
                unsetenv(kv.first);
        }
        exit(body());
    }
    if (stdio == Stdio::Pipes) {
        // The parent has to give up its own write ends before reading, or drain would never see
        // the end of the file.
        close(out[1]);
        close(err[1]);
        c.out = drain(out[0]);
        c.err = drain(err[0]);
        close(out[0]);
        close(err[0]);
    } else {
        c.out = drain(master);
        close(master);
    }
    // Reaped only after the output was read: a child blocked on a full pipe could not end, and
    // waiting first would hang both.
    waitpid(c.pid, &c.status, 0);
    return c;
}

// "pelnor-" 8 digits "-" 6 digits "-" 3 digits, then tail ("-<pid>-"), digits and ".log".
bool matches_log_name(const std::string &name, const std::string &tail)
{
    // A 'd' in the pattern stands for one digit and other characters for themselves. That works
    // because the fixed part "pelnor-" contains no d.
    const char *pattern = "pelnor-dddddddd-dddddd-ddd";
    size_t n = strlen(pattern);
    // The 5 is at least one counter digit plus ".log". With pid 1234 the tail is "-1234-", so the
    // shortest name has 26 + 6 + 5 = 37 characters. The check also keeps the indexing below within
    // the name.
    if (name.size() < n + tail.size() + 5)
        return false;
    for (size_t i = 0; i < n; i++) {
        bool ok = pattern[i] == 'd' ? (name[i] >= '0' && name[i] <= '9') : name[i] == pattern[i];
        if (!ok)
            return false;
    }
    if (name.compare(n, tail.size(), tail) != 0 || name.compare(name.size() - 4, 4, ".log") != 0)
        return false;
    size_t digits = name.size() - 4 - n - tail.size();
    for (size_t i = n + tail.size(); i < name.size() - 4; i++)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return digits > 0;
}

// The one log (and crash file) of a child in a folder.
struct Files {
    std::string log, dump;
    int logs = 0;
};

// Finds a child's log among those of other processes. If several match, logs counts them and log
// keeps the last one seen, so callers check logs first; with no match both paths stay empty.
Files find_files(const std::string &dir, pid_t pid)
{
    Files f;
    // The dashes on both sides keep pid 12 from matching a log of pid 123.
    std::string tail = "-" + std::to_string(pid) + "-";
    for (const std::string &name : list_dir(dir)) {
        if (matches_log_name(name, tail)) {
            f.logs++;
            f.log = dir + "/" + name;
            // The crash file shares the log's name, with the four characters ".log" replaced by
            // ".dmp".
            f.dump = f.log.substr(0, f.log.size() - 4) + ".dmp";
        }
    }
    return f;
}

// Volatile, so the load is really done and the compiler cannot treat the pointer as a constant
// null.
int *volatile g_null_target = nullptr;

void null_write(void)
{
    int *p = g_null_target;
    asm volatile("" : "+r"(p)); // the compiler cannot know p is null
    *p = 1;
}

// Fixed answers for the machine hooks, chosen to differ from the heartbeat values so that the
// crash file shows which source each number came from.
uint64_t machine_frame(void) { return 777; }
uint32_t machine_pc(void) { return 0x8123; }

} // namespace

TEST(Diagnostics, LogInTheNamedFolderWithNotesHeartbeatsAndExit)
{
    TempDir dir;
    Child c = run_child(Stdio::Pipes, {{"PELNOR_DIAGNOSTICS_DIR", dir.str().c_str()}}, [] {
        rez_diagnostics_startup();
        if (!rez_diagnostics_active())
            return 3;
        rez_diagnostics_note("mods %s count=%d", "none", 0);
        // Frames on both sides of the heartbeat points: 0, 1, 300 and 600 should be logged, while
        // 2, 299, 301 and 601 should not.
        const uint64_t frames[] = {0, 1, 2, 299, 300, 301, 600, 601};
        // Cycles and pc follow from the frame number, which makes the expected lines easy to work
        // out: frame 300 gives 300 * 29781 = 8934300 cycles and pc 0xC000 + 0x12C = C12C.
        for (uint64_t f : frames)
            rez_diagnostics_frame(f, f * 29781, (uint32_t)(0xC000 + f));
        // The exit lines carry the last frame reported, 601, although that frame produced no
        // heartbeat of its own.
        rez_diagnostics_exit(0);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(c.status));
    ASSERT_EQ(WEXITSTATUS(c.status), 0) << c.err;
    Files f = find_files(dir.str(), c.pid);
    ASSERT_EQ(f.logs, 1) << "no log named after the pattern in " << dir.str();
    EXPECT_TRUE(f.log.size() > 6 && f.log.compare(f.log.size() - 6, 6, "-1.log") == 0) << f.log;
    struct stat st;
    ASSERT_EQ(stat(f.log.c_str(), &st), 0);
    // Only the owner may read or write the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string log = read_file(f.log);
    const char *in_order[] = {
        "[diagnostics] session version=0.2.0 revision=unknown pointer_bits=64 time=UTC backend=cycle\n",
        "[diagnostics] Linux pid=",
        "[diagnostics] executable=",
        "[diagnostics] startup: entered main; initializing host\n",
        "[diagnostics] mods none count=0\n",
        "[diagnostics] heartbeat frame=0 cycles=0 pc=C000\n",
        "[diagnostics] heartbeat frame=1 cycles=29781 pc=C001\n",
        "[diagnostics] heartbeat frame=300 cycles=8934300 pc=C12C\n",
        "[diagnostics] heartbeat frame=600 cycles=17868600 pc=C258\n",
        "[diagnostics] exit code=0 frame=601 cycles=17898381 pc=C259\n",
        "[diagnostics] diagnostics stopped frame=601 cycles=17898381 pc=C259\n",
    };
    size_t at = 0;
    for (const char *line : in_order) {
        // Each search starts at the previous hit, so a line that is present but too early counts
        // as missing.
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (found != std::string::npos)
            at = found;
    }
    EXPECT_NE(log.find(" minidump_handler=ready dbghelp=ready processors="), std::string::npos);
    // The trailing space makes "frame=2 " match that frame alone and not 299. Frame 601 does
    // appear in the exit lines, so it is sought with the word heartbeat in front.
    for (const char *absent :
         {"frame=2 ", "frame=299 ", "frame=301 ", "heartbeat frame=601", "process exit without recorded return code"})
        EXPECT_EQ(log.find(absent), std::string::npos) << absent;
    // With pipes, notes and heartbeats go to the log alone and leave both streams empty.
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
}

TEST(Diagnostics, DefaultFolderIsDiagnosticsBesideTheExecutable)
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    // readlink writes no terminating zero; one byte of the buffer was held back for it. The child
    // is a fork of this program, so it has the same executable path.
    exe[n] = 0;
    std::string folder = std::string(exe).substr(0, std::string(exe).rfind('/')) + "/diagnostics";
    // No environment is passed, and run_child removes the folder variable, so the default folder
    // applies.
    Child c = run_child(Stdio::Pipes, {}, [] {
        rez_diagnostics_startup();
        return rez_diagnostics_active() ? 0 : 3;
    });
    ASSERT_TRUE(WIFEXITED(c.status));
    EXPECT_EQ(WEXITSTATUS(c.status), 0) << c.err;
    Files f = find_files(folder, c.pid);
    EXPECT_EQ(f.logs, 1) << folder;
    std::string log = read_file(f.log);
    // The run returned without rez_diagnostics_exit: the at-exit handler says so.
    EXPECT_NE(log.find("[diagnostics] process exit without recorded return code\n"), std::string::npos) << log;
    unlink(f.log.c_str()); // the folder stays: other tests may be using it at the same time
}

TEST(Diagnostics, UnwritableNamedFolderGivesNoLogAndNoFallback)
{
    // appdata serves as both per-user folders in the child's environment. It must stay empty,
    // which shows that no log was quietly put there instead.
    TempDir dir, appdata;
    std::string file = dir / "plain-file";
    FILE *p = fopen(file.c_str(), "wb");
    ASSERT_NE(p, nullptr);
    fclose(p);
    // Neither can be a folder, even for root; the line names the folder and the cause in words.
    const struct {
        // The numbers in the expected lines are Linux errno values: 20 is ENOTDIR, from a path
        // that leads through a plain file, and 17 is EEXIST, from a plain file where the folder
        // should be.
        std::string folder;
        std::string line;
    } cases[] = {
        {file + "/logs", "[diagnostics] Cannot create a session log (errno=20) in " + file +
                             "/logs: a part of the path is a file, not a folder; this run keeps no diagnostics log\n"},
        {file, "[diagnostics] Cannot create a session log (errno=17) in " + file +
                   ": a file of that name is in the way; this run keeps no diagnostics log\n"},
    };
    for (const auto &k : cases) {
        Child c = run_child(Stdio::Pipes,
                            {{"PELNOR_DIAGNOSTICS_DIR", k.folder.c_str()},
                             {"LOCALAPPDATA", appdata.str().c_str()},
                             {"XDG_STATE_HOME", appdata.str().c_str()}},
                            [] {
                                int enabled = rez_diagnostics_enable();
                                // With no log open the note must vanish; the exact comparison of
                                // standard error in the parent would catch it there.
                                rez_diagnostics_note("not written anywhere");
                                return enabled == 0 && !rez_diagnostics_active() ? 0 : 3;
                            });
        ASSERT_TRUE(WIFEXITED(c.status));
        EXPECT_EQ(WEXITSTATUS(c.status), 0);
        EXPECT_EQ(c.err, k.line);
        EXPECT_TRUE(list_dir(appdata.str()).empty());
        // The one entry is the plain file itself.
        EXPECT_EQ(list_dir(dir.str()).size(), 1u);
    }
}

TEST(Diagnostics, InvalidOrEmptyFolderVariableCountsAsUnset)
{
    // An invalid value falls back to the folder beside the executable, like an unset one.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string folder = std::string(exe).substr(0, std::string(exe).rfind('/')) + "/diagnostics";
    // The byte 0xFF cannot occur in UTF-8. Both values are non-null pointers, so run_child sets
    // the variable instead of removing it.
    for (const char *value : {"", "bad\xFF"}) {
        Child c = run_child(Stdio::Pipes, {{"PELNOR_DIAGNOSTICS_DIR", value}},
                            [] { return rez_diagnostics_enable() ? 0 : 3; });
        ASSERT_TRUE(WIFEXITED(c.status));
        EXPECT_EQ(WEXITSTATUS(c.status), 0);
        Files f = find_files(folder, c.pid);
        EXPECT_EQ(f.logs, 1);
        unlink(f.log.c_str());
    }
}

TEST(Diagnostics, EachOpeningGetsItsOwnFile)
{
    TempDir dir;
    Child c = run_child(Stdio::Pipes, {{"PELNOR_DIAGNOSTICS_DIR", dir.str().c_str()}}, [] {
        if (!rez_diagnostics_enable())
            return 3;
        // Taken as a copy, because after closing the path is empty, as the next check demands.
        std::string first = rez_diagnostics_log_path();
        rez_diagnostics_note("first");
        rez_diagnostics_disable();
        if (rez_diagnostics_active() || *rez_diagnostics_log_path())
            return 4;
        // Written between two logs: the note must be dropped, not saved up for the next one.
        rez_diagnostics_note("while closed");
        if (!rez_diagnostics_enable())
            return 5;
        rez_diagnostics_note("second");
        std::string second = rez_diagnostics_log_path();
        // The number at the end of the name counts the openings within one process, so the second
        // log ends in "-2.log".
        bool ok = first.size() > 6 && first.compare(first.size() - 6, 6, "-1.log") == 0 &&
                  second.compare(second.size() - 6, 6, "-2.log") == 0;
        return ok ? 0 : 6;
    });
    ASSERT_TRUE(WIFEXITED(c.status));
    EXPECT_EQ(WEXITSTATUS(c.status), 0);
    std::vector<std::string> names = list_dir(dir.str());
    ASSERT_EQ(names.size(), 2u);
    std::string all;
    // Which log comes first in the listing does not matter, since the counts below run over the
    // joined text.
    for (const std::string &name : names)
        all += read_file(dir / name);
    EXPECT_EQ(count(all, "[diagnostics] first\n"), 1);
    EXPECT_EQ(count(all, "[diagnostics] second\n"), 1);
    EXPECT_EQ(count(all, "while closed"), 0);
}

TEST(Diagnostics, TerminalOutputGoesIntoTheLog)
{
    TempDir dir;
    // On a terminal the log takes over standard output and standard error while it is open. The
    // body writes through both streams and the error call, closes the log, then prints once more
    // to show that the terminal is back.
    Child c = run_child(Stdio::Terminal, {{"PELNOR_DIAGNOSTICS_DIR", dir.str().c_str()}}, [] {
        rez_diagnostics_startup();
        printf("program output\n");
        fprintf(stderr, "program error\n");
        rez_diagnostics_error("reported error %d\n", 7);
        rez_diagnostics_exit(0);
        rez_diagnostics_disable();
        printf("after close\n");
        fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(c.status));
    EXPECT_EQ(WEXITSTATUS(c.status), 0);
    Files f = find_files(dir.str(), c.pid);
    ASSERT_EQ(f.logs, 1);
    std::string log = read_file(f.log);
    EXPECT_EQ(count(log, "program output\n"), 1) << log;
    EXPECT_EQ(count(log, "program error\n"), 1) << log;
    EXPECT_EQ(count(log, "reported error 7\n"), 1) << log; // once: standard error is the log
    EXPECT_EQ(log.find("after close"), std::string::npos);
    // Sought without its line end, since a terminal normally turns "\n" into "\r\n".
    EXPECT_NE(c.out.find("after close"), std::string::npos) << c.out;
    EXPECT_EQ(c.out.find("program output"), std::string::npos) << c.out;
    EXPECT_EQ(c.out.find("reported error"), std::string::npos) << c.out;
}

TEST(Diagnostics, PipedOutputStaysInThePipe)
{
    TempDir dir;
    Child c = run_child(Stdio::Pipes, {{"PELNOR_DIAGNOSTICS_DIR", dir.str().c_str()}}, [] {
        rez_diagnostics_startup();
        printf("program output\n");
        rez_diagnostics_note("a note");
        rez_diagnostics_error("reported error %d\n", 7);
        rez_diagnostics_exit(0);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(c.status));
    EXPECT_EQ(WEXITSTATUS(c.status), 0);
    Files f = find_files(dir.str(), c.pid);
    ASSERT_EQ(f.logs, 1);
    std::string log = read_file(f.log);
    // Exact comparisons: each stream holds the program's own text and nothing from the note or the
    // session lines.
    EXPECT_EQ(c.out, "program output\n");
    EXPECT_EQ(c.err, "reported error 7\n");
    EXPECT_EQ(log.find("program output"), std::string::npos);
    // An error goes to both places when standard error is a pipe: once to the stream and once to
    // the log.
    EXPECT_EQ(count(log, "reported error 7\n"), 1);
    EXPECT_EQ(count(log, "[diagnostics] a note\n"), 1);
}

TEST(Diagnostics, ErrorWithoutLogGoesToStandardError)
{
    // The log is never opened here. The error call must still reach standard error, while note,
    // frame and exit do nothing, even for frame 300, which would be a heartbeat.
    Child c = run_child(Stdio::Pipes, {}, [] {
        rez_diagnostics_error("cannot load %s\n", "x.nes");
        rez_diagnostics_note("nothing");
        rez_diagnostics_frame(300, 1, 2);
        rez_diagnostics_exit(2);
        // The exit status doubles as the check: 0 means that none of the calls opened a log.
        return rez_diagnostics_active();
    });
    ASSERT_TRUE(WIFEXITED(c.status));
    EXPECT_EQ(WEXITSTATUS(c.status), 0);
    EXPECT_EQ(c.err, "cannot load x.nes\n");
    EXPECT_EQ(c.out, "");
}

TEST(Diagnostics, NullWriteLeavesCrashLinesAndCrashFileThenEndsBySignal)
{
    TempDir dir;
    Child c = run_child(Stdio::Pipes, {{"PELNOR_DIAGNOSTICS_DIR", dir.str().c_str()}}, [] {
        rez_diagnostics_startup();
        // The hooks supply frame 777 and pc 8123 at crash time, next to the last heartbeat of
        // frame 600 and pc C0DE set below.
        rez_diagnostics_machine_hooks hooks = {machine_frame, machine_pc};
        rez_diagnostics_set_machine_hooks(&hooks);
        rez_diagnostics_frame(600, 17868600, 0xC0DE);
        null_write();
        return 0;
    });
    // Reporting must not swallow the crash: the parent still has to see a death by the original
    // signal, not a normal exit.
    ASSERT_TRUE(WIFSIGNALED(c.status)) << c.err;
    EXPECT_EQ(WTERMSIG(c.status), SIGSEGV);
    Files f = find_files(dir.str(), c.pid);
    ASSERT_EQ(f.logs, 1);
    std::string log = read_file(f.log);
    const std::string head = "[diagnostics] CRASH exception=0xC0000005 address=0x";
    size_t crash_at = log.find(head);
    ASSERT_NE(crash_at, std::string::npos) << log;
    // The address differs from run to run, so its digits are skipped up to the first character
    // that is not lower-case hex, and the rest of the line is compared from there.
    size_t hex_end = log.find_first_not_of("0123456789abcdef", crash_at + head.size());
    ASSERT_NE(hex_end, std::string::npos);
    EXPECT_GT(hex_end, crash_at + head.size()); // a nonzero instruction address
    // The body runs on the child's main thread, whose thread id on Linux equals the pid.
    const std::string rest = " thread=" + std::to_string(c.pid) + " frame=600 cycles=17868600 pc=C0DE\n";
    EXPECT_EQ(log.compare(hex_end, rest.size(), rest), 0) << "\n" << log.substr(hex_end, 80);
    size_t dump_line = log.find("[diagnostics] minidump=written win32_error=0\n");
    ASSERT_NE(dump_line, std::string::npos) << log;
    EXPECT_LT(crash_at, dump_line);
    // A crash does not go through the normal closing of the log.
    EXPECT_EQ(log.find("diagnostics stopped"), std::string::npos);

    std::string dump = read_file(f.dump);
    // rfind with position 0 can only match at the very start, so this tests for a prefix.
    EXPECT_EQ(dump.rfind("PELNOR CRASH 1\n", 0), 0u) << dump;
    // heartbeat_ values come from the last frame call and machine_ values from the hooks. The
    // signal line says SIGSEGV, and the fault address is the null pointer that null_write stored
    // through.
    for (const char *line :
         {"heartbeat_frame=600 heartbeat_cycles=17868600 heartbeat_pc=C0DE\n", "machine_frame=777\n", "module_base=0x",
          " address_offset=0x", "machine_pc=8123\n", "signal=11 name=SIGSEGV code=1 exception=0xC0000005\n",
          "fault_address=0x0000000000000000\n"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
#if defined(__x86_64__)
    // Register names depend on the processor, so rip is looked for on x86-64 alone.
    EXPECT_NE(dump.find("reg rip=0x"), std::string::npos) << dump;
#endif
    struct stat st;
    ASSERT_EQ(stat(f.dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Diagnostics, CrashFileThatCannotBeCreatedIsReportedFailed)
{
    TempDir dir;
    Child c = run_child(Stdio::Pipes, {{"PELNOR_DIAGNOSTICS_DIR", dir.str().c_str()}}, [] {
        rez_diagnostics_startup();
        // Something already holds the crash file's name: it must not be overwritten.
        FILE *taken = fopen(rez_diagnostics_crash_path(), "wb");
        // The name is occupied after startup, when the path is known, and before the crash that
        // would create the file.
        if (!taken)
            return 3;
        fputs("keep me", taken);
        fclose(taken);
        null_write();
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(c.status));
    EXPECT_EQ(WTERMSIG(c.status), SIGSEGV);
    Files f = find_files(dir.str(), c.pid);
    ASSERT_EQ(f.logs, 1);
    std::string log = read_file(f.log);
    EXPECT_NE(log.find("[diagnostics] CRASH exception=0xC0000005"), std::string::npos) << log;
    // 17 is EEXIST: the crash file is refused because the name is taken, and the log records the
    // failure while the process still ends by SIGSEGV.
    EXPECT_NE(log.find("[diagnostics] minidump=failed win32_error=17\n"), std::string::npos) << log;
    EXPECT_EQ(read_file(f.dump), "keep me");
}

TEST(Diagnostics, CrashAfterTheLogClosedUsesTheDefaultHandler)
{
    TempDir dir;
    Child c = run_child(Stdio::Pipes, {{"PELNOR_DIAGNOSTICS_DIR", dir.str().c_str()}}, [] {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL; // what was there before (a sanitizer may have its own)
        // Set before startup, so that the handler in place when the log opens is known to be the
        // default one.
        sigaction(SIGSEGV, &sa, nullptr);
        rez_diagnostics_startup();
        rez_diagnostics_disable();
        // With a null new action sigaction just reports the current handler. Closing the log must
        // have put the default back, or the child returns 3.
        sigaction(SIGSEGV, nullptr, &sa);
        if (sa.sa_handler != SIG_DFL)
            return 3;
        null_write();
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(c.status)) << WEXITSTATUS(c.status);
    EXPECT_EQ(WTERMSIG(c.status), SIGSEGV);
    Files f = find_files(dir.str(), c.pid);
    ASSERT_EQ(f.logs, 1);
    std::string log = read_file(f.log);
    EXPECT_EQ(log.find("CRASH"), std::string::npos);
    EXPECT_EQ(log.find("minidump="), std::string::npos);
    // No log was open at the time of the crash, so no crash file may exist either.
    EXPECT_EQ(access(f.dump.c_str(), F_OK), -1);
}

TEST(Diagnostics, AbortIsReportedAsAProgramCrash)
{
    TempDir dir;
    Child c = run_child(Stdio::Pipes, {{"PELNOR_DIAGNOSTICS_DIR", dir.str().c_str()}}, [] {
        rez_diagnostics_startup();
        abort();
        // Not reached, but it gives the lambda its int return type, which exit(body()) in
        // run_child needs.
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(c.status));
    EXPECT_EQ(WTERMSIG(c.status), SIGABRT);
    Files f = find_files(dir.str(), c.pid);
    ASSERT_EQ(f.logs, 1);
    std::string log = read_file(f.log);
    // An abort carries its own exception number, different from the 0xC0000005 of a bad memory
    // access.
    EXPECT_NE(log.find("[diagnostics] CRASH exception=0xE0000001"), std::string::npos) << log;
    EXPECT_NE(log.find("[diagnostics] minidump=written win32_error=0\n"), std::string::npos);
    EXPECT_NE(read_file(f.dump).find("name=SIGABRT"), std::string::npos);
}

namespace {
// Switch for feature_query. The test changes it inside the child, so the parent's copy stays 0.
int g_selected = 0;
int feature_query(const char *package, const char *feature)
{
    // Answers yes for one package and feature pair only, so a query under other names would leave
    // the log closed.
    return g_selected && strcmp(package, "pelnor.developer.diagnostics") == 0 && strcmp(feature, "diagnostics") == 0;
}
} // namespace

TEST(Diagnostics, SyncFollowsTheFeatureUnlessStartedByMain)
{
    TempDir dir;
    Child c = run_child(Stdio::Pipes, {{"PELNOR_DIAGNOSTICS_DIR", dir.str().c_str()}}, [] {
        rez_diagnostics_sync(); // no query, not started: stays closed
        if (rez_diagnostics_active())
            return 3;
        rez_diagnostics_set_feature_query(feature_query);
        g_selected = 1;
        rez_diagnostics_sync();
        if (!rez_diagnostics_active())
            return 4;
        g_selected = 0;
        rez_diagnostics_sync();
        if (rez_diagnostics_active())
            return 5;
        // g_selected is still 0 here, so the sync that follows would close the log had startup not
        // pinned it open.
        rez_diagnostics_startup(); // from now on the log stays open
        rez_diagnostics_sync();
        return rez_diagnostics_active() ? 0 : 6;
    });
    ASSERT_TRUE(WIFEXITED(c.status));
    EXPECT_EQ(WEXITSTATUS(c.status), 0);
    // One log from the sync that opened it and one from startup; the first sync made none.
    EXPECT_EQ(list_dir(dir.str()).size(), 2u);
}
