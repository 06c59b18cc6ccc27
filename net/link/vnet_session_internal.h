// Shared internals of the peer session's files (vnet_session*.cpp). Not part of the API.
#pragma once

#include "net/link/vnet_session.h"
#include "net/link/vnet_transport.h"

#include <stdint.h>

inline constexpr int VNET_STATE_CHUNKS = (int)((VNET_STATE_MAX_SIZE + VNET_STATE_CHUNK_MAX - 1) / VNET_STATE_CHUNK_MAX);
inline constexpr uint32_t VNET_NONE32 = 0xFFFFFFFFu;
inline constexpr uint32_t VNET_RTT_FIRST_SAMPLES = 4; // round-trip samples taken by their least
inline constexpr uint32_t VNET_RTT_RECENT = 16;       // the last samples whose least tells a queue
inline constexpr uint32_t VNET_NEWS_SILENCE_MS = 6000;
// A time between two of our own pumps longer than this is our loop standing (the machine held
// it off the processor, a long load): beyond it, the time is not counted as the peers' silence.
inline constexpr uint32_t VNET_OWN_STAND_MS = 100;

struct vnet_out_xfer {
    int active, done;
    uint8_t kind, flag;
    uint32_t id, size, checksum;
    uint8_t *data;
    uint32_t receivers; // mask
    uint32_t acked[8];
    uint64_t ack_ms[8];
    uint32_t cursor;
    uint64_t last_begin_ms;
    uint64_t last_progress_ms;
    uint32_t last_progress_value;
    int progress_logged;
    uint64_t start_ms;
    uint32_t window, burst, timeout_ms;
};

struct vnet_in_xfer {
    int active, complete;
    uint8_t kind, flag;
    uint32_t id, size, checksum, contiguous;
    uint8_t *data;
    uint64_t last_ack_ms;
    int ack_sent;
    uint64_t start_ms;
    uint8_t bitmap[(VNET_STATE_CHUNKS + 7) / 8];
};

struct vnet_last_accepted {
    int valid;
    uint32_t id, size, checksum;
    uint8_t kind, flag;
    int taken;
    uint64_t taken_ack_ms;
};

struct vnet_probe {
    int active; // a probe record exists
    int asker;  // 1 host asking, 0 guest answering
    uint8_t kind, flag;
    uint32_t size, checksum;
    uint32_t expected, replied, have; // asker masks
    uint64_t last_send_ms;
    // guest side
    int pending; // waits for the caller's answer
    int answered;
    int answer;
    int waiting_done; // answered have for a kind that waits for STATE_PROBE_DONE
    int from_slot;
    // host: the probe last finished with STATE_PROBE_DONE
    int done_valid;
    uint8_t done_kind, done_flag;
    uint32_t done_size, done_checksum;
};

// Rollback control queue entries.
struct vnet_q_sync {
    int from;
    uint32_t epoch, a, b, c;
    uint8_t seat, op, flags;
};
struct vnet_q_seal {
    int from;
    uint32_t epoch, first, last, index;
    uint8_t seat, count;
    uint8_t rows[VNET_SEAL_ROWS_MAX][VNET_SEAL_ROW_BYTES];
};
struct vnet_q_base {
    int from;
    uint32_t epoch, load_tick, d[4];
};
struct vnet_q_post {
    int from;
    uint32_t epoch, target, digest, value;
    uint8_t flag;
};
struct vnet_q_commit {
    int from;
    uint32_t tick, digest;
};
struct vnet_q_resolved {
    int from;
    uint32_t tick;
};
struct vnet_q_sio {
    int from;
    uint8_t a;
    uint32_t b;
    uint16_t c, d;
};

template <typename T, int N>
struct vnet_queue {
    T items[N];
    int head, count;
    static constexpr int capacity = N;
    T &at(int i) { return items[(head + i) % N]; }
    const T &at(int i) const { return items[(head + i) % N]; }
    void clear() { head = count = 0; }
    void push_overwrite(const T &v)
    {
        if (count == N) {
            items[head] = v;
            head = (head + 1) % N;
        } else {
            items[(head + count++) % N] = v;
        }
    }
    int push(const T &v)
    {
        if (count == N)
            return 0;
        items[(head + count++) % N] = v;
        return 1;
    }
    int pop(T *out)
    {
        if (count == 0)
            return 0;
        if (out)
            *out = items[head];
        head = (head + 1) % N;
        --count;
        return 1;
    }
    // Removes entry i (0 = oldest), keeping order.
    void remove(int i)
    {
        for (int k = i; k + 1 < count; ++k)
            at(k) = at(k + 1);
        --count;
    }
};

struct vnet_profiles {
    int active, failed, chosen_valid;
    uint32_t value;
    uint32_t wanted, have, agree, acked;
    vnet_profile prof[8];
    uint32_t chosen, digest;
    int dirty;
    uint64_t last_send_ms;
};

struct vnet_session {
    vnet_session_config cfg;
    vnet_session_host host;
    int observer, is_host;
    uint8_t wire_slot;
    uint32_t mask; // effective seat mask (below seat_count)
    int link_state;

    vnet_transport transport;
    vnet_input_ring local_ring;
    vnet_input_ring rings[8];

    // handshake
    uint8_t ready[8];
    int hello_sent, ready_sent_once, start_sent;
    uint64_t last_hello_ms, last_ready_ms;

    // liveness
    uint64_t last_rx_ms; // 0: nothing yet
    uint64_t seat_rx_ms[8];
    uint64_t created_ms; // from vnet_os_monotonic_ms
    int bye_received;
    uint32_t bye_mask;
    int peer_version; // 0 none, 255 for a peer that reported 0
    uint32_t valid_rx, input_sent;
    // What counts as life: once the match has left tick 0, only a datagram that carries
    // something new (a row not held yet, a higher ack or tick, or bytes unlike the seat's last
    // 64 datagrams) refreshes the news times, so a dead peer's replayed datagrams do not keep
    // it alive. A live peer may repeat itself for a while (an episode resending what it waits
    // on), so a peer counts as gone after VNET_NEWS_SILENCE_MS without news (or the caller's
    // timeout, when longer), besides the caller's timeout without any datagram at all.
    uint64_t last_news_ms; // 0: nothing yet
    uint64_t seat_news_ms[8];
    uint64_t last_pump_ms; // the previous pump (0: none yet)
    int rx_news;           // set by the handlers for the datagram in hand
    uint32_t news_ack[8];
    uint32_t news_tick[8][3]; // INPUT_CONFIRM, RB_FRAME_COMMIT, RB_RESOLVED
    uint8_t news_tick_valid[8][3];
    uint32_t recent_trailer[8][64];
    uint8_t recent_next[8];
    uint32_t observer_heard[8]; // wire slots >= seat_count heard from (256 bits)
    uint32_t stale_rx;          // datagrams that carried nothing new
    uint32_t dropped_slot;      // datagrams whose sender slot cannot be theirs
    // the peer's datagrams from another address: heard (count), the address, whether we
    // follow it there and how many different addresses were logged
    uint32_t moved_rx;
    vnet_sockaddr moved_addr;
    int moved_followed;
    uint32_t moved_logged;
    uint32_t conflicting_rows; // INPUT rows unlike the row already held
    uint64_t conflict_logged_ms;

    // input exchange
    uint32_t tick;
    uint8_t delay;
    int delay_pending;
    uint8_t pending_delay;
    uint32_t pending_tick;
    uint64_t last_delay_sync_ms;
    uint64_t last_input_ms;
    uint32_t last_top;
    int bundle_sent;
    int input_suppress;
    uint32_t remote_ack;
    // Observers: each tells the players through which tick it holds every player's rows
    // (INPUT_CONFIRM from its slot), and a player's bundles reach back to the oldest of those,
    // so a row an observer missed on the way is sent again (players only resend to the
    // co-player's ack otherwise, and a lockstep observer would wait for the row for ever).
    struct observer_ack {
        uint8_t valid, slot;
        uint32_t through;
        uint64_t heard_ms;
    } observer_acks[4];
    uint32_t observer_next[8]; // observer side: the first tick of each seat not yet held
    uint64_t observer_ack_ms;  // observer side: when the last ack went out
    uint64_t observer_run_ms;  // observer side: when it first pumped while running
    uint32_t contig[8];
    uint32_t peer_ack[8];
    uint8_t peer_ack_valid[8];
    uint32_t arrival_tick[8][VNET_RING_SLOTS];
    uint64_t arrival_ms[8][VNET_RING_SLOTS];
    // Round trip of the input exchange: when each newest local row first went out, and, from
    // the peers' acks of those rows, a smoothed estimate with its mean deviation (the weights
    // of TCP's retransmission timer: 1/8 and 1/4), in ms. Each seat's ack is sampled once per
    // newly acked tick.
    uint32_t rtt_sent_tick[VNET_RING_SLOTS];
    uint64_t rtt_sent_ms[VNET_RING_SLOTS];
    uint32_t rtt_acked[8];
    uint8_t rtt_acked_valid[8];
    uint32_t rtt_srtt, rtt_var, rtt_samples;
    uint32_t rtt_min, rtt_max; // over the first samples
    uint32_t rtt_base;         // the least sample of the session: the round trip without queueing
    int link_thin;             // the link was seen queueing what it cannot carry (kept)
    int input_pace;            // ticks per input bundle, 0 read as 1
    uint64_t input_pace_ms;    // when it last changed
    uint64_t last_old_rows_ms; // when rows older than the newest datagram's last went out
    // the last round-trip samples: their least tells a queue from jitter
    uint32_t rtt_recent[VNET_RTT_RECENT];
    uint32_t rtt_recent_n;
    uint32_t conf_tick[VNET_RING_SLOTS];
    uint32_t conf_digest[VNET_RING_SLOTS];
    uint8_t conf_valid[VNET_RING_SLOTS];
    uint64_t conf_sent_ms[VNET_RING_SLOTS];
    uint32_t rconf_tick[8][VNET_RING_SLOTS];
    uint32_t rconf_digest[8][VNET_RING_SLOTS];
    uint8_t rconf_valid[8][VNET_RING_SLOTS];
    int desync;
    uint32_t desync_tick, desync_local, desync_remote;
    uint16_t rb_epoch;
    uint32_t stall_code, stall_consecutive, admitted, stall_episodes;
    uint64_t stall_start_ms;
    int stall_running;
    uint32_t stall_current_ms, stall_longest_ms;

    // state transfer
    vnet_out_xfer out;
    vnet_in_xfer in[8];
    vnet_last_accepted last_in[8];
    uint32_t xfer_counter;
    int ready_reported; // 8 outgoing, 0..7 incoming, -1 none
    int xfer_active;
    vnet_probe probe;

    // rollback control and mod set
    int rb_peer_slot;
    int last_take_from;
    uint32_t rb_dropped;
    vnet_queue<vnet_q_commit, 256> q_commit;
    vnet_queue<vnet_q_sync, 32> q_sync;
    vnet_queue<vnet_q_seal, 32> q_seal;
    vnet_queue<vnet_q_base, 32> q_base;
    vnet_queue<vnet_q_post, 32> q_post;
    vnet_queue<vnet_q_resolved, 32> q_resolved;
    vnet_queue<vnet_q_sio, 32> q_sio;
    int modset_pending;
    char modset_text[VNET_MODSET_MAX + 1];
    uint32_t modset_ack_pending; // bit per sender slot
    uint8_t modset_ack_code[8];
    char modset_ack_text[8][VNET_MODSET_ACK_MAX + 1];
    vnet_profiles profiles;
};

// Shared between the session's files.
uint64_t vnet_session_now(const vnet_session *s);
int vnet_session_send_datagram(vnet_session *s, const uint8_t *data, int length);
void vnet_session_dispatch(vnet_session *s);
void vnet_session_fill_initial_rows(vnet_session *s);

// Input exchange (vnet_session_input.cpp).
void vnet_input_send_bundle(vnet_session *s, int ignore_transfer);
void vnet_input_on_input(vnet_session *s, const vnet_proto_msg *m);
void vnet_input_on_delay_sync(vnet_session *s, const vnet_proto_msg *m);
void vnet_input_on_confirm(vnet_session *s, const vnet_proto_msg *m);
void vnet_input_pump_delay(vnet_session *s);
// Observer side: tells the players through which tick every row is held (every 25 ms).
void vnet_input_pump_observer_ack(vnet_session *s);

// State transfer (vnet_session_state.cpp).
void vnet_state_drive_sender(vnet_session *s);
void vnet_state_drive_probe(vnet_session *s);
void vnet_state_recompute_active(vnet_session *s);
int vnet_state_transfer_in_progress(const vnet_session *s);
void vnet_state_on_message(vnet_session *s, const vnet_proto_msg *m);
void vnet_state_free_all(vnet_session *s);

// Queues (vnet_session_queues.cpp).
void vnet_queues_on_message(vnet_session *s, const vnet_proto_msg *m);
void vnet_queues_clear_rollback(vnet_session *s);
void vnet_profiles_pump(vnet_session *s);
int vnet_profiles_blocking(const vnet_session *s);
