// Rollback control and mod-set messages: sending with the epoch tag, bounded per-type
// queues with their duplicate rules, takes, and the profile negotiation over RB_SYNC.
#include "net/link/vnet_session_internal.h"

#include "platform/pl_digest.h"

#include <stdio.h>
#include <string.h>

namespace {

// Sorts decoded control messages into per-type queues that the application drains with the take
// calls, and encodes the matching outgoing messages. Arriving messages enter through
// vnet_queues_on_message, which applies each type's own rule for duplicates and for a full queue;
// a successful rb or mod-set take then records the sender's slot in last_take_from. RB_SYNC also
// carries the profile negotiation: its two operations bypass the queue and update s->profiles.
// That negotiation starts with vnet_session_profiles_begin before the link comes up, is resent by
// vnet_profiles_pump, and settles once every wanted slot has reported the same level and digest.
constexpr uint8_t kOpProfile = 7;
constexpr uint8_t kOpProfileChoice = 8;

// The signed difference keeps the order right when the 32-bit epoch wraps: queued 0xFFFFFFFF
// against incoming 1 gives -2, so the queued one is older. Equal epochs are not older. The answer
// holds while the two lie less than 2^31 apart.
int older_epoch(uint32_t queued, uint32_t incoming) { return (int32_t)(queued - incoming) < 0; }

void count_drop(vnet_session *s, const char *name)
{
    // Drops of several message types share one session counter, so the log appears on drop 1, 64,
    // 128 and so on across those types together, and the name shown is that of the message which
    // hit the step.
    ++s->rb_dropped;
    if (s->rb_dropped == 1 || s->rb_dropped % 64 == 0)
        fprintf(stderr,
                "vorel_net: %s dropped -- episode-control queue full (%d entries, %u dropped this session); the host "
                "is not draining rb_* messages between pumps\n",
                name, 32, s->rb_dropped);
}

// Makes room for an entry of the given epoch: evicts older-epoch entries from the front
// while the queue is full. 1 when there is room.
template <typename Q>
int make_room(Q &q, uint32_t epoch)
{
    // Eviction stops at the first front entry that is of the same or a newer epoch. With a full
    // queue whose front is epoch 5, a message of epoch 6 pushes it out, while one of epoch 5 or 4
    // is refused and the caller counts a drop.
    while (q.count == Q::capacity && older_epoch(q.at(0).epoch, epoch))
        q.pop(nullptr);
    return q.count < Q::capacity;
}

// Accepts a null session and reports it as not running, so the send functions need no null check
// of their own before reading s->cfg.
int running(const vnet_session *s) { return s && s->link_state == 3; }

// Turns an encoder result into the return value of the send functions. A negative length means
// nothing was encoded and nothing goes out; 0 means the datagram was handed to the session, not
// that a peer received it.
int send_encoded(vnet_session *s, const uint8_t *buf, int n)
{
    if (n < 0)
        return -1;
    vnet_session_send_datagram(s, buf, n);
    return 0;
}

// The shift needs a slot from 0 to 31; vnet_session_profiles_begin admits no local slot above 7.
uint32_t wanted_remote(const vnet_profiles &p, int local) { return p.wanted & ~(1u << local); }

// Failure is sticky: nothing here resets the mark, and vnet_session_profiles_begin refuses an
// active negotiation. From then on the pump stays silent, the status is -1 and
// vnet_profiles_blocking keeps returning true.
void profiles_fail(vnet_session *s) { s->profiles.failed = 1; }

// Computes the common level and a digest of all the inputs, once every wanted profile is present.
// Each peer runs the same calculation on its own copies, so equal inputs give equal results and
// the choice message merely has to confirm them.
void profiles_choose(vnet_session *s)
{
    vnet_profiles &p = s->profiles;
    // chosen_valid makes the choice final; a later call cannot replace a level that peers may
    // already have agreed to.
    if (p.failed || p.chosen_valid || (p.have & p.wanted) != p.wanted)
        return;
    // Word 2 of a profile is a bit mask of supported levels, and ANDing the masks leaves what
    // every wanted slot supports. Bit 0 is mandatory, so its absence ends the negotiation.
    uint32_t common = VNET_NONE32;
    for (int i = 0; i < 8; ++i)
        if (p.wanted & (1u << i))
            common &= p.prof[i].p[2];
    if (!(common & 1u)) {
        profiles_fail(s);
        return;
    }
    // Takes the highest common bit above bit 0 and falls back to level 0. Masks 0b1011 and 0b0111
    // share 0b0011, so the level is 1; masks 0b1001 and 0b0011 share bit 0 alone, so it is 0.
    uint32_t level = 0;
    for (int b = 31; b >= 1; --b) {
        if (common & (1u << b)) {
            level = (uint32_t)b;
            break;
        }
    }
    // Room for the worst case: three leading words, eight slots with an index and four profile
    // words each, and the level, which is 44 words or 176 bytes.
    uint8_t words[4 * (3 + 8 * 5 + 1)];
    size_t n = 0;
    // Writes each word low byte first by shifting, so the hashed bytes do not depend on the byte
    // order of the machine.
    auto put = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            words[n++] = (uint8_t)(v >> (8 * k));
    };
    put(p.value);
    put(s->cfg.seat_count);
    put(p.wanted);
    // Slots are hashed in ascending order together with their index. The order in which profiles
    // arrived therefore cannot change the digest, and the same profile in another slot does change
    // it.
    for (int i = 0; i < 8; ++i) {
        if (!(p.wanted & (1u << i)))
            continue;
        put((uint32_t)i);
        for (int k = 0; k < 4; ++k)
            put(p.prof[i].p[k]);
    }
    put(level);
    p.chosen = level;
    p.digest = pl_fnv1a32(words, n);
    p.chosen_valid = 1;
    // The local slot agrees with its own result at once; the other bits are added as matching
    // choice messages arrive.
    p.agree = 1u << s->cfg.local_slot;
    p.dirty = 1;
}

// Handles both negotiation operations. Messages from slots that take no part are ignored, whereas
// a contradiction from a wanted slot fails the whole negotiation.
void profiles_on_sync(vnet_session *s, const vnet_proto_msg *m)
{
    vnet_profiles &p = s->profiles;
    int from = m->slot;
    if (!p.active || p.failed || from >= 8 || from == s->cfg.local_slot || !(p.wanted & (1u << from)))
        return;
    // The epoch field carries the negotiation value here, so peers started with different values
    // fail instead of comparing unrelated profiles.
    if (m->rb_epoch != p.value || m->flags != 0) {
        profiles_fail(s);
        return;
    }
    if (m->op == kOpProfile) {
        // The fourth profile word travels in the 8-bit seat field, which is why
        // vnet_session_profiles_begin refuses 256 and above: a truncated copy would give the peers
        // different digests.
        vnet_profile got = {{m->tick_a, m->tick_b, m->tick_c, m->seat}};
        if (!(got.p[2] & 1u)) {
            profiles_fail(s);
            return;
        }
        // Profiles are resent until acknowledged, so an identical repeat is normal and ignored. A
        // changed one fails, because the level may already rest on the first.
        if (p.have & (1u << from)) {
            if (memcmp(&got, &p.prof[from], sizeof got) != 0)
                profiles_fail(s);
            return;
        }
        // The profile is stored before its have bit and before profiles_choose runs, since the
        // last missing profile triggers the choice right there.
        p.prof[from] = got;
        p.have |= 1u << from;
        p.dirty = 1;
        profiles_choose(s);
        return;
    }
    // Operation 8: the sender's choice.
    if ((p.have & p.wanted) != p.wanted || !p.chosen_valid)
        return;
    // The third word is the sender's agree mask. It must contain the sender's own bit and no slot
    // outside the wanted set, and level and digest must equal the local ones.
    uint32_t agree = m->tick_c;
    if (m->tick_a != p.chosen || m->tick_b != p.digest || m->seat != 0 || !(agree & (1u << from)) ||
        (agree & ~p.wanted)) {
        profiles_fail(s);
        return;
    }
    // A newly agreeing slot widens the local agree mask, so the next pump sends it without waiting
    // for the interval.
    if (!(p.agree & (1u << from)))
        p.dirty = 1;
    p.agree |= 1u << from;
    // Our bit in the sender's mask proves that our choice reached it. This is tracked apart from
    // agree: agree decides when the negotiation is settled, acked decides when the periodic
    // resends stop.
    if (agree & (1u << s->cfg.local_slot))
        p.acked |= 1u << from;
}

} // namespace

// Empties the six rollback queues and forgets the last sender. The serial queue q_sio, pending
// mod-set texts, the drop counter, the peer slot and the profile negotiation are left alone.
void vnet_queues_clear_rollback(vnet_session *s)
{
    s->q_commit.clear();
    s->q_sync.clear();
    s->q_seal.clear();
    s->q_base.clear();
    s->q_post.clear();
    s->q_resolved.clear();
    s->last_take_from = -1;
}

// Files one decoded message. The session's own slot is ignored, and a configured rollback peer
// limits RB_SYNC, RB_BASELINE and RB_POST to that slot; the other types are taken from further
// slots too.
void vnet_queues_on_message(vnet_session *s, const vnet_proto_msg *m)
{
    int from = m->slot;
    if (from == s->wire_slot)
        return;
    int peer_ok = s->rb_peer_slot < 0 || from == s->rb_peer_slot;
    switch (m->type) {
    case VNET_MSG_RB_SYNC: {
        // Negotiation messages branch off before the peer filter, because every wanted slot takes
        // part and not just the rollback peer.
        if (m->op == kOpProfile || m->op == kOpProfileChoice) {
            profiles_on_sync(s, m);
            return;
        }
        if (!peer_ok)
            return;
        vnet_q_sync e = {from, m->rb_epoch, m->tick_a, m->tick_b, m->tick_c, m->seat, m->op, m->flags};
        // Field by field: the record's padding bytes hold whatever the stack had.
        for (int i = 0; i < s->q_sync.count; ++i) {
            const vnet_q_sync &q = s->q_sync.at(i);
            if (q.from == e.from && q.epoch == e.epoch && q.a == e.a && q.b == e.b && q.c == e.c && q.seat == e.seat &&
                q.op == e.op && q.flags == e.flags)
                return;
        }
        // There is no eviction by epoch here: when the queue is full the new message is dropped,
        // even if older epochs are waiting.
        if (!s->q_sync.push(e))
            count_drop(s, "RB_SYNC");
        return;
    }
    case VNET_MSG_RB_SEAL_ROWS: {
        // The span, seat, first index and count identify a batch; the rows themselves are not
        // compared. The first copy queued stays and a repeat is discarded.
        for (int i = 0; i < s->q_seal.count; ++i) {
            const vnet_q_seal &q = s->q_seal.at(i);
            if (q.from == from && q.epoch == m->rb_epoch && q.first == m->span_first && q.last == m->span_last &&
                q.seat == m->seat && q.index == m->first_index && q.count == m->seal_count)
                return;
        }
        if (!make_room(s->q_seal, m->rb_epoch)) {
            count_drop(s, "RB_SEAL_ROWS");
            return;
        }
        vnet_q_seal e;
        memset(&e, 0, sizeof e);
        e.from = from;
        e.epoch = m->rb_epoch;
        e.first = m->span_first;
        e.last = m->span_last;
        e.index = m->first_index;
        e.seat = m->seat;
        e.count = m->seal_count;
        // Copies the whole fixed-size array whatever the count is; takers read just the first
        // count rows.
        memcpy(e.rows, m->seal_rows, sizeof e.rows);
        s->q_seal.push(e);
        return;
    }
    case VNET_MSG_RB_BASELINE: {
        if (!peer_ok)
            return;
        for (int i = 0; i < s->q_base.count; ++i) {
            vnet_q_base &q = s->q_base.at(i);
            if (q.from == from && q.epoch == m->rb_epoch && q.load_tick == m->load_tick) {
                // A repeat for the same sender, epoch and load tick updates the queued digests in
                // place, so the newest values win and the entry keeps its position.
                memcpy(q.d, m->digests, sizeof q.d);
                return;
            }
        }
        if (!make_room(s->q_base, m->rb_epoch)) {
            count_drop(s, "RB_BASELINE");
            return;
        }
        vnet_q_base e = {from, m->rb_epoch, m->load_tick, {m->digests[0], m->digests[1], m->digests[2], m->digests[3]}};
        s->q_base.push(e);
        return;
    }
    case VNET_MSG_RB_POST: {
        if (!peer_ok)
            return;
        for (int i = 0; i < s->q_post.count; ++i) {
            // Same rule as for baselines, keyed by the target tick: a repeat replaces the digest,
            // value and flag of the waiting entry.
            vnet_q_post &q = s->q_post.at(i);
            if (q.from == from && q.epoch == m->rb_epoch && q.target == m->target_tick) {
                q.digest = m->digest;
                q.value = m->value2;
                q.flag = m->post_flag ? 1 : 0;
                return;
            }
        }
        if (!make_room(s->q_post, m->rb_epoch)) {
            count_drop(s, "RB_POST");
            return;
        }
        vnet_q_post e = {from, m->rb_epoch, m->target_tick, m->digest, m->value2, (uint8_t)(m->post_flag ? 1 : 0)};
        s->q_post.push(e);
        return;
    }
    case VNET_MSG_RB_FRAME_COMMIT:
        // Frame commits go in without a duplicate check and are not counted as drops.
        s->q_commit.push_overwrite(vnet_q_commit{from, m->tick, m->digest});
        return;
    case VNET_MSG_RB_RESOLVED: {
        for (int i = 0; i < s->q_resolved.count; ++i) {
            vnet_q_resolved &q = s->q_resolved.at(i);
            if (q.from == from) {
                // Holds one entry per sender with its newest tick. The signed difference survives
                // wraparound: tick 5 after 0xFFFFFFFE is 7 ahead and replaces it, while a late
                // older tick changes nothing.
                if ((int32_t)(m->tick - q.tick) > 0)
                    q.tick = m->tick;
                return;
            }
        }
        if (!s->q_resolved.push(vnet_q_resolved{from, m->tick}))
            count_drop(s, "RB_RESOLVED");
        return;
    }
    case VNET_MSG_SIO_MULTI_XFER:
        s->q_sio.push_overwrite(vnet_q_sio{from, m->sio_a, m->sio_b, m->sio_c, m->sio_d});
        return;
    case VNET_MSG_MODSET:
        if (from != 0)
            return; // the host announces the mod set
        // The extra byte is the terminator, which vnet_session_take_modset needs for strlen. One
        // text is held, so a newer announcement replaces one not yet taken.
        memcpy(s->modset_text, m->text, (size_t)m->text_length + 1);
        s->modset_pending = 1;
        return;
    case VNET_MSG_MODSET_ACK:
        // The slot indexes the per-slot arrays and a mask bit, so values from 8 up must stop here.
        // Each slot keeps its latest acknowledgement.
        if (from >= 8)
            return;
        s->modset_ack_code[from] = m->code;
        memcpy(s->modset_ack_text[from], m->text, (size_t)m->text_length + 1);
        s->modset_ack_pending |= 1u << from;
        return;
    default:
        return;
    }
}

// ---- Sending --------------------------------------------------------------------------------

int vnet_session_send_rb_sync(vnet_session *s, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c, uint8_t seat,
                              uint8_t op, uint8_t flags)
{
    if (!running(s))
        return -1;
    uint8_t buf[64];
    return send_encoded(s, buf,
                        vnet_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, seat,
                                                  op, flags, epoch, a, b, c));
}

int vnet_session_send_rb_seal_rows(vnet_session *s, uint32_t epoch, uint32_t span_first, uint32_t span_last,
                                   uint8_t seat, uint32_t first_index, const vnet_proto_seal_row *rows, int count)
{
    // The row count goes to the encoder unchecked by this function; a negative encoder result
    // comes back as -1.
    if (!running(s) || !rows)
        return -1;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    return send_encoded(s, buf,
                        vnet_proto_encode_rb_seal_rows(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                       seat, epoch, span_first, span_last, first_index, rows, count));
}

int vnet_session_send_rb_baseline(vnet_session *s, uint32_t epoch, uint32_t load_tick, uint32_t d0, uint32_t d1,
                                  uint32_t d2, uint32_t d3)
{
    if (!running(s))
        return -1;
    uint32_t d[4] = {d0, d1, d2, d3};
    uint8_t buf[64];
    return send_encoded(s, buf,
                        vnet_proto_encode_rb_baseline(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                      epoch, load_tick, d));
}

int vnet_session_send_rb_post(vnet_session *s, uint32_t epoch, uint32_t target_tick, uint32_t digest, uint32_t value,
                              int flag)
{
    if (!running(s))
        return -1;
    uint8_t buf[64];
    return send_encoded(s, buf,
                        vnet_proto_encode_rb_post(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, flag,
                                                  epoch, target_tick, digest, value));
}

int vnet_session_send_rb_frame_commit(vnet_session *s, uint32_t tick, uint32_t digest)
{
    if (!running(s))
        return -1;
    uint8_t buf[64];
    return send_encoded(s, buf,
                        vnet_proto_encode_rb_frame_commit(buf, sizeof buf, s->cfg.magic, s->cfg.session_id,
                                                          s->wire_slot, tick, digest));
}

int vnet_session_send_rb_resolved(vnet_session *s, uint32_t tick)
{
    if (!running(s))
        return -1;
    uint8_t buf[64];
    return send_encoded(
        s, buf, vnet_proto_encode_rb_resolved(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, tick));
}

int vnet_session_send_modset(vnet_session *s, const char *text)
{
    if (!running(s) || !text)
        return -1;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    return send_encoded(s, buf,
                        vnet_proto_encode_modset(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, text));
}

int vnet_session_send_modset_ack(vnet_session *s, uint8_t code, const char *text)
{
    if (!running(s))
        return -1;
    // An acknowledgement has to fit in 256 bytes with its header, far less than the full datagram
    // a mod-set announcement may use.
    uint8_t buf[256];
    return send_encoded(
        s, buf,
        vnet_proto_encode_modset_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, code, text));
}

int vnet_session_send_sio_multi_xfer(vnet_session *s, uint8_t a, uint32_t b, uint16_t c, uint16_t d)
{
    // Allowed in link state 2 as well as 3, unlike the other sends, which is why it does not use
    // running(). It also needs a transport.
    if (!s || (s->link_state != 2 && s->link_state != 3) || s->transport.mode == VNET_TRANSPORT_NONE)
        return -1;
    uint8_t buf[64];
    int n =
        vnet_proto_encode_sio_multi_xfer(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, a, b, c, d);
    if (n < 0)
        return -1;
    // The same datagram goes out twice, so the loss of one copy still leaves the other.
    vnet_session_send_datagram(s, buf, n);
    vnet_session_send_datagram(s, buf, n);
    return 0;
}

// ---- Taking -----------------------------------------------------------------------------------

int vnet_session_take_rb_sync(vnet_session *s, uint32_t *epoch, uint32_t *a, uint32_t *b, uint32_t *c, uint8_t *seat,
                              uint8_t *op, uint8_t *flags)
{
    vnet_q_sync e;
    // Taking removes the entry even if every output pointer is null. As in the other takes, 0
    // means a null session or an empty queue and leaves the outputs and last_take_from untouched.
    if (!s || !s->q_sync.pop(&e))
        return 0;
    if (epoch)
        *epoch = e.epoch;
    if (a)
        *a = e.a;
    if (b)
        *b = e.b;
    if (c)
        *c = e.c;
    if (seat)
        *seat = e.seat;
    if (op)
        *op = e.op;
    if (flags)
        *flags = e.flags;
    s->last_take_from = e.from;
    return 1;
}

int vnet_session_take_rb_seal_rows(vnet_session *s, uint32_t *epoch, uint32_t *span_first, uint32_t *span_last,
                                   uint8_t *seat, uint32_t *first_index, vnet_proto_seal_row *rows, int *count)
{
    // The entry holds a full array of rows, so it lives in per-thread storage instead of on the
    // stack. Nothing points into it after the return, because the rows are copied out.
    static thread_local vnet_q_seal e;
    if (!s || !s->q_seal.pop(&e))
        return 0;
    if (epoch)
        *epoch = e.epoch;
    if (span_first)
        *span_first = e.first;
    if (span_last)
        *span_last = e.last;
    if (seat)
        *seat = e.seat;
    if (first_index)
        *first_index = e.index;
    if (count)
        *count = e.count;
    // The caller's array must have room for the largest batch, since the count is not known before
    // the entry is popped.
    if (rows) {
        for (int i = 0; i < e.count; ++i) {
            vnet_proto_seal_row r;
            vnet_proto_seal_row_read(e.rows[i], &r);
            vnet_proto_seal_row &out = rows[i];
            // The tick is rebuilt from the batch's first index: index 100 with three rows gives
            // ticks 100, 101 and 102.
            out.tick = e.index + (uint32_t)i;
            out.buttons = r.buttons;
            out.stick_x = r.stick_x;
            out.stick_y = r.stick_y;
            out.predicted = r.predicted;
            out.present = r.present;
            out.mode = r.mode;
            out.aux[0] = r.aux[0];
            out.aux[1] = r.aux[1];
        }
    }
    s->last_take_from = e.from;
    return 1;
}

int vnet_session_take_rb_baseline(vnet_session *s, uint32_t *epoch, uint32_t *load_tick, uint32_t digests[4])
{
    vnet_q_base e;
    if (!s || !s->q_base.pop(&e))
        return 0;
    if (epoch)
        *epoch = e.epoch;
    if (load_tick)
        *load_tick = e.load_tick;
    if (digests)
        memcpy(digests, e.d, sizeof e.d);
    s->last_take_from = e.from;
    return 1;
}

int vnet_session_take_rb_post(vnet_session *s, uint32_t *epoch, uint32_t *target_tick, uint32_t *digest,
                              uint32_t *value, int *flag)
{
    vnet_q_post e;
    if (!s || !s->q_post.pop(&e))
        return 0;
    if (epoch)
        *epoch = e.epoch;
    if (target_tick)
        *target_tick = e.target;
    if (digest)
        *digest = e.digest;
    if (value)
        *value = e.value;
    if (flag)
        *flag = e.flag;
    s->last_take_from = e.from;
    return 1;
}

int vnet_session_take_rb_frame_commit(vnet_session *s, uint32_t *tick, uint32_t *digest)
{
    vnet_q_commit e;
    if (!s || !s->q_commit.pop(&e))
        return 0;
    if (tick)
        *tick = e.tick;
    if (digest)
        *digest = e.digest;
    s->last_take_from = e.from;
    return 1;
}

int vnet_session_take_rb_resolved(vnet_session *s, uint32_t *tick)
{
    vnet_q_resolved e;
    if (!s || !s->q_resolved.pop(&e))
        return 0;
    if (tick)
        *tick = e.tick;
    s->last_take_from = e.from;
    return 1;
}

int vnet_session_take_modset(vnet_session *s, char *buffer, size_t size)
{
    if (!s || !s->modset_pending)
        return 0;
    // The pending mark is cleared before the buffer is checked, so the buffer must already hold
    // the text plus its terminator when the call is made.
    s->modset_pending = 0;
    size_t n = strlen(s->modset_text);
    if (!buffer || n + 1 > size)
        return 0;
    memcpy(buffer, s->modset_text, n + 1);
    s->last_take_from = 0; // only the host's slot is taken
    return 1;
}

int vnet_session_take_modset_ack(vnet_session *s, uint8_t *code, char *buffer, size_t size)
{
    if (!s || !s->modset_ack_pending)
        return 0;
    int slot = 0;
    // Serves the lowest pending slot first. The loop ends because the mask was just found to be
    // nonzero.
    while (!(s->modset_ack_pending & (1u << slot)))
        ++slot;
    s->modset_ack_pending &= ~(1u << slot);
    if (code)
        *code = s->modset_ack_code[slot];
    if (buffer && size > 0) {
        size_t n = strlen(s->modset_ack_text[slot]);
        // Long texts are cut to fit and still terminated: 12 characters into a buffer of 8 leave 7
        // and the zero.
        if (n > size - 1)
            n = size - 1;
        memcpy(buffer, s->modset_ack_text[slot], n);
        buffer[n] = 0;
    }
    s->last_take_from = slot;
    return 1;
}

// Unlike the rb takes, this does not update last_take_from, so the sender of a polled transfer is
// not reported.
int vnet_session_poll_sio_multi_xfer(vnet_session *s, uint8_t *a, uint32_t *b, uint16_t *c, uint16_t *d)
{
    vnet_q_sio e;
    if (!s || !s->q_sio.pop(&e))
        return 0;
    if (a)
        *a = e.a;
    if (b)
        *b = e.b;
    if (c)
        *c = e.c;
    if (d)
        *d = e.d;
    return 1;
}

// Describes the latest successful take, so read it before the next one. It is -1 for a null
// session or after the rollback queues were cleared.
int vnet_session_rb_last_take_from(const vnet_session *s) { return s ? s->last_take_from : -1; }
uint32_t vnet_session_rb_ctrl_dropped(const vnet_session *s) { return s ? s->rb_dropped : 0; }

void vnet_session_set_rb_peer_slot(vnet_session *s, int slot)
{
    if (s)
        s->rb_peer_slot = slot < 0 ? -1 : slot;
}

// ---- Profile negotiation -----------------------------------------------------------------------

int vnet_session_profiles_begin(vnet_session *s, uint32_t value, const vnet_profile *profile)
{
    // One negotiation per session: a second call is refused while the first is active, even after
    // it failed. Zero is not a valid negotiation value, and observers take no part.
    if (!s || !profile || value == 0 || s->profiles.active || s->observer)
        return -1;
    int local = s->cfg.local_slot;
    if (local > 7 || local >= s->cfg.seat_count || !(s->mask & (1u << local)))
        return -1;
    // Must run before the link starts and before the first tick, so that vnet_profiles_blocking
    // can hold from the beginning.
    if (s->link_state != 0 || s->tick != 0)
        return -1;
    if (!(profile->p[2] & 1u) || profile->p[3] >= 256)
        return -1;
    vnet_profiles &p = s->profiles;
    memset(&p, 0, sizeof p);
    p.active = 1;
    p.value = value;
    // Limits the slots to configured seats: 4 seats give 0x0F. From 8 seats up the mask is fixed
    // at 0xFF, the range that the profile array covers.
    p.wanted = s->mask & (s->cfg.seat_count >= 8 ? 0xFFu : ((1u << s->cfg.seat_count) - 1u));
    p.prof[local] = *profile;
    p.have = 1u << local;
    p.dirty = 1;
    // If the local slot is the only one wanted, the choice is complete here and the negotiation
    // does not block.
    profiles_choose(s);
    return 0;
}

// Sends the local profile and, once made, the local choice. A change goes out on the next call;
// otherwise both repeat every 100 ms while some remote slot has not acknowledged our choice.
void vnet_profiles_pump(vnet_session *s)
{
    vnet_profiles &p = s->profiles;
    if (!p.active || p.failed || s->link_state != 3)
        return;
    uint64_t now = vnet_session_now(s);
    int local = s->cfg.local_slot;
    uint32_t remote = wanted_remote(p, local);
    int periodic = (p.acked & remote) != remote && now - p.last_send_ms >= 100;
    if (!p.dirty && !periodic)
        return;
    const vnet_profile &own = p.prof[local];
    // The profile goes before the choice, because a receiver ignores a choice until it holds every
    // wanted profile.
    vnet_session_send_rb_sync(s, p.value, own.p[0], own.p[1], own.p[2], (uint8_t)own.p[3], kOpProfile, 0);
    if (p.chosen_valid)
        vnet_session_send_rb_sync(s, p.value, p.chosen, p.digest, p.agree, 0, kOpProfileChoice, 0);
    p.dirty = 0;
    p.last_send_ms = now;
}

// Without an active negotiation nothing is blocked. A failed one blocks for good, so the session
// cannot go on with peers that disagree.
int vnet_profiles_blocking(const vnet_session *s)
{
    const vnet_profiles &p = s->profiles;
    return p.active && (p.failed || (p.agree & p.wanted) != p.wanted);
}

// Returns -1 when inactive or failed, 0 while slots are still missing, and 1 once settled; the
// outputs are written in the last case alone.
int vnet_session_profiles_status(const vnet_session *s, uint32_t *chosen, uint32_t *digest)
{
    if (!s || !s->profiles.active || s->profiles.failed)
        return -1;
    const vnet_profiles &p = s->profiles;
    if (!p.chosen_valid || (p.agree & p.wanted) != p.wanted)
        return 0;
    if (chosen)
        *chosen = p.chosen;
    if (digest)
        *digest = p.digest;
    return 1;
}

// Also answers for the local slot, whose profile is stored when the negotiation begins. It does
// not wait for the choice.
int vnet_session_profiles_peer(const vnet_session *s, int slot, vnet_profile *out)
{
    if (!s || slot < 0 || slot > 7 || !s->profiles.active || !(s->profiles.have & (1u << slot)))
        return 0;
    if (out)
        *out = s->profiles.prof[slot];
    return 1;
}
