// Snapshot ring: ownership, eviction, drops, and a long random run against a model. Run it
// in a REZ_SANITIZE=ON build as well: AddressSanitizer and LeakSanitizer then catch any leaked,
// doubly freed or stale buffer.
#include "platform/rbe_snap_ring.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdlib.h>
#include <string.h>

namespace {

// A heap state of size bytes filled with a byte that names its tick and version.
void *state(uint32_t tick, size_t size, uint8_t version = 0)
{
    // The caller must hand this buffer over or free it. The tests pass it straight to the ring,
    // which takes ownership even when it refuses the store.
    uint8_t *b = (uint8_t *)malloc(size);
    memset(b, (int)((tick * 31 + version) & 0xFF), size);
    return b;
}

// Checks the stored size and then each byte against the pattern that state() writes. For tick 7
// the byte is 217 in version 0 and 218 in version 1, so a stale buffer left under the same tick is
// noticed.
bool holds(const rbe_snap_ring *ring, uint32_t tick, size_t size, uint8_t version = 0)
{
    size_t got = 0;
    const uint8_t *b = (const uint8_t *)rbe_snap_ring_peek(ring, tick, &got);
    if (!b || got != size)
        return false;
    for (size_t i = 0; i < size; i++)
        if (b[i] != (uint8_t)((tick * 31 + version) & 0xFF))
            return false;
    return true;
}

TEST(SnapRing, CreateDepth)
{
    const struct {
        // Asking for 0 gives the default depth of 40, and anything above 512 is cut to 512.
        uint32_t asked, depth;
    } cases[] = {{0, 40}, {1, 1}, {240, 240}, {512, 512}, {1000, 512}};
    for (const auto &c : cases) {
        rbe_snap_ring *ring = rbe_snap_ring_create(c.asked);
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(rbe_snap_ring_depth(ring), c.depth);
        EXPECT_EQ(rbe_snap_ring_count(ring), 0u);
        // An empty ring reports 0 for both ends. Tick 0 is also a valid tick, so only the count
        // tells an empty ring from one that holds tick 0.
        EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 0u);
        EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 0u);
        rbe_snap_ring_destroy(ring);
    }
}

TEST(SnapRing, SameTickTwiceKeepsOneEntry)
{
    rbe_snap_ring *ring = rbe_snap_ring_create(4);
    ASSERT_TRUE(rbe_snap_ring_store(ring, 7, state(7, 16, 0), 16));
    // The second buffer differs in both size and version, so the check below fails if either the
    // old bytes or the old length is kept.
    ASSERT_TRUE(rbe_snap_ring_store(ring, 7, state(7, 32, 1), 32)); // the first buffer is freed (LSan)
    EXPECT_EQ(rbe_snap_ring_count(ring), 1u);
    EXPECT_TRUE(holds(ring, 7, 32, 1));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 7u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 7u);
    rbe_snap_ring_destroy(ring);
}

TEST(SnapRing, FullRingEvictsTheOldest)
{
    rbe_snap_ring *ring = rbe_snap_ring_create(3);
    for (uint32_t t : {10u, 11u, 12u})
        ASSERT_TRUE(rbe_snap_ring_store(ring, t, state(t, 8), 8));
    ASSERT_TRUE(rbe_snap_ring_store(ring, 13, state(13, 8), 8));
    EXPECT_FALSE(rbe_snap_ring_has(ring, 10));
    EXPECT_TRUE(holds(ring, 11, 8) && holds(ring, 12, 8) && holds(ring, 13, 8));
    EXPECT_EQ(rbe_snap_ring_count(ring), 3u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 11u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 13u);

    // Across the wrap: 0xFFFFFFFF is older than 0 and 1.
    rbe_snap_ring_clear(ring);
    // Age goes by the signed difference of two ticks, not by their unsigned values: (int32_t)(0 -
    // 0xFFFFFFFE) is 2, so tick 0 is the newest of these three.
    for (uint32_t t : {0xFFFFFFFEu, 0xFFFFFFFFu, 0u})
        ASSERT_TRUE(rbe_snap_ring_store(ring, t, state(t, 8), 8));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 0xFFFFFFFEu);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 0u);
    ASSERT_TRUE(rbe_snap_ring_store(ring, 1, state(1, 8), 8));
    EXPECT_FALSE(rbe_snap_ring_has(ring, 0xFFFFFFFEu));
    // The ring now holds 0xFFFFFFFF, 0 and 1. The last two lie after the given tick across the
    // wrap, so two entries go and the given tick itself stays.
    EXPECT_EQ(rbe_snap_ring_drop_after(ring, 0xFFFFFFFFu), 2u);
    EXPECT_TRUE(rbe_snap_ring_has(ring, 0xFFFFFFFFu));
    rbe_snap_ring_destroy(ring);
}

TEST(SnapRing, DropAfterAndDropTick)
{
    rbe_snap_ring *ring = rbe_snap_ring_create(8);
    for (uint32_t t = 10; t <= 13; t++)
        rbe_snap_ring_store(ring, t, state(t, 4), 4);
    // Of ticks 10 to 13 only 12 and 13 are later than 11. The bound is exclusive, so 11 becomes
    // the newest.
    EXPECT_EQ(rbe_snap_ring_drop_after(ring, 11), 2u);
    EXPECT_EQ(rbe_snap_ring_count(ring), 2u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 11u);
    EXPECT_TRUE(rbe_snap_ring_drop_tick(ring, 10));
    EXPECT_FALSE(rbe_snap_ring_drop_tick(ring, 10));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 11u);
    rbe_snap_ring_clear(ring);
    EXPECT_EQ(rbe_snap_ring_count(ring), 0u);
    ASSERT_TRUE(rbe_snap_ring_store(ring, 0, state(0, 4), 4));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 0u);
    rbe_snap_ring_destroy(ring);
}

TEST(SnapRing, RefusalsFreeTheGivenBuffer)
{
    rbe_snap_ring *ring = rbe_snap_ring_create(2);
    EXPECT_FALSE(rbe_snap_ring_store(ring, 1, state(1, 4), 0)) << "size 0";
    EXPECT_FALSE(rbe_snap_ring_store(ring, 1, nullptr, 4));
    // Ownership passes with the call even when there is no ring to store into, so the callee still
    // has to free this buffer.
    EXPECT_FALSE(rbe_snap_ring_store(nullptr, 1, state(1, 4), 4)) << "null ring";
    EXPECT_EQ(rbe_snap_ring_count(ring), 0u);
    // Starts at a value other than 0 to prove that a miss writes the size and does not merely
    // leave it alone.
    size_t size = 99;
    EXPECT_EQ(rbe_snap_ring_peek(ring, 1, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_drop_after(nullptr, 0), 0u);
    EXPECT_FALSE(rbe_snap_ring_has(nullptr, 0));
    EXPECT_EQ(rbe_snap_ring_load(ring, 1, nullptr), 0);
    EXPECT_FALSE(rbe_snap_ring_save(ring, 1, nullptr));
    rbe_snap_ring_clear(nullptr);
    rbe_snap_ring_destroy(nullptr);
    rbe_snap_ring_destroy(ring);
}

// A codec over a fake machine whose state is its tick; serialize fails on request.
struct FakeMachine {
    uint32_t loaded = 0;
    int fail_mode = 0; // 0 ok, 1 fails with a buffer, 2 succeeds with size 0, 3 succeeds without a buffer
    int calls = 0;
};

// Modes 1 and 2 hand over a buffer that save must refuse and also free. Mode 3 never writes *out,
// so the caller's own initial pointer value is what remains.
int fake_serialize(void *ctx, uint32_t tick, void **out, size_t *size)
{
    FakeMachine *m = (FakeMachine *)ctx;
    m->calls++;
    switch (m->fail_mode) {
    case 1:
        *out = state(tick, 8);
        *size = 8;
        return 0;
    case 2:
        *out = state(tick, 8);
        *size = 0;
        return 1;
    case 3:
        *size = 8;
        return 1;
    }
    *out = state(tick, 12);
    *size = 12;
    return 1;
}

int fake_deserialize(void *ctx, uint32_t tick, const void *buffer, size_t size)
{
    FakeMachine *m = (FakeMachine *)ctx;
    // Accepts only what fake_serialize produces: 12 bytes of version 0. The last byte is compared,
    // which for tick 30 is 930 & 0xFF = 162. The results 7 and -5 both differ from the 0 that load
    // gives for a missing tick, so a test can see that the codec's own result was passed through.
    if (size != 12 || ((const uint8_t *)buffer)[11] != (uint8_t)(tick * 31))
        return -5;
    m->loaded = tick;
    return 7;
}

TEST(SnapRing, SaveAndLoadThroughTheCodec)
{
    FakeMachine machine;
    rbe_snap_codec codec = {&machine, fake_serialize, fake_deserialize};
    rbe_snap_ring *ring = rbe_snap_ring_create(4);
    ASSERT_TRUE(rbe_snap_ring_save(ring, 30, &codec));
    EXPECT_EQ(rbe_snap_ring_load(ring, 30, &codec), 7);
    EXPECT_EQ(machine.loaded, 30u);
    EXPECT_EQ(rbe_snap_ring_load(ring, 31, &codec), 0) << "not stored";
    for (int mode = 1; mode <= 3; mode++) {
        machine.fail_mode = mode;
        EXPECT_FALSE(rbe_snap_ring_save(ring, 40, &codec)) << mode; // produced buffers freed (LSan)
    }
    // Only tick 30 remains, as none of the three failed saves left an entry for tick 40.
    EXPECT_EQ(rbe_snap_ring_count(ring), 1u);
    rbe_snap_codec no_load = {&machine, fake_serialize, nullptr};
    EXPECT_EQ(rbe_snap_ring_load(ring, 30, &no_load), 0);
    rbe_snap_codec no_save = {&machine, nullptr, fake_deserialize};
    EXPECT_FALSE(rbe_snap_ring_save(ring, 41, &no_save));
    rbe_snap_ring_destroy(ring);
}

// Long random runs of every operation against a model; under AddressSanitizer and LeakSanitizer
// any leak, double free or use after free of an owned buffer fails the run.
TEST(SnapRing, RandomRunsMatchTheModel)
{
    // The fixed seed repeats the same sequence in each run, so a failure can be reproduced.
    std::mt19937 rng(4242);
    FakeMachine machine;
    rbe_snap_codec codec = {&machine, fake_serialize, fake_deserialize};
    long operations = 0;
    for (int run = 0; run < 200; run++) {
        // Depths 1 to 9 are well below the 24 ticks in use, so full rings and evictions are
        // frequent.
        uint32_t depth = 1 + rng() % 9;
        rbe_snap_ring *ring = rbe_snap_ring_create(depth);
        ASSERT_NE(ring, nullptr);
        std::map<uint32_t, std::pair<size_t, uint8_t>> model; // tick -> size, version
        // Odd runs start 16 ticks before the wrap, so their ticks run from 0xFFFFFFF0 through
        // 0xFFFFFFFF to 7.
        uint32_t base = run % 2 ? 0xFFFFFFF0u : (uint32_t)rng();
        // Finds the oldest tick, or the newest when latest is true. The map sorts by unsigned
        // value, so its first key is not the oldest once ticks have wrapped. The have flag is
        // needed because the initial 0 in best is not an entry.
        auto earliest = [&](bool latest) {
            uint32_t best = 0;
            bool have = false;
            for (const auto &e : model)
                if (!have || (latest ? (int32_t)(e.first - best) > 0 : (int32_t)(e.first - best) < 0))
                    best = e.first, have = true;
            return best;
        };
        for (int op = 0; op < 2000; op++, operations++) {
            uint32_t t = base + rng() % 24;
            switch (rng() % 10) {
            case 0:
            case 1:
            case 2: {
                size_t size = rng() % 5 == 0 ? 0 : 1 + rng() % 64;
                uint8_t version = (uint8_t)rng();
                // A size of 0 still comes with a real one-byte buffer, so the refusal has
                // something to free.
                bool stored = rbe_snap_ring_store(ring, t, state(t, size ? size : 1, version), size);
                ASSERT_EQ(stored, size != 0);
                if (stored) {
                    // Only a new tick in a full ring evicts; replacing a held tick does not. The
                    // victim is chosen before the insertion, so an older newcomer still gets in:
                    // at depth 2 with 5 and 6 held, storing 3 removes 5 and leaves 3 and 6.
                    if (!model.count(t) && model.size() == depth)
                        model.erase(earliest(false));
                    model[t] = {size, version};
                }
                break;
            }
            case 3: {
                machine.fail_mode = (int)(rng() % 6);
                // Modes 4 and 5 fold into 0, so about half of the saves succeed.
                if (machine.fail_mode > 3)
                    machine.fail_mode = 0;
                bool saved = rbe_snap_ring_save(ring, t, &codec);
                ASSERT_EQ(saved, machine.fail_mode == 0);
                if (saved) {
                    if (!model.count(t) && model.size() == depth)
                        model.erase(earliest(false));
                    model[t] = {12, 0};
                }
                break;
            }
            case 4: {
                int got = rbe_snap_ring_load(ring, t, &codec);
                auto it = model.find(t);
                // A plain store may also have left 12 bytes of version 0, which loads just as a
                // saved state does. Any other size or version makes fake_deserialize return -5.
                int want = it == model.end() ? 0 : (it->second == std::make_pair(size_t(12), uint8_t(0)) ? 7 : -5);
                ASSERT_EQ(got, want);
                break;
            }
            case 5:
                ASSERT_EQ(rbe_snap_ring_drop_tick(ring, t), model.erase(t) == 1);
                break;
            case 6: {
                uint32_t dropped = 0;
                for (auto it = model.begin(); it != model.end();)
                    if ((int32_t)(it->first - t) > 0)
                        it = model.erase(it), dropped++;
                    else
                        ++it;
                ASSERT_EQ(rbe_snap_ring_drop_after(ring, t), dropped);
                break;
            }
            case 7:
                // Clearing is kept rare, about once in 200 operations, so that rings have time to
                // fill up.
                if (rng() % 20 == 0) {
                    rbe_snap_ring_clear(ring);
                    model.clear();
                }
                break;
            default: {
                auto it = model.find(t);
                ASSERT_EQ(rbe_snap_ring_has(ring, t), it != model.end());
                if (it != model.end()) {
                    ASSERT_TRUE(holds(ring, t, it->second.first, it->second.second));
                }
            }
            }
            // Checked after every operation, so a mismatch shows at the step that caused it.
            ASSERT_EQ(rbe_snap_ring_count(ring), model.size());
            ASSERT_EQ(rbe_snap_ring_oldest_tick(ring), model.empty() ? 0u : earliest(false));
            ASSERT_EQ(rbe_snap_ring_newest_tick(ring), model.empty() ? 0u : earliest(true));
        }
        // Destroy thus meets rings that were just cleared as well as rings that may still own
        // buffers.
        if (run % 3 == 0)
            rbe_snap_ring_clear(ring);
        rbe_snap_ring_destroy(ring);
    }
    printf("snapshot ring: %ld random operations agree with the model\n", operations);
}

} // namespace
