// Hash confirmation: for one remote peer, this peer's and the peer's state digests of the last
// 128 ticks, and the highest tick through which the two machines are confirmed equal.
//
// The record is plain data (no heap); the rollback driver keeps one per seat, resets them at
// match start and primes them after an agreed state load. Single-threaded. Every operation
// ignores a null record and returns 0 or false for it. Ticks are 32-bit and counted modulo
// 2^32: confirmation runs on from 0xFFFFFFFF to 0.
#pragma once

#include <stdint.h>

enum { VNET_HC_PLACES = 128, VNET_HC_PEERS = 8 };
// A peer on a thin link commits only every fourth tick: with a skip set, a tick after the first
// that the peer gave no digest of, while this peer holds its own and the peer holds one of a
// later tick within the skip, is passed over, and the comparison is made at that later tick (one
// lost commit of such a peer is passed over too).
enum { VNET_HC_SKIP = 8 };

// The place of tick t is t % 128; a digest older than 128 ticks is overwritten and reads absent.
struct vnet_hash_confirm {
    uint32_t local_tick[VNET_HC_PLACES];   // tick whose local digest holds the place
    uint32_t local_digest[VNET_HC_PLACES]; // this peer's digest of it
    uint8_t local_present[VNET_HC_PLACES];
    uint32_t peer_tick[VNET_HC_PLACES];   // tick whose peer digest holds the place
    uint32_t peer_digest[VNET_HC_PLACES]; // the peer's digest (multi-peer: the lowest peer's)
    uint8_t peer_present[VNET_HC_PLACES];
    uint32_t confirmed_through; // highest confirmed tick, valid with has_confirmed
    uint8_t has_confirmed;
    uint32_t peer_mask;                   // multi-peer mode: peers that must report; 0 = single peer
    uint32_t gather_tick[VNET_HC_PLACES]; // multi-peer: tick being gathered at the place
    uint8_t gathered_peers[VNET_HC_PLACES];
    uint8_t mismatch_mark[VNET_HC_PLACES]; // multi-peer: the gathered peers disagree
    uint32_t peer_digests[VNET_HC_PLACES][VNET_HC_PEERS];
    uint32_t skip; // how many ticks a comparison may pass over (0 none, at most VNET_HC_SKIP)
};
static_assert(sizeof(vnet_hash_confirm) == 7184, "vnet_hash_confirm layout");

// Sets how many ticks a comparison may pass over (limited to VNET_HC_SKIP); kept by reset.
void vnet_hc_set_skip(vnet_hash_confirm *record, uint32_t skip);
// Clears everything except the peer mask (and the skip).
void vnet_hc_reset(vnet_hash_confirm *record);
// Clears everything except the peer mask and makes tick confirmed: comparison resumes at tick + 1.
void vnet_hc_prime_after(vnet_hash_confirm *record, uint32_t tick);
// Notes this peer's digest of tick, then advances the confirmation.
void vnet_hc_note_local(vnet_hash_confirm *record, uint32_t tick, uint32_t digest);
// Notes the peer's digest of tick (clearing the place's mismatch mark), then advances.
void vnet_hc_note_peer(vnet_hash_confirm *record, uint32_t tick, uint32_t digest);
// Multi-peer mode: the peers (bits 0..7) that must all report a tick before it is compared.
void vnet_hc_set_peer_mask(vnet_hash_confirm *record, uint32_t mask);
uint32_t vnet_hc_peer_mask(const vnet_hash_confirm *record);
// Multi-peer note: peers above 7 or outside the mask are ignored; once every peer of the mask
// reported the tick, the lowest peer's digest stands for the tick and a disagreement among the
// peers marks the place. With mask 0 it is vnet_hc_note_peer.
void vnet_hc_note_peer_from(vnet_hash_confirm *record, int peer, uint32_t tick, uint32_t digest);
// Confirmed through, or 0 when nothing is confirmed.
uint32_t vnet_hc_resolved_through(const vnet_hash_confirm *record);
// True when something is confirmed and tick is not after confirmed through.
bool vnet_hc_confirm_through(const vnet_hash_confirm *record, uint32_t tick);
// True when the place holds a digest of exactly that tick; it goes to out when given.
bool vnet_hc_local_digest(const vnet_hash_confirm *record, uint32_t tick, uint32_t *out);
bool vnet_hc_peer_digest(const vnet_hash_confirm *record, uint32_t tick, uint32_t *out);
// The first unconfirmed tick (or the later one it is compared at, above) when both digests of
// it are held and disagree (or the peers disagreed among themselves): true with the tick and both digests (outputs may
// be null).
bool vnet_hc_peek_mismatch(const vnet_hash_confirm *record, uint32_t *out_tick, uint32_t *out_local,
                           uint32_t *out_peer);
// When the tick after confirmed through is held on neither side, moves confirmed through to the
// highest later tick held on both sides, provided every such pair agrees. True when it moved.
bool vnet_hc_heal_stale_gap(vnet_hash_confirm *record);
