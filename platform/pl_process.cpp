// Child processes on POSIX systems: posix_spawn with an explicit descriptor plan, polled
// waitpid with a deadline, SIGKILL and reap. Windows: pl_process_win.cpp.
#include "platform/pl_process.h"
#include "platform/pl_process_internal.h"

#include <string.h>

#ifndef _WIN32
#include "platform/pl_clock.h"
#include "platform/pl_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed unchanged to posix_spawn, which is how the child gets this process's environment.
extern char **environ;

namespace {

// The folder where the operating system keeps the programs it ships.
const char k_system_bin[] = "/usr/bin/";

// Decodes a waitpid status into a result and resets the record.
int finish(pl_process *p, int status, int *exit_code)
{
    // The successful waitpid has already released the process number, and the system may give it
    // to another process. Clearing the id keeps a later wait or kill on this record from reaching
    // a stranger.
    p->id = 0;
    if (WIFEXITED(status)) {
        if (exit_code)
            *exit_code = WEXITSTATUS(status);
        return PL_PROCESS_EXITED;
    }
    // The waits here don't ask for stopped children, so a status that is not an exit means death
    // by a signal. exit_code is left untouched then.
    return PL_PROCESS_SIGNALLED;
}

// The signals whose handling the child must not inherit (an ignored SIGPIPE or SIGINT
// survives exec otherwise).
const int k_default_signals[] = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2};

} // namespace

int pl_process_executable(const char *path)
{
    if (!path || path[0] != '/' || !pl_file_path_ok(path))
        return 0;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return access(path, X_OK) == 0 ? 1 : 0;
}

int pl_process_tool_path(const char *name, std::string &path)
{
    // Joins without checking name; pl_process_system_tool has already refused slashes and dots.
    path = std::string(k_system_bin) + name;
    return 1;
}

int pl_process_start(pl_process *out, const char *program, const char *const *argv, const char *stdout_path)
{
    if (!out) {
        errno = EINVAL;
        return 0;
    }
    // Reset before the first check that can refuse, so a failed start leaves a record that wait
    // and kill recognise as empty.
    out->id = 0;
    if (!program || program[0] != '/' || !pl_file_path_ok(program)) {
        errno = EINVAL;
        return 0;
    }
    const char *alone[] = {program, nullptr};
    if (!argv || !argv[0])
        argv = alone;

    int out_fd = -1;
    if (stdout_path) {
        if (!pl_file_path_ok(stdout_path)) {
            errno = EINVAL;
            return 0;
        }
        pl_file_unlink(stdout_path);
        out_fd = pl_file_open_write(stdout_path, PL_FILE_NEW);
        if (out_fd < 0)
            return 0;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) {
        if (out_fd >= 0) {
            pl_file_close(out_fd);
            pl_file_unlink(stdout_path);
        }
        errno = rc;
        return 0;
    }
    rc = posix_spawnattr_init(&attr);
    if (rc == 0) {
        // A blocked signal mask survives exec just as ignored signals do, so the child starts with
        // an empty one.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : k_default_signals)
            sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    // From here each step runs only while rc is 0, so the first error skips the rest and reaches
    // the shared cleanup. The child performs the actions in the order they are added: out_fd must
    // be copied to 1 before everything from 3 upwards is closed.
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = out_fd >= 0 ? posix_spawn_file_actions_adddup2(&actions, out_fd, 1)
                         : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors without close-on-exec (opened by a library) must not reach the child either.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (rc == 0)
        rc = posix_spawn(&pid, program, &actions, &attr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (out_fd >= 0)
        pl_file_close(out_fd);
    // The posix_spawn family returns its error instead of setting errno. errno is assigned last
    // because closing and unlinking may change it.
    if (rc != 0) {
        if (out_fd >= 0)
            pl_file_unlink(stdout_path);
        errno = rc;
        return 0;
    }
    out->id = (intptr_t)pid;
    return 1;
}

int pl_process_wait(pl_process *p, int timeout_ms, int *exit_code)
{
    // Zero and negative numbers mean process groups or any child to waitpid and kill, so they must
    // never get that far.
    if (!p || p->id <= 0) {
        errno = ECHILD;
        return PL_PROCESS_FAILED;
    }
    pid_t pid = (pid_t)p->id;
    int status = 0;
    if (timeout_ms < 0) {
        for (;;) {
            pid_t r = waitpid(pid, &status, 0);
            if (r == pid)
                return finish(p, status, exit_code);
            if (r < 0 && errno != EINTR)
                return PL_PROCESS_FAILED;
        }
    }
    // Widened before multiplying: 5,000,000 ms is 5,000,000,000 us, too much for 32 bits. With a
    // timeout of 0 the loop looks once and returns.
    uint64_t deadline = pl_clock_now() + pl_clock_us_to_ticks((uint64_t)timeout_ms * 1000u);
    uint32_t pause_ms = 1;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return finish(p, status, exit_code);
        if (r < 0 && errno != EINTR)
            return PL_PROCESS_FAILED;
        uint64_t now = pl_clock_now();
        if (now >= deadline)
            return PL_PROCESS_RUNNING;
        // Rounded up so that the last fraction still sleeps: 300 us left gives 0 + 1 = 1 ms. After
        // that sleep the child is checked once more before the time-out is reported.
        uint64_t left_ms = pl_clock_ticks_to_us(deadline - now) / 1000u + 1;
        pl_clock_sleep_ms(left_ms < pause_ms ? (uint32_t)left_ms : pause_ms);
        // The pauses run 1, 2, 4, 8, 16, 32 ms and stay at 32, so short programs are noticed
        // quickly and long ones cost few wake-ups.
        if (pause_ms < 20)
            pause_ms *= 2;
    }
}

void pl_process_kill(pl_process *p)
{
    if (!p || p->id <= 0)
        return;
    pid_t pid = (pid_t)p->id;
    kill(pid, SIGKILL);
    int status = 0;
    // SIGKILL only ends the child; this blocking wait removes its zombie, and is repeated when a
    // signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    p->id = 0;
}

#endif // !_WIN32

namespace {

bool plain_name(const char *name)
{
    if (!name || !name[0])
        return false;
    for (const char *c = name; *c; c++) {
        bool ok =
            (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

int pl_process_system_tool(const char *name, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return 0;
    out[0] = 0;
    std::string path;
    // The name check must come first, as the path builder relies on it. "/usr/bin/curl" has 13
    // characters and so needs an out_size of at least 14.
    if (!plain_name(name) || !pl_process_tool_path(name, path) || path.size() + 1 > out_size)
        return 0;
    memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

int pl_process_run(const char *program, const char *const *argv, const char *stdout_path, int timeout_ms,
                   int *exit_code)
{
    pl_process p;
    if (!pl_process_start(&p, program, argv, stdout_path))
        return PL_PROCESS_FAILED;
    int r = pl_process_wait(&p, timeout_ms, exit_code);
    // r keeps PL_PROCESS_RUNNING after the kill, which tells the caller that time ran out.
    if (r == PL_PROCESS_RUNNING)
        pl_process_kill(&p);
    return r;
}
