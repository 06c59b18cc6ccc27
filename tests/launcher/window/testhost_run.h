// Runs the launcher test host as a child process with extra environment, collecting its
// standard output and error, and reads PNG screenshots back. Bounded: a child still running
// after its time limit is killed.
#pragma once

#include <poll.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binds_fixture.h"
#include "tests/support/private_display.h"

namespace window_test {

using binds_test::TempDir;
using binds_test::read_text;
using binds_test::write_text;

struct HostRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs the test host with folder as its settings folder. env: name/value pairs (a null value
// removes the variable).
inline HostRun run_host(const std::string &folder, const std::vector<std::pair<const char *, const char *>> &env,
                        int timeout_seconds = 180) {
  HostRun run;
  std::string out_path = folder + "/host.out", err_path = folder + "/host.err";
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto &kv : env) {
      if (kv.second)
        setenv(kv.first, kv.second, 1);
      else
        unsetenv(kv.first);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!freopen(out_path.c_str(), "wb", stdout) || !freopen(err_path.c_str(), "wb", stderr)) _exit(126);
    execl(REZ_LAUNCHER_TESTHOST, REZ_LAUNCHER_TESTHOST, folder.c_str(), (char *)nullptr);
    _exit(127);
  }
  if (pid < 0) return run;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_text(out_path);
  run.err = read_text(err_path);
  return run;
}

// The integer after "key": in the host's JSON line; -999 when missing.
inline int json_int(const std::string &json, const char *key) {
  std::string k = std::string("\"") + key + "\":";
  size_t at = json.find(k);
  return at == std::string::npos ? -999 : atoi(json.c_str() + at + k.size());
}

// Python's json module reads the file: prints field as given by a Python expression over
// the parsed value v (so that an independent reader checks what we wrote).
inline std::string python_json(const std::string &path, const char *expression) {
  std::string cmd =
      "/usr/bin/python3 -c 'import json,sys; v=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
      "sys.stdout.write(repr(" +
      std::string(expression) + "))' '" + path + "' 2>&1";
  // The expression uses double quotes only: the program text sits in single quotes.
  return binds_test::command_output(cmd);
}

inline bool have_display() { return getenv("DISPLAY") != nullptr; }

// One rectangle of the screens' layout probe as the test host prints it.
struct ProbeBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string center() const {
    char text[64];
    snprintf(text, sizeof text, "%d,%d", (int)((x0 + x1) / 2), (int)((y0 + y1) / 2));
    return text;
  }
};

// The last rectangle of each name in the "[gallery] name x0 y0 x1 y1" lines (a name may hold
// blanks: the four numbers are the last four fields).
inline std::map<std::string, ProbeBox> read_probe_lines(const std::string &err) {
  std::map<std::string, ProbeBox> out;
  size_t start = 0;
  while (start < err.size()) {
    size_t stop = err.find('\n', start);
    std::string line = err.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    start = stop == std::string::npos ? err.size() : stop + 1;
    if (line.rfind("[gallery] ", 0) != 0) continue;
    float v[4];
    size_t end = line.size();
    bool ok = true;
    for (int n = 3; n >= 0 && ok; n--) {
      size_t sp = line.rfind(' ', end - 1);
      ok = sp != std::string::npos && sp >= 10;
      if (ok) v[n] = strtof(line.c_str() + sp + 1, nullptr);
      end = sp;
    }
    if (ok) out[line.substr(10, end - 10)] = ProbeBox{v[0], v[1], v[2], v[3]};
  }
  return out;
}

// A virtual X server of one test alone (tests/support/private_display.h).
using test_support::PrivateDisplay;

}  // namespace window_test
