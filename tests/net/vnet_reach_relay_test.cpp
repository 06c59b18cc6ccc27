// Signal hold, the ICE interfaces without an agent, the host relay with a fake send and a
// settable clock, and the reachability probe answers of the port-opening job on loopback.
#include "net/link/vnet_host_ice.h"
#include "net/link/vnet_host_relay.h"
#include "net/link/vnet_ice_rtt.h"
#include "net/link/vnet_ice_state.h"
#include "net/link/vnet_ice_xfer.h"
#include "net/link/vnet_platform.h"
#include "net/link/vnet_sig_hold.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Replaces the clock for as long as the object lives; time, in milliseconds, moves only when a
// test changes now. The hook holds a pointer to this object, so it must stay in place and outlive
// the code that reads the clock. The destructor clears the hook whatever was set before, so use
// one at a time.
struct FakeClock {
    uint64_t now = 1000000;
    static uint64_t read(void *c) { return ((FakeClock *)c)->now; }
    FakeClock() { vnet_os_set_clock_hook(&FakeClock::read, this); }
    ~FakeClock() { vnet_os_set_clock_hook(nullptr, nullptr); }
};

// Sets a variable for the enclosing scope, replacing any earlier value. At the end the variable is
// removed, not set back to what it was.
struct EnvGuard {
    std::string key;
    EnvGuard(const char *k, const char *v) : key(k) { setenv(k, v, 1); }
    ~EnvGuard() { unsetenv(key.c_str()); }
};

// Stands in for the lobby connection. Each op is recorded before the answer is returned, so
// refused sends are in the list too and its size counts attempts. An answer of 0 means accepted.
// The user pointer handed over with send must be a Sent.
struct Sent {
    std::vector<std::string> ops;
    int answer = 0;
    static int send(const char *json, void *user)
    {
        Sent *s = (Sent *)user;
        s->ops.push_back(json);
        return s->answer;
    }
};

// A filled signal for the hold tests. They check counts and the value stored beside the signal, so
// only the text is left to choose.
vnet_ice_signal sig(const char *text)
{
    vnet_ice_signal s{};
    s.kind = 2;
    s.sub_index = 255;
    snprintf(s.text, sizeof s.text, "%s", text);
    return s;
}

// Checks the fixed limits of the hold, 24 signals for one id and 8 ids, and then how entries age
// and disappear.
TEST(SigHold, LimitsAndExpiry)
{
    vnet_sig_hold h{};
    vnet_ice_signal s = sig("x");
    // The index doubles as the stored value, so reading position 23 further down also shows that
    // order is kept.
    for (int i = 0; i < 24; i++)
        ASSERT_EQ(vnet_sig_hold_push(&h, "p", i, &s, 0), 0);
    // The 25th signal is refused and counted in overflow; the 24 held ones stay.
    EXPECT_EQ(vnet_sig_hold_push(&h, "p", 24, &s, 0), -1);
    EXPECT_EQ(h.overflow, 1);
    EXPECT_EQ(vnet_sig_hold_count(&h, "p"), 24);
    ASSERT_NE(vnet_sig_hold_get(&h, "p", 23), nullptr);
    EXPECT_EQ(vnet_sig_hold_get(&h, "p", 23)->value, 23);
    EXPECT_EQ(vnet_sig_hold_get(&h, "p", 24), nullptr);
    EXPECT_EQ(vnet_sig_hold_get(&h, "p", -1), nullptr);
    // Seven more ids besides "p" fill the eight places, so the next new id is refused for lack of
    // an entry, not of signals.
    for (int i = 1; i < 8; i++)
        ASSERT_EQ(vnet_sig_hold_push(&h, ("q" + std::to_string(i)).c_str(), 0, &s, 0), 0);
    EXPECT_EQ(vnet_sig_hold_push(&h, "ninth", 0, &s, 0), -1);
    EXPECT_EQ(h.overflow, 2);
    // An empty id or a null signal is refused as well.
    EXPECT_EQ(vnet_sig_hold_push(&h, "", 0, &s, 0), -1);
    EXPECT_EQ(vnet_sig_hold_push(&h, "p", 0, nullptr, 0), -1);
    vnet_sig_hold_clear(&h);
    EXPECT_EQ(vnet_sig_hold_count(&h, "p"), 0);

    // Pushed at 0 and 29 s: both gone at 30.001 s (the entry's age counts from its first push).
    ASSERT_EQ(vnet_sig_hold_push(&h, "p", 0, &s, 0), 0);
    ASSERT_EQ(vnet_sig_hold_push(&h, "p", 0, &s, 29000), 0);
    // An age of exactly 30000 ms is still within the limit; expiry starts one millisecond later.
    vnet_sig_hold_expire(&h, 30000, 30000);
    EXPECT_EQ(vnet_sig_hold_count(&h, "p"), 2);
    vnet_sig_hold_expire(&h, 30001, 30000);
    EXPECT_EQ(vnet_sig_hold_count(&h, "p"), 0);
    // An entry made after "now" never expires by it.
    ASSERT_EQ(vnet_sig_hold_push(&h, "late", 0, &s, 50000), 0);
    // Now lies 40000 ms before the push. In unsigned arithmetic the difference would wrap to a
    // huge age, and with a limit of 0 the entry would be dropped at once.
    vnet_sig_hold_expire(&h, 10000, 0);
    EXPECT_EQ(vnet_sig_hold_count(&h, "late"), 1);
    vnet_sig_hold_drop(&h, "late");
    EXPECT_EQ(vnet_sig_hold_count(&h, "late"), 0);
    // Long ids are kept at 63 characters and found again by the same text.
    std::string long_id(100, 'z');
    ASSERT_EQ(vnet_sig_hold_push(&h, long_id.c_str(), 0, &s, 0), 0);
    EXPECT_EQ(vnet_sig_hold_count(&h, long_id.c_str()), 1);
    vnet_sig_hold_clear(&h);
}

// Pins the answers callers get when no ICE agent is available: opening fails, the handle becomes
// null, and the other calls take that null handle and return fixed values.
TEST(HostIce, FixedAnswersWithoutAgent)
{
    EXPECT_EQ(vnet_host_ice_available(), 0);
    EXPECT_STREQ(vnet_ice_state_name(0), "idle");
    EXPECT_STREQ(vnet_ice_state_name(5), "failed");
    EXPECT_STREQ(vnet_ice_state_name(6), "unknown");
    EXPECT_STREQ(vnet_ice_state_name(-1), "unknown");
    // Starts as a non-null value so that the null check below proves the failed open wrote to it.
    // It must not be used before that.
    vnet_ice_rtt *rtt = (vnet_ice_rtt *)&rtt;
    EXPECT_EQ(vnet_ice_rtt_open(&rtt, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(rtt, nullptr);
    EXPECT_EQ(vnet_ice_rtt_ms(rtt), -1);
    EXPECT_EQ(vnet_ice_rtt_state(rtt), 0);
    char path[8];
    vnet_ice_rtt_selected_path(rtt, path, sizeof path);
    EXPECT_STREQ(path, "none");
    // The same trick for the transfer handle.
    vnet_ice_xfer *x = (vnet_ice_xfer *)&x;
    EXPECT_EQ(vnet_ice_xfer_open(&x, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(x, nullptr);
    // The blob is freed by the call (LeakSanitizer runs would flag it otherwise).
    EXPECT_EQ(vnet_ice_xfer_queue_blob(x, (uint8_t *)malloc(64), 64), -1);
    // A null transfer counts as idle, so code waiting for its sends to finish does not hang.
    EXPECT_EQ(vnet_ice_xfer_send_idle(x), 1);
    EXPECT_EQ(vnet_ice_xfer_take_blob(x, nullptr, nullptr), 0);
    EXPECT_EQ(vnet_ice_xfer_progress(x), -1);
    EXPECT_EQ(vnet_ice_xfer_failed(x), nullptr);
}

// Follows one hub through host mode, guest mode and inactive, checking which signals it keeps and
// when it reports a failed path.
TEST(HostIce, SignalsHeldRefusedAndGuestReport)
{
    FakeClock clock;
    vnet_host_ice *hub = vnet_host_ice_create();
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(vnet_host_ice_push_signal(hub, "g1", 1, 131, 0, "cand"), -1); // mode 0
    // Refused signals are counted, and the checks further down build on this 1.
    EXPECT_EQ(hub->rejected, 1);

    Sent sent;
    vnet_host_ice_peer peers[] = {{"host1", 0}, {"g2", 2}};
    // The input only points at the peer list and at sent, so both have to live as long as updates
    // use them.
    vnet_host_ice_input in{};
    in.active = 1;
    in.host = 1;
    in.peers = peers;
    in.peer_count = 2;
    in.send_op = &Sent::send;
    in.user = &sent;
    // The mode follows the input on each update: active with host set gives 1. Until this call the
    // hub was in mode 0 and refused signals.
    vnet_host_ice_update(hub, &in);
    EXPECT_EQ(hub->mode, 1);
    EXPECT_TRUE(sent.ops.empty()); // a host's hub reports nothing

    // Accepted are types 131, 133 and 135 with a generation up to 255 and a slot that is not
    // negative. The last two rows have a good type and fail on generation 256 and on slot -1.
    struct Case {
        int type, generation, slot;
        int result;
    } cases[] = {{131, 0, 1, 0},  {133, 1, 1, 0},  {135, 255, 1, 0}, {132, 0, 1, -1},   {134, 0, 1, -1},
                 {136, 0, 1, -1}, {130, 0, 1, -1}, {137, 0, 1, -1},  {131, 256, 1, -1}, {131, 0, -1, -1}};
    int rejected = hub->rejected;
    for (const Case &c : cases) {
        EXPECT_EQ(vnet_host_ice_push_signal(hub, "g2", c.slot, c.type, c.generation, "t"), c.result) << c.type;
        if (c.result)
            rejected++;
    }
    EXPECT_EQ(hub->rejected, rejected);
    EXPECT_EQ(vnet_host_ice_held_count(hub, "g2"), 3);
    // Position 1 is the second accepted row: type 133 is stored as kind 4, with generation 1, and
    // the slot is kept as the value.
    const vnet_sig_hold_item *item = vnet_sig_hold_get(&hub->hold, "g2", 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->signal.kind, 4);
    EXPECT_EQ(item->signal.generation, 1);
    EXPECT_EQ(item->signal.sub_index, 255);
    EXPECT_EQ(item->value, 1);

    // A 2,048-character text is held cut to 2,047.
    std::string big(2048, 'a');
    // "g3" is not in the peer list. A host holds its signal all the same.
    ASSERT_EQ(vnet_host_ice_push_signal(hub, "g3", 3, 131, 0, big.c_str()), 0);
    EXPECT_EQ(strlen(vnet_sig_hold_get(&hub->hold, "g3", 0)->signal.text), 2047u);

    // One millisecond past the 30-second limit. It is the update that clears old signals, not the
    // push or the count.
    clock.now += 30001;
    vnet_host_ice_update(hub, &in);
    EXPECT_EQ(vnet_host_ice_held_count(hub, "g2"), 0);

    // Guest: only the room host may signal; the "fail" report goes out once per entry.
    in.host = 0;
    vnet_host_ice_update(hub, &in);
    vnet_host_ice_update(hub, &in);
    ASSERT_EQ(sent.ops.size(), 1u);
    EXPECT_EQ(sent.ops[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
    // The sender is a known peer but not the host's entry, so a guest refuses it.
    EXPECT_EQ(vnet_host_ice_push_signal(hub, "g2", 2, 131, 0, "t"), -1);
    EXPECT_EQ(vnet_host_ice_push_signal(hub, "host1", 0, 131, 0, "t"), 0);
    // Going to host and back starts a new guest period, which allows one more report: two in
    // total, although update ran four times in these steps.
    in.host = 1;
    vnet_host_ice_update(hub, &in);
    in.host = 0;
    vnet_host_ice_update(hub, &in);
    EXPECT_EQ(sent.ops.size(), 2u);
    vnet_host_ice_report rep;
    vnet_host_ice_status(hub, &rep);
    EXPECT_EQ(rep.mode, 2);
    EXPECT_EQ(rep.path_reports_sent, 2);
    EXPECT_STREQ(rep.last_path_report, "fail");
    EXPECT_EQ(vnet_host_ice_peer_rtt_ms(hub, 0), -1);
    // A null input is taken as inactive and puts the hub back in mode 0.
    vnet_host_ice_update(hub, nullptr);
    EXPECT_EQ(hub->mode, 0);
    vnet_host_ice_destroy(&hub);
    EXPECT_EQ(hub, nullptr);
    // rep still holds mode 2 from the call above, so the 0 shows that a null hub clears the
    // report.
    vnet_host_ice_status(nullptr, &rep);
    EXPECT_EQ(rep.mode, 0);
}

// A UDP socket on 127.0.0.1 that the tests read and write by hand.
struct Udp {
    vnet_socket s = VNET_SOCKET_NONE;
    uint16_t port = 0;
    Udp()
    {
        s = vnet_os_socket_create_dgram();
        // Port 0 lets the system pick a free port, which is then read back from the socket.
        vnet_sockaddr a = vnet_sockaddr_ipv4(0x7F000001u, 0);
        EXPECT_EQ(vnet_os_bind(s, &a), 0);
        // count_waiting relies on this: on a blocking socket its last read would wait for ever.
        EXPECT_EQ(vnet_os_set_nonblocking(s), 0);
        vnet_sockaddr l{};
        vnet_os_local_sockaddr(s, &l);
        port = vnet_sockaddr_port(&l);
    }
    ~Udp() { vnet_os_socket_destroy(&s); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
    // Takes the waiting datagrams off the socket and returns how many there were. A second call
    // counts only what has arrived since, which the tests use to empty the socket too.
    int count_waiting()
    {
        int n = 0;
        char buf[2048];
        int wb = 0;
        while (vnet_os_recvfrom(s, buf, sizeof buf, nullptr, &wb) >= 0)
            n++;
        return n;
    }
};

// With the endpoint given by the environment the job is done as soon as it is opened, and it still
// answers probes on a real local socket.
TEST(HostPort, EnvEndpointAnswersProbes)
{
    EnvGuard env("VNET_HOST_RELAY_ENDPOINT", "198.51.100.4:7777");
    vnet_host_port *job = nullptr;
    ASSERT_EQ(vnet_host_port_open(&job, 0, nullptr, 1), 0);
    vnet_host_port_report rep;
    vnet_host_port_status(job, &rep);
    EXPECT_EQ(rep.done, 1);
    EXPECT_STREQ(rep.method, "env");
    EXPECT_STREQ(rep.endpoint, "198.51.100.4:7777");
    EXPECT_STREQ(rep.message, "Advertising VNET_HOST_RELAY_ENDPOINT (test override).");
    EXPECT_STREQ(rep.phase, "done");
    // The socket's port is found on this machine and need not be the 7777 of the advertised
    // endpoint, so the probes below use rep.port.
    ASSERT_GE(rep.port, 7777);

    Udp guest;
    vnet_sockaddr to = vnet_sockaddr_ipv4(0x7F000001u, rep.port);
    // A probe is a 17-byte prefix with its blank, then a token. The answer has a 21-byte prefix
    // and the same token, so it is 4 bytes longer: 17 + 234 = 251 gives 255. A probe of 252 bytes,
    // a missing blank or an empty token gets no answer.
    struct Case {
        std::string probe;
        int answer_len; // -1: no answer
    } cases[] = {
        {"TAVEL_HOSTPROBE1 " + std::string(234, '7'), 255}, // 251 bytes
        {"TAVEL_HOSTPROBE1 " + std::string(235, '7'), -1},  // 252 bytes
        {"TAVEL_HOSTPROBE1x123", -1},
        {"TAVEL_HOSTPROBE1 ", -1}, // 17 bytes: nothing after the blank
        {"TAVEL_HOSTPROBE1 42", 23},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(vnet_os_sendto(guest.s, c.probe.data(), c.probe.size(), &to), (int)c.probe.size());
        vnet_host_port_pump(job);
        char buf[512];
        int wb = 0;
        int n = -1;
        // Waits up to 2 s for an expected answer but only 50 ms where none should come. n stays -1
        // when nothing arrives.
        if (vnet_os_poll_recv(guest.s, c.answer_len < 0 ? 50 : 2000) == 1)
            n = vnet_os_recvfrom(guest.s, buf, sizeof buf, nullptr, &wb);
        EXPECT_EQ(n, c.answer_len) << c.probe.size();
        if (n > 0) {
            EXPECT_EQ(std::string(buf, 21) + std::string(buf + 21, (size_t)n - 21),
                      "TAVEL_HOSTPROBE1_ACK " + c.probe.substr(17));
        }
    }
    vnet_host_port_release(&job);
    EXPECT_EQ(job, nullptr);
}

// First a probe that is answered, in real time, then one against a socket that stays silent, on
// the fake clock.
TEST(HostPort, ProbeAgainstJobAndSilentTarget)
{
    EnvGuard env("VNET_HOST_RELAY_ENDPOINT", "198.51.100.4:7777");
    vnet_host_port *job = nullptr;
    ASSERT_EQ(vnet_host_port_open(&job, 0, nullptr, 1), 0);
    vnet_host_probe *probe = nullptr;
    std::string target = "127.0.0.1:" + std::to_string(job->report.port);
    ASSERT_EQ(vnet_host_probe_open(&probe, target.c_str(), 0), 0);
    int r = 0;
    // Probe and job share this thread, so they are pumped in turn: one sends, the other answers,
    // and the next round sees it. 400 rounds of 5 ms limit the wait to about 2 s.
    for (int i = 0; i < 400 && r == 0; i++) {
        r = vnet_host_probe_pump(probe);
        vnet_host_port_pump(job);
        if (r == 0)
            vnet_os_sleep_micros(5000);
    }
    EXPECT_EQ(r, 1);
    vnet_host_probe_close(&probe);
    vnet_host_port_release(&job);

    // Installed only now, because the first half depends on real time passing.
    FakeClock clock;
    Udp silent;
    ASSERT_EQ(vnet_host_probe_open(&probe, silent.endpoint().c_str(), 0), 0);
    uint64_t start = clock.now;
    int sends = 0;
    r = 0;
    // The 5000 ms limit ends the loop even if the probe never gave up.
    while (r == 0 && clock.now - start <= 5000) {
        r = vnet_host_probe_pump(probe);
        if (r == 0 && probe->sent > sends) {
            // sends still holds the number before this one, so the first send is expected at 0,
            // the second at 400 and the sixth at 2000 ms.
            EXPECT_EQ(clock.now - start, (uint64_t)sends * 400);
            sends = probe->sent;
        }
        if (r == 0)
            clock.now += 100;
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(sends, 6);
    // Six sends of 400 ms each: the probe fails one full interval after the last send, at 6 x 400
    // = 2400.
    EXPECT_EQ(clock.now - start, 2400u);
    // A real pause, since delivery on loopback does not follow the fake clock.
    vnet_os_sleep_micros(20000);
    EXPECT_EQ(silent.count_waiting(), 6);
    vnet_host_probe_close(&probe);
    // Port 0 and text without a port are refused on opening, before anything is sent.
    EXPECT_EQ(vnet_host_probe_open(&probe, "127.0.0.1:0", 0), -1);
    EXPECT_EQ(vnet_host_probe_open(&probe, "nocolon", 0), -1);
    EXPECT_EQ(vnet_host_probe_pump(nullptr), -1);
}

TEST(HostPort, AllPortsBusyGivesMinusTwo)
{
    std::vector<vnet_socket> held;
    // The 32 ports from 7777 to 7808 are the ones the job tries when no port is asked for.
    for (int p = 7777; p <= 7808; p++) {
        vnet_socket s = vnet_os_socket_create_dgram();
        vnet_sockaddr a = vnet_sockaddr_ipv4(0, (uint16_t)p);
        if (vnet_os_bind(s, &a) == 0)
            held.push_back(s);
        else
            vnet_os_socket_destroy(&s);
    }
    vnet_host_port *job = nullptr;
    // Checked only if this test holds the whole range; one port owned elsewhere might become free
    // in between. The result -2 leaves the job null.
    if (held.size() == 32) {
        EXPECT_EQ(vnet_host_port_open(&job, 0, nullptr, 0), -2);
    }
    EXPECT_EQ(job, nullptr);
    // Released before the skip, which leaves the function.
    for (vnet_socket &s : held)
        vnet_os_socket_destroy(&s);
    if (held.size() != 32)
        GTEST_SKIP() << "another program holds a port in 7777..7808";
}

// With the router steps turned off the job goes straight to STUN. The server here receives the
// requests and never answers.
TEST(HostPort, NoRouterSendsStunOnFirstPumpAndGivesUp)
{
    FakeClock clock;
    EnvGuard env("VNET_HOST_RELAY_NO_ROUTER", "1");
    Udp stun;
    vnet_host_port *job = nullptr;
    ASSERT_EQ(vnet_host_port_open(&job, 0, stun.endpoint().c_str(), 1), 0);
    EXPECT_EQ(job->phase, VNET_HP_STUN);
    // No sockets for SSDP or NAT-PMP may be open, or the job could still talk to a router.
    EXPECT_FALSE(vnet_os_socket_valid(job->ssdp_sock));
    EXPECT_FALSE(vnet_os_socket_valid(job->natpmp_sock));
    vnet_host_port_pump(job);
    ASSERT_EQ(vnet_os_poll_recv(stun.s, 2000), 1);
    // Reads the first request off the socket, so the later count covers only the repeats.
    EXPECT_EQ(stun.count_waiting(), 1);
    vnet_host_port_report rep;
    // Twenty steps of 100 ms give the job 2 s of fake time to give up.
    for (int i = 0; i < 20; i++) {
        clock.now += 100;
        vnet_host_port_pump(job);
        vnet_host_port_status(job, &rep);
        if (rep.done)
            break;
    }
    EXPECT_EQ(rep.done, 1);
    EXPECT_STREQ(rep.endpoint, "");
    EXPECT_STREQ(rep.message,
                 "Could not find a public address for this machine: the lobby server will relay the match.");
    vnet_os_sleep_micros(20000);
    // Two repeats after the first request, so three were sent in all.
    EXPECT_EQ(stun.count_waiting(), 2);
    vnet_host_port_release(&job);

    // No STUN server configured (test builds have no built-in one): the no-address sentence.
    ASSERT_EQ(vnet_host_port_open(&job, 0, nullptr, 0), 0);
    vnet_host_port_status(job, &rep);
    EXPECT_EQ(rep.done, 1);
    EXPECT_STREQ(rep.method, "");
    EXPECT_STREQ(rep.message,
                 "Could not find a public address for this machine: the lobby server will relay the match.");
    vnet_host_port_release(&job);
}

// Takes the relay through advertising, a busy port with its retry timer, and the change from host
// to guest.
TEST(HostRelay, HostAdvertisesOncePerEndpoint)
{
    FakeClock clock;
    EnvGuard env("VNET_HOST_RELAY_ENDPOINT", "198.51.100.4:7777");
    vnet_host_relay *relay = vnet_host_relay_create();
    ASSERT_NE(relay, nullptr);
    Sent sent;
    sent.answer = 1;
    vnet_host_relay_input in{};
    in.active = 1;
    in.host = 1;
    in.port = 0;
    in.send = &Sent::send;
    in.user = &sent;
    vnet_host_relay_update(relay, &in);
    vnet_host_relay_update(relay, &in);
    ASSERT_EQ(sent.ops.size(), 2u); // refused sends are tried again
    sent.answer = 0;
    // The first of these updates is accepted and the second stays silent, so the count goes from 2
    // to 3 only.
    vnet_host_relay_update(relay, &in);
    vnet_host_relay_update(relay, &in);
    ASSERT_EQ(sent.ops.size(), 3u);
    EXPECT_EQ(sent.ops[2], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"198.51.100.4:7777\"}");
    vnet_host_relay_report rep;
    vnet_host_relay_status(relay, &rep);
    EXPECT_EQ(rep.mode, 1);
    EXPECT_STREQ(rep.last_advertised, "198.51.100.4:7777");
    EXPECT_STREQ(rep.port_status.method, "env");
    uint16_t port = rep.port_status.port;

    // Busy hosting port: retried every 5 s with the sentence.
    vnet_host_relay_release_port(relay);
    vnet_socket busy = vnet_os_socket_create_dgram();
    vnet_sockaddr a = vnet_sockaddr_ipv4(0, port);
    ASSERT_EQ(vnet_os_bind(busy, &a), 0);
    in.port = port;
    vnet_host_relay_update(relay, &in);
    vnet_host_relay_status(relay, &rep);
    EXPECT_EQ(rep.port_status.message, "UDP port " + std::to_string(port) + " is in use; retrying.");
    // The port is free from here on, so only the 5000 ms timer keeps the relay from opening its
    // job at the next update.
    vnet_os_socket_destroy(&busy);
    clock.now += 4999;
    vnet_host_relay_update(relay, &in);
    EXPECT_EQ(relay->job, nullptr);
    // 4999 + 1 reaches the 5000 ms exactly, and that is enough for the retry.
    clock.now += 1;
    vnet_host_relay_update(relay, &in);
    EXPECT_NE(relay->job, nullptr);

    // Host turned guest keeps its port status; only the advertised endpoint is emptied.
    in.host = 0;
    vnet_host_relay_update(relay, &in);
    vnet_host_relay_status(relay, &rep);
    EXPECT_EQ(rep.mode, 2);
    EXPECT_STREQ(rep.port_status.method, "env");
    EXPECT_STREQ(rep.last_advertised, "");
    EXPECT_EQ(relay->job, nullptr);
    vnet_host_relay_destroy(&relay);
    EXPECT_EQ(relay, nullptr);
    // A null relay clears the whole report, including the port left from before.
    vnet_host_relay_status(nullptr, &rep);
    EXPECT_EQ(rep.mode, 0);
    EXPECT_EQ(rep.port_status.port, 0);
}

// Covers the guest side: repeated failures, a cleared report, a changed target, and a host that
// answers.
TEST(HostRelay, GuestReportsFailDirectAndTargetChange)
{
    FakeClock clock;
    Udp silent;
    std::string target = silent.endpoint();
    vnet_host_relay *relay = vnet_host_relay_create();
    Sent sent;
    vnet_host_relay_input in{};
    in.active = 1;
    in.host = 0;
    // Only a pointer is passed, so the string must stay alive while the input is in use.
    in.probe_target = target.c_str();
    in.send = &Sent::send;
    in.user = &sent;

    // path_cleared before any report changes nothing.
    vnet_host_relay_path_cleared(relay);
    std::vector<uint64_t> fail_times;
    uint64_t start = clock.now;
    // 600 steps of 100 ms cover 60 s; the third failure is due after about 2500 + 2 x 22400 =
    // 47300 ms.
    for (int step = 0; step < 600 && fail_times.size() < 3; step++) {
        size_t before = sent.ops.size();
        vnet_host_relay_update(relay, &in);
        if (sent.ops.size() > before) {
            EXPECT_EQ(sent.ops.back(), "{\"op\":\"path_report\",\"path\":\"fail\"}");
            fail_times.push_back(clock.now - start);
        }
        clock.now += 100;
    }
    ASSERT_EQ(fail_times.size(), 3u);
    // The probe opens on the first update and sends first on the next one, 100 ms later.
    EXPECT_EQ(fail_times[0], 100u + 2400u);
    // From one failure to the next 2400 ms go to the probe itself, which leaves a pause of about
    // 20000. The margin of 200 allows for the 100 ms steps.
    EXPECT_NEAR((double)(fail_times[1] - fail_times[0]), 22400.0, 200.0);
    EXPECT_NEAR((double)(fail_times[2] - fail_times[1]), 22400.0, 200.0);
    silent.count_waiting();

    // path_cleared after a report: the next update probes at once.
    vnet_host_relay_path_cleared(relay);
    vnet_host_relay_report rep;
    vnet_host_relay_status(relay, &rep);
    EXPECT_STREQ(rep.last_path_report, "");
    vnet_host_relay_update(relay, &in);
    EXPECT_EQ(relay->probe_running, 1);

    // A changed target drops the running probe without a report.
    Udp other;
    std::string target2 = other.endpoint();
    in.probe_target = target2.c_str();
    size_t before = sent.ops.size();
    vnet_host_relay_update(relay, &in);
    EXPECT_EQ(sent.ops.size(), before);
    EXPECT_STREQ(relay->probe_target, target2.c_str());
    EXPECT_EQ(relay->probe_running, 1);
    // The new probe is open but has not sent yet; that happens on the next update.
    EXPECT_EQ(relay->probe->sent, 0);

    // A host that answers: "direct", then the next probe 45 s later.
    EnvGuard env("VNET_HOST_RELAY_ENDPOINT", "198.51.100.4:7777");
    vnet_host_port *job = nullptr;
    ASSERT_EQ(vnet_host_port_open(&job, 0, nullptr, 1), 0);
    std::string host_ep = "127.0.0.1:" + std::to_string(job->report.port);
    in.probe_target = host_ep.c_str();
    before = sent.ops.size();
    // The fake clock stands still here, so the probe cannot run out of time. The real pauses only
    // let the datagrams travel.
    for (int i = 0; i < 400 && sent.ops.size() == before; i++) {
        vnet_host_relay_update(relay, &in);
        vnet_host_port_pump(job);
        vnet_os_sleep_micros(2000);
    }
    ASSERT_EQ(sent.ops.size(), before + 1);
    EXPECT_EQ(sent.ops.back(), "{\"op\":\"path_report\",\"path\":\"direct\"}");
    // Can be compared exactly because the clock has not moved since the report.
    EXPECT_EQ(relay->next_probe, clock.now + 45000);
    vnet_host_relay_status(relay, &rep);
    EXPECT_STREQ(rep.last_path_report, "direct");
    // Three failures and one success. path_cleared emptied the text of the last report but did not
    // touch this count.
    EXPECT_EQ(rep.path_reports_sent, 4);
    // path_cleared in host mode changes nothing.
    in.host = 1;
    vnet_host_relay_path_cleared(relay);
    vnet_host_port_release(&job);
    // An inactive input takes the relay back to mode 0.
    in.active = 0;
    vnet_host_relay_update(relay, &in);
    EXPECT_EQ(relay->mode, 0);
    vnet_host_relay_destroy(&relay);
}

} // namespace
