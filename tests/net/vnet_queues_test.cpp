// Rollback control and mod-set queues: duplicates, epoch eviction, the counted drop line,
// overwrite and raise rules, takes, sender filters, the epoch tag, SIO and profiles.
#include "net/link/vnet_session.h"
#include "net_test_peer.h"

#include "platform/pl_digest.h"

#include <gtest/gtest.h>

using namespace net_test;

namespace {

// Words b and c are fixed at 2 and 3, so tests vary slot, epoch and a to make distinct or
// duplicate messages. The tag is put on outside the encoded message and is separate from the
// episode epoch inside it; 0 suits a session that has had no hard resync.
Bytes rb_sync(uint8_t slot, uint32_t epoch, uint32_t a, uint8_t op = 1, uint16_t tag = 0)
{
    uint8_t b[64];
    return tagged(enc(vnet_proto_encode_rb_sync(b, sizeof b, kMagic, kSid, slot, 0, op, 0, epoch, a, 2, 3), b), tag);
}
// Seat 1 and the tick range 10 to 40 are fixed. Each row's contents follow from its position, so a
// test can tell rows apart: row 1 has buttons 0x101, stick_x -1 and aux[1] 2. The count must not
// pass 24, the size of the local array.
Bytes seal(uint8_t slot, uint32_t epoch, uint32_t index, int count = 2)
{
    vnet_proto_seal_row rows[24];
    // Fields the loop leaves alone must be zero, or stack contents could reach the encoder and two
    // calls meant as duplicates could differ.
    memset(rows, 0, sizeof rows);
    for (int i = 0; i < count; ++i) {
        rows[i].buttons = (uint16_t)(0x100 + i);
        rows[i].stick_x = (int8_t)-i;
        rows[i].present = 1;
        rows[i].aux[1] = (uint8_t)(i + 1);
    }
    uint8_t b[400];
    return tagged(
        enc(vnet_proto_encode_rb_seal_rows(b, sizeof b, kMagic, kSid, slot, 1, epoch, 10, 40, index, rows, count), b),
        0);
}
// The digest is derived from the tick (tick 2 gives 6), so a take can show that both values came
// from the same commit.
Bytes commit(uint8_t slot, uint32_t tick)
{
    uint8_t b[64];
    return tagged(enc(vnet_proto_encode_rb_frame_commit(b, sizeof b, kMagic, kSid, slot, tick, tick * 3), b), 0);
}
Bytes resolved(uint8_t slot, uint32_t tick)
{
    uint8_t b[64];
    return tagged(enc(vnet_proto_encode_rb_resolved(b, sizeof b, kMagic, kSid, slot, tick), b), 0);
}
// Only the first digest word varies. Two calls with equal slot, epoch and load but another d0
// therefore stand for a newer value of the same baseline.
Bytes baseline(uint8_t slot, uint32_t epoch, uint32_t load, uint32_t d0)
{
    uint32_t d[4] = {d0, 2, 3, 4};
    uint8_t b[64];
    return tagged(enc(vnet_proto_encode_rb_baseline(b, sizeof b, kMagic, kSid, slot, epoch, load, d), b), 0);
}
Bytes post(uint8_t slot, uint32_t epoch, uint32_t target, uint32_t digest)
{
    uint8_t b[64];
    return tagged(enc(vnet_proto_encode_rb_post(b, sizeof b, kMagic, kSid, slot, 1, epoch, target, digest, 0), b), 0);
}

} // namespace

TEST(VnetQueues, RbSyncDuplicatesAndTakes)
{
    RunningLink r(config(2, 0));
    r.raw.send(rb_sync(1, 4, 100));
    // The first copy is still waiting when this one is read, so the pair yields one successful
    // take and then 0.
    r.raw.send(rb_sync(1, 4, 100));
    pump(r.s);
    uint32_t epoch = 0, a = 0, b = 0, c = 0;
    uint8_t seat = 9, op = 0, flags = 9;
    ASSERT_EQ(vnet_session_take_rb_sync(r.s, &epoch, &a, &b, &c, &seat, &op, &flags), 1);
    EXPECT_EQ(epoch, 4u);
    EXPECT_EQ(a, 100u);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(op, 1);
    EXPECT_EQ(vnet_session_rb_last_take_from(r.s), 1);
    // Every output pointer may be null; the takes below use this to test for or discard a message
    // without reading it.
    EXPECT_EQ(vnet_session_take_rb_sync(r.s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    r.raw.send(rb_sync(1, 4, 100)); // taken already: queued again
    pump(r.s);
    EXPECT_EQ(vnet_session_take_rb_sync(r.s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    // Another epoch tag than the session's is dropped; our own slot is ignored.
    r.raw.send(rb_sync(1, 4, 101, 1, 3));
    r.raw.send(rb_sync(0, 4, 102));
    pump(r.s);
    EXPECT_EQ(vnet_session_take_rb_sync(r.s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // A null session answers -1 and not 0, because 0 is a real sender slot.
    EXPECT_EQ(vnet_session_rb_last_take_from(nullptr), -1);
}

TEST(VnetQueues, FullQueueDropsAreCountedAndLoggedAtFirstAnd64th)
{
    RunningLink r(config(2, 0));
    // Thirty-two distinct messages fill the queue exactly. They are pumped before the capture
    // starts, so the captured text belongs to the overflow alone.
    for (uint32_t i = 0; i < 32; ++i)
        r.raw.send(rb_sync(1, 1, i));
    pump(r.s);
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 128; ++i) {
        r.raw.send(rb_sync(1, 1, 1000 + i));
        // The 128 sends are read in batches of 40, 40, 40 and 8. The drop count below is exact, so
        // a datagram lost before the session read it would fail the test.
        if (i % 40 == 39)
            pump(r.s);
    }
    pump(r.s);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vnet_session_rb_ctrl_dropped(r.s), 128u);
    const char *fmt = "vorel_net: RB_SYNC dropped -- episode-control queue full (32 entries, %u dropped this "
                      "session); the host is not draining rb_* messages between pumps\n";
    char lines[3][300];
    snprintf(lines[0], 300, fmt, 1u);
    snprintf(lines[1], 300, fmt, 64u);
    snprintf(lines[2], 300, fmt, 128u);
    // The whole captured text is compared: drops 1, 64 and 128 each log one line, and any other
    // output during these pumps would fail here.
    EXPECT_EQ(err, std::string(lines[0]) + lines[1] + lines[2]);
    uint32_t a = 0;
    ASSERT_EQ(vnet_session_take_rb_sync(r.s, nullptr, &a, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(a, 0u); // the queued ones stay, the new ones went
}

TEST(VnetQueues, SealRowsEvictOlderEpochs)
{
    RunningLink r(config(2, 0));
    // Each message carries two rows, so the indexes step by two, from 0 to 62, and fill the 32
    // entries.
    for (uint32_t i = 0; i < 32; ++i)
        r.raw.send(seal(1, 4, i * 2));
    // Although the queue is full, a duplicate is not a drop: the counter below ends at 1, which
    // the index 999 message accounts for.
    r.raw.send(seal(1, 4, 0)); // duplicate of a queued one
    pump(r.s);
    testing::internal::CaptureStderr();
    r.raw.send(seal(1, 5, 0));   // newer epoch: evicts the oldest epoch-4 entry
    r.raw.send(seal(1, 4, 999)); // same epoch, still full: dropped and counted
    pump(r.s);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(vnet_session_rb_ctrl_dropped(r.s), 1u);
    uint32_t epoch = 0, first = 0, last = 0, index = 0;
    uint8_t seat = 0;
    int count = 0;
    vnet_proto_seal_row rows[24];
    // The 0xEE fill shows which bytes the take writes; a zero fill could not tell an untouched
    // reserved byte from one set to zero.
    memset(rows, 0xEE, sizeof rows);
    ASSERT_EQ(vnet_session_take_rb_seal_rows(r.s, &epoch, &first, &last, &seat, &index, rows, &count), 1);
    EXPECT_EQ(epoch, 4u);
    EXPECT_EQ(index, 2u); // index 0 was evicted
    EXPECT_EQ(first, 10u);
    EXPECT_EQ(last, 40u);
    EXPECT_EQ(seat, 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(rows[1].tick, 3u); // first-row index + position
    EXPECT_EQ(rows[1].buttons, 0x101);
    EXPECT_EQ(rows[1].stick_x, -1);
    EXPECT_EQ(rows[1].aux[1], 2);
    EXPECT_EQ(rows[1].reserved[0], 0xEE); // the caller's bytes stay
    // After the eviction the queue held 31 entries of epoch 4 and one of epoch 5. One has been
    // taken, so 31 remain, and epoch keeps the value of the last take: the newer epoch comes out
    // last.
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(vnet_session_take_rb_seal_rows(r.s, &epoch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(epoch, 5u);
}

TEST(VnetQueues, CommitsOverwriteResolvedRaisesBaselineAndPostUpdate)
{
    RunningLink r(config(2, 0));
    // The commit queue holds 256, so tick 257 is one too many. Unlike a full rb_sync queue, which
    // refuses the newcomer, this one gives up its oldest entry, tick 1.
    for (uint32_t t = 1; t <= 257; ++t) {
        r.raw.send(commit(1, t));
        if (t % 50 == 0)
            pump(r.s);
    }
    pump(r.s);
    uint32_t tick = 0, digest = 0;
    ASSERT_EQ(vnet_session_take_rb_frame_commit(r.s, &tick, &digest), 1);
    EXPECT_EQ(tick, 2u); // the 257th replaced the oldest
    EXPECT_EQ(digest, 6u);

    // Three values arrive but one take empties the slot: the highest, 30, is kept, and the later
    // 20 does not lower it.
    r.raw.send(resolved(1, 10));
    r.raw.send(resolved(1, 30));
    r.raw.send(resolved(1, 20));
    // The second baseline, and likewise the second post below, has the same key as the first with
    // another digest. It replaces the waiting entry instead of adding one, so a single take
    // returns the newer digest.
    r.raw.send(baseline(1, 2, 50, 7));
    r.raw.send(baseline(1, 2, 50, 8));
    r.raw.send(post(1, 2, 60, 11));
    r.raw.send(post(1, 2, 60, 12));
    pump(r.s);
    ASSERT_EQ(vnet_session_take_rb_resolved(r.s, &tick), 1);
    EXPECT_EQ(tick, 30u);
    EXPECT_EQ(vnet_session_take_rb_resolved(r.s, &tick), 0);
    uint32_t d[4] = {};
    ASSERT_EQ(vnet_session_take_rb_baseline(r.s, nullptr, &tick, d), 1);
    EXPECT_EQ(tick, 50u);
    EXPECT_EQ(d[0], 8u);
    EXPECT_EQ(vnet_session_take_rb_baseline(r.s, nullptr, nullptr, nullptr), 0);
    int flag = 0;
    ASSERT_EQ(vnet_session_take_rb_post(r.s, nullptr, &tick, &digest, nullptr, &flag), 1);
    EXPECT_EQ(digest, 12u);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(vnet_session_take_rb_post(r.s, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // A hard resync empties the rollback queues.
    r.raw.send(commit(1, 5));
    // The commit must be read into the queue before the resync, or the empty take would not show
    // that queued entries are cleared.
    pump(r.s);
    vnet_session_hard_resync(r.s);
    EXPECT_EQ(vnet_session_take_rb_frame_commit(r.s, nullptr, nullptr), 0);
    EXPECT_EQ(vnet_session_rb_last_take_from(r.s), -1);
}

TEST(VnetQueues, RollbackPeerSlotFiltersEpisodeMessages)
{
    RunningLink r(config(3, 0));
    // With three seats, slot 2 is a valid remote sender that is not the chosen rollback peer. Its
    // baseline is filtered out, while its frame commit still gets through.
    vnet_session_set_rb_peer_slot(r.s, 1);
    r.raw.send(baseline(2, 1, 50, 7));
    r.raw.send(commit(2, 9));
    pump(r.s);
    EXPECT_EQ(vnet_session_take_rb_baseline(r.s, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(vnet_session_take_rb_frame_commit(r.s, nullptr, nullptr), 1);
    EXPECT_EQ(vnet_session_rb_last_take_from(r.s), 2);
}

TEST(VnetQueues, ModsetAndAckTakes)
{
    RunningLink r(config(3, 1));
    uint8_t b[1200];
    r.raw.send(enc(vnet_proto_encode_modset(b, sizeof b, kMagic, kSid, 2, "evil"), b)); // not the host
    r.raw.send(enc(vnet_proto_encode_modset(b, sizeof b, kMagic, kSid, 0, "abcdef"), b));
    pump(r.s);
    char buf[16];
    // "abcdef" needs seven bytes with its terminator. The failed take still consumes the message,
    // so the host's text has to be sent again before the seven-byte take can succeed.
    EXPECT_EQ(vnet_session_take_modset(r.s, buf, 6), 0); // no room for the terminator: lost
    EXPECT_EQ(vnet_session_take_modset(r.s, buf, sizeof buf), 0);
    r.raw.send(enc(vnet_proto_encode_modset(b, sizeof b, kMagic, kSid, 0, "abcdef"), b));
    pump(r.s);
    ASSERT_EQ(vnet_session_take_modset(r.s, buf, 7), 1);
    EXPECT_STREQ(buf, "abcdef");

    std::string text(95, 'q');
    r.raw.send(enc(vnet_proto_encode_modset_ack(b, sizeof b, kMagic, kSid, 2, 7, text.c_str()), b));
    r.raw.send(enc(vnet_proto_encode_modset_ack(b, sizeof b, kMagic, kSid, 0, 3, "zero"), b));
    pump(r.s);
    uint8_t code = 0;
    char small[10];
    // The ack from slot 0 comes out first although slot 2's was sent first, so callers need the
    // last-take sender to know whose ack they hold.
    ASSERT_EQ(vnet_session_take_modset_ack(r.s, &code, small, sizeof small), 1);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(vnet_session_rb_last_take_from(r.s), 0);
    ASSERT_EQ(vnet_session_take_modset_ack(r.s, &code, small, sizeof small), 1);
    EXPECT_EQ(code, 7);
    // Unlike a mod set, an ack text that does not fit is cut: 95 characters into ten bytes leave
    // nine and the terminator.
    EXPECT_EQ(std::string(small), std::string(9, 'q'));
    EXPECT_EQ(vnet_session_take_modset_ack(r.s, &code, small, sizeof small), 0);
}

TEST(VnetQueues, SioGoesTwiceAndBothAreQueued)
{
    RunningLink r(config(2, 0));
    ASSERT_EQ(vnet_session_send_sio_multi_xfer(r.s, 1, 2, 3, 4), 0);
    std::vector<std::vector<uint8_t>> got = r.raw.drain_raw();
    ASSERT_EQ(got.size(), 2u);
    // The two datagrams are byte-identical, so a receiver cannot tell the second copy from a
    // repeated transfer. The polls below return both copies, and the caller has to cope with the
    // repeat.
    EXPECT_EQ(got[0], got[1]);
    uint8_t b[64];
    Bytes sio = enc(vnet_proto_encode_sio_multi_xfer(b, sizeof b, kMagic, kSid, 1, 5, 6, 7, 8), b);
    r.raw.send(sio);
    r.raw.send(sio);
    pump(r.s);
    uint8_t a = 0;
    uint32_t v = 0;
    uint16_t c = 0, d = 0;
    EXPECT_EQ(vnet_session_poll_sio_multi_xfer(r.s, &a, &v, &c, &d), 1);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(d, 8);
    EXPECT_EQ(vnet_session_poll_sio_multi_xfer(r.s, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(vnet_session_poll_sio_multi_xfer(r.s, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(VnetQueues, SendsAreTaggedWithTheEpochAndNeedARunningLink)
{
    RunningLink r(config(2, 0));
    // Two resyncs bring the epoch to 2, a value that a tag left at its initial 0 could not match
    // by chance.
    vnet_session_hard_resync(r.s);
    vnet_session_hard_resync(r.s);
    ASSERT_EQ(vnet_session_send_rb_frame_commit(r.s, 40, 41), 0);
    std::vector<std::vector<uint8_t>> got = r.raw.drain_raw();
    ASSERT_EQ(got.size(), 1u);
    // The length is asserted first because the tag is read at fixed offsets: bytes 20 and 21, low
    // byte first, so epoch 2 appears as 2, 0.
    ASSERT_EQ(got[0].size(), 26u);
    EXPECT_EQ(got[0][20], 2);
    EXPECT_EQ(got[0][21], 0);
    vnet_proto_seal_row rows[1] = {};
    // The next call differs only in passing real rows and succeeds, so the null pointer with a
    // count of 1 is what is refused here.
    EXPECT_EQ(vnet_session_send_rb_seal_rows(r.s, 1, 2, 3, 0, 0, nullptr, 1), -1);
    EXPECT_EQ(vnet_session_send_rb_seal_rows(r.s, 1, 2, 3, 0, 0, rows, 1), 0);
    EXPECT_EQ(vnet_session_send_modset(r.s, nullptr), -1);

    TestHost th;
    vnet_session_config c = config(2, 0);
    vnet_session_host h = th.record();
    // This session is created but never started, so its sends must return -1.
    vnet_session *idle = vnet_session_create(&c, &h);
    EXPECT_EQ(vnet_session_send_rb_resolved(idle, 1), -1);
    EXPECT_EQ(vnet_session_send_sio_multi_xfer(idle, 1, 2, 3, 4), -1);
    vnet_session_destroy(idle);
}

TEST(VnetQueues, ProfileNegotiationAgreesOnTheCommonLevel)
{
    TestHost hh, gh;
    vnet_session_config hc = config(2, 0), gc = config(2, 1);
    vnet_session_host hr = hh.record(), gr = gh.record();
    vnet_session *host = vnet_session_create(&hc, &hr);
    vnet_session *guest = vnet_session_create(&gc, &gr);
    // The host's mask is 0x55 (bits 0, 2, 4 and 6) and the guest's 0x15 (bits 0, 2 and 4). The
    // highest bit they share is bit 4, hence the agreed level 4 below. The bad profile has bit 0
    // clear.
    vnet_profile ph = {{0x11, 0x22, 0x1 | 0x4 | 0x10 | 0x40, 7}};
    vnet_profile pg = {{0x33, 0x44, 0x1 | 0x4 | 0x10, 9}};
    vnet_profile bad = {{0, 0, 0x2, 0}};
    EXPECT_EQ(vnet_session_profiles_begin(host, 0, &ph), -1);
    EXPECT_EQ(vnet_session_profiles_begin(host, 5, &bad), -1);
    // The two refused calls above leave nothing under way, so this one can still begin.
    ASSERT_EQ(vnet_session_profiles_begin(host, 5, &ph), 0);
    EXPECT_EQ(vnet_session_profiles_begin(host, 5, &ph), -1); // already under way
    ASSERT_EQ(vnet_session_profiles_begin(guest, 5, &pg), 0);
    // Port 0 lets the system pick a free port. The host must start first, because its real port is
    // read back to form the address the guest connects to.
    ASSERT_EQ(vnet_session_start_lan(host, "127.0.0.1:0", nullptr), 0);
    uint16_t port = 0;
    vnet_session_local_address(host, nullptr, &port);
    ASSERT_EQ(vnet_session_start_lan(guest, "127.0.0.1:0", ("127.0.0.1:" + std::to_string(port)).c_str()), 0);
    uint32_t hl = 0, hd = 0, gl = 0, gd = 0;
    int blocked = 0;
    // At most 300 rounds of 20 ms on the test clocks, 6 s in all. The && may skip the guest's
    // status call, so both results are read again after the loop.
    for (int i = 0; i < 300 && !(vnet_session_profiles_status(host, &hl, &hd) == 1 &&
                                 vnet_session_profiles_status(guest, &gl, &gd) == 1);
         ++i) {
        hh.now += 20;
        gh.now += 20;
        if (vnet_session_is_running(host) && vnet_session_profiles_status(host, nullptr, nullptr) != 1) {
            // Lockstep admission waits for the agreement.
            EXPECT_EQ(vnet_session_try_admit(host, 0), 0);
            vnet_session_stats st;
            vnet_session_get_stats(host, &st);
            // The link itself is running here; the stall name also covers a negotiation that has
            // not finished.
            EXPECT_STREQ(vnet_admit_stall_name((int)st.stall_code), "not_running");
            ++blocked;
        }
        pump(guest);
        pump(host);
    }
    ASSERT_EQ(vnet_session_profiles_status(host, &hl, &hd), 1);
    ASSERT_EQ(vnet_session_profiles_status(guest, &gl, &gd), 1);
    EXPECT_EQ(hl, 4u); // highest common bit above bit 0
    EXPECT_EQ(gl, 4u);
    EXPECT_EQ(hd, gd);
    // The agreed digest covers the begin value 5, each slot number followed by that slot's four
    // profile words, and the level 4 at the end. Both sides must hash the same order, host first,
    // to get equal digests.
    uint32_t words[] = {5, 2, 3, 0, 0x11, 0x22, 0x55, 7, 1, 0x33, 0x44, 0x15, 9, 4};
    uint8_t le[sizeof words];
    // The words are laid out low byte first by hand, so the expected hash does not depend on the
    // machine's byte order.
    for (size_t i = 0; i < sizeof words / 4; ++i)
        for (int k = 0; k < 4; ++k)
            le[i * 4 + k] = (uint8_t)(words[i] >> (8 * k));
    EXPECT_EQ(hd, pl_fnv1a32(le, sizeof le));
    vnet_profile seen;
    ASSERT_EQ(vnet_session_profiles_peer(host, 1, &seen), 1);
    EXPECT_EQ(seen.p[3], 9u);
    // Profile operations are never queued for the driver.
    EXPECT_EQ(vnet_session_take_rb_sync(host, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Without this, a negotiation that finished before the host was seen running would skip the
    // admission checks in the loop unnoticed.
    EXPECT_GT(blocked, 0);
    vnet_session_destroy(host);
    vnet_session_destroy(guest);
}
