// The online entry screens in a real launcher window (virtual X server) with the real netplay
// host and lobby client against the test lobby server on 127.0.0.1: two forked clients sign in
// and open a room each ("Friends Room", and "Locked Room" with a password), then the launcher
// test host walks the mode page, LAN with its player dialog, the sign-in, the lobby browser
// with injected server chat and error codes, a report, the block list across a dropped
// connection, a wrong password and a join. The server's records are read back. Every wait is
// bounded; the server, both clients and the host are stopped by the test. Without a display
// the test skips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_udp_port.h"
#include "mods/nes/mod_runtime.h"
#include "net/lobby/vnet_auth.h"
#include "net/lobby/vnet_lobby_client.h"
#include "net/lobby/vnet_open_url.h"
#include "net/link/vnet_platform.h"
#include "netplay/nes_host_lobby.h"
#include "netplay/vorel_netplay_host.h"
#include "online/online_host_setup.h"
#include "platform/pl_digest.h"
#include "support/netpeer_http.h"
#include "support/netpeer_process.h"
#include "tests/support/private_display.h"

namespace {

int g_server_port = 0;

// A second player's browser: fetches the consent page at once (only the test server's pages).
int child_open_url(const char *url, void *) {
  std::string page = online_setup::server_page(url, g_server_port);
  if (page.empty()) return 0;
  netpeer_http(g_server_port, "GET", page);
  return 1;
}

bool pump_until(const VorelLauncherCNetplayCallbacks *cb, bool (*done)(), int ms) {
  uint64_t end = vnet_os_monotonic_ms() + (uint64_t)ms;
  while (vnet_os_monotonic_ms() < end) {
    cb->pump(cb->user);
    if (done()) return true;
    vnet_os_sleep_micros(10000);
  }
  return false;
}

// Pumps until the file exists; false when the time ran out.
bool wait_for_file(const VorelLauncherCNetplayCallbacks *cb, const std::string &path, int ms) {
  uint64_t end = vnet_os_monotonic_ms() + (uint64_t)ms;
  while (vnet_os_monotonic_ms() < end) {
    if (access(path.c_str(), F_OK) == 0) return true;
    cb->pump(cb->user);
    vnet_os_sleep_micros(20000);
  }
  return false;
}

// A client that signs in, opens a room and keeps it until its control pipe closes (or 900 s).
// With an `after` file named it signs in only once that file exists (at most 600 s).
// Writes 'R' once the room is open, 'F' when a step failed.
[[noreturn]] void run_client(const std::string &dir, const char *name, const char *room, const char *password,
                             int report_fd, int control_fd, const std::string &after) {
  char answer = 'F';
  if (const VorelLauncherCNetplayCallbacks *cb = online_setup::start_host(dir, g_server_port, child_open_url)) {
    cb->pump(cb->user);
    cb->set_player_name(cb->user, name);
    if (!after.empty() && !wait_for_file(cb, after, 600000)) _exit(5);
    cb->account_login_begin(cb->user);
    char bind[64];
    int port = launcher_udp_find_free_port(20000 + (int)(getpid() % 20000), 200);
    snprintf(bind, sizeof bind, "0.0.0.0:%d", port);
    if (pump_until(
            cb, [] { return vnet_account_state() == VNET_ACCOUNT_SIGNED_IN; }, 120000) &&
        port > 0 && cb->connect(cb->user) == 0 &&
        pump_until(
            cb, [] { return vnet_lobby_ready() != 0; }, 60000) &&
        cb->create(cb->user, room, bind, password, nullptr, 0, 2) == 0 &&
        pump_until(
            cb, [] { return vnet_lobby_in_lobby() != 0; }, 60000))
      answer = 'R';
    if (write(report_fd, &answer, 1) != 1) _exit(4);
    uint64_t end = vnet_os_monotonic_ms() + 900000;
    while (vnet_os_monotonic_ms() < end) {
      struct pollfd p = {control_fd, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) break;  // the test closed the pipe
      cb->pump(cb->user);
    }
    vorel_netplay_host_shutdown();
    vnet_account_shutdown();
    _exit(0);
  }
  if (write(report_fd, &answer, 1) != 1) _exit(4);
  _exit(3);
}

struct Client {
  pid_t pid = -1;
  int report = -1, control = -1;
  char state = 0;
  void stop() {
    if (control >= 0) close(control);
    control = -1;
    if (pid > 0) {
      int status = 0;
      for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(10000);
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    pid = -1;
    if (report >= 0) close(report);
    report = -1;
  }
};

Client spawn_client(const std::string &dir, const char *name, const char *room, const char *password,
                    const std::string &after = "") {
  Client c;
  int rep[2], ctl[2];
  if (pipe2(rep, O_CLOEXEC) != 0 || pipe2(ctl, O_CLOEXEC) != 0) return c;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(rep[0]);
    close(ctl[1]);
    std::string own = dir + "/" + name;
    mkdir(own.c_str(), 0700);
    run_client(own, name, room, password, rep[1], ctl[0], after);
  }
  close(rep[1]);
  close(ctl[0]);
  c.pid = pid;
  c.report = rep[0];
  c.control = ctl[1];
  return c;
}

bool wait_ready(Client &c, int ms) {
  struct pollfd p = {c.report, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  return read(c.report, &c.state, 1) == 1 && c.state == 'R';
}

std::string read_file(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Python's json module reads a server answer and prints what the expression gives.
std::string python(const std::string &json, const char *expression, const std::string &dir) {
  std::string path = dir + "/answer.json", script = dir + "/answer.py";
  FILE *f = fopen(path.c_str(), "wb");
  FILE *g = fopen(script.c_str(), "wb");
  if (!f || !g) {
    if (f) fclose(f);
    if (g) fclose(g);
    return "";
  }
  fwrite(json.data(), 1, json.size(), f);
  fclose(f);
  fprintf(g, "import json, sys\nv = json.load(open(sys.argv[1]))\nsys.stdout.write(str(%s))\n", expression);
  fclose(g);
  std::string cmd = "/usr/bin/python3 '" + script + "' '" + path + "' 2>&1";
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A screenshot the host wrote: a PNG file of some size, copied into $ZOD_ONLINE_SHOTS when set.
void expect_shot(const std::string &dir, const char *png) {
  std::string data = read_file(dir + "/" + png);
  EXPECT_GT(data.size(), 1000u) << png;
  EXPECT_EQ(data.compare(0, 8, "\x89PNG\r\n\x1a\n", 8), 0) << png;
  const char *keep = getenv("ZOD_ONLINE_SHOTS");
  if (keep && keep[0]) {
    std::string cmd = "cp '" + dir + "/" + png + "' '" + keep + "/'";
    (void)!system(cmd.c_str());
  }
}

struct HostRun {
  int code = -1;
  std::string out, err;
};

// Starts the launcher test host in dir (its working folder and the home of its output files).
pid_t spawn_host(const std::string &dir, int port, const char *walk, int held, const char *display = nullptr) {
  std::string out = dir + "/host.out", err = dir + "/host.err";
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.c_str(), "wb", stdout) || !freopen(err.c_str(), "wb", stderr)) _exit(126);
    // The launcher keeps its network settings file under the working folder: the test's own.
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (display) setenv("DISPLAY", display, 1);
    std::string p = std::to_string(port);
    std::string h = std::to_string(held);
    execl(REZ_LAUNCHER_TESTHOST_ONLINE, REZ_LAUNCHER_TESTHOST_ONLINE, dir.c_str(), p.c_str(), walk, h.c_str(),
          (char *)nullptr);
    _exit(127);
  }
  return pid;
}

// Waits for a started host until the deadline (then kills it) and reads its output.
HostRun wait_host(pid_t pid, const std::string &dir, std::chrono::steady_clock::time_point deadline) {
  HostRun r;
  int status = 0;
  for (;;) {
    if (pid <= 0 || waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.code = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(dir + "/host.out");
  r.err = read_file(dir + "/host.err");
  return r;
}

HostRun run_host(const std::string &dir, int port, int seconds, const char *walk = "tour", int held = 0) {
  return wait_host(spawn_host(dir, port, walk, held), dir,
                   std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
}

// A private session bus with its own keyring (the account tests' script): the saved sign-in
// goes there, never into the user's store. Stopped by closing its standard input.
struct Keyring {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string bus, why;
  bool start(const std::string &root) {
    // Close-on-exec, so that no later child (the server, the host) holds the keyring's input
    // open: it ends when the test closes it.
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return false;
    fflush(stdout);
    fflush(stderr);
    pid = fork();
    if (pid == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      close(to[1]);
      close(from[0]);
      setenv("PATH", "/usr/bin:/bin", 1);
      execlp("dbus-run-session", "dbus-run-session", "--", "sh", REZ_KEYRING_SCRIPT, root.c_str(), (char *)nullptr);
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    in = to[1];
    out = from[0];
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {out, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(out, &c, 1) != 1) break;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.rfind("LISTENING bus=", 0) == 0) {
        bus = line.substr(14);
        return true;
      }
      if (line.rfind("UNAVAILABLE", 0) == 0) break;
      line.clear();
    }
    why = line.empty() ? "the keyring said nothing" : line;
    return false;
  }
  void stop() {
    if (in >= 0) close(in);
    in = -1;
    if (pid > 0) {
      int status = 0;
      for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(10000);
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    pid = -1;
    if (out >= 0) close(out);
    out = -1;
  }
  ~Keyring() { stop(); }
};

class OnlineWindow : public ::testing::Test {
 protected:
  std::string dir;
  netpeer_process server;
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    char templ[] = "/tmp/online_window_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    // Nothing leaves the machine: the host relay advertises a fixed loopback endpoint and
    // asks no router, ICE asks no STUN server, and no keyring of the user is touched.
    setenv("VNET_HOST_RELAY_ENDPOINT", "127.0.0.1:7777", 1);
    setenv("VNET_HOST_RELAY_NO_ROUTER", "1", 1);
    setenv("VNET_HOST_ICE_NO_STUN", "1", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
    for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) unsetenv(name);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("ZOD_SCRIPT");
  }
  // The test lobby server, whose players all come from Sweden (SE).
  bool start_server_in_sweden() {
    if (!netpeer_start(&server, "lobby_server.py", {"--bind", "127.0.0.1", "--port", "0"}, 60000)) return false;
    g_server_port = server.port;
    int status = 0;
    netpeer_http(server.port, "POST", "/test/mode", "{\"country\": \"SE\"}", &status);
    return status == 200;
  }
  void TearDown() override {
    netpeer_stop(&server);
    if (!dir.empty()) {
      std::string cmd = "rm -rf '" + dir + "'";
      (void)!system(cmd.c_str());
    }
  }
};

TEST_F(OnlineWindow, EntryScreensAgainstTheTestLobbyServer) {
  ASSERT_TRUE(start_server_in_sweden());
  Client friends = spawn_client(dir, "Friend", "Friends Room", "");
  Client locked = spawn_client(dir, "Keeper", "Locked Room", "sesame");
  // A third player opens a room while the browser is shown (once it has its list).
  Client late = spawn_client(dir, "Latecomer", "Late Room", "", dir + "/browser_listed");
  bool ready = wait_ready(friends, 180000) && wait_ready(locked, 180000);
  HostRun host;
  if (ready) host = run_host(dir, server.port, 600);
  std::string requests = netpeer_http(server.port, "GET", "/test/records/request");
  std::string reports = netpeer_http(server.port, "GET", "/test/records/chat_report");
  std::string state = netpeer_http(server.port, "GET", "/test/state");
  friends.stop();
  locked.stop();
  late.stop();
  ASSERT_TRUE(ready) << "the two clients did not open their rooms";
  const std::string &e = host.err;
  EXPECT_EQ(host.code, 0) << e;
  EXPECT_NE(host.out.find("{\"result\":1}"), std::string::npos) << host.out;  // closed by the director
  EXPECT_NE(e.find("[online] done"), std::string::npos) << e;
  EXPECT_EQ(e.find("[online] FAIL"), std::string::npos) << e;
  const char *seen[] = {
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one text split over two lines
      "[online] mode: view=8 online card enabled=1 text=Find players on the lobby server. Sign in with Discord so "
      "your name is yours across sessions.",
      "[online] lan: view=3 mode=1 dialog=1 prompted=1",
      "[online] name: Rin lobby=Rin's Lobby",
      "[online] dialog closed after 20 frames: 1",
      "[online] sign-in page: view=9",
      "[online] sign-in waiting: state=1 consent=/auth/consent?code",
      "[online] consent page: 200",
      "[online] browser: mode=2 status=Connecting to lobby server\xe2\x80\xa6",
      "[online] connected: status cleared",
      "[online] lobby: Friends Room players=1/2 locked=0 country=SE",
      "[online] lobby: Locked Room players=1/2 locked=1 country=SE",
      "[online] players online: 3",
      // The browser's list follows the server's lists: the late room appears without a Refresh.
      "[online] lobby pushed: Late Room players=1/2 list requests=0",
      "[online] chat: ann shown=1 spammer shown=0",
      "[online] report dialog: name=Ann line=m900",
      "[online] status: Report sent to the moderation queue.",
      "[online] drop 200",
      "[online] status: Incorrect password.",
      "[online] joined: view=7 members=2",
  };
  for (const char *line : seen) EXPECT_NE(e.find(line), std::string::npos) << line << "\n" << e;
  // Each injected code is shown once.
  EXPECT_EQ(count_of(e, "[online] status: Need two players before starting.\n"), 1) << e;
  EXPECT_EQ(count_of(e, "[online] status: The lobby server refused this (Lobby error: x). Try again in a moment.\n"), 1)
      << e;
  // The report names the line and the chosen reason's code.
  EXPECT_EQ(python(reports, "[(r['report']['mids'], r['report']['reason'], r['report']['scope']) for r in v]", dir),
            "[(['m900'], 'spam', 'server')]")
      << reports;
  // The block list: empty on the first connection, the blocked account once it changed, and
  // the same list again on the connection after the drop.
  EXPECT_EQ(python(requests, "[json.loads(r['text'])['accounts'] for r in v if r['op'] == 'set_blocks']", dir),
            "[[], ['acct-ann'], ['acct-ann']]")
      << requests;
  // The joins reached the server (rooms are numbered in the order they were created): the
  // wrong password went to the locked room only, the plain join to the friends' room.
  EXPECT_EQ(python(requests,
                   "[([json.loads(c['text'])['name'] for c in v if c['op'] == 'create'][int(j['lobby_id'][5:]) - 1], "
                   "j['password']) for j in [json.loads(r['text']) for r in v if r['op'] == 'join']]",
                   dir),
            "[('Locked Room', 'wrong'), ('Friends Room', '')]")
      << requests;
  for (const char *png : {"mode.png", "signin_waiting.png", "browser.png", "report.png"}) {
    expect_shot(dir, png);
  }
}

// Signing in where no browser can be launched: the sign-in page shows why, the sign-in address
// with "Copy address" (the clipboard then holds it) and "Retry"; Retry with a working browser
// signs in.
TEST_F(OnlineWindow, SignInWithoutABrowserShowsTheAddressAndRetries) {
  ASSERT_TRUE(start_server_in_sweden());
  HostRun host = run_host(dir, server.port, 300, "nobrowser");
  const std::string &e = host.err;
  EXPECT_EQ(e.find("[online] FAIL"), std::string::npos) << e;
  EXPECT_NE(e.find("[online] no browser: state=1 error=Could not launch a browser. Check your default browser "
                   "setup, then press Retry. address=the server's\n"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("[online] clipboard: the address\n"), std::string::npos) << e;
  EXPECT_NE(e.find("[online] consent page after retry: 200"), std::string::npos) << e;
  EXPECT_NE(e.find("[online] signed in after retry: handle=player1"), std::string::npos) << e;
  EXPECT_NE(e.find("[online] done"), std::string::npos) << e;
  expect_shot(dir, "signin_nobrowser.png");
}

// The lobby room in a real window: as the guest of a friend's room without a game image, then
// as the host of a room of its own. The server's records carry both answers to the injected
// swap requests and the kick.
TEST_F(OnlineWindow, LobbyRoomAsGuestAndHost) {
  ASSERT_TRUE(start_server_in_sweden());
  Client friends = spawn_client(dir, "Friend", "Friends Room", "");
  bool ready = wait_ready(friends, 180000);
  HostRun host;
  if (ready) host = run_host(dir, server.port, 600, "room");
  std::string requests = netpeer_http(server.port, "GET", "/test/records/request");
  friends.stop();
  ASSERT_TRUE(ready) << "the friend did not open a room";
  const std::string &e = host.err;
  EXPECT_EQ(host.code, 0) << e;
  EXPECT_NE(e.find("[online] done"), std::string::npos) << e;
  EXPECT_EQ(e.find("[online] FAIL"), std::string::npos) << e;
  const char *seen[] = {
      "[online] joined: view=7 members=2",
      "[online] rom dialog: shown",
      "[online] rom dialog: shown 1 time(s), open=0",
      "[online] room info: set by the host=1",
      "[online] room info: manual after click=0",
      "[online] spectator table: S1 filled",
      "[online] swap dialog: shown",
      "[online] declining line: shown",
      "[online] swap: dialogs shown=1 pending=0",
      "[online] hosting: view=7",
      "[online] kick: clicked",
      "[online] input delay: typed 25 stored 20 room 20",
  };
  for (const char *line : seen) EXPECT_NE(e.find(line), std::string::npos) << line << "\n" << e;
  // Both swap requests were declined, the first through the dialog, the second at once.
  EXPECT_EQ(python(requests, "[json.loads(r['text'])['accept'] for r in v if r['op'] == 'seat_swap_answer']", dir),
            "[False, False]")
      << requests;
  EXPECT_EQ(python(requests, "[json.loads(r['text'])['slot'] for r in v if r['op'] == 'kick']", dir), "[1]")
      << requests;
  for (const char *png : {"guest_rom.png", "guest_room_info.png", "server_room.png", "guest_swap.png", "host_room.png",
                          "host_room_settings.png"}) {
    expect_shot(dir, png);
  }
}

// A saved sign-in that the server answers slowly (8 s): the online card shows the check and
// stays disabled, then lets the player on once five seconds have passed, still checking (the
// exact 5 s edge is the injected-clock test's). The private keyring holds the saved sign-in.
TEST_F(OnlineWindow, SavedSignInThatTheServerAnswersSlowly) {
  std::string root = dir + "/keyring";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  Keyring keyring;
  if (!keyring.start(root)) GTEST_SKIP() << "no private keyring here: " << keyring.why;
  std::string home = root + "/home";
  setenv("DBUS_SESSION_BUS_ADDRESS", keyring.bus.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  ASSERT_TRUE(netpeer_start(&server, "lobby_server.py", {"--bind", "127.0.0.1", "--port", "0"}, 60000));
  HostRun first = run_host(dir, server.port, 300, "signin");
  EXPECT_NE(first.err.find("[online] signed in: handle=player1"), std::string::npos) << first.err;
  ASSERT_EQ(first.err.find("this sign-in is not saved"), std::string::npos) << first.err;
  int status = 0;
  netpeer_http(server.port, "POST", "/test/mode", "{\"auth_delay\": 8}", &status);
  ASSERT_EQ(status, 200);
  HostRun second = run_host(dir, server.port, 300, "saved");
  keyring.stop();
  const std::string &e = second.err;
  EXPECT_EQ(e.find("[online] FAIL"), std::string::npos) << e;
  EXPECT_NE(e.find("[online] saved: state=1 enabled=0 text=Checking your saved sign-in\xe2\x80\xa6\n"),
            std::string::npos)
      << e;
  const std::string enabled = "[online] saved: state=1 enabled=1 after=";
  size_t at = e.find(enabled);
  ASSERT_NE(at, std::string::npos) << e;
  EXPECT_NE(e.find("text=Find players on the lobby server. Sign in with Discord so your name is yours across "
                   "sessions.",
                   at),
            std::string::npos)
      << e;
  // The check ends only after the card was enabled: the client gives up on the 8 s answer.
  size_t ended = e.find("[online] saved: check ended state=3");
  EXPECT_NE(ended, std::string::npos) << e;
  EXPECT_GT(ended, at) << e;
  expect_shot(dir, "saved_checking.png");
}

// Hosting and automatch against the test lobby server: Host Lobby without a name opens the
// player dialog; with the room's port held by the test a LAN room is refused with its sentence
// while a server lobby moves to the next port; two queues open "Automatch", an injected offer
// opens "Match found" once with its countdown in text at 6 s and in warn at 5 s, and Accept
// reaches the server. The port is 7777 as a player would type it, or a free pair the system
// names when another program holds 7777 or 7778.
TEST_F(OnlineWindow, HostingAndAutomatchAgainstTheTestLobbyServer) {
  int held_port = 7777;
  if (!launcher_udp_port_available(7777) || !launcher_udp_port_available(7778)) {
    held_port = 0;
    for (int start = 20000 + (int)(getpid() % 20000), tries = 0; tries < 200 && !held_port; tries++, start += 2)
      if (launcher_udp_port_available(start) && launcher_udp_port_available(start + 1)) held_port = start;
  }
  ASSERT_GT(held_port, 0);
  int held = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)held_port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(held, (sockaddr *)&a, sizeof a), 0);
  ASSERT_TRUE(netpeer_start(&server, "lobby_server.py", {"--bind", "127.0.0.1", "--port", "0"}, 60000));
  int status = 0;
  netpeer_http(server.port, "POST", "/test/mode",
               "{\"rulesets\": [{\"id\": \"duel\", \"label\": \"Duel\", \"caps_summary\": \"delay 2, rollback\","
               " \"game_version\": \"\"}, {\"id\": \"casual\", \"label\": \"\", \"caps_summary\": \"\","
               " \"game_version\": \"\"}]}",
               &status);
  ASSERT_EQ(status, 200);
  HostRun host = run_host(dir, server.port, 600, "hosting", held_port);
  std::string requests = netpeer_http(server.port, "GET", "/test/records/request");
  close(held);
  const std::string &e = host.err;
  EXPECT_EQ(host.code, 0) << e;
  EXPECT_NE(e.find("[online] done"), std::string::npos) << e;
  EXPECT_EQ(e.find("[online] FAIL"), std::string::npos) << e;
  std::string p = std::to_string(held_port), next = std::to_string(held_port + 1);
  const std::string seen[] = {
      "[online] host without a name: player dialog=1 host dialog=0",
      "[online] lan dialog: lan=1",
      "[online] lan refused: Port " + p + " is already in use. Choose a different port for this LAN lobby. open=1",
      "[online] online dialog: lan=0",
      "[online] online host: port=" + next + " endpoint=",
      "[online] automatch dialog: open=1",
      "[online] queued: dialog=0 status=",
      "[online] match found: countdown 6 in text",
      "[online] match found: countdown 5 in warn",
      "[online] accepted: state=3 match found opened 1 time(s)",
  };
  for (const std::string &line : seen) EXPECT_NE(e.find(line), std::string::npos) << line << "\n" << e;
  EXPECT_NE(e.find(":" + next + " lan_room=0"), std::string::npos) << e;
  // The server lobby and the accepted offer reached the server.
  EXPECT_EQ(python(requests, "[json.loads(r['text'])['name'] for r in v if r['op'] == 'create']", dir),
            "[\"Rin's Lobby\"]")
      << requests;
  EXPECT_EQ(python(requests,
                   "[(json.loads(r['text'])['titles'][0]['ruleset_id'] if r['op'] == 'automatch_queue' else "
                   "json.loads(r['text'])['accept']) for r in v if r['op'] in ('automatch_queue', 'automatch_accept')]",
                   dir),
            "['duel', True]")
      << requests;
  for (const char *png : {"host_dialog.png", "server_room.png", "match_found.png"}) {
    std::string data = read_file(dir + "/" + png);
    EXPECT_EQ(data.compare(0, 8, "\x89PNG\r\n\x1a\n", 8), 0) << png;
    const char *keep = getenv("ZOD_ONLINE_SHOTS");
    if (keep && keep[0]) {
      std::string cmd = "cp '" + dir + "/" + png + "' '" + keep + "/'";
      (void)!system(cmd.c_str());
    }
  }
}

// ---- A room's mods with the real mod runtime on both sides ----

void write_bytes(const std::string &path, const std::string &bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A file of another game: size bytes of a pattern the seed picks.
std::string other_game_file(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++) bytes[i] = (char)((i * 7 + (size_t)seed * 31) & 0xFF);
  return bytes;
}

std::string sha1_hex(const std::string &bytes) {
  uint8_t digest[20];
  pl_sha1(bytes.data(), bytes.size(), digest);
  char hex[41];
  pl_hex_lower(digest, sizeof digest, hex);
  return hex;
}

// A package version folder of this game under root/packages with the given features and
// owner-file sections.
void write_package(const std::string &root, const std::string &id, const std::string &version, const std::string &name,
                   const std::string &body) {
  std::string dir = root + "/packages/" + id + "/" + version;
  write_bytes(dir + "/manifest.toml",
              "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
                  "\"\n\n[[target]]\ngame_id = \"zorvan-4-usa\"\nrom_crc32 = \"2bc67aa8\"\n" + body);
  write_bytes(dir + "/data/" + id + ".bin", "data of " + id);
}

std::string feature_toml(const char *id, const char *name) {
  return std::string("\n[[feature]]\nid = \"") + id + "\"\nname = \"" + name + "\"\n";
}

std::string owner_file_toml(const char *feature, const char *id, const char *label, const std::string &bytes) {
  return std::string("\n[[external_rom]]\nfeature = \"") + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + label +
         "\"\ndescription = \"Your own copy, read when the match starts.\"\nformat = \"raw\"\n"
         "identity = \"Other Game (USA)\"\nnormalized_sha1 = [\"" +
         sha1_hex(bytes) + "\"]\nsize = " + std::to_string(bytes.size()) + "\nrequired = true\n";
}

// A game image the launcher accepts (the test host names its digest as the game's): an iNES
// header, 32 KiB of program and 8 KiB of character data; remembered in rom.cfg.
void write_game_image(const std::string &folder) {
  std::string image("NES\x1a\x02\x01", 6);
  image.resize(16, '\0');
  image += other_game_file(40960, 9);
  write_bytes(folder + "/zorvan4.nes", image);
  write_bytes(folder + "/rom.cfg", folder + "/zorvan4.nes\n");
}

// The lobby's mods between two launcher windows, each with the mod runtime over its own mods
// root and the game's own mod operations: the host ticks features in "Lobby Mods" and the room's
// match settings go out again each time; the guest, lacking two packages, sees "Download All",
// presses it (the transfer cannot open its direct channel in this build and says so), installs
// one package from a file and sees "Download"; then "Mod files needed" opens once for the two
// files of a feature the guest has installed, stays closed after "Later" while one of them is
// selected, and opens again when the host enables a feature that needs a new file.
TEST_F(OnlineWindow, LobbyModsWithTheRealModRuntimeOnBothSides) {
  const std::string host_dir = dir + "/host", guest_dir = dir + "/guest";
  const std::string other = other_game_file(1024, 1), bonus = other_game_file(2048, 2), third = other_game_file(512, 3);
  const std::string gamma = feature_toml("duet", "Duet Mode") + feature_toml("trio", "Trio Mode") +
                            owner_file_toml("duet", "other_rom", "Other Game ROM", other) +
                            owner_file_toml("duet", "bonus_disk", "Bonus Disk", bonus) +
                            owner_file_toml("trio", "third_cart", "Third Cartridge", third);
  write_package(host_dir + "/mods", "alpha.pack", "1.0", "Alpha Shine", feature_toml("shine", "Shine"));
  write_package(host_dir + "/mods", "beta.pack", "2.0", "Beta Echo", feature_toml("echo", "Echo"));
  for (const std::string &folder : {host_dir, guest_dir}) {
    write_package(folder + "/mods", "gamma.pack", "1.0", "Gamma Files", gamma);
    write_bytes(folder + "/owner/other.bin", other);
    write_bytes(folder + "/owner/bonus.bin", bonus);
    write_bytes(folder + "/owner/third.bin", third);
    write_game_image(folder);
  }
  std::filesystem::create_directories(dir + "/flags");
  // The package file the guest installs by hand: alpha as the game's mod operations export it
  // from the host's root.
  ASSERT_EQ(nes_mod_runtime_initialize_c((host_dir + "/mods").c_str(), "zorvan-4-usa", "2bc67aa8"), 1)
      << nes_mod_runtime_last_error_c();
  {
    const vorel_netplay_mod_ops *ops = nes_host_lobby_mod_ops();
    uint8_t *blob = nullptr;
    size_t length = 0;
    char sha[65], error[192];
    ASSERT_EQ(ops->export_package("alpha.pack", "1.0", &blob, &length, sha, error, nullptr), 1) << error;
    write_bytes(guest_dir + "/alpha.nesmod", std::string((const char *)blob, length));
    ops->free_blob(blob);
  }
  ASSERT_EQ(nes_mod_runtime_initialize_c((dir + "/nothing").c_str(), "zorvan-4-usa", "2bc67aa8"), 1);

  // The guest's window gets a virtual X server of its own: the UI script moves the pointer,
  // which two windows on one screen would share.
  test_support::PrivateDisplay guest_display;
  if (guest_display.name.empty()) GTEST_SKIP() << "no second virtual X server here";
  ASSERT_TRUE(start_server_in_sweden());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  pid_t host_pid = spawn_host(host_dir, server.port, "modhost", 0);
  pid_t guest_pid = spawn_host(guest_dir, server.port, "modguest", 0, guest_display.name.c_str());
  HostRun guest = wait_host(guest_pid, guest_dir, deadline);
  HostRun host = wait_host(host_pid, host_dir, deadline);
  std::string requests = netpeer_http(server.port, "GET", "/test/records/request");
  const std::string &h = host.err, &g = guest.err;
  EXPECT_EQ(host.code, 0) << h;
  EXPECT_EQ(guest.code, 0) << g;
  for (const std::string *e : {&h, &g}) {
    EXPECT_NE(e->find("[online] done"), std::string::npos) << *e;
    EXPECT_EQ(e->find("[online] FAIL"), std::string::npos) << *e;
  }
  const char *host_seen[] = {
      "[online] mods host: hosting, files chosen=3 can launch=1",
      "[online] mods host: alpha.pack/shine on, plan rows=1 alpha.pack=shine",
      "[online] mods host: beta.pack/echo on, plan rows=2 beta.pack=echo",
      "[online] mods host: gamma.pack/duet on, plan rows=3 gamma.pack=duet",
      "[online] mods host: gamma.pack/trio on, plan rows=3 gamma.pack=duet,trio",
  };
  for (const char *line : host_seen) EXPECT_NE(h.find(line), std::string::npos) << line << "\n" << h;
  const char *guest_seen[] = {
      "[online] mods guest: joined, can launch=1",
      "[online] mods guest: rows=2 missing=2 can download=1 button=Download All",
      "[online] mods guest: transfer failed: could not open a direct connection (progress -2, missing 2)",
      "[online] mods guest: installed alpha.pack from a file=1",
      "[online] mods guest: rows=2 missing=1 button=Download",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one text split over two lines
      "[online] mods guest: beta arrow: status=\"Could not start the download for Beta Echo.\" row progress=-1 "
      "transfer=could not open a direct connection",
      "[online] files prompt: open=0 before the host's files",
      "[online] files prompt: open with Other Game ROM, Bonus Disk",
      "[online] files prompt: after Later open=0; selected Other Game ROM=1",
      "[online] files prompt: list shrank to Bonus Disk, shown 1 time(s), open=0",
      "[online] files prompt: reopened with Bonus Disk, Third Cartridge, shown 2 time(s)",
  };
  for (const char *line : guest_seen) EXPECT_NE(g.find(line), std::string::npos) << line << "\n" << g;
  // Every feature the host ticked sent the room's match settings again, each with the plan as
  // it stood then (the host's pump sends a changed set once more: repeats are folded here).
  EXPECT_EQ(python(requests,
                   "(lambda plans: [p for i, p in enumerate(plans) if i == 0 or p != plans[i - 1]])("
                   "[[m['id'] + ':' + m['f'] for m in json.loads(r['text'])['match_caps']['mod_plan']] for r in v "
                   "if r['op'] == 'set_match_caps'])",
                   dir),
            "[[], ['alpha.pack:shine'], ['alpha.pack:shine', 'beta.pack:echo'], "
            "['alpha.pack:shine', 'beta.pack:echo', 'gamma.pack:duet'], "
            "['alpha.pack:shine', 'beta.pack:echo', 'gamma.pack:duet,trio']]")
      << requests;
  // The guest's requests for a package (signal 110) never left it: its direct channel to the
  // host could not open first, so the host was never asked to export anything.
  EXPECT_EQ(python(requests,
                   "[json.loads(r['text'])['type'] for r in v if r['op'] == 'signal' and "
                   "json.loads(r['text'])['type'] >= 110]",
                   dir),
            "[]")
      << requests;
  for (const char *png : {"host_mods.png"}) expect_shot(host_dir, png);
  for (const char *png : {"guest_download_all.png", "guest_transfer_failed.png", "guest_download.png",
                          "guest_files.png", "guest_files_again.png"})
    expect_shot(guest_dir, png);
}

}  // namespace
