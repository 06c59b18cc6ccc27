// State transfer: one image of up to 8 MiB from the host to the guests (kind 5: from a
// guest to the host) in STATE_CHUNKs with cumulative STATE_ACKs, and the state probe.
#include "net/link/vnet_session_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Moves one large memory image between peers over datagrams, and lets the host first ask whether
// guests already hold it. vnet_session_state_begin copies the image and announces it; the receiver
// allocates a buffer in on_begin, fills it in on_chunk and acknowledges the contiguous byte count,
// which on_ack uses to advance the window. Both sides then collect the result with a take-ready
// call and must release it with a finish call. Probes run through a single shared record,
// s->probe. s->xfer_active sums up whether a transfer or a sized probe is still open and is
// recomputed whenever one ends.
constexpr uint32_t kWindow = 0x40000; // bytes in flight beyond the slowest receiver
// At 1120 bytes per chunk a burst is 143360 bytes, so filling the 262144-byte window takes at
// least two drives.
constexpr uint32_t kBurst = 128;      // chunks per drive
constexpr uint32_t kTimeoutMs = 40;   // silence before go-back-N
constexpr uint32_t kBeginRepeatMs = 40;

// Builds the mask of slots that must acknowledge. Kind 5 goes to the host in slot 0; other kinds
// go to the rollback peer if one is set, or else to every present seat but our own. Four seats,
// all present, with local slot 0 give 0b1110. A result of 0 means there is nobody to send to.
uint32_t default_receivers(const vnet_session *s, uint8_t kind)
{
    if (kind == 5)
        return 1u;
    uint32_t below = s->cfg.seat_count >= 8 ? 0xFFu : ((1u << s->cfg.seat_count) - 1u);
    int local = s->cfg.local_slot;
    if (s->rb_peer_slot == -1) {
        uint32_t m = s->mask & below;
        if (local < 8)
            m &= ~(1u << local);
        return m;
    }
    int p = s->rb_peer_slot;
    if (p >= 0 && p < 8 && p != local && p < s->cfg.seat_count && (s->mask & (1u << p)))
        return 1u << p;
    return 0;
}

// Messages of the transfer types are taken only from the rollback peer while one is set.
int sender_allowed(const vnet_session *s, int slot)
{
    // Slots above 7 must not pass, because the handlers use the slot directly as an array index
    // and a shift count.
    if (slot == s->wire_slot || slot > 7)
        return 0;
    return s->rb_peer_slot < 0 || slot == s->rb_peer_slot;
}

void send_begin(vnet_session *s)
{
    uint8_t buf[64];
    int n = vnet_proto_encode_state_begin(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->out.kind,
                                          s->out.flag, s->out.id, s->out.size, s->out.checksum);
    if (n > 0)
        vnet_session_send_datagram(s, buf, n);
    // Stamped even when encoding fails, so retries in vnet_state_drive_sender keep their spacing.
    s->out.last_begin_ms = vnet_session_now(s);
}

// The acked value is cumulative: it says that every byte below it has arrived, so a later
// acknowledgement makes up for a lost earlier one.
void send_ack(vnet_session *s, uint32_t id, uint32_t acked)
{
    uint8_t buf[64];
    int n = vnet_proto_encode_state_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, id, acked);
    if (n > 0)
        vnet_session_send_datagram(s, buf, n);
}

// byte13 depends on the type: the mask of slots that have replied for a probe, the have answer for
// a reply, and unused for a done message. The done message reads the done fields, since the live
// record may be cleared by the time it has to be repeated.
void send_probe_kind(vnet_session *s, uint16_t type, uint8_t byte13)
{
    uint8_t buf[64];
    const vnet_probe &p = s->probe;
    int n = -1;
    if (type == VNET_MSG_STATE_PROBE)
        n = vnet_proto_encode_state_probe_ex(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, p.kind,
                                             p.flag, byte13, p.size, p.checksum);
    else if (type == VNET_MSG_STATE_PROBE_REPLY)
        n = vnet_proto_encode_state_probe_reply(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, p.kind,
                                                p.flag, byte13, p.size, p.checksum);
    else
        n = vnet_proto_encode_state_probe_done(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                               s->probe.done_kind, s->probe.done_flag, s->probe.done_size,
                                               s->probe.done_checksum);
    if (n > 0)
        vnet_session_send_datagram(s, buf, n);
    s->probe.last_send_ms = vnet_session_now(s);
}

// Starts from the image size, so with no receivers left the result is the full size and check_done
// treats the transfer as finished.
uint32_t least_ack(const vnet_session *s)
{
    uint32_t a = s->out.size;
    for (int i = 0; i < 8; ++i)
        if ((s->out.receivers & (1u << i)) && s->out.acked[i] < a)
            a = s->out.acked[i];
    return a;
}

// Marks the transfer as delivered but keeps the image, which stays readable until a finish call
// frees it.
void check_done(vnet_session *s)
{
    if (s->out.active && !s->out.done && least_ack(s) >= s->out.size) {
        s->out.done = 1;
        vnet_state_recompute_active(s);
    }
}

// Zeroing the record clears the receivers and acknowledgements along with the pointer, so a second
// call is harmless: free accepts null.
void free_out(vnet_session *s)
{
    free(s->out.data);
    memset(&s->out, 0, sizeof s->out);
}

// Leaves s->last_in alone, which is how repeats of a finished transfer are still recognised.
void free_in(vnet_session *s, int slot)
{
    free(s->in[slot].data);
    memset(&s->in[slot], 0, sizeof s->in[slot]);
}

// Clears the live probe but keeps the done fields, so the host can still answer a late reply to a
// probe it has already finished.
void clear_probe_record(vnet_session *s)
{
    int done_valid = s->probe.done_valid;
    uint8_t dk = s->probe.done_kind, df = s->probe.done_flag;
    uint32_t ds = s->probe.done_size, dc = s->probe.done_checksum;
    memset(&s->probe, 0, sizeof s->probe);
    s->probe.done_valid = done_valid;
    s->probe.done_kind = dk;
    s->probe.done_flag = df;
    s->probe.done_size = ds;
    s->probe.done_checksum = dc;
}

void progress_line(vnet_session *s, uint32_t a, int force)
{
    uint64_t now = vnet_session_now(s);
    // Prints when the lowest acknowledged count has changed, or every 500 ms while it stands
    // still.
    if (!force && s->out.progress_logged && a == s->out.last_progress_value && now - s->out.last_progress_ms < 500)
        return;
    uint64_t elapsed = now > s->out.start_ms ? now - s->out.start_ms : 0;
    // The product needs 64 bits, since 8 MiB times 1000 exceeds 32. For example, 1048576 bytes in
    // 500 ms come out as 2048 KiB/s; an elapsed time of 0 gives 0 instead of a division by zero.
    uint32_t rate = elapsed ? (uint32_t)((uint64_t)a * 1000u / elapsed / 1024u) : 0;
    int receivers = 0, done = 0;
    for (int i = 0; i < 8; ++i) {
        if (s->out.receivers & (1u << i)) {
            ++receivers;
            done += s->out.acked[i] >= s->out.size;
        }
    }
    char extra[64] = "";
    if (receivers > 1)
        snprintf(extra, sizeof extra, " rcv_done=%d/%d mask=0x%02x", done, receivers, s->out.receivers);
    fprintf(stderr, "vnet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n", s->out.id,
            (unsigned)s->out.kind, a, s->out.size, rate, s->out.window, s->out.burst, s->out.timeout_ms, "", extra);
    s->out.progress_logged = 1;
    s->out.last_progress_value = a;
    s->out.last_progress_ms = now;
}

// Tells whether an id is older than the last accepted one, counting modulo the id range: 24 bits
// if both are guest ids, 30 bits otherwise. Last 5 and id 3 give a distance of 2^30 - 2, in the
// upper half, so id 3 is behind. Guest counters 0xFFFFFF and then 1 give a distance of 2, so the
// second is newer despite the wrap.
int id_behind(uint32_t last, uint32_t id)
{
    const uint32_t guest_bit = 1u << 30;
    uint32_t modulus = ((last & guest_bit) && (id & guest_bit)) ? (1u << 24) : (1u << 30);
    uint32_t distance = (id - last) & (modulus - 1);
    return distance >= modulus / 2;
}

int chunk_bit(const vnet_in_xfer &in, uint32_t index) { return (in.bitmap[index / 8] >> (index % 8)) & 1; }

void on_begin(vnet_session *s, const vnet_proto_msg *m)
{
    int slot = m->slot;
    // Direction check: kind 5 is accepted by the host from a guest seat, and the other kinds up to
    // 6 by a guest from slot 0.
    if (m->kind == 5) {
        if (!s->is_host || slot == 0 || slot >= s->cfg.seat_count)
            return;
    } else {
        if (m->kind > 6 || s->is_host || slot != 0)
            return;
    }
    if (m->size < 1 || m->size > VNET_STATE_MAX_SIZE || m->xfer_id == 0)
        return;
    vnet_last_accepted &last = s->last_in[slot];
    // A known id is a repeated BEGIN, not a new transfer. It is acknowledged with the current
    // progress, or with the full size if the image was already taken, and must not reset the
    // buffer. The same id with different details is ignored.
    if (last.valid && last.id == m->xfer_id) {
        if (last.size == m->size && last.checksum == m->checksum && last.kind == m->kind && last.flag == m->flag) {
            if (last.taken)
                send_ack(s, m->xfer_id, m->size);
            else if (s->in[slot].active && s->in[slot].id == m->xfer_id)
                send_ack(s, m->xfer_id, s->in[slot].contiguous);
        }
        return;
    }
    // Delayed BEGINs of older transfers must not replace a newer one.
    if (last.valid && id_behind(last.id, m->xfer_id))
        return;
    // A new transfer from this slot.
    if (s->probe.active && (!s->probe.asker || s->probe.expected == (1u << slot))) {
        // Reached when this side is answering a probe, or is asking this slot alone. A probe that
        // also asks other slots stays open.
        clear_probe_record(s);
    }
    // An outbound transfer meant for this slot alone ends here, and a pointer obtained for it from
    // a take-ready call becomes invalid. One with further receivers carries on.
    if (s->out.active && s->out.receivers == (1u << slot))
        free_out(s);
    free_in(s, slot);
    uint8_t *data = (uint8_t *)calloc(1, m->size);
    // last_in is not updated yet at this point, so the sender's next BEGIN counts as new and tries
    // the allocation again. The active flag is recomputed because the steps above may have ended a
    // probe or a transfer.
    if (!data) {
        vnet_state_recompute_active(s);
        return;
    }
    vnet_in_xfer &in = s->in[slot];
    in.active = 1;
    in.kind = m->kind;
    in.flag = m->flag;
    in.id = m->xfer_id;
    in.size = m->size;
    in.checksum = m->checksum;
    in.data = data;
    in.start_ms = vnet_session_now(s);
    last.valid = 1;
    last.id = m->xfer_id;
    last.size = m->size;
    last.checksum = m->checksum;
    last.kind = m->kind;
    last.flag = m->flag;
    // Set by release_in once the complete image has been released; until then repeats are answered
    // from the live buffer.
    last.taken = 0;
    last.taken_ack_ms = 0;
    s->xfer_active = 1;
    // Confirms the start with 0 bytes. on_ack counts advances alone, so the sender keeps repeating
    // BEGIN until data has been acknowledged.
    send_ack(s, in.id, 0);
    in.last_ack_ms = vnet_session_now(s);
    in.ack_sent = 1;
}

void on_chunk(vnet_session *s, const vnet_proto_msg *m)
{
    int slot = m->slot;
    vnet_in_xfer &in = s->in[slot];
    uint64_t now = vnet_session_now(s);
    if (in.active && in.id == m->xfer_id) {
        // Chunks for a complete image mean that the sender has not yet seen the final
        // acknowledgement. It is repeated, at most once every few milliseconds, so a burst does
        // not trigger one reply per chunk.
        if (in.complete) {
            if (now - in.last_ack_ms > 3) {
                send_ack(s, in.id, in.size);
                in.last_ack_ms = now;
            }
            return;
        }
        // Chunks are cut at multiples of 1120 bytes; anything else is not ours.
        if (m->offset >= in.size || m->offset % VNET_STATE_CHUNK_MAX != 0)
            return;
        // Each chunk must have exactly the length its offset implies, which also keeps the copy
        // inside the buffer. A 3000-byte image has chunks at 0, 1120 and 2240 with lengths 1120,
        // 1120 and 760. The offset check above keeps the subtraction from wrapping.
        uint32_t expect =
            in.size - m->offset < (uint32_t)VNET_STATE_CHUNK_MAX ? in.size - m->offset : (uint32_t)VNET_STATE_CHUNK_MAX;
        if (m->chunk_length != expect)
            return;
        memcpy(in.data + m->offset, m->chunk, m->chunk_length);
        uint32_t index = m->offset / VNET_STATE_CHUNK_MAX;
        in.bitmap[index / 8] |= (uint8_t)(1u << (index % 8));
        // Advances over chunks that arrived early. With chunks 0 and 2 of that image present the
        // count is 1120; when chunk 1 arrives it runs on to 2240 and is then clamped to 3000.
        while (in.contiguous < in.size && chunk_bit(in, in.contiguous / VNET_STATE_CHUNK_MAX)) {
            uint32_t next = in.contiguous + VNET_STATE_CHUNK_MAX;
            in.contiguous = next > in.size ? in.size : next;
        }
        int full = in.contiguous >= in.size;
        if (full) {
            if (vnet_proto_checksum(in.data, in.size) == in.checksum) {
                in.complete = 1;
                vnet_state_recompute_active(s);
            } else {
                // Damaged image: forget every chunk and fetch it again from the start.
                memset(in.bitmap, 0, sizeof in.bitmap);
                in.contiguous = 0;
            }
        }
        // The final state is acknowledged at once; in between, acknowledgements are spaced by more
        // than 3 ms, and being cumulative they lose nothing.
        if (full || !in.ack_sent || now - in.last_ack_ms > 3) {
            send_ack(s, in.id, in.contiguous);
            in.last_ack_ms = now;
            in.ack_sent = 1;
        }
        return;
    }
    vnet_last_accepted &last = s->last_in[slot];
    // The buffer is gone, but the sender may have missed the last acknowledgement. Without this
    // answer it would resend until dropped. Replies are at least 20 ms apart.
    if (last.valid && last.taken && last.id == m->xfer_id) {
        if (!last.taken_ack_ms || now - last.taken_ack_ms >= 20) {
            send_ack(s, last.id, last.size);
            // Zero means that no reply was sent yet, so a clock reading of 0 is stored as 1.
            last.taken_ack_ms = now ? now : 1;
        }
    }
}

void on_ack(vnet_session *s, const vnet_proto_msg *m)
{
    int slot = m->slot;
    if (!s->out.active || m->xfer_id != s->out.id || !(s->out.receivers & (1u << slot)))
        return;
    // Clamped to the image size, so the cursor and window arithmetic stay within the buffer.
    uint32_t v = m->acked > s->out.size ? s->out.size : m->acked;
    if (v <= s->out.acked[slot])
        return; // only an advance counts
    // The timestamp moves on progress alone; repeated or stale acknowledgements do not postpone
    // the timeout in vnet_state_drive_sender.
    s->out.acked[slot] = v;
    uint64_t now = vnet_session_now(s);
    s->out.ack_ms[slot] = now ? now : 1;
    check_done(s);
}

void on_probe(vnet_session *s, const vnet_proto_msg *m)
{
    int slot = m->slot;
    vnet_probe &p = s->probe;
    if (m->type == VNET_MSG_STATE_PROBE) {
        if (s->is_host || s->observer || slot != 0)
            return;
        // Our bit in the probe's mask means that the host already has our answer.
        if (s->cfg.local_slot < 8 && (m->probe_mask & (1u << s->cfg.local_slot)))
            return;
        // Kind, flag, size and checksum together identify a probe, as it has no id. A repeat gets
        // the earlier answer again, or is ignored while the application has not answered.
        int same = p.active && !p.asker && p.kind == m->kind && p.flag == m->flag && p.size == m->size &&
                   p.checksum == m->checksum;
        if (same && p.answered) {
            send_probe_kind(s, VNET_MSG_STATE_PROBE_REPLY, (uint8_t)p.answer);
            return;
        }
        if (same)
            return;
        // A new probe is not accepted while a transfer in either direction is unfinished. The host
        // repeats its probe, so a later copy can still get in.
        for (int i = 0; i < 8; ++i)
            if ((s->in[i].active && !s->in[i].complete) || (s->out.active && !s->out.done))
                return;
        clear_probe_record(s);
        p.active = 1;
        p.asker = 0;
        p.kind = m->kind;
        p.flag = m->flag;
        p.size = m->size;
        p.checksum = m->checksum;
        p.pending = 1;
        p.from_slot = slot;
        // Probes of size 0 do not raise the active flag, in line with vnet_state_recompute_active.
        if (p.size)
            s->xfer_active = 1;
        return;
    }
    if (m->type == VNET_MSG_STATE_PROBE_REPLY) {
        if (!s->is_host)
            return;
        if (p.active && p.asker && (p.expected & (1u << slot)) && p.kind == m->kind && p.flag == m->flag &&
            p.size == m->size && p.checksum == m->checksum) {
            // A later reply from the same slot overwrites its have bit, while the replied bit
            // stays set.
            p.replied |= 1u << slot;
            if (m->have)
                p.have |= 1u << slot;
            else
                p.have &= ~(1u << slot);
            return;
        }
        // The guest is still repeating its reply after the host finished the matching probe, so
        // its done message was probably lost and is sent again from the kept done fields.
        if (p.done_valid && m->have && p.done_kind == m->kind && p.done_flag == m->flag && p.done_size == m->size &&
            p.done_checksum == m->checksum)
            send_probe_kind(s, VNET_MSG_STATE_PROBE_DONE, 0);
        return;
    }
    // STATE_PROBE_DONE
    if (s->is_host || slot != 0)
        return;
    // Ends the guest's wait. A done message for another image, or one arriving when nothing waits,
    // has no effect.
    if (p.active && !p.asker && p.waiting_done && p.kind == m->kind && p.flag == m->flag && p.size == m->size &&
        p.checksum == m->checksum) {
        clear_probe_record(s);
        vnet_state_recompute_active(s);
    }
}

} // namespace

// Complete but unreleased images do not count, on either side; they are ready for collection, not
// in progress.
int vnet_state_transfer_in_progress(const vnet_session *s)
{
    if (s->out.active && !s->out.done)
        return 1;
    for (const vnet_in_xfer &in : s->in)
        if (in.active && !in.complete)
            return 1;
    return 0;
}

void vnet_state_recompute_active(vnet_session *s)
{
    int active = vnet_state_transfer_in_progress(s);
    const vnet_probe &p = s->probe;
    // A sized probe keeps the session active on the host until every expected slot has replied,
    // and on a guest until it has answered and, where required, received the done message.
    if (p.active && p.size) {
        if (p.asker && (p.replied & p.expected) != p.expected)
            active = 1;
        if (!p.asker && (p.pending || p.waiting_done))
            active = 1;
    }
    s->xfer_active = active;
}

// Frees the buffers alone. last_in, the probe record and xfer_active keep their values.
void vnet_state_free_all(vnet_session *s)
{
    free_out(s);
    for (int i = 0; i < 8; ++i)
        free_in(s, i);
}

void vnet_state_on_message(vnet_session *s, const vnet_proto_msg *m)
{
    if (!sender_allowed(s, m->slot))
        return;
    switch (m->type) {
    case VNET_MSG_STATE_BEGIN:
        on_begin(s, m);
        break;
    case VNET_MSG_STATE_CHUNK:
        on_chunk(s, m);
        break;
    case VNET_MSG_STATE_ACK:
        on_ack(s, m);
        break;
    // on_probe treats any type other than a probe or a reply as the done message, so the caller
    // must pass in state messages and nothing else.
    default:
        on_probe(s, m);
        break;
    }
}

// Performs one sending step: repeat BEGIN if needed, rewind for silent receivers, then send chunks
// up to the burst and window limits. It must be called repeatedly, because acknowledgements by
// themselves send nothing.
void vnet_state_drive_sender(vnet_session *s)
{
    vnet_out_xfer &o = s->out;
    if (!o.active || o.done)
        return;
    uint64_t now = vnet_session_now(s);
    for (int i = 0; i < 8; ++i) {
        // One BEGIN serves every receiver that is still at 0, hence the break.
        if ((o.receivers & (1u << i)) && o.acked[i] == 0 && now - o.last_begin_ms >= kBeginRepeatMs) {
            send_begin(s);
            break;
        }
    }
    uint32_t a = least_ack(s);
    if (a >= o.size) {
        check_done(s);
        return;
    }
    for (int i = 0; i < 8; ++i) {
        if (!(o.receivers & (1u << i)) || o.acked[i] >= o.size)
            continue;
        // A receiver that has never acknowledged progress is timed from the start of the transfer.
        uint64_t since = o.ack_ms[i] ? o.ack_ms[i] : o.start_ms;
        if (now - since < o.timeout_ms)
            continue;
        // Restarting the timer limits the rewind to once per timeout; otherwise each drive would
        // go back and resend the same chunks.
        o.ack_ms[i] = now ? now : 1;
        // With acknowledgements of 5600 and 2240 and the cursor at 11200, silence from the second
        // receiver moves the cursor to 2240. The first one gets some chunks twice, which does no
        // harm in on_chunk.
        if (o.acked[i] < o.cursor)
            o.cursor = o.acked[i]; // go back to what this receiver holds
    }
    // Bytes below the lowest acknowledgement are held by every receiver and need no resending.
    if (o.cursor < a)
        o.cursor = a;
    // The window is measured from the slowest receiver and checked where a chunk starts, so the
    // last chunk may reach past the limit by less than its own length.
    uint32_t limit = a + o.window < o.size ? a + o.window : o.size;
    for (uint32_t sent = 0; sent < o.burst && o.cursor < limit; ++sent) {
        uint32_t n =
            o.size - o.cursor < (uint32_t)VNET_STATE_CHUNK_MAX ? o.size - o.cursor : (uint32_t)VNET_STATE_CHUNK_MAX;
        uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
        int len = vnet_proto_encode_state_chunk(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, o.id,
                                                o.cursor, o.data + o.cursor, (int)n);
        if (len > 0)
            vnet_session_send_datagram(s, buf, len);
        // Advances even if encoding failed; the gap is then closed by the timeout like any lost
        // chunk.
        o.cursor += n;
    }
    progress_line(s, a, 0);
    check_done(s);
}

void vnet_state_drive_probe(vnet_session *s)
{
    vnet_probe &p = s->probe;
    uint64_t now = vnet_session_now(s);
    // The host repeats an unanswered probe every 8 ms with the mask of slots heard so far. A guest
    // repeats its reply every 50 ms until the done message arrives. A cleared record has both
    // marks at 0, so nothing is sent without a probe.
    if (p.asker) {
        if ((p.replied & p.expected) != p.expected && now - p.last_send_ms >= 8)
            send_probe_kind(s, VNET_MSG_STATE_PROBE, (uint8_t)p.replied);
    } else if (p.waiting_done && now - p.last_send_ms >= 50) {
        send_probe_kind(s, VNET_MSG_STATE_PROBE_REPLY, (uint8_t)p.answer);
    }
}

// Starts sending an image. The data is copied, so the caller may free its own buffer after the
// return. The copy stays in the session until a finish call, or until a later transfer replaces
// it.
int vnet_session_state_begin(vnet_session *s, uint8_t kind, uint8_t flag, const void *data, uint32_t size)
{
    if (!s || !data || size == 0 || size > VNET_STATE_MAX_SIZE || s->link_state != 3 || s->observer)
        return -1;
    // The last test compares two truths: kind 5 on the host and any other kind on a guest both
    // give equal sides and are refused.
    if ((s->out.active && !s->out.done) || kind >= 7 || (kind == 5) == (s->is_host != 0))
        return -1;
    for (const vnet_in_xfer &in : s->in)
        if (in.active && !in.complete)
            return -1;
    uint32_t receivers = default_receivers(s, kind);
    if (!receivers)
        return -1;
    if (s->probe.active)
        clear_probe_record(s);
    // A delivered transfer that was never finished is discarded here, so pointers to its image
    // become invalid.
    free_out(s);
    uint8_t *copy = (uint8_t *)malloc(size);
    if (!copy)
        return -1;
    memcpy(copy, data, size);
    vnet_out_xfer &o = s->out;
    o.active = 1;
    o.kind = kind;
    o.flag = flag;
    o.data = copy;
    o.size = size;
    o.receivers = receivers;
    ++s->xfer_counter;
    if (kind == 5) {
        // The counter part skips 0 after its 24 bits wrap.
        if ((s->xfer_counter & 0xFFFFFFu) == 0)
            s->xfer_counter = 1;
        // Bit 30 marks a guest id, bits 24 to 29 hold the slot less one and the rest is the
        // counter. Slot 3 with counter 7 gives 0x42000007, so ids from different guests do not
        // collide.
        o.id = (1u << 30) | ((uint32_t)((s->cfg.local_slot - 1) & 0x3F) << 24) | (s->xfer_counter & 0xFFFFFFu);
    } else {
        // Id 0 has to be skipped because on_begin refuses it.
        if (s->xfer_counter == 0 || s->xfer_counter == VNET_NONE32)
            s->xfer_counter = 1;
        o.id = s->xfer_counter;
    }
    o.checksum = vnet_proto_checksum(copy, size);
    o.cursor = 0;
    o.start_ms = vnet_session_now(s);
    o.window = kWindow;
    o.burst = kBurst;
    o.timeout_ms = kTimeoutMs;
    s->xfer_active = 1;
    // BEGIN goes first because a receiver has no buffer for chunks before it. Sending it here also
    // sets the repeat time, so the drive that follows does not announce again at once.
    send_begin(s);
    vnet_state_drive_sender(s);
    return 0;
}

// Broader than xfer_active: an open probe of size 0 counts as busy here too.
int vnet_session_state_busy(const vnet_session *s)
{
    if (!s)
        return 0;
    const vnet_probe &p = s->probe;
    if (p.active && p.asker && (p.replied & p.expected) != p.expected)
        return 1;
    if (p.active && !p.asker && (p.pending || p.waiting_done))
        return 1;
    return vnet_state_transfer_in_progress(s);
}

// Reports a finished transfer without removing it: the same one is returned until it is released.
// The data pointer belongs to the session and ends with the finish call.
int vnet_session_state_take_ready_from(vnet_session *s, int *slot, uint8_t *kind, uint8_t *flag, const uint8_t **data,
                                       uint32_t *size)
{
    if (!s)
        return 0;
    int which = -1;
    // A delivered outbound image comes before inbound ones and is noted internally as 8, beyond
    // the slot numbers; the caller sees the local slot instead. Inbound images follow from the
    // lowest slot up.
    if (s->out.active && s->out.done)
        which = 8;
    for (int i = 0; which < 0 && i < 8; ++i)
        if (s->in[i].active && s->in[i].complete)
            which = i;
    if (which < 0)
        return 0;
    s->ready_reported = which;
    if (which == 8) {
        if (slot)
            *slot = s->cfg.local_slot;
        if (kind)
            *kind = s->out.kind;
        if (flag)
            *flag = s->out.flag;
        if (data)
            *data = s->out.data;
        if (size)
            *size = s->out.size;
    } else {
        if (slot)
            *slot = which;
        if (kind)
            *kind = s->in[which].kind;
        if (flag)
            *flag = s->in[which].flag;
        if (data)
            *data = s->in[which].data;
        if (size)
            *size = s->in[which].size;
    }
    return 1;
}

int vnet_session_state_take_ready(vnet_session *s, uint8_t *kind, uint8_t *flag, const uint8_t **data, uint32_t *size)
{
    return vnet_session_state_take_ready_from(s, nullptr, kind, flag, data, size);
}

static void release_in(vnet_session *s, int i)
{
    // Must come before free_in, which wipes the id being compared. Marking the image as taken lets
    // later BEGINs and chunks be acknowledged in full; an incomplete transfer released here gets
    // no such answer.
    if (s->in[i].active && s->in[i].complete && s->last_in[i].valid && s->last_in[i].id == s->in[i].id)
        s->last_in[i].taken = 1;
    free_in(s, i);
}

// Releases one transfer: the local slot means the outbound image, other slots below 8 an inbound
// one, and -1 everything. An observer's local slot is not taken as outbound, as it never sends.
int vnet_session_state_finish_from(vnet_session *s, int slot, int resync)
{
    if (!s || slot < -1 || slot > 8)
        return -1;
    if (slot == -1) {
        for (int i = 0; i < 8; ++i)
            release_in(s, i);
        free_out(s);
    } else if (!s->observer && slot == s->cfg.local_slot) {
        free_out(s);
    } else if (slot < 8) {
        release_in(s, slot);
    } else {
        return -1;
    }
    // Forgets the reported transfer if it was the one released, so the next
    // vnet_session_state_finish does not act on it again.
    if (s->ready_reported == slot || slot == -1 || (slot == s->cfg.local_slot && s->ready_reported == 8))
        s->ready_reported = -1;
    if (resync)
        vnet_session_hard_resync(s);
    // Runs last, so the flag reflects what remains after the release and the resync.
    vnet_state_recompute_active(s);
    return 0;
}

// Picks the transfer to release: the one last reported, else a delivered outbound one, else the
// lowest complete inbound one. If nothing is ready it passes -1, which also discards transfers
// still in progress.
int vnet_session_state_finish(vnet_session *s, int resync)
{
    if (!s)
        return -1;
    int slot;
    if (s->ready_reported == 8)
        slot = s->cfg.local_slot;
    else if (s->ready_reported >= 0)
        slot = s->ready_reported;
    else if (s->out.active && s->out.done)
        slot = s->cfg.local_slot;
    else {
        slot = -1;
        for (int i = 0; i < 8; ++i)
            if (s->in[i].active && s->in[i].complete) {
                slot = i;
                break;
            }
    }
    if (s->observer && slot == s->cfg.local_slot)
        slot = -1;
    return vnet_session_state_finish_from(s, slot, resync);
}

int vnet_session_state_drop_peer(vnet_session *s, int slot)
{
    if (!s || slot < 0 || slot > 7)
        return 0;
    int changed = 0;
    if (s->out.active && (s->out.receivers & (1u << slot))) {
        // With the slot gone, the slowest remaining receiver decides. If it was the last one,
        // least_ack returns the full size and the transfer counts as done.
        s->out.receivers &= ~(1u << slot);
        check_done(s);
        changed = 1;
    }
    if (s->probe.active && s->probe.asker && (s->probe.expected & (1u << slot))) {
        s->probe.expected &= ~(1u << slot);
        changed = 1;
    }
    vnet_state_recompute_active(s);
    return changed;
}

// Keeps answering after delivery, until the outbound transfer is released.
int vnet_session_state_progress(const vnet_session *s, int slot, uint32_t *acked, uint32_t *size)
{
    if (!s || slot < 0 || slot > 7 || !s->out.active || !(s->out.receivers & (1u << slot)))
        return 0;
    if (acked)
        *acked = s->out.acked[slot];
    if (size)
        *size = s->out.size;
    return 1;
}

// Receivers that have not yet acknowledged the whole image; 0 means either that all have or that
// there is no outbound transfer.
uint32_t vnet_session_state_pending_receivers(const vnet_session *s)
{
    if (!s || !s->out.active)
        return 0;
    uint32_t m = s->out.receivers;
    for (int i = 0; i < 8; ++i)
        if ((m & (1u << i)) && s->out.acked[i] >= s->out.size)
            m &= ~(1u << i);
    return m;
}

// Includes complete images that are still waiting to be released, not just those arriving.
uint32_t vnet_session_state_inbound_mask(const vnet_session *s)
{
    uint32_t m = 0;
    if (!s)
        return 0;
    for (int i = 0; i < 8; ++i)
        if (s->in[i].active)
            m |= 1u << i;
    return m;
}

// Asks the receivers whether they already hold an image with this size and checksum. Host only,
// with no transfer in progress; kind 5 is excluded because it travels towards the host.
int vnet_session_state_probe(vnet_session *s, uint8_t kind, uint8_t flag, uint32_t size, uint32_t checksum)
{
    if (!s || !s->is_host || s->link_state != 3 || vnet_state_transfer_in_progress(s))
        return -1;
    if (kind > 6 || kind == 5 || size > VNET_STATE_MAX_SIZE)
        return -1;
    // A probe with replies outstanding may not be replaced, but one that is fully answered may,
    // even without a finish call.
    if (s->probe.active && s->probe.asker && (s->probe.replied & s->probe.expected) != s->probe.expected)
        return -1;
    uint32_t receivers = default_receivers(s, kind);
    if (!receivers)
        return -1;
    clear_probe_record(s);
    vnet_probe &p = s->probe;
    p.active = 1;
    p.asker = 1;
    p.expected = receivers;
    p.kind = kind;
    p.flag = flag;
    p.size = size;
    p.checksum = checksum;
    if (size)
        s->xfer_active = 1;
    send_probe_kind(s, VNET_MSG_STATE_PROBE, 0);
    return 0;
}

int vnet_session_state_probe_pending(const vnet_session *s, uint8_t *kind, uint8_t *flag, uint32_t *size,
                                     uint32_t *checksum)
{
    if (!s || !s->probe.active || s->probe.asker || !s->probe.pending)
        return 0;
    if (kind)
        *kind = s->probe.kind;
    if (flag)
        *flag = s->probe.flag;
    if (size)
        *size = s->probe.size;
    if (checksum)
        *checksum = s->probe.checksum;
    return 1;
}

// Gives the application's answer to the pending probe, once per probe: pending is cleared, so a
// second call returns -1.
int vnet_session_state_probe_reply(vnet_session *s, int have)
{
    if (!s || !s->probe.active || s->probe.asker || !s->probe.pending)
        return -1;
    vnet_probe &p = s->probe;
    p.answer = have ? 1 : 0;
    p.answered = 1;
    p.pending = 0;
    // Sent before the branches below, because it reads the kind, flag, size and checksum that
    // clear_probe_record would wipe.
    send_probe_kind(s, VNET_MSG_STATE_PROBE_REPLY, (uint8_t)p.answer);
    if (p.size == 0) {
        // Kinds 1 and 4 need no done message and are forgotten at once, so a repeated probe would
        // be taken as new and become pending again. Other kinds stay on record, and on_probe
        // resends their answer.
        if (p.kind == 1 || p.kind == 4)
            clear_probe_record(s);
    } else if (p.answer) {
        if (p.kind == 1 || p.kind == 4)
            clear_probe_record(s);
        else
            p.waiting_done = 1;
    }
    vnet_state_recompute_active(s);
    return 0;
}

// Returns 1 once every expected slot has replied, and all is 1 if each of them has the image. The
// record is not consumed, so the call can be repeated until the finish call.
int vnet_session_state_probe_take_reply(const vnet_session *s, int *all)
{
    if (!s || !s->probe.active || !s->probe.asker)
        return 0;
    const vnet_probe &p = s->probe;
    if ((p.replied & p.expected) != p.expected)
        return 0;
    if (all)
        *all = (p.have & p.expected) == p.expected;
    return 1;
}

// Gives a single slot's answer as soon as it arrives, before the others have replied. A slot
// dropped from the probe no longer reports.
int vnet_session_state_probe_take_reply_from(const vnet_session *s, int slot, int *have)
{
    if (!s || slot < 0 || slot > 7 || !s->probe.active || !s->probe.asker)
        return 0;
    if (!(s->probe.expected & s->probe.replied & (1u << slot)))
        return 0;
    if (have)
        *have = (s->probe.have >> slot) & 1;
    return 1;
}

int vnet_session_state_probe_replies(const vnet_session *s, uint32_t *asked, uint32_t *replied, uint32_t *have)
{
    if (!s || !s->probe.active || !s->probe.asker)
        return 0;
    if (asked)
        *asked = s->probe.expected;
    if (replied)
        *replied = s->probe.replied;
    if (have)
        *have = s->probe.have;
    return 1;
}

// Closes the host's probe, answered or not. Guests are sent the done message just when every
// expected slot has a nonempty image; otherwise a guest still waiting is released by the host's
// next BEGIN.
int vnet_session_state_probe_finish(vnet_session *s)
{
    if (!s || !s->probe.active || !s->probe.asker)
        return -1;
    vnet_probe &p = s->probe;
    int all = (p.replied & p.expected) == p.expected && (p.have & p.expected) == p.expected && p.size != 0;
    if (all) {
        // The done fields must be filled before sending, since the message is built from them.
        // They outlast the clearing below, so a late reply can be answered.
        p.done_valid = 1;
        p.done_kind = p.kind;
        p.done_flag = p.flag;
        p.done_size = p.size;
        p.done_checksum = p.checksum;
        send_probe_kind(s, VNET_MSG_STATE_PROBE_DONE, 0);
    }
    clear_probe_record(s);
    vnet_state_recompute_active(s);
    return 0;
}
