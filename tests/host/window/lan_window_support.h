// What the LAN window tests share: UDP ports for a room and a guest, the program on the stand-in
// under a UI script (stopped by its id), bounded waits on its standard error and the fields of
// its debug lines.
#pragma once

#include "host/program_run.h"

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/stb_png_read.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lan_window {

// True when a UDP socket binds to the port on all IPv4 addresses (closed again at once).
inline bool udp_free(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(fd, (sockaddr *)&a, sizeof a) == 0;
    close(fd);
    return ok;
}

// The wanted port when it is free, else one the system names free (0 when none).
inline int port_or_free(int wanted, int avoid)
{
    if (wanted > 0 && udp_free(wanted) && wanted != avoid)
        return wanted;
    for (int tries = 0; tries < 20; tries++) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        int port = 0;
        if (fd >= 0 && bind(fd, (sockaddr *)&a, sizeof a) == 0 && getsockname(fd, (sockaddr *)&a, &len) == 0)
            port = ntohs(a.sin_port);
        if (fd >= 0)
            close(fd);
        if (port > 0 && port != avoid)
            return port;
    }
    return 0;
}

// A room's port and its guest's port, both named free by the system (0 when none). Not the
// ports a player would type (7777, 7790): every LAN test on the machine, of this build or
// another's, would want them, and once a room's program ends another test's room may take its
// port, so that a guest re-joining the ended room would reach that one.
inline bool free_room_ports(int *room_port, int *guest_port)
{
    *room_port = port_or_free(0, 0);
    *guest_port = *room_port > 0 ? port_or_free(0, *room_port) : 0;
    return *room_port > 0 && *guest_port > 0;
}

// A display, the program and the stand-in cartridge are there (else the tests skip).
inline bool usable()
{
    return getenv("DISPLAY") && program_test::exists(program_test::program_path("zorvan4")) &&
           program_test::exists(program_test::standin_path());
}

struct Program {
    pid_t pid = -1;
    std::string dir;
    std::string err() const { return program_test::read_text(dir + "/.stderr"); }
    std::string out() const { return program_test::read_text(dir + "/.stdout"); }
    void stop()
    {
        if (pid <= 0)
            return;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        pid = -1;
    }
    // Starts the program on the stand-in in dir with the UI script, on the given X display
    // (empty: the shared one), with further options after the settings file.
    void start(const std::string &folder, const std::string &script, const std::string &display = "",
               const std::vector<std::string> &options = {})
    {
        dir = folder;
        std::string shared = getenv("DISPLAY") ? getenv("DISPLAY") : "";
        setenv("ZOD_SCRIPT", script.c_str(), 1);
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        std::vector<std::string> args = {program_test::standin_path(), "--config", dir + "/config.ini"};
        args.insert(args.end(), options.begin(), options.end());
        pid = program_test::spawn(program_test::program_path("zorvan4"), args, dir);
        unsetenv("ZOD_SCRIPT");
        setenv("DISPLAY", shared.c_str(), 1);
    }
    // Waits up to seconds for the program to end by itself: true with its exit status (-1 when
    // a signal ended it) in *code; it is then reaped.
    bool ended_within(int seconds, int *code)
    {
        int status = 0;
        for (int i = 0; pid > 0 && i < seconds * 100; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    Program() = default;
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    ~Program() { stop(); }
};

// Waits until every program's standard error holds its text: true when all are there before
// the deadline; false at once when a program's script command was refused.
// How many times the text stands in the text of a program's standard error.
inline int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

inline bool wait_for(const std::vector<std::pair<const Program *, std::string>> &wanted, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (const auto &[program, text] : wanted) {
            std::string err = program->err();
            if (err.find("netplay command refused") != std::string::npos)
                return false;
            all = all && err.find(text) != std::string::npos;
        }
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The n-th (from 0) line of a text that holds tag, from the end of the tag to the line's end;
// empty when there is none.
inline std::string nth_line(const std::string &text, const std::string &tag, int n)
{
    size_t at = std::string::npos;
    for (int i = 0; i <= n; i++) {
        at = text.find(tag, at == std::string::npos ? 0 : at + tag.size());
        if (at == std::string::npos)
            return "";
    }
    size_t end = text.find('\n', at);
    return text.substr(at + tag.size(), end == std::string::npos ? std::string::npos : end - at - tag.size());
}

// The value of the field "name=" of a line of "name=value" fields, up to " next=" (to the line's
// end when next is empty); empty when the line has no such field.
inline std::string line_field(const std::string &line, const std::string &name, const std::string &next)
{
    size_t from = line.find(name + "=");
    if (from == std::string::npos)
        return "";
    from += name.size() + 1;
    size_t to = next.empty() ? std::string::npos : line.find(" " + next + "=", from);
    return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The pixels of the box (the whole picture when none is given) that differ between two pictures
// of the same size (-1 when either cannot be read or the sizes differ).
inline long differing_pixels(const std::string &a, const std::string &b, int x0 = 0, int y0 = 0, int x1 = 1 << 20,
                             int y1 = 1 << 20)
{
    int wa = 0, ha = 0, wb = 0, hb = 0, n = 0;
    unsigned char *pa = stbi_load(a.c_str(), &wa, &ha, &n, 3);
    unsigned char *pb = stbi_load(b.c_str(), &wb, &hb, &n, 3);
    long count = -1;
    if (pa && pb && wa == wb && ha == hb) {
        count = 0;
        for (int y = y0; y < y1 && y < ha; y++)
            for (int x = x0; x < x1 && x < wa; x++)
                count += memcmp(pa + ((long)y * wa + x) * 3, pb + ((long)y * wa + x) * 3, 3) != 0;
    }
    if (pa)
        stbi_image_free(pa);
    if (pb)
        stbi_image_free(pb);
    return count;
}

} // namespace lan_window
