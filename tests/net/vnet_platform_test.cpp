// Network OS layer: host:port parsing, address building, random bytes, the clock hook and
// a loopback datagram round trip.
#include "net/link/vnet_platform.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

// Runs the vnet_os_* calls against the real system and checks their results and failure codes.
// Each test is independent, but two pieces of state outlive a call: the name lookup counter,
// compared here as a difference, and the clock hook, which the clock test installs and takes out
// again. The datagram test needs a working loopback interface and binds, finds its ports, sends,
// waits and reads, in that order.
TEST(VnetPlatform, ParseHostPort)
{
    struct Case {
        const char *text;
        size_t host_size;
        int result;
        const char *host;
        uint16_t port;
    };
    // The last colon separates host from port, so "a:b:123" gives host "a:b". The host size counts
    // the terminator: "abc" fits in 4 bytes, "abcd" would need 5.
    const Case cases[] = {
        {":7777", 64, 0, "0.0.0.0", 7777},
        {"127.0.0.1:9000", 64, 0, "127.0.0.1", 9000},
        {"a:b:123", 64, 0, "a:b", 123},
        {"host:", 64, -1, nullptr, 0},
        {"host", 64, -1, nullptr, 0},
        {"host:65536", 64, -1, nullptr, 0},
        {"host:65535", 64, 0, "host", 65535},
        {"host:12x", 64, -1, nullptr, 0},
        {"host:-1", 64, -1, nullptr, 0},
        {"abcd:1", 4, -1, nullptr, 0}, // host exactly as long as the buffer
        {"abc:1", 4, 0, "abc", 1},
        {"[::1]:80", 64, 0, "[::1]", 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char host[64];
        memset(host, 'Z', sizeof host);
        uint16_t port = 0;
        EXPECT_EQ(vnet_os_parse_hostport(c.text, host, c.host_size, &port), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    uint16_t port = 0;
    // A null host of size 0 means that just the port is wanted; the port pointer itself is
    // required.
    EXPECT_EQ(vnet_os_parse_hostport("x:5", nullptr, 0, &port), 0);
    EXPECT_EQ(port, 5);
    EXPECT_EQ(vnet_os_parse_hostport(nullptr, nullptr, 0, &port), -1);
    EXPECT_EQ(vnet_os_parse_hostport("x:5", nullptr, 0, nullptr), -1);
}

TEST(VnetPlatform, ResolveSockaddr)
{
    uint64_t lookups = vnet_os_name_lookups();
    vnet_sockaddr a;
    for (const char *any : {(const char *)nullptr, "", "0.0.0.0"}) {
        // The fill shows that the call writes the whole structure: a padding byte left alone would
        // still be 0xAB.
        memset(&a, 0xAB, sizeof a);
        ASSERT_EQ(vnet_os_resolve_sockaddr(any, 7777, &a), 0);
        EXPECT_EQ(a.family, VNET_AF_INET);
        EXPECT_EQ(vnet_sockaddr_host(&a), 0u);
        EXPECT_EQ(vnet_sockaddr_port(&a), 7777);
        EXPECT_EQ(a.zero[0] | a.zero[7], 0);
    }
    ASSERT_EQ(vnet_os_resolve_sockaddr("127.0.0.1", 80, &a), 0);
    EXPECT_EQ(vnet_sockaddr_host(&a), 0x7F000001u);
    // Network byte order in memory.
    const uint8_t *raw = (const uint8_t *)&a;
    EXPECT_EQ(raw[2], 0);
    EXPECT_EQ(raw[3], 80);
    EXPECT_EQ(raw[4], 127);
    EXPECT_EQ(raw[7], 1);
    EXPECT_EQ(vnet_os_name_lookups(), lookups); // none of these asked the resolver
    ASSERT_EQ(vnet_os_resolve_sockaddr("localhost", 81, &a), 0);
    // Just the top octet is compared, so any 127.x.x.x answer for the name passes.
    EXPECT_EQ(vnet_sockaddr_host(&a) >> 24, 127u);
    EXPECT_EQ(vnet_os_name_lookups(), lookups + 1);
    EXPECT_EQ(vnet_os_resolve_sockaddr("127.0.0.1", 81, nullptr), -1);
}

TEST(VnetPlatform, RandomBytes)
{
    EXPECT_EQ(vnet_os_random_bytes(nullptr, 0), 0);
    EXPECT_EQ(vnet_os_random_bytes(nullptr, 4), -1);
    uint8_t a[4096], b[4096];
    memset(a, 0, sizeof a);
    memset(b, 0, sizeof b);
    ASSERT_EQ(vnet_os_random_bytes(a, sizeof a), 0);
    ASSERT_EQ(vnet_os_random_bytes(b, sizeof b), 0);
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    int zeros = 0;
    for (uint8_t v : a)
        zeros += v == 0;
    EXPECT_LT(zeros, 64); // about 16 expected; an unfilled buffer would be all zero
}

TEST(VnetPlatform, ClockHookSleepPollAndWallClock)
{
    // Static storage lets the lambda read the value without a capture.
    static uint64_t fake = 1234;
    vnet_os_set_clock_hook([](void *) { return fake; }, nullptr);
    EXPECT_EQ(vnet_os_monotonic_ms(), 1234u);
    fake = 99999;
    EXPECT_EQ(vnet_os_monotonic_ms(), 99999u);
    // The hook must go before the sleep check, because the fake clock would stand still at 99999.
    vnet_os_set_clock_hook(nullptr, nullptr);
    uint64_t before = vnet_os_monotonic_ms();
    vnet_os_sleep_micros(0);
    vnet_os_sleep_micros(2000);
    // The sleep lasts 2 ms, but 1 is enough here because both readings are cut to whole
    // milliseconds.
    EXPECT_GE(vnet_os_monotonic_ms(), before + 1);
    int64_t wall = vnet_os_wall_ms();
    EXPECT_GT(wall, 1700000000000ll); // after 2023
    EXPECT_LT(wall, 4102444800000ll); // before 2100
    EXPECT_EQ(vnet_os_poll_recv(VNET_SOCKET_NONE, 10), -1);
}

TEST(VnetPlatform, LoopbackDatagramRoundTrip)
{
    vnet_socket a = vnet_os_socket_create_dgram();
    vnet_socket b = vnet_os_socket_create_dgram();
    ASSERT_TRUE(vnet_os_socket_valid(a));
    ASSERT_TRUE(vnet_os_socket_valid(b));
    EXPECT_EQ(vnet_os_setsockopt_reuseaddr(a, 1), 0);
    EXPECT_EQ(vnet_os_setsockopt_recvbuf(a, 0x40000), 0);
    // Port 0 lets the system pick a free port for each socket, so both can bind with the same
    // structure.
    vnet_sockaddr any = vnet_sockaddr_ipv4(0x7F000001u, 0);
    ASSERT_EQ(vnet_os_bind(a, &any), 0);
    ASSERT_EQ(vnet_os_bind(b, &any), 0);
    // Nothing has been sent yet, so without this the first receive would wait forever.
    ASSERT_EQ(vnet_os_set_nonblocking(a), 0);
    char buf[64];
    // 7 is neither answer, so a flag that the call failed to write would be noticed.
    int would_block = 7;
    EXPECT_EQ(vnet_os_recvfrom(a, buf, sizeof buf, nullptr, &would_block), -1);
    EXPECT_EQ(would_block, 1);
    EXPECT_EQ(vnet_os_poll_recv(a, -5), 0); // negative timeout does not block

    vnet_sockaddr addr_a, addr_b;
    ASSERT_EQ(vnet_os_local_sockaddr(a, &addr_a), 0);
    ASSERT_EQ(vnet_os_local_sockaddr(b, &addr_b), 0);
    EXPECT_NE(vnet_sockaddr_port(&addr_a), 0);
    EXPECT_EQ(vnet_os_sendto(b, "hello", 5, &addr_a), 5);
    // Socket a does not block, so the test waits up to 2000 ms for the datagram before it reads.
    ASSERT_EQ(vnet_os_poll_recv(a, 2000), 1);
    vnet_sockaddr from;
    memset(&from, 0xEE, sizeof from);
    EXPECT_EQ(vnet_os_recvfrom(a, buf, sizeof buf, &from, &would_block), 5);
    EXPECT_EQ(would_block, 0);
    EXPECT_EQ(memcmp(buf, "hello", 5), 0);
    EXPECT_TRUE(vnet_sockaddr_equal(&from, &addr_b));
    EXPECT_EQ(from.zero[3], 0);

    // Destroy takes the address of the handle so that it can reset it to VNET_SOCKET_NONE.
    vnet_os_socket_destroy(&b);
    EXPECT_EQ(b, VNET_SOCKET_NONE);
    vnet_os_socket_destroy(&b); // a second destroy is a no-op
    vnet_os_socket_destroy(nullptr);
    vnet_os_socket_destroy(&a);
    EXPECT_EQ(vnet_os_sendto(a, "x", 1, &addr_b), -1);
}
