// STUN discovery against the STUN test responder and against coturn's turnserver (STUN only),
// both on 127.0.0.1; and the port-opening job's STUN phase against the responder.
#include "net/link/vnet_host_relay.h"
#include "net/link/vnet_platform.h"
#include "net/link/vnet_stun.h"

#include "support/netpeer_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

// Runs the STUN client against real processes on loopback, where no NAT sits in between, so the
// mapped endpoint must equal the one the client bound. Tests with the scripted responder start it,
// point the client at its port and compare result codes; the retry test also reads the responder's
// record file for the number and spacing of requests. Another test spawns turnserver itself, and
// the last pumps a port-opening job until it reports done.
extern char **environ;

namespace {

// A port on 127.0.0.1 that was free a moment ago.
uint16_t free_loopback_port()
{
    vnet_socket s = vnet_os_socket_create_dgram();
    // Port 0 lets the system choose, so the real number can be read back only after the bind;
    // 0x7F000001 is 127.0.0.1.
    vnet_sockaddr a = vnet_sockaddr_ipv4(0x7F000001u, 0), l{};
    vnet_os_bind(s, &a);
    vnet_os_local_sockaddr(s, &l);
    vnet_os_socket_destroy(&s);
    return vnet_sockaddr_port(&l);
}

// Times (monotonic seconds at the responder) of the recorded Binding requests.
std::vector<double> request_times(const std::string &record)
{
    std::vector<double> out;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"kind\": \"request\"") == std::string::npos)
            continue;
        size_t t = line.find("\"t\": ");
        // The key with its quotes, colon and space is 5 characters long, so atof starts right at
        // the number.
        if (t != std::string::npos)
            out.push_back(atof(line.c_str() + t + 5));
    }
    return out;
}

// Owns the responder process and its temporary record file for one test. A constructor cannot use
// the ASSERT macros, so a failed start is only noted here and each test checks the port before
// going on.
struct Responder {
    netpeer_process p;
    std::string record;
    explicit Responder(const std::vector<std::string> &extra = {})
    {
        char tmpl[] = "/tmp/vnet_stun_rec_XXXXXX";
        // mkstemp replaces the X's in tmpl with a unique name and creates the file. Only the path
        // is needed, so the descriptor is closed at once.
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        record = tmpl;
        std::vector<std::string> args = {"--record", record};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        EXPECT_TRUE(netpeer_start(&p, "stun_responder.py", args, 10000, &error)) << error;
    }
    ~Responder()
    {
        // The process is stopped before its record file is removed.
        netpeer_stop(&p);
        unlink(record.c_str());
    }
};

TEST(StunDiscover, MappedEndpointFromResponder)
{
    Responder r;
    ASSERT_GT(r.p.port, 0);
    vnet_external_ipv4_config c;
    vnet_external_ipv4_config_init(&c);
    c.server_host = "127.0.0.1";
    c.server_port = (uint16_t)r.p.port;
    c.timeout_ms = 1000;
    uint16_t port = free_loopback_port();
    std::string bind = "127.0.0.1:" + std::to_string(port);
    char out[64];
    ASSERT_EQ(vnet_external_udp_endpoint_discover(&c, bind.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), bind);
    ASSERT_EQ(vnet_external_ipv4_discover(&c, out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.1");
    char small[9];
    EXPECT_EQ(vnet_external_ipv4_discover(&c, small, sizeof small), -1);
    EXPECT_EQ(vnet_external_udp_endpoint_discover(&c, "127.0.0.1:0", out, sizeof out), -1);
    EXPECT_EQ(vnet_external_udp_endpoint_discover(&c, "nonsense", out, sizeof out), -1);
    // No server configured and none built in: the name does not resolve.
    c.server_host = nullptr;
    EXPECT_EQ(vnet_external_ipv4_discover(&c, out, sizeof out), VNET_STUN_NO_RESOLVE);
}

TEST(StunDiscover, RetryScheduleAndFailureCodes)
{
    // Requests go out at 0, 250 and 750 ms, so a 750 ms limit ends before the third and 1000 ms
    // allows all three. The port0 row expects three as well: an invalid answer does not end the
    // retries, but it changes the final code.
    struct Case {
        const char *fault;
        int timeout_ms;
        int code;
        size_t requests;
    } cases[] = {
        {"silent=10", 1000, VNET_STUN_TIMEOUT, 3},  {"silent=10", 5000, VNET_STUN_TIMEOUT, 3}, // clamped to 1000
        {"silent=10", 0, VNET_STUN_TIMEOUT, 2},                                                // 750
        {"port0", 1000, VNET_STUN_INVALID, 3},      {"txid", 1000, VNET_STUN_TIMEOUT, 3},
        {"other_port", 1000, VNET_STUN_TIMEOUT, 3},
    };
    for (const Case &k : cases) {
        Responder r({"--fault", k.fault});
        ASSERT_GT(r.p.port, 0);
        vnet_external_ipv4_config c{"127.0.0.1", (uint16_t)r.p.port, k.timeout_ms};
        char out[32];
        EXPECT_EQ(vnet_external_ipv4_discover(&c, out, sizeof out), k.code) << k.fault << " " << k.timeout_ms;
        // Stopping the responder first means the record can no longer grow while its requests are
        // counted.
        netpeer_stop(&r.p);
        std::vector<double> t = request_times(r.record);
        ASSERT_EQ(t.size(), k.requests) << k.fault << " " << k.timeout_ms;
        // Only the plain 1000 ms timeouts are timed; the other rows check just the count. Both
        // gaps are measured from the first request.
        if (k.requests == 3 && k.code == VNET_STUN_TIMEOUT && k.timeout_ms == 1000) {
            // Requests at 0, 250 and 750 ms (wide windows: the machine may be busy).
            double g1 = (t[1] - t[0]) * 1000, g2 = (t[2] - t[0]) * 1000;
            EXPECT_GT(g1, 200);
            EXPECT_LT(g1, 450);
            EXPECT_GT(g2, 700);
            EXPECT_LT(g2, 950);
        }
    }
}

TEST(StunDiscover, AgainstCoturnStunOnly)
{
    if (access("/usr/bin/turnserver", X_OK) != 0)
        GTEST_SKIP() << "coturn's turnserver is not installed";
    uint16_t port = free_loopback_port();
    std::string port_text = std::to_string(port);
    char dir[] = "/tmp/vnet_coturn_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string log = std::string(dir) + "/turn.log", pid = std::string(dir) + "/turn.pid";
    std::vector<std::string> args = {"/usr/bin/turnserver",
                                     "--stun-only",
                                     "--no-cli",
                                     "--listening-ip",
                                     "127.0.0.1",
                                     "--listening-port",
                                     port_text,
                                     "--no-tls",
                                     "--no-dtls",
                                     "--log-file",
                                     log,
                                     "--pidfile",
                                     pid,
                                     "--no-stdout-log",
                                     "-n"};
    // The pointers refer to the strings in args, which must stay unchanged until the spawn; the
    // list has to end with a null.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    vnet_external_ipv4_config c{"127.0.0.1", port, 1000};
    uint16_t bind_port = free_loopback_port();
    std::string bind = "127.0.0.1:" + std::to_string(bind_port);
    char out[64] = "";
    int r = -1;
    // Starting r at -1 gets the loop going, and the first success ends it; ten failures leave r
    // nonzero for the check below.
    for (int i = 0; i < 10 && r != 0; i++) // the server needs a moment to start
        r = vnet_external_udp_endpoint_discover(&c, bind.c_str(), out, sizeof out);
    // The server is stopped, reaped and its files removed before the result is asserted, because a
    // failed ASSERT returns from the test immediately.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    unlink(log.c_str());
    unlink(pid.c_str());
    std::string cleanup = std::string("rm -rf ") + dir;
    (void)!system(cleanup.c_str());
    ASSERT_EQ(r, 0);
    EXPECT_EQ(std::string(out), bind);
}

TEST(StunPhase, JobFinishesWithStunMethod)
{
    setenv("VNET_HOST_RELAY_NO_ROUTER", "1", 1);
    Responder r;
    ASSERT_GT(r.p.port, 0);
    std::string server = "127.0.0.1:" + std::to_string(r.p.port);
    vnet_host_port *job = nullptr;
    ASSERT_EQ(vnet_host_port_open(&job, 0, server.c_str(), 1), 0);
    vnet_host_port_report rep{};
    // The sleeps add up to at most 300 times 5 ms, or 1.5 s, so a job that never finishes fails
    // the check below instead of hanging the test.
    for (int i = 0; i < 300 && !rep.done; i++) {
        vnet_host_port_pump(job);
        vnet_host_port_status(job, &rep);
        if (!rep.done)
            vnet_os_sleep_micros(5000);
    }
    // Cleared ahead of the final checks, so a failure there does not leave the variable set for
    // later tests in this process.
    unsetenv("VNET_HOST_RELAY_NO_ROUTER");
    ASSERT_EQ(rep.done, 1);
    EXPECT_STREQ(rep.method, "stun");
    EXPECT_EQ(std::string(rep.endpoint), "127.0.0.1:" + std::to_string(rep.port));
    // The whole text is compared, so any rewording of the job's message must be made here too.
    // Finding an endpoint by STUN still yields the port-forwarding advice.
    EXPECT_EQ(std::string(rep.message),
              "No UPnP or NAT-PMP router answered. Players reach you only if UDP port " + std::to_string(rep.port) +
                  " is forwarded to this machine; otherwise the lobby server relays the match.");
    vnet_host_port_release(&job);
}

} // namespace
