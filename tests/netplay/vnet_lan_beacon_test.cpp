// LAN beacons: the private-endpoint rule, the announce format, the listener's table (fresh
// window, replacement, what a sender may announce) and its socket on loopback. Publishing
// sends broadcasts, so its sending side is tested only inside the namespace test.
#include "netplay/lan/vnet_lan_beacon.h"

#include "net/link/vnet_platform.h"

#include "lan_test_util.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// Builds the raw text of a datagram line by line: magic, kind, id, endpoint, then rest, which by
// default holds game, version, room name and the state line. The id and the endpoint are separate
// arguments so that a test can make them disagree; room_at is the variant in which they agree.
std::string announce(const char *id, const char *endpoint,
                     const char *rest = "Zorvan 4\n1.2.0\nRoom\npw=1 players=1 max=2 started=0\n")
{
    return std::string("VNETBC1\nANNOUNCE\n") + id + "\n" + endpoint + "\n" + rest;
}

// The announce of the room a host at endpoint publishes: its id is "lan:" and the endpoint.
std::string room_at(const char *endpoint, const char *rest = "Zorvan 4\n1.2.0\nRoom\npw=1 players=1 max=2 started=0\n")
{
    return announce(("lan:" + std::string(endpoint)).c_str(), endpoint, rest);
}

uint32_t host_of(const char *dotted)
{
    unsigned a, b, c, d;
    sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(LanBeacon, PrivateEndpointTable)
{
    const struct {
        const char *text;
        int ok;
    } cases[] = {
        {"192.168.1.5:7777", 1},  {"172.31.0.1:1", 1},       {"10.0.0.1:65535", 1},
        {"172.16.0.1:7777", 1},   {"172.32.0.1:7777", 0},    {"172.15.255.255:7777", 0},
        {"127.0.0.1:7777", 0},    {"8.8.8.8:7777", 0},       {"192.169.0.1:7777", 0},
        {"192.168.1.5:0", 0},     {"192.168.1.5:70000", 0},  {"192.168.1.5:7777x", 0},
        {"192.168.1.5:7777 ", 0}, {"192.168.1.5", 0},        {":7777", 0},
        {"192.168.1.5:", 0},      {"192.168.1.256:7777", 0}, {"192.168.1:7777", 0},
        {" 192.168.1.5:7777", 0}, {"192.168.-1.5:7777", 0},  {"", 0},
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
    // The carriage return here and the newline in the name must each come out as a space. The
    // format has one field per line, so a break kept inside a field would push every later field
    // down a line for the reader.
    snprintf(room.game, sizeof room.game, "Zorvan\r4");
    snprintf(room.version, sizeof room.version, "1.2.0");
    snprintf(room.name, sizeof room.name, "Friday\nnight");
    // The flags are deliberately neither 0 nor 1: password 5 is written as pw=1 and started 3 as
    // started=1, while players and seats go out as the numbers they are.
    room.password = 5;
    room.players = 1;
    room.seats = 2;
    room.started = 3;
    char buf[512];
    int n = vnet_lan_beacon_format_announce(&room, buf, sizeof buf);
    const std::string want = "VNETBC1\nANNOUNCE\nlan:192.168.1.5:7777\n192.168.1.5:7777\nZorvan 4\n1.2.0\n"
                             "Friday night\npw=1 players=1 max=2 started=1\n";
    // This has to be an ASSERT: with a return of -1 the next line would build a string from a
    // negative length.
    ASSERT_EQ(n, (int)want.size());
    EXPECT_EQ(std::string(buf, n), want);

    // The full text is 114 bytes, so neither 31 nor 40 can hold it. At 40 the cut would fall just
    // inside the endpoint line, since the first three lines take 38 bytes; the answer is -1 and
    // not a shortened announce.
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
    // memset fills the whole array and leaves no terminating zero, so the formatter has to stop at
    // the field's size. An id of plain 'i' characters is also formatted without complaint: that
    // the id matches the endpoint is checked on the listening side, not here.
    memset(big.id, 'i', sizeof big.id);
    snprintf(big.endpoint, sizeof big.endpoint, "192.168.100.100:65535");
    memset(big.game, 'g', sizeof big.game);
    memset(big.version, 'v', sizeof big.version);
    memset(big.name, 'n', sizeof big.name);
    // Ten digits and a sign make eleven characters, the widest a 32-bit integer can print, so the
    // state line is at its longest too.
    big.players = big.seats = -2147483647;
    n = vnet_lan_beacon_format_announce(&big, buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_LE(n, 511);
}

TEST(LanBeacon, InjectTable)
{
    LanClock clock;
    vnet_lan_beacon b{};
    // The listener is built by hand and fed through the inject call, without a socket. A record
    // left at zero would hold descriptor 0, which is a real one on POSIX systems, so the field is
    // set to "none" explicitly.
    b.sock = VNET_SOCKET_NONE;
    // All cases run against the same listener, so the accepted ones stay in its table for the
    // checks further down. The CRLF case also shows that the id need not start with "lan:" as long
    // as it names its endpoint, and that an announce may end right after the endpoint line.
    const struct {
        const char *name;
        std::string data;
        int accepted;
    } cases[] = {
        {"good", room_at("192.168.1.5:7777"), 1},
        {"wrong magic", "VNETBC2\nANNOUNCE\nlan:192.168.1.5:7777\n192.168.1.5:7777\n", 0},
        {"wrong kind", "VNETBC1\nLEAVE\nlan:192.168.1.5:7777\n192.168.1.5:7777\n", 0},
        {"empty id", announce("", "192.168.1.5:7777"), 0},
        {"loopback endpoint", room_at("127.0.0.1:7777"), 0},
        {"public endpoint", room_at("203.0.113.7:7777"), 0},
        {"no endpoint line", "VNETBC1\nANNOUNCE\nlan:192.168.1.5:7777\n", 0},
        {"empty", "", 0},
        {"an id that names another endpoint", announce("lan:192.168.1.9:7777", "192.168.1.5:7777"), 0},
        {"an id without its endpoint", announce("b", "192.168.1.5:7777"), 0},
        {"an endpoint longer than the record (leading zeros)",
         announce("lan:x", ("10.0.0." + std::string(70, '0') + "1:7777").c_str()), 0},
        {"CRLF lines", "VNETBC1\r\nANNOUNCE\r\nlr4:10.1.2.3:9\r\n10.1.2.3:9\r\n", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vnet_lan_beacon_listen_inject(&b, c.data.data(), c.data.size()), c.accepted) << c.name;
    // Just the "good" and "CRLF lines" cases may have left an entry; a refused datagram must not
    // take up a place in the table.
    EXPECT_EQ(vnet_lan_beacon_count(&b), 2);

    // No line 8, or a broken one: accepted with zeros.
    const std::string partial[] = {room_at("10.0.0.9:1", "G\nV\nN\n"),
                                   room_at("10.0.0.9:2", "G\nV\nN\npw=1 players=x max=2 started=1\n"),
                                   room_at("10.0.0.9:3", "")};
    for (const std::string &d : partial) {
        ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, d.data(), d.size()), 1);
        vnet_lan_beacon_room got{};
        // The three datagrams differ in their port, so each is a new room, and a new room is
        // listed last while the table still has free places. That makes count - 1 the index of the
        // one just injected.
        ASSERT_EQ(vnet_lan_beacon_get(&b, vnet_lan_beacon_count(&b) - 1, &got), 1);
        // In the second datagram pw=1 and started=1 are well formed, yet players=x spoils the line
        // as a whole: the state is taken completely or not at all.
        EXPECT_EQ(got.password + got.players + got.seats + got.started, 0) << d;
    }
    // Index 0 is still the "good" room from the table above, the first one accepted, so its fields
    // can be compared with the default text of room_at.
    vnet_lan_beacon_room got{};
    ASSERT_EQ(vnet_lan_beacon_get(&b, 0, &got), 1);
    EXPECT_STREQ(got.game, "Zorvan 4");
    EXPECT_STREQ(got.name, "Room");
    EXPECT_EQ(got.password, 1);
    EXPECT_EQ(got.seats, 2);

    // Over-long: only 511 bytes count, so a line 8 past them is missing.
    std::string longer = room_at("10.0.0.1:5", (std::string(480, 'n') + "\npw=1 players=2 max=2 started=0\n").c_str());
    // The first four lines take 43 bytes and the run of 'n' another 480, 523 together, so the cut
    // at 511 falls inside that run. The id and the endpoint lie well before it, which is why the
    // announce is still accepted.
    ASSERT_GT(longer.size(), 511u);
    ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, longer.data(), longer.size()), 1);
    char endpoint[64];
    ASSERT_EQ(vnet_lan_beacon_lookup(&b, "lan:10.0.0.1:5", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "10.0.0.1:5");

    // The same room heard again refreshes its entry.
    const int before = vnet_lan_beacon_count(&b);
    // Same id and endpoint, but another name and state. The count must not grow and the room must
    // keep index 0, so a list on screen does not jump when a host announces again.
    std::string again = room_at("192.168.1.5:7777", "Zorvan 4\n1.2.0\nRenamed\npw=0 players=2 max=2 started=0\n");
    ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, again.data(), again.size()), 1);
    EXPECT_EQ(vnet_lan_beacon_count(&b), before);
    ASSERT_EQ(vnet_lan_beacon_get(&b, 0, &got), 1);
    EXPECT_STREQ(got.name, "Renamed");
    ASSERT_EQ(vnet_lan_beacon_lookup(&b, "lan:192.168.1.5:7777", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "192.168.1.5:7777");
    // The endpoint needs 17 bytes with its terminator. The lookup reports 0 instead of handing out
    // a shortened address that a caller might try to join.
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "lan:192.168.1.5:7777", endpoint, 5), 0) << "an endpoint that does not fit";
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "zz", endpoint, sizeof endpoint), 0);
}

// The rule under test is that the endpoint's address must be the address the datagram came from,
// whatever its port. A loopback sender is the exception and may announce any private endpoint, as
// a game on this machine does. The real room is injected first so that the later cases have
// something they could wrongly replace.
TEST(LanBeacon, ASenderSpeaksOnlyForItself)
{
    LanClock clock;
    vnet_lan_beacon b{};
    b.sock = VNET_SOCKET_NONE;
    const uint32_t host = host_of("10.78.0.1"), other = host_of("10.78.0.9");
    std::string real = room_at("10.78.0.1:7777");
    ASSERT_EQ(vnet_lan_beacon_listen_inject_from(&b, real.data(), real.size(), host), 1);
    const struct {
        const char *name;
        std::string data;
        uint32_t sender;
        int accepted;
    } cases[] = {
        {"another machine's room", room_at("10.78.0.1:7777"), other, 0},
        {"its id with the sender's endpoint", announce("lan:10.78.0.1:7777", "10.78.0.9:7777"), other, 0},
        {"a room at another port of that machine", room_at("10.78.0.1:7778"), other, 0},
        {"the sender's own room", room_at("10.78.0.9:7777"), other, 1},
        {"the real host again", real, host, 1},
        {"this machine (loopback) for any private endpoint", room_at("192.168.3.3:7777"), 0x7F000001u, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vnet_lan_beacon_listen_inject_from(&b, c.data.data(), c.data.size(), c.sender), c.accepted) << c.name;
    char endpoint[64];
    ASSERT_EQ(vnet_lan_beacon_lookup(&b, "lan:10.78.0.1:7777", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "10.78.0.1:7777") << "the next Join goes where the room is";

    // A flood from one sender: ids by the hundred, only its last four rooms are held, and
    // every other sender's room stays.
    for (int i = 0; i < 500; i++) {
        char ep[32];
        snprintf(ep, sizeof ep, "10.78.0.9:%d", 1000 + i);
        std::string d = room_at(ep);
        EXPECT_EQ(vnet_lan_beacon_listen_inject_from(&b, d.data(), d.size(), other), 1);
        // Five milliseconds per announce give each room its own time, so oldest and newest are
        // well defined. All 500 take 2500 ms, half the fresh window, so the real room cannot drop
        // out merely by age.
        lan_now += 5;
    }
    int from_other = 0;
    bool real_listed = false;
    for (int n = 0; n < vnet_lan_beacon_count(&b); n++) {
        vnet_lan_beacon_room r{};
        ASSERT_EQ(vnet_lan_beacon_get(&b, n, &r), 1);
        from_other += strncmp(r.endpoint, "10.78.0.9:", 10) == 0;
        real_listed |= strcmp(r.id, "lan:10.78.0.1:7777") == 0;
    }
    EXPECT_EQ(from_other, VNET_LAN_BEACON_PER_SENDER);
    EXPECT_TRUE(real_listed);
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "lan:10.78.0.9:1499", endpoint, sizeof endpoint), 1) << "its newest";
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "lan:10.78.0.9:1000", endpoint, sizeof endpoint), 0) << "its oldest";
}

TEST(LanBeacon, FreshWindowAndThe33rdRoom)
{
    LanClock clock;
    vnet_lan_beacon b{};
    b.sock = VNET_SOCKET_NONE;
    // Room i is heard at 50000 + 10 * i, so r0 has the time 50000, r1 50010 and the last one
    // 50310. The replacement and the expiry checks below both build on these times.
    lan_now = 50000;
    for (int i = 0; i < 32; i++) {
        char ep[32];
        snprintf(ep, sizeof ep, "10.0.0.%d:7777", i + 1);
        std::string d = room_at(ep);
        ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, d.data(), d.size()), 1);
        lan_now += 10;
    }
    EXPECT_EQ(b.filled, 32);
    // r5 is heard again, so r0 is now the one heard longest ago.
    std::string r5 = room_at("10.0.0.6:7777");
    ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, r5.data(), r5.size()), 1);
    std::string r33 = room_at("10.0.1.1:7777");
    ASSERT_EQ(vnet_lan_beacon_listen_inject(&b, r33.data(), r33.size()), 1);
    // At 50320 none of the rooms is stale, so the newcomer has to push one out. It takes the place
    // of the room with the oldest time, not of the one that was first in the table or never
    // refreshed.
    EXPECT_EQ(b.filled, 32);
    char ep[64];
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "lan:10.0.0.1:7777", ep, sizeof ep), 0);
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "lan:10.0.1.1:7777", ep, sizeof ep), 1);
    EXPECT_STREQ(b.entries[0].room.id, "lan:10.0.1.1:7777") << "the replaced entry keeps its place";
    EXPECT_EQ(vnet_lan_beacon_count(&b), 32);

    // r1 was heard at 50010; 5000 ms later it still counts, at 5001 it is gone everywhere.
    const uint64_t r1_heard = 50010;
    lan_now = r1_heard + 5000;
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "lan:10.0.0.2:7777", ep, sizeof ep), 1);
    // All 32 entries are still fresh at this moment, so one millisecond later the count must be
    // 31: r2, heard at 50020, is then 4991 ms old and stays.
    const int with_r1 = vnet_lan_beacon_count(&b);
    lan_now = r1_heard + 5001;
    EXPECT_EQ(vnet_lan_beacon_lookup(&b, "lan:10.0.0.2:7777", ep, sizeof ep), 0);
    EXPECT_EQ(vnet_lan_beacon_count(&b), with_r1 - 1);
    for (int n = 0; n < 32; n++) {
        vnet_lan_beacon_room room{};
        if (!vnet_lan_beacon_get(&b, n, &room))
            break;
        EXPECT_STRNE(room.id, "lan:10.0.0.2:7777");
    }
    vnet_lan_beacon_room room{};
    // The index passed to get counts fresh rooms, not places in the table. With r1 expired the
    // valid indexes are 0 to 30, so 31 is refused although b.entries still has 32 filled places.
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
    // From loopback: this machine's own announces.
    const std::string datagrams[] = {room_at("192.168.7.7:7777"), "junk", std::string(2000, 'z'), room_at("10.9.9.9:1"),
                                     announce("lan:10.9.9.8:1", "10.9.9.9:1")};
    for (const std::string &d : datagrams)
        ASSERT_EQ(vnet_os_sendto(s, d.data(), d.size(), &to), (int)d.size());
    int accepted = 0;
    // Delivery is not tied to the send calls, so the pump results are summed over as many as 200
    // waits of 10 ms, and the loop ends as soon as both good announces have been counted.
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
    // Port 0 stands for the default beacon port here, as the next check shows.
    ASSERT_EQ(vnet_lan_beacon_publish_open(&p, 0), 0);
    EXPECT_EQ(p->port, VNET_LAN_BEACON_PORT);
    EXPECT_EQ(vnet_lan_beacon_listen_pump(p), 0);
    // The listener accepted this very datagram above, so the 0 comes from the role of the object
    // and not from the content.
    EXPECT_EQ(vnet_lan_beacon_listen_inject(p, datagrams[0].data(), datagrams[0].size()), 0);
    EXPECT_EQ(vnet_lan_beacon_count(p), 0);
    // Refused rooms leave the publisher silent; with no room a tick sends nothing.
    EXPECT_EQ(vnet_lan_beacon_publish_set(p, "lan:127.0.0.1:7777", "127.0.0.1:7777", "g"), -1);
    // An empty id is how the publisher marks that it has no room, so a refused room must not leave
    // half of itself behind. The tick below relies on this to return 0 without broadcasting.
    EXPECT_EQ(p->room.id[0], 0);
    EXPECT_EQ(vnet_lan_beacon_publish_set(p, "", "10.0.0.1:7777", "g"), -1);
    EXPECT_EQ(vnet_lan_beacon_publish_tick(p), 0);
    vnet_lan_beacon_close(&p);
    EXPECT_EQ(p, nullptr);
    // close sets the caller's pointer to null, so closing twice is harmless; a null address is
    // accepted as well, while open without a place for the result fails with -1.
    vnet_lan_beacon_close(&p);
    vnet_lan_beacon_close(&l);
    vnet_lan_beacon_close(nullptr);
    EXPECT_EQ(vnet_lan_beacon_publish_open(nullptr, 0), -1);
}

// Two copies of the game on one machine listen on the same port: the second listener binds
// beside the first (on Windows too, where an exclusive address would keep it out), the
// first still hears after the second came, and an announce sent to the port is listed.
TEST(LanBeacon, TwoListenersShareTheirPort)
{
    const uint16_t port = lan_free_port();
    vnet_lan_beacon *first = nullptr, *second = nullptr;
    ASSERT_EQ(vnet_lan_beacon_listen_open(&first, port), 0);
    ASSERT_EQ(vnet_lan_beacon_listen_open(&second, port), 0) << "the second copy could not bind the port";
    vnet_socket s = vnet_os_socket_create_dgram();
    ASSERT_TRUE(vnet_os_socket_valid(s));
    const vnet_sockaddr to = vnet_sockaddr_ipv4(k_lan_loopback, port);
    const std::string d = room_at("192.168.7.7:7777");
    int listed = 0;
    // A datagram sent to one address reaches one of the sockets sharing the port, and the system
    // decides which. So both are pumped in each round and their counts are added; the resend
    // covers a round in which neither had read it yet.
    for (int i = 0; i < 100 && !listed; i++) {
        ASSERT_EQ(vnet_os_sendto(s, d.data(), d.size(), &to), (int)d.size());
        for (vnet_lan_beacon *l : {first, second}) {
            vnet_os_poll_recv(l->sock, 10);
            vnet_lan_beacon_listen_pump(l);
        }
        listed = vnet_lan_beacon_count(first) + vnet_lan_beacon_count(second);
    }
    EXPECT_GE(listed, 1) << "no listener heard the announce";
    // With the second gone the first alone holds the port and hears every announce.
    vnet_lan_beacon_close(&second);
    const std::string other = room_at("192.168.7.8:7777");
    char endpoint[64] = {0};
    int found = 0;
    for (int i = 0; i < 100 && !found; i++) {
        ASSERT_EQ(vnet_os_sendto(s, other.data(), other.size(), &to), (int)other.size());
        vnet_os_poll_recv(first->sock, 10);
        vnet_lan_beacon_listen_pump(first);
        found = vnet_lan_beacon_lookup(first, "lan:192.168.7.8:7777", endpoint, sizeof endpoint);
    }
    EXPECT_EQ(found, 1);
    EXPECT_STREQ(endpoint, "192.168.7.8:7777");
    vnet_os_socket_destroy(&s);
    vnet_lan_beacon_close(&first);
}

} // namespace
