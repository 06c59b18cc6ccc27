// Rollback driver: taking in the peers' control messages from the session's queues.
#include "net/vnet_rb_driver_internal.h"
#include "net/vnet_session.h"

// The peer bit of a message's sender slot. With a single peer seat every message from a
// player slot counts as that peer's; a sender slot at or above the seat count (a spectator
// relayed through a server) never counts as a peer.
uint32_t rb_from_bit(const vnet_rb_driver *d, int slot)
{
    uint32_t peers = rb_peer_mask(d);
    if (slot < 0 || slot >= rb_seats(d))
        return 0;
    if (peers && !(peers & (peers - 1)))
        return peers;
    return slot < 8 && (peers >> slot & 1u) ? 1u << slot : 0;
}

// Takes every queued control message. Frame commits feed hash confirmation; the episode and
// agreement messages are drained so the queues stay bounded.
void rb_drain_wire(vnet_rb_driver *d)
{
    vnet_session *s = rb_session(d);
    if (!s)
        return;
    uint32_t tick = 0, digest = 0;
    for (int i = 0; i < 4096 && vnet_session_take_rb_frame_commit(s, &tick, &digest) == 1; ++i) {
        uint32_t bit = rb_from_bit(d, vnet_session_rb_last_take_from(s));
        if (!bit)
            continue;
        vnet_hc_note_peer(&d->hc[__builtin_ctz(bit)], tick, digest);
    }
    for (int i = 0; i < 4096 && vnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr) == 1; ++i) {
    }
    vnet_proto_seal_row rows[24];
    int count = 0;
    for (int i = 0; i < 4096 && vnet_session_take_rb_seal_rows(s, nullptr, nullptr, nullptr, nullptr, nullptr, rows,
                                                               &count) == 1; ++i) {
    }
    for (int i = 0; i < 4096 && vnet_session_take_rb_baseline(s, nullptr, nullptr, nullptr) == 1; ++i) {
    }
    for (int i = 0; i < 4096 && vnet_session_take_rb_post(s, nullptr, nullptr, nullptr, nullptr, nullptr) == 1; ++i) {
    }
    for (int i = 0; i < 4096 && vnet_session_take_rb_resolved(s, nullptr) == 1; ++i) {
    }
}
