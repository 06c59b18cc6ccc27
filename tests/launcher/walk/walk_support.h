// What the launcher walk needs around the real program: starting zorvan4 as a child with its
// own environment and folder (bounded waits, killed when late), a control-port client over
// 127.0.0.1, the walk's script files (comment lines dropped, lines joined with ";", @DIR@
// replaced), and small readers of PNG shots.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/stb_png_read.h"

namespace walk_test {

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The script file as ZOD_SCRIPT: "#" lines and blank lines dropped, the rest joined with ";".
inline std::string script_text(const std::string &file, const std::string &dir) {
  std::istringstream in(slurp(file));
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    for (size_t at; (at = line.find("@DIR@")) != std::string::npos;) line.replace(at, 5, dir);
    out += (out.empty() ? "" : ";") + line;
  }
  return out;
}

// A running program: its id and the files its output goes to.
struct Child {
  pid_t pid = -1;
  int code = -1;  // the exit code once it ended (-1 killed or by a signal)
  std::string out_path, err_path;
  // Reaps the child when it has ended (keeping its code); true while it runs.
  bool running() {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid) return pid > 0;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid = -1;
    return false;
  }
  std::string out() const { return slurp(out_path); }
  std::string err() const { return slurp(err_path); }
};

// Starts program with args in folder dir; env: name/value pairs (the value kUnset removes it).
inline const std::string kUnset = "\x01";
inline Child spawn(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                   const std::vector<std::pair<const char *, std::string>> &env, const char *tag) {
  Child c;
  c.out_path = dir + "/" + tag + ".out";
  c.err_path = dir + "/" + tag + ".err";
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto &kv : env) {
      if (kv.second == kUnset)
        unsetenv(kv.first);
      else
        setenv(kv.first, kv.second.c_str(), 1);
    }
    if (chdir(dir.c_str()) != 0) _exit(125);
    if (!freopen(c.out_path.c_str(), "wb", stdout) || !freopen(c.err_path.c_str(), "wb", stderr)) _exit(126);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  c.pid = pid;
  return c;
}

// The child's exit code; -1 when it had to be killed after seconds (or died of a signal).
inline int wait_exit(Child &c, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (c.running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, nullptr, 0);
      c.pid = -1;
      c.code = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return c.code;
}

// A port the system hands out (free a moment ago).
inline int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (s >= 0 && bind(s, (sockaddr *)&a, sizeof a) == 0 && getsockname(s, (sockaddr *)&a, &n) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

// One JSON-lines connection to the program's control port on 127.0.0.1.
class Port {
 public:
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  // Retries until the port answers or seconds pass (the game window opens after the launcher).
  bool connect_within(int port, int seconds, Child &child) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!child.running()) return false;  // it ended
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons((uint16_t)port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (s >= 0 && connect(s, (sockaddr *)&a, sizeof a) == 0) {
        fd_ = s;
        return true;
      }
      if (s >= 0) close(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Sends {"cmd":cmd,"id":N<rest>} and returns the reply line of that id ("" after 60 s).
  std::string call(const std::string &cmd, const std::string &rest = "") {
    int id = ++id_;
    std::string line = "{\"cmd\":\"" + cmd + "\",\"id\":" + std::to_string(id) + rest + "}\n";
    if (fd_ < 0 || send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != (ssize_t)line.size()) return "";
    std::string want = "{\"id\":" + std::to_string(id) + ",";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t nl;
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string got = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (got.rfind(want, 0) == 0) return got;
      }
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[8192];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      buffer_.append(chunk, (size_t)n);
    }
    return "";
  }

 private:
  int fd_ = -1;
  int id_ = 0;
  std::string buffer_;
};

// The integer after "key": in a reply; -999 when missing.
inline long reply_int(const std::string &reply, const char *key) {
  std::string k = std::string("\"") + key + "\":";
  size_t at = reply.find(k);
  return at == std::string::npos ? -999 : strtol(reply.c_str() + at + k.size(), nullptr, 10);
}

// An RGB picture read back from a PNG file (empty when it does not decode).
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  explicit Picture(const std::string &path) {
    int n = 0;
    unsigned char *p = stbi_load(path.c_str(), &width, &height, &n, 3);
    if (!p) return;
    rgb.assign(p, p + (size_t)width * height * 3);
    stbi_image_free(p);
  }
  // The colour most pixels have (0xRRGGBB): the backdrop of a game picture.
  unsigned most_common() const {
    std::map<unsigned, size_t> counts;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) counts[rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]]++;
    unsigned best = 0;
    size_t most = 0;
    for (const auto &c : counts)
      if (c.second > most) {
        most = c.second;
        best = c.first;
      }
    return best;
  }
};

}  // namespace walk_test
