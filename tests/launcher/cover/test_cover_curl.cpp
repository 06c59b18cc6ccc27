// The cover download through the system's curl against our own HTTPS source on
// 127.0.0.1:443 (cover_server.py, trusted through CURL_CA_BUNDLE, proxies switched off): every
// answer of the source gives its state code, the destination changes only for a picture, no
// work file is left and no curl process outlives a fetch.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_cover.h"
#include "platform/pl_clock.h"
#include "platform/pl_process.h"

namespace {

const char k_template[] = "https://127.0.0.1/{serial}.png";

std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// The children of this process (zombies included) other than `except`, from /proc.
std::vector<int> children_except(int except) {
  std::vector<int> found;
  DIR *d = opendir("/proc");
  if (!d) return found;
  while (dirent *e = readdir(d)) {
    int pid = atoi(e->d_name);
    if (pid <= 0 || pid == except) continue;
    std::string stat = slurp("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == (int)getpid()) found.push_back(pid);
  }
  closedir(d);
  return found;
}

class CoverCurl : public ::testing::Test {
 protected:
  std::string dir, source, games;
  pl_process server{0};

  void SetUp() override {
    if (!launcher_cover_tool_available()) GTEST_SKIP() << "no /usr/bin/curl (scripts/setup installs it)";
    char tmpl[] = "/tmp/cover_curl_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    source = dir + "/source";
    games = dir + "/game";
    ASSERT_EQ(mkdir(source.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(games.c_str(), 0700), 0);
    // curl must reach nothing but our source: no proxy, our certificate only.
    const char *proxies[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char *name : proxies) unsetenv(name);
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    setenv("CURL_CA_BUNDLE", (source + "/cert.pem").c_str(), 1);

    std::string script = std::string(REZ_COVER_SERVER);
    std::string out = dir + "/server.txt";
    const char *argv[] = {REZ_PYTHON, script.c_str(), source.c_str(), nullptr};
    ASSERT_EQ(pl_process_start(&server, REZ_PYTHON, argv, out.c_str()), 1);
    std::string said;
    for (int i = 0; i < 600 && said.find('\n') == std::string::npos; i++) {  // up to 60 s
      pl_clock_sleep_ms(100);
      said = slurp(out);
      if (pl_process_wait(&server, 0, nullptr) != PL_PROCESS_RUNNING) break;
    }
    if (said.rfind("UNAVAILABLE", 0) == 0) GTEST_SKIP() << said;
    ASSERT_EQ(said, "LISTENING port=443\n");
  }

  void TearDown() override {
    pl_process_kill(&server);  // by its process id, and reaped
    if (!dir.empty()) {
      std::string cmd = "rm -rf '" + dir + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
    }
    unsetenv("CURL_CA_BUNDLE");
  }

  int fetch(std::vector<const char *> serials, const std::string &dest, char *serial_out) {
    return launcher_cover_fetch_sync(k_template, serials.data(), (int)serials.size(), dest.c_str(), nullptr, nullptr,
                                     serial_out);
  }
};

TEST_F(CoverCurl, EveryAnswerGivesItsStateCode) {
  std::string dest = games + "/cover.png";
  const std::string old_cover = "the old cover";
  struct Case {
    const char *name;
    std::vector<const char *> serials;
    int state;
    bool saved;  // the destination then holds the 200 x 300 picture
  } cases[] = {
      {"missing everywhere", {"MISS-00001", "miss_000.02"}, LAUNCHER_COVER_NOT_FOUND, false},
      {"HTML error page", {"HTML-00001"}, LAUNCHER_COVER_NO_NETWORK, false},
      {"500 bytes", {"TINY-00001"}, LAUNCHER_COVER_NOT_PICTURE, false},
      {"32 x 32 picture", {"SMAL-00001"}, LAUNCHER_COVER_NOT_PICTURE, false},
      {"9 MiB with a length", {"HUGE-00001"}, LAUNCHER_COVER_NO_NETWORK, false},
      {"9 MiB without a length", {"HUGC-00001"}, LAUNCHER_COVER_NO_NETWORK, false},
      {"redirect to plain http", {"REDH-00001"}, LAUNCHER_COVER_NO_NETWORK, false},
      {"missing, then a picture", {"MISS-00003", "PNGS-00001"}, LAUNCHER_COVER_SAVED, true},
      {"redirect to a picture", {"REDI-00001"}, LAUNCHER_COVER_SAVED, true},
      {"a picture", {"pngs-00001"}, LAUNCHER_COVER_SAVED, true},
  };
  for (const Case &c : cases) {
    std::ofstream(dest, std::ios::binary) << old_cover;
    char serial[LAUNCHER_COVER_SERIAL_SIZE] = "x";
    EXPECT_EQ(fetch(c.serials, dest, serial), c.state) << c.name;
    if (c.saved) {
      EXPECT_EQ(slurp(dest), slurp(source + "/PNGS.png")) << c.name;
      EXPECT_STRNE(serial, "") << c.name;
      int w = 0, h = 0;
      EXPECT_EQ(launcher_cover_check_file(dest.c_str(), &w, &h), 1);
      EXPECT_EQ(w, 200);
      EXPECT_EQ(h, 300);
    } else {
      EXPECT_EQ(slurp(dest), old_cover) << c.name;
      EXPECT_STREQ(serial, "") << c.name;
    }
    EXPECT_EQ(files_in(games), std::vector<std::string>{"cover.png"}) << c.name;  // no .part, no .code
    EXPECT_EQ(children_except((int)server.id), std::vector<int>{}) << c.name;     // curl reaped
  }
  EXPECT_STREQ(launcher_cover_state_text(LAUNCHER_COVER_SAVED), "Cover saved.");
}

// The job runs the same fetch on its worker thread.
TEST_F(CoverCurl, JobSavesTheCover) {
  std::string dest = games + "/job.png";
  const char *serials[] = {"PNGS_012.34"};
  ASSERT_EQ(launcher_cover_job_start(k_template, serials, 1, dest.c_str(), nullptr, nullptr), 1);
  int state = 1;
  char serial[LAUNCHER_COVER_SERIAL_SIZE] = "";
  for (int i = 0; i < 1200 && state == 1; i++) {  // at most 60 s
    pl_clock_sleep_ms(50);
    state = launcher_cover_job_poll(serial);
  }
  EXPECT_EQ(state, LAUNCHER_COVER_SAVED);
  EXPECT_STREQ(serial, "PNGS-01234");
  EXPECT_EQ(launcher_cover_job_take_finished(), 1);
  EXPECT_EQ(slurp(dest), slurp(source + "/PNGS.png"));
  EXPECT_EQ(files_in(games), std::vector<std::string>{"job.png"});
}

// A source that never answers: curl's own 20-second limit ends the transfer well within the
// 30-second wait.
TEST_F(CoverCurl, SilentSourceGivesNoNetwork) {
  std::string dest = games + "/cover.png";
  char serial[LAUNCHER_COVER_SERIAL_SIZE];
  EXPECT_EQ(fetch({"SLOW-00001"}, dest, serial), LAUNCHER_COVER_NO_NETWORK);
  EXPECT_EQ(files_in(games), std::vector<std::string>{});
  EXPECT_EQ(children_except((int)server.id), std::vector<int>{});
}

}  // namespace
