// Snapshot ring: a fixed number of slots, each holding one serialized machine state keyed by
// its tick. Rollback stores a state every few ticks and loads the one at an episode's load
// tick; the in-game state browser keeps a second ring as its rewind history. The ring lives
// here, below both the rollback engine and the in-game menus, and knows nothing of either.
//
// Ownership: every buffer handed to the ring (by rbe_snap_ring_store or by a codec's
// serialize) must come from malloc/calloc/realloc and belongs to the ring from that call on,
// even when the call is refused. The ring frees it with free() when the slot is replaced,
// dropped, cleared or destroyed. Buffers returned by rbe_snap_ring_peek stay the ring's.
//
// Ticks are 32-bit and ordered modulo 2^32 (the ticks a ring holds are taken to lie within
// 2^31 of each other), so the ring keeps working across the wrap of the tick counter.
// A ring belongs to one thread; no locking. Every operation ignores a null ring (0, false, null).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct rbe_snap_ring;

// How states are made and restored; the ring never looks inside a buffer.
struct rbe_snap_codec {
    void *context;
    // Allocates (malloc) the state of tick into *out_buffer / *out_size; nonzero on success.
    int (*serialize)(void *context, uint32_t tick, void **out_buffer, size_t *out_size);
    // Restores the state of tick from buffer; its result is handed back by rbe_snap_ring_load.
    // The buffer stays the ring's.
    int (*deserialize)(void *context, uint32_t tick, const void *buffer, size_t size);
};

enum { RBE_SNAP_DEFAULT_SLOTS = 40, RBE_SNAP_MAX_SLOTS = 512 };

// A ring of slots empty slots: 0 gives 40, above 512 gives 512. Null when memory runs out
// (nothing is left allocated). Free with rbe_snap_ring_destroy.
rbe_snap_ring *rbe_snap_ring_create(uint32_t slots);
// Frees every stored buffer, the slots and the ring.
void rbe_snap_ring_destroy(rbe_snap_ring *ring);
// Frees every stored buffer and empties every slot.
void rbe_snap_ring_clear(rbe_snap_ring *ring);
uint32_t rbe_snap_ring_depth(const rbe_snap_ring *ring); // slot count
uint32_t rbe_snap_ring_count(const rbe_snap_ring *ring); // used slots
bool rbe_snap_ring_has(const rbe_snap_ring *ring, uint32_t tick);
// Takes ownership of buffer. A state already held for tick is replaced (its buffer freed);
// otherwise an empty slot is filled, or, in a full ring, the oldest state is evicted.
// A null buffer or a size of 0 is refused (false; a given buffer is freed).
bool rbe_snap_ring_store(rbe_snap_ring *ring, uint32_t tick, void *buffer, size_t size);
// The stored buffer of tick (still the ring's) and its size, or null and size 0.
const void *rbe_snap_ring_peek(const rbe_snap_ring *ring, uint32_t tick, size_t *out_size);
// Serializes the state of tick through the codec and stores it. False (nothing stored, any
// produced buffer freed) when serialize is missing, fails, or gives no buffer or size 0.
bool rbe_snap_ring_save(rbe_snap_ring *ring, uint32_t tick, const rbe_snap_codec *codec);
// The codec's deserialize result for the state of tick, or 0 when there is no deserialize or
// no state of tick.
int rbe_snap_ring_load(const rbe_snap_ring *ring, uint32_t tick, const rbe_snap_codec *codec);
// Frees the state of tick; true when there was one.
bool rbe_snap_ring_drop_tick(rbe_snap_ring *ring, uint32_t tick);
// Frees every state whose tick comes after tick; returns how many.
uint32_t rbe_snap_ring_drop_after(rbe_snap_ring *ring, uint32_t tick);
// The earliest / latest stored tick, 0 when the ring is empty.
uint32_t rbe_snap_ring_oldest_tick(const rbe_snap_ring *ring);
uint32_t rbe_snap_ring_newest_tick(const rbe_snap_ring *ring);
