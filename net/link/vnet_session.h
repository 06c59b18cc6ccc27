// Peer session: one match link between 2 and 8 seats (plus observers) over the datagram
// transport. It owns the transport, one input ring per seat, the handshake (HELLO, READY,
// START), liveness and BYE, the input exchange with its synchronised delay changes and
// lockstep admission, state transfers of images up to 8 MiB, and the queues of rollback
// control and mod-set messages that the rollback driver drains between pumps.
//
// Threading: everything runs on one thread (the caller's main thread); no locks.
// Allocation: one zeroed block at creation; afterwards only state transfers allocate.
// Security: peers are not authenticated (see net/link/vnet_protocol.h). The session only checks
// that each datagram is well formed, carries its magic and session id, comes from the
// transport's peer (or a slot's learned address), and that each message comes from a
// sender allowed to send it.
//
// Conventions: 0 success / -1 failure; 1/0 for predicates and takes; every out pointer may
// be null; a null session is accepted everywhere with 0 or -1.
#pragma once

#include "net/link/vnet_protocol.h"
#include "net/link/vnet_rings.h"

#include <stddef.h>
#include <stdint.h>

struct vnet_session;

struct vnet_session_config {
    uint8_t seat_count;         // 2..8
    uint8_t local_slot;         // 0..seat_count-1 for a player; seat_count for an observer
    uint8_t wire_slot_override; // non-zero: slot written into datagrams (observer: 0 or >= seat_count)
    uint8_t input_delay;        // ticks, the committed delay at start
    uint8_t input_redundancy;   // recent ticks every bundle repeats at least (the game uses 3)
    uint32_t session_id;        // carried in every datagram
    uint32_t magic;             // carried in every datagram (the game uses VNET_DEFAULT_MAGIC)
    uint32_t seat_mask;         // bit s: seat s takes part; 0 means every seat below seat_count
};

struct vnet_session_host {
    // Fills the local row for a tick (required).
    void (*sample_local)(uint32_t tick, vnet_input_row *out, void *context);
    // Receives the row set (seat_count rows) of a tick admitted by lockstep admission (required).
    void (*publish)(uint32_t tick, const vnet_input_row *rows, int seat_count, void *context);
    // The session clock in ms (optional; the monotonic clock otherwise).
    uint64_t (*now_ms)(void *context);
    void *reserved; // never called
    void *context;
};

struct vnet_session_stats {
    uint32_t tick;
    uint8_t delay;
    uint8_t local_slot;
    uint8_t seat_count;
    uint32_t running;
    uint32_t bye_received;
    int64_t ms_since_rx;  // 0 when nothing arrived yet
    uint32_t remote_tip;  // highest tick held for any remote seat of the mask
    uint32_t remote_lead; // remote_tip - tick, 0 without a remote seat
    uint32_t stall_code;
    uint32_t stall_consecutive;
    uint32_t admitted_ticks;
    uint32_t stall_episodes;
    uint32_t stall_current_ms;
    uint32_t stall_longest_ms;
    uint32_t desync;
    uint32_t desync_tick;
    uint32_t desync_local;
    uint32_t desync_remote;
    uint32_t ice_state; // always 0
    char path[8];       // "lan"
    uint32_t xfer_active;
    uint32_t xfer_kind;
    uint32_t xfer_sending;
    uint32_t xfer_size;
    uint32_t xfer_progress;
    uint32_t valid_rx;
    uint32_t input_sent;
    uint32_t xfer_receivers;
    uint32_t xfer_done_receivers;
    uint32_t xfer_inbound;
    uint32_t probe_expected;
    uint32_t probe_replied;
    uint32_t bye_mask;
    int64_t seat_rx_age_ms[8]; // -1: outside the session, local, or never heard
    uint32_t stale_rx;         // datagrams that carried nothing new (not counted as life)
    uint32_t dropped_slot;     // datagrams refused for a sender slot that cannot be theirs
    uint32_t conflicting_rows; // INPUT rows refused: unlike the row already held for the tick
    uint32_t dropped_foreign;  // datagrams the transport refused (unknown or wrong address)
};

// ---- Creation, start, pump ------------------------------------------------------------

// A new session, or null for a bad configuration or host record (see the fields).
vnet_session *vnet_session_create(const vnet_session_config *config, const vnet_session_host *host);
// Frees the transfer buffers, shuts the transport down, frees the session. Null is ignored.
void vnet_session_destroy(vnet_session *s);
// Binds "host:port" and links to the peer "host:port" (null/empty: learn the peer from the
// first valid datagram). 0 / -1.
int vnet_session_start_lan(vnet_session *s, const char *bind_text, const char *peer_text);
// How many observer wire slots (at or above the seat count) this session has heard a valid
// datagram from; 0 for a null session.
int vnet_session_observers_heard(const vnet_session *s);
// Binds as a hub relaying between the seats. 0 / -1.
int vnet_session_start_lan_hub(vnet_session *s, const char *bind_text);
// No ICE agent is part of the program: these fail, do nothing or report 0.
int vnet_session_start_ice(vnet_session *s);
int vnet_session_start_ice_hub(vnet_session *s);
int vnet_session_start_ice_hub_adopt(vnet_session *s);
int vnet_session_adopt_ice_agent(vnet_session *s);
void vnet_session_push_signal(vnet_session *s, const char *signal);
int vnet_session_push_signal_from(vnet_session *s, int slot, const char *signal);
int vnet_session_ice_state(const vnet_session *s);
// The per-frame work: receive, handshake, transfers, input bundle, delay announcements.
void vnet_session_pump(vnet_session *s);
// Waits up to ms for the socket to become readable (1), else 0.
int vnet_session_wait_recv(vnet_session *s, int ms);
int vnet_session_is_running(const vnet_session *s);
int vnet_session_local_slot(const vnet_session *s); // -1 for null
int vnet_session_is_observer(const vnet_session *s);
uint32_t vnet_session_sim_tick(const vnet_session *s);
// The link state: 0 idle, 1 linking, 2 linked, 3 running.
int vnet_session_link_state(const vnet_session *s);
// The bound socket address (for tests binding port 0). 0 / -1.
int vnet_session_local_address(const vnet_session *s, uint32_t *address, uint16_t *port);
// Sends BYE three times. -1 without a transport or when encoding fails.
int vnet_session_send_bye(vnet_session *s);

// ---- Liveness ---------------------------------------------------------------------------

// 1 after a BYE, after timeout_ms without any valid datagram, or, once the match has left tick
// 0, after the longer of 6 s and timeout_ms without a datagram that carries something new (a
// row not held yet, a higher ack or tick, bytes unlike the seat's last 64 datagrams): a dead
// peer whose datagrams are replayed is let go. A timeout of 0 asks for BYE only.
int vnet_session_peer_disconnected(const vnet_session *s, uint32_t timeout_ms);
int vnet_session_peer_slot_disconnected(const vnet_session *s, int slot, uint32_t timeout_ms);
uint32_t vnet_session_disconnected_peers(const vnet_session *s, uint32_t timeout_ms);
int vnet_session_peer_gone(const vnet_session *s, int slot);
uint32_t vnet_session_peer_gone_mask(const vnet_session *s);
int64_t vnet_session_peer_rx_age_ms(const vnet_session *s, int slot);
void vnet_session_touch_peer_liveness(vnet_session *s);
// 0 when no peer spoke another wire version, -1 when one reported 0, else that version.
int vnet_session_peer_wire_version_mismatch(const vnet_session *s);
void vnet_session_get_stats(const vnet_session *s, vnet_session_stats *out);

// ---- Input exchange ---------------------------------------------------------------------

void vnet_session_set_sim_tick(vnet_session *s, uint32_t tick);
void vnet_session_advance(vnet_session *s);
int vnet_session_committed_delay(const vnet_session *s);
// Running only: proposes a delay (clamped to 2..20) effective at current + 2*delay + 8 and
// announces it. 1 when a change is pending afterwards, else 0.
int vnet_session_request_delay_change(vnet_session *s, int delay);
// Pending change, for tests and the scheduler: 1 with the new delay and effective tick.
int vnet_session_pending_delay(const vnet_session *s, int *delay, uint32_t *tick);
int vnet_session_prepare_local_tip(vnet_session *s, uint32_t tick);
int vnet_session_prime_delay_inputs(vnet_session *s, const uint8_t *bytes, int length);
void vnet_session_set_input_send_suppress(vnet_session *s, int flag);
int vnet_session_peek_input(const vnet_session *s, int seat, uint32_t tick, vnet_input_row *out);
int vnet_session_peek_remote_input(const vnet_session *s, int seat, uint32_t tick, vnet_input_row *out);
int vnet_session_remote_tip(const vnet_session *s, int seat, uint32_t *tick);
// Two seats: the tick through which the peer holds our rows without a gap (the ack its input
// carries);
// 0 before any ack, else 1 with the tick.
int vnet_session_remote_ack(const vnet_session *s, uint32_t *tick);
// 1 when datagrams of this session came from another address than the peer's (its address
// changed, or someone else spoke for it), with *followed 1 once the session follows the peer
// there (the datagrams proved the same session: input agreeing with the peer's earlier rows).
int vnet_session_peer_moved(const vnet_session *s, int *followed);
// How many ticks one input bundle stands for (1, 2 or 3): more while the round trip has grown
// over the least one measured, the sign of a link that queues what it cannot carry.
int vnet_session_input_pace_ticks(const vnet_session *s);
// 1 once the link has been seen to queue what it cannot carry: even the least of the last 16
// round-trip samples had grown over the least one of the session by 60 ms (or the input pace
// stands at 3), with the samples
// close together (the least at least 3/5 of the largest); jitter spreads them far apart as it
// lifts their least one, a full queue lifts them all alike. Kept for the session: a link that
// could not carry the full rate once would fill its queue again at it. Then rows the peer
// acked do not go again and frame commits go sparsely.
int vnet_session_link_thin(const vnet_session *s);
int64_t vnet_session_remote_arrival_age_ms(const vnet_session *s, int seat, uint32_t tick);
// The round trip of the input exchange, measured on both sides alike: each newest local row's
// first send time against the peer's ack of it, smoothed (1/8) with its mean deviation (1/4);
// over the first four samples the least of them (a peer still starting answers late).
// Returns the number of samples taken (0: none yet, both outputs 0); outputs may be null.
int vnet_session_rtt(const vnet_session *s, uint32_t *srtt_ms, uint32_t *deviation_ms);
void vnet_session_clear_remote_inputs(vnet_session *s);
void vnet_session_hard_resync(vnet_session *s);
uint32_t vnet_session_rollback_epoch(const vnet_session *s);
int vnet_session_input_desync(const vnet_session *s, uint32_t *tick, uint32_t *local_digest, uint32_t *remote_digest);
int vnet_session_try_admit(vnet_session *s, uint32_t tick);
const char *vnet_admit_stall_name(int code);

// ---- State transfer ---------------------------------------------------------------------

inline constexpr uint32_t VNET_STATE_MAX_SIZE = 0x800000; // 8 MiB

int vnet_session_state_begin(vnet_session *s, uint8_t kind, uint8_t flag, const void *data, uint32_t size);
int vnet_session_state_busy(const vnet_session *s);
// Reports a finished transfer (the outgoing one first, then the lowest complete sender).
// The data stays owned by the session until it is finished.
int vnet_session_state_take_ready_from(vnet_session *s, int *slot, uint8_t *kind, uint8_t *flag, const uint8_t **data,
                                       uint32_t *size);
int vnet_session_state_take_ready(vnet_session *s, uint8_t *kind, uint8_t *flag, const uint8_t **data, uint32_t *size);
int vnet_session_state_finish_from(vnet_session *s, int slot, int resync);
int vnet_session_state_finish(vnet_session *s, int resync);
int vnet_session_state_drop_peer(vnet_session *s, int slot);
int vnet_session_state_progress(const vnet_session *s, int slot, uint32_t *acked, uint32_t *size);
uint32_t vnet_session_state_pending_receivers(const vnet_session *s);
uint32_t vnet_session_state_inbound_mask(const vnet_session *s);
int vnet_session_state_probe(vnet_session *s, uint8_t kind, uint8_t flag, uint32_t size, uint32_t checksum);
int vnet_session_state_probe_pending(const vnet_session *s, uint8_t *kind, uint8_t *flag, uint32_t *size,
                                     uint32_t *checksum);
int vnet_session_state_probe_reply(vnet_session *s, int have);
int vnet_session_state_probe_take_reply(const vnet_session *s, int *all);
int vnet_session_state_probe_take_reply_from(const vnet_session *s, int slot, int *have);
int vnet_session_state_probe_replies(const vnet_session *s, uint32_t *asked, uint32_t *replied, uint32_t *have);
int vnet_session_state_probe_finish(vnet_session *s);

// ---- Rollback control, mod set, SIO ------------------------------------------------------

int vnet_session_send_rb_sync(vnet_session *s, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c, uint8_t seat,
                              uint8_t op, uint8_t flags);
int vnet_session_send_rb_seal_rows(vnet_session *s, uint32_t epoch, uint32_t span_first, uint32_t span_last,
                                   uint8_t seat, uint32_t first_index, const vnet_proto_seal_row *rows, int count);
int vnet_session_send_rb_baseline(vnet_session *s, uint32_t epoch, uint32_t load_tick, uint32_t d0, uint32_t d1,
                                  uint32_t d2, uint32_t d3);
int vnet_session_send_rb_post(vnet_session *s, uint32_t epoch, uint32_t target_tick, uint32_t digest, uint32_t value,
                              int flag);
int vnet_session_send_rb_frame_commit(vnet_session *s, uint32_t tick, uint32_t digest);
int vnet_session_send_rb_resolved(vnet_session *s, uint32_t tick);
int vnet_session_send_modset(vnet_session *s, const char *text);
int vnet_session_send_modset_ack(vnet_session *s, uint8_t code, const char *text);
int vnet_session_send_sio_multi_xfer(vnet_session *s, uint8_t a, uint32_t b, uint16_t c, uint16_t d);

int vnet_session_take_rb_sync(vnet_session *s, uint32_t *epoch, uint32_t *a, uint32_t *b, uint32_t *c, uint8_t *seat,
                              uint8_t *op, uint8_t *flags);
// rows: room for 24; each row's tick is set to first_index + position, its padding kept.
int vnet_session_take_rb_seal_rows(vnet_session *s, uint32_t *epoch, uint32_t *span_first, uint32_t *span_last,
                                   uint8_t *seat, uint32_t *first_index, vnet_proto_seal_row *rows, int *count);
int vnet_session_take_rb_baseline(vnet_session *s, uint32_t *epoch, uint32_t *load_tick, uint32_t digests[4]);
int vnet_session_take_rb_post(vnet_session *s, uint32_t *epoch, uint32_t *target_tick, uint32_t *digest,
                              uint32_t *value, int *flag);
int vnet_session_take_rb_frame_commit(vnet_session *s, uint32_t *tick, uint32_t *digest);
int vnet_session_take_rb_resolved(vnet_session *s, uint32_t *tick);
int vnet_session_take_modset(vnet_session *s, char *buffer, size_t size);
int vnet_session_take_modset_ack(vnet_session *s, uint8_t *code, char *buffer, size_t size);
int vnet_session_poll_sio_multi_xfer(vnet_session *s, uint8_t *a, uint32_t *b, uint16_t *c, uint16_t *d);
int vnet_session_rb_last_take_from(const vnet_session *s);
uint32_t vnet_session_rb_ctrl_dropped(const vnet_session *s);
void vnet_session_set_rb_peer_slot(vnet_session *s, int slot);

// A capability profile: p0, p1, p2 (bit 0 required) and p3 (< 256).
struct vnet_profile {
    uint32_t p[4];
};
int vnet_session_profiles_begin(vnet_session *s, uint32_t value, const vnet_profile *profile);
// -1 none or failed, 0 under way, 1 agreed (with the chosen level and digest).
int vnet_session_profiles_status(const vnet_session *s, uint32_t *chosen, uint32_t *digest);
int vnet_session_profiles_peer(const vnet_session *s, int slot, vnet_profile *out);
