// A virtual X server of one test alone (Xvfb on a free display number, 1280x1024x24): Dear
// ImGui reads the pointer from the X server, and window tests running beside a clicking test
// on a shared display would move it under the clicks (or cover the window clicked into).
// It does not reset when its last client leaves (a reset refuses clients for a moment, and a
// program opens its next window right after closing one). Bounded: the server has 10 seconds
// to name its display; it is stopped by its id when the record goes. Empty name when Xvfb
// cannot be started; display_or_shared() then names DISPLAY.
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace test_support {

struct PrivateDisplay {
    pid_t pid = -1;
    std::string name; // ":N", empty when the server did not start
    PrivateDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            if (!freopen("/dev/null", "wb", stdout) || !freopen("/dev/null", "wb", stderr))
                _exit(126);
            std::string fd = std::to_string(fds[1]);
            // -noreset: a program that closes its window and opens the next one leaves the server
            // without clients for a moment; a server reset then would refuse the next window.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x1024x24", "-nolisten",
                   "tcp", (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts clients (bounded wait).
        std::string number;
        pollfd p = {fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty())
            name = ":" + number;
    }
    // This display, or the shared one ($DISPLAY) when it did not start.
    std::string display_or_shared() const
    {
        const char *shared = getenv("DISPLAY");
        return !name.empty() ? name : shared ? shared : "";
    }
    ~PrivateDisplay()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;
};

} // namespace test_support
