// Hash confirmation: examples and a random comparison with a reference model.
#include "net/rollback/vnet_hash_confirm.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

namespace {

bool before(uint32_t a, uint32_t b) { return (int32_t)(a - b) < 0; }

// The reference model: digests kept in maps by tick; noting a tick forgets any other tick of
// the same place (tick mod 128).
// The record reports a mismatch at tick with these two digests.
void expect_mismatch(const vnet_hash_confirm *hc, uint32_t tick, uint32_t local, uint32_t peer)
{
    uint32_t t = 0, l = 0, p = 0;
    ASSERT_TRUE(vnet_hc_peek_mismatch(hc, &t, &l, &p));
    EXPECT_EQ(t, tick);
    EXPECT_EQ(l, local);
    EXPECT_EQ(p, peer);
}

struct Model {
    std::map<uint32_t, uint32_t> local, peer;
    std::optional<uint32_t> confirmed;
    uint32_t skip = 0; // the record's, set by vnet_hc_set_skip

    static void note(std::map<uint32_t, uint32_t> &side, uint32_t tick, uint32_t digest)
    {
        for (auto it = side.begin(); it != side.end();)
            it = (it->first % 128 == tick % 128 && it->first != tick) ? side.erase(it) : std::next(it);
        side[tick] = digest;
    }
    uint32_t candidate() const { return confirmed ? *confirmed + 1 : 0; }
    // A tick the peer gave no digest of is passed over to a later one within the skip that
    // it did give, when every tick up to it is held here (not for the first comparison).
    uint32_t compared(uint32_t t) const
    {
        if (!confirmed || !local.count(t) || peer.count(t))
            return t;
        for (uint32_t k = 1; k <= skip && local.count(t + k); k++)
            if (peer.count(t + k))
                return t + k;
        return t;
    }
    void advance()
    {
        // A place holds one tick, so a run of held ticks is at most 128 long.
        for (uint32_t t = candidate(), n = 0; n <= 128; t++, n++) {
            n += compared(t) - t;
            t = compared(t);
            auto l = local.find(t), p = peer.find(t);
            if (l == local.end() || p == peer.end() || l->second != p->second)
                return;
            confirmed = t;
        }
    }
    void note_local(uint32_t t, uint32_t d) { note(local, t, d), advance(); }
    void note_peer(uint32_t t, uint32_t d) { note(peer, t, d), advance(); }
    void prime(uint32_t t) { local.clear(), peer.clear(), confirmed = t; }
    void reset() { local.clear(), peer.clear(), confirmed.reset(); }
    bool peek(uint32_t *tick, uint32_t *l, uint32_t *p) const
    {
        uint32_t t = compared(candidate());
        auto li = local.find(t), pi = peer.find(t);
        if (li == local.end() || pi == peer.end() || li->second == pi->second)
            return false;
        *tick = t, *l = li->second, *p = pi->second;
        return true;
    }
    bool heal()
    {
        if (!confirmed || local.count(*confirmed + 1) || peer.count(*confirmed + 1))
            return false;
        std::optional<uint32_t> highest;
        for (const auto &[t, d] : local) {
            auto p = peer.find(t);
            if (p == peer.end() || !before(*confirmed, t))
                continue;
            if (p->second != d)
                return false;
            if (!highest || before(*highest, t))
                highest = t;
        }
        if (!highest)
            return false;
        confirmed = highest;
        return true;
    }
};

// A peer that commits every fourth tick: the ticks between are passed over and the comparison
// is made at the ones it committed; a differing one is a mismatch at that tick; a gap wider than
// VNET_HC_SKIP waits (one lost commit of such a peer is within it), and so does a tick this peer
// has not run yet.
TEST(HashConfirm, APeerThatCommitsEveryFourthTickIsComparedAtThoseTicks)
{
    static vnet_hash_confirm hc;
    vnet_hc_reset(&hc);
    vnet_hc_set_skip(&hc, 99); // limited to VNET_HC_SKIP
    for (uint32_t t = 0; t <= 40; t++)
        vnet_hc_note_local(&hc, t, t * 7);
    for (uint32_t t = 0; t <= 12; t += 4)
        vnet_hc_note_peer(&hc, t, t * 7);
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 12u);
    vnet_hc_note_peer(&hc, 16, 1);
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 12u);
    expect_mismatch(&hc, 16, 112, 1);
    vnet_hc_note_peer(&hc, 16, 112);
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 16u);
    vnet_hc_note_peer(&hc, 28, 196); // twelve ticks on: wider than the skip
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 16u);
    vnet_hc_note_peer(&hc, 44, 308); // not run here yet
    vnet_hc_note_peer(&hc, 24, 168); // 20 lost: eight ticks on, within the skip
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 28u);
    vnet_hc_note_local(&hc, 41, 287);
    vnet_hc_note_local(&hc, 42, 294);
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 28u) << "32..40 are not the peer's";
    // The first comparison is never passed over.
    vnet_hc_reset(&hc);
    vnet_hc_note_local(&hc, 0, 1);
    vnet_hc_note_local(&hc, 1, 2);
    vnet_hc_note_peer(&hc, 1, 2);
    EXPECT_FALSE(vnet_hc_confirm_through(&hc, 0));
    // Without a skip (the default) a tick the peer left out holds the confirmation.
    vnet_hc_set_skip(&hc, 0);
    vnet_hc_prime_after(&hc, 100);
    for (uint32_t t = 101; t <= 104; t++)
        vnet_hc_note_local(&hc, t, t);
    vnet_hc_note_peer(&hc, 103, 103);
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 100u);
}

TEST(HashConfirm, PeerDigestsFirstThenLocalRunsThrough)
{
    static vnet_hash_confirm hc;
    vnet_hc_reset(&hc);
    for (uint32_t t = 1; t < 10; t++)
        vnet_hc_note_peer(&hc, t, t * 7);
    EXPECT_FALSE(vnet_hc_confirm_through(&hc, 0));
    for (uint32_t t = 1; t < 10; t++)
        vnet_hc_note_local(&hc, t, t * 7);
    EXPECT_FALSE(vnet_hc_confirm_through(&hc, 1)) << "tick 0 missing";
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 0u);
    vnet_hc_note_local(&hc, 0, 5);
    vnet_hc_note_peer(&hc, 0, 5);
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 9u);
    EXPECT_TRUE(vnet_hc_confirm_through(&hc, 9));
    EXPECT_FALSE(vnet_hc_confirm_through(&hc, 10));
}

TEST(HashConfirm, DisagreementStopsForGood)
{
    static vnet_hash_confirm hc;
    vnet_hc_reset(&hc);
    for (uint32_t t = 0; t < 20; t++) {
        vnet_hc_note_local(&hc, t, t);
        vnet_hc_note_peer(&hc, t, t == 12 ? 999 : t);
    }
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 11u);
    expect_mismatch(&hc, 12, 12, 999);
    EXPECT_FALSE(vnet_hc_heal_stale_gap(&hc)) << "the next tick is held";
    // The place of 12 reused by 140: confirmation waits for a resend of 12.
    vnet_hc_note_peer(&hc, 140, 1);
    EXPECT_FALSE(vnet_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr));
    EXPECT_FALSE(vnet_hc_peer_digest(&hc, 12, nullptr));
    vnet_hc_note_peer(&hc, 12, 12);
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 19u);
}

TEST(HashConfirm, PrimeAndHeal)
{
    static vnet_hash_confirm hc;
    vnet_hc_prime_after(&hc, 500);
    EXPECT_TRUE(vnet_hc_confirm_through(&hc, 500));
    EXPECT_FALSE(vnet_hc_confirm_through(&hc, 501));
    vnet_hc_note_local(&hc, 501, 1);
    vnet_hc_note_peer(&hc, 501, 1);
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 501u) << "comparison resumes at 501";

    for (int blocked = 0; blocked < 2; blocked++) {
        vnet_hc_prime_after(&hc, 500);
        for (uint32_t t : {510u, 520u}) {
            vnet_hc_note_local(&hc, t, t);
            vnet_hc_note_peer(&hc, t, t);
        }
        if (blocked) {
            vnet_hc_note_local(&hc, 515, 1);
            vnet_hc_note_peer(&hc, 515, 2);
        }
        EXPECT_EQ(vnet_hc_heal_stale_gap(&hc), !blocked);
        EXPECT_EQ(vnet_hc_resolved_through(&hc), blocked ? 500u : 520u);
    }
    vnet_hc_prime_after(&hc, 500);
    vnet_hc_note_local(&hc, 501, 1);
    EXPECT_FALSE(vnet_hc_heal_stale_gap(&hc)) << "501 held on one side";
    vnet_hc_reset(&hc);
    EXPECT_FALSE(vnet_hc_heal_stale_gap(&hc)) << "nothing confirmed";
}

TEST(HashConfirm, ConfirmsAcrossTheWrap)
{
    static vnet_hash_confirm hc;
    vnet_hc_prime_after(&hc, 0xFFFFFFFDu);
    for (uint32_t t = 0xFFFFFFFEu; t != 3; t++) {
        vnet_hc_note_local(&hc, t, t ^ 0x55);
        vnet_hc_note_peer(&hc, t, t ^ 0x55);
    }
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 2u);
    EXPECT_TRUE(vnet_hc_confirm_through(&hc, 0xFFFFFFFFu));
    EXPECT_FALSE(vnet_hc_confirm_through(&hc, 3));
}

TEST(HashConfirm, MultiPeerGathering)
{
    static vnet_hash_confirm hc;
    vnet_hc_reset(&hc);
    vnet_hc_set_peer_mask(&hc, 0x306); // peers 1 and 2 (bits above 7 dropped)
    EXPECT_EQ(vnet_hc_peer_mask(&hc), 0x06u);
    vnet_hc_reset(&hc);
    EXPECT_EQ(vnet_hc_peer_mask(&hc), 0x06u) << "reset keeps the mask";
    vnet_hc_note_local(&hc, 0, 10);
    vnet_hc_note_peer_from(&hc, 1, 0, 10);
    EXPECT_FALSE(vnet_hc_confirm_through(&hc, 0)) << "peer 2 not yet heard";
    vnet_hc_note_peer_from(&hc, 3, 0, 10); // outside the mask: ignored
    vnet_hc_note_peer_from(&hc, 9, 0, 10);
    EXPECT_FALSE(vnet_hc_confirm_through(&hc, 0));
    vnet_hc_note_peer_from(&hc, 2, 0, 10);
    EXPECT_TRUE(vnet_hc_confirm_through(&hc, 0));

    // Peers disagreeing among themselves: the local digest equals peer 1's, peer 2 differs.
    vnet_hc_note_local(&hc, 1, 20);
    vnet_hc_note_peer_from(&hc, 1, 1, 20);
    vnet_hc_note_peer_from(&hc, 2, 1, 21);
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 0u);
    expect_mismatch(&hc, 1, 20, 21); // the first peer whose digest differs from ours
    // A single-peer note clears the mark.
    vnet_hc_note_peer(&hc, 1, 20);
    EXPECT_EQ(vnet_hc_resolved_through(&hc), 1u);
}

TEST(HashConfirm, NullRecord)
{
    vnet_hc_reset(nullptr);
    vnet_hc_prime_after(nullptr, 1);
    vnet_hc_note_local(nullptr, 1, 1);
    vnet_hc_note_peer_from(nullptr, 0, 1, 1);
    EXPECT_EQ(vnet_hc_resolved_through(nullptr), 0u);
    EXPECT_FALSE(vnet_hc_confirm_through(nullptr, 0));
    EXPECT_FALSE(vnet_hc_heal_stale_gap(nullptr));
    EXPECT_FALSE(vnet_hc_peek_mismatch(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(vnet_hc_peer_mask(nullptr), 0u);
}

TEST(HashConfirm, RandomSequencesMatchTheModel)
{
    static vnet_hash_confirm hc;
    std::mt19937 rng(20261217);
    const uint32_t bases[] = {0, 500, 0xFFFFFF00u, 0x7FFFFFC0u};
    const int sequences = 100000;
    long operations = 0;
    for (int seq = 0; seq < sequences; seq++) {
        Model m;
        m.skip = seq % 2 ? (uint32_t)VNET_HC_SKIP : 0; // every other sequence passes over ticks
        vnet_hc_set_skip(&hc, m.skip);
        vnet_hc_reset(&hc);
        uint32_t base = seq % 5 == 4 ? (uint32_t)rng() : bases[seq % 4];
        int length = 10 + (int)(rng() % 50);
        uint32_t span = 1 + rng() % 300; // spans above 128 reuse places
        for (int op = 0; op < length; op++, operations++) {
            uint32_t t = base + rng() % span;
            uint32_t digest = t * 2654435761u;
            if (rng() % 30 == 0)
                digest ^= 1;
            switch (rng() % 16) {
            case 0:
                m.prime(t);
                vnet_hc_prime_after(&hc, t);
                break;
            case 1: {
                bool healed = vnet_hc_heal_stale_gap(&hc);
                ASSERT_EQ(healed, m.heal()) << "seq " << seq << " op " << op;
                break;
            }
            case 2:
                if (rng() % 8 == 0) {
                    m.reset();
                    vnet_hc_reset(&hc);
                }
                break;
            default:
                if (rng() % 2) {
                    m.note_local(t, t * 2654435761u);
                    vnet_hc_note_local(&hc, t, t * 2654435761u);
                } else {
                    m.note_peer(t, digest);
                    vnet_hc_note_peer(&hc, t, digest);
                }
            }
            ASSERT_EQ(vnet_hc_resolved_through(&hc), m.confirmed.value_or(0)) << "seq " << seq << " op " << op;
            if (m.confirmed)
                ASSERT_TRUE(vnet_hc_confirm_through(&hc, *m.confirmed));
            else
                ASSERT_FALSE(vnet_hc_confirm_through(&hc, 0));
            uint32_t mt = 0, ml = 0, mp = 0, rt = 0, rl = 0, rp = 0;
            bool mpeek = m.peek(&mt, &ml, &mp);
            ASSERT_EQ(vnet_hc_peek_mismatch(&hc, &rt, &rl, &rp), mpeek) << "seq " << seq << " op " << op;
            if (mpeek) {
                ASSERT_EQ(rt, mt);
                ASSERT_EQ(rl, ml);
                ASSERT_EQ(rp, mp);
            }
        }
    }
    RecordProperty("sequences", sequences);
    RecordProperty("operations", (int)operations);
    printf("hash confirmation: %d random sequences, %ld operations agree with the model\n", sequences, operations);
}

} // namespace
