// Link simulator: a test aid that holds back or drops received datagrams when the
// environment asks for it (VNET_SIM_LATENCY_MS, VNET_SIM_JITTER_MS, VNET_SIM_LOSS_PCT,
// VNET_SIM_SEED, read once at creation). It acts on the receiving side only; each process
// sets up its own. Duplication and forced reordering are the link proxy's job (tests).
// Every condition it meets is announced on standard error. One thread at a time.
#pragma once

#include "net/link/vnet_platform.h"

#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t VNET_NETSIM_SLOTS = 8514;
inline constexpr uint32_t VNET_NETSIM_MAX_LATENCY_MS = 2000;
inline constexpr uint32_t VNET_NETSIM_DEFAULT_SEED = 0x5EED1234u;

struct vnet_netsim;

// Reads the environment; the simulator (announced with the engaged line), or null when the
// settings leave it off, refuse it, or memory is short. Destroy with vnet_netsim_destroy.
vnet_netsim *vnet_netsim_create(void);
// Offers one received datagram. 1 when the simulator took it (held or dropped), 0 when the
// caller must deliver it now (null simulator, length outside 1..1200, hold queue full).
int vnet_netsim_hold(vnet_netsim *sim, const void *data, size_t length, const vnet_sockaddr *source);
// Hands out the held datagram with the earliest due time that has come (lowest slot on a
// tie): its length, or 0 when none is due (or it did not fit out_size: then it is gone).
size_t vnet_netsim_due(vnet_netsim *sim, void *out, size_t out_size, vnet_sockaddr *source);
// Repeats the engaged line every 10 s.
void vnet_netsim_heartbeat(vnet_netsim *sim);
// Prints the released line and frees the simulator; null is ignored.
void vnet_netsim_destroy(vnet_netsim *sim);

// Settings and totals, for tests and diagnostics.
struct vnet_netsim_info {
    uint32_t latency_ms, jitter_ms, loss_pct, seed;
    uint64_t held, overflowed, dropped;
    uint32_t queued, peak_queued;
};
int vnet_netsim_get_info(const vnet_netsim *sim, vnet_netsim_info *out);
