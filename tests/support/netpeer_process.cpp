/*
 * Forks a script with its standard input and output on two pipes and talks to it a line at a time.
 * Starting fills the record with the process id, the parent's two pipe ends and the fields of the
 * first line; commands then write to one pipe and wait for the answer on the other. Stopping
 * closes both, reaps the child and puts the record back to its empty state.
 */
#include "netpeer_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#ifndef REZ_NETPEERS_DIR
#error "tests/CMakeLists.txt defines REZ_NETPEERS_DIR for the test support library"
#endif

namespace {

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool fail(std::string *error, const std::string &why)
{
    if (error)
        *error = why;
    return false;
}

// Reads one line (without its line feed) within the time left; false on end of file or timeout.
bool read_line(int fd, long long deadline, std::string *line)
{
    line->clear();
    for (int i = 0; i < 4096; i++) {
        // Worked out again for each byte, so a peer that trickles its output cannot stretch the
        // wait past the deadline.
        long long left = deadline - now_ms();
        if (left <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        int n = ::poll(&pfd, 1, (int)left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        char ch;
        // One byte per read: no buffer is kept between calls, so anything taken past the line feed
        // would be lost to the next call.
        ssize_t got = ::read(fd, &ch, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (ch == '\n')
            return true;
        *line += ch;
    }
    return false;
}

// Skips the first word and splits the rest at spaces: "LISTENING port=4000 a=b" gives port "4000"
// and a "b". A word without '=' is ignored, and a repeated key keeps its last value.
void parse_fields(const std::string &line, netpeer_process *p)
{
    size_t pos = line.find(' ');
    while (pos != std::string::npos) {
        size_t start = pos + 1, end = line.find(' ', start);
        std::string field = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t eq = field.find('=');
        if (eq != std::string::npos)
            p->fields[field.substr(0, eq)] = field.substr(eq + 1);
        pos = end;
    }
    p->port = netpeer_field(p, "port");
}

} // namespace

std::string netpeer_script_path(const char *script) { return std::string(REZ_NETPEERS_DIR) + "/" + script; }

bool netpeer_enter_netns(const std::string &netns_path)
{
    int fd = ::open(netns_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

bool netpeer_start(netpeer_process *p, const char *script, const std::vector<std::string> &args, int timeout_ms,
                   std::string *error)
{
    return netpeer_start_in(p, "", script, args, timeout_ms, error);
}

bool netpeer_start_in(netpeer_process *p, const std::string &netns_path, const char *script,
                      const std::vector<std::string> &args, int timeout_ms, std::string *error)
{
    *p = netpeer_process{};
    int in_pipe[2], out_pipe[2];
    // Close-on-exec drops these descriptors in the script, while the dup2 copies on 0 and 1
    // survive the exec. A write end left open in the child would keep its own input from ever
    // reaching end of file.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0)
        return fail(error, "pipe failed");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return fail(error, "pipe failed");
    }
    const std::string python = REZ_NETPEERS_PYTHON, path = netpeer_script_path(script);
    std::vector<std::string> argv_text{python, path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into argv_text, which must not change from here until the exec.
    std::vector<char *> argv;
    for (std::string &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The peers bind non-loopback addresses only outside the namespace the test runs in.
    char home_netns[64] = "";
    // readlink adds no terminator, so one byte is held back for it. On failure the text stays
    // empty and the variable is not set.
    ssize_t home_len = ::readlink("/proc/self/ns/net", home_netns, sizeof home_netns - 1);
    if (home_len > 0)
        home_netns[home_len] = 0;
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect sends no signal any more; the changed parent
        // id shows that case.
        if (::getppid() != parent)
            _exit(127);
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        // The last argument 0 keeps a value already inherited from the environment.
        if (home_netns[0])
            ::setenv("NETPEERS_HOME_NETNS", home_netns, 0);
        if (!netns_path.empty() && !netpeer_enter_netns(netns_path))
            _exit(126);
        ::execv(python.c_str(), argv.data());
        _exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (pid < 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        return fail(error, "fork failed");
    }
    p->pid = pid;
    p->stdin_fd = in_pipe[1];
    p->stdout_fd = out_pipe[0];
    std::string line;
    // rfind with position 0 matches only at the start of the line.
    if (!read_line(p->stdout_fd, now_ms() + timeout_ms, &line) || line.rfind("LISTENING ", 0) != 0) {
        netpeer_stop(p, 500);
        return fail(error, std::string(script) + " did not start (said \"" + line + "\")");
    }
    parse_fields(line, p);
    return true;
}

int netpeer_field(const netpeer_process *p, const char *key)
{
    auto it = p->fields.find(key);
    // Nine digits at most (999999999) fit an int, so atoi cannot overflow. Signs are refused
    // below, so -1 is never a field's own value.
    if (it == p->fields.end() || it->second.empty() || it->second.size() > 9)
        return -1;
    for (char ch : it->second)
        if (ch < '0' || ch > '9')
            return -1;
    return std::atoi(it->second.c_str());
}

bool netpeer_command(netpeer_process *p, const std::string &line, int timeout_ms, std::string *reply)
{
    if (reply)
        reply->clear();
    if (p->stdin_fd < 0)
        return fail(reply, "no peer runs");
    std::string text = line + "\n";
    size_t done = 0;
    // A pipe may take only part of the text, so each pass goes on from the bytes already written.
    // Text still unfinished after 64 passes counts as unacknowledged.
    for (int i = 0; i < 64 && done < text.size(); i++) {
        ssize_t n = ::write(p->stdin_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(reply, "the peer's input is closed");
        done += (size_t)n;
    }
    std::string answer;
    if (done != text.size() || !read_line(p->stdout_fd, now_ms() + timeout_ms, &answer))
        return fail(reply, "no acknowledgement");
    if (reply)
        *reply = answer;
    return answer == "OK";
}

int netpeer_stop(netpeer_process *p, int grace_ms)
{
    if (p->stdin_fd >= 0)
        ::close(p->stdin_fd);
    p->stdin_fd = -1;
    int result = -1;
    if (p->pid > 0) {
        int status = 0;
        pid_t done = 0;
        long long deadline = now_ms() + grace_ms;
        for (int i = 0; i < 100000; i++) {
            done = ::waitpid(p->pid, &status, WNOHANG);
            // waitpid gives 0 while the child still runs; its id or -1 ends the polling. The child
            // is asked at least once, even with no grace time.
            if (done != 0 || now_ms() >= deadline)
                break;
            usleep(5000);
        }
        if (done == 0) {
            ::kill(p->pid, SIGKILL);
            done = ::waitpid(p->pid, &status, 0);
        }
        // An exit with 3 gives 3, a death by SIGKILL (9) gives 137; a failed waitpid leaves -1.
        if (done == p->pid)
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Closed only after the wait, so a peer that prints while it exits does not write into a
    // broken pipe.
    if (p->stdout_fd >= 0)
        ::close(p->stdout_fd);
    *p = netpeer_process{};
    return result;
}
