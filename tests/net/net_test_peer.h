// Small helpers of the net tests: a hand-driven UDP peer on 127.0.0.1 that sends encoded
// datagrams to a session and reads back what the session sends, and a settable clock.
#pragma once

#include "net/link/vnet_platform.h"
#include "net/link/vnet_protocol.h"
#include "net/link/vnet_session.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace net_test {

// Drives real sessions over loopback UDP, against a socket the test works by hand or against a
// second session. The encoders build datagrams with one shared magic and session id, RawPeer sends
// them and decodes the answers, and TestHost supplies the session's clock and local rows. PeerLink
// joins these, RunningLink adds the opening handshake, and SessionPair steps two sessions with a
// clock each. The clock handed to a session moves only when now is raised, so a test decides when
// time passes and then pumps.
inline constexpr uint32_t kMagic = VNET_DEFAULT_MAGIC;
inline constexpr uint32_t kSid = 0xC0FFEE01u;

// A UDP socket on 127.0.0.1 with an ephemeral port.
struct RawPeer {
    vnet_socket sock = VNET_SOCKET_NONE;
    vnet_sockaddr self{};
    // Set by aim(), which has to run before the first send().
    vnet_sockaddr target{};

    RawPeer()
    {
        sock = vnet_os_socket_create_dgram();
        // Port 0 lets the system pick a free port; vnet_os_local_sockaddr below reads it back for
        // port() and addr_text().
        vnet_sockaddr a = vnet_sockaddr_ipv4(0x7F000001u, 0);
        EXPECT_EQ(vnet_os_bind(sock, &a), 0);
        // drain_raw() relies on this: a receive on the empty socket must return at once with a
        // negative value, not block.
        EXPECT_EQ(vnet_os_set_nonblocking(sock), 0);
        EXPECT_EQ(vnet_os_local_sockaddr(sock, &self), 0);
    }
    ~RawPeer() { vnet_os_socket_destroy(&sock); }
    // The destructor closes the socket, so a copy would close it a second time.
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    uint16_t port() const { return vnet_sockaddr_port(&self); }
    std::string addr_text() const { return "127.0.0.1:" + std::to_string(port()); }
    void aim(uint16_t port) { target = vnet_sockaddr_ipv4(0x7F000001u, port); }
    void aim(const vnet_session *s)
    {
        uint16_t p = 0;
        // Asks for the port the session really bound, so the session must be started first, which
        // also covers one started on port 0.
        ASSERT_EQ(vnet_session_local_address(s, nullptr, &p), 0);
        aim(p);
    }
    void send(const uint8_t *d, int n)
    {
        // An encoder failure arrives here as empty Bytes from enc(), so nothing is sent for it.
        // The assertion leaves only this function; the caller goes on.
        ASSERT_GT(n, 0);
        ASSERT_EQ(vnet_os_sendto(sock, d, (size_t)n, &target), n);
    }
    void send(const std::vector<uint8_t> &d) { send(d.data(), (int)d.size()); }

    // Every datagram waiting now, raw.
    std::vector<std::vector<uint8_t>> drain_raw()
    {
        std::vector<std::vector<uint8_t>> out;
        uint8_t buf[2048];
        // The count only bounds the loop should datagrams keep arriving; normally the first
        // negative receive ends it.
        for (int i = 0; i < 100000; ++i) {
            int wb = 0;
            int n = vnet_os_recvfrom(sock, buf, sizeof buf, nullptr, &wb);
            if (n < 0)
                break;
            out.emplace_back(buf, buf + n);
        }
        return out;
    }
    // Every datagram waiting now, decoded (undecodable ones fail the test).
    std::vector<vnet_proto_msg> drain(uint32_t magic = kMagic)
    {
        std::vector<vnet_proto_msg> out;
        for (const std::vector<uint8_t> &d : drain_raw()) {
            vnet_proto_msg m;
            EXPECT_EQ(vnet_proto_decode(d.data(), d.size(), magic, &m), 0);
            out.push_back(m);
        }
        return out;
    }
};

inline int count_type(const std::vector<vnet_proto_msg> &v, uint16_t type)
{
    int n = 0;
    for (const vnet_proto_msg &m : v)
        n += m.type == type;
    return n;
}

// Host record whose clock the test sets; sample_local gives rows derived from the tick.
struct TestHost {
    uint64_t now = 1000;
    int samples = 0;
    std::vector<std::vector<vnet_input_row>> published;
    std::vector<uint32_t> published_ticks;

    static void sample(uint32_t tick, vnet_input_row *out, void *ctx)
    {
        TestHost *h = (TestHost *)ctx;
        ++h->samples;
        memset(out, 0, sizeof *out);
        out->length = 2;
        // The row is the low 16 bits of the tick, low byte first: tick 258 gives bytes 2 and 1.
        // Ticks 65536 apart give equal rows.
        out->bytes[0] = (uint8_t)tick;
        out->bytes[1] = (uint8_t)(tick >> 8);
    }
    static void publish(uint32_t tick, const vnet_input_row *rows, int seats, void *ctx)
    {
        TestHost *h = (TestHost *)ctx;
        // Both vectors grow together, so entry i of each belongs to the same call. The rows are
        // copied to outlast the callback.
        h->published_ticks.push_back(tick);
        h->published.emplace_back(rows, rows + seats);
    }
    static uint64_t clock(void *ctx) { return ((TestHost *)ctx)->now; }
    vnet_session_host record()
    {
        vnet_session_host r{};
        r.sample_local = sample;
        r.publish = publish;
        r.now_ms = clock;
        // The session calls back through this pointer, so the TestHost must stay in place and
        // outlive the session.
        r.context = this;
        return r;
    }
};

inline vnet_session_config config(uint8_t seats, uint8_t local, uint8_t delay = 2, uint8_t redundancy = 3,
                                  uint32_t mask = 0)
{
    vnet_session_config c{};
    c.seat_count = seats;
    c.local_slot = local;
    c.input_delay = delay;
    c.input_redundancy = redundancy;
    c.session_id = kSid;
    c.magic = kMagic;
    c.seat_mask = mask;
    return c;
}

// Pumps after letting loopback datagrams settle.
inline void pump(vnet_session *s)
{
    vnet_session_wait_recv(s, 0);
    vnet_session_pump(s);
}

typedef std::vector<uint8_t> Bytes;

// Takes an encoder's result and its buffer. The bytes are copied only in here, after the encoder
// has run, so callers may pass both in a single call.
inline Bytes enc(int n, const uint8_t *buf)
{
    EXPECT_GT(n, 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes();
}

// Encoders into vectors for the tests.
inline Bytes hello(uint8_t slot, uint8_t seats, uint8_t delay)
{
    uint8_t b[64];
    return enc(vnet_proto_encode_hello(b, sizeof b, kMagic, kSid, slot, seats, delay), b);
}
inline Bytes ready(uint8_t slot)
{
    uint8_t b[64];
    return enc(vnet_proto_encode_ready(b, sizeof b, kMagic, kSid, slot), b);
}
inline Bytes start(uint32_t tick)
{
    uint8_t b[64];
    return enc(vnet_proto_encode_start(b, sizeof b, kMagic, kSid, tick), b);
}
inline Bytes tagged(Bytes b, uint16_t epoch)
{
    // Makes room for the two epoch bytes, then passes the old length and the new capacity: a
    // 20-byte message is tagged with 20 and 22 and must come back as 22.
    b.resize(b.size() + 2);
    int n = vnet_proto_tag_rb_epoch(b.data(), (int)b.size() - 2, b.size(), epoch);
    EXPECT_EQ(n, (int)b.size());
    return b;
}

// A session started on 127.0.0.1 whose peer is a hand-driven socket.
struct PeerLink {
    TestHost host;
    RawPeer raw;
    vnet_session *s = nullptr;

    explicit PeerLink(vnet_session_config c)
    {
        vnet_session_host h = host.record();
        s = vnet_session_create(&c, &h);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(vnet_session_start_lan(s, "127.0.0.1:0", raw.addr_text().c_str()), 0);
        // Possible only after the start above, since the session's port is not known before it.
        raw.aim(s);
    }
    // Runs before the members are destroyed, so the host record and the socket still exist while
    // the session goes away.
    ~PeerLink() { vnet_session_destroy(s); }
    PeerLink(const PeerLink &) = delete;
    PeerLink &operator=(const PeerLink &) = delete;
};

// The same, brought to running by the socket playing the other seats.
struct RunningLink : PeerLink {
    explicit RunningLink(vnet_session_config c) : PeerLink(c)
    {
        // As slot 0 the session waits for the others: with three seats it gets hello(1), ready(1),
        // ready(2). In another slot it gets the hello and start that slot 0 would send.
        if (c.local_slot == 0) {
            raw.send(hello(1, c.seat_count, c.input_delay));
            for (uint8_t i = 1; i < c.seat_count; ++i)
                raw.send(ready(i));
        } else {
            raw.send(hello(0, c.seat_count, c.input_delay));
            raw.send(start(0));
        }
        pump(s);
        EXPECT_TRUE(vnet_session_is_running(s));
        // Throws away the handshake answers so that later drains show only what the test caused.
        raw.drain();
    }

    // Runs the local side up to tick, making every local row on the way.
    void run_to(uint32_t tick)
    {
        // Includes tick itself: from sim tick 0, run_to(3) makes four rows and moves the clock 80
        // ms. What the session sent meanwhile is discarded.
        for (uint32_t t = vnet_session_sim_tick(s); t <= tick; ++t) {
            vnet_session_set_sim_tick(s, t);
            host.now += 20;
            ASSERT_EQ(vnet_session_prepare_local_tip(s, t), 1);
        }
        raw.drain();
    }
    void send_input(uint8_t slot, uint16_t epoch, uint32_t ack, std::vector<vnet_input_row> rows, int seats = 2,
                    const uint32_t *acks = nullptr)
    {
        uint8_t b[1200];
        // acks is used only from three seats up; with two, the single ack goes out.
        int n = seats >= 3 ? vnet_proto_encode_input_acks(b, sizeof b, kMagic, kSid, slot, epoch, ack, rows.data(),
                                                          (int)rows.size(), seats, acks)
                           : vnet_proto_encode_input(b, sizeof b, kMagic, kSid, slot, epoch, ack, rows.data(),
                                                     (int)rows.size());
        raw.send(enc(n, b));
    }
    // Lists the ticks of the waiting input rows in arrival order. Repeated ticks stay repeated,
    // and datagrams of other types are consumed and dropped.
    std::vector<uint32_t> bundle_ticks(int *datagrams = nullptr)
    {
        std::vector<uint32_t> ticks;
        int n = 0;
        for (const vnet_proto_msg &m : raw.drain()) {
            if (m.type != VNET_MSG_INPUT)
                continue;
            ++n;
            for (int i = 0; i < m.row_count; ++i)
                ticks.push_back(m.rows[i].tick);
        }
        if (datagrams)
            *datagrams = n;
        return ticks;
    }
};

// Two real sessions on loopback, the host learning its peer, both brought to running.
struct SessionPair {
    TestHost hh, gh;
    vnet_session *host = nullptr, *guest = nullptr;

    explicit SessionPair(uint8_t seats = 2, uint8_t delay = 2)
    {
        vnet_session_config hc = config(seats, 0, delay, 3, 0x3), gc = config(seats, 1, delay, 3, 0x3);
        vnet_session_host hr = hh.record(), gr = gh.record();
        host = vnet_session_create(&hc, &hr);
        guest = vnet_session_create(&gc, &gr);
        // The host starts first and without a peer, because the guest needs its port.
        EXPECT_EQ(vnet_session_start_lan(host, "127.0.0.1:0", nullptr), 0);
        uint16_t port = 0;
        EXPECT_EQ(vnet_session_local_address(host, nullptr, &port), 0);
        std::string peer = "127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(vnet_session_start_lan(guest, "127.0.0.1:0", peer.c_str()), 0);
        // At most 200 steps of 5 ms, so one second on the test clocks, ending early once both run.
        for (int i = 0; i < 200 && !(vnet_session_is_running(host) && vnet_session_is_running(guest)); ++i)
            step(5);
        EXPECT_TRUE(vnet_session_is_running(host));
        EXPECT_TRUE(vnet_session_is_running(guest));
    }
    ~SessionPair()
    {
        vnet_session_destroy(host);
        vnet_session_destroy(guest);
    }
    void step(uint64_t ms)
    {
        // Both clocks move by the same amount and stay equal. The guest is pumped first, so the
        // host can read its datagrams within the same step.
        hh.now += ms;
        gh.now += ms;
        pump(guest);
        pump(host);
    }
};

} // namespace net_test
