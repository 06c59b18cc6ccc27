/*
 * Keeps a small fixed table of per-peer message queues, where a non-null items pointer is what
 * marks an entry as taken. A push claims the first free entry for a new peer and appends in
 * arrival order; readers ask for the count and then fetch by index. Reading removes nothing, so
 * the caller drops the peer once done, or the entry goes by age or by a full clear.
 */
#include "net/link/vnet_sig_hold.h"

#include <stdlib.h>
#include <string.h>

static vnet_sig_hold_entry *find_entry(const vnet_sig_hold *hold, const char *peer_id)
{
    if (!hold || !peer_id || !peer_id[0])
        return nullptr;
    for (int i = 0; i < VNET_SIG_HOLD_PEERS; i++) {
        const vnet_sig_hold_entry *e = &hold->entries[i];
        // Compares 63 characters, as many as push stores, so a longer id still finds its entry;
        // two ids alike in their first 63 share one.
        if (e->items && strncmp(e->peer_id, peer_id, sizeof e->peer_id - 1) == 0)
            return const_cast<vnet_sig_hold_entry *>(e);
    }
    return nullptr;
}

static void free_entry(vnet_sig_hold_entry *e)
{
    free(e->items);
    memset(e, 0, sizeof *e);
}

int vnet_sig_hold_push(vnet_sig_hold *hold, const char *peer_id, int32_t value, const vnet_ice_signal *signal,
                       uint64_t now_ms)
{
    if (!hold || !peer_id || !peer_id[0] || !signal)
        return -1;
    vnet_sig_hold_entry *e = find_entry(hold, peer_id);
    if (!e) {
        for (int i = 0; i < VNET_SIG_HOLD_PEERS && !e; i++)
            if (!hold->entries[i].items)
                e = &hold->entries[i];
        if (!e) {
            hold->overflow++;
            return -1;
        }
        // All 24 slots are allocated at once, so item pointers stay put during later pushes. If
        // this fails, items stays null and the entry remains free.
        e->items = (vnet_sig_hold_item *)calloc(VNET_SIG_HOLD_PER_PEER, sizeof(vnet_sig_hold_item));
        if (!e->items) {
            hold->overflow++;
            return -1;
        }
        size_t n = strlen(peer_id);
        if (n > sizeof e->peer_id - 1)
            n = sizeof e->peer_id - 1;
        memcpy(e->peer_id, peer_id, n);
        e->peer_id[n] = 0;
        e->count = 0;
        e->created_ms = now_ms;
    }
    if (e->count >= VNET_SIG_HOLD_PER_PEER) {
        hold->overflow++;
        return -1;
    }
    vnet_sig_hold_item *item = &e->items[e->count++];
    item->signal = *signal;
    item->signal.text[sizeof item->signal.text - 1] = 0;
    item->value = value;
    return 0;
}

int vnet_sig_hold_count(const vnet_sig_hold *hold, const char *peer_id)
{
    const vnet_sig_hold_entry *e = find_entry(hold, peer_id);
    return e ? e->count : 0;
}

const vnet_sig_hold_item *vnet_sig_hold_get(const vnet_sig_hold *hold, const char *peer_id, int index)
{
    const vnet_sig_hold_entry *e = find_entry(hold, peer_id);
    if (!e || index < 0 || index >= e->count)
        return nullptr;
    return &e->items[index];
}

void vnet_sig_hold_drop(vnet_sig_hold *hold, const char *peer_id)
{
    vnet_sig_hold_entry *e = find_entry(hold, peer_id);
    if (e)
        free_entry(e);
}

void vnet_sig_hold_clear(vnet_sig_hold *hold)
{
    if (!hold)
        return;
    for (int i = 0; i < VNET_SIG_HOLD_PEERS; i++)
        if (hold->entries[i].items)
            free_entry(&hold->entries[i]);
}

void vnet_sig_hold_expire(vnet_sig_hold *hold, uint64_t now_ms, uint64_t max_age_ms)
{
    if (!hold)
        return;
    for (int i = 0; i < VNET_SIG_HOLD_PEERS; i++) {
        vnet_sig_hold_entry *e = &hold->entries[i];
        // Age runs from the first push; later ones don't renew it. The first time test keeps the
        // unsigned subtraction from wrapping. Created at 1000 with a maximum of 500, an entry
        // survives at 1500 and goes at 1501.
        if (e->items && e->created_ms <= now_ms && now_ms - e->created_ms > max_age_ms)
            free_entry(e);
    }
}
