// Runs a piece of a netplay host test in a forked child inside a user and network namespace of
// its own with only a loopback link, so that fixed ports (7777, the beacon port 48777) and
// LAN beacons never meet another test or another machine. The child sends its result record
// back through a pipe; the parent waits a bounded time and reaps (or kills) it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

inline bool nphost_write_text(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return ok;
}

// Moves the calling (single-threaded) process into a new user and network namespace and
// brings its loopback link up. false when that cannot be done here.
inline bool nphost_private_netns()
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    nphost_write_text("/proc/self/setgroups", "deny");
    if (!nphost_write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !nphost_write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return false;
    return system("PATH=/usr/sbin:/sbin:/usr/bin:/bin ip link set lo up >/dev/null 2>&1") == 0;
}

// Waits up to ms for the child, then kills it; reaps it either way.
inline void nphost_reap(pid_t pid, int ms = 2000)
{
    int status = 0;
    for (int i = 0; i < ms / 10 && waitpid(pid, &status, WNOHANG) == 0; i++)
        usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Reads exactly size bytes within timeout_ms.
inline bool nphost_read_all(int fd, void *out, size_t size, int timeout_ms)
{
    size_t got = 0;
    while (got < size) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        ssize_t n = read(fd, (char *)out + got, size - got);
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    return true;
}

// Runs body() in a forked child inside a private namespace. 1 with *out filled, 0 when no
// namespace could be made (skip), -1 when the child gave no answer in time.
template <class T, class Body>
int nphost_in_netns(T *out, Body body, int timeout_ms)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        close(fds[0]);
        int32_t available = nphost_private_netns() ? 1 : 0;
        T result{};
        if (available)
            result = body();
        bool ok = write(fds[1], &available, sizeof available) == (ssize_t)sizeof available &&
                  write(fds[1], &result, sizeof result) == (ssize_t)sizeof result;
        _exit(ok ? 0 : 4);
    }
    close(fds[1]);
    int32_t available = 0;
    bool ok = nphost_read_all(fds[0], &available, sizeof available, timeout_ms) &&
              nphost_read_all(fds[0], out, sizeof *out, 1000);
    close(fds[0]);
    nphost_reap(pid);
    if (!ok)
        return -1;
    return available ? 1 : 0;
}
