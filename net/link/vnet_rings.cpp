/*
 * Keeps input rows in slots picked by tick modulo the slot count, and relies on the tick stored
 * inside each row to tell it from another that shares the slot.
 */
#include "net/link/vnet_rings.h"

#include <string.h>

void vnet_ring_clear(vnet_input_ring *ring)
{
    if (ring)
        memset(ring, 0, sizeof *ring);
}

void vnet_ring_store(vnet_input_ring *ring, const vnet_input_row *row)
{
    if (!ring || !row || !row->valid)
        return;
    vnet_input_row &slot = ring->rows[row->tick % VNET_RING_SLOTS];
    slot = *row;
    if (slot.length > VNET_INPUT_MAX_BYTES)
        slot.length = VNET_INPUT_MAX_BYTES;
}

int vnet_ring_get(const vnet_input_ring *ring, uint32_t tick, vnet_input_row *out)
{
    if (!ring)
        return 0;
    const vnet_input_row &slot = ring->rows[tick % VNET_RING_SLOTS];
    // Ticks 5 and 133 share slot 5, so once 133 is stored a request for 5 fails here.
    if (!slot.valid || slot.tick != tick)
        return 0;
    if (out)
        *out = slot;
    return 1;
}

uint32_t vnet_ring_highest_valid(const vnet_input_ring *ring)
{
    uint32_t best = 0;
    if (!ring)
        return 0;
    for (const vnet_input_row &r : ring->rows)
        if (r.valid && r.tick > best)
            best = r.tick;
    return best;
}
