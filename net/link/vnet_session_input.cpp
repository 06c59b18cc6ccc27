// Input exchange: input bundles, received rows and acks, delay changes, the hard resync,
// per-tick input confirmation and lockstep admission.
#include "net/link/vnet_session_internal.h"

#include "platform/pl_digest.h"

#include <stdio.h>
#include <string.h>

namespace {

// An observer that fell silent stops holding the players' bundles back after this long.
constexpr uint64_t kObserverAckLifeMs = 3000;
// How far back a player's bundles reach for an observer's ack, and how far ahead of its tick
// an observer keeps rows: both within the 128-slot input rings.
constexpr uint32_t kObserverReach = 120;

int remote_seat(const vnet_session *s, int seat)
{
    return seat >= 0 && seat < 8 && seat < s->cfg.seat_count && seat != s->cfg.local_slot && (s->mask & (1u << seat));
}

const vnet_input_ring *ring_of(const vnet_session *s, int seat)
{
    return seat == s->cfg.local_slot ? &s->local_ring : &s->rings[seat];
}

void send_delay_sync(vnet_session *s)
{
    uint8_t buf[32];
    int n = vnet_proto_encode_delay_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->pending_delay,
                                         s->pending_tick);
    if (n > 0)
        vnet_session_send_datagram(s, buf, n);
    s->last_delay_sync_ms = vnet_session_now(s);
}

void apply_pending_delay(vnet_session *s)
{
    if (s->delay_pending && s->tick >= s->pending_tick) {
        s->delay = s->pending_delay;
        s->cfg.input_delay = s->pending_delay;
        s->delay_pending = 0;
    }
}

// The digest of tick t's confirmed rows; 0 when a row of a seat of the mask is missing.
int tick_digest(const vnet_session *s, uint32_t t, uint32_t *out)
{
    uint8_t le[4] = {(uint8_t)t, (uint8_t)(t >> 8), (uint8_t)(t >> 16), (uint8_t)(t >> 24)};
    uint32_t h = pl_fnv1a32(le, 4);
    for (int seat = 0; seat < s->cfg.seat_count; ++seat) {
        vnet_input_row r;
        memset(&r, 0, sizeof r);
        if (s->mask & (1u << seat)) {
            if (!vnet_ring_get(ring_of(s, seat), t, &r))
                return 0;
        }
        uint8_t head[2] = {(uint8_t)(r.length > 32 ? 32 : r.length), 0};
        h = pl_fnv1a32(head, 2, h);
        h = pl_fnv1a32(r.bytes, head[0], h);
    }
    *out = h;
    return 1;
}

void send_confirm(vnet_session *s, uint32_t t, uint32_t digest)
{
    int slot = (int)(t % VNET_RING_SLOTS);
    uint64_t now = vnet_session_now(s);
    if (s->conf_sent_ms[slot] && now - s->conf_sent_ms[slot] < 4)
        return;
    uint8_t buf[32];
    int n = vnet_proto_encode_input_confirm(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->rb_epoch,
                                            t, digest);
    if (n > 0)
        vnet_session_send_datagram(s, buf, n);
    s->conf_sent_ms[slot] = now ? now : 1;
}

void record_desync(vnet_session *s, uint32_t t, uint32_t local, uint32_t remote)
{
    if (s->desync)
        return;
    s->desync = 1;
    s->desync_tick = t;
    s->desync_local = local;
    s->desync_remote = remote;
}

// Computes (or repeats) the confirmation of tick t. 1 when a digest is held for it.
int confirm_tick(vnet_session *s, uint32_t t)
{
    int slot = (int)(t % VNET_RING_SLOTS);
    if (s->conf_valid[slot] && s->conf_tick[slot] == t) {
        send_confirm(s, t, s->conf_digest[slot]);
        return 1;
    }
    uint32_t d;
    if (!tick_digest(s, t, &d))
        return 0;
    s->conf_valid[slot] = 1;
    s->conf_tick[slot] = t;
    s->conf_digest[slot] = d;
    s->conf_sent_ms[slot] = 0;
    for (int seat = 0; seat < 8; ++seat) {
        if (!remote_seat(s, seat))
            continue;
        if (s->rconf_valid[seat][slot] && s->rconf_tick[seat][slot] == t && s->rconf_digest[seat][slot] != d) {
            record_desync(s, t, d, s->rconf_digest[seat][slot]);
            return 1;
        }
    }
    send_confirm(s, t, d);
    return 1;
}

void stall(vnet_session *s, uint32_t code)
{
    uint64_t now = vnet_session_now(s);
    s->stall_code = code;
    if (s->stall_consecutive == 0)
        ++s->stall_episodes;
    ++s->stall_consecutive;
    if (!s->stall_running) {
        s->stall_running = 1;
        s->stall_start_ms = now;
    }
    s->stall_current_ms = now > s->stall_start_ms ? (uint32_t)(now - s->stall_start_ms) : 0;
    if (s->stall_current_ms > s->stall_longest_ms)
        s->stall_longest_ms = s->stall_current_ms;
}

// The seat's contiguous mark runs over every row now held after it; a row more than 64 ticks
// behind the current tick is no longer taken, so the mark does not wait for it.
void advance_contig(vnet_session *s, int seat)
{
    const vnet_input_ring *ring = &s->rings[seat];
    if (s->link_state == 3 && s->tick > 64 && (s->contig[seat] == VNET_NONE32 || s->contig[seat] + 65u < s->tick))
        s->contig[seat] = s->tick - 65u;
    for (int k = 0; k < VNET_RING_SLOTS; ++k) {
        uint32_t next = s->contig[seat] + 1;
        if (!vnet_ring_get(ring, next, nullptr))
            break;
        s->contig[seat] = next;
    }
}

} // namespace

int vnet_session_input_pace_ticks(const vnet_session *s) { return s && s->input_pace > 1 ? s->input_pace : 1; }

int vnet_session_link_thin(const vnet_session *s) { return s && s->link_thin ? 1 : 0; }

void vnet_input_send_bundle(vnet_session *s, int ignore_transfer)
{
    if (s->observer || s->link_state != 3 || s->input_suppress)
        return;
    if (!ignore_transfer && s->xfer_active)
        return;
    uint64_t now = vnet_session_now(s);
    uint32_t top = s->tick + s->delay;
    // The same rows go again after 8 ms; on a link that queues, a new tick's rows wait for the
    // next one or two, and the rows go together, and the same rows go again after half a round
    // trip at the soonest.
    int pace = vnet_session_input_pace_ticks(s);
    uint64_t again = 17u * (uint64_t)pace > s->rtt_srtt / 2 ? 17u * (uint64_t)pace : s->rtt_srtt / 2;
    uint64_t gap = top == s->last_top ? (pace > 1 ? again : 8u) : (pace > 1 ? 17u * (uint64_t)pace - 8 : 0u);
    if (s->bundle_sent && now - s->last_input_ms < gap)
        return;
    uint32_t window =
        s->cfg.input_redundancy > (uint32_t)s->delay + 1 ? s->cfg.input_redundancy : (uint32_t)s->delay + 1;
    uint32_t first = top + 1 >= window ? top + 1 - window : 0;
    if (s->cfg.seat_count == 2) {
        if (s->remote_ack < top && s->remote_ack + 1 < first)
            first = s->remote_ack + 1;
    } else {
        for (int seat = 0; seat < 8; ++seat) {
            if (!remote_seat(s, seat))
                continue;
            uint32_t f = s->peer_ack_valid[seat] ? s->peer_ack[seat] + 1 : 0;
            if (f < first)
                first = f;
        }
    }
    if (top + 1 > 64 && first < top - 63)
        first = top - 63;
    // On a thin link the rows the peer holds without a gap (its ack) do not go again: every row
    // after them still goes with every bundle until it is acked, the newest one always.
    if (s->link_thin && s->cfg.seat_count == 2 && s->remote_ack && s->remote_ack + 1 > first)
        first = s->remote_ack < top ? s->remote_ack + 1 : top;
    // The newest rows always go; rows further back than one datagram holds (a peer's ack that
    // lags, a lost row) go again once a round trip, not with every bundle.
    if (top + 1 - first > (uint32_t)VNET_INPUT_MAX_ROWS) {
        uint32_t every = s->rtt_srtt + 2 * s->rtt_var;
        if (every < 50)
            every = 50;
        if (s->last_old_rows_ms && now - s->last_old_rows_ms < every)
            first = top + 1 - (uint32_t)VNET_INPUT_MAX_ROWS;
        else
            s->last_old_rows_ms = now ? now : 1;
    }
    // An observer that lags (it only runs once both players' rows are in) is served from
    // further back, up to what the local ring still holds.
    uint32_t observer_first = first;
    for (const vnet_session::observer_ack &o : s->observer_acks) {
        if (!o.valid || now - o.heard_ms > kObserverAckLifeMs)
            continue;
        uint32_t f = o.through + 1;
        if (f < observer_first)
            observer_first = f;
    }
    if (top + 1 > kObserverReach && observer_first < top + 1 - kObserverReach)
        observer_first = top + 1 - kObserverReach;
    if (observer_first < first)
        first = observer_first;

    // Two seats ack the peer's rows up to the first one still missing, so that a lost row is
    // sent again until it arrives instead of being passed over by a later one.
    uint32_t ack_seat = (uint32_t)(s->cfg.local_slot + 1) % s->cfg.seat_count;
    uint32_t ack_tick = s->cfg.seat_count == 2 ? (s->contig[ack_seat] == VNET_NONE32 ? 0 : s->contig[ack_seat])
                                               : vnet_ring_highest_valid(&s->rings[ack_seat]);
    vnet_input_row rows[VNET_INPUT_MAX_ROWS];
    int count = 0, sent = 0;
    auto flush = [&]() {
        uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
        int n;
        if (s->cfg.seat_count >= 3)
            n = vnet_proto_encode_input_acks(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                             s->rb_epoch, ack_tick, rows, count, s->cfg.seat_count, s->contig);
        else
            n = vnet_proto_encode_input(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->rb_epoch,
                                        ack_tick, rows, count);
        if (n > 0) {
            vnet_session_send_datagram(s, buf, n);
            ++s->input_sent;
            ++sent;
        }
        count = 0;
    };
    for (uint32_t t = first;; ++t) {
        if (vnet_ring_get(&s->local_ring, t, &rows[count]))
            if (++count == VNET_INPUT_MAX_ROWS)
                flush();
        if (t == top)
            break;
    }
    if (count)
        flush();
    if (sent) {
        s->last_input_ms = now;
        s->last_top = top;
        s->bundle_sent = 1;
        int slot = (int)(top % VNET_RING_SLOTS);
        if (s->rtt_sent_tick[slot] != top || !s->rtt_sent_ms[slot]) {
            s->rtt_sent_tick[slot] = top;
            s->rtt_sent_ms[slot] = now ? now : 1;
        }
    }
}

// How many ticks one input bundle stands for: 1 while the smoothed round trip stays near the
// least one measured; 2, then 3, as it grows by queueing on the way (a link that cannot carry a
// datagram a tick), so that the rows of those ticks travel in one datagram: 3 once it has grown
// by the least round trip (at least 40 ms) or 120 ms, 2 by half that or 60 ms. A lower pace
// waits 2 s after the last change, so that a queue just drained does not fill again at once.
static void note_pace(vnet_session *s, uint64_t now)
{
    int want = 1;
    if (s->rtt_samples >= VNET_RTT_FIRST_SAMPLES && s->rtt_srtt > s->rtt_base) {
        uint32_t grown = s->rtt_srtt - s->rtt_base;
        uint32_t base = s->rtt_base > 40 ? s->rtt_base : 40;
        if (grown >= base || grown >= 120)
            want = 3;
        else if (grown >= base / 2 || grown >= 60)
            want = 2;
    }
    int pace = s->input_pace > 1 ? s->input_pace : 1;
    if (want > pace || (want < pace && now - s->input_pace_ms >= 2000)) {
        s->input_pace = want;
        s->input_pace_ms = now;
        fprintf(stderr,
                "vorel-net: input pace %d tick(s) per bundle — the round trip is %u ms, the least of the session "
                "%u ms\n",
                want, s->rtt_srtt, s->rtt_base);
    }
}

// The least of the last 16 samples grown over the least one of the session by 60 ms (or the
// input pace at 3: the smoothed round trip has grown), and the samples close together (the
// least at least 3/5 of the largest): the link queues; said once and kept. Jitter spreads the
// samples far apart as it lifts their least one; a full queue lifts them all alike.
static void note_thin(vnet_session *s, uint32_t r)
{
    s->rtt_recent[s->rtt_recent_n++ % VNET_RTT_RECENT] = r;
    if (s->link_thin || s->rtt_recent_n < VNET_RTT_RECENT)
        return;
    uint32_t least = s->rtt_recent[0], most = s->rtt_recent[0];
    for (uint32_t i = 1; i < VNET_RTT_RECENT; ++i) {
        least = s->rtt_recent[i] < least ? s->rtt_recent[i] : least;
        most = s->rtt_recent[i] > most ? s->rtt_recent[i] : most;
    }
    bool grown = least >= s->rtt_base + 60 || s->input_pace >= 3;
    if (!grown || 5 * (uint64_t)least < 3 * (uint64_t)most)
        return;
    s->link_thin = 1;
    fprintf(stderr,
            "vorel-net: the link queues what it cannot carry — the last round trips are %u to %u ms, the least of "
            "the session %u ms; sending for a thin link from here\n",
            least, most, s->rtt_base);
}

// A peer acked our rows through tick: when that tick is newly acked and we know when its row
// first went out, the time since is one round-trip sample (it includes up to one pump of the
// peer's before it answers, as every player's bundle does).
static void rtt_note_ack(vnet_session *s, int seat, uint32_t tick)
{
    if (seat < 0 || seat >= 8 || tick == VNET_NONE32)
        return;
    if (s->rtt_acked_valid[seat] && (int32_t)(tick - s->rtt_acked[seat]) <= 0)
        return;
    s->rtt_acked[seat] = tick;
    s->rtt_acked_valid[seat] = 1;
    int slot = (int)(tick % VNET_RING_SLOTS);
    if (s->rtt_sent_tick[slot] != tick || !s->rtt_sent_ms[slot])
        return;
    uint64_t now = vnet_session_now(s);
    if (now < s->rtt_sent_ms[slot] || now - s->rtt_sent_ms[slot] > 5000)
        return;
    uint32_t r = (uint32_t)(now - s->rtt_sent_ms[slot]);
    s->rtt_sent_ms[slot] = 0; // one sample per row
    if (!s->rtt_samples || r < s->rtt_base)
        s->rtt_base = r;

    if (s->rtt_samples < VNET_RTT_FIRST_SAMPLES) {
        // The first rows go out while the peer may still be starting: until a few samples are
        // in, the least of them is the estimate and half their spread the deviation.
        if (!s->rtt_samples || r < s->rtt_min)
            s->rtt_min = r;
        if (!s->rtt_samples || r > s->rtt_max)
            s->rtt_max = r;
        s->rtt_srtt = s->rtt_min;
        s->rtt_var = (s->rtt_max - s->rtt_min) / 2;
    } else {
        uint32_t dev = r > s->rtt_srtt ? r - s->rtt_srtt : s->rtt_srtt - r;
        s->rtt_var = (3 * s->rtt_var + dev + 2) / 4;
        s->rtt_srtt = (7 * s->rtt_srtt + r + 4) / 8;
    }
    ++s->rtt_samples;
    note_pace(s, now);
    note_thin(s, r);
}

// A row for a seat and tick that arrived before stays: a second, different row for the same
// tick is refused (someone else speaks for the seat, or the seat contradicts itself) and logged,
// at most once a second with the count.
static void refuse_conflicting_row(vnet_session *s, int seat, const vnet_input_row *held, const vnet_input_row *r)
{
    ++s->conflicting_rows;
    uint64_t now = vnet_session_now(s);
    if (s->conflict_logged_ms && now - s->conflict_logged_ms < 1000)
        return;
    s->conflict_logged_ms = now ? now : 1;
    fprintf(stderr,
            "vorel-net: INPUT row refused seat=%d tick=%u — it differs from the row already held (held %u bytes "
            "%02x%02x, offered %u bytes %02x%02x); %u refused so far\n",
            seat, r->tick, (unsigned)held->length, held->length > 0 ? held->bytes[0] : 0,
            held->length > 1 ? held->bytes[1] : 0, (unsigned)r->length, r->length > 0 ? r->bytes[0] : 0,
            r->length > 1 ? r->bytes[1] : 0, s->conflicting_rows);
}

void vnet_input_on_input(vnet_session *s, const vnet_proto_msg *m)
{
    if (m->epoch != s->rb_epoch)
        return;
    int seat = m->slot;
    if (seat >= s->cfg.seat_count || seat == s->cfg.local_slot)
        return;
    vnet_input_ring *ring = &s->rings[seat];
    uint32_t W = (uint32_t)s->cfg.input_redundancy + 8;
    uint64_t now = vnet_session_now(s);
    for (int i = 0; i < m->row_count; ++i) {
        const vnet_input_row &r = m->rows[i];
        if (s->link_state == 3) {
            uint32_t cur = s->tick;
            uint32_t ahead = s->observer ? kObserverReach - s->delay : W;
            if ((uint64_t)r.tick > (uint64_t)cur + s->delay + ahead)
                continue;
            // A row below the window is one sent again because it was lost: it is taken while
            // it is no more than 64 ticks behind, which the 128-slot ring still tells apart.
            if (cur > W && r.tick < cur - W && cur > 64 && r.tick + 64u < cur)
                continue;
        }
        vnet_input_row held;
        if (vnet_ring_get(ring, r.tick, &held)) {
            if (held.length != r.length || memcmp(held.bytes, r.bytes, r.length) != 0)
                refuse_conflicting_row(s, seat, &held, &r);
            continue;
        }
        vnet_ring_store(ring, &r);
        s->rx_news = 1;
        advance_contig(s, seat);
        s->arrival_tick[seat][r.tick % VNET_RING_SLOTS] = r.tick;
        s->arrival_ms[seat][r.tick % VNET_RING_SLOTS] = now ? now : 1;
    }
    if (s->cfg.seat_count == 2) {
        if (m->ack_tick > s->remote_ack) {
            s->remote_ack = m->ack_tick;
            s->last_old_rows_ms = 0; // what the peer still lacks goes with the next bundle
        }
        rtt_note_ack(s, seat, m->ack_tick);
    } else if (m->ack_count == s->cfg.seat_count && seat < 8 && (s->mask & (1u << seat)) &&
               s->cfg.local_slot < s->cfg.seat_count) {
        uint32_t v = m->acks[s->cfg.local_slot];
        rtt_note_ack(s, seat, v);
        if (!s->peer_ack_valid[seat]) {
            s->peer_ack[seat] = v;
            s->peer_ack_valid[seat] = 1;
        } else if (v != VNET_NONE32 && (s->peer_ack[seat] == VNET_NONE32 || s->peer_ack[seat] < v)) {
            s->peer_ack[seat] = v;
            s->last_old_rows_ms = 0;
        }
    }
}

void vnet_input_on_delay_sync(vnet_session *s, const vnet_proto_msg *m)
{
    if (m->delay < 2 || m->delay > 20)
        return; // the same range a HELLO's delay must lie in
    if (s->link_state == 3 && s->tick < m->tick) {
        s->delay_pending = 1;
        s->pending_delay = m->delay;
        s->pending_tick = m->tick;
    } else {
        s->delay = m->delay;
        s->cfg.input_delay = m->delay;
        s->delay_pending = 0;
    }
}

// An observer's ack: the tick through which it holds every player's rows.
static void note_observer_ack(vnet_session *s, const vnet_proto_msg *m)
{
    if (s->observer || m->slot == s->wire_slot)
        return;
    uint64_t now = vnet_session_now(s);
    vnet_session::observer_ack *slot = nullptr, *oldest = &s->observer_acks[0];
    for (vnet_session::observer_ack &o : s->observer_acks) {
        if (o.valid && o.slot == m->slot) {
            slot = &o;
            break;
        }
        if (!o.valid)
            oldest = &o;
        else if (oldest->valid && o.heard_ms < oldest->heard_ms)
            oldest = &o;
    }
    if (!slot) {
        slot = oldest;
        *slot = vnet_session::observer_ack{1, m->slot, m->tick, 0};
    } else if (slot->through == VNET_NONE32 || (m->tick != VNET_NONE32 && m->tick > slot->through) ||
               now - slot->heard_ms > kObserverAckLifeMs) {
        // 0xFFFFFFFF: the observer holds nothing of some seat yet, and is served from tick 0.
        slot->through = m->tick;
    }
    slot->heard_ms = now ? now : 1;
}

void vnet_input_pump_observer_ack(vnet_session *s)
{
    if (!s->observer || s->link_state != 3)
        return;
    uint64_t now = vnet_session_now(s);
    if (!s->observer_run_ms)
        s->observer_run_ms = now ? now : 1;
    if (s->observer_ack_ms && now - s->observer_ack_ms < 25)
        return;
    bool any = false;
    uint32_t through = 0;
    for (int seat = 0; seat < s->cfg.seat_count && seat < 8; ++seat) {
        if (!(s->mask & (1u << seat)))
            continue;
        uint32_t &next = s->observer_next[seat];
        if (next < s->tick)
            next = s->tick; // the rows of admitted ticks were held
        for (int i = 0; i < VNET_RING_SLOTS && vnet_ring_get(&s->rings[seat], next, nullptr); ++i)
            ++next;
        // Nothing of this seat yet: once the first bundles have had 100 ms to arrive, the
        // spectator linked after the seat's first rows went out, and "through" 0xFFFFFFFF asks
        // the players to serve it from tick 0.
        if (next == 0 && now - s->observer_run_ms < 100)
            return;
        uint32_t held = next == 0 ? VNET_NONE32 : next - 1;
        if (!any || held == VNET_NONE32 || (through != VNET_NONE32 && held < through))
            through = held;
        any = true;
    }
    if (!any)
        return;
    uint8_t buf[32];
    int n = vnet_proto_encode_input_confirm(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->rb_epoch,
                                            through, 0);
    if (n > 0)
        vnet_session_send_datagram(s, buf, n);
    s->observer_ack_ms = now ? now : 1;
}

void vnet_input_on_confirm(vnet_session *s, const vnet_proto_msg *m)
{
    if (m->epoch != s->rb_epoch)
        return;
    if (m->slot >= s->cfg.seat_count) {
        note_observer_ack(s, m);
        return;
    }
    if (m->slot >= 8)
        return;
    int slot = (int)(m->tick % VNET_RING_SLOTS);
    s->rconf_tick[m->slot][slot] = m->tick;
    s->rconf_digest[m->slot][slot] = m->digest;
    s->rconf_valid[m->slot][slot] = 1;
    if (s->conf_valid[slot] && s->conf_tick[slot] == m->tick && s->conf_digest[slot] != m->digest)
        record_desync(s, m->tick, s->conf_digest[slot], m->digest);
}

void vnet_input_pump_delay(vnet_session *s)
{
    if (s->link_state != 3 || !s->delay_pending)
        return;
    if (vnet_session_now(s) - s->last_delay_sync_ms >= 50)
        send_delay_sync(s);
}

void vnet_session_set_sim_tick(vnet_session *s, uint32_t tick)
{
    if (!s)
        return;
    s->tick = tick;
    apply_pending_delay(s);
}

void vnet_session_advance(vnet_session *s)
{
    if (!s)
        return;
    ++s->tick;
    apply_pending_delay(s);
}

int vnet_session_committed_delay(const vnet_session *s) { return s ? s->delay : 0; }

int vnet_session_request_delay_change(vnet_session *s, int delay)
{
    if (!s || s->link_state != 3)
        return 0;
    if (delay < 2)
        delay = 2;
    if (delay > 20)
        delay = 20;
    uint32_t effective = s->tick + 2u * s->delay + 8u;
    if (delay == s->delay) {
        if (!s->delay_pending)
            return 0;
        s->pending_delay = (uint8_t)delay;
        s->pending_tick = effective;
    } else if (!(s->delay_pending && s->pending_delay == delay && s->pending_tick > s->tick)) {
        s->delay_pending = 1;
        s->pending_delay = (uint8_t)delay;
        s->pending_tick = effective;
    }
    send_delay_sync(s);
    return 1;
}

int vnet_session_pending_delay(const vnet_session *s, int *delay, uint32_t *tick)
{
    if (!s || !s->delay_pending)
        return 0;
    if (delay)
        *delay = s->pending_delay;
    if (tick)
        *tick = s->pending_tick;
    return 1;
}

int vnet_session_prepare_local_tip(vnet_session *s, uint32_t tick)
{
    if (!s || s->link_state != 3 || tick != s->tick || s->observer)
        return 0;
    int sampled = 0;
    vnet_input_row sample;
    memset(&sample, 0, sizeof sample);
    for (uint32_t t = tick;; ++t) {
        if (!vnet_ring_get(&s->local_ring, t, nullptr)) {
            if (!sampled) {
                s->host.sample_local(tick, &sample, s->host.context);
                if (sample.length > VNET_INPUT_MAX_BYTES)
                    sample.length = VNET_INPUT_MAX_BYTES;
                sampled = 1;
            }
            vnet_input_row r = sample;
            r.tick = t;
            r.valid = 1;
            vnet_ring_store(&s->local_ring, &r);
        }
        if (t == tick + s->delay)
            break;
    }
    vnet_input_send_bundle(s, 0);
    return 1;
}

int vnet_session_prime_delay_inputs(vnet_session *s, const uint8_t *bytes, int length)
{
    if (!s || !bytes || length < 1 || length > VNET_INPUT_MAX_BYTES || s->link_state != 3)
        return -1;
    for (uint32_t t = s->tick; t < s->tick + s->delay; ++t) {
        vnet_input_row r;
        memset(&r, 0, sizeof r);
        r.tick = t;
        r.length = (uint16_t)length;
        memcpy(r.bytes, bytes, (size_t)length);
        r.valid = 1;
        vnet_ring_store(&s->local_ring, &r);
    }
    s->input_suppress = 0;
    s->bundle_sent = 0;
    vnet_input_send_bundle(s, 1);
    return 0;
}

void vnet_session_set_input_send_suppress(vnet_session *s, int flag)
{
    if (s)
        s->input_suppress = flag ? 1 : 0;
}

int vnet_session_peek_input(const vnet_session *s, int seat, uint32_t tick, vnet_input_row *out)
{
    if (!s || seat < 0 || seat >= s->cfg.seat_count)
        return 0;
    return vnet_ring_get(ring_of(s, seat), tick, out);
}

int vnet_session_peek_remote_input(const vnet_session *s, int seat, uint32_t tick, vnet_input_row *out)
{
    if (!s || seat < 0 || seat >= s->cfg.seat_count || seat == s->cfg.local_slot)
        return 0;
    if (seat > 7 || !(s->mask & (1u << seat))) {
        if (out) {
            memset(out, 0, sizeof *out);
            out->tick = tick;
            out->valid = 1;
        }
        return 1;
    }
    return vnet_ring_get(&s->rings[seat], tick, out);
}

int vnet_session_remote_tip(const vnet_session *s, int seat, uint32_t *tick)
{
    if (!s || !remote_seat(s, seat))
        return 0;
    if (tick)
        *tick = vnet_ring_highest_valid(&s->rings[seat]);
    return 1;
}

int vnet_session_remote_ack(const vnet_session *s, uint32_t *tick)
{
    if (!s || s->cfg.seat_count != 2 || !s->remote_ack)
        return 0;
    if (tick)
        *tick = s->remote_ack;
    return 1;
}

int64_t vnet_session_remote_arrival_age_ms(const vnet_session *s, int seat, uint32_t tick)
{
    if (!s || seat < 0 || seat >= 8 || seat >= s->cfg.seat_count || seat == s->cfg.local_slot)
        return -1;
    int slot = (int)(tick % VNET_RING_SLOTS);
    if (!s->arrival_ms[seat][slot] || s->arrival_tick[seat][slot] != tick)
        return -1;
    uint64_t now = vnet_session_now(s);
    return s->arrival_ms[seat][slot] >= now ? 0 : (int64_t)(now - s->arrival_ms[seat][slot]);
}

int vnet_session_rtt(const vnet_session *s, uint32_t *srtt_ms, uint32_t *deviation_ms)
{
    if (srtt_ms)
        *srtt_ms = s ? s->rtt_srtt : 0;
    if (deviation_ms)
        *deviation_ms = s ? s->rtt_var : 0;
    return s ? (int)(s->rtt_samples > 0x7fffffffu ? 0x7fffffffu : s->rtt_samples) : 0;
}

void vnet_session_clear_remote_inputs(vnet_session *s)
{
    if (!s)
        return;
    for (vnet_input_ring &r : s->rings)
        vnet_ring_clear(&r);
    s->remote_ack = 0;
    memset(s->peer_ack_valid, 0, sizeof s->peer_ack_valid);
    for (uint32_t &c : s->contig)
        c = VNET_NONE32;
}

void vnet_session_hard_resync(vnet_session *s)
{
    if (!s)
        return;
    vnet_ring_clear(&s->local_ring);
    vnet_session_clear_remote_inputs(s);
    memset(s->conf_valid, 0, sizeof s->conf_valid);
    memset(s->conf_sent_ms, 0, sizeof s->conf_sent_ms);
    memset(s->rconf_valid, 0, sizeof s->rconf_valid);
    memset(s->arrival_ms, 0, sizeof s->arrival_ms);
    memset(s->rtt_sent_ms, 0, sizeof s->rtt_sent_ms);
    memset(s->rtt_acked_valid, 0, sizeof s->rtt_acked_valid);
    s->tick = 0;
    s->delay_pending = 0;
    s->desync = 0;
    s->desync_tick = s->desync_local = s->desync_remote = 0;
    s->bundle_sent = 0;
    vnet_queues_clear_rollback(s);
    ++s->rb_epoch;
    s->input_suppress = 1;
}

uint32_t vnet_session_rollback_epoch(const vnet_session *s) { return s ? s->rb_epoch : 0; }

int vnet_session_input_desync(const vnet_session *s, uint32_t *tick, uint32_t *local_digest, uint32_t *remote_digest)
{
    if (!s || !s->desync)
        return 0;
    if (tick)
        *tick = s->desync_tick;
    if (local_digest)
        *local_digest = s->desync_local;
    if (remote_digest)
        *remote_digest = s->desync_remote;
    return 1;
}

int vnet_session_try_admit(vnet_session *s, uint32_t tick)
{
    if (!s)
        return 0;
    if (s->link_state != 3 || vnet_profiles_blocking(s)) {
        stall(s, 1);
        return 0;
    }
    if (s->xfer_active) {
        stall(s, 2);
        return 0;
    }
    if (tick != s->tick) {
        stall(s, 3);
        return 0;
    }
    if (s->desync) {
        stall(s, 4);
        return 0;
    }
    if (!s->observer && !vnet_ring_get(&s->local_ring, tick + s->delay, nullptr)) {
        vnet_input_row r;
        memset(&r, 0, sizeof r);
        s->host.sample_local(tick, &r, s->host.context);
        if (r.length > VNET_INPUT_MAX_BYTES)
            r.length = VNET_INPUT_MAX_BYTES;
        r.tick = tick + s->delay;
        r.valid = 1;
        vnet_ring_store(&s->local_ring, &r);
        vnet_input_send_bundle(s, 0);
    }
    uint32_t k = (uint32_t)s->delay + s->cfg.input_redundancy + 8;
    if (k < 16)
        k = 16;
    if (k > 64)
        k = 64;
    uint32_t from = tick > k ? tick - k : 0;
    for (uint32_t t = from; t <= tick + s->delay; ++t)
        confirm_tick(s, t);
    if (!s->observer && !vnet_ring_get(&s->local_ring, tick, nullptr)) {
        vnet_input_send_bundle(s, 0);
        stall(s, 5);
        return 0;
    }
    for (int seat = 0; seat < 8; ++seat) {
        if (remote_seat(s, seat) && !vnet_ring_get(&s->rings[seat], tick, nullptr)) {
            vnet_input_send_bundle(s, 0);
            stall(s, 6);
            return 0;
        }
    }
    int slot = (int)(tick % VNET_RING_SLOTS);
    if (!(s->conf_valid[slot] && s->conf_tick[slot] == tick)) {
        stall(s, s->desync ? 4 : 7);
        return 0;
    }
    uint32_t digest = s->conf_digest[slot];
    for (int seat = 0; seat < 8; ++seat) {
        if (!remote_seat(s, seat))
            continue;
        if (!(s->rconf_valid[seat][slot] && s->rconf_tick[seat][slot] == tick)) {
            s->conf_sent_ms[slot] = 0;
            send_confirm(s, tick, digest);
            vnet_input_send_bundle(s, 0);
            stall(s, 7);
            return 0;
        }
        if (s->rconf_digest[seat][slot] != digest) {
            record_desync(s, tick, digest, s->rconf_digest[seat][slot]);
            stall(s, 4);
            return 0;
        }
    }
    vnet_input_row rows[8];
    memset(rows, 0, sizeof rows);
    for (int seat = 0; seat < s->cfg.seat_count; ++seat) {
        rows[seat].tick = tick;
        rows[seat].valid = 1;
        if (s->mask & (1u << seat))
            vnet_ring_get(seat == s->cfg.local_slot ? &s->local_ring : &s->rings[seat], tick, &rows[seat]);
    }
    s->host.publish(tick, rows, s->cfg.seat_count, s->host.context);
    if (s->stall_running) {
        uint64_t now = vnet_session_now(s);
        uint32_t dur = now > s->stall_start_ms ? (uint32_t)(now - s->stall_start_ms) : 0;
        if (dur > s->stall_longest_ms)
            s->stall_longest_ms = dur;
    }
    s->stall_running = 0;
    s->stall_current_ms = 0;
    ++s->admitted;
    s->stall_code = 0;
    s->stall_consecutive = 0;
    return 1;
}

const char *vnet_admit_stall_name(int code)
{
    static const char *const names[] = {"ok",     "not_running",      "state_xfer",        "sim_mismatch",
                                        "desync", "wait_local_input", "wait_remote_input", "wait_confirm"};
    return code >= 0 && code < 8 ? names[code] : "unknown";
}
