// LAN beacons: the private-endpoint rule, the announce format, the listener's table (fresh
// window, replacement of the room heard longest ago) and its socket on loopback. Publishing
// sends broadcasts, so its sending side is tested only inside the namespace test.
#include "netplay/vnet_lan_beacon.h"

#include "net/vnet_platform.h"

#include "lan_test_util.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

std::string announce(const char *id, const char *endpoint, const char *rest = "Zorvan 4\n1.2.0\nRoom\npw=1 players=1 max=2 started=0\n")
{
    return std::string("VNETBC1\nANNOUNCE\n") + id + "\n" + endpoint + "\n" + rest;
}

TEST(LanBeacon, PrivateEndpointTable)
{
    const struct {
        const char *text;
        int ok;
    } cases[] = {
        {"192.168.1.5:7777", 1}, {"172.31.0.1:1", 1},      {"10.0.0.1:65535", 1},   {"172.16.0.1:7777", 1},
        {"172.32.0.1:7777", 0},  {"172.15.255.255:7777", 0}, {"127.0.0.1:7777", 0}, {"8.8.8.8:7777", 0},
        {"192.169.0.1:7777", 0}, {"192.168.1.5:0", 0},     {"192.168.1.5:70000", 0}, {"192.168.1.5:7777x", 0},
        {"192.168.1.5:7777 ", 0}, {"192.168.1.5", 0},       {":7777", 0},             {"192.168.1.5:", 0},
        {"192.168.1.256:7777", 0}, {"192.168.1:7777", 0},   {" 192.168.1.5:7777", 0}, {"192.168.-1.5:7777", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vnet_lan_beacon_private_endpoint(c.text), c.ok) << c.text;
    EXPECT_EQ(vnet_lan_beacon_private_endpoint(nullptr), 0);
}

TEST(LanBeacon, AnnounceFormat)
{
    vnet_lan_beacon_room room{};
    snprintf(room.id, sizeof room.id, "lan:192.168.1.5:7777");
    snprintf(room.endpoint, sizeof room.endpoint, "192.168.1.5:7777");
    snprintf(room.game, sizeof room.game, "Zorvan\r4");
    snprintf(room.version, sizeof room.version, "1.2.0");
    snprintf(room.name, sizeof room.name, "Friday\nnight");
    room.password = 5;
    room.players = 1;
    room.seats = 2;
    room.started = 3;
    char buf[512];
    int n = vnet_lan_beacon_format_announce(&room, buf, sizeof buf);
    const std::string want = "VNETBC1\nANNOUNCE\nlan:192.168.1.5:7777\n192.168.1.5:7777\nZorvan 4\n1.2.0\n"
                             "Friday night\npw=1 players=1 max=2 started=1\n";
    ASSERT_EQ(n, (int)want.size());
    EXPECT_EQ(std::string(buf, n), want);

    EXPECT_EQ(vnet_lan_beacon_format_announce(&room, buf, 31), -1);
    EXPECT_EQ(vnet_lan_beacon_format_announce(&room, buf, 40), -1) << "does not fit";
    vnet_lan_beacon_room bad = room;
    bad.id[0] = 0;
    EXPECT_EQ(vnet_lan_beacon_format_announce(&bad, buf, sizeof buf), -1);
    bad = room;
    snprintf(bad.endpoint, sizeof bad.endpoint, "127.0.0.1:7777");
    EXPECT_EQ(vnet_lan_beacon_format_announce(&bad, buf, sizeof buf), -1);

    // Every field at its longest still fits the 511 bytes a listener reads.
    vnet_lan_beacon_room big{};
    memset(big.id, 'i', sizeof big.id);
    snprintf(big.endpoint, sizeof big.endpoint, "192.168.100.100:65535");
    memset(big.game, 'g', sizeof big.game);
    memset(big.version, 'v', sizeof big.version);
    memset(big.name, 'n', sizeof big.name);
    big.players = big.seats = -2147483647;
    n = vnet_lan_beacon_format_announce(&big, buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_LE(n, 511);
}

TEST(LanBeacon, InjectTable)
{
    LanClock clock;
    vnet_lan_beacon b{};
    b.sock = VNET_SOCKET_NONE;
    const struct {
        const char *name;
        std::string data;
        int accepted;
    } cases[] = {
        {"good", announce("a", "192.168.1.5:7777"), 1},
        {"wrong magic", "VNETBC2\nANNOUNCE\nb\n192.168.1.5:7777\n", 0},
        {"wrong kind", "VNETBC1\nLEAVE\nb\n192.168.1.5:7777\n", 0},
        {"empty id", announce("", "192.168.1.5:7777"), 0},
        {"loopback endpoint", announce("b", "127.0.0.1:7777"), 0},
        {"public endpoint", announce("b", "203.0.113.7:7777"), 0},
        {"no endpoint line", "VNETBC1\nANNOUNCE\nb\n", 0},
        {"empty", "", 0},
        {"CRLF lines", "VNETBC1\r\nANNOUNCE\r\nc\r\n10.1.2.3:9\r\n", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vnet_lan_beacon_listen_inject(&b, c.data.data(), c.data.size()), c.accepted) << c.name;
    EXPECT_EQ(vnet_lan_beacon_count(&b), 2);

    // No line 8, or a broken one: accepted with zeros.
    const std::string partial[] = {announce("p", "10.0.0.9:1", "G\nV\nN\n"),
                                   announce("q", "10.0.0.9:2", "G\nV\nN\npw=1 players=x max=2 started=1\n"),
                                   announce("r", "10.0.0.9:3", "")};
    for (const std::string &d : partial) {
        ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, d.data(), d.size()), 1);
        vnet_lan_beacon_room got{};
        ASSERT_EQ(vnet_lan_beacon_get(&b, vnet_lan_beacon_count(&b) - 1, &got), 1);
        EXPECT_EQ(got.password + got.players + got.seats + got.started, 0) << d;
    }
    vnet_lan_beacon_room got{};
    ASSERT_EQ(vnet_lan_beacon_get(&b, 0, &got), 1);
    EXPECT_STREQ(got.game, "Zorvan 4");
    EXPECT_STREQ(got.name, "Room");
    EXPECT_EQ(got.password, 1);
    EXPECT_EQ(got.seats, 2);

    // Over-long: only 511 bytes count, so a line 8 past them is missing.
    std::string longer = announce("long", "10.0.0.1:5", (std::string(480, 'n') + "\npw=1 players=2 max=2 started=0\n").c_str());
    ASSERT_GT(longer.size(), 511u);
    ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, longer.data(), longer.size()), 1);
    char endpoint[64];
    ASSERT_EQ(vnet_lan_beacon_lookup(&b, "long", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "10.0.0.1:5");

    // The same id overwrites its entry.
    const int before = vnet_lan_beacon_count(&b);
    std::string again = announce("a", "192.168.1.6:7777");
    ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, again.data(), again.size()), 1);
    EXPECT_EQ(vnet_lan_beacon_count(&b), before);
    ASSERT_EQ(vnet_lan_beacon_lookup(&b, "a", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "192.168.1.6:7777");
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "a", endpoint, 5), 0) << "an endpoint that does not fit";
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "zz", endpoint, sizeof endpoint), 0);
}

TEST(LanBeacon, FreshWindowAndThe33rdRoom)
{
    LanClock clock;
    vnet_lan_beacon b{};
    b.sock = VNET_SOCKET_NONE;
    lan_now = 50000;
    for (int i = 0; i < 32; i++) {
        char id[16], ep[32];
        snprintf(id, sizeof id, "r%d", i);
        snprintf(ep, sizeof ep, "10.0.0.%d:7777", i + 1);
        std::string d = announce(id, ep);
        ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, d.data(), d.size()), 1);
        lan_now += 10;
    }
    EXPECT_EQ(b.filled, 32);
    // r5 is heard again, so r0 is now the one heard longest ago.
    std::string r5 = announce("r5", "10.0.0.6:7777");
    ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, r5.data(), r5.size()), 1);
    std::string r33 = announce("r33", "10.0.1.1:7777");
    ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, r33.data(), r33.size()), 1);
    EXPECT_EQ(b.filled, 32);
    char ep[64];
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "r0", ep, sizeof ep), 0);
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "r33", ep, sizeof ep), 1);
    EXPECT_STREQ(b.entries[0].room.id, "r33") << "the replaced entry keeps its place";
    EXPECT_EQ(vnet_lan_beacon_count(&b), 32);

    // r1 was heard at 50010; 5000 ms later it still counts, at 5001 it is gone everywhere.
    const uint64_t r1_heard = 50010;
    lan_now = r1_heard + 5000;
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "r1", ep, sizeof ep), 1);
    const int with_r1 = vnet_lan_beacon_count(&b);
    lan_now = r1_heard + 5001;
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "r1", ep, sizeof ep), 0);
    EXPECT_EQ(vnet_lan_beacon_count(&b), with_r1 - 1);
    for (int n = 0; n < 32; n++) {
        vnet_lan_beacon_room room{};
        if (!vnet_lan_beacon_get(&b, n, &room))
            break;
        EXPECT_STRNE(room.id, "r1");
    }
    vnet_lan_beacon_room room{};
    EXPECT_EQ(vnet_lan_beacon_get(&b, with_r1 - 1, &room), 0);
    EXPECT_EQ(vnet_lan_beacon_get(&b, -1, &room), 0);
}

TEST(LanBeacon, ListenerOnLoopbackAndPublisherRules)
{
    // A free port from the system, then the listener on it.
    const uint16_t port = lan_free_port();

    vnet_lan_beacon *l = nullptr;
    ASSERT_EQ(vnet_lan_beacon_listen_open(&l, port), 0);
    vnet_socket s = vnet_os_socket_create_dgram();
    ASSERT_TRUE(vnet_os_socket_valid(s));
    vnet_sockaddr to = vnet_sockaddr_ipv4(0x7F000001, port);
    const std::string datagrams[] = {announce("x", "192.168.7.7:7777"), "junk", std::string(2000, 'z'),
                                     announce("y", "10.9.9.9:1")};
    for (const std::string &d : datagrams)
        ASSERT_EQ(vnet_os_sendto(s, d.data(), d.size(), &to), (int)d.size());
    int accepted = 0;
    for (int i = 0; i < 200 && accepted < 2; i++) {
        vnet_os_poll_recv(l->sock, 10);
        accepted += vnet_lan_beacon_listen_pump(l);
    }
    EXPECT_EQ(accepted, 2);
    EXPECT_EQ(vnet_lan_beacon_count(l), 2);
    EXPECT_EQ(vnet_lan_beacon_publish_tick(l), -1) << "a listener does not publish";
    EXPECT_EQ(vnet_lan_beacon_publish_set(l, "x", "10.0.0.1:1", "g"), -1);
    vnet_os_socket_destroy(&s);

    vnet_lan_beacon *p = nullptr;
    ASSERT_EQ(vnet_lan_beacon_publish_open(&p, 0), 0);
    EXPECT_EQ(p->port, VNET_LAN_BEACON_PORT);
    EXPECT_EQ(vnet_lan_beacon_listen_pump(p), 0);
    EXPECT_EQ(vnet_lan_beacon_listen_inject(p, datagrams[0].data(), datagrams[0].size()), 0);
    EXPECT_EQ(vnet_lan_beacon_count(p), 0);
    // Refused rooms leave the publisher silent; with no room a tick sends nothing.
    EXPECT_EQ(vnet_lan_beacon_publish_set(p, "lan:127.0.0.1:7777", "127.0.0.1:7777", "g"), -1);
    EXPECT_EQ(p->room.id[0], 0);
    EXPECT_EQ(vnet_lan_beacon_publish_set(p, "", "10.0.0.1:7777", "g"), -1);
    EXPECT_EQ(vnet_lan_beacon_publish_tick(p), 0);
    vnet_lan_beacon_close(&p);
    EXPECT_EQ(p, nullptr);
    vnet_lan_beacon_close(&p);
    vnet_lan_beacon_close(&l);
    vnet_lan_beacon_close(nullptr);
    EXPECT_EQ(vnet_lan_beacon_publish_open(nullptr, 0), -1);
}

} // namespace
