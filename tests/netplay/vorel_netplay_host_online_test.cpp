// The netplay host against the test lobby server, inside a network namespace of the test's own
// (the host's room binds the fixed port 7777): two forked copies of the host (it is one per
// process) sign in through the server's automatic consent, meet in a room through the callback
// table only (vorel_netplay_host_auto_launch) and fill matching launch records; the host then
// reports a state fork once per connection; a guest that cannot run the room's variant refuses
// the launch and says so once. Every wait is bounded and the server and every child are
// stopped by the test.
#include "netplay/vorel_netplay_host.h"

#include "net/lobby/vnet_auth.h"
#include "net/lobby/vnet_lobby_client.h"
#include "net/lobby/vnet_open_url.h"
#include "net/link/vnet_platform.h"
#include "support/netpeer_http.h"
#include "support/netpeer_process.h"
#include "nphost_netns.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

std::string g_dir;
uint32_t g_fork_tick;

int32_t resolve_into_dir(void *, const char *name, char *out, size_t size)
{
    snprintf(out, size, "%s/%s", g_dir.c_str(), name);
    return 1;
}

int32_t fake_fork(void *, uint32_t *tick, const char **label, uint32_t *local, uint32_t *peer)
{
    if (!g_fork_tick)
        return 0;
    *tick = g_fork_tick;
    *label = "ram";
    *local = 0x11111111u;
    *peer = 0x22222222u;
    return 1;
}

const vorel_netplay_session_variant k_only_five[] = {{5, "Five"}};
bool g_only_five;       // the child offers only session variant 5 (the host publishes 0)
std::string g_log_path; // the child's standard error goes here when set

struct ChildResult {
    int32_t stage;         // 0 reached the launch; negative: the auto-launch stage that failed; -100 sign-in
    int32_t login_refused; // connect before signing in answered "login_required"
    VorelLauncherCNetplayLaunch launch;
    int32_t refusals_logged; // "refusing to launch session" lines after two fills
    char error[64];          // the runtime error after the launch
};

bool pump_until(const VorelLauncherCNetplayCallbacks *cb, bool (*done)(), int ms)
{
    uint64_t end = vnet_os_monotonic_ms() + (uint64_t)ms;
    while (vnet_os_monotonic_ms() < end) {
        cb->pump(cb->user);
        if (done())
            return true;
        vnet_os_sleep_micros(10000);
    }
    return false;
}

[[noreturn]] void run_child(const char *role, const std::string &url, int out_fd)
{
    ChildResult res{};
    vorel_netplay_host_config c{};
    c.game_name = "Zorvan 4";
    c.game_version = "1.2.0";
    c.platform_key = "nes";
    c.env_prefix = "NES_NET_";
    c.max_players = 2;
    c.seats_are_slots = 1;
    c.resolve_path = resolve_into_dir;
    c.last_fork = fake_fork;
    if (g_only_five) {
        c.session_variants = k_only_five;
        c.session_variant_count = 1;
        c.default_session_variant = 5;
    }
    if (!g_log_path.empty() && !freopen(g_log_path.c_str(), "w", stderr))
        _exit(5);
    if (vorel_netplay_host_init(&c) != 0)
        _exit(3);
    const VorelLauncherCNetplayCallbacks *cb = vorel_netplay_host_callbacks();
    vnet_open_url_set_hook([](const char *, void *) { return 1; }, nullptr); // consent is automatic
    cb->set_url(cb->user, url.c_str());
    cb->pump(cb->user); // hands the URL to the account module
    res.login_refused = cb->connect(cb->user) == -1 && strcmp(cb->last_error(cb->user), "login_required") == 0;
    cb->account_login_begin(cb->user);
    if (!pump_until(
            cb, [] { return vnet_account_state() == VNET_ACCOUNT_SIGNED_IN; }, 120000)) {
        res.stage = -100;
    } else {
        res.stage = vorel_netplay_host_auto_launch(role, nullptr, "nph-room", 120000, &res.launch);
    }
    snprintf(res.error, sizeof res.error, "%s", cb->last_error(cb->user));
    if (g_only_five) {
        VorelLauncherCNetplayLaunch again{};
        cb->fill_launch(cb->user, &again); // the start is cleared: nothing more is logged
        fflush(stderr);
        FILE *f = fopen(g_log_path.c_str(), "r");
        char line[512];
        while (f && fgets(line, sizeof line, f))
            res.refusals_logged += strstr(line, "netplay: refusing to launch session") != nullptr;
        if (f)
            fclose(f);
    }
    if (res.stage == 0 && strcmp(role, "host") == 0) {
        // Two forks in one connection: one report. After a reconnect: the next one.
        g_fork_tick = 1234;
        for (int i = 0; i < 3; i++)
            cb->pump(cb->user);
        g_fork_tick = 1300;
        for (int i = 0; i < 3; i++)
            cb->pump(cb->user);
        g_fork_tick = 0;
        vorel_netplay_host_disconnect();
        cb->pump(cb->user);
        if (cb->connect(cb->user) == 0)
            pump_until(
                cb, [] { return vnet_lobby_ready() != 0; }, 60000);
        g_fork_tick = 1400;
        for (int i = 0; i < 3; i++)
            cb->pump(cb->user);
        pump_until(
            cb, [] { return false; }, 300); // let the report leave
    }
    vorel_netplay_host_shutdown();
    vnet_account_shutdown();
    if (write(out_fd, &res, sizeof res) != (ssize_t)sizeof res)
        _exit(4);
    _exit(0);
}

bool read_result(int fd, ChildResult *out, int timeout_ms)
{
    size_t got = 0;
    uint64_t end = vnet_os_monotonic_ms() + (uint64_t)timeout_ms;
    while (got < sizeof *out) {
        uint64_t now = vnet_os_monotonic_ms();
        if (now >= end)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)(end - now)) <= 0)
            return false;
        ssize_t n = read(fd, (char *)out + got, sizeof *out - got);
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    return true;
}

struct Child {
    pid_t pid = -1;
    int fd = -1;
    void stop()
    {
        if (pid > 0) {
            int status = 0;
            for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; i++)
                usleep(10000);
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        if (fd >= 0)
            close(fd);
        pid = -1;
        fd = -1;
    }
};

Child spawn(const char *role, const std::string &url, bool only_five = false)
{
    g_only_five = only_five;
    g_log_path = only_five ? g_dir + "/" + role + ".log" : "";
    int fds[2];
    Child c;
    if (pipe(fds) != 0)
        return c;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        run_child(role, url, fds[1]);
    }
    close(fds[1]);
    c.pid = pid;
    c.fd = fds[0];
    return c;
}

// One online meeting inside the test's namespace: the lobby server, a host and a guest.
struct Meeting {
    int32_t server_started;
    int32_t got_host, got_guest;
    ChildResult host, guest;
    char desyncs[4096];
};

Meeting meet(bool guest_only_five)
{
    Meeting m{};
    // No router traffic: the host relay takes its public endpoint from the environment.
    setenv("VNET_HOST_RELAY_ENDPOINT", "127.0.0.1:7777", 1);
    setenv("VNET_HOST_RELAY_NO_ROUTER", "1", 1);
    netpeer_process server;
    if (!netpeer_start(&server, "lobby_server.py", {"--bind", "127.0.0.1", "--port", "0"}, 30000))
        return m;
    int status = 0;
    netpeer_http(server.port, "POST", "/test/mode", "{\"auto_consent\": true}", &status);
    m.server_started = status == 200;
    std::string url = "ws://127.0.0.1:" + std::to_string(server.port) + "/lobby";
    Child host = spawn("host", url);
    Child guest = spawn("guest", url, guest_only_five);
    m.got_host = host.pid > 0 && read_result(host.fd, &m.host, 300000);
    m.got_guest = guest.pid > 0 && read_result(guest.fd, &m.guest, 300000);
    host.stop();
    guest.stop();
    std::string desyncs = netpeer_http(server.port, "GET", "/test/records/desync_report");
    snprintf(m.desyncs, sizeof m.desyncs, "%s", desyncs.c_str());
    netpeer_stop(&server);
    return m;
}

class NetplayHostOnline : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/nphost_online_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        g_dir = dir;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + g_dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
};

TEST_F(NetplayHostOnline, HostAndGuestMeetThroughTheTableAndFillMatchingLaunches)
{
    static Meeting m;
    int rc = nphost_in_netns(
        &m, [] { return meet(false); }, 600000);
    ASSERT_GE(rc, 0) << "the namespaced run gave no answer";
    if (rc == 0)
        GTEST_SKIP() << "no user and network namespace here";
    ASSERT_EQ(m.server_started, 1);
    ASSERT_TRUE(m.got_host);
    ASSERT_TRUE(m.got_guest);
    const ChildResult &h = m.host, &g = m.guest;
    EXPECT_EQ(h.login_refused, 1);
    EXPECT_EQ(g.login_refused, 1);
    ASSERT_EQ(h.stage, 0);
    ASSERT_EQ(g.stage, 0);
    EXPECT_EQ(h.launch.valid, 1);
    EXPECT_EQ(g.launch.valid, 1);
    EXPECT_EQ(h.launch.session_id, g.launch.session_id);
    EXPECT_EQ(h.launch.local_slot, 0);
    EXPECT_EQ(g.launch.local_slot, 1);
    EXPECT_EQ(h.launch.seats, 2);
    EXPECT_EQ(h.launch.seat_map_valid, 1);
    EXPECT_NE(h.launch.bind[0], 0);
    EXPECT_NE(g.launch.peer[0], 0);
    // One report for the two forks of the first connection, one after the reconnect.
    std::string desyncs = m.desyncs;
    EXPECT_NE(desyncs.find("1234"), std::string::npos) << desyncs;
    EXPECT_EQ(desyncs.find("1300"), std::string::npos) << desyncs;
    EXPECT_NE(desyncs.find("1400"), std::string::npos) << desyncs;
}

TEST_F(NetplayHostOnline, ALaunchOfAnUnknownVariantIsRefusedAndLoggedOnce)
{
    static Meeting m;
    int rc = nphost_in_netns(
        &m, [] { return meet(true); }, 600000);
    ASSERT_GE(rc, 0) << "the namespaced run gave no answer";
    if (rc == 0)
        GTEST_SKIP() << "no user and network namespace here";
    ASSERT_TRUE(m.got_guest);
    EXPECT_EQ(m.guest.stage, -11) << "the guest's fill is refused";
    EXPECT_STREQ(m.guest.error, "unsupported_session_variant");
    EXPECT_EQ(m.guest.refusals_logged, 1);
}

} // namespace
