// State transfer: chunking, size limits, BEGIN repeats, go-back-N, repeats of finished and
// older transfers, directions and senders, damaged images, several receivers, the probe.
#include "net/link/vnet_session.h"
#include "net_test_peer.h"

#include <gtest/gtest.h>

#include <stdlib.h>

using namespace net_test;

namespace {

// Fills n bytes from a xorshift generator, so the same seed gives the same image. Setting the
// lowest bit keeps the state from being zero, where xorshift would stay; seeds 2 and 3 therefore
// give equal images.
Bytes image(size_t n, uint32_t seed)
{
    Bytes b(n);
    uint32_t x = seed | 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = (uint8_t)x;
    }
    return b;
}

struct Chunk {
    uint32_t offset;
    uint16_t length;
};

// Keeps the order of arrival, because the tests read the first entry as the offset from which the
// sender started or resumed.
std::vector<Chunk> chunks(const std::vector<vnet_proto_msg> &got)
{
    std::vector<Chunk> out;
    for (const vnet_proto_msg &m : got)
        if (m.type == VNET_MSG_STATE_CHUNK)
            out.push_back({m.offset, m.chunk_length});
    return out;
}

// The acked value counts the bytes held without a gap from the start of the image, not the bytes
// of one chunk.
Bytes ack(uint8_t slot, uint32_t id, uint32_t acked)
{
    uint8_t b[64];
    return enc(vnet_proto_encode_state_ack(b, sizeof b, kMagic, kSid, slot, id, acked), b);
}

// A checksum of 0 means "compute it from the image", so a BEGIN that really carries 0 cannot be
// asked for here unless the image hashes to 0.
Bytes begin(uint8_t slot, uint8_t kind, uint32_t id, const Bytes &img, uint32_t checksum = 0)
{
    uint8_t b[64];
    if (!checksum)
        checksum = vnet_proto_checksum(img.data(), img.size());
    return enc(
        vnet_proto_encode_state_begin(b, sizeof b, kMagic, kSid, slot, kind, 0, id, (uint32_t)img.size(), checksum), b);
}

Bytes chunk(uint8_t slot, uint32_t id, const Bytes &img, uint32_t offset)
{
    uint8_t b[1200];
    // The last chunk takes what is left: for 3000 bytes at offset 2240 that is 760. The offset
    // must not exceed the image size, or the unsigned subtraction wraps and reads past the end.
    uint32_t n = std::min<uint32_t>(1120, (uint32_t)img.size() - offset);
    return enc(vnet_proto_encode_state_chunk(b, sizeof b, kMagic, kSid, slot, id, offset, img.data() + offset, (int)n),
               b);
}

std::vector<uint32_t> acks_of(const std::vector<vnet_proto_msg> &got, uint32_t id)
{
    std::vector<uint32_t> out;
    for (const vnet_proto_msg &m : got)
        if (m.type == VNET_MSG_STATE_ACK && m.xfer_id == id)
            out.push_back(m.acked);
    return out;
}

} // namespace

TEST(VnetState, ImagesAreCutIn1120ByteChunks)
{
    struct Case {
        size_t size;
        std::vector<uint16_t> lengths;
    };
    // 2241 is two full chunks and one byte, which covers a short tail; 1120 checks that an exact
    // fit is not followed by an empty chunk.
    for (const Case &k : {Case{1, {1}}, Case{2241, {1120, 1120, 1}}, Case{1120, {1120}}}) {
        SCOPED_TRACE(k.size);
        RunningLink r(config(2, 0));
        Bytes img = image(k.size, 7);
        ASSERT_EQ(vnet_session_state_begin(r.s, 3, 9, img.data(), (uint32_t)img.size()), 0);
        // No pump has run since state_begin, so the BEGIN and the chunks found here were sent by
        // that call itself.
        std::vector<vnet_proto_msg> got = r.raw.drain();
        ASSERT_GE(got.size(), 1u);
        EXPECT_EQ(got[0].type, VNET_MSG_STATE_BEGIN);
        EXPECT_EQ(got[0].kind, 3);
        EXPECT_EQ(got[0].flag, 9);
        // The first transfer of a session started by the host has id 1, and the acknowledgement
        // below must name the same id to count.
        EXPECT_EQ(got[0].xfer_id, 1u);
        EXPECT_EQ(got[0].size, k.size);
        EXPECT_EQ(got[0].checksum, vnet_proto_checksum(img.data(), img.size()));
        std::vector<Chunk> c = chunks(got);
        ASSERT_EQ(c.size(), k.lengths.size());
        for (size_t i = 0; i < c.size(); ++i) {
            EXPECT_EQ(c[i].offset, 1120u * i);
            EXPECT_EQ(c[i].length, k.lengths[i]);
        }
        EXPECT_EQ(count_type(got, VNET_MSG_INPUT), 0); // no input while a transfer runs
        // The receiver acknowledges everything: done, reported once, released.
        r.raw.send(ack(1, 1, (uint32_t)k.size + 5)); // limited to the size
        pump(r.s);
        int slot = -1;
        const uint8_t *data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(vnet_session_state_take_ready_from(r.s, &slot, nullptr, nullptr, &data, &size), 1);
        // For a finished outgoing transfer the slot reported is the sender's own, here 0, not that
        // of the guest which acknowledged it.
        EXPECT_EQ(slot, 0);
        EXPECT_EQ(size, k.size);
        EXPECT_EQ(vnet_session_state_busy(r.s), 0);
        // Finishing releases the transfer, so the next take_ready finds nothing and the same
        // completion is not handed out twice.
        EXPECT_EQ(vnet_session_state_finish(r.s, 0), 0);
        EXPECT_EQ(vnet_session_state_take_ready(r.s, nullptr, nullptr, nullptr, nullptr), 0);
    }
}

TEST(VnetState, BeginRefusals)
{
    RunningLink r(config(2, 0));
    static Bytes big(VNET_STATE_MAX_SIZE + 1, 1);
    // The refusals run before the accepted call. Once a transfer is going, every further begin
    // fails for that reason alone and would hide the rule being tested.
    EXPECT_EQ(vnet_session_state_begin(r.s, 0, 0, big.data(), VNET_STATE_MAX_SIZE + 1), -1);
    EXPECT_EQ(vnet_session_state_begin(r.s, 5, 0, big.data(), 10), -1); // kind 5 goes guest to host
    EXPECT_EQ(vnet_session_state_begin(r.s, 7, 0, big.data(), 10), -1);
    EXPECT_EQ(vnet_session_state_begin(r.s, 0, 0, big.data(), 0), -1);
    EXPECT_EQ(vnet_session_state_begin(r.s, 0, 0, nullptr, 10), -1);
    EXPECT_EQ(vnet_session_state_begin(r.s, 0, 0, big.data(), VNET_STATE_MAX_SIZE), 0);
    EXPECT_EQ(vnet_session_state_begin(r.s, 0, 0, big.data(), 10), -1); // one outgoing at a time
    // Bit 1 stands for guest slot 1, the only receiver in a 2-seat session.
    EXPECT_EQ(vnet_session_state_pending_receivers(r.s), 0x2u);
    // Starts at 9 so that the 0 expected below must have been written by the call and is not left
    // over.
    uint32_t acked = 9, size = 0;
    EXPECT_EQ(vnet_session_state_progress(r.s, 1, &acked, &size), 1);
    EXPECT_EQ(acked, 0u);
    EXPECT_EQ(size, VNET_STATE_MAX_SIZE);
    RunningLink g(config(2, 1));
    EXPECT_EQ(vnet_session_state_begin(g.s, 0, 0, big.data(), 10), -1); // guests send kind 5 only
    vnet_session_set_rb_peer_slot(r.s, 1);
}

TEST(VnetState, BeginRepeatsEvery40msAndGoBackN)
{
    RunningLink r(config(2, 0));
    Bytes img = image(20 * 1120, 3);
    ASSERT_EQ(vnet_session_state_begin(r.s, 0, 0, img.data(), (uint32_t)img.size()), 0);
    r.raw.drain();
    // One millisecond short of the repeat interval: nothing may go out yet. The next millisecond
    // brings both the repeated BEGIN and the chunks.
    r.host.now += 39;
    pump(r.s);
    EXPECT_EQ(count_type(r.raw.drain(), VNET_MSG_STATE_BEGIN), 0);
    r.host.now += 1;
    pump(r.s);
    std::vector<vnet_proto_msg> got = r.raw.drain();
    EXPECT_EQ(count_type(got, VNET_MSG_STATE_BEGIN), 1);
    std::vector<Chunk> c = chunks(got);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0].offset, 0u); // silent since the start: back to offset 0

    // The receiver holds two chunks, then goes quiet: 40 ms later the sender resumes there.
    r.raw.send(ack(1, 1, 2240));
    // Reads the acknowledgement, and the 40 ms count again from here. The drain after it discards
    // chunks the acknowledgement itself may have released, so those seen later come from the
    // resend.
    pump(r.s);
    r.raw.drain();
    r.host.now += 39;
    pump(r.s);
    EXPECT_TRUE(chunks(r.raw.drain()).empty());
    r.host.now += 1;
    pump(r.s);
    got = r.raw.drain();
    EXPECT_EQ(count_type(got, VNET_MSG_STATE_BEGIN), 0); // it acknowledged something
    c = chunks(got);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0].offset, 2240u);
    // 20 chunks less the 2 acknowledged leaves 18, and all of them go out in one pump.
    EXPECT_EQ(c.size(), 18u);
}

TEST(VnetState, ReceiverAcceptsChecksAndAnswersRepeats)
{
    RunningLink g(config(2, 1));
    Bytes img = image(3000, 11);
    g.raw.send(begin(0, 2, 5, img));
    pump(g.s);
    // The BEGIN alone is answered with 0 bytes held, which tells the sender that the receiver
    // knows the transfer.
    EXPECT_EQ(acks_of(g.raw.drain(), 5), std::vector<uint32_t>{0});
    // The mask has one bit per sending slot, so a transfer from the host in slot 0 shows as 1.
    EXPECT_EQ(vnet_session_state_inbound_mask(g.s), 1u);
    EXPECT_EQ(vnet_session_state_busy(g.s), 1);
    // 3000 bytes make chunks at 0, 1120 and 2240. With the last one first, the count can reach
    // 3000 only if the early chunk was kept until the gap before it closed.
    g.raw.send(chunk(0, 5, img, 2240)); // out of order: held, not yet contiguous
    g.raw.send(chunk(0, 5, img, 0));
    g.raw.send(chunk(0, 5, img, 1120));
    pump(g.s);
    std::vector<uint32_t> acks = acks_of(g.raw.drain(), 5);
    // Only the last acknowledgement is checked; how many are sent on the way is left open.
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.back(), 3000u);
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    uint8_t kind = 0;
    int slot = -1;
    ASSERT_EQ(vnet_session_state_take_ready_from(g.s, &slot, &kind, nullptr, &data, &size), 1);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(kind, 2);
    ASSERT_EQ(size, 3000u);
    // Compared before finish, because the pointer leads into the session's own copy and finish
    // ends that transfer.
    EXPECT_EQ(Bytes(data, data + size), img);
    ASSERT_EQ(vnet_session_state_finish(g.s, 0), 0);
    EXPECT_EQ(vnet_session_state_inbound_mask(g.s), 0u);

    // The same BEGIN again: a full acknowledgement, no new transfer.
    g.raw.send(begin(0, 2, 5, img));
    pump(g.s);
    // A sender that lost the final acknowledgement repeats its BEGIN. Answering with the full 3000
    // lets it complete, while the empty mask shows the image is not received twice.
    EXPECT_EQ(acks_of(g.raw.drain(), 5), std::vector<uint32_t>{3000});
    EXPECT_EQ(vnet_session_state_inbound_mask(g.s), 0u);
    // A late chunk of it: a full acknowledgement at most every 20 ms.
    g.raw.send(chunk(0, 5, img, 0));
    g.raw.send(chunk(0, 5, img, 0));
    pump(g.s);
    EXPECT_EQ(acks_of(g.raw.drain(), 5), std::vector<uint32_t>{3000});
    // An older id is ignored.
    g.raw.send(begin(0, 2, 4, img));
    pump(g.s);
    EXPECT_TRUE(acks_of(g.raw.drain(), 4).empty());
    EXPECT_EQ(vnet_session_state_inbound_mask(g.s), 0u);
}

TEST(VnetState, ImagesComeOnlyFromTheirSender)
{
    // A guest takes host kinds only from slot 0; kind 5 never.
    RunningLink g(config(3, 1));
    Bytes img = image(100, 1);
    g.raw.send(begin(2, 0, 1, img));
    g.raw.send(begin(0, 5, 1, img));
    g.raw.send(begin(0, 7, 1, img));
    pump(g.s);
    EXPECT_EQ(vnet_session_state_inbound_mask(g.s), 0u);
    EXPECT_EQ(count_type(g.raw.drain(), VNET_MSG_STATE_ACK), 0);
    // The host takes kind 5 only from a seat of the session, other kinds never.
    RunningLink h(config(3, 0));
    // Slot 5 lies outside seats 0 to 2. The next datagram comes from a valid seat but carries a
    // kind the host does not take.
    h.raw.send(begin(5, 5, 1, img));
    h.raw.send(begin(1, 0, 1, img));
    pump(h.s);
    EXPECT_EQ(vnet_session_state_inbound_mask(h.s), 0u);
    h.raw.send(begin(2, 5, (1u << 30) | (1u << 24) | 1u, img));
    pump(h.s);
    EXPECT_EQ(vnet_session_state_inbound_mask(h.s), 0x4u);
    // A flood of new transfers from one sender keeps one buffer for it.
    Bytes full = image(VNET_STATE_MAX_SIZE, 3);
    // Sends 38 BEGINs with rising ids, each announcing the largest size. Afterwards the mask still
    // has one bit and the statistics show the size of one image, not a sum.
    for (uint32_t id = 2; id < 40; ++id)
        h.raw.send(begin(2, 5, (1u << 30) | (1u << 24) | id, full));
    pump(h.s);
    EXPECT_EQ(vnet_session_state_inbound_mask(h.s), 0x4u);
    vnet_session_stats st;
    vnet_session_get_stats(h.s, &st);
    EXPECT_EQ(st.xfer_size, VNET_STATE_MAX_SIZE);
}

TEST(VnetState, DamagedImageIsFetchedAgainAndHashedOnce)
{
    RunningLink g(config(2, 1));
    Bytes img = image(2240, 5);
    Bytes bad = img;
    // One flipped bit in the first chunk; the second chunk is intact. The BEGIN carries the
    // checksum of the undamaged image, so the fault shows only once all 2240 bytes are in.
    bad[100] ^= 1;
    g.raw.send(begin(0, 0, 9, img));
    g.raw.send(chunk(0, 9, bad, 0));
    g.raw.send(chunk(0, 9, bad, 1120));
    pump(g.s);
    std::vector<uint32_t> acks = acks_of(g.raw.drain(), 9);
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.back(), 0u); // the whole image goes again
    EXPECT_EQ(vnet_session_state_take_ready(g.s, nullptr, nullptr, nullptr, nullptr), 0);
    g.host.now += 10;
    g.raw.send(chunk(0, 9, img, 0));
    pump(g.s);
    // The second chunk had arrived intact in the first round, yet only 1120 bytes count now: after
    // a failed check nothing of the old round is kept.
    EXPECT_EQ(acks_of(g.raw.drain(), 9), std::vector<uint32_t>{1120}); // not judged before it is whole
    g.host.now += 10;
    g.raw.send(chunk(0, 9, img, 1120));
    pump(g.s);
    EXPECT_EQ(acks_of(g.raw.drain(), 9), std::vector<uint32_t>{2240});
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(vnet_session_state_take_ready(g.s, nullptr, nullptr, &data, &size), 1);
    EXPECT_EQ(Bytes(data, data + size), img);
}

// Both ends are real sessions here, so chunking, acknowledgement and reassembly are tested against
// each other. The 100000 bytes take 90 chunks, 89 full ones and a last one of 320.
TEST(VnetState, GuestImageReachesTheHostThroughRealSessions)
{
    SessionPair p;
    Bytes img = image(100000, 21);
    EXPECT_EQ(vnet_session_state_begin(p.host, 5, 0, img.data(), (uint32_t)img.size()), -1);
    ASSERT_EQ(vnet_session_state_begin(p.guest, 5, 4, img.data(), (uint32_t)img.size()), 0);
    int slot = -1;
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    uint8_t flag = 0;
    // The call that ends the loop is also the one that fills the results. If 500 steps are not
    // enough, size stays 0 and the assertion below stops the test before data is read.
    for (int i = 0; i < 500 && !vnet_session_state_take_ready_from(p.host, &slot, nullptr, &flag, &data, &size); ++i)
        p.step(2);
    ASSERT_EQ(size, img.size());
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(flag, 4);
    EXPECT_EQ(Bytes(data, data + size), img);
    // The host has the image before the guest has read the last acknowledgement, so the guest may
    // stay busy for a few more steps.
    for (int i = 0; i < 50 && vnet_session_state_busy(p.guest); ++i)
        p.step(2);
    EXPECT_EQ(vnet_session_state_busy(p.guest), 0);
}

// Two raw guests on one hub show that completion is tracked per receiver: one acknowledges all,
// the other only a part until it is dropped.
TEST(VnetState, PendingReceiversDropEachGuestWhenItHasAll)
{
    TestHost th;
    vnet_session_config c = config(3, 0);
    vnet_session_host h = th.record();
    vnet_session *s = vnet_session_create(&c, &h);
    ASSERT_EQ(vnet_session_start_lan_hub(s, "127.0.0.1:0"), 0);
    RawPeer g1, g2;
    g1.aim(s);
    g2.aim(s);
    g1.send(hello(1, 3, 2));
    g1.send(ready(1));
    g2.send(hello(2, 3, 2));
    g2.send(ready(2));
    pump(s);
    ASSERT_TRUE(vnet_session_is_running(s));
    Bytes img = image(5000, 2);
    ASSERT_EQ(vnet_session_state_begin(s, 1, 0, img.data(), (uint32_t)img.size()), 0);
    // Bits 1 and 2, the two guests. The full acknowledgement from slot 1 clears 0x2 and leaves
    // 0x4; 4000 of 5000 from slot 2 clears nothing.
    EXPECT_EQ(vnet_session_state_pending_receivers(s), 0x6u);
    g1.send(ack(1, 1, 5000));
    pump(s);
    EXPECT_EQ(vnet_session_state_pending_receivers(s), 0x4u);
    g2.send(ack(2, 1, 4000));
    pump(s);
    EXPECT_EQ(vnet_session_state_pending_receivers(s), 0x4u);
    EXPECT_EQ(vnet_session_state_drop_peer(s, 2), 1);
    EXPECT_EQ(vnet_session_state_pending_receivers(s), 0u);
    // The transfer counts as done once nobody is pending, even though guest 2 was dropped and
    // never acknowledged the last 1000 bytes.
    EXPECT_EQ(vnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr), 1);
    vnet_session_destroy(s);
}

// Follows one question through both sides: the host asks whether the guest has an image, the guest
// answers, the host finishes. Each wait is a bounded loop, as a message needs steps to cross.
TEST(VnetState, ProbeAskAnswerAndDone)
{
    SessionPair p;
    ASSERT_EQ(vnet_session_state_probe(p.guest, 2, 0, 100, 0xABCD), -1); // host only
    ASSERT_EQ(vnet_session_state_probe(p.host, 2, 1, 100, 0xABCD), 0);
    uint8_t kind = 0, flag = 0;
    uint32_t size = 0, checksum = 0;
    for (int i = 0; i < 20 && !vnet_session_state_probe_pending(p.guest, &kind, &flag, &size, &checksum); ++i)
        p.step(1);
    // Asks again after the loop has already seen the question, so reading it must not consume it;
    // it stays pending until the guest replies.
    ASSERT_EQ(vnet_session_state_probe_pending(p.guest, &kind, &flag, &size, &checksum), 1);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(checksum, 0xABCDu);
    EXPECT_EQ(vnet_session_state_busy(p.guest), 1);
    ASSERT_EQ(vnet_session_state_probe_reply(p.guest, 1), 0);
    int all = 0;
    for (int i = 0; i < 20 && !vnet_session_state_probe_take_reply(p.host, &all); ++i)
        p.step(1);
    EXPECT_EQ(all, 1);
    int have = 0;
    // The answer of a single slot can still be read after the combined reply was taken above.
    EXPECT_EQ(vnet_session_state_probe_take_reply_from(p.host, 1, &have), 1);
    EXPECT_EQ(have, 1);
    ASSERT_EQ(vnet_session_state_probe_finish(p.host), 0);
    EXPECT_EQ(vnet_session_state_busy(p.host), 0);
    // The host is idle as soon as it finishes, but the guest stays busy until that news reaches
    // it, hence the extra steps.
    for (int i = 0; i < 20 && vnet_session_state_busy(p.guest); ++i)
        p.step(1);
    EXPECT_EQ(vnet_session_state_busy(p.guest), 0);
}
