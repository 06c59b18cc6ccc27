// Peer session: creation rules, the handshake, version and delay rules, BYE and liveness.
#include "net/link/vnet_session.h"
#include "net_test_peer.h"

#include <gtest/gtest.h>

using namespace net_test;

namespace {

typedef PeerLink Link;

// Time returned by fake_mono. It moves only when a test assigns it, so a test that installs the
// hook decides every millisecond itself.
uint64_t g_fake_mono = 0;
uint64_t fake_mono(void *) { return g_fake_mono; }

} // namespace

// Runs a table of configurations through create, then the null arguments and missing callbacks.
// The second argument of config is the local slot: with 2 seats, 0 and 1 are players, 2 is the
// observer and 3 is refused.
TEST(VnetSession, CreationRules)
{
    TestHost th;
    vnet_session_host h = th.record();
    vnet_session_config c = config(2, 0);
    struct Case {
        const char *name;
        vnet_session_config c;
        bool ok;
    };
    std::vector<Case> cases = {
        {"host", config(2, 0), true},        {"guest", config(2, 1), true},
        {"observer", config(2, 2), true},    {"one seat", config(1, 0), false},
        {"nine seats", config(9, 0), false}, {"slot above seats", config(2, 3), false},
        {"eight seats", config(8, 7), true},
    };
    // An observer's override must not take the number of a seat. With 2 seats the seats are 0 and
    // 1, so override 1 is refused and 5 is accepted.
    Case obs1 = {"observer override 1", config(2, 2), false};
    obs1.c.wire_slot_override = 1;
    Case obs5 = {"observer override 5", config(2, 2), true};
    obs5.c.wire_slot_override = 5;
    cases.push_back(obs1);
    cases.push_back(obs5);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        vnet_session *s = vnet_session_create(&k.c, &h);
        EXPECT_EQ(s != nullptr, k.ok);
        // Runs for the refused cases too, where s is null, so the loop relies on destroy accepting
        // null.
        vnet_session_destroy(s);
    }
    EXPECT_EQ(vnet_session_create(nullptr, &h), nullptr);
    EXPECT_EQ(vnet_session_create(&c, nullptr), nullptr);
    // Each copy of the valid host loses exactly one callback, so a refusal can only come from that
    // callback.
    vnet_session_host no_publish = h;
    no_publish.publish = nullptr;
    EXPECT_EQ(vnet_session_create(&c, &no_publish), nullptr);
    vnet_session_host no_sample = h;
    no_sample.sample_local = nullptr;
    EXPECT_EQ(vnet_session_create(&c, &no_sample), nullptr);
    vnet_session_destroy(nullptr);
    // Calls on a null session must return a fixed answer: -1 for the slot and for a failed start,
    // 0 for the ICE state.
    EXPECT_EQ(vnet_session_local_slot(nullptr), -1);
    EXPECT_EQ(vnet_session_start_ice(nullptr), -1);
    EXPECT_EQ(vnet_session_ice_state(nullptr), 0);
}

// The configured slot is 2 but the wire slot is 5, so checking every sent datagram for slot 5
// shows that the override reaches all message types sent here.
TEST(VnetSession, ObserverSendsWithItsWireSlotAndNeverReady)
{
    vnet_session_config c = config(2, 2);
    c.wire_slot_override = 5;
    Link l(c);
    EXPECT_TRUE(vnet_session_is_observer(l.s));
    pump(l.s);
    std::vector<vnet_proto_msg> got = l.raw.drain();
    ASSERT_EQ(count_type(got, VNET_MSG_HELLO), 1);
    ASSERT_EQ(count_type(got, VNET_MSG_READY), 1);
    for (const vnet_proto_msg &m : got)
        EXPECT_EQ(m.slot, 5);

    // A host that hears only the observer's READY never starts.
    Link host(config(2, 0));
    host.raw.send(hello(5, 2, 2));
    host.raw.send(ready(5));
    pump(host.s);
    EXPECT_FALSE(vnet_session_is_running(host.s));
    // State 2 shows the observer's HELLO was heard, so the host stays stopped because READY from
    // slot 5 does not stand in for seat 1.
    EXPECT_EQ(vnet_session_link_state(host.s), 2);
}

TEST(VnetSession, LoneHostStartsOnFirstPump)
{
    // With 0x1 as the last argument the host needs no datagram from seat 1: one pump is enough to
    // run and to send START.
    Link l(config(2, 0, 3, 3, 0x1));
    pump(l.s);
    EXPECT_TRUE(vnet_session_is_running(l.s));
    std::vector<vnet_proto_msg> got = l.raw.drain();
    ASSERT_EQ(count_type(got, VNET_MSG_START), 1);
    vnet_input_row r;
    // The delay of 3 fills ticks 0, 1 and 2 with rows of length 0. Tick 3 is the first one without
    // a row, which the check after the loop confirms.
    for (uint32_t t = 0; t < 3; ++t) {
        ASSERT_TRUE(vnet_session_peek_input(l.s, 0, t, &r));
        EXPECT_EQ(r.length, 0);
    }
    EXPECT_FALSE(vnet_session_peek_input(l.s, 0, 3, &r));
}

TEST(VnetSession, HostStartsWhenGuestReadyAndRepeatsStartForLateReady)
{
    Link l(config(2, 0));
    pump(l.s);
    EXPECT_EQ(vnet_session_link_state(l.s), 1);
    // Throws away what the first pump sent, so that the counts below cover only the answer to the
    // guest's handshake.
    l.raw.drain();
    l.raw.send(hello(1, 2, 2));
    l.raw.send(ready(1));
    pump(l.s);
    EXPECT_TRUE(vnet_session_is_running(l.s));
    std::vector<vnet_proto_msg> got = l.raw.drain();
    EXPECT_EQ(count_type(got, VNET_MSG_START), 1);
    EXPECT_GE(count_type(got, VNET_MSG_INPUT), 1);
    // A guest repeats READY when it has not seen START. The running host must answer with START
    // again, or a single lost datagram would leave the guest waiting.
    l.raw.send(ready(1));
    pump(l.s);
    got = l.raw.drain();
    EXPECT_EQ(count_type(got, VNET_MSG_START), 1);
}

// Sends two HELLOs for 3 seats to a 2-seat guest, the second also with another version. The seat
// count must be judged first, so neither may log, link or set the mismatch.
TEST(VnetSession, HelloWithOtherSeatCountIsIgnoredEvenWithAnotherVersion)
{
    Link l(config(2, 1));
    Bytes h3 = hello(0, 3, 2);
    testing::internal::CaptureStderr();
    l.raw.send(h3);
    h3[13] = 2; // version 2, hash fixed below
    // The checksum covers bytes 0 to 13 and is stored in bytes 14 to 17. Left stale after the
    // version edit, it could get the datagram refused as damaged, and the test would pass without
    // reaching the seat check.
    uint32_t fnv = vnet_proto_checksum(h3.data(), 14);
    memcpy(&h3[14], &fnv, 4);
    l.raw.send(h3);
    pump(l.s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(vnet_session_link_state(l.s), 1);
    EXPECT_EQ(vnet_session_peer_wire_version_mismatch(l.s), 0);
}

TEST(VnetSession, OtherWireVersionIsLoggedOnceAndNeverLinks)
{
    Link l(config(2, 1));
    Bytes h = hello(0, 2, 2);
    h[13] = 2;
    uint32_t fnv = vnet_proto_checksum(h.data(), 14);
    memcpy(&h[14], &fnv, 4);
    testing::internal::CaptureStderr();
    // Each round has its own pump, so the version is judged three separate times. The exact
    // comparison with one line of text below then proves that only the first was logged.
    for (int i = 0; i < 3; ++i) {
        l.raw.send(h);
        pump(l.s);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vorel-net: peer slot 0 speaks wire version 2, this build 3 \u2014 not linking (update both to the "
                   "same build)\n");
    EXPECT_EQ(vnet_session_link_state(l.s), 1);
    // The call returns the version number the peer speaks, here 2, not a yes or no; 0 means no
    // mismatch was seen.
    EXPECT_EQ(vnet_session_peer_wire_version_mismatch(l.s), 2);
}

TEST(VnetSession, GuestAdoptsHostDelayBeforeRunning)
{
    Link l(config(2, 1, 4));
    l.raw.send(hello(0, 2, 21)); // out of range: ignored
    pump(l.s);
    // Only the delay 21 is ignored, not the whole HELLO: the guest keeps its own 4 while the link
    // state still advances to 2.
    EXPECT_EQ(vnet_session_committed_delay(l.s), 4);
    EXPECT_EQ(vnet_session_link_state(l.s), 2);
    l.raw.send(hello(0, 2, 2));
    pump(l.s);
    EXPECT_EQ(vnet_session_committed_delay(l.s), 2);
    vnet_input_row r;
    // Adopting delay 2 gives the guest's own seat 1 empty rows for ticks 0 and 1, so the prefilled
    // rows follow the host's delay and not the configured 4.
    EXPECT_TRUE(vnet_session_peek_input(l.s, 1, 0, &r));
    EXPECT_TRUE(vnet_session_peek_input(l.s, 1, 1, &r));
    EXPECT_EQ(r.length, 0);
    // A HELLO of another slot does not teach the delay.
    l.raw.send(hello(2, 2, 7));
    pump(l.s);
    EXPECT_EQ(vnet_session_committed_delay(l.s), 2);
    // START makes it run at the START's tick.
    l.raw.send(start(0));
    pump(l.s);
    EXPECT_TRUE(vnet_session_is_running(l.s));
}

TEST(VnetSession, ByeIsSentThreeTimesAndEndsTheLink)
{
    Link l(config(2, 1));
    // Clears whatever starting the link has sent, because the next drain must hold exactly the
    // three BYE datagrams.
    l.raw.drain();
    ASSERT_EQ(vnet_session_send_bye(l.s), 0);
    std::vector<std::vector<uint8_t>> got = l.raw.drain_raw();
    ASSERT_EQ(got.size(), 3u);
    // Compares the raw bytes: the three are copies of one datagram, so a receiver may act on
    // whichever arrives first.
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[1], got[2]);
    vnet_proto_msg m;
    ASSERT_EQ(vnet_proto_decode(got[0].data(), got[0].size(), kMagic, &m), 0);
    EXPECT_EQ(m.type, VNET_MSG_BYE);

    uint8_t b[64];
    l.raw.send(enc(vnet_proto_encode_bye(b, sizeof b, kMagic, kSid, 1), b)); // our own slot: ignored
    pump(l.s);
    EXPECT_EQ(vnet_session_peer_disconnected(l.s, 0), 0);
    l.raw.send(enc(vnet_proto_encode_bye(b, sizeof b, kMagic, kSid, 0), b));
    pump(l.s);
    // The clock has not moved and the timeout is 0, so only the BYE can explain the 1. In the mask
    // below, bit 0 stands for slot 0.
    EXPECT_EQ(vnet_session_peer_disconnected(l.s, 0), 1);
    EXPECT_EQ(vnet_session_peer_gone(l.s, 0), 1);
    EXPECT_EQ(vnet_session_peer_gone_mask(l.s), 1u);
    EXPECT_EQ(vnet_session_peer_slot_disconnected(l.s, 0, 0), 1);
}

TEST(VnetSession, SilenceDisconnectsAfterTheTimeout)
{
    Link l(config(2, 1));
    l.raw.send(hello(0, 2, 2));
    pump(l.s);
    EXPECT_EQ(vnet_session_peer_disconnected(l.s, 1500), 0);
    // Checks both sides of the limit without pumping: an age of 1499 still counts as connected,
    // 1500 does not, so the comparison is age at or above the timeout.
    l.host.now += 1499;
    EXPECT_EQ(vnet_session_peer_disconnected(l.s, 1500), 0);
    EXPECT_EQ(vnet_session_peer_rx_age_ms(l.s, 0), 1499);
    l.host.now += 1;
    EXPECT_EQ(vnet_session_peer_disconnected(l.s, 1500), 1);
    EXPECT_EQ(vnet_session_peer_slot_disconnected(l.s, 0, 1500), 1);
    EXPECT_EQ(vnet_session_disconnected_peers(l.s, 1500), 1u);
    EXPECT_EQ(vnet_session_peer_disconnected(l.s, 0), 0); // timeout 0 tells BYE only
    vnet_session_touch_peer_liveness(l.s);
    EXPECT_EQ(vnet_session_peer_disconnected(l.s, 1500), 0);
    vnet_session_stats st;
    vnet_session_get_stats(l.s, &st);
    EXPECT_STREQ(st.path, "lan");
    // The age is 0 because of the touch just above, not the HELLO from 1500 ms ago. The local seat
    // 1 and the unused seat 5 have no age and show -1.
    EXPECT_EQ(st.seat_rx_age_ms[0], 0);
    EXPECT_EQ(st.seat_rx_age_ms[1], -1);
    EXPECT_EQ(st.seat_rx_age_ms[5], -1);
}

// Silence is counted while this side listens: the time our own loop stood (no pump) beyond
// 100 ms is not the peer's silence. A peer that stays silent while we pump is still found gone
// after the timeout of our own running; a loop that pumps at least every 100 ms counts every
// millisecond; datagrams the peer sent while we stood are read on our return as before.
TEST(VnetSession, SilenceIsCountedWhileThisSideListens)
{
    struct Case {
        const char *what;
        uint32_t stand;       // ms our loop stood after the peer's last datagram
        uint32_t step;        // ms between our pumps after it
        bool peer_sent;       // the peer sent a datagram while we stood
        uint32_t alive_until; // ms since we read the peer's last datagram at which it still counts alive
    };
    const Case cases[] = {
        {"we stood 1.2 s, the peer is silent", 1200, 16, false, 1500 + 1100 - 1},
        {"we stood 3 s, the peer is silent", 3000, 16, false, 1500 + 2900 - 1},
        {"we pump every 100 ms", 100, 100, false, 1499},
        {"we pump every 16 ms", 16, 16, false, 1499},
        {"we stood 1.2 s, the peer sent meanwhile", 1200, 16, true, 1499},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Link l(config(2, 1));
        l.raw.send(hello(0, 2, 2));
        pump(l.s);
        uint64_t heard = l.host.now;
        if (k.peer_sent) {
            l.host.now += k.stand / 2;
            l.raw.send(hello(0, 2, 2));
            l.host.now += k.stand - k.stand / 2;
            // The datagram sent halfway through the stand is read only by the next pump, so its
            // silence starts there and the stand adds nothing to the limit.
            heard = l.host.now; // stamped when this side reads it
        } else {
            l.host.now += k.stand;
        }
        // Ends the stand. The gap is measured between this pump and the one before, so pumping any
        // earlier would split it and change what is counted.
        pump(l.s);
        uint64_t start = l.host.now;
        // The 6000 ms bound ends the loop if the peer is never found gone; the check after it then
        // fails instead of the test hanging.
        while (l.host.now - start < 6000 && !vnet_session_peer_disconnected(l.s, 1500)) {
            l.host.now += k.step;
            pump(l.s);
        }
        uint64_t since = l.host.now - heard;
        EXPECT_TRUE(vnet_session_peer_disconnected(l.s, 1500)) << "a silent peer is found gone";
        EXPECT_GT(since, (uint64_t)k.alive_until) << "not before";
        // The loop looks only after whole steps, so the moment found may be up to one step late.
        // With 16 ms steps and a limit of 1499 it is 1504.
        EXPECT_LE(since, (uint64_t)k.alive_until + k.step) << "and at the first pump after";
    }
}

TEST(VnetSession, NeverHeardDisconnectsOnlyAfterTheCreationRule)
{
    struct Case {
        uint32_t timeout;
        uint64_t limit;
    };
    // The figures fit 60 times the timeout with a floor of 90000: 2000 gives 120000, while 1000
    // would give just 60000 and gets 90000.
    for (Case k : {Case{1000, 90000}, Case{2000, 120000}}) {
        SCOPED_TRACE(k.timeout);
        // Must be set before the link is created, since the limit runs from creation at 50000. The
        // test moves this clock and not the host's, because the creation rule goes by the former.
        g_fake_mono = 50000;
        vnet_os_set_clock_hook(fake_mono, nullptr);
        {
            // The inner scope destroys the link before the hook is removed, so this session never
            // sees the clock change under it.
            Link l(config(2, 1));
            pump(l.s);
            g_fake_mono = 50000 + k.limit;
            EXPECT_EQ(vnet_session_peer_disconnected(l.s, k.timeout), 0);
            // One millisecond past the limit. Exactly at the limit the peer still counts as
            // connected, unlike the silence timeout, which already fires on equality.
            g_fake_mono = 50000 + k.limit + 1;
            EXPECT_EQ(vnet_session_peer_disconnected(l.s, k.timeout), 1);
            EXPECT_EQ(vnet_session_peer_slot_disconnected(l.s, 0, k.timeout), 1);
            EXPECT_EQ(vnet_session_peer_slot_disconnected(l.s, 1, k.timeout), 0); // local slot
        }
        vnet_os_set_clock_hook(nullptr, nullptr);
    }
}

// Datagrams of the session from another address than the peer's are logged with both
// addresses and followed only on proof that they are the peer's: an INPUT whose rows agree
// with the rows it sent from its address, while that address has gone quiet.
TEST(VnetSession, APeerAtANewAddressIsFollowedOnlyOnItsOwnRows)
{
    struct Case {
        const char *what;
        bool hello;      // the new address sends a HELLO instead of its input
        uint8_t flip;    // changes the rows it sends
        bool old_speaks; // the old address sent just before
        bool followed;
    } cases[] = {
        {"a HELLO from there", true, 0, false, false},
        {"rows unlike the ones held", false, 1, false, false},
        {"its rows, while its old address still speaks", false, 0, true, false},
        {"its rows, its old address quiet", false, 0, false, true},
    };
    // Builds rows for first to last, both included, with the tick as their byte. Flip 0 gives the
    // same byte for a tick each time, so resent rows agree; flip 1 changes every one.
    auto rows = [](uint32_t first, uint32_t last, uint8_t flip) {
        std::vector<vnet_input_row> v;
        for (uint32_t t = first; t <= last; ++t) {
            vnet_input_row r{};
            r.tick = t;
            r.length = 1;
            r.bytes[0] = (uint8_t)(t ^ flip);
            r.valid = 1;
            v.push_back(r);
        }
        return v;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunningLink r(config(2, 0, 2, 3));
        r.run_to(20);
        r.send_input(1, 0, 20, rows(14, 20, 0));
        r.host.now += 20;
        pump(r.s);
        r.raw.drain();
        RawPeer moved;
        moved.aim(r.s);
        // Both branches let 200 ms pass, but here the old address speaks at the end of them, so it
        // was last heard 10 ms before the move and is not quiet.
        if (c.old_speaks) {
            r.host.now += 200;
            r.send_input(1, 0, 20, rows(20, 21, 0));
            pump(r.s);
            r.host.now += 10;
        } else {
            r.host.now += 200;
        }
        testing::internal::CaptureStderr();
        uint8_t buf[1200];
        // Ticks 16 to 20 overlap rows the host already holds and serve as the proof. Ticks 21 and
        // 22 go beyond the first batch and show whether the rows were taken.
        std::vector<vnet_input_row> again = rows(16, 22, c.flip);
        int n = c.hello
                    ? vnet_proto_encode_hello(buf, sizeof buf, kMagic, kSid, 1, 2, 2)
                    : vnet_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 20, again.data(), (int)again.size());
        // Sent twice, so that the check for a single log line below has a second datagram that
        // could have repeated it.
        moved.send(buf, n);
        moved.send(buf, n);
        pump(r.s);
        std::string err = testing::internal::GetCapturedStderr();
        int followed = -1;
        // Returns 1 in all four cases, since another address was seen each time; whether it was
        // followed is told only by the out parameter.
        EXPECT_EQ(vnet_session_peer_moved(r.s, &followed), 1);
        EXPECT_EQ(followed, c.followed ? 1 : 0);
        std::string line = "vorel-net: datagrams of this session come from " + moved.addr_text() +
                           ", not from the peer's address " + r.raw.addr_text() + " — the peer's address changed";
        EXPECT_NE(err.find(line), std::string::npos) << err;
        EXPECT_EQ(err.find(line), err.rfind(line)) << "logged once";
        vnet_input_row held;
        // Tick 22 was sent from the new address alone, so holding it means that datagram's rows
        // were accepted.
        EXPECT_EQ(vnet_session_peek_remote_input(r.s, 1, 22, &held), c.followed ? 1 : 0);
        // Time and tick advance so the host has input to send again. Exactly one address may
        // receive it: the new one if followed, otherwise the old one.
        r.host.now += 20;
        vnet_session_set_sim_tick(r.s, 21);
        pump(r.s);
        EXPECT_EQ(count_type(moved.drain(), VNET_MSG_INPUT) > 0, c.followed);
        EXPECT_EQ(count_type(r.raw.drain(), VNET_MSG_INPUT) > 0, !c.followed);
    }
}
