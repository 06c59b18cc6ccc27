// Input exchange: bundles and their window, the receive window, acks, delay changes, the
// hard resync and lockstep admission with input confirmation.
#include "net/link/vnet_session.h"
#include "net_test_peer.h"

#include "platform/pl_digest.h"

#include <gtest/gtest.h>

using namespace net_test;

namespace {

typedef RunningLink Running;

vnet_input_row row(uint32_t tick, uint8_t v)
{
    vnet_input_row r{};
    r.tick = tick;
    r.length = 1;
    r.bytes[0] = v;
    r.valid = 1;
    return r;
}

std::vector<uint32_t> range(uint32_t a, uint32_t b)
{
    std::vector<uint32_t> v;
    for (uint32_t t = a; t <= b; ++t)
        v.push_back(t);
    return v;
}

// A host and a guest session (delay 2, redundancy 3), not started; destroyed with the record.
struct TwoSessions {
    TestHost hh, gh;
    vnet_session *host = nullptr, *guest = nullptr;
    TwoSessions()
    {
        vnet_session_config hc = config(2, 0, 2, 3), gc = config(2, 1, 2, 3);
        vnet_session_host hr = hh.record(), gr = gh.record();
        host = vnet_session_create(&hc, &hr);
        guest = vnet_session_create(&gc, &gr);
    }
    ~TwoSessions()
    {
        vnet_session_destroy(host);
        vnet_session_destroy(guest);
    }
};

// Both seats' rows of a tick, read on the host and on the guest, are present and equal.
void expect_same_rows(vnet_session *host, vnet_session *guest, uint32_t t)
{
    vnet_input_row h0, h1, g0, g1;
    ASSERT_EQ(vnet_session_peek_input(host, 0, t, &h0), 1) << t;
    ASSERT_EQ(vnet_session_peek_remote_input(host, 1, t, &h1), 1) << t;
    ASSERT_EQ(vnet_session_peek_remote_input(guest, 0, t, &g0), 1) << t;
    ASSERT_EQ(vnet_session_peek_input(guest, 1, t, &g1), 1) << t;
    EXPECT_TRUE(h0.length == g0.length && memcmp(h0.bytes, g0.bytes, h0.length) == 0) << "seat 0 tick " << t;
    EXPECT_TRUE(h1.length == g1.length && memcmp(h1.bytes, g1.bytes, h1.length) == 0) << "seat 1 tick " << t;
}

// Ticks of a running link whose peer acks our rows late: each tick 17 ms on, its rows prepared
// and the session pumped; the ack of a tick's newest row (tick + delay) comes latency(tick) ms
// after it went. run() returns the INPUT datagrams sent.
struct LateAcks {
    Running &r;
    uint32_t delay;
    std::vector<std::pair<uint64_t, uint32_t>> acks; // (due, ack tick)
    template <typename Latency>
    int run(uint32_t from, uint32_t to, Latency latency)
    {
        int bundles = 0;
        for (uint32_t t = from; t <= to; ++t) {
            r.host.now += 17;
            for (auto it = acks.begin(); it != acks.end();) {
                if (it->first <= r.host.now) {
                    r.send_input(1, 0, it->second, {row(t, 1)});
                    it = acks.erase(it);
                } else {
                    ++it;
                }
            }
            vnet_session_set_sim_tick(r.s, t);
            vnet_session_prepare_local_tip(r.s, t);
            pump(r.s);
            for (const vnet_proto_msg &m : r.raw.drain())
                bundles += m.type == VNET_MSG_INPUT;
            acks.push_back({r.host.now + latency(t), t + delay});
        }
        return bundles;
    }
};

} // namespace

TEST(VnetInput, BundleWindowFollowsThePeersAck)
{
    Running r(config(2, 0, 2, 3));
    r.run_to(100);
    // The peer holds our rows up to 50: everything after it goes again (at most 64 back).
    r.send_input(1, 0, 50, {row(100, 1)});
    r.host.now += 20;
    pump(r.s);
    int datagrams = 0;
    EXPECT_EQ(r.bundle_ticks(&datagrams), range(51, 102));
    EXPECT_EQ(datagrams, 3); // 52 rows: 21 + 21 + 10
    // While the ack stands still, the rows further back than one datagram holds go again once a
    // round trip (50 ms at least); the newest 21 go with every bundle.
    r.send_input(1, 0, 50, {row(101, 1)});
    r.host.now += 20;
    pump(r.s);
    EXPECT_EQ(r.bundle_ticks(&datagrams), range(82, 102));
    EXPECT_EQ(datagrams, 1);
    uint32_t srtt = 0, dev = 0;
    vnet_session_rtt(r.s, &srtt, &dev);
    r.host.now += std::max<uint32_t>(50, srtt + 2 * dev) - 20;
    pump(r.s);
    EXPECT_EQ(r.bundle_ticks(), range(51, 102)) << "a round trip after the last time";
    // The peer holds everything up to 101: only the window of three.
    r.send_input(1, 0, 101, {row(101, 1)});
    r.host.now += 20;
    pump(r.s);
    EXPECT_EQ(r.bundle_ticks(), range(100, 102));
}

// While the round trip stays near the least one measured, every tick's rows go at once; once it
// has grown by queueing (every ack 200 ms late instead of 20), a bundle goes every third tick
// with the rows of the ticks in between; once the queue is gone, every second tick after 2 s and
// every tick 2 s later.
TEST(VnetInput, BundlesGoEveryThirdTickWhileTheRoundTripHasGrown)
{
    Running r(config(2, 0, 2, 3));
    LateAcks late{r, 2, {}};
    auto ticks = [&](uint32_t from, uint32_t to, auto latency) { return late.run(from, to, latency); };
    auto steady = [](uint64_t ms) { return [ms](uint32_t) { return ms; }; };
    EXPECT_EQ(ticks(1, 30, steady(20)), 30);
    ticks(31, 150, steady(200));
    EXPECT_EQ(vnet_session_input_pace_ticks(r.s), 3);
    int bundles = ticks(151, 180, steady(200));
    EXPECT_GE(bundles, 9);
    EXPECT_LE(bundles, 11);
    ticks(181, 480, steady(20)); // 3 to 2 and 2 to 1, 2 s apart
    EXPECT_EQ(vnet_session_input_pace_ticks(r.s), 1);
    EXPECT_EQ(ticks(481, 510, steady(20)), 30);
}

// A link that queues (every ack 300 ms late, alike, instead of 20) is told from a jittery one
// (acks 20 to 420 ms late, spread): only the first is thin, and from then on its bundles leave
// out the rows the peer acked, the newest row always going.
TEST(VnetInput, AQueueingLinkIsThinAndItsBundlesLeaveOutAckedRows)
{
    struct Case {
        const char *name;
        bool jitter;
        int thin;
    } cases[] = {{"jitter", true, 0}, {"queue", false, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Running r(config(2, 0, 8, 3));
        LateAcks late{r, 8, {}};
        uint32_t x = 12345;
        auto ticks = [&](uint32_t from, uint32_t to, bool slow) {
            late.run(from, to, [&](uint32_t) -> uint64_t {
                x = x * 1103515245u + 12345u;
                return !slow ? 20 : c.jitter ? 20 + (x >> 8) % 401 : 300;
            });
        };
        ticks(1, 60, false);
        EXPECT_EQ(vnet_session_link_thin(r.s), 0);
        ticks(61, 400, true);
        EXPECT_EQ(vnet_session_link_thin(r.s), c.thin);
        // The peer holds our rows through 405 (the top is 408): a thin link sends 406..408 only,
        // another the whole window of delay + 1 rows.
        r.send_input(1, 0, 405, {row(401, 1)});
        vnet_session_set_sim_tick(r.s, 401);
        vnet_session_prepare_local_tip(r.s, 401);
        r.raw.drain();
        r.host.now += 100;
        pump(r.s);
        EXPECT_EQ(r.bundle_ticks(), c.thin ? range(406, 409) : range(401, 409));
        // The peer holds every row: the newest still goes.
        r.send_input(1, 0, 409, {row(402, 1)});
        r.host.now += 400; // past the repeat gap of a paced link (half a round trip)
        pump(r.s);
        EXPECT_EQ(r.bundle_ticks(), c.thin ? range(409, 409) : range(401, 409));
    }
}

// An observer (wire slot 8, through a relay) acks the tick through which it holds every
// player's rows with an INPUT_CONFIRM from its slot: the player's bundles reach back to it, so
// a row the observer missed goes out again; an observer silent for 3 s holds nothing back.
TEST(VnetInput, BundlesReachBackToAnObserversAck)
{
    Running r(config(2, 0, 2, 3));
    r.run_to(100);
    r.send_input(1, 0, 101, {row(101, 1)}); // the co-player holds everything
    r.host.now += 20;
    pump(r.s);
    EXPECT_EQ(r.bundle_ticks(), range(100, 102));
    uint8_t b[64];
    r.raw.send(enc(vnet_proto_encode_input_confirm(b, sizeof b, kMagic, kSid, 8, 0, 80, 0), b));
    r.host.now += 20;
    pump(r.s);
    EXPECT_EQ(r.bundle_ticks(), range(81, 102));
    // A later, lower ack (reordered on the way) does not move it back.
    r.raw.send(enc(vnet_proto_encode_input_confirm(b, sizeof b, kMagic, kSid, 8, 0, 70, 0), b));
    r.host.now += 20;
    pump(r.s);
    EXPECT_EQ(r.bundle_ticks(), range(81, 102));
    r.host.now += 3001;
    pump(r.s);
    EXPECT_EQ(r.bundle_ticks(), range(100, 102));
    // For an observer the bundles reach back 120 rows (the co-player's ack, at most 64).
    r.run_to(200);
    r.send_input(1, 0, 201, {row(201, 1)});
    r.raw.send(enc(vnet_proto_encode_input_confirm(b, sizeof b, kMagic, kSid, 8, 0, 20, 0), b));
    r.host.now += 20;
    pump(r.s);
    EXPECT_EQ(r.bundle_ticks(), range(203 - 120, 202));
}

// The observer's side: once running it tells the players, every 25 ms, the tick through which
// it holds the rows of every seat of the mask.
TEST(VnetInput, AnObserverAcksTheRowsItHolds)
{
    vnet_session_config c = config(2, 2, 2, 3, 0x3);
    c.wire_slot_override = 8;
    PeerLink l(c);
    l.raw.send(hello(0, 2, 2));
    l.raw.send(start(0));
    pump(l.s);
    ASSERT_TRUE(vnet_session_is_running(l.s));
    vnet_session_set_sim_tick(l.s, 10);
    uint8_t b[1200];
    std::vector<vnet_input_row> rows0, rows1;
    for (uint32_t t = 0; t <= 20; ++t)
        rows0.push_back(row(t, 1));
    for (uint32_t t = 0; t <= 20; ++t)
        if (t != 12) // seat 1's row 12 was lost on the way
            rows1.push_back(row(t, 2));
    l.raw.send(enc(vnet_proto_encode_input(b, sizeof b, kMagic, kSid, 0, 0, 0, rows0.data(), (int)rows0.size()), b));
    l.raw.send(enc(vnet_proto_encode_input(b, sizeof b, kMagic, kSid, 1, 0, 0, rows1.data(), (int)rows1.size()), b));
    auto acks = [&]() {
        std::vector<uint32_t> out;
        for (const vnet_proto_msg &m : l.raw.drain())
            if (m.type == VNET_MSG_INPUT_CONFIRM) {
                EXPECT_EQ(m.slot, 8);
                out.push_back(m.tick);
            }
        return out;
    };
    l.host.now += 30;
    pump(l.s);
    EXPECT_EQ(acks(), std::vector<uint32_t>{11});
    l.host.now += 10;
    pump(l.s);
    EXPECT_TRUE(acks().empty()) << "at most one ack per 25 ms";
    std::vector<vnet_input_row> again = {row(12, 2)};
    l.raw.send(enc(vnet_proto_encode_input(b, sizeof b, kMagic, kSid, 1, 0, 0, again.data(), 1), b));
    l.host.now += 30;
    pump(l.s);
    EXPECT_EQ(acks(), std::vector<uint32_t>{20});
}

TEST(VnetInput, BundleReachesBackAtMost64Ticks)
{
    Running r(config(2, 0, 2, 3));
    r.run_to(120);
    r.send_input(1, 0, 5, {row(120, 1)});
    r.host.now += 20;
    pump(r.s);
    EXPECT_EQ(r.bundle_ticks(), range(122 - 63, 122));
}

TEST(VnetInput, OneBundlePer8msForTheSameTop)
{
    Running r(config(2, 0, 2, 3));
    r.run_to(10);
    r.host.now += 20;
    pump(r.s);
    int first = 0;
    r.bundle_ticks(&first);
    EXPECT_EQ(first, 1);
    r.host.now += 7;
    pump(r.s);
    int second = 0;
    r.bundle_ticks(&second);
    EXPECT_EQ(second, 0);
    r.host.now += 1;
    pump(r.s);
    r.bundle_ticks(&second);
    EXPECT_EQ(second, 1);
}

TEST(VnetInput, ThirtyRowsGoOutAs21And9)
{
    Running r(config(2, 0, 2, 30));
    r.run_to(100);
    r.send_input(1, 0, 101, {row(101, 1)});
    r.host.now += 20;
    pump(r.s);
    std::vector<int> sizes;
    for (const vnet_proto_msg &m : r.raw.drain())
        if (m.type == VNET_MSG_INPUT)
            sizes.push_back(m.row_count);
    EXPECT_EQ(sizes, (std::vector<int>{21, 9}));
}

TEST(VnetInput, ReceiveWindowAtTick10)
{
    Running r(config(2, 1, 2, 3));
    vnet_session_set_sim_tick(r.s, 10);
    r.send_input(0, 0, 0, {row(23, 1), row(24, 2)});
    pump(r.s);
    vnet_input_row out;
    EXPECT_EQ(vnet_session_peek_remote_input(r.s, 0, 23, &out), 1);
    EXPECT_EQ(out.bytes[0], 1);
    EXPECT_EQ(vnet_session_peek_remote_input(r.s, 0, 24, &out), 0);
    // Rows from our own slot or a slot outside the session are ignored.
    r.send_input(1, 0, 0, {row(12, 3)});
    r.send_input(2, 0, 0, {row(12, 3)});
    pump(r.s);
    EXPECT_EQ(vnet_session_peek_remote_input(r.s, 0, 12, &out), 0);
    EXPECT_EQ(vnet_session_peek_remote_input(r.s, 1, 12, &out), 0); // local slot
    uint32_t tip = 0;
    EXPECT_EQ(vnet_session_remote_tip(r.s, 0, &tip), 1);
    EXPECT_EQ(tip, 23u);
    EXPECT_EQ(vnet_session_remote_arrival_age_ms(r.s, 0, 23), 0);
    r.host.now += 30;
    EXPECT_EQ(vnet_session_remote_arrival_age_ms(r.s, 0, 23), 30);
    EXPECT_EQ(vnet_session_remote_arrival_age_ms(r.s, 0, 22), -1);
}

// The ack of a two-seat bundle names the last of the peer's rows held without a gap: a row
// lost on the way is asked for again, and when it comes again, behind the receive window but
// within 64 ticks, it is taken.
TEST(VnetInput, ALostRowIsAckedAsMissingAndTakenWhenItComesAgain)
{
    Running r(config(2, 1, 2, 3));
    for (uint32_t t = 0; t <= 40; ++t) {
        r.run_to(t);
        if (t != 30)
            r.send_input(0, 0, 0, {row(t, (uint8_t)t)});
        pump(r.s);
    }
    auto last_ack = [&r]() {
        uint32_t ack = 0xFFFFFFFFu;
        r.host.now += 20;
        vnet_session_prepare_local_tip(r.s, vnet_session_sim_tick(r.s));
        pump(r.s);
        for (const vnet_proto_msg &m : r.raw.drain())
            if (m.type == VNET_MSG_INPUT)
                ack = m.ack_tick;
        return ack;
    };
    vnet_session_set_sim_tick(r.s, 41);
    EXPECT_EQ(last_ack(), 29u) << "tick 30 is missing";
    // Tick 30 arrives again at tick 60: 30 ticks behind, below the window of 11, still taken.
    r.run_to(60);
    r.send_input(0, 0, 0, {row(30, 30)});
    pump(r.s);
    vnet_input_row out;
    ASSERT_EQ(vnet_session_peek_remote_input(r.s, 0, 30, &out), 1);
    EXPECT_EQ(out.bytes[0], 30);
    EXPECT_EQ(last_ack(), 40u);
    // A row more than 64 ticks behind is no longer taken.
    r.run_to(110);
    r.send_input(0, 0, 0, {row(45, 1)});
    pump(r.s);
    EXPECT_EQ(vnet_session_peek_remote_input(r.s, 0, 45, &out), 0);
}

TEST(VnetInput, SeatOutsideTheMaskReadsAsNeutralRow)
{
    Running r(config(3, 0, 2, 3, 0x3));
    vnet_input_row out;
    memset(&out, 0xAA, sizeof out);
    EXPECT_EQ(vnet_session_peek_remote_input(r.s, 2, 77, &out), 1);
    EXPECT_EQ(out.tick, 77u);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(out.valid, 1);
    EXPECT_EQ(vnet_session_peek_remote_input(r.s, 0, 77, &out), 0);
    EXPECT_EQ(vnet_session_peek_remote_input(r.s, 3, 77, &out), 0);
    EXPECT_EQ(vnet_session_peek_remote_input(r.s, -1, 77, &out), 0);
}

TEST(VnetInput, DelayChangeAgreedAtTick112)
{
    Running r(config(2, 0, 2, 3));
    r.run_to(100);
    EXPECT_EQ(vnet_session_request_delay_change(r.s, 4), 1);
    int d = 0;
    uint32_t at = 0;
    ASSERT_EQ(vnet_session_pending_delay(r.s, &d, &at), 1);
    EXPECT_EQ(d, 4);
    EXPECT_EQ(at, 112u);
    std::vector<vnet_proto_msg> got = r.raw.drain();
    ASSERT_EQ(count_type(got, VNET_MSG_DELAY_SYNC), 1);
    vnet_proto_msg sync;
    for (const vnet_proto_msg &m : got)
        if (m.type == VNET_MSG_DELAY_SYNC)
            sync = m;
    EXPECT_EQ(sync.delay, 4);
    EXPECT_EQ(sync.tick, 112u);
    // Repeated every 50 ms while pending.
    r.host.now += 49;
    pump(r.s);
    EXPECT_EQ(count_type(r.raw.drain(), VNET_MSG_DELAY_SYNC), 0);
    r.host.now += 1;
    pump(r.s);
    EXPECT_EQ(count_type(r.raw.drain(), VNET_MSG_DELAY_SYNC), 1);
    vnet_session_set_sim_tick(r.s, 111);
    EXPECT_EQ(vnet_session_committed_delay(r.s), 2);
    vnet_session_advance(r.s);
    EXPECT_EQ(vnet_session_committed_delay(r.s), 4);

    // The other side takes the announcement as pending and switches at the same tick.
    Running g(config(2, 1, 2, 3));
    vnet_session_set_sim_tick(g.s, 100);
    uint8_t b[64];
    g.raw.send(enc(vnet_proto_encode_delay_sync(b, sizeof b, kMagic, kSid, 4, 112), b));
    pump(g.s);
    EXPECT_EQ(vnet_session_committed_delay(g.s), 2);
    vnet_session_set_sim_tick(g.s, 111);
    EXPECT_EQ(vnet_session_committed_delay(g.s), 2);
    vnet_session_set_sim_tick(g.s, 112);
    EXPECT_EQ(vnet_session_committed_delay(g.s), 4);
}

// A DELAY_SYNC that reaches the guest only after the effective tick (held back on the way, as
// a lost first copy and a slow link do) takes effect there at once, one tick late. Each tick
// still plays the same rows on both sides: a seat's row for a tick is made once by that seat
// and read by tick (tick T plays wire T), so the tick a peer adopts the new delay at only
// changes how far ahead it sends its own rows.
TEST(VnetInput, LateDelayNoticeChangesNoTicksRows)
{
    TwoSessions two;
    TestHost &hh = two.hh, &gh = two.gh;
    vnet_session *host = two.host, *guest = two.guest;
    // Each session talks to a socket of the test, which relays between them.
    RawPeer to_host, to_guest;
    ASSERT_EQ(vnet_session_start_lan(host, "127.0.0.1:0", to_host.addr_text().c_str()), 0);
    ASSERT_EQ(vnet_session_start_lan(guest, "127.0.0.1:0", to_guest.addr_text().c_str()), 0);
    to_host.aim(host);
    to_guest.aim(guest);
    std::vector<Bytes> held;
    uint32_t hold_until = 0; // DELAY_SYNC reaches the guest from this tick on (0: at once)
    auto relay = [&]() {
        vnet_session_wait_recv(host, 0);
        for (const Bytes &d : to_host.drain_raw()) { // what the host sent
            vnet_proto_msg m;
            if (vnet_proto_decode(d.data(), d.size(), kMagic, &m) == 0 && m.type == VNET_MSG_DELAY_SYNC &&
                vnet_session_sim_tick(guest) < hold_until)
                held.push_back(d);
            else
                to_guest.send(d);
        }
        if (vnet_session_sim_tick(guest) >= hold_until) {
            for (const Bytes &d : held)
                to_guest.send(d);
            held.clear();
        }
        for (const Bytes &d : to_guest.drain_raw()) // what the guest sent
            to_host.send(d);
    };
    auto step = [&](uint64_t ms) {
        hh.now += ms;
        gh.now += ms;
        pump(host);
        pump(guest);
        relay();
        pump(host);
        pump(guest);
        relay();
    };
    for (int i = 0; i < 200 && !(vnet_session_is_running(host) && vnet_session_is_running(guest)); ++i)
        step(5);
    ASSERT_TRUE(vnet_session_is_running(host));
    ASSERT_TRUE(vnet_session_is_running(guest));
    hold_until = 113;
    uint32_t host_changed = 0, guest_changed = 0;
    int guest_pending_seen = 0;
    for (uint32_t t = 0; t < 180; ++t) {
        ASSERT_EQ(vnet_session_sim_tick(host), t);
        ASSERT_EQ(vnet_session_sim_tick(guest), t);
        if (t == 100) {
            ASSERT_EQ(vnet_session_request_delay_change(host, 4), 1);
        }
        ASSERT_EQ(vnet_session_prepare_local_tip(host, t), 1);
        ASSERT_EQ(vnet_session_prepare_local_tip(guest, t), 1);
        step(17);
        guest_pending_seen |= vnet_session_pending_delay(guest, nullptr, nullptr);
        if (!guest_changed && vnet_session_committed_delay(guest) == 4)
            guest_changed = t;
        vnet_session_advance(host);
        vnet_session_advance(guest);
        if (!host_changed && vnet_session_committed_delay(host) == 4)
            host_changed = t + 1;
        // Both seats' rows of an earlier tick are present and equal on both sides (the rings
        // hold 128 ticks).
        if (t >= 20)
            expect_same_rows(host, guest, t - 20);
    }
    EXPECT_EQ(host_changed, 112u);
    EXPECT_EQ(guest_pending_seen, 0) << "the notice was held back past tick 112";
    EXPECT_EQ(guest_changed, 113u) << "a late notice takes effect at once";
    // The rows that the larger delay adds were sampled once, on the first tick each side ran
    // with it: the host's 114..116 at tick 112, the guest's 116..118 at tick 114.
    vnet_input_row r;
    ASSERT_EQ(vnet_session_peek_input(host, 0, 116, &r), 1);
    EXPECT_EQ(r.bytes[0], 112);
    ASSERT_EQ(vnet_session_peek_input(guest, 1, 118, &r), 1);
    EXPECT_EQ(r.bytes[0], 114);
}

TEST(VnetInput, DelayRequestsAreClampedAndSyncsOutOfRangeIgnored)
{
    Running r(config(2, 0, 2, 3));
    EXPECT_EQ(vnet_session_request_delay_change(r.s, 2), 0);
    EXPECT_EQ(vnet_session_request_delay_change(r.s, 25), 1);
    int d = 0;
    ASSERT_EQ(vnet_session_pending_delay(r.s, &d, nullptr), 1);
    EXPECT_EQ(d, 20);
    EXPECT_EQ(vnet_session_request_delay_change(r.s, 1), 1); // back to 2, the committed one
    ASSERT_EQ(vnet_session_pending_delay(r.s, &d, nullptr), 1);
    EXPECT_EQ(d, 2);

    Running g(config(2, 1, 2, 3));
    uint8_t b[64];
    for (uint8_t bad : {0, 1, 21, 255}) {
        g.raw.send(enc(vnet_proto_encode_delay_sync(b, sizeof b, kMagic, kSid, bad, 0), b));
        pump(g.s);
        EXPECT_EQ(vnet_session_committed_delay(g.s), 2) << (int)bad;
    }
    g.raw.send(enc(vnet_proto_encode_delay_sync(b, sizeof b, kMagic, kSid, 6, 0), b)); // tick passed: at once
    pump(g.s);
    EXPECT_EQ(vnet_session_committed_delay(g.s), 6);
}

TEST(VnetInput, OldEpochIsIgnoredAfterHardResync)
{
    Running r(config(2, 1, 2, 3));
    vnet_session_hard_resync(r.s);
    EXPECT_EQ(vnet_session_rollback_epoch(r.s), 1u);
    EXPECT_EQ(vnet_session_sim_tick(r.s), 0u);
    r.send_input(0, 0, 0, {row(3, 9)});
    pump(r.s);
    vnet_input_row out;
    EXPECT_EQ(vnet_session_peek_remote_input(r.s, 0, 3, &out), 0);
    r.send_input(0, 1, 0, {row(3, 9)});
    pump(r.s);
    EXPECT_EQ(vnet_session_peek_remote_input(r.s, 0, 3, &out), 1);
    // Input sending stays suppressed (HELLO every 250 ms instead) until primed.
    r.raw.drain();
    r.host.now += 300;
    pump(r.s);
    std::vector<vnet_proto_msg> got = r.raw.drain();
    EXPECT_EQ(count_type(got, VNET_MSG_INPUT), 0);
    EXPECT_EQ(count_type(got, VNET_MSG_HELLO), 1);
    uint8_t bytes[1] = {7};
    ASSERT_EQ(vnet_session_prime_delay_inputs(r.s, bytes, 1), 0);
    got = r.raw.drain();
    ASSERT_EQ(count_type(got, VNET_MSG_INPUT), 1);
    for (const vnet_proto_msg &m : got)
        if (m.type == VNET_MSG_INPUT) {
            EXPECT_EQ(m.epoch, 1u);
            EXPECT_EQ(m.row_count, 2);
        }
}

TEST(VnetInput, ThreeSeatAckListAndContiguousMarks)
{
    Running r(config(3, 0, 2, 3));
    uint32_t acks[3] = {5, 0xFFFFFFFFu, 0xFFFFFFFFu};
    r.send_input(1, 0, 0, {row(0, 1), row(1, 1), row(2, 1), row(4, 1)}, 3, acks);
    r.host.now += 20;
    pump(r.s);
    int seen = 0;
    for (const vnet_proto_msg &m : r.raw.drain()) {
        if (m.type != VNET_MSG_INPUT)
            continue;
        ++seen;
        ASSERT_EQ(m.ack_count, 3);
        EXPECT_EQ(m.acks[0], 0xFFFFFFFFu);
        EXPECT_EQ(m.acks[1], 2u); // rows 0..2 held without a gap; 4 is past the gap
        EXPECT_EQ(m.acks[2], 0xFFFFFFFFu);
        EXPECT_EQ(m.ack_tick, 4u);     // highest held for seat 1
        EXPECT_EQ(m.rows[0].tick, 0u); // seat 2 has acked nothing yet: from the start
    }
    EXPECT_EQ(seen, 1);
}

TEST(VnetInput, LockstepAdmissionOfTickAheadIsSimMismatch)
{
    Running r(config(2, 0, 2, 3));
    vnet_session_set_sim_tick(r.s, 4);
    EXPECT_EQ(vnet_session_try_admit(r.s, 5), 0);
    vnet_session_stats st;
    vnet_session_get_stats(r.s, &st);
    EXPECT_STREQ(vnet_admit_stall_name((int)st.stall_code), "sim_mismatch");
    EXPECT_EQ(st.stall_episodes, 1u);
    const char *names[] = {"ok",     "not_running",      "state_xfer",        "sim_mismatch",
                           "desync", "wait_local_input", "wait_remote_input", "wait_confirm",
                           "unknown"};
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ(vnet_admit_stall_name(i), names[i]);
    EXPECT_STREQ(vnet_admit_stall_name(-1), "unknown");
}

TEST(VnetInput, ConfirmationMismatchRecordsDesync)
{
    Running r(config(2, 0, 2, 3));
    r.send_input(1, 0, 0, {row(0, 5), row(1, 5), row(2, 5)});
    pump(r.s);
    uint8_t b[64];
    r.raw.send(enc(vnet_proto_encode_input_confirm(b, sizeof b, kMagic, kSid, 1, 0, 0, 0x12345678u), b));
    pump(r.s);
    EXPECT_EQ(vnet_session_try_admit(r.s, 0), 0);
    uint32_t tick = 99, local = 0, remote = 0;
    ASSERT_EQ(vnet_session_input_desync(r.s, &tick, &local, &remote), 1);
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(remote, 0x12345678u);
    // The local digest is FNV-1a over the tick and each seat's length, zero and bytes.
    const uint8_t expect[] = {0, 0, 0, 0, 0, 0, 1, 0, 5};
    EXPECT_EQ(local, pl_fnv1a32(expect, sizeof expect));
    vnet_session_stats st;
    vnet_session_get_stats(r.s, &st);
    EXPECT_STREQ(vnet_admit_stall_name((int)st.stall_code), "desync");
    EXPECT_EQ(st.desync, 1u);
}

TEST(VnetInput, TwoSessionsAdmitTheSameRowsInLockstep)
{
    TwoSessions two;
    TestHost &hh = two.hh, &gh = two.gh;
    vnet_session *host = two.host, *guest = two.guest;
    ASSERT_EQ(vnet_session_start_lan(host, "127.0.0.1:0", nullptr), 0);
    uint16_t port = 0;
    ASSERT_EQ(vnet_session_local_address(host, nullptr, &port), 0);
    std::string peer = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(vnet_session_start_lan(guest, "127.0.0.1:0", peer.c_str()), 0);
    for (int i = 0; i < 200 && !(vnet_session_is_running(host) && vnet_session_is_running(guest)); ++i) {
        hh.now += 5;
        gh.now += 5;
        pump(guest);
        pump(host);
    }
    ASSERT_TRUE(vnet_session_is_running(host));
    ASSERT_TRUE(vnet_session_is_running(guest));
    for (uint32_t t = 0; t < 40; ++t) {
        int ha = 0, ga = 0;
        for (int i = 0; i < 400 && !(ha && ga); ++i) {
            hh.now += 1;
            gh.now += 1;
            if (!ha)
                ha = vnet_session_try_admit(host, t);
            if (!ga)
                ga = vnet_session_try_admit(guest, t);
            pump(host);
            pump(guest);
        }
        ASSERT_TRUE(ha && ga) << "tick " << t;
        vnet_session_advance(host);
        vnet_session_advance(guest);
    }
    ASSERT_EQ(hh.published.size(), 40u);
    ASSERT_EQ(gh.published.size(), 40u);
    for (size_t i = 0; i < 40; ++i) {
        for (int seat = 0; seat < 2; ++seat) {
            const vnet_input_row &a = hh.published[i][seat], &b = gh.published[i][seat];
            EXPECT_EQ(a.tick, (uint32_t)i);
            EXPECT_EQ(a.length, b.length);
            EXPECT_EQ(memcmp(a.bytes, b.bytes, a.length), 0);
        }
    }
    // Ticks past the first two carry the sampled bytes: the low byte of the sampling tick.
    EXPECT_EQ(hh.published[10][0].length, 2);
    EXPECT_EQ(hh.published[10][1].bytes[0], 8);
    EXPECT_EQ(vnet_session_input_desync(host, nullptr, nullptr, nullptr), 0);
    vnet_session_stats st;
    vnet_session_get_stats(guest, &st);
    EXPECT_EQ(st.admitted_ticks, 40u);
}

// The round trip of the input exchange: each newest row's first send against the peer's ack of
// it, smoothed, with its deviation. Acks that do not advance, or of rows never timed, add nothing.
TEST(VnetInput, RoundTripFollowsThePeersAcksOfTheNewestRows)
{
    const struct {
        const char *what;
        std::vector<uint32_t> lags; // ms from a row's send to its ack, cycled
        uint32_t lo, hi;            // the smoothed estimate after 40 rows
        uint32_t dev_lo, dev_hi;    // and its deviation
    } cases[] = {
        {"steady 80 ms", {80}, 80, 80, 0, 2},
        {"jitter 60/100 ms", {60, 100}, 75, 85, 15, 25},
        {"steady 20 ms", {20}, 20, 20, 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Running r(config(2, 0, 2, 3));
        uint32_t srtt = 1, dev = 1;
        EXPECT_EQ(vnet_session_rtt(r.s, &srtt, &dev), 0);
        EXPECT_EQ(srtt, 0u);
        for (uint32_t t = 1; t <= 40; ++t) {
            r.host.now += 16;
            vnet_session_set_sim_tick(r.s, t);
            ASSERT_EQ(vnet_session_prepare_local_tip(r.s, t), 1); // the new top t + 2 goes out
            pump(r.s);
            r.raw.drain();
            r.host.now += c.lags[t % c.lags.size()];
            r.send_input(1, 0, t + 2, {row(t, 1)});
            pump(r.s);
            // The same ack again says nothing new.
            r.host.now += 5;
            r.send_input(1, 0, t + 2, {row(t, 1)});
            pump(r.s);
            r.raw.drain();
        }
        EXPECT_EQ(vnet_session_rtt(r.s, &srtt, &dev), 40);
        EXPECT_GE(srtt, c.lo);
        EXPECT_LE(srtt, c.hi);
        EXPECT_GE(dev, c.dev_lo);
        EXPECT_LE(dev, c.dev_hi);
        // An ack of a row that was never the newest sent (far back) is no sample.
        r.send_input(1, 0, 500, {row(41, 1)});
        pump(r.s);
        EXPECT_EQ(vnet_session_rtt(r.s, nullptr, nullptr), 40);
    }
    EXPECT_EQ(vnet_session_rtt(nullptr, nullptr, nullptr), 0);
}
