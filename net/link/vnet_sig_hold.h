// Signal hold: ICE signalling messages kept per peer until they are taken or expire. Used by
// the host-side ICE hub and by the lobby client's mod transfer. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

inline constexpr int VNET_SIG_HOLD_PEERS = 8;     // peer entries
inline constexpr int VNET_SIG_HOLD_PER_PEER = 24; // signals held per peer

// One signalling message.
struct vnet_ice_signal {
    int32_t kind; // 2, 4 or 5 (from signal types 131, 133, 135)
    uint8_t generation;
    uint8_t sub_index; // 255 = none
    char text[2048];   // terminated, at most 2047 characters
};

// One held signal and the value its pusher chose (the hub: the sender's seat slot).
struct vnet_sig_hold_item {
    vnet_ice_signal signal;
    int32_t value;
};

struct vnet_sig_hold_entry {
    char peer_id[64];          // at most 63 characters
    vnet_sig_hold_item *items; // VNET_SIG_HOLD_PER_PEER items; null = entry free
    int32_t count;
    uint64_t created_ms; // time of the first push
};

struct vnet_sig_hold {
    vnet_sig_hold_entry entries[VNET_SIG_HOLD_PEERS];
    int32_t overflow; // pushes refused: no free entry, no memory, or entry full
};

// Holds a copy of signal for peer_id (non-empty). 0 held; -1 refused (null/empty arguments,
// or full: the overflow count rises).
int vnet_sig_hold_push(vnet_sig_hold *hold, const char *peer_id, int32_t value, const vnet_ice_signal *signal,
                       uint64_t now_ms);
// Number held for the peer (0 when none).
int vnet_sig_hold_count(const vnet_sig_hold *hold, const char *peer_id);
// The held item at index (owned by the hold, valid until the entry is dropped), or null.
const vnet_sig_hold_item *vnet_sig_hold_get(const vnet_sig_hold *hold, const char *peer_id, int index);
// Frees the peer's signals and its entry.
void vnet_sig_hold_drop(vnet_sig_hold *hold, const char *peer_id);
// Drops every entry (the overflow count stays).
void vnet_sig_hold_clear(vnet_sig_hold *hold);
// Drops every entry created more than max_age_ms before now (never one created after now).
void vnet_sig_hold_expire(vnet_sig_hold *hold, uint64_t now_ms, uint64_t max_age_ms);
