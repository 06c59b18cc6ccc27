// A built program started in the background for the signal tests: the test waits until the run
// is under way (a file it writes grows, or its control port answers), sends a signal and
// collects the exit.
#pragma once

#include "program_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace program_test {

struct background {
    pid_t pid = -1;
    std::string dir;
};

// Starts program with args in dir (see spawn).
inline background start(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                        long file_limit = 0)
{
    background b;
    b.dir = dir;
    b.pid = spawn(program, args, dir, file_limit);
    return b;
}

inline void sleep_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

// Waits (at most about seconds) until ready() holds or the child has ended. true when ready.
template <typename Ready>
bool wait_until(const background &b, int seconds, Ready ready)
{
    for (int i = 0; i < seconds * 50; i++) {
        if (ready())
            return true;
        int status = 0;
        if (::waitpid(b.pid, &status, WNOHANG) == b.pid)
            return false;
        sleep_ms(20);
    }
    return false;
}

// Collects the child's end (killing it after about seconds). The run's result; code -1 when it
// did not exit normally (killed by a signal).
inline run_result finish(background &b, int seconds)
{
    run_result result;
    int status = 0;
    bool ended = false;
    for (int i = 0; i < seconds * 50 && !ended; i++) {
        ended = ::waitpid(b.pid, &status, WNOHANG) == b.pid;
        if (!ended)
            sleep_ms(20);
    }
    if (!ended) {
        ::kill(b.pid, SIGKILL);
        ::waitpid(b.pid, &status, 0);
    }
    if (ended && WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    result.out = read_text(b.dir + "/.stdout");
    result.err = read_text(b.dir + "/.stderr");
    return result;
}

// The end of a test's forked child that runs a program: a program still running is killed, the
// text and the program's output go to the report file, and the child exits with code.
[[noreturn]] inline void child_quit(background &b, const std::string &report, int code, const std::string &text)
{
    if (b.pid > 0) {
        ::kill(b.pid, SIGKILL);
        run_result r = finish(b, 10);
        std::ofstream(report) << text << "\n" << r.out << r.err;
    } else {
        std::ofstream(report) << text;
    }
    _exit(code);
}

// The size of a file, -1 when missing.
inline long file_size(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// true when something listens on 127.0.0.1:port.
inline bool port_answers(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, (sockaddr *)&addr, sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace program_test
