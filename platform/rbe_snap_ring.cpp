/*
 * Keeps serialized states in a fixed array of slots and finds them by a linear search on the tick.
 * Saving runs the codec's serialize and passes the buffer on to be stored, which replaces the
 * state of the same tick, fills an empty slot or evicts the oldest; loading hands the found buffer
 * to deserialize. Slots are not sorted by tick, so the oldest and newest are found by scanning
 * with a wrap-safe comparison.
 */
#include "platform/rbe_snap_ring.h"

#include <stdlib.h>

struct rbe_snap_slot {
    uint32_t used;
    uint32_t tick;
    void *buffer; // owned
    uint64_t size;
};

struct rbe_snap_ring {
    rbe_snap_slot *slots;
    uint32_t slot_count;
    // Must equal the number of slots marked used: storing trusts it to tell whether an empty slot
    // exists.
    uint32_t used;
    uint32_t next; // where the search for an empty slot starts
};

namespace {

// Wrap-safe tick order: true when tick a comes before tick b (their distance below 2^31).
bool tick_before(uint32_t a, uint32_t b) { return (int32_t)(a - b) < 0; }

// At most one slot can match, because storing replaces a tick already held instead of adding it
// again.
rbe_snap_slot *find(const rbe_snap_ring *ring, uint32_t tick)
{
    if (!ring)
        return nullptr;
    for (uint32_t i = 0; i < ring->slot_count; i++)
        if (ring->slots[i].used && ring->slots[i].tick == tick)
            return &ring->slots[i];
    return nullptr;
}

// The slot must be in use, or the count would drop too far. Other slots stay where they are, so
// callers may empty slots while walking the array.
void empty_slot(rbe_snap_ring *ring, rbe_snap_slot *s)
{
    free(s->buffer);
    *s = {};
    ring->used--;
}

// Index of the used slot with the earliest (want_latest: latest) tick, or -1.
int extreme(const rbe_snap_ring *ring, bool want_latest)
{
    int best = -1;
    for (uint32_t i = 0; i < ring->slot_count; i++) {
        const rbe_snap_slot &s = ring->slots[i];
        if (!s.used)
            continue;
        if (best < 0) {
            best = (int)i;
            continue;
        }
        // Across the wrap, tick 0xFFFFFFFE against 3 gives a signed difference of -5, so it counts
        // as older although its number is larger.
        uint32_t b = ring->slots[best].tick;
        // Among equal ticks the last in slot order wins.
        bool better = want_latest ? !tick_before(s.tick, b) : !tick_before(b, s.tick);
        if (better)
            best = (int)i;
    }
    return best;
}

} // namespace

rbe_snap_ring *rbe_snap_ring_create(uint32_t slots)
{
    if (slots == 0)
        slots = RBE_SNAP_DEFAULT_SLOTS;
    if (slots > RBE_SNAP_MAX_SLOTS)
        slots = RBE_SNAP_MAX_SLOTS;
    rbe_snap_ring *ring = (rbe_snap_ring *)calloc(1, sizeof(rbe_snap_ring));
    if (!ring)
        return nullptr;
    ring->slots = (rbe_snap_slot *)calloc(slots, sizeof(rbe_snap_slot));
    if (!ring->slots) {
        // Works on the half-built ring: clearing returns early without slots, and free accepts
        // null.
        rbe_snap_ring_destroy(ring);
        return nullptr;
    }
    ring->slot_count = slots;
    return ring;
}

void rbe_snap_ring_destroy(rbe_snap_ring *ring)
{
    if (!ring)
        return;
    rbe_snap_ring_clear(ring);
    free(ring->slots);
    free(ring);
}

void rbe_snap_ring_clear(rbe_snap_ring *ring)
{
    if (!ring || !ring->slots)
        return;
    for (uint32_t i = 0; i < ring->slot_count; i++) {
        free(ring->slots[i].buffer);
        ring->slots[i] = {};
    }
    ring->used = 0;
    ring->next = 0;
}

uint32_t rbe_snap_ring_depth(const rbe_snap_ring *ring) { return ring ? ring->slot_count : 0; }
uint32_t rbe_snap_ring_count(const rbe_snap_ring *ring) { return ring ? ring->used : 0; }
bool rbe_snap_ring_has(const rbe_snap_ring *ring, uint32_t tick) { return find(ring, tick) != nullptr; }

bool rbe_snap_ring_store(rbe_snap_ring *ring, uint32_t tick, void *buffer, size_t size)
{
    if (!ring || !buffer || size == 0) {
        free(buffer);
        return false;
    }
    // A replacement changes neither the used count nor the place where the next search starts.
    if (rbe_snap_slot *s = find(ring, tick)) {
        free(s->buffer);
        s->buffer = buffer;
        s->size = size;
        return true;
    }
    uint32_t index;
    if (ring->used < ring->slot_count) {
        index = ring->next;
        // Ends because used < slot_count guarantees an empty slot; drops can leave gaps anywhere,
        // so next itself may be occupied.
        while (ring->slots[index].used)
            index = (index + 1) % ring->slot_count;
        ring->used++;
    } else {
        // A full ring has at least one used slot, so the index is not -1. The incoming tick is not
        // compared: with 10, 20 and 30 held, storing 5 evicts 10 just as storing 40 does.
        index = (uint32_t)extreme(ring, false);
        free(ring->slots[index].buffer);
    }
    ring->slots[index] = {1, tick, buffer, size};
    ring->next = (index + 1) % ring->slot_count;
    return true;
}

const void *rbe_snap_ring_peek(const rbe_snap_ring *ring, uint32_t tick, size_t *out_size)
{
    const rbe_snap_slot *s = find(ring, tick);
    if (out_size)
        *out_size = s ? (size_t)s->size : 0;
    return s ? s->buffer : nullptr;
}

bool rbe_snap_ring_save(rbe_snap_ring *ring, uint32_t tick, const rbe_snap_codec *codec)
{
    if (!ring || !codec || !codec->serialize)
        return false;
    void *buffer = nullptr;
    size_t size = 0;
    int ok = codec->serialize(codec->context, tick, &buffer, &size);
    // A failed serialize may still have set a buffer, so it is freed here; one that sets none
    // leaves the null from above.
    if (!ok || !buffer || size == 0) {
        free(buffer);
        return false;
    }
    return rbe_snap_ring_store(ring, tick, buffer, size);
}

int rbe_snap_ring_load(const rbe_snap_ring *ring, uint32_t tick, const rbe_snap_codec *codec)
{
    if (!codec || !codec->deserialize)
        return 0;
    const rbe_snap_slot *s = find(ring, tick);
    if (!s || !s->buffer || s->size == 0)
        return 0;
    return codec->deserialize(codec->context, tick, s->buffer, (size_t)s->size);
}

bool rbe_snap_ring_drop_tick(rbe_snap_ring *ring, uint32_t tick)
{
    rbe_snap_slot *s = find(ring, tick);
    if (!s)
        return false;
    empty_slot(ring, s);
    return true;
}

uint32_t rbe_snap_ring_drop_after(rbe_snap_ring *ring, uint32_t tick)
{
    if (!ring)
        return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < ring->slot_count; i++) {
        rbe_snap_slot *s = &ring->slots[i];
        // The given tick itself stays: with 10, 20 and 30 held, dropping after 20 frees just 30.
        if (s->used && tick_before(tick, s->tick)) {
            empty_slot(ring, s);
            dropped++;
        }
    }
    return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const rbe_snap_ring *ring)
{
    int i = ring ? extreme(ring, false) : -1;
    // 0 can also be a stored tick; the used count tells an empty ring apart.
    return i < 0 ? 0 : ring->slots[i].tick;
}

uint32_t rbe_snap_ring_newest_tick(const rbe_snap_ring *ring)
{
    int i = ring ? extreme(ring, true) : -1;
    return i < 0 ? 0 : ring->slots[i].tick;
}
