// Input ring: one seat's input rows keyed by tick. Tick t lives in slot t % 128; a slot
// answers only for the tick it holds, so a row 128 ticks older is simply overwritten.
// Plain data, no allocation; one thread at a time.
#pragma once

#include "net/link/vnet_protocol.h"

inline constexpr int VNET_RING_SLOTS = 128;

struct vnet_input_ring {
    vnet_input_row rows[VNET_RING_SLOTS];
};

// Empties all 128 slots.
void vnet_ring_clear(vnet_input_ring *ring);
// Copies a valid row into its slot; a row without its valid flag is ignored.
void vnet_ring_store(vnet_input_ring *ring, const vnet_input_row *row);
// 1 and a copy in *out (may be null) when the ring holds that tick, else 0.
int vnet_ring_get(const vnet_input_ring *ring, uint32_t tick, vnet_input_row *out);
// The largest tick among valid slots (unsigned comparison), 0 when none is valid.
uint32_t vnet_ring_highest_valid(const vnet_input_ring *ring);
