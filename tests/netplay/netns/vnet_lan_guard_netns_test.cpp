// Hostile peers on a real link: in the namespace fixture's lan1 (10.78.0.1) a host and in lan2
// (10.78.0.2, plus 10.78.0.3 added by the test) a guesser of Direct IP passwords, a flood of
// fake beacons and an honest guest. Each side runs in a forked child inside its namespace and
// reports through a pipe; every loop is bounded and the namespaces vanish with the fixture.
// Skipped where namespaces cannot be made.
#include "netplay/lan/vnet_lan_beacon.h"
#include "netplay/lan/vnet_lan_direct.h"

#include "net/link/vnet_platform.h"
#include "support/netpeer_process.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// Runs fn(out_fd) in a forked child inside the namespace (after `setup`, a shell command run
// there); the child writes its result record to out_fd.
pid_t spawn_in(const std::string &ns, const char *setup, const std::function<void(int)> &fn, int *read_fd)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (!netpeer_enter_netns(ns))
            _exit(3);
        if (setup && system(setup) != 0)
            _exit(4);
        fn(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    *read_fd = fds[0];
    return pid;
}

template <typename T>
bool collect(pid_t pid, int fd, T *out)
{
    ssize_t got = read(fd, out, sizeof *out);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == (ssize_t)sizeof *out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct LanGuardNetns : testing::Test {
    netpeer_process fx;
    std::string lan1, lan2;
    void SetUp() override
    {
        std::string error;
        if (!netpeer_start(&fx, "netns_fixture.py", {}, 20000, &error)) {
            if (error.find("UNAVAILABLE") != std::string::npos)
                GTEST_SKIP() << error;
            FAIL() << error;
        }
        lan1 = fx.fields["lan1"];
        lan2 = fx.fields["lan2"];
    }
    void TearDown() override { netpeer_stop(&fx); }
};

const char k_route[] = "PATH=/usr/sbin:/sbin:/usr/bin:/bin ip route replace default dev lan0";

struct HostResult {
    int32_t seated; // 1 when the honest guest took the seat
    char guest_name[64];
    int32_t notices; // lines the host's room was told
    char first_notice[256];
    uint64_t ignored; // JOIN_REQs of the guesser left unread
};

struct GuesserResult {
    int32_t sent;      // JOIN_REQs sent
    int32_t answers;   // JOIN_NAKs received
    int32_t accepted;  // JOIN_OKs received
    int32_t honest_rc; // the honest guest's join result from 10.78.0.3
};

TEST_F(LanGuardNetns, DirectIpPasswordGuessingIsSlowedDown)
{
    int host_fd = -1, guess_fd = -1;
    pid_t host = spawn_in(
        lan1, nullptr,
        [](int out) {
            HostResult res{};
            vnet_lan_direct_host *h = nullptr;
            vnet_lan_lobby_room room{};
            snprintf(room.game, sizeof room.game, "Zorvan 4");
            snprintf(room.version, sizeof room.version, "1.2.0");
            snprintf(room.title, sizeof room.title, "Locked");
            snprintf(room.endpoint, sizeof room.endpoint, "10.78.0.1:7777");
            snprintf(room.host_name, sizeof room.host_name, "Ada");
            snprintf(room.password, sizeof room.password, "4711");
            room.input_delay = 2;
            if (vnet_lan_direct_host_open(&h, "0.0.0.0:7777", &room) != 0)
                _exit(5);
            const uint64_t start = vnet_os_monotonic_ms();
            while (vnet_os_monotonic_ms() - start < 12000 && !room.guest_name[0]) {
                vnet_os_poll_recv(h->sock, 5);
                vnet_lan_direct_host_pump(h, &room, nullptr);
                vnet_lan_direct_chat_line line;
                while (vnet_lan_direct_host_take_chat(h, &line))
                    if (res.notices++ == 0)
                        snprintf(res.first_notice, sizeof res.first_notice, "%s", line.text);
            }
            res.seated = room.guest_name[0] != 0;
            snprintf(res.guest_name, sizeof res.guest_name, "%s", room.guest_name);
            for (const vnet_lan_direct_guesses &g : h->guesses)
                res.ignored += g.ignored;
            vnet_lan_direct_host_close(&h);
            (void)!write(out, &res, sizeof res);
        },
        &host_fd);
    ASSERT_GT(host, 0);
    const std::string setup =
        std::string(k_route) + " && PATH=/usr/sbin:/sbin:/usr/bin:/bin ip addr add 10.78.0.3/24 dev lan0";
    pid_t guesser = spawn_in(
        lan2, setup.c_str(),
        [](int out) {
            GuesserResult res{};
            vnet_socket s = vnet_os_socket_create_dgram();
            vnet_sockaddr at = vnet_sockaddr_ipv4(0x0A4E0002u, 0), host = vnet_sockaddr_ipv4(0x0A4E0001u, 7777);
            if (vnet_os_bind(s, &at) != 0 || vnet_os_set_nonblocking(s) != 0)
                _exit(5);
            vnet_os_sleep_micros(300000); // the host is up
            // Three seconds of guessing, as fast as the link takes it (every code but the right one).
            const uint64_t start = vnet_os_monotonic_ms();
            for (int code = 0; code < 10000 && vnet_os_monotonic_ms() - start < 3000; code++) {
                if (code == 4711)
                    continue;
                char req[128];
                int n = snprintf(req, sizeof req, "VNETDJ1\nJOIN_REQ\nZorvan 4\n1.2.0\n%04d\nEve\n", code);
                if (vnet_os_sendto(s, req, (size_t)n, &host) == n)
                    res.sent++;
                for (int k = 0; k < 64; k++) {
                    char buf[2048];
                    int would_block = 0;
                    int got = vnet_os_recvfrom(s, buf, sizeof buf - 1, nullptr, &would_block);
                    if (got < 0)
                        break;
                    buf[got] = 0;
                    res.answers += strstr(buf, "JOIN_NAK") != nullptr;
                    res.accepted += strstr(buf, "JOIN_OK") != nullptr;
                }
                vnet_os_sleep_micros(300);
            }
            vnet_os_socket_destroy(&s);
            // An honest guest at another address of the same network joins at once.
            vnet_lan_lobby_room room{};
            vnet_lan_direct_guest *g = nullptr;
            res.honest_rc = vnet_lan_direct_guest_join("10.78.0.1:7777", "Zorvan 4", "1.2.0", "4711", "Bo",
                                                       "10.78.0.3:0", 3000, &room, &g);
            vnet_lan_direct_guest_close(&g);
            (void)!write(out, &res, sizeof res);
        },
        &guess_fd);
    ASSERT_GT(guesser, 0);
    GuesserResult guess{};
    HostResult hosted{};
    EXPECT_TRUE(collect(guesser, guess_fd, &guess));
    EXPECT_TRUE(collect(host, host_fd, &hosted));
    printf("guesses sent %d, answered %d, left unread by the host %llu\n", guess.sent, guess.answers,
           (unsigned long long)hosted.ignored);
    EXPECT_GE(guess.sent, 1000) << "the guesser had its chance";
    EXPECT_LE(guess.answers, 10) << "after three free guesses the answers come slower and slower";
    EXPECT_EQ(guess.accepted, 0);
    EXPECT_EQ(guess.honest_rc, 0) << "another address is not held up";
    EXPECT_EQ(hosted.seated, 1);
    EXPECT_STREQ(hosted.guest_name, "Bo");
    EXPECT_GE(hosted.notices, 1);
    EXPECT_NE(strstr(hosted.first_notice, "wrong Direct IP passwords from 10.78.0.2"), nullptr) << hosted.first_notice;
}

struct ListenerResult {
    int32_t samples;         // looks at the list after the real room was first heard
    int32_t real_listed;     // of them, with the real room listed at its own endpoint
    int32_t redirected;      // of them, with its id leading elsewhere
    int32_t most_from_flood; // the most rooms of the flooding address listed at once
    int32_t flood_sent;
};

TEST_F(LanGuardNetns, ABeaconFloodHidesNoRealRoom)
{
    int pub_fd = -1, listen_fd = -1;
    pid_t publisher = spawn_in(
        lan1, k_route,
        [](int out) {
            vnet_lan_beacon *p = nullptr;
            if (vnet_lan_beacon_publish_open(&p, 0) != 0)
                _exit(5);
            vnet_lan_beacon_room r{};
            snprintf(r.id, sizeof r.id, "lan:10.78.0.1:7777");
            snprintf(r.endpoint, sizeof r.endpoint, "10.78.0.1:7777");
            snprintf(r.game, sizeof r.game, "Zorvan 4");
            snprintf(r.name, sizeof r.name, "Real room");
            r.players = 1;
            r.seats = 2;
            vnet_lan_beacon_publish_set_room(p, &r);
            const uint64_t start = vnet_os_monotonic_ms();
            while (vnet_os_monotonic_ms() - start < 5500) {
                vnet_lan_beacon_publish_tick(p);
                vnet_os_sleep_micros(20000);
            }
            vnet_lan_beacon_close(&p);
            int32_t done = 1;
            (void)!write(out, &done, sizeof done);
        },
        &pub_fd);
    ASSERT_GT(publisher, 0);
    pid_t listener = spawn_in(
        lan2, k_route,
        [](int out) {
            ListenerResult res{};
            vnet_lan_beacon *l = nullptr;
            if (vnet_lan_beacon_listen_open(&l, 0) != 0)
                _exit(5);
            vnet_socket f = vnet_os_socket_create_dgram();
            vnet_sockaddr at = vnet_sockaddr_ipv4(0x0A4E0002u, 0),
                          to = vnet_sockaddr_ipv4(0x0A4E0002u, VNET_LAN_BEACON_PORT);
            if (vnet_os_bind(f, &at) != 0)
                _exit(6);
            const uint64_t start = vnet_os_monotonic_ms();
            bool heard = false;
            // 200 fake announces a second (four every 20 ms) for five seconds: new rooms at the
            // flooder's own address by the hundred, the real room's id pointed at the flooder, and
            // rooms claimed at the real host's address.
            for (int round = 0; vnet_os_monotonic_ms() - start < 5000; round++) {
                for (int k = 0; k < 4; k++) {
                    char d[256];
                    int n = 0, i = round * 4 + k;
                    if (k == 0)
                        n = snprintf(d, sizeof d,
                                     "VNETBC1\nANNOUNCE\nlan:10.78.0.2:%d\n10.78.0.2:%d\nZorvan 4\n\nFake %d\n",
                                     1024 + i, 1024 + i, i);
                    else if (k == 1)
                        n = snprintf(d, sizeof d,
                                     "VNETBC1\nANNOUNCE\nlan:10.78.0.1:7777\n10.78.0.2:7777\nZorvan 4\n\nReal room\n");
                    else if (k == 2)
                        n = snprintf(d, sizeof d,
                                     "VNETBC1\nANNOUNCE\nlan:10.78.0.1:%d\n10.78.0.1:%d\nZorvan 4\n\nFake %d\n",
                                     2000 + i, 2000 + i, i);
                    else
                        n = snprintf(d, sizeof d,
                                     "VNETBC1\nANNOUNCE\nlan:10.78.0.2:%d\n10.78.0.2:%d\nZorvan 4\n\nFake %d\n",
                                     9000 + i, 9000 + i, i);
                    if (vnet_os_sendto(f, d, (size_t)n, &to) == n)
                        res.flood_sent++;
                }
                vnet_lan_beacon_listen_pump(l);
                char endpoint[64];
                bool real = vnet_lan_beacon_lookup(l, "lan:10.78.0.1:7777", endpoint, sizeof endpoint) == 1;
                heard |= real;
                if (heard) {
                    res.samples++;
                    res.real_listed += real && strcmp(endpoint, "10.78.0.1:7777") == 0;
                    res.redirected += real && strcmp(endpoint, "10.78.0.1:7777") != 0;
                    int from_flood = 0;
                    for (int n2 = 0; n2 < vnet_lan_beacon_count(l); n2++) {
                        vnet_lan_beacon_room r{};
                        if (vnet_lan_beacon_get(l, n2, &r) && strncmp(r.endpoint, "10.78.0.2:", 10) == 0)
                            from_flood++;
                    }
                    if (from_flood > res.most_from_flood)
                        res.most_from_flood = from_flood;
                }
                vnet_os_sleep_micros(20000);
            }
            vnet_os_socket_destroy(&f);
            vnet_lan_beacon_close(&l);
            (void)!write(out, &res, sizeof res);
        },
        &listen_fd);
    ASSERT_GT(listener, 0);
    ListenerResult res{};
    int32_t done = 0;
    EXPECT_TRUE(collect(listener, listen_fd, &res));
    EXPECT_TRUE(collect(publisher, pub_fd, &done));
    printf("flood %d announces; %d looks: real room listed in %d, redirected in %d; flood rooms held at most %d\n",
           res.flood_sent, res.samples, res.real_listed, res.redirected, res.most_from_flood);
    EXPECT_GE(res.flood_sent, 600);
    ASSERT_GE(res.samples, 50) << "the real room was heard";
    EXPECT_GE(res.real_listed * 100, res.samples * 95) << "the flood does not push the real room out";
    EXPECT_EQ(res.redirected, 0) << "its id always leads to the real host";
    EXPECT_LE(res.most_from_flood, VNET_LAN_BEACON_PER_SENDER);
}

} // namespace
