// Helpers of the net tests that run test programs as child processes on 127.0.0.1: files
// and key=value reports they write, free loopback ports, starting a child with extra
// environment entries, and waiting for it with a bound (then killing it by its id).
#pragma once

#include "net/link/vnet_platform.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace net_child {

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::map<std::string, long long> report(const std::string &dir)
{
    std::map<std::string, long long> out;
    std::istringstream in(read_file(dir + "/report.txt"));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = std::stoll(line.substr(eq + 1));
    }
    return out;
}

// A free UDP port on 127.0.0.1 (bound and released).
inline uint16_t free_port()
{
    vnet_socket s = vnet_os_socket_create_dgram();
    vnet_sockaddr a = vnet_sockaddr_ipv4(0x7F000001u, 0);
    vnet_os_bind(s, &a);
    vnet_sockaddr got{};
    vnet_os_local_sockaddr(s, &got);
    vnet_os_socket_destroy(&s);
    return vnet_sockaddr_port(&got);
}

// Starts a test program with extra environment entries; its standard error (and standard
// output when out_path is given) go to files.
inline pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
                   const std::string &err_path, const std::string &out_path = "")
{
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(err_path.c_str(), "w", stderr))
            _exit(126);
        if (!out_path.empty() && !freopen(out_path.c_str(), "w", stdout))
            _exit(126);
        for (const std::string &kv : env)
            putenv(strdup(kv.c_str()));
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the child up to timeout_s; kills it (by its id) past that. Its exit code, or -1.
inline int wait_child(pid_t pid, int timeout_s)
{
    for (int i = 0; i < timeout_s * 10; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace net_child
