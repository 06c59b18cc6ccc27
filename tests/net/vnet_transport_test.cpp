// Input ring and datagram transport: ring slots, peer learning, third addresses, the hub's
// learning and relaying, oversize datagrams and the external-agent callback modes.
#include "net/link/vnet_rings.h"
#include "net/link/vnet_session.h"
#include "net/link/vnet_transport.h"
#include "net_test_peer.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace net_test;

namespace {

vnet_input_row row(uint32_t tick, uint8_t v, uint8_t valid = 1)
{
    vnet_input_row r{};
    r.tick = tick;
    r.length = 1;
    r.bytes[0] = v;
    r.valid = valid;
    return r;
}

struct Transport {
    std::unique_ptr<vnet_transport> t{new vnet_transport};
    Transport()
    {
        vnet_transport_init(t.get());
        vnet_transport_set_session(t.get(), kMagic, kSid);
    }
    ~Transport() { vnet_transport_shutdown(t.get()); }
    uint16_t port()
    {
        vnet_sockaddr a;
        EXPECT_EQ(vnet_transport_local_address(t.get(), &a), 0);
        return vnet_sockaddr_port(&a);
    }
    // Receives everything waiting; returns the datagrams.
    // Every waiting datagram; other (when given) gets, per datagram, whether it came from
    // another address than the known peer's.
    std::vector<Bytes> recv_all(size_t cap = 1200, std::vector<int> *other = nullptr)
    {
        std::vector<Bytes> out;
        uint8_t buf[1300];
        for (int i = 0; i < 100; ++i) {
            int n = vnet_transport_recv(t.get(), buf, cap);
            if (n <= 0)
                break;
            out.emplace_back(buf, buf + n);
            if (other)
                other->push_back(t->from_other);
        }
        return out;
    }
};

Bytes hello_from(uint8_t slot) { return hello(slot, 3, 2); }

} // namespace

TEST(VnetRing, SlotsAnswerOnlyForTheirTick)
{
    vnet_input_ring ring;
    vnet_ring_clear(&ring);
    vnet_input_row out;
    EXPECT_EQ(vnet_ring_highest_valid(&ring), 0u);
    vnet_ring_store(&ring, &(const vnet_input_row &)row(0, 1));
    EXPECT_EQ(vnet_ring_highest_valid(&ring), 0u); // same as empty
    vnet_ring_store(&ring, &(const vnet_input_row &)row(5, 2));
    EXPECT_EQ(vnet_ring_get(&ring, 5, &out), 1);
    EXPECT_EQ(out.bytes[0], 2);
    vnet_ring_store(&ring, &(const vnet_input_row &)row(133, 3));
    EXPECT_EQ(vnet_ring_get(&ring, 5, &out), 0);
    EXPECT_EQ(vnet_ring_get(&ring, 133, &out), 1);
    EXPECT_EQ(vnet_ring_highest_valid(&ring), 133u);
    vnet_ring_store(&ring, &(const vnet_input_row &)row(7, 4, 0)); // invalid rows are ignored
    EXPECT_EQ(vnet_ring_get(&ring, 7, &out), 0);
    vnet_ring_store(&ring, &(const vnet_input_row &)row(0xFFFFFFF0u, 5));
    EXPECT_EQ(vnet_ring_highest_valid(&ring), 0xFFFFFFF0u);
}

TEST(VnetTransport, GuestAdoptsTheFirstValidSourceNotGarbage)
{
    TestHost th;
    vnet_session_config c = config(2, 1, 4);
    vnet_session_host h = th.record();
    vnet_session *s = vnet_session_create(&c, &h);
    ASSERT_EQ(vnet_session_start_lan(s, "127.0.0.1:0", ""), 0);
    RawPeer garbage, real, third;
    garbage.aim(s);
    real.aim(s);
    third.aim(s);
    garbage.send(Bytes{'n', 'o', 'i', 's', 'e', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    real.send(hello(0, 2, 4));
    pump(s);
    EXPECT_TRUE(garbage.drain_raw().empty());
    std::vector<vnet_proto_msg> got = real.drain();
    EXPECT_EQ(count_type(got, VNET_MSG_READY), 1);
    // A third address never becomes the peer and is not heard.
    third.send(hello(0, 2, 2));
    third.send(start(0));
    pump(s);
    EXPECT_EQ(vnet_session_committed_delay(s), 4);
    EXPECT_FALSE(vnet_session_is_running(s));
    EXPECT_TRUE(third.drain_raw().empty());
    vnet_session_destroy(s);
}

TEST(VnetTransport, KnownPeerMarksOtherSourcesAndOversizeIsDroppedWhole)
{
    RawPeer peer, stranger;
    Transport tr;
    ASSERT_EQ(vnet_transport_start_lan(tr.t.get(), "127.0.0.1:0", peer.addr_text().c_str()), 0);
    peer.aim(tr.port());
    stranger.aim(tr.port());
    stranger.send(hello_from(1));
    peer.send(Bytes(1300, 0x55)); // longer than any datagram of ours
    peer.send(Bytes(26, 0x66));   // longer than the caller's buffer below
    peer.send(Bytes(12, 0x77));
    // The stranger's datagram reaches the session marked as from another address, which the
    // session judges (a peer whose address changed, or someone else); the transport's peer stays.
    std::vector<int> other;
    std::vector<Bytes> got = tr.recv_all(20, &other);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], hello_from(1));
    EXPECT_EQ(got[1], Bytes(12, 0x77));
    EXPECT_EQ(other, (std::vector<int>{1, 0}));
    EXPECT_TRUE(vnet_sockaddr_equal(&tr.t->other, &stranger.self));
    EXPECT_EQ(tr.t->dropped_foreign, 1u);
    EXPECT_EQ(vnet_transport_send(tr.t.get(), "abc", 3), 3);
    EXPECT_EQ(peer.drain_raw().size(), 1u);
    // Start failures.
    Transport bad;
    EXPECT_EQ(vnet_transport_start_lan(bad.t.get(), "127.0.0.1:0", "127.0.0.1:0"), -1); // port 0
    EXPECT_EQ(bad.t->mode, VNET_TRANSPORT_NONE);
    EXPECT_EQ(vnet_transport_start_lan(bad.t.get(), "127.0.0.1", nullptr), -1); // no port
    EXPECT_EQ(vnet_transport_send(bad.t.get(), "x", 1), -1);
    uint8_t buf[8];
    EXPECT_EQ(vnet_transport_recv(bad.t.get(), buf, 0), -1);
}

TEST(VnetTransport, HubLearnsSlotsAndRelaysToTheOthers)
{
    Transport hub;
    ASSERT_EQ(vnet_transport_start_lan_hub(hub.t.get(), "127.0.0.1:0"), 0);
    EXPECT_EQ(vnet_transport_send(hub.t.get(), "x", 1), 0); // nobody known yet
    RawPeer s0, s1, s2, stranger;
    for (RawPeer *p : {&s0, &s1, &s2, &stranger})
        p->aim(hub.port());
    s1.send(hello_from(1));
    s2.send(hello_from(2));
    EXPECT_EQ(hub.recv_all().size(), 2u);
    EXPECT_EQ(s1.drain_raw().size(), 1u); // slot 2's HELLO reached slot 1 (learned first)
    EXPECT_TRUE(s2.drain_raw().empty());  // slot 1's arrived before slot 2 was known
    s1.send(ready(1));
    std::vector<Bytes> got = hub.recv_all();
    ASSERT_EQ(got.size(), 1u); // returned to the hub's own session too
    EXPECT_EQ(got[0], ready(1));
    EXPECT_TRUE(s1.drain_raw().empty());
    std::vector<std::vector<uint8_t>> at2 = s2.drain_raw();
    ASSERT_EQ(at2.size(), 1u);
    EXPECT_EQ(at2[0], ready(1));

    // START and DELAY_SYNC carry no slot: they teach nothing, and from any address but slot
    // 0's learned one they are neither relayed nor heard.
    stranger.send(start(0));
    EXPECT_TRUE(hub.recv_all().empty());
    EXPECT_TRUE(s1.drain_raw().empty());
    EXPECT_TRUE(s2.drain_raw().empty());
    s0.send(ready(0));
    hub.recv_all();
    s1.drain_raw();
    s2.drain_raw();
    s0.send(start(0));
    hub.recv_all();
    EXPECT_EQ(s1.drain_raw().size(), 1u);
    EXPECT_EQ(s2.drain_raw().size(), 1u);

    // Someone else claiming a learned slot is neither heard nor relayed.
    stranger.send(ready(1));
    EXPECT_TRUE(hub.recv_all().empty());
    EXPECT_TRUE(s2.drain_raw().empty());
    EXPECT_EQ(hub.t->dropped_foreign, 2u);
    // A learned address speaks for its own slot only, and a slot is learned from its handshake:
    // slot 1's address claiming slot 3, or a stranger's first datagram that is no HELLO or
    // READY, teaches nothing and goes nowhere.
    s1.send(hello_from(3));
    uint8_t q[64];
    Bytes quiesce = tagged(enc(vnet_proto_encode_rb_sync(q, sizeof q, kMagic, kSid, 4, 4, 5, 0, 0, 1, 1, 1), q), 0);
    stranger.send(quiesce);
    EXPECT_TRUE(hub.recv_all().empty());
    EXPECT_FALSE(hub.t->slot_known[3]);
    EXPECT_FALSE(hub.t->slot_known[4]);
    EXPECT_TRUE(s0.drain_raw().empty());
    EXPECT_TRUE(s2.drain_raw().empty());
    EXPECT_EQ(hub.t->dropped_foreign, 4u);
    // Datagrams of another session teach nothing and go nowhere.
    uint8_t b[64];
    int n = vnet_proto_encode_ready(b, sizeof b, kMagic, kSid + 1, 5);
    stranger.send(b, n);
    EXPECT_EQ(hub.recv_all().size(), 1u);
    EXPECT_FALSE(hub.t->slot_known[5]);
    // The hub's own sends go to every learned slot.
    EXPECT_EQ(vnet_transport_send(hub.t.get(), "hub", 3), 3);
    EXPECT_EQ(s0.drain_raw().size(), 1u);
    EXPECT_EQ(s1.drain_raw().size(), 1u);
    EXPECT_EQ(s2.drain_raw().size(), 1u);
    EXPECT_TRUE(stranger.drain_raw().empty());
}

namespace {

// An in-memory stand-in for an external agent: what one side sends lands in the other's
// inbox.
struct FakeAgent {
    FakeAgent *other = nullptr;
    std::deque<Bytes> inbox;
    int sends = 0;
};

int fake_send(void *agent, const void *data, size_t length)
{
    FakeAgent *a = (FakeAgent *)agent;
    ++a->sends;
    if (a->other)
        a->other->inbox.emplace_back((const uint8_t *)data, (const uint8_t *)data + length);
    return (int)length;
}

int fake_recv(void *agent, void *buffer, size_t capacity, size_t *length)
{
    FakeAgent *a = (FakeAgent *)agent;
    if (a->inbox.empty())
        return 1;
    Bytes d = a->inbox.front();
    a->inbox.pop_front();
    if (d.size() > capacity)
        return 1;
    memcpy(buffer, d.data(), d.size());
    *length = d.size();
    return 0;
}

} // namespace

TEST(VnetTransport, ExternalAgentModes)
{
    FakeAgent a, b;
    a.other = &b;
    b.other = &a;
    Transport ta, tb;
    ASSERT_EQ(vnet_transport_start_ice(ta.t.get(), fake_send, fake_recv, &a), 0);
    ASSERT_EQ(vnet_transport_start_ice(tb.t.get(), fake_send, fake_recv, &b), 0);
    EXPECT_EQ(vnet_transport_send(ta.t.get(), "ping-datagram!", 14), 14);
    std::vector<Bytes> got = tb.recv_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::string(got[0].begin(), got[0].end()), "ping-datagram!");

    // Hub of agents: slot 0 has none; a delivery from slot 1 goes on to slot 2 only.
    FakeAgent h1, h2, peer1, peer2;
    h1.other = &peer1;
    h2.other = &peer2;
    void *agents[8] = {nullptr, &h1, &h2, nullptr, nullptr, nullptr, nullptr, nullptr};
    void *none[8] = {};
    Transport hub;
    EXPECT_EQ(vnet_transport_start_ice_hub(hub.t.get(), fake_send, fake_recv, none), -1);
    EXPECT_EQ(vnet_transport_start_ice_hub(hub.t.get(), nullptr, fake_recv, agents), -1);
    ASSERT_EQ(vnet_transport_start_ice_hub(hub.t.get(), fake_send, fake_recv, agents), 0);
    h1.inbox.push_back(Bytes(5, 1)); // too short: skipped
    h1.inbox.push_back(hello_from(1));
    got = hub.recv_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], hello_from(1));
    EXPECT_TRUE(hub.t->slot_known[1]);
    EXPECT_EQ(peer2.inbox.size(), 1u);
    EXPECT_EQ(peer1.inbox.size(), 0u);
    EXPECT_EQ(vnet_transport_send(hub.t.get(), "fanout", 6), 6);
    EXPECT_EQ(peer1.inbox.size(), 1u);
    EXPECT_EQ(peer2.inbox.size(), 2u);
}
