// The port-opening job inside the namespace fixture: the job runs in a forked child inside the
// host namespace (default route via the gateway 10.77.0.1), the IGD, NAT-PMP and STUN test
// responders run in the gateway namespace. All multicast and router traffic stays inside the
// namespaces; skipped where namespaces cannot be made.
#include "net/link/vnet_host_relay.h"
#include "net/link/vnet_platform.h"

#include "support/netpeer_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Checks which way of opening a hosting port the job settles on when router services are present,
// absent or faulty, and that a router mapping is removed afterwards. For each case the responders
// start in the gateway namespace, and a forked child runs the job in the host namespace. The child
// sends its Result through one pipe and holds the port until the parent closes a second one, which
// leaves time for a guest probe. Once the child has gone, the parent reads the responders' record
// files. The second test occupies 32 ports first and expects the job to be refused.
const char k_no_address[] = "Could not find a public address for this machine: the lobby server will relay the match.";

// A file that cannot be opened reads as an empty string, so wait_for_record() simply keeps
// polling.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits (bounded) until the record file holds text: a responder records a request once it has
// read it, which may be well after the job that sent it has ended.
bool wait_for_record(const std::string &path, const char *text, uint64_t limit_ms = 120000)
{
    uint64_t start = vnet_os_monotonic_ms();
    while (slurp(path).find(text) == std::string::npos) {
        if (vnet_os_monotonic_ms() - start > limit_ms)
            return false;
        vnet_os_sleep_micros(10000);
    }
    return true;
}

std::string temp_record()
{
    // mkstemp creates the file and fills in the name; only the name is needed, as the responder
    // gets it by path. The test unlinks it at the end of the case.
    char tmpl[] = "/tmp/vnet_reach_rec_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    return tmpl;
}

// Crosses the pipe as raw bytes, which works because both ends are forks of one program with the
// same layout. A pointer to memory the child allocated would mean nothing to the parent.
struct Result {
    vnet_host_port_report report;
    uint64_t stun_ms; // time from entering the STUN phase to done, 0 when not seen
    int probe;        // outcome of the guest probe from the gateway namespace, 9 when not run
};

// In a forked child inside the host namespace: runs the job until done (bounded), writes the
// report, keeps answering probes until `hold` closes, then leaves (removing the mapping).
[[noreturn]] void run_job(const std::string &ns, const std::string &stun, int out_fd, int hold_fd, int start_port)
{
    // Must come before the job opens a socket, since a socket belongs to the namespace it was
    // created in. The child leaves by _exit so that it runs none of the parent's exit handlers.
    if (!netpeer_enter_netns(ns))
        _exit(3);
    Result res{};
    res.probe = 9;
    vnet_host_port *job = nullptr;
    int r = vnet_host_port_open(&job, (uint16_t)start_port, stun.empty() ? nullptr : stun.c_str(), 1);
    if (r != 0) {
        res.report.port = 0;
        // Puts the error code where the parent expects 1, so a refused open shows up as the value
        // of done.
        res.report.done = r;
        (void)!write(out_fd, &res, sizeof res);
        _exit(0);
    }
    uint64_t start = vnet_os_monotonic_ms(), stun_at = 0;
    // This limit is below the parent's 180 s poll, so an unfinished job still gets its report
    // across.
    while (!job->report.done && vnet_os_monotonic_ms() - start < 120000) {
        vnet_host_port_pump(job);
        if (job->phase == VNET_HP_STUN && !stun_at)
            stun_at = vnet_os_monotonic_ms();
        vnet_os_sleep_micros(2000);
    }
    res.stun_ms = stun_at ? vnet_os_monotonic_ms() - stun_at : 0;
    vnet_host_port_status(job, &res.report);
    (void)!write(out_fd, &res, sizeof res);
    uint64_t held = vnet_os_monotonic_ms();
    while (vnet_os_monotonic_ms() - held < 240000) {
        pollfd p{hold_fd, POLLIN, 0};
        // Nothing is ever written to this pipe; the parent closing its end makes poll return
        // nonzero. Until then the 2 ms timeout paces the pumping.
        if (poll(&p, 1, 2) != 0)
            break;
        vnet_host_port_pump(job);
    }
    // The leave call takes a relay, so the job is wrapped in one that is otherwise empty. It has
    // to happen here because the job lives in this process.
    vnet_host_relay relay{};
    relay.job = job;
    vnet_host_relay_leave(&relay);
    _exit(0);
}

[[noreturn]] void run_probe(const std::string &ns, const std::string &target, int out_fd)
{
    if (!netpeer_enter_netns(ns))
        _exit(3);
    vnet_host_probe *probe = nullptr;
    int r = vnet_host_probe_open(&probe, target.c_str(), 0);
    // Zero means still undecided. After 2000 rounds of 5 ms, about 10 s, a zero is sent as it
    // stands; a failed open skips the loop and sends its code.
    for (int i = 0; r == 0 && i < 2000; i++) {
        r = vnet_host_probe_pump(probe);
        if (r == 0)
            vnet_os_sleep_micros(5000);
    }
    vnet_host_probe_close(&probe);
    (void)!write(out_fd, &r, sizeof r);
    _exit(0);
}

struct Fixture {
    netpeer_process fx;
    std::string gw, host, skip;
    bool ok = false;
    Fixture()
    {
        std::string error;
        // A constructor cannot skip or fail the test, so the reason is kept and the test decides:
        // a text with UNAVAILABLE skips, anything else fails.
        if (!netpeer_start(&fx, "netns_fixture.py", {}, 120000, &error)) {
            skip = error;
            return;
        }
        gw = fx.fields["gw"];
        host = fx.fields["host"];
        ok = true;
    }
    ~Fixture() { netpeer_stop(&fx); }
};

struct Case {
    const char *name;
    bool igd, natpmp, stun;
    const char *method;
    const char *endpoint_host; // null: empty endpoint
    const char *igd_fault = "none";
};

TEST(ReachNetns, FallbackChainInTheHostNamespace)
{
    // The first four rows take services away one by one, which shows the order UPnP, NAT-PMP,
    // STUN, nothing. The fault rows leave every service on, so nat-pmp there proves that UPnP was
    // given up; no_length is the fault the job must cope with and still end with upnp.
    const Case cases[] = {
        {"all", true, true, true, "upnp", "203.0.113.7"},
        {"igd off", false, true, true, "nat-pmp", "203.0.113.7"},
        {"router off", false, false, true, "stun", "10.77.0.2"},
        {"none", false, false, false, "", nullptr},
        // Router faults end the UPnP phase and fall through to NAT-PMP.
        {"soap500", true, true, true, "nat-pmp", "203.0.113.7", "soap500"},
        {"zero_ip", true, true, true, "nat-pmp", "203.0.113.7", "zero_ip"},
        {"big_body", true, true, true, "nat-pmp", "203.0.113.7", "big_body"},
        {"location_other", true, true, true, "nat-pmp", "203.0.113.7", "location_other"},
        {"control_other", true, true, true, "nat-pmp", "203.0.113.7", "control_other"},
        {"no_length", true, true, true, "upnp", "203.0.113.7", "no_length"},
    };
    for (const Case &c : cases) {
        // New namespaces for each case, so no mapping or responder of an earlier one can influence
        // it.
        Fixture f;
        if (!f.ok) {
            if (f.skip.find("UNAVAILABLE") != std::string::npos)
                GTEST_SKIP() << f.skip;
            FAIL() << f.skip;
        }
        std::string error, igd_rec = temp_record(), nat_rec = temp_record();
        netpeer_process igd, nat, stun;
        if (c.igd) {
            ASSERT_TRUE(netpeer_start_in(
                &igd, f.gw, "igd_responder.py",
                {"--bind", "10.77.0.1", "--alt", "10.77.0.3", "--record", igd_rec, "--fault", c.igd_fault}, 60000,
                &error))
                << error;
        }
        if (c.natpmp) {
            ASSERT_TRUE(netpeer_start_in(&nat, f.gw, "natpmp_responder.py",
                                         {"--bind", "10.77.0.1", "--record", nat_rec}, 60000, &error))
                << error;
        }
        if (c.stun) {
            ASSERT_TRUE(netpeer_start_in(&stun, f.gw, "stun_responder.py", {"--bind", "10.77.0.1"}, 60000, &error))
                << error;
        }
        // An empty text becomes a null server in run_job().
        std::string stun_server = c.stun ? "10.77.0.1:" + std::to_string(stun.port) : "";

        int out[2], hold[2];
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(hold), 0);
        pid_t child = fork();
        if (child == 0) {
            close(out[0]);
            // The child must drop its own copy of the write end, or it would keep the pipe open
            // itself and never see the parent close it.
            close(hold[1]);
            run_job(f.host, stun_server, out[1], hold[0], 0);
        }
        // With the parent's write end closed, a child that dies early ends the poll at once and
        // the read comes up short, instead of waiting out the 180 s.
        close(out[1]);
        close(hold[0]);
        Result res{};
        pollfd p{out[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 180000), 1) << c.name;
        ASSERT_EQ(read(out[0], &res, sizeof res), (ssize_t)sizeof res) << c.name;
        const vnet_host_port_report &rep = res.report;
        EXPECT_EQ(rep.done, 1) << c.name;
        EXPECT_STREQ(rep.method, c.method) << c.name;
        std::string port = std::to_string(rep.port);
        if (c.endpoint_host) {
            EXPECT_EQ(std::string(rep.endpoint), std::string(c.endpoint_host) + ":" + port) << c.name;
        } else {
            EXPECT_STREQ(rep.endpoint, "") << c.name;
            EXPECT_STREQ(rep.message, k_no_address) << c.name;
        }
        if (!strcmp(c.method, "upnp")) {
            EXPECT_EQ(std::string(rep.message), "Your router forwards UDP port " + port + " (UPnP).");
        }
        if (!strcmp(c.method, "nat-pmp")) {
            EXPECT_EQ(std::string(rep.message), "Your router forwards UDP port " + port + " (NAT-PMP).");
        }
        if (!strcmp(c.method, "stun")) {
            EXPECT_LE(res.stun_ms, 1500u);
        }

        // A guest in the gateway namespace probes the host's hosting port.
        if (c.igd && !strcmp(c.igd_fault, "none")) {
            int po[2];
            ASSERT_EQ(pipe(po), 0);
            pid_t guest = fork();
            if (guest == 0) {
                close(po[0]);
                run_probe(f.gw, "10.77.0.2:" + port, po[1]);
            }
            close(po[1]);
            // Stays 9 if the guest sends nothing, which tells silence apart from a probe result.
            int probe = 9;
            pollfd pp{po[0], POLLIN, 0};
            if (poll(&pp, 1, 120000) == 1)
                (void)!read(po[0], &probe, sizeof probe);
            close(po[0]);
            // The guest inherited the write end of hold at the fork. It must be gone before the
            // parent closes its own, or the job would not notice the close.
            waitpid(guest, nullptr, 0);
            EXPECT_EQ(probe, 1);
        }
        close(hold[1]); // the job leaves: mapping removed
        int status = -1;
        // Exit code 0 means the job reached its leave call or reported a failed open; 3 means it
        // could not enter the namespace.
        waitpid(child, &status, 0);
        close(out[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        // The mapping's removal reaches the router's record before the responders stop.
        if (!strcmp(c.method, "upnp"))
            wait_for_record(igd_rec, "\"action\": \"DeletePortMapping\"");
        if (!strcmp(c.method, "nat-pmp"))
            wait_for_record(nat_rec, "\"kind\": \"delete\"");
        netpeer_stop(&igd);
        netpeer_stop(&nat);
        netpeer_stop(&stun);
        // Read after the responders have stopped, so the checks for missing entries look at
        // finished records.
        std::string igd_log = slurp(igd_rec), nat_log = slurp(nat_rec);
        if (!strcmp(c.method, "upnp")) {
            EXPECT_NE(igd_log.find("\"action\": \"AddPortMapping\""), std::string::npos);
            EXPECT_NE(igd_log.find("\"action\": \"DeletePortMapping\""), std::string::npos);
        }
        // A LOCATION or control URL naming another host than the answering router is never
        // fetched or posted to.
        if (!strcmp(c.igd_fault, "location_other")) {
            EXPECT_EQ(igd_log.find("\"kind\": \"description\""), std::string::npos);
        }
        if (!strcmp(c.igd_fault, "control_other")) {
            // The description entry shows that the job got as far as learning the control URL,
            // which gives the missing soap entry its meaning.
            EXPECT_NE(igd_log.find("\"kind\": \"description\""), std::string::npos);
            EXPECT_EQ(igd_log.find("\"kind\": \"soap\""), std::string::npos);
        }
        if (!strcmp(c.method, "nat-pmp")) {
            EXPECT_NE(nat_log.find("\"kind\": \"delete\""), std::string::npos);
        }
        unlink(igd_rec.c_str());
        unlink(nat_rec.c_str());
    }
}

TEST(ReachNetns, AllHostingPortsBusy)
{
    Fixture f;
    if (!f.ok) {
        if (f.skip.find("UNAVAILABLE") != std::string::npos)
            GTEST_SKIP() << f.skip;
        FAIL() << f.skip;
    }
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (!netpeer_enter_netns(f.host))
            _exit(3);
        // Takes ports 7777 to 7808 on every address of the host namespace. The sockets stay open
        // until the child exits, so the job meets them all busy; exit code 4 means one could not
        // be taken.
        vnet_socket held[32];
        for (int i = 0; i < 32; i++) {
            held[i] = vnet_os_socket_create_dgram();
            vnet_sockaddr a = vnet_sockaddr_ipv4(0, (uint16_t)(7777 + i));
            if (vnet_os_bind(held[i], &a) != 0)
                _exit(4);
        }
        vnet_host_port *job = nullptr;
        int r = vnet_host_port_open(&job, 0, nullptr, 1);
        (void)!write(out[1], &r, sizeof r);
        _exit(0);
    }
    close(out[1]);
    // The refusal code is -2, so a child that dies before writing leaves 0 here and fails both
    // checks.
    int r = 0;
    EXPECT_EQ(read(out[0], &r, sizeof r), (ssize_t)sizeof r);
    close(out[0]);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_EQ(r, -2);
}

} // namespace
