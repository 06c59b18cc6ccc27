// Forged and replayed datagrams at the peer session: control datagrams from addresses that own
// no seat, an address speaking for a second slot, a second row for a tick already held, a
// dead peer's datagrams sent again, which carry nothing new and so are not life, and a late
// spectator asking for the rows it missed.
#include "net/link/vnet_session.h"
#include "net/link/vnet_transport.h"
#include "net_test_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace net_test;

namespace {

vnet_input_row row(uint32_t tick, uint8_t v)
{
    vnet_input_row r{};
    r.tick = tick;
    r.length = 2;
    r.bytes[0] = v;
    r.valid = 1;
    return r;
}

Bytes delay_sync(uint8_t delay, uint32_t tick)
{
    uint8_t b[64];
    return enc(vnet_proto_encode_delay_sync(b, sizeof b, kMagic, kSid, delay, tick), b);
}

Bytes modset(uint8_t slot, const char *text)
{
    uint8_t b[1200];
    return enc(vnet_proto_encode_modset(b, sizeof b, kMagic, kSid, slot, text), b);
}

// A QUIESCE marker (RB_SYNC operation 5) tagged with epoch 0.
Bytes quiesce(uint8_t slot)
{
    uint8_t b[64];
    return tagged(enc(vnet_proto_encode_rb_sync(b, sizeof b, kMagic, kSid, slot, slot, 5, 0, 0, 10, 10, 10), b), 0);
}

Bytes input(uint8_t slot, uint32_t ack, std::vector<vnet_input_row> rows)
{
    uint8_t b[1200];
    return enc(vnet_proto_encode_input(b, sizeof b, kMagic, kSid, slot, 0, ack, rows.data(), (int)rows.size()), b);
}

vnet_session_stats stats(const vnet_session *s)
{
    vnet_session_stats st{};
    vnet_session_get_stats(s, &st);
    return st;
}

} // namespace

// A host that learns its guest's address from the first datagram is not taught by a stranger's
// delay change, mod set or quiesce that comes first: only a handshake teaches the address, so the
// real guest still links and the committed delay stays.
TEST(VnetSessionForged, LearningHostIsNotTaughtByForgedControlDatagrams)
{
    TestHost th;
    vnet_session_config c = config(2, 0, 3);
    vnet_session_host h = th.record();
    vnet_session *s = vnet_session_create(&c, &h);
    ASSERT_EQ(vnet_session_start_lan(s, "127.0.0.1:0", nullptr), 0);
    RawPeer stranger, guest;
    stranger.aim(s);
    guest.aim(s);
    struct Case {
        const char *what;
        Bytes datagram;
    };
    const Case cases[] = {
        {"delay change", delay_sync(9, 0)}, {"mod set", modset(1, "forged set")}, {"quiesce", quiesce(1)}};
    for (const Case &k : cases) {
        stranger.send(k.datagram);
        pump(s);
        EXPECT_EQ(vnet_session_committed_delay(s), 3) << k.what;
    }
    guest.send(hello(1, 2, 3));
    guest.send(ready(1));
    for (int i = 0; i < 5; ++i) {
        th.now += 10;
        pump(s);
    }
    EXPECT_TRUE(vnet_session_is_running(s));
    EXPECT_EQ(count_type(guest.drain(), VNET_MSG_START), 1);
    EXPECT_TRUE(stranger.drain_raw().empty()) << "the stranger became the host's peer";
    EXPECT_EQ(vnet_session_committed_delay(s), 3);
    EXPECT_GE(stats(s).dropped_slot, 3u);
    vnet_session_destroy(s);
}

// A hub host: a stranger's delay change is dropped, a stranger claiming a slot nobody owns yet
// with a quiesce or a mod set does not take the slot (so its real owner still joins), and a
// member's address claiming a second slot is refused.
TEST(VnetSessionForged, HubDropsControlFromAddressesThatOwnNoSeat)
{
    TestHost th;
    vnet_session_config c = config(3, 0, 3);
    vnet_session_host h = th.record();
    vnet_session *s = vnet_session_create(&c, &h);
    ASSERT_EQ(vnet_session_start_lan_hub(s, "127.0.0.1:0"), 0);
    RawPeer s1, s2, stranger;
    for (RawPeer *p : {&s1, &s2, &stranger})
        p->aim(s);
    s1.send(hello(1, 3, 3));
    s1.send(ready(1));
    pump(s);
    stranger.send(delay_sync(9, 0));
    stranger.send(quiesce(2));
    stranger.send(modset(2, "forged set"));
    s1.send(ready(2)); // the first seat's address speaking for the second seat
    pump(s);
    EXPECT_EQ(vnet_session_committed_delay(s), 3);
    EXPECT_FALSE(vnet_session_is_running(s));
    EXPECT_GE(stats(s).dropped_foreign, 4u);
    s2.send(hello(2, 3, 3));
    s2.send(ready(2));
    for (int i = 0; i < 5; ++i) {
        th.now += 10;
        pump(s);
    }
    EXPECT_TRUE(vnet_session_is_running(s)) << "the second seat's owner was locked out";
    EXPECT_GE(count_type(s2.drain(), VNET_MSG_START), 1);
    EXPECT_TRUE(stranger.drain_raw().empty());
    vnet_session_destroy(s);
}

// A second row for a seat and tick already held is refused: the first stays, the refusal is
// counted (and logged); rows that agree with the held ones are not counted.
TEST(VnetSessionForged, RowUnlikeTheHeldRowIsRefused)
{
    RunningLink link(config(2, 0));
    link.send_input(1, 0, 0, {row(2, 0x11), row(3, 0x22)});
    pump(link.s);
    link.send_input(1, 0, 0, {row(2, 0x11), row(3, 0x99), row(4, 0x33)});
    pump(link.s);
    vnet_input_row got{};
    ASSERT_EQ(vnet_session_peek_remote_input(link.s, 1, 3, &got), 1);
    EXPECT_EQ(got.bytes[0], 0x22);
    ASSERT_EQ(vnet_session_peek_remote_input(link.s, 1, 4, &got), 1);
    EXPECT_EQ(got.bytes[0], 0x33);
    EXPECT_EQ(stats(link.s).conflicting_rows, 1u);
}

// Once the match has left tick 0, a datagram heard before (the same bundle, the same frame
// commit) is no news: a dead peer whose last datagrams are sent again counts as gone once the
// news silence has passed, while any datagram at all still answers the short silence check;
// the first datagram with something new (a row not held yet) is life again.
TEST(VnetSessionLiveness, ReplayedDatagramsAreNotLife)
{
    RunningLink link(config(2, 0));
    link.run_to(3);
    Bytes last = input(1, 1, {row(2, 1), row(3, 1)});
    uint8_t b[64];
    Bytes commit = tagged(enc(vnet_proto_encode_rb_frame_commit(b, sizeof b, kMagic, kSid, 1, 7, 0xABCDu), b), 0);
    link.raw.send(last);
    link.raw.send(commit);
    pump(link.s);
    EXPECT_FALSE(vnet_session_peer_disconnected(link.s, 1500));
    for (int i = 0; i < 50; ++i) {
        link.host.now += 100;
        link.raw.send(last);
        link.raw.send(commit);
        pump(link.s);
    }
    EXPECT_FALSE(vnet_session_peer_disconnected(link.s, 1500)) << "5 s of repeats are still within the news silence";
    for (int i = 0; i < 20; ++i) {
        link.host.now += 100;
        link.raw.send(last);
        link.raw.send(commit);
        pump(link.s);
    }
    EXPECT_TRUE(vnet_session_peer_disconnected(link.s, 1500)) << "replayed datagrams kept the peer alive";
    EXPECT_TRUE(vnet_session_peer_slot_disconnected(link.s, 1, 1500));
    EXPECT_FALSE(vnet_session_peer_disconnected(link.s, 10000));
    EXPECT_GE(stats(link.s).stale_rx, 140u);
    link.raw.send(input(1, 1, {row(2, 1), row(3, 1), row(4, 1)}));
    pump(link.s);
    EXPECT_FALSE(vnet_session_peer_disconnected(link.s, 1500));
}

// A spectator that linked after a seat's first rows went out holds nothing of that seat: it
// still acks, with 0xFFFFFFFF ("serve me from tick 0"), so that the players send those rows
// again instead of leaving it at tick 0 for ever.
TEST(VnetSessionObserver, AnObserverMissingASeatsFirstRowsAsksForThem)
{
    RunningLink link(config(2, 2));
    link.send_input(0, 0, 0, {row(0, 1), row(1, 1), row(2, 1)});
    for (int i = 0; i < 6; ++i) {
        link.host.now += 30;
        pump(link.s);
    }
    int asked = 0;
    for (const vnet_proto_msg &m : link.raw.drain())
        asked += m.type == VNET_MSG_INPUT_CONFIRM && m.slot == 2 && m.tick == 0xFFFFFFFFu;
    EXPECT_GE(asked, 1);
}

// The player serves such an observer from tick 0, and once the observer's ack names a real
// tick it is served from there on (not from tick 0 until the ack's life runs out).
TEST(VnetSessionObserver, APlayerServesAnObserverFromItsAck)
{
    RunningLink link(config(2, 0));
    link.run_to(40);
    link.send_input(1, 0, 40, {row(40, 1)});
    uint8_t b[64];
    link.raw.send(enc(vnet_proto_encode_input_confirm(b, sizeof b, kMagic, kSid, 2, 0, 0xFFFFFFFFu, 0), b));
    link.host.now += 30;
    pump(link.s);
    std::vector<uint32_t> ticks = link.bundle_ticks();
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(*std::min_element(ticks.begin(), ticks.end()), 0u);
    link.raw.send(enc(vnet_proto_encode_input_confirm(b, sizeof b, kMagic, kSid, 2, 0, 30, 0), b));
    link.host.now += 30;
    pump(link.s);
    ticks = link.bundle_ticks();
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(*std::min_element(ticks.begin(), ticks.end()), 31u);
}
