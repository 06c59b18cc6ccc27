// The socket layer under the line server: would-block results, resets without SIGPIPE,
// datagrams, and the address helpers.
#include "platform/pl_socket.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <string>

namespace {

// Owns one socket and closes it when the scope ends, which includes the early return of a failed
// ASSERT. Keep one Sock per handle, as a copy would close the same socket a second time.
struct Sock {
    pl_socket s = PL_SOCKET_INVALID;
    explicit Sock(pl_socket v) : s(v) {}
    ~Sock() { pl_socket_close(s); }
};

// SIG_DFL for SIGPIPE ends the process, so a signal raised by a send would kill the test program
// instead of going unnoticed. The handler that signal() returned is put back on scope exit for the
// tests that follow.
struct DefaultSigpipe {
    DefaultSigpipe() { previous = signal(SIGPIPE, SIG_DFL); }
    ~DefaultSigpipe() { signal(SIGPIPE, previous); }
    void (*previous)(int);
};

// A listener on 127.0.0.1 with a system-picked port.
pl_socket listener(uint16_t *port)
{
    pl_socket l = pl_socket_open_tcp();
    if (l == PL_SOCKET_INVALID)
        return l;
    // Port 0 leaves the choice to the system, so the real number has to be read back after the
    // bind. The || chain stops at the first step that fails, and the socket is then closed here,
    // leaving the caller nothing to release.
    if (!pl_socket_bind_ipv4(l, PL_IPV4_LOOPBACK, 0) || !pl_socket_listen(l, 4) ||
        !pl_socket_local_address(l, nullptr, port)) {
        pl_socket_close(l);
        return PL_SOCKET_INVALID;
    }
    return l;
}

} // namespace

TEST(PlSocket, NonBlockingCallsReportWouldBlock)
{
    ASSERT_EQ(pl_socket_startup(), 1);
    uint16_t port = 0;
    Sock l(listener(&port));
    ASSERT_NE(l.s, PL_SOCKET_INVALID);
    ASSERT_EQ(pl_socket_set_nonblocking(l.s, 1), 1);
    // Starts as a value other than PL_SOCKET_INVALID, so the check below shows that accept itself
    // overwrites it when no connection is waiting.
    pl_socket out = 123;
    EXPECT_EQ(pl_socket_accept(l.s, &out, nullptr, nullptr), (int)PL_SOCKET_WOULD_BLOCK);
    EXPECT_EQ(out, PL_SOCKET_INVALID);

    Sock c(pl_socket_open_tcp());
    ASSERT_EQ(pl_socket_connect_ipv4(c.s, PL_IPV4_LOOPBACK, port), 1);
    // The listener is non-blocking, so the test waits for the connection to become acceptable;
    // accepting straight away could still report would-block.
    ASSERT_EQ(pl_socket_wait(l.s, 1, 0, 2000), 1);
    uint32_t peer = 0;
    uint16_t peer_port = 0;
    ASSERT_EQ(pl_socket_accept(l.s, &out, &peer, &peer_port), 1);
    Sock a(out);
    EXPECT_EQ(peer, PL_IPV4_LOOPBACK);
    uint16_t client_port = 0;
    // The client never bound a port, so the system chose one while connecting. The port accept
    // reports for the peer has to be that same number.
    ASSERT_EQ(pl_socket_local_address(c.s, nullptr, &client_port), 1);
    EXPECT_EQ(peer_port, client_port);

    ASSERT_EQ(pl_socket_set_nonblocking(a.s, 1), 1);
    char buf[16];
    // An open connection with no data gives PL_SOCKET_WOULD_BLOCK, which callers must keep apart
    // from the 0 that marks the end of the stream further down.
    EXPECT_EQ(pl_socket_recv(a.s, buf, sizeof buf), PL_SOCKET_WOULD_BLOCK);
    EXPECT_EQ(pl_socket_send(c.s, "ping", 4), 4);
    ASSERT_EQ(pl_socket_wait(a.s, 1, 0, 2000), 1);
    EXPECT_EQ(pl_socket_recv(a.s, buf, sizeof buf), 4);
    EXPECT_EQ(memcmp(buf, "ping", 4), 0);
    ASSERT_EQ(pl_socket_shutdown_send(c.s), 1);
    ASSERT_EQ(pl_socket_wait(a.s, 1, 0, 2000), 1);
    EXPECT_EQ(pl_socket_recv(a.s, buf, sizeof buf), 0); // end of stream
    pl_socket_cleanup();
}

TEST(PlSocket, SendsToAResetPeerFailWithoutSigpipe)
{
    DefaultSigpipe guard;
    uint16_t port = 0;
    Sock l(listener(&port));
    ASSERT_NE(l.s, PL_SOCKET_INVALID);
    pl_socket c = pl_socket_open_tcp();
    ASSERT_EQ(pl_socket_connect_ipv4(c, PL_IPV4_LOOPBACK, port), 1);
    pl_socket out = PL_SOCKET_INVALID;
    ASSERT_EQ(pl_socket_accept(l.s, &out, nullptr, nullptr), 1);
    Sock a(out);
    // Must be set before the close: it makes the close reset the connection rather than end it in
    // the orderly way.
    ASSERT_EQ(pl_socket_set_abortive_close(c), 1);
    pl_socket_close(c);
    // Waits until the reset has reached this end. Without it the first send could still be taken
    // into the kernel's buffer and succeed.
    ASSERT_EQ(pl_socket_wait(a.s, 1, 0, 2000), 1);
    std::string data(1000, 'x');
    // The first send meets the reset, the second a closed pipe; neither may signal.
    EXPECT_EQ(pl_socket_send(a.s, data.data(), data.size()), PL_SOCKET_ERROR);
    EXPECT_EQ(pl_socket_send(a.s, data.data(), data.size()), PL_SOCKET_ERROR);
    char buf[8];
    long long n = pl_socket_recv(a.s, buf, sizeof buf);
    // The sends may already have used up the pending socket error, so both end of stream and an
    // error are accepted; what matters is that no data and no would-block comes back.
    EXPECT_TRUE(n == 0 || n == PL_SOCKET_ERROR) << n;
}

TEST(PlSocket, ConnectToAClosedPortIsRefused)
{
    uint16_t port = 0;
    // A plain handle rather than a Sock, because it is closed by hand below. Taking a port and
    // giving it up yields a number on which nothing listens.
    pl_socket l = listener(&port);
    ASSERT_NE(l, PL_SOCKET_INVALID);
    pl_socket_close(l); // the port is now closed
    Sock c(pl_socket_open_tcp());
    EXPECT_EQ(pl_socket_connect_ipv4(c.s, PL_IPV4_LOOPBACK, port), 0);
    char msg[128];
    pl_socket_error_text(msg, sizeof msg);
    EXPECT_GT(strlen(msg), 0u);

    Sock n(pl_socket_open_tcp());
    ASSERT_EQ(pl_socket_set_nonblocking(n.s, 1), 1);
    int r = pl_socket_connect_ipv4(n.s, PL_IPV4_LOOPBACK, port);
    // A non-blocking connect may be refused at once or still be under way. In the second case the
    // socket is waited on for writing and the outcome fetched afterwards; both routes must end in
    // 0.
    if (r == (int)PL_SOCKET_WOULD_BLOCK) {
        ASSERT_EQ(pl_socket_wait(n.s, 0, 1, 2000), 1);
        r = pl_socket_connect_result(n.s);
    }
    EXPECT_EQ(r, 0);
}

TEST(PlSocket, DatagramsTravelOverLoopback)
{
    Sock a(pl_socket_open_udp());
    Sock b(pl_socket_open_udp());
    ASSERT_NE(a.s, PL_SOCKET_INVALID);
    ASSERT_NE(b.s, PL_SOCKET_INVALID);
    ASSERT_EQ(pl_socket_bind_ipv4(a.s, PL_IPV4_LOOPBACK, 0), 1);
    ASSERT_EQ(pl_socket_bind_ipv4(b.s, PL_IPV4_LOOPBACK, 0), 1);
    uint16_t pa = 0, pb = 0;
    ASSERT_EQ(pl_socket_local_address(a.s, nullptr, &pa), 1);
    ASSERT_EQ(pl_socket_local_address(b.s, nullptr, &pb), 1);
    ASSERT_EQ(pl_socket_set_nonblocking(b.s, 1), 1);
    char buf[8];
    EXPECT_EQ(pl_socket_recvfrom(b.s, buf, sizeof buf, nullptr, nullptr), PL_SOCKET_WOULD_BLOCK);

    EXPECT_EQ(pl_socket_sendto(a.s, "datagram-long", 13, PL_IPV4_LOOPBACK, pb), 13);
    // A result of 0 is success here: an empty datagram is really sent and is received below as a
    // message of its own.
    EXPECT_EQ(pl_socket_sendto(a.s, "", 0, PL_IPV4_LOOPBACK, pb), 0);
    ASSERT_EQ(pl_socket_wait(b.s, 1, 0, 2000), 1);
    uint32_t from = 0;
    uint16_t from_port = 0;
    // The 13 bytes meet an 8-byte buffer, so "-long" is dropped. The next receive returns the
    // empty datagram, not those five bytes.
    EXPECT_EQ(pl_socket_recvfrom(b.s, buf, sizeof buf, &from, &from_port), 8); // cut to the buffer
    EXPECT_EQ(memcmp(buf, "datagram", 8), 0);
    EXPECT_EQ(from, PL_IPV4_LOOPBACK);
    EXPECT_EQ(from_port, pa);
    ASSERT_EQ(pl_socket_wait(b.s, 1, 0, 2000), 1);
    EXPECT_EQ(pl_socket_recvfrom(b.s, buf, sizeof buf, nullptr, nullptr), 0); // the empty datagram
    EXPECT_EQ(pl_socket_set_broadcast(a.s, 1), 1);
}

TEST(PlSocket, AddressHelpers)
{
    struct Case {
        const char *text;
        int ok;
        uint32_t value;
    } cases[] = {
        {"127.0.0.1", 1, 0x7F000001u},
        {"0.0.0.0", 1, 0},
        {"255.255.255.255", 1, 0xFFFFFFFFu},
        {"10.1.2.3", 1, 0x0A010203u},
        {"256.0.0.1", 0, 0},
        {"1.2.3", 0, 0},
        {"1.2.3.4.5", 0, 0},
        {"1.2.3.4 ", 0, 0},
        {"", 0, 0},
        {"a.b.c.d", 0, 0},
        {"1..2.3", 0, 0},
        {"0001.2.3.4", 0, 0},
        {"-1.2.3.4", 0, 0},
        {"1.2.3.4x", 0, 0},
    };
    for (const Case &k : cases) {
        // A marker that refused text must leave in place, proving that the parser writes its
        // result only on success.
        uint32_t v = 0xDEADBEEFu;
        EXPECT_EQ(pl_ipv4_parse(k.text, &v), k.ok) << k.text;
        EXPECT_EQ(v, k.ok ? k.value : 0xDEADBEEFu) << k.text;
        if (k.ok) {
            char back[16];
            pl_ipv4_format(v, back, sizeof back);
            EXPECT_STREQ(back, k.text);
        }
    }
    EXPECT_EQ(pl_ipv4_parse(nullptr, nullptr), 0);
    char small[4];
    pl_ipv4_format(0x7F000001u, small, sizeof small);
    EXPECT_STREQ(small, "127");

    // Only the top byte decides: all of 0x7F000000 to 0x7FFFFFFF counts as loopback, while the
    // neighbours 0x7E000001 and 0x80000001 do not.
    struct Loop {
        uint32_t address;
        int loopback;
    } loops[] = {
        {0x7F000001u, 1}, {0x7F000002u, 1}, {0x7FFFFFFFu, 1}, {0x7F000000u, 1}, {0x80000001u, 0},
        {0x7E000001u, 0}, {0x00000000u, 0}, {0xC0A80001u, 0}, {0x0A000001u, 0}, {0xFFFFFFFFu, 0},
    };
    for (const Loop &k : loops)
        EXPECT_EQ(pl_ipv4_is_loopback(k.address), k.loopback) << std::hex << k.address;
}
