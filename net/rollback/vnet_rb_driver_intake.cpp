// Rollback driver: taking in the peers' control messages from the session's queues and turning
// each into episode actions, agreement records or hash-confirmation entries.
#include "net/rollback/vnet_rb_driver_internal.h"
#include "net/link/vnet_session.h"

#include <string.h>

// Bound on the messages taken from one queue in one drain; the session's queues are bounded
// themselves, this only keeps a drain finite whatever they hold.
enum { RB_DRAIN_LIMIT = 4096 };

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

static int rb_bit_seat(uint32_t bit) { return bit ? __builtin_ctz(bit) : -1; }

static bool rb_open_epoch(const vnet_rb_driver *d, uint32_t epoch)
{
    return d->stage != RB_STAGE_IDLE && d->ep.epoch == epoch && epoch != 0;
}

// ---- RB_SYNC ----

static void rb_on_nack(vnet_rb_driver *d, uint32_t epoch, uint32_t c, uint8_t flags)
{
    if (!rb_open_epoch(d, epoch))
        return;
    if (flags & RB_NACK_BEHIND) {
        // The follower was still short of the load tick: the correction is retried as soon as its
        // rows show it there, rather than after a fixed cooldown that may find it short again.
        d->await_follower = 1;
        d->await_load = d->ep.load_tick;
    }
    if ((flags & RB_NACK_REALIGN) && vnet_tick_before(c, d->ep.load_tick)) {
        if (!d->realign || vnet_tick_before(c, d->realign_tick))
            d->realign_tick = c;
        d->realign = 1;
        if (d->ep.corrected_seat >= 0)
            d->ledger[d->ep.mismatch_tick % RB_LEDGER] =
                rb_ledger_entry{d->ep.mismatch_tick, (int8_t)d->ep.corrected_seat};
        rb_log(d, "RB prefix realign epoch=%u -- next load <= %u\n", epoch, d->realign_tick);
        vnet_rb_demote_resolved_through(d->core, c ? c - 1 : 0);
        rb_episode_abort(d, RB_ABORT_RETRY, "peer NACK");
        rb_set_cooldown(d, d->sim);
        rb_set_retry_hold(d, d->sim);
        return;
    }
    vnet_rb_demote_resolved_through(d->core, c);
    // A NACK against an episode this peer extended is most often the peer declining the
    // extension because it has already closed the committed episode. The committed span
    // stands; only the extension's corrections are still owed. Holding them back for the
    // whole cooldown lets steady mispredictions pile up behind them until they age out of the
    // snapshot ring (lost, and the peers differ), so they are reopened at once as a fresh
    // episode, which the idle peer follows.
    bool extended = d->tip_extensions > 0;
    rb_episode_abort(d, RB_ABORT_RETRY, "peer NACK");
    if (extended)
        rb_set_cooldown(d, d->sim);
}

static void rb_on_begin(vnet_rb_driver *d, int slot, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c, uint8_t seat,
                        uint8_t flags)
{
    uint32_t local = rb_local_seat(d);
    if ((int)local >= rb_seats(d)) {
        ++d->observer_ignored;
        if (flags != 2)
            rb_log(d, "RB observer ignores episode epoch=%u (seat %d) — lockstep, nothing to correct\n", epoch, slot);
        return;
    }
    if (flags == 2) {
        if ((d->stage == RB_STAGE_VERIFYING || d->stage == RB_STAGE_TIPHOLD) && d->ep.epoch == epoch) {
            if (!rb_tip_extend(d, c, seat, 0))
                rb_episode_abort(d, RB_ABORT_RETRY, "cannot follow peer tip-extend");
            return;
        }
        if (d->deferred.active && d->deferred.epoch == epoch) {
            if (vnet_tick_before(d->deferred.target, c)) {
                rb_log(d, "RB follow deferred epoch=%u tip-extended %u→%u while we wait for load=%u\n", epoch,
                       d->deferred.target, c, d->deferred.load);
                d->deferred.target = c;
            }
            return;
        }
        // The peer extended an episode we followed and have already committed: its COMMIT closed
        // the episode here before the extension arrived. Declining costs a round trip before the
        // peer reopens; following the extension as an episode of its own, from the same load tick
        // to the new target, is what the peer is already doing.
        const rb_closed_episode &k = d->closed;
        if (d->stage == RB_STAGE_IDLE && k.valid && k.committed && k.epoch == epoch && k.load == b &&
            (epoch & 7u) != (rb_local_seat(d) & 7u) && !vnet_tick_before(c, k.target)) {
            rb_log(d, "RB tip-extend epoch=%u %u→%u followed as a new span %u..%u — we had committed it already\n",
                   epoch, k.target, c, b, c);
            if (rb_begin_episode(d, a, seat, 0, b, c, epoch, k.flags))
                return;
            if (d->stage != RB_STAGE_IDLE)
                return;
        }
        rb_log(d, "RB tip-extend declined epoch=%u target=%u — we are %s%s\n", epoch, c, rb_stage_name(d->stage),
               d->stage != RB_STAGE_IDLE && d->ep.epoch != epoch ? " on another epoch" : "");
        rb_send_nack(d, epoch, a, b, rb_frontier(d), seat, 0, false);
        return;
    }
    uint32_t seen = d->seen_count < (uint32_t)RB_SEEN_BEGINS ? d->seen_count : (uint32_t)RB_SEEN_BEGINS;
    for (uint32_t i = 0; i < seen; ++i) {
        if (d->seen_begin[i] != epoch)
            continue;
        // The initiator repeats BEGIN while it misses our answer: when we follow that episode,
        // answer again (the first answer may have been lost on the way).
        if (rb_open_epoch(d, epoch) && !d->initiator) {
            rb_seal_rows_resend(d, 1);
            vnet_session *s = rb_session(d);
            if (s && d->baseline_ready)
                vnet_session_send_rb_baseline(s, epoch, d->ep.load_tick, d->baseline[0], d->baseline[1], d->baseline[2],
                                              d->baseline[3]);
            if (s && (d->stage == RB_STAGE_VERIFYING || d->stage == RB_STAGE_TIPHOLD))
                vnet_session_send_rb_post(s, epoch, d->ep.target_tick, d->my_post, 0, 1);
            return;
        }
        uint32_t held = d->nack_count < (uint32_t)RB_NACKS ? d->nack_count : (uint32_t)RB_NACKS;
        for (uint32_t k = 0; k < held; ++k) {
            const rb_nack_entry &e = d->nacks[k];
            if (e.epoch == epoch)
                rb_send_nack(d, e.epoch, e.tick_a, e.tick_b, e.frontier, e.seat, e.flags, false);
        }
        return;
    }
    d->seen_begin[d->seen_count % RB_SEEN_BEGINS] = epoch;
    ++d->seen_count;
    uint32_t s = epoch & 7u, seq = epoch >> 3;
    if (seq > d->highest_seq[s]) {
        d->highest_seq[s] = seq;
    } else if (seq < d->highest_seq[s]) {
        rb_log(d, "RB follow refused epoch=%u — it arrived after a newer BEGIN from seat %u; NACK at frontier=%u\n",
               epoch, s, rb_frontier(d));
        rb_send_nack(d, epoch, a, b, rb_frontier(d), seat, 0, true);
        return;
    }
    if (d->stage != RB_STAGE_IDLE) {
        uint32_t o = d->ep.epoch & 7u;
        if (s < o) {
            if (!d->initiator)
                rb_log(d,
                       "RB follow switched epoch=%u → epoch=%u — the lower seat's episode wins, and seat %d will "
                       "yield to it too\n",
                       d->ep.epoch, epoch, (int)o);
            // A yielded episode that had replaced the live state puts the tip back first.
            rb_restore_tip(d);
            d->clear_msg = "yielded to a peer BEGIN";
            rb_episode_clear(d);
        } else if (s == o && !d->initiator && (d->ep.epoch >> 3) < seq) {
            rb_log(d, "RB follow released epoch=%u in %s — seat %d has opened epoch=%u, so it is over there\n",
                   d->ep.epoch, rb_stage_name(d->stage), (int)s, epoch);
            rb_restore_tip(d);
            d->clear_msg = "its initiator opened the next episode";
            rb_episode_clear(d);
        } else {
            rb_log(d, "RB follow refused epoch=%u — busy in %s (ours epoch=%u); NACK at frontier=%u\n", epoch,
                   rb_stage_name(d->stage), d->ep.epoch, rb_frontier(d));
            rb_send_nack(d, epoch, a, b, rb_frontier(d), seat, 0, true);
            return;
        }
    }
    if (d->deferred.active) {
        rb_deferred_follow &k = d->deferred;
        uint32_t ks = k.epoch & 7u;
        if (k.epoch == epoch)
            return;
        if (s < ks || (s == ks && (k.epoch >> 3) < seq)) {
            rb_log(d,
                   "RB follow refused epoch=%u span=%u..%u — superseded by epoch=%u before we reached its load "
                   "tick; NACK at frontier=%u\n",
                   k.epoch, k.load, k.target, epoch, rb_frontier(d));
            rb_send_nack(d, k.epoch, k.mismatch, k.load, rb_frontier(d), k.seat, 0, true);
            k.active = 0;
        } else {
            rb_log(d,
                   "RB follow refused epoch=%u — busy waiting to follow epoch=%u (its seat is lower); NACK at "
                   "frontier=%u\n",
                   epoch, k.epoch, rb_frontier(d));
            rb_send_nack(d, epoch, a, b, rb_frontier(d), seat, 0, true);
            return;
        }
    }
    if (vnet_tick_before(d->sim, b) && a != 0 && d->stage == RB_STAGE_IDLE) {
        d->deferred = rb_deferred_follow{1, epoch, a, b, c, seat, flags, rb_now(d)};
        ++d->follows_waited;
        rb_log(d,
               "RB follow deferred epoch=%u span=%u..%u — our sim=%u has not reached the load tick; following "
               "when it does\n",
               epoch, b, c, d->sim);
        return;
    }
    rb_begin_episode(d, a, seat, 0, b, c, epoch, flags);
}

static void rb_on_abort(vnet_rb_driver *d, uint32_t epoch, uint32_t cls)
{
    if (d->deferred.active && d->deferred.epoch == epoch) {
        rb_log(d,
               "RB follow refused epoch=%u span=%u..%u — its initiator aborted it (class %u) before we reached its "
               "load tick\n",
               epoch, d->deferred.load, d->deferred.target, cls);
        d->deferred.active = 0;
        return;
    }
    if (!rb_open_epoch(d, epoch))
        return;
    rb_log(d, "RB episode dropped by peer epoch=%u load=%u target=%u class=%u (peer aborted)\n", epoch, d->ep.load_tick,
           d->ep.target_tick, cls);
    // Our own load had replaced the live state: the tip comes back as in our own abort.
    rb_restore_tip(d);
    d->clear_msg = "peer aborted";
    rb_episode_clear(d);
    rb_set_cooldown(d, cls != RB_ABORT_RETRY ? d->sim + 30 : d->sim);
}

static void rb_on_commit(vnet_rb_driver *d, uint32_t bit, uint32_t epoch)
{
    if (d->closed.valid && d->closed.epoch == epoch)
        d->closed.peers_committed |= bit;
    if (d->stage != RB_STAGE_TIPHOLD || d->ep.epoch != epoch)
        return;
    d->committed_mask |= bit;
    uint32_t peers = rb_peer_mask(d);
    if ((d->committed_mask & peers) == peers) {
        d->clear_msg = "every peer committed";
        rb_episode_clear(d);
    }
}

static void rb_on_commit_request(vnet_rb_driver *d, uint32_t bit, uint32_t a, uint8_t seat)
{
    uint32_t local = rb_local_seat(d);
    if (seat != (local <= 8 ? local : 0) || !bit || !vnet_tick_before(a, d->sim))
        return;
    uint32_t peers = rb_peer_mask(d);
    if (!peers || !rb_tick_rows_real(d, a))
        return; // a tick still run on predicted rows has no digest to stand by
    uint32_t digest = 0;
    bool known;
    if (a == 0 && d->boot_noted) {
        digest = d->boot_digest;
        known = true;
    } else {
        known = vnet_hc_local_digest(&d->hc[__builtin_ctz(peers)], a, &digest);
    }
    if (known)
        if (vnet_session *s = rb_session(d))
            vnet_session_send_rb_frame_commit(s, a, digest);
}

// ---- episode payloads ----

static void rb_on_seal_rows(vnet_rb_driver *d, int slot, uint32_t epoch, uint32_t first, uint32_t last, uint8_t seat,
                            uint32_t index, vnet_input_frame *rows, int count)
{
    if (count <= 0)
        return;
    if (count > RB_CHUNK_ROWS)
        count = RB_CHUNK_ROWS;
    if (seat >= VNET_RB_MAX_SEATS)
        return;
    for (int i = 0; i < count; ++i)
        rb_sanitize(d, seat, &rows[i]);
    if (rb_open_epoch(d, epoch)) {
        vnet_rb_apply_peer_seal_rows(d->core, epoch, first, last, seat, index, rows, (uint32_t)count);
        d->answered_mask |= rb_from_bit(d, slot);
        return;
    }
    uint32_t local = rb_local_seat(d);
    if ((epoch & 7u) == (local < 8 ? local : 0))
        return;
    if (!rb_epoch_relevant(d, epoch))
        return;
    if (d->early_seal_count >= RB_EARLY_CHUNKS) {
        rb_log(d,
               "RB SEAL_ROWS epoch=%u held early, but the buffer is full (%u chunks) — the oldest (epoch=%u) is "
               "dropped\n",
               epoch, (unsigned)RB_EARLY_CHUNKS, d->early_seal[0].epoch);
        memmove(&d->early_seal[0], &d->early_seal[1], sizeof d->early_seal[0] * (RB_EARLY_CHUNKS - 1));
        d->early_seal_count = RB_EARLY_CHUNKS - 1;
    }
    rb_early_seal &e = d->early_seal[d->early_seal_count++];
    e.epoch = epoch;
    e.first = first;
    e.last = last;
    e.seat = seat;
    e.index = index;
    e.count = (uint32_t)count;
    memcpy(e.rows, rows, sizeof rows[0] * (size_t)count);
}

static void rb_on_baseline(vnet_rb_driver *d, int slot, uint32_t epoch, uint32_t load, const uint32_t digests[4])
{
    uint32_t bit = rb_from_bit(d, slot);
    if (rb_open_epoch(d, epoch)) {
        if (load != d->ep.load_tick)
            return;
        if (!bit) {
            rb_log(d, "RB BASELINE from seat %d ignored — that seat takes no part in this match\n", slot);
            return;
        }
        int seat = rb_bit_seat(bit);
        memcpy(d->peer_baseline[seat], digests, sizeof d->peer_baseline[seat]);
        d->baseline_mask |= bit;
        d->answered_mask |= bit;
        rb_baseline_try_compare(d);
        return;
    }
    if (bit && rb_epoch_relevant(d, epoch)) {
        int seat = rb_bit_seat(bit);
        d->early_base[seat].epoch = epoch;
        d->early_base[seat].load = load;
        memcpy(d->early_base[seat].digests, digests, sizeof d->early_base[seat].digests);
        d->early_base_mask |= bit;
        rb_log(d, "RB BASELINE epoch=%u arrived before its BEGIN — held for it\n", epoch);
    }
}

void rb_rtt_refresh(vnet_rb_driver *d)
{
    uint32_t srtt = 0, dev = 0;
    if (vnet_session_rtt(rb_session(d), &srtt, &dev) > 0) {
        d->rtt_ms = srtt;
        d->rtt_dev_ms = dev;
        d->rtt_valid = 2;
    }
}

void rb_rtt_sample(vnet_rb_driver *d, uint32_t sample)
{
    // The session's measure of the input exchange wins once it has samples: a POST's answer
    // also waits for the peer's re-simulation.
    if (sample > 1000 || d->rtt_valid == 2) // a stale answer says nothing about the link
        return;
    d->rtt_ms = d->rtt_valid ? (3 * d->rtt_ms + sample) / 4 : sample;
    d->rtt_valid = 1;
}

// A POST of the open episode for a target past ours: the peer extended the episode further than
// we did (both extended at once, or its extension was lost on the way, and the BEGIN of an
// extension goes only once). The POST says what the lost extension said, so it is followed as
// that would be; the two sides then verify the same span instead of each waiting out the
// episode watchdog for a POST of its own target. The peer's POST stands for the new span.
static void rb_follow_post_extension(vnet_rb_driver *d, int seat, uint32_t target, uint32_t digest)
{
    rb_log(d, "RB POST epoch=%u for target=%u past ours (%u) — the peer extended it; following\n", d->ep.epoch, target,
           d->ep.target_tick);
    if (!rb_tip_extend(d, target, d->ep.corrected_seat, 0)) {
        rb_episode_abort(d, RB_ABORT_RETRY, "cannot follow peer tip-extend");
        return;
    }
    d->post_digest[seat] = digest;
    d->post_target[seat] = target;
    d->post_mask |= 1u << seat;
}

static void rb_on_post(vnet_rb_driver *d, int slot, uint32_t epoch, uint32_t target, uint32_t digest)
{
    uint32_t bit = rb_from_bit(d, slot);
    if (rb_open_epoch(d, epoch)) {
        if (!bit) {
            rb_log(d, "RB POST from seat %d ignored — that seat takes no part in this match\n", slot);
            return;
        }
        if (d->stage == RB_STAGE_VERIFYING && d->rtt_pending) {
            d->rtt_pending = 0;
            rb_rtt_sample(d, rb_now(d) - d->rtt_sample_ms);
        }
        int seat = rb_bit_seat(bit);
        bool repeat = (d->post_mask & bit) && d->post_digest[seat] == digest && d->post_target[seat] == target;
        d->post_digest[seat] = digest;
        d->post_target[seat] = target;
        d->post_mask |= bit;
        d->answered_mask |= bit;
        if (repeat)
            rb_post_answer(d);
        else if ((d->stage == RB_STAGE_VERIFYING || d->stage == RB_STAGE_TIPHOLD) &&
                 vnet_tick_before(d->ep.target_tick, target))
            rb_follow_post_extension(d, seat, target, digest);
        return;
    }
    // A peer still verifying an episode we closed lost our answer: it gets it again.
    if (bit && rb_answer_closed(d, bit, epoch, target))
        return;
    if (bit && rb_epoch_relevant(d, epoch)) {
        int seat = rb_bit_seat(bit);
        d->early_post[seat] = rb_early_post{epoch, target, digest};
        d->early_post_mask |= bit;
        rb_log(d, "RB POST epoch=%u arrived before its BEGIN — held for it\n", epoch);
    }
}

void rb_drain_wire(vnet_rb_driver *d)
{
    vnet_session *s = rb_session(d);
    if (!s)
        return;
    for (int i = 0; i < RB_DRAIN_LIMIT; ++i) {
        uint32_t epoch = 0, a = 0, b = 0, c = 0;
        uint8_t seat = 0, op = 0, flags = 0;
        if (vnet_session_take_rb_sync(s, &epoch, &a, &b, &c, &seat, &op, &flags) != 1)
            break;
        int slot = vnet_session_rb_last_take_from(s);
        uint32_t bit = rb_from_bit(d, slot);
        switch (op) {
        case RB_OP_NACK:
            rb_on_nack(d, epoch, c, flags);
            break;
        case RB_OP_BEGIN:
            // Episodes are only ever opened by a seat of the match.
            if (bit)
                rb_on_begin(d, slot, epoch, a, b, c, seat, flags);
            break;
        case RB_OP_ABORT:
            if (a == RB_ABORT_VERDICT && c == RB_VERDICT_MARK) {
                if (bit && !d->refusal) {
                    rb_log(d,
                           "RB the game states differ: seat %d found them forked at its sim=%u and ended the "
                           "match — ending it here too\n",
                           __builtin_ctz(bit), b);
                    rb_refuse(d, "game_states_differ");
                }
                break;
            }
            rb_on_abort(d, epoch, a);
            break;
        case RB_OP_COMMIT:
            rb_on_commit(d, bit, epoch);
            break;
        case RB_OP_IDENTITY:
            rb_identity_intake(d, bit, a, b, c);
            break;
        case RB_OP_QUIESCE:
            rb_quiesce_intake(d, bit, a, b, c, flags);
            break;
        case RB_OP_COMMIT_REQUEST:
            rb_on_commit_request(d, bit, a, seat);
            break;
        default:
            break;
        }
    }
    for (int i = 0; i < RB_DRAIN_LIMIT; ++i) {
        uint32_t epoch = 0, first = 0, last = 0, index = 0;
        uint8_t seat = 0;
        vnet_proto_seal_row rows[RB_CHUNK_ROWS];
        int count = 0;
        if (vnet_session_take_rb_seal_rows(s, &epoch, &first, &last, &seat, &index, rows, &count) != 1)
            break;
        rb_on_seal_rows(d, vnet_session_rb_last_take_from(s), epoch, first, last, seat, index, rows, count);
    }
    for (int i = 0; i < RB_DRAIN_LIMIT; ++i) {
        uint32_t epoch = 0, load = 0, digests[4] = {};
        if (vnet_session_take_rb_baseline(s, &epoch, &load, digests) != 1)
            break;
        rb_on_baseline(d, vnet_session_rb_last_take_from(s), epoch, load, digests);
    }
    for (int i = 0; i < RB_DRAIN_LIMIT; ++i) {
        uint32_t epoch = 0, target = 0, digest = 0, value = 0;
        int flag = 0;
        if (vnet_session_take_rb_post(s, &epoch, &target, &digest, &value, &flag) != 1)
            break;
        rb_on_post(d, vnet_session_rb_last_take_from(s), epoch, target, digest);
    }
    for (int i = 0; i < RB_DRAIN_LIMIT; ++i) {
        uint32_t tick = 0;
        if (vnet_session_take_rb_resolved(s, &tick) != 1)
            break;
        if (d->core)
            vnet_rb_set_peer_convergence(d->core, tick);
    }
    for (int i = 0; i < RB_DRAIN_LIMIT; ++i) {
        uint32_t tick = 0, digest = 0;
        if (vnet_session_take_rb_frame_commit(s, &tick, &digest) != 1)
            break;
        uint32_t bit = rb_from_bit(d, vnet_session_rb_last_take_from(s));
        if (bit)
            rb_note_peer_commit(d, rb_bit_seat(bit), tick, digest);
    }
}
