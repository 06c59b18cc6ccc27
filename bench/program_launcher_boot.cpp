// Time from program start to the launcher's first frame in the real program: starts zorvan4
// ten times (no image named, a fresh settings folder each time) under the display in DISPLAY,
// with ZOD_BOOT_TIMING=1 and a script that quits at once, and takes the time from just before
// the start to the moment the "vui:first_swap" mark arrives on its standard error. Prints the
// median, the lowest and the highest.
// usage: bench_program_launcher_boot [ZORVAN4]   (run under xvfb-run -a)
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

// One start: milliseconds to the first-swap mark, or -1 when it never came (30 s at most).
double one_start(const char *program, const std::string &folder)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        if (!freopen("/dev/null", "wb", stdout))
            _exit(126);
        setenv("ZOD_BOOT_TIMING", "1", 1);
        setenv("ZOD_SCRIPT", "quit", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("HOME", folder.c_str(), 1);
        unsetenv("PELNOR_NO_LAUNCHER");
        if (chdir(folder.c_str()) != 0)
            _exit(125);
        std::string config = folder + "/config.ini";
        execl(program, program, "--config", config.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    double ms = -1;
    std::string text;
    auto deadline = t0 + std::chrono::seconds(30);
    while (ms < 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, (size_t)n);
        if (text.find("vui:first_swap") != std::string::npos)
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    // Drain until the program ends (bounded), so that it never blocks on a full pipe.
    for (int i = 0; i < 300; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char chunk[4096];
            if (read(fds[0], chunk, sizeof chunk) <= 0)
                usleep(10000);
        }
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    const char *program = argc > 1 ? argv[1] : REZ_ZORVAN4;
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_program_launcher_boot: no display (run under xvfb-run -a)\n");
        return 2;
    }
    std::vector<double> times;
    for (int run = 0; run < 10; run++) {
        char folder[] = "/tmp/program_boot_XXXXXX";
        if (!mkdtemp(folder))
            return 1;
        double ms = one_start(program, folder);
        if (ms >= 0)
            times.push_back(ms);
        std::string rm = std::string("rm -rf '") + folder + "'";
        (void)!system(rm.c_str());
    }
    if (times.empty()) {
        fprintf(stderr, "bench_program_launcher_boot: no start reached the launcher's first frame\n");
        return 1;
    }
    std::sort(times.begin(), times.end());
    printf("zorvan4 start to the launcher's first swap: median %.1f ms over %zu starts (min %.1f, max %.1f)\n",
           times[times.size() / 2], times.size(), times.front(), times.back());
    return 0;
}
