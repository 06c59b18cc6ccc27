/*
 * Pairs the digests noted for a tick on both sides and moves a confirmed mark forward while the
 * pairs agree. Both streams sit in rings indexed by tick modulo 128, and a stored tick number
 * tells a current entry from one left by an earlier lap. Storing a digest for comparison also
 * tries to advance the mark, so the two sides may arrive in either order. With a peer mask set,
 * reports are first gathered per tick and join the comparison once the whole mask has reported. A
 * mismatch holds the mark just before its tick.
 */
#include "net/rollback/vnet_hash_confirm.h"

#include "net/link/vnet_input_frame.h"

#include <string.h>

namespace {

// 2^32 is a multiple of 128, so places run on across the wrap: 0xFFFFFFFF has place 127 and tick 0
// place 0. Tick 130 takes place 2 from tick 2.
uint32_t place(uint32_t tick) { return tick % VNET_HC_PLACES; }

// Comparison starts at tick 0 while nothing is confirmed.
uint32_t candidate(const vnet_hash_confirm *r) { return r->has_confirmed ? r->confirmed_through + 1 : 0; }

bool local_holds(const vnet_hash_confirm *r, uint32_t tick)
{
    uint32_t p = place(tick);
    return r->local_present[p] && r->local_tick[p] == tick;
}

bool peer_holds(const vnet_hash_confirm *r, uint32_t tick)
{
    uint32_t p = place(tick);
    return r->peer_present[p] && r->peer_tick[p] == tick;
}

// The tick the candidate t is compared at. A peer on a thin link commits only every second or
// third tick: when the peer holds no digest of t but one of a later tick within the skip,
// and this peer holds every tick up to it, the comparison passes over t to that tick. Tick 0 is
// always compared itself.
uint32_t compared_tick(const vnet_hash_confirm *r, uint32_t t)
{
    if (!r->has_confirmed || !local_holds(r, t) || peer_holds(r, t))
        return t;
    // With skip 3, 10 confirmed, local digests of 11 to 13 and a peer digest of 13 only, this
    // returns 13.
    for (uint32_t k = 1; k <= r->skip; k++) {
        // A missing local digest ends the search, so no tick is passed over without this peer's
        // own digest of it.
        if (!local_holds(r, t + k))
            break;
        if (peer_holds(r, t + k))
            return t + k;
    }
    return t;
}

// A late digest may fill a hole below ticks already stored, so one call can confirm a whole run.
void advance(vnet_hash_confirm *r)
{
    uint32_t t = candidate(r);
    for (int steps = 0; steps < VNET_HC_PLACES; steps++, t++) {
        uint32_t c = compared_tick(r, t);
        // Ticks passed over count as steps, so the bound is on ticks and not on comparisons.
        steps += (int)(c - t);
        t = c;
        uint32_t p = place(t);
        if (!local_holds(r, t) || !peer_holds(r, t) || r->local_digest[p] != r->peer_digest[p] || r->mismatch_mark[p])
            return;
        // This also counts the ticks passed over before t as confirmed.
        r->confirmed_through = t;
        r->has_confirmed = 1;
    }
}

void clear_keep_mask(vnet_hash_confirm *r)
{
    // Both are settings rather than match state, so they are carried across the memset.
    uint32_t mask = r->peer_mask, skip = r->skip;
    memset(r, 0, sizeof(*r));
    r->peer_mask = mask;
    r->skip = skip;
}

} // namespace

void vnet_hc_set_skip(vnet_hash_confirm *record, uint32_t skip)
{
    if (record)
        record->skip = skip < (uint32_t)VNET_HC_SKIP ? skip : (uint32_t)VNET_HC_SKIP;
}

void vnet_hc_reset(vnet_hash_confirm *record)
{
    if (record)
        clear_keep_mask(record);
}

void vnet_hc_prime_after(vnet_hash_confirm *record, uint32_t tick)
{
    if (!record)
        return;
    clear_keep_mask(record);
    // No digest of this tick is compared; the caller vouches for it.
    record->confirmed_through = tick;
    record->has_confirmed = 1;
}

void vnet_hc_note_local(vnet_hash_confirm *record, uint32_t tick, uint32_t digest)
{
    if (!record)
        return;
    uint32_t p = place(tick);
    record->local_tick[p] = tick;
    record->local_digest[p] = digest;
    record->local_present[p] = 1;
    advance(record);
}

void vnet_hc_note_peer(vnet_hash_confirm *record, uint32_t tick, uint32_t digest)
{
    if (!record)
        return;
    uint32_t p = place(tick);
    record->peer_tick[p] = tick;
    record->peer_digest[p] = digest;
    record->peer_present[p] = 1;
    // A mark left here by an earlier gathered tick would otherwise keep advance from confirming
    // this one.
    record->mismatch_mark[p] = 0;
    advance(record);
}

void vnet_hc_set_peer_mask(vnet_hash_confirm *record, uint32_t mask)
{
    // Eight bits match VNET_HC_PEERS and the width of gathered_peers. Gathers already stored are
    // not evaluated again here.
    if (record)
        record->peer_mask = mask & 0xFF;
}

uint32_t vnet_hc_peer_mask(const vnet_hash_confirm *record) { return record ? record->peer_mask : 0; }

void vnet_hc_note_peer_from(vnet_hash_confirm *record, int peer, uint32_t tick, uint32_t digest)
{
    if (!record)
        return;
    if (record->peer_mask == 0) {
        vnet_hc_note_peer(record, tick, digest);
        return;
    }
    if (peer < 0 || peer >= VNET_HC_PEERS || !(record->peer_mask >> peer & 1))
        return;
    uint32_t p = place(tick);
    // Peer bits of an earlier tick at this place must not count toward the new one.
    if (record->gather_tick[p] != tick || record->gathered_peers[p] == 0) {
        record->gather_tick[p] = tick;
        record->gathered_peers[p] = 0;
        record->mismatch_mark[p] = 0;
        if (record->peer_present[p] && record->peer_tick[p] != tick)
            record->peer_present[p] = 0;
    }
    record->peer_digests[p][peer] = digest;
    record->gathered_peers[p] |= (uint8_t)(1u << peer);
    // A repeated report after the gather is complete passes this test and evaluates the tick
    // again.
    if ((record->gathered_peers[p] & record->peer_mask) != record->peer_mask)
        return;
    // With mask 0x05, peer 0 reporting 7 and peer 2 reporting 9, 7 is stored and the mark set, so
    // the tick stays unconfirmed even if the local digest is 7.
    int lowest = __builtin_ctz(record->peer_mask);
    uint32_t agreed = record->peer_digests[p][lowest];
    uint8_t mark = 0;
    for (int q = 0; q < VNET_HC_PEERS; q++)
        if ((record->peer_mask >> q & 1) && record->peer_digests[p][q] != agreed)
            mark = 1;
    record->peer_tick[p] = tick;
    record->peer_digest[p] = agreed;
    record->peer_present[p] = 1;
    record->mismatch_mark[p] = mark;
    advance(record);
}

uint32_t vnet_hc_resolved_through(const vnet_hash_confirm *record)
{
    // A result of 0 means either tick 0 or nothing confirmed; vnet_hc_confirm_through tells the
    // two apart.
    return record && record->has_confirmed ? record->confirmed_through : 0;
}

bool vnet_hc_confirm_through(const vnet_hash_confirm *record, uint32_t tick)
{
    return record && record->has_confirmed && !vnet_tick_before(record->confirmed_through, tick);
}

bool vnet_hc_local_digest(const vnet_hash_confirm *record, uint32_t tick, uint32_t *out)
{
    if (!record || !local_holds(record, tick))
        return false;
    if (out)
        *out = record->local_digest[place(tick)];
    return true;
}

bool vnet_hc_peer_digest(const vnet_hash_confirm *record, uint32_t tick, uint32_t *out)
{
    if (!record || !peer_holds(record, tick))
        return false;
    if (out)
        *out = record->peer_digest[place(tick)];
    return true;
}

bool vnet_hc_peek_mismatch(const vnet_hash_confirm *record, uint32_t *out_tick, uint32_t *out_local, uint32_t *out_peer)
{
    if (!record)
        return false;
    // Chooses the tick just as advance does, so this looks at the tick where confirmation stands.
    uint32_t t = compared_tick(record, candidate(record));
    if (!local_holds(record, t) || !peer_holds(record, t))
        return false;
    uint32_t p = place(t);
    uint32_t local = record->local_digest[p];
    uint32_t peer = record->peer_digest[p];
    if (local == peer && !record->mismatch_mark[p])
        return false;
    // The stored digest is the lowest peer's and may equal the local one. The search reports the
    // first peer that really differs.
    if (record->mismatch_mark[p]) {
        for (int q = 0; q < VNET_HC_PEERS; q++) {
            if ((record->peer_mask >> q & 1) && record->peer_digests[p][q] != local) {
                peer = record->peer_digests[p][q];
                break;
            }
        }
    }
    if (out_tick)
        *out_tick = t;
    if (out_local)
        *out_local = local;
    if (out_peer)
        *out_peer = peer;
    return true;
}

bool vnet_hc_heal_stale_gap(vnet_hash_confirm *record)
{
    if (!record || !record->has_confirmed)
        return false;
    uint32_t next = record->confirmed_through + 1;
    // A digest on either side means the other may still arrive, so the gap must be empty on both.
    if (local_holds(record, next) || peer_holds(record, next))
        return false;
    bool found = false;
    uint32_t highest = 0;
    for (uint32_t p = 0; p < VNET_HC_PLACES; p++) {
        if (!record->local_present[p] || !record->peer_present[p] || record->local_tick[p] != record->peer_tick[p])
            continue;
        uint32_t t = record->local_tick[p];
        if (!vnet_tick_before(record->confirmed_through, t))
            continue;
        // One later pair that disagrees cancels the move, so the mark cannot jump past a held
        // mismatch.
        if (record->local_digest[p] != record->peer_digest[p] || record->mismatch_mark[p])
            return false;
        if (!found || vnet_tick_before(highest, t)) {
            highest = t;
            found = true;
        }
    }
    if (!found)
        return false;
    // With 10 confirmed, 11 missing and 12 to 15 agreeing, the mark moves to 15 and 11 is never
    // compared.
    record->confirmed_through = highest;
    return true;
}
