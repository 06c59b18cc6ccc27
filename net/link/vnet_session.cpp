/*
 * Runs one seat's or spectator's side of a match: handshake, datagram dispatch, liveness and
 * statistics. A session is created, given a transport by a start call and then pumped repeatedly;
 * link_state goes from 0 (created) to 1 (started), usually 2 (hello heard) and 3 (running). Each
 * pump drains received datagrams into the handlers, repeats handshake messages, lets the host
 * start the match and sends input. Dispatch writes the liveness stamps that the disconnect queries
 * and statistics read later. All of this shares one vnet_session, and nothing here locks it.
 */
#include "net/link/vnet_session_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

// Shared by all sessions in the process, so the late delay mismatch is printed once in total, not
// once per session.
std::atomic<int> g_late_delay_logged{0};

// These bound the receive calls of one dispatch, skipped datagrams included, so that a steady
// stream cannot keep the pump from its other work.
constexpr int kDispatchLimit = 64;
constexpr int kDispatchLimitTransfer = 512;

uint32_t effective_mask(const vnet_session_config &c)
{
    // Three seats give 0b111, so a configured mask of 0b1101 becomes 0b101. A configured mask of 0
    // means all seats take part.
    uint32_t all = (c.seat_count >= 8) ? 0xFFu : ((1u << c.seat_count) - 1u);
    return c.seat_mask ? (c.seat_mask & all) : all;
}

void send_hello(vnet_session *s)
{
    uint8_t buf[32];
    int n = vnet_proto_encode_hello(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->cfg.seat_count,
                                    s->delay);
    if (n > 0)
        vnet_session_send_datagram(s, buf, n);
    // Stamped even when encoding failed, so a failure is retried at the pump's pace and not on
    // every call.
    s->last_hello_ms = vnet_session_now(s);
    s->hello_sent = 1;
}

void send_ready(vnet_session *s)
{
    uint8_t buf[32];
    int n = vnet_proto_encode_ready(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot);
    if (n > 0)
        vnet_session_send_datagram(s, buf, n);
    s->last_ready_ms = vnet_session_now(s);
    s->ready_sent_once = 1;
}

// Unlike hello and ready this keeps no time stamp: it goes out when the host starts the match and
// again in answer to a READY that arrives afterwards.
void send_start(vnet_session *s)
{
    uint8_t buf[32];
    int n = vnet_proto_encode_start(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, 0);
    if (n > 0)
        vnet_session_send_datagram(s, buf, n);
}

// False for a datagram whose sender slot cannot be the peer's: one that claims this seat's own
// slot, a start or delay change sent to the host (the host alone sends those), or, in a
// two-seat match on a direct link, a player slot other than the other seat's.
bool sender_plausible(const vnet_session *s, const vnet_proto_msg *m)
{
    // Settled before m->slot is looked at, because dispatch counts these two types as coming from
    // seat 0 whatever slot they carry.
    if (m->type == VNET_MSG_START || m->type == VNET_MSG_DELAY_SYNC)
        return !s->is_host;
    if (m->slot == s->wire_slot)
        return false;
    // This matters when wire_slot_override makes wire_slot differ from local_slot, since the test
    // above then does not cover this seat's own number.
    if (!s->observer && !s->transport.hub && s->cfg.seat_count == 2 && m->slot < 2 && m->slot == s->cfg.local_slot)
        return false;
    return true;
}

// True when the datagram from sender carries something this seat has not heard yet. INPUT
// is judged by its handler (a row stored, a higher ack); ticks of confirms, frame commits and
// resolved marks must rise; anything else must differ from the seat's last 64 datagrams.
bool datagram_news(vnet_session *s, int sender, const vnet_proto_msg *m, const uint8_t *data, int n)
{
    // The history tables have eight entries, so a sender beyond them, such as a spectator with a
    // high wire slot, has no history and its datagrams always count as news.
    if (sender < 0 || sender >= 8)
        return true;
    int kind = -1;
    switch (m->type) {
    case VNET_MSG_INPUT:
        // The signed difference keeps the order right across the 32-bit wrap: from 0xFFFFFFFE to 1
        // is +3, so 1 counts as higher.
        if (m->ack_tick != s->news_ack[sender] && (int32_t)(m->ack_tick - s->news_ack[sender]) > 0) {
            s->news_ack[sender] = m->ack_tick;
            return true;
        }
        return false; // the handler sets rx_news when it stores a row
    case VNET_MSG_INPUT_CONFIRM:
        kind = 0;
        break;
    case VNET_MSG_RB_FRAME_COMMIT:
        kind = 1;
        break;
    case VNET_MSG_RB_RESOLVED:
        kind = 2;
        break;
    default:
        break;
    }
    if (kind >= 0) {
        uint32_t &high = s->news_tick[sender][kind];
        // The valid flag lets the first tick count as news even when it is 0. After that, with
        // high at 10, tick 11 is news while 10 and 9 are not.
        if (!s->news_tick_valid[sender][kind] || (int32_t)(m->tick - high) > 0) {
            s->news_tick_valid[sender][kind] = 1;
            high = m->tick;
            return true;
        }
        return false;
    }
    // The last four bytes, read low byte first, serve as the datagram's fingerprint. This needs at
    // least four bytes, so it must run only on datagrams that decoded.
    uint32_t trailer =
        (uint32_t)data[n - 4] | (uint32_t)data[n - 3] << 8 | (uint32_t)data[n - 2] << 16 | (uint32_t)data[n - 1] << 24;
    // Mixing in the length tells apart datagrams of different sizes that end in the same four
    // bytes.
    trailer ^= (uint32_t)n << 20;
    for (uint32_t seen : s->recent_trailer[sender])
        if (seen == trailer)
            return false;
    // The table is circular: the 65th new fingerprint replaces the first, so a repeat older than
    // that counts as news again.
    s->recent_trailer[sender][s->recent_next[sender]++ % 64] = trailer;
    return true;
}

void on_hello(vnet_session *s, const vnet_proto_msg *m)
{
    if (m->seat_count != s->cfg.seat_count)
        return;
    if (m->version != VNET_WIRE_VERSION) {
        // Only the first mismatching version is kept and printed. Zero means none seen, so a peer
        // that really reports version 0 is stored as 255, which
        // vnet_session_peer_wire_version_mismatch turns into -1.
        if (s->peer_version == 0) {
            fprintf(stderr,
                    "vorel-net: peer slot %u speaks wire version %u, this build %u \u2014 not linking (update both to "
                    "the same build)\n",
                    (unsigned)m->slot, (unsigned)m->version, (unsigned)VNET_WIRE_VERSION);
            s->peer_version = m->version ? m->version : 255;
        }
        return;
    }
    if (s->link_state == 1)
        s->link_state = 2;
    // Seat 0 decides the input delay: the host and spectators keep their own, and a hello from any
    // other seat changes nothing.
    if (s->observer || s->cfg.local_slot == 0 || m->slot != 0)
        return;
    if (m->delay < 2 || m->delay > 20 || m->delay == s->delay)
        return;
    // Before the match runs, a longer delay needs more starting rows. Going from 3 to 5 adds ticks
    // 3 and 4, and the rows already held for 0 to 2 stay.
    if (s->link_state != 3) {
        s->delay = m->delay;
        s->cfg.input_delay = m->delay;
        vnet_session_fill_initial_rows(s);
    } else if (s->tick == 0) {
        s->delay = m->delay;
        s->cfg.input_delay = m->delay;
    } else if (g_late_delay_logged.exchange(1) == 0) {
        fprintf(stderr, "vorel-net: HELLO delay mismatch local=%u peer=%u after RUNNING \u2014 not adopting\n",
                (unsigned)s->delay, (unsigned)m->delay);
    }
}

void on_ready(vnet_session *s, const vnet_proto_msg *m)
{
    if (m->slot >= s->cfg.seat_count) {
        // A spectator that links after START: while the match is still at tick 0 the host
        // starts it too, so that it is not left waiting for a START that was already sent.
        if (s->is_host && s->start_sent && s->link_state == 3 && s->tick == 0)
            send_start(s);
        return;
    }
    s->ready[m->slot] = 1;
    // A seat stops sending READY once it runs, so a READY arriving after the start suggests that
    // its START was lost. Answering each one repeats START until the seat gets through.
    if (s->is_host && s->start_sent && s->link_state == 3 && (s->mask & (1u << m->slot)))
        send_start(s);
}

void on_start(vnet_session *s, const vnet_proto_msg *m)
{
    // A repeated START must not act again, because it would set the tick of a running match back.
    if (s->link_state == 3)
        return;
    s->link_state = 3;
    s->tick = m->tick;
    // The rows below the delay are filled before the bundle is sent, so the local ring already
    // holds them at that point.
    vnet_session_fill_initial_rows(s);
    vnet_input_send_bundle(s, 0);
}

void on_bye(vnet_session *s, const vnet_proto_msg *m)
{
    if (m->slot == s->wire_slot)
        return;
    // One departure of any sender sets this session-wide flag, which
    // vnet_session_peer_disconnected reports at once. Which seat left is known only from bye_mask,
    // and that has room for slots 0 to 7.
    s->bye_received = 1;
    if (m->slot < 8)
        s->bye_mask |= 1u << m->slot;
}

// The fallback for a peer that was never heard, where no receive stamp exists to measure from. The
// limit is sixty timeouts but at least 90 seconds: a timeout of 1000 ms gives 60000 and is raised
// to 90000, while 5000 ms gives 300000.
int creation_rule(const vnet_session *s, uint32_t timeout_ms)
{
    if (s->link_state != 1 && s->link_state != 3)
        return 0;
    uint64_t limit = 90000;
    if ((uint64_t)timeout_ms * 60 > limit)
        limit = (uint64_t)timeout_ms * 60;
    // created_ms was taken from this same system clock. The host's own clock may count from
    // another origin, so vnet_session_now must not be used here.
    uint64_t now = vnet_os_monotonic_ms();
    return now > s->created_ms && now - s->created_ms > limit;
}

// A stamp equal to or later than now is ruled out first, because the unsigned subtraction would
// otherwise wrap to a huge age.
int stamp_old(uint64_t now, uint64_t stamp, uint32_t timeout_ms)
{
    if (stamp >= now)
        return 0; // not in the past: fresh
    return now - stamp >= timeout_ms;
}

// Once the match has left tick 0: true when nothing new came for the longer of the news
// silence and the caller's timeout (a stamp of 0 means no news since tick 0 was left).
int news_old(const vnet_session *s, uint64_t stamp, uint32_t timeout_ms)
{
    if (s->link_state != 3 || s->tick == 0 || !stamp)
        return 0;
    uint32_t limit = timeout_ms > VNET_NEWS_SILENCE_MS ? timeout_ms : VNET_NEWS_SILENCE_MS;
    return stamp_old(vnet_session_now(s), stamp, limit);
}

int remote_seat(const vnet_session *s, int slot)
{
    // The range tests come before the shift, so a negative or large slot never reaches it. For a
    // spectator local_slot equals seat_count, so every seat in the mask is remote.
    return slot >= 0 && slot < 8 && slot < s->cfg.seat_count && slot != s->cfg.local_slot && (s->mask & (1u << slot));
}

} // namespace

// The host's clock wins when it supplies one. It may read 0, which in the liveness stamps means
// "never", so the code that writes them stores 1 instead.
uint64_t vnet_session_now(const vnet_session *s)
{
    if (s->host.now_ms)
        return s->host.now_ms(s->host.context);
    return vnet_os_monotonic_ms();
}

int vnet_session_send_datagram(vnet_session *s, const uint8_t *data, int length)
{
    if (length <= 0)
        return -1;
    // The type is read from bytes 4 and 5, low byte first, so callers must pass an encoded message
    // of at least six bytes although only the sign of length is checked.
    uint16_t type = (uint16_t)(data[4] | (data[5] << 8));
    if (vnet_proto_is_rb_control(type)) {
        // The epoch tag is added to a copy, which leaves the caller's buffer as it was. The
        // receiving dispatch compares that epoch with its own and does not handle a control
        // message from another one.
        uint8_t tagged[VNET_PROTO_MAX_DATAGRAM];
        if ((size_t)length + 2 > sizeof tagged)
            return -1;
        memcpy(tagged, data, (size_t)length);
        int n = vnet_proto_tag_rb_epoch(tagged, length, sizeof tagged, s->rb_epoch);
        if (n < 0)
            return -1;
        return vnet_transport_send(&s->transport, tagged, (size_t)n);
    }
    return vnet_transport_send(&s->transport, data, (size_t)length);
}

// With a delay of 3, ticks 0, 1 and 2 get valid rows of length 0, since no input was sampled for
// them. Ticks already held are skipped, so calling this again after a delay change or at the start
// overwrites nothing.
void vnet_session_fill_initial_rows(vnet_session *s)
{
    for (uint32_t t = 0; t < s->delay; ++t) {
        if (vnet_ring_get(&s->local_ring, t, nullptr))
            continue;
        vnet_input_row r;
        memset(&r, 0, sizeof r);
        r.tick = t;
        r.valid = 1;
        vnet_ring_store(&s->local_ring, &r);
    }
}

// One decoded datagram to its handler.
static void handle_message(vnet_session *s, const vnet_proto_msg *m)
{
    switch (m->type) {
    case VNET_MSG_HELLO:
        on_hello(s, m);
        break;
    case VNET_MSG_READY:
        on_ready(s, m);
        break;
    case VNET_MSG_START:
        on_start(s, m);
        break;
    case VNET_MSG_BYE:
        on_bye(s, m);
        break;
    case VNET_MSG_INPUT:
        vnet_input_on_input(s, m);
        break;
    case VNET_MSG_DELAY_SYNC:
        vnet_input_on_delay_sync(s, m);
        break;
    case VNET_MSG_INPUT_CONFIRM:
        vnet_input_on_confirm(s, m);
        break;
    case VNET_MSG_STATE_BEGIN:
    case VNET_MSG_STATE_CHUNK:
    case VNET_MSG_STATE_ACK:
    case VNET_MSG_STATE_PROBE:
    case VNET_MSG_STATE_PROBE_REPLY:
    case VNET_MSG_STATE_PROBE_DONE:
        vnet_state_on_message(s, m);
        break;
    default:
        // Whatever has no case above ends up here, including a message type added later without
        // one.
        vnet_queues_on_message(s, m);
        break;
    }
}

namespace {

void address_text(const vnet_sockaddr *a, char *out, size_t size)
{
    uint32_t h = vnet_sockaddr_host(a);
    // The longest result, four three-digit parts and a five-digit port, is 21 characters and fits
    // the 32-byte buffers of other_address.
    snprintf(out, size, "%u.%u.%u.%u:%u", h >> 24, h >> 16 & 255u, h >> 8 & 255u, h & 255u,
             (unsigned)vnet_sockaddr_port(a));
}

// A datagram of this session (its magic and session id) from another address than the peer's:
// the peer's address changed (a NAT rebinding, a network switch), or a stranger speaks for it.
// Logged once per address with both addresses. The session follows the peer there only on
// proof that the sender is the same session: an INPUT whose rows agree with rows the peer sent
// from its address before, while that address has gone quiet. True when followed (the
// datagram is then handled).
bool other_address(vnet_session *s, const vnet_proto_msg *m)
{
    const vnet_sockaddr from = s->transport.other;
    ++s->moved_rx;
    char was[32], now_at[32];
    address_text(&s->transport.peer, was, sizeof was);
    address_text(&from, now_at, sizeof now_at);
    // Only the latest address is remembered, so two senders taking turns are each printed again;
    // the cap of eight lines bounds that.
    if ((s->moved_logged == 0 || !vnet_sockaddr_equal(&from, &s->moved_addr)) && s->moved_logged < 8) {
        ++s->moved_logged;
        fprintf(stderr,
                "vorel-net: datagrams of this session come from %s, not from the peer's address %s — the peer's "
                "address changed (a NAT rebinding or a network switch) or someone else speaks for it; following "
                "it there only once its input proves the same session\n",
                now_at, was);
    }
    s->moved_addr = from;
    // Besides limiting the proof to running matches of the same epoch, this bounds m->slot before
    // it indexes the rings below.
    if (m->type != VNET_MSG_INPUT || m->epoch != s->rb_epoch || m->slot >= s->cfg.seat_count ||
        m->slot == s->cfg.local_slot || s->link_state != 3)
        return false;
    // Rows this side does not hold prove nothing and are skipped, one contradicting row rejects
    // the datagram, and at least one must match. With ticks 40 to 42 held, a datagram carrying 40
    // to 44 can reach an agree count of 3.
    int agree = 0;
    for (int i = 0; i < m->row_count; ++i) {
        vnet_input_row held;
        if (!vnet_ring_get(&s->rings[m->slot], m->rows[i].tick, &held))
            continue;
        if (held.length != m->rows[i].length || memcmp(held.bytes, m->rows[i].bytes, held.length) != 0)
            return false;
        ++agree;
    }
    uint64_t now = vnet_session_now(s);
    // The known address must have been silent for 100 ms. Datagrams refused here never reach the
    // stamps in dispatch, so the new address cannot make the old one look alive.
    if (!agree || (s->last_rx_ms && now - s->last_rx_ms < 100))
        return false;
    if (vnet_transport_follow(&s->transport, &from) != 0)
        return false;
    s->moved_followed = 1;
    fprintf(stderr,
            "vorel-net: following the peer to %s — its input from there agrees with the rows it sent from %s, and "
            "that address has gone quiet\n",
            now_at, was);
    return true;
}

} // namespace

// Returns 1 as soon as one datagram of this session came from elsewhere; *followed tells
// separately whether the session moved there. A null session gives 0 for both.
int vnet_session_peer_moved(const vnet_session *s, int *followed)
{
    if (followed)
        *followed = s ? s->moved_followed : 0;
    return s && s->moved_rx ? 1 : 0;
}

void vnet_session_dispatch(vnet_session *s)
{
    // One decoded message per thread, reused for each datagram. A handler must therefore not call
    // dispatch again on the same thread, as that would overwrite the message it is reading.
    static thread_local vnet_proto_msg m;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    int limit = vnet_state_transfer_in_progress(s) ? kDispatchLimitTransfer : kDispatchLimit;
    for (int i = 0; i < limit; ++i) {
        int n = vnet_transport_recv(&s->transport, buf, sizeof buf);
        if (n <= 0)
            break;
        if (vnet_proto_decode(buf, (size_t)n, s->cfg.magic, &m) != 0 || m.session_id != s->cfg.session_id)
            continue;
        if (!sender_plausible(s, &m)) {
            ++s->dropped_slot;
            continue;
        }
        if (s->transport.from_other && !other_address(s, &m))
            continue;
        // A transport still learning its peer learns it from the handshake only; until then
        // nothing else is heard.
        if (!s->transport.peer_known) {
            if (m.type != VNET_MSG_HELLO && m.type != VNET_MSG_READY) {
                ++s->dropped_slot;
                continue;
            }
            vnet_transport_accept_pending_peer(&s->transport);
        }
        uint64_t now = vnet_session_now(s);
        int sender = -1;
        // The slot field of these two is not used, since only the host sends them and the host is
        // seat 0.
        if (m.type == VNET_MSG_START || m.type == VNET_MSG_DELAY_SYNC)
            sender = 0;
        else
            sender = m.slot;
        ++s->valid_rx;
        // Spectators are remembered as one bit per wire slot: slot 37 sets bit 5 of word 1.
        if (m.type != VNET_MSG_START && m.type != VNET_MSG_DELAY_SYNC && m.slot >= s->cfg.seat_count &&
            m.slot != s->wire_slot)
            s->observer_heard[m.slot >> 5] |= 1u << (m.slot & 31);
        // Must come before the handler: for an INPUT the handler raises rx_news when it stores a
        // row, and assigning it afterwards would erase that.
        s->rx_news = datagram_news(s, sender, &m, buf, n);
        // A control message from another epoch is not handled, yet it still refreshes the receive
        // stamps below, because it shows that the sender is alive.
        if (!(vnet_proto_is_rb_control(m.type) && m.epoch != s->rb_epoch))
            handle_message(s, &m);
        s->last_rx_ms = now ? now : 1;
        if (sender >= 0 && sender < 8 && sender != s->wire_slot)
            s->seat_rx_ms[sender] = now ? now : 1;
        // Repeats refresh the receive stamps but not the news stamps, so a peer that only resends
        // old data still runs into the news timeout. Until the match leaves tick 0 each datagram
        // counts as news.
        if (!s->rx_news && s->link_state == 3 && s->tick > 0) {
            ++s->stale_rx;
            continue;
        }
        s->last_news_ms = now ? now : 1;
        if (sender >= 0 && sender < 8 && sender != s->wire_slot)
            s->seat_news_ms[sender] = now ? now : 1;
    }
}

vnet_session *vnet_session_create(const vnet_session_config *config, const vnet_session_host *host)
{
    if (!config || !host || !host->sample_local || !host->publish)
        return nullptr;
    // A local_slot equal to seat_count is allowed and means a spectator: with four seats, slots 0
    // to 3 play and slot 4 watches.
    if (config->seat_count < 2 || config->seat_count > 8 || config->local_slot > config->seat_count)
        return nullptr;
    int observer = config->local_slot == config->seat_count;
    // A spectator's wire slot must not be a seat's number, or peers would take its datagrams for
    // that seat's. With four seats an override of 2 is refused and 9 is accepted.
    if (observer && config->wire_slot_override != 0 && config->wire_slot_override < config->seat_count)
        return nullptr;
    // Zeroed memory gives the stamps and flags their "not yet" value. The fields set to -1 or
    // VNET_NONE32 below need an explicit mark.
    vnet_session *s = (vnet_session *)calloc(1, sizeof(vnet_session));
    if (!s)
        return nullptr;
    s->cfg = *config;
    // The callback table is copied, but the context pointer in it is still handed to the
    // callbacks, so what it points to must outlive the session.
    s->host = *host;
    s->observer = observer;
    s->is_host = !observer && config->local_slot == 0;
    s->wire_slot = config->wire_slot_override ? config->wire_slot_override : config->local_slot;
    s->mask = effective_mask(*config);
    s->link_state = 0;
    s->delay = config->input_delay;
    s->rb_peer_slot = -1;
    s->last_take_from = -1;
    s->ready_reported = -1;
    for (int i = 0; i < 8; ++i)
        s->contig[i] = VNET_NONE32;
    s->created_ms = vnet_os_monotonic_ms();
    vnet_transport_init(&s->transport);
    vnet_transport_set_session(&s->transport, config->magic, config->session_id);
    vnet_ring_clear(&s->local_ring);
    for (vnet_input_ring &r : s->rings)
        vnet_ring_clear(&r);
    return s;
}

// Sends no farewell. A caller that wants peers to learn of the departure at once calls
// vnet_session_send_bye first; otherwise they notice only by timeout.
void vnet_session_destroy(vnet_session *s)
{
    if (!s)
        return;
    vnet_state_free_all(s);
    vnet_transport_shutdown(&s->transport);
    free(s);
}

int vnet_session_start_lan(vnet_session *s, const char *bind_text, const char *peer_text)
{
    if (!s || vnet_transport_start_lan(&s->transport, bind_text, peer_text) != 0)
        return -1;
    vnet_transport_set_session(&s->transport, s->cfg.magic, s->cfg.session_id);
    // State 1 is what makes the pump begin the handshake, and the cleared hello_sent makes its
    // first hello go out without waiting for the interval.
    s->link_state = 1;
    s->hello_sent = 0;
    return 0;
}

int vnet_session_start_lan_hub(vnet_session *s, const char *bind_text)
{
    if (!s || vnet_transport_start_lan_hub(&s->transport, bind_text) != 0)
        return -1;
    vnet_transport_set_session(&s->transport, s->cfg.magic, s->cfg.session_id);
    s->link_state = 1;
    s->hello_sent = 0;
    return 0;
}

// None of the ICE calls touches the session: starting and adopting report failure, pushed signals
// are dropped and the state reads 0, as it does in the statistics.
int vnet_session_start_ice(vnet_session *) { return -1; }
int vnet_session_start_ice_hub(vnet_session *) { return -1; }
int vnet_session_start_ice_hub_adopt(vnet_session *) { return -1; }
int vnet_session_adopt_ice_agent(vnet_session *) { return -1; }
void vnet_session_push_signal(vnet_session *, const char *) {}
int vnet_session_push_signal_from(vnet_session *, int, const char *) { return -1; }
int vnet_session_ice_state(const vnet_session *) { return 0; }

namespace {

// Silence is counted while this side listens: a peer's datagrams sent while our own loop stood
// wait in the socket and are read by this pump, but a peer that sent nothing then (its machine
// held it too) was silent only while we ran. Every liveness stamp moves on by the time our loop
// stood beyond VNET_OWN_STAND_MS, so that a side held off the processor does not end a match
// on its return for a silence it mostly spent itself; a peer that is gone is still found after
// the caller's timeout of our own running.
void discount_own_stand(vnet_session *s)
{
    uint64_t now = vnet_session_now(s);
    uint64_t last = s->last_pump_ms;
    s->last_pump_ms = now ? now : 1;
    if (!last || now <= last + VNET_OWN_STAND_MS)
        return;
    uint64_t stood = now - last - VNET_OWN_STAND_MS;
    // A stamp of 0 stays 0, since it means nothing was ever heard, and a moved stamp stops at now
    // so that it never lies in the future. A pump gap of VNET_OWN_STAND_MS plus 3000 ms moves
    // stamps by up to 3000.
    auto move = [&](uint64_t &stamp) {
        if (stamp)
            stamp = stamp + stood < now ? stamp + stood : now;
    };
    move(s->last_rx_ms);
    move(s->last_news_ms);
    for (int i = 0; i < 8; ++i) {
        move(s->seat_rx_ms[i]);
        move(s->seat_news_ms[i]);
    }
}

} // namespace

void vnet_session_pump(vnet_session *s)
{
    if (!s || s->transport.mode == VNET_TRANSPORT_NONE)
        return;
    // Runs before dispatch, so that only stamps from before the gap are moved and those of
    // datagrams read now stay exact.
    discount_own_stand(s);
    vnet_session_dispatch(s);
    uint64_t now = vnet_session_now(s);
    if (s->link_state == 1 && (!s->hello_sent || now - s->last_hello_ms > 99))
        send_hello(s);
    if (s->link_state == 1 || s->link_state == 2) {
        if (!s->ready_sent_once || now - s->last_ready_ms > 99)
            send_ready(s);
        // A spectator has no entry of its own in the ready table, and the start does not wait for
        // it.
        if (!s->observer)
            s->ready[s->cfg.local_slot] = 1;
        int all = 1;
        // Seats outside the mask do not hold up the start: a mask of 0b101 waits for seats 0 and 2
        // only.
        for (int i = 0; i < s->cfg.seat_count; ++i)
            if ((s->mask & (1u << i)) && !s->ready[i])
                all = 0;
        if (all && s->is_host && !s->start_sent) {
            send_start(s);
            s->start_sent = 1;
            s->tick = 0;
            // The host runs at once without waiting for an answer to START; on_ready repeats it
            // for a seat that missed it.
            s->link_state = 3;
            vnet_session_fill_initial_rows(s);
            vnet_input_send_bundle(s, 0);
        }
    }
    vnet_profiles_pump(s);
    if (s->probe.active)
        vnet_state_drive_probe(s);
    if (vnet_state_transfer_in_progress(s)) {
        // Reading between sends lets acknowledgements that have already arrived move the transfer
        // on within the same pump. Four rounds bound the time spent here.
        for (int round = 0; round < 4; ++round) {
            vnet_state_drive_sender(s);
            if (!vnet_state_transfer_in_progress(s))
                break;
            vnet_session_dispatch(s);
        }
    }
    now = vnet_session_now(s);
    // While input is held back or a state transfer runs, a hello about every 250 ms keeps the
    // peers' receive stamps fresh.
    if (s->link_state == 3 && (s->input_suppress || s->xfer_active) && now - s->last_hello_ms > 249)
        send_hello(s);
    vnet_input_send_bundle(s, 0);
    vnet_input_pump_delay(s);
    vnet_input_pump_observer_ack(s);
}

// Waits without reading anything: 1 means a datagram is ready for the next pump. Without a usable
// UDP socket it sleeps for the same time, so a caller's loop keeps its pace.
int vnet_session_wait_recv(vnet_session *s, int ms)
{
    if (!s)
        return 0;
    if (s->transport.mode == VNET_TRANSPORT_UDP && vnet_os_socket_valid(s->transport.sock))
        return vnet_os_poll_recv(s->transport.sock, ms < 0 ? 0 : ms) == 1 ? 1 : 0;
    if (ms > 0)
        vnet_os_sleep_micros((uint64_t)ms * 1000u);
    return 0;
}

int vnet_session_is_running(const vnet_session *s) { return s && s->link_state == 3; }

int vnet_session_observers_heard(const vnet_session *s)
{
    int n = 0;
    if (s)
        for (uint32_t w : s->observer_heard)
            n += __builtin_popcount(w);
    return n;
}
int vnet_session_local_slot(const vnet_session *s) { return s ? s->cfg.local_slot : -1; }
int vnet_session_is_observer(const vnet_session *s) { return s ? s->observer : 0; }
uint32_t vnet_session_sim_tick(const vnet_session *s) { return s ? s->tick : 0; }
int vnet_session_link_state(const vnet_session *s) { return s ? s->link_state : 0; }

int vnet_session_local_address(const vnet_session *s, uint32_t *address, uint16_t *port)
{
    vnet_sockaddr a;
    if (!s || vnet_transport_local_address(&s->transport, &a) != 0)
        return -1;
    if (address)
        *address = vnet_sockaddr_host(&a);
    if (port)
        *port = vnet_sockaddr_port(&a);
    return 0;
}

int vnet_session_send_bye(vnet_session *s)
{
    if (!s || s->transport.mode == VNET_TRANSPORT_NONE)
        return -1;
    uint8_t buf[32];
    int n = vnet_proto_encode_bye(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot);
    if (n < 0)
        return -1;
    // BYE is not acknowledged, so three copies make a loss less likely. Extra copies do no harm,
    // as on_bye only sets flags, and the result is 0 even if sending fails.
    for (int i = 0; i < 3; ++i)
        vnet_session_send_datagram(s, buf, n);
    return 0;
}

int vnet_session_peer_disconnected(const vnet_session *s, uint32_t timeout_ms)
{
    if (!s)
        return 0;
    // A farewell counts whatever the timeout, so a timeout of 0 asks for farewells alone. After
    // that, silence is measured from the last datagram, or from creation when none ever came.
    if (s->bye_received)
        return 1;
    if (timeout_ms == 0)
        return 0;
    if (s->last_rx_ms)
        return stamp_old(vnet_session_now(s), s->last_rx_ms, timeout_ms) || news_old(s, s->last_news_ms, timeout_ms);
    return creation_rule(s, timeout_ms);
}

int vnet_session_peer_slot_disconnected(const vnet_session *s, int slot, uint32_t timeout_ms)
{
    if (!s || !remote_seat(s, slot))
        return 0;
    if (s->bye_mask & (1u << slot))
        return 1;
    if (timeout_ms == 0)
        return 0;
    if (s->seat_rx_ms[slot])
        return stamp_old(vnet_session_now(s), s->seat_rx_ms[slot], timeout_ms) ||
               news_old(s, s->seat_news_ms[slot], timeout_ms);
    // Reached when this seat was never heard, even if others were, so a seat that never joined
    // gets the much longer creation limit.
    return creation_rule(s, timeout_ms);
}

uint32_t vnet_session_disconnected_peers(const vnet_session *s, uint32_t timeout_ms)
{
    uint32_t out = 0;
    if (!s)
        return 0;
    for (int i = 0; i < 8; ++i)
        if (remote_seat(s, i) && vnet_session_peer_slot_disconnected(s, i, timeout_ms))
            out |= 1u << i;
    return out;
}

// Looks at farewells alone; a seat that merely fell silent is not gone by this test.
int vnet_session_peer_gone(const vnet_session *s, int slot)
{
    return s && slot >= 0 && slot < 8 && slot != s->cfg.local_slot && (s->bye_mask & (1u << slot)) ? 1 : 0;
}

uint32_t vnet_session_peer_gone_mask(const vnet_session *s) { return s ? s->bye_mask : 0; }

// -1 means the local seat, a slot out of range or a seat never heard, which keeps it distinct from
// 0, a datagram just received.
int64_t vnet_session_peer_rx_age_ms(const vnet_session *s, int slot)
{
    if (!s || slot < 0 || slot >= 8 || slot == s->cfg.local_slot || !s->seat_rx_ms[slot])
        return -1;
    uint64_t now = vnet_session_now(s);
    return s->seat_rx_ms[slot] >= now ? 0 : (int64_t)(now - s->seat_rx_ms[slot]);
}

void vnet_session_touch_peer_liveness(vnet_session *s)
{
    if (!s)
        return;
    uint64_t now = vnet_session_now(s);
    if (!now)
        now = 1;
    // A seat that said farewell stays gone. A seat never heard gets a stamp here too, which moves
    // it from the long creation limit to the caller's ordinary timeout.
    for (int i = 0; i < 8; ++i)
        if (remote_seat(s, i) && !(s->bye_mask & (1u << i)))
            s->seat_rx_ms[i] = s->seat_news_ms[i] = now;
    if (!s->bye_received)
        s->last_rx_ms = s->last_news_ms = now;
}

int vnet_session_peer_wire_version_mismatch(const vnet_session *s)
{
    if (!s || s->peer_version == 0)
        return 0;
    return s->peer_version == 255 ? -1 : s->peer_version;
}

void vnet_session_get_stats(const vnet_session *s, vnet_session_stats *out)
{
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    if (!s)
        return;
    uint64_t now = vnet_session_now(s);
    out->tick = s->tick;
    out->delay = s->delay;
    out->local_slot = s->cfg.local_slot;
    out->seat_count = s->cfg.seat_count;
    out->running = s->link_state == 3;
    out->bye_received = (uint32_t)s->bye_received;
    // Here 0 also stands for nothing heard yet, unlike the per-seat ages below, which use -1 for
    // that.
    out->ms_since_rx = s->last_rx_ms && now > s->last_rx_ms ? (int64_t)(now - s->last_rx_ms) : 0;
    int any = 0;
    for (int i = 0; i < 8; ++i) {
        if (!remote_seat(s, i))
            continue;
        // The furthest remote seat sets the tip: with tips of 118 and 120 at tick 117 the lead is
        // 3.
        uint32_t tip = vnet_ring_highest_valid(&s->rings[i]);
        if (!any || tip > out->remote_tip)
            out->remote_tip = tip;
        any = 1;
    }
    out->remote_lead = any ? out->remote_tip - s->tick : 0;
    out->stall_code = s->stall_code;
    out->stall_consecutive = s->stall_consecutive;
    out->admitted_ticks = s->admitted;
    out->stall_episodes = s->stall_episodes;
    // A stall still going on is measured up to now; otherwise the stored figure is reported.
    out->stall_current_ms =
        s->stall_running && now > s->stall_start_ms ? (uint32_t)(now - s->stall_start_ms) : s->stall_current_ms;
    out->stall_longest_ms = s->stall_longest_ms;
    out->desync = (uint32_t)s->desync;
    out->desync_tick = s->desync_tick;
    out->desync_local = s->desync_local;
    out->desync_remote = s->desync_remote;
    out->ice_state = 0;
    memcpy(out->path, "lan", 4);
    out->xfer_active = (uint32_t)s->xfer_active;
    if (s->out.active) {
        out->xfer_kind = s->out.kind;
        out->xfer_sending = 1;
        out->xfer_size = s->out.size;
        // The slowest receiver sets the progress: for 1000 bytes with 1000 and 400 acknowledged,
        // it is 400.
        uint32_t least = s->out.size;
        for (int i = 0; i < 8; ++i)
            if ((s->out.receivers & (1u << i)) && s->out.acked[i] < least)
                least = s->out.acked[i];
        out->xfer_progress = least;
    } else {
        // When several seats send state at once, the lowest slot is the one described;
        // xfer_inbound covers them as a mask.
        for (int i = 0; i < 8; ++i) {
            if (s->in[i].active) {
                out->xfer_kind = s->in[i].kind;
                out->xfer_size = s->in[i].size;
                out->xfer_progress = s->in[i].contiguous;
                break;
            }
        }
    }
    out->valid_rx = s->valid_rx;
    out->input_sent = s->input_sent;
    out->xfer_receivers = s->out.active ? s->out.receivers : 0;
    for (int i = 0; i < 8; ++i)
        if (s->out.active && (s->out.receivers & (1u << i)) && s->out.acked[i] >= s->out.size)
            out->xfer_done_receivers |= 1u << i;
    out->xfer_inbound = vnet_session_state_inbound_mask(s);
    if (s->probe.active && s->probe.asker) {
        out->probe_expected = s->probe.expected;
        out->probe_replied = s->probe.replied;
    }
    out->bye_mask = s->bye_mask;
    for (int i = 0; i < 8; ++i) {
        if (i >= s->cfg.seat_count || i == s->cfg.local_slot || !s->seat_rx_ms[i])
            out->seat_rx_age_ms[i] = -1;
        else
            out->seat_rx_age_ms[i] = s->seat_rx_ms[i] >= now ? 0 : (int64_t)(now - s->seat_rx_ms[i]);
    }
    out->stale_rx = s->stale_rx;
    out->dropped_slot = s->dropped_slot;
    out->conflicting_rows = s->conflicting_rows;
    out->dropped_foreign = s->transport.dropped_foreign;
}
