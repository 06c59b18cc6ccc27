// Rollback driver: episodes. The peer that notices a wrong remote row opens one (BEGIN), every
// peer seals the same rows of the span load..target, restores the snapshot of the load tick,
// compares baselines, re-simulates the span and compares the digests after it (POST). A
// commit leads into a short tip hold; a disagreement or a timeout aborts and restores the tip.
#include "net/rollback/vnet_rb_driver_internal.h"
#include "net/rollback/vnet_sched.h"
#include "net/link/vnet_session.h"

#include <stdio.h>
#include <string.h>

static uint32_t rb_seq(uint32_t epoch) { return epoch >> 3; }

uint32_t rb_frontier(const vnet_rb_driver *d) { return vnet_rb_resolved_through(d->core); }

static bool rb_local_plays(const vnet_rb_driver *d) { return (int)rb_local_seat(d) < rb_seats(d); }

// An episode message that waits for its answer goes again after a quarter of the time the answer
// may take (the smoothed round trip and four mean deviations, as a retransmission timer reckons
// it), within 20..100 ms. The peers stand while an episode is open, so a lost message costs that
// quarter rather than a whole round trip; the repeats are small, and a peer drops what it holds.
// Before the session has measured the deviation, half the round trip stands for it.
uint32_t rb_resend_gap(const vnet_rb_driver *d)
{
    uint32_t dev = d->rtt_valid == 2 ? d->rtt_dev_ms : d->rtt_ms / 2;
    uint32_t gap = (d->rtt_ms + 4 * dev) / 4;
    return gap < 20 ? 20 : gap > 100 ? 100 : gap;
}

bool rb_peers_reached(const vnet_rb_driver *d, uint32_t tick)
{
    vnet_session *s = rb_session(d);
    uint32_t peers = rb_peer_mask(d);
    if (!s || !peers)
        return false;
    // A peer at sim T has sent its rows through wire T - 1 + D.
    uint32_t need = vnet_sched_wire_for_sim(tick) + (uint32_t)rb_delay(d);
    for (int seat = 0; seat < 8; ++seat) {
        uint32_t tip = 0;
        if ((peers >> seat & 1u) && (vnet_session_remote_tip(s, seat, &tip) != 1 || vnet_tick_before(tip, need)))
            return false;
    }
    return true;
}

bool rb_epoch_relevant(const vnet_rb_driver *d, uint32_t epoch)
{
    uint32_t seat = epoch & 7u;
    if (seat == (rb_local_seat(d) & 7u) && rb_local_plays(d))
        return false;
    if (d->deferred.active && d->deferred.epoch == epoch)
        return true;
    return rb_seq(epoch) > d->highest_seq[seat];
}

void rb_lockstep_for(vnet_rb_driver *d, const char *why)
{
    uint32_t L = d->lockstep_ticks;
    if (L == 0)
        return;
    if (vnet_tick_before(d->lockstep_until, d->sim + L)) {
        d->lockstep_until = d->sim + L;
        rb_log(d, "RB lockstep for %u ticks (through %u) — %s\n", L, d->lockstep_until, why);
    }
}

void rb_send_nack(vnet_rb_driver *d, uint32_t epoch, uint32_t a, uint32_t b, uint32_t frontier, int seat, uint8_t flags,
                  bool ledger)
{
    if (seat < 0)
        seat = 0;
    if (ledger) {
        rb_nack_entry &e = d->nacks[d->nack_count % RB_NACKS];
        e = rb_nack_entry{epoch, a, b, frontier, seat, flags};
        ++d->nack_count;
    }
    if (vnet_session *s = rb_session(d))
        vnet_session_send_rb_sync(s, epoch, a, b, frontier, (uint8_t)seat, RB_OP_NACK, flags);
}

// ---- rows ----

void rb_sanitize(vnet_rb_driver *d, int seat, vnet_input_frame *row)
{
    if (d->host.sanitize)
        d->host.sanitize(d->host.ctx, seat, row);
}

// The neutral row of a seat outside the seat mask: decode_sample of an empty sample.
static void rb_empty_row(vnet_rb_driver *d, int seat, uint32_t tick, vnet_input_frame *row)
{
    vnet_input_row empty;
    memset(&empty, 0, sizeof empty);
    empty.tick = vnet_sched_wire_for_sim(tick);
    rb_decode(d, seat, tick, &empty, row);
}

// The local row of tick: the history's, else the session's published local sample (stored).
static bool rb_local_row(vnet_rb_driver *d, uint32_t tick, vnet_input_frame *out)
{
    int local = (int)rb_local_seat(d);
    if (d->cfg.seat_mask && !(d->cfg.seat_mask >> local & 1u)) {
        rb_empty_row(d, local, tick, out);
        rb_sanitize(d, local, out);
        return true;
    }
    if (vnet_ih_get(&d->history, local, tick, out)) {
        rb_sanitize(d, local, out);
        return true;
    }
    vnet_session *s = rb_session(d);
    vnet_input_row sample;
    if (!s || vnet_session_peek_input(s, local, vnet_sched_wire_for_sim(tick), &sample) != 1 || !sample.valid)
        return false;
    rb_decode(d, local, tick, &sample, out);
    rb_log(d, "RB local row sealed from published input tick=%u (our tip=%u) slot=%d buttons=%04x\n", tick,
           d->sim ? d->sim - 1 : 0, local, out->buttons);
    vnet_ih_put(&d->history, local, out);
    rb_sanitize(d, local, out);
    return true;
}

bool rb_vt_get_input_row(void *c, int seat, uint32_t tick, vnet_input_frame *out)
{
    vnet_rb_driver *d = (vnet_rb_driver *)c;
    if (seat < 0 || seat >= rb_seats(d))
        return false;
    int local = (int)rb_local_seat(d);
    if (seat == local)
        return rb_local_row(d, tick, out);
    if (d->cfg.seat_mask && !(d->cfg.seat_mask >> seat & 1u)) {
        rb_empty_row(d, seat, tick, out);
        rb_sanitize(d, seat, out);
        return true;
    }
    if (!vnet_ih_get(&d->history, seat, tick, out))
        return false;
    rb_sanitize(d, seat, out);
    return true;
}

// ---- snapshots and prefix ----

static bool rb_reserve_tip(vnet_rb_driver *d, bool *existed)
{
    bool had = d->host.snap_has(d->host.ctx, d->sim) != 0;
    if (existed)
        *existed = had;
    return had || d->host.snap_save(d->host.ctx, d->sim) != 0;
}

int rb_snap_floor(vnet_rb_driver *d, uint32_t tick, uint32_t *out_load)
{
    uint32_t oldest = 0;
    if (!d->host.snap_oldest(d->host.ctx, &oldest))
        return 0;
    if (d->fork_cap) {
        if (vnet_tick_before(oldest, d->fork_cap)) {
            if (!vnet_tick_before(tick, d->fork_cap))
                tick = d->fork_cap - 1;
        } else {
            rb_log(d, "RB fork cap %u aged out (oldest snap %u) — lifted\n", d->fork_cap, oldest);
            d->fork_cap = 0;
        }
    }
    if (vnet_tick_before(tick, oldest))
        return 0;
    for (uint32_t t = tick;; --t) {
        if (d->host.snap_has(d->host.ctx, t)) {
            *out_load = t;
            return 1;
        }
        if (t == oldest)
            return 0;
    }
}

int rb_unsettled_before(vnet_rb_driver *d, uint32_t limit, uint32_t *out_tick, int *out_seat)
{
    uint32_t from = rb_history_from(d);
    if (!vnet_tick_before(from, limit))
        return 0;
    uint32_t peers = rb_peer_mask(d);
    if (vnet_session *s = rb_session(d)) {
        for (int seat = 0; seat < 8; ++seat) {
            if (!(peers >> seat & 1u))
                continue;
            for (uint32_t t = from; vnet_tick_before(t, limit); ++t) {
                vnet_input_frame held;
                if (!vnet_ih_get(&d->history, seat, t, &held) || !held.predicted)
                    continue;
                vnet_input_row sample;
                if (vnet_session_peek_remote_input(s, seat, vnet_sched_wire_for_sim(t), &sample) != 1 || !sample.valid)
                    continue;
                vnet_input_frame real;
                rb_decode(d, seat, t, &sample, &real);
                if (real.buttons == held.buttons && real.stick_x == held.stick_x && real.stick_y == held.stick_y)
                    vnet_ih_promote(&d->history, seat, &real);
            }
        }
    }
    uint32_t ptick = 0;
    int pseat = -1;
    bool predicted = vnet_ih_first_predicted(&d->history, peers, from, limit, &ptick, &pseat);
    bool owed = false;
    uint32_t otick = 0;
    int oseat = -1;
    for (uint32_t t = from; vnet_tick_before(t, limit); ++t) {
        if (rb_owed(d, t)) {
            owed = true;
            otick = t;
            oseat = d->ledger[t % RB_LEDGER].seat;
            break;
        }
    }
    if (!predicted && !owed)
        return 0;
    if (owed && (!predicted || vnet_tick_before(otick, ptick))) {
        *out_tick = otick;
        *out_seat = oseat;
    } else {
        *out_tick = ptick;
        *out_seat = pseat;
    }
    return 1;
}

// ---- sending ----

void rb_send_local_seal_rows(vnet_rb_driver *d)
{
    vnet_session *s = rb_session(d);
    if (!s || !d->core || !rb_local_plays(d))
        return;
    uint32_t load = d->ep.load_tick, target = d->ep.target_tick;
    uint32_t rows = vnet_tick_before(target, load) ? 0 : target - load + 1;
    int local = (int)rb_local_seat(d);
    for (uint32_t first = 0; first < rows;) {
        vnet_input_frame chunk[RB_CHUNK_ROWS];
        uint32_t count = 0;
        if (!vnet_rb_export_seal_rows_chunk(d->core, local, first, RB_CHUNK_ROWS, chunk, &count) || count == 0)
            break;
        vnet_session_send_rb_seal_rows(s, d->ep.epoch, load, target, (uint8_t)local, first, chunk, (int)count);
        first += count;
    }
}

// The session does not retransmit control messages: while an episode waits for a peer, this
// peer's own seal rows go out again at the re-send cadence, so that a lost chunk in either
// direction delays the episode instead of running it into its timeout.
void rb_seal_rows_resend(vnet_rb_driver *d, int force)
{
    uint32_t now = rb_now(d);
    if (!force && now - d->last_seal_ms < rb_resend_gap(d))
        return;
    rb_send_local_seal_rows(d);
    d->last_seal_ms = now;
}

static void rb_send_begin(vnet_rb_driver *d)
{
    if (vnet_session *s = rb_session(d))
        vnet_session_send_rb_sync(s, d->ep.epoch, d->ep.mismatch_tick, d->ep.load_tick, d->ep.target_tick,
                                  (uint8_t)(d->ep.corrected_seat < 0 ? 0 : d->ep.corrected_seat), RB_OP_BEGIN,
                                  d->ep.corr_flags & 1u);
}

void rb_begin_resend(vnet_rb_driver *d, int force)
{
    if (!d->initiator || !rb_session(d))
        return;
    uint32_t peers = rb_peer_mask(d);
    if ((d->answered_mask & peers) == peers)
        return;
    uint32_t now = rb_now(d);
    if (!force && now - d->last_begin_ms < rb_resend_gap(d))
        return;
    rb_send_begin(d);
    ++d->begins_resent;
    d->last_begin_ms = now;
}

static void rb_post_send_again(vnet_rb_driver *d, uint32_t gap)
{
    vnet_session *s = rb_session(d);
    uint32_t now = rb_now(d);
    if (!s || now - d->last_post_ms < gap)
        return;
    vnet_session_send_rb_post(s, d->ep.epoch, d->ep.target_tick, d->my_post, 0, 1);
    ++d->posts_resent;
    d->last_post_ms = now;
}

static void rb_post_resend(vnet_rb_driver *d) { rb_post_send_again(d, rb_resend_gap(d)); }

void rb_post_answer(vnet_rb_driver *d)
{
    if (d->stage == RB_STAGE_VERIFYING || d->stage == RB_STAGE_TIPHOLD)
        rb_post_send_again(d, rb_resend_gap(d) / 2);
}

// ---- opening ----

static void rb_common_open(vnet_rb_driver *d, int initiator)
{
    uint32_t now = rb_now(d);
    d->answered_mask = 0;
    d->last_begin_ms = now;
    rb_send_local_seal_rows(d);
    d->last_seal_ms = now;
    d->initiator = initiator;
    d->tip_extensions = 0;
    d->post_mask = d->committed_mask = d->baseline_mask = 0;
    d->baseline_ready = 0;
    d->prefix_wait_logged = 0;
    d->stage = RB_STAGE_SEALING;
    d->activity_ms = now;
    ++d->episodes;
    uint32_t epoch = d->ep.epoch;
    if (!initiator) {
        ++d->opened_follower;
        for (int seat = 0; seat < 8; ++seat) {
            uint32_t bit = 1u << seat;
            if ((d->early_post_mask & bit) && d->early_post[seat].epoch == epoch) {
                d->post_digest[seat] = d->early_post[seat].digest;
                d->post_target[seat] = d->early_post[seat].target;
                d->post_mask |= bit;
                d->answered_mask |= bit;
                d->early_post_mask &= ~bit;
                rb_log(d, "RB POST epoch=%u taken from the early buffer\n", epoch);
            }
            if ((d->early_base_mask & bit) && d->early_base[seat].epoch == epoch) {
                if (d->early_base[seat].load == d->ep.load_tick) {
                    memcpy(d->peer_baseline[seat], d->early_base[seat].digests, sizeof d->peer_baseline[seat]);
                    d->baseline_mask |= bit;
                    d->answered_mask |= bit;
                    rb_log(d, "RB BASELINE epoch=%u taken from the early buffer\n", epoch);
                }
                d->early_base_mask &= ~bit;
            }
        }
        uint32_t taken = 0, kept = 0;
        for (uint32_t i = 0; i < d->early_seal_count; ++i) {
            rb_early_seal &c = d->early_seal[i];
            if (c.epoch == epoch) {
                if (vnet_rb_apply_peer_seal_rows(d->core, c.epoch, c.first, c.last, c.seat, c.index, c.rows, c.count)) {
                    uint32_t bit = rb_from_bit(d, c.seat);
                    d->answered_mask |= bit;
                }
                ++taken;
                continue;
            }
            if (rb_epoch_relevant(d, c.epoch)) {
                if (kept != i)
                    d->early_seal[kept] = c;
                ++kept;
            }
        }
        d->early_seal_count = kept;
        if (taken)
            rb_log(d, "RB SEAL_ROWS epoch=%u: %u chunk(s) taken from the early buffer\n", epoch, taken);
        for (int seat = 0; seat < 8; ++seat) {
            uint32_t bit = 1u << seat;
            if ((d->early_post_mask & bit) && !rb_epoch_relevant(d, d->early_post[seat].epoch))
                d->early_post_mask &= ~bit;
            if ((d->early_base_mask & bit) && !rb_epoch_relevant(d, d->early_base[seat].epoch))
                d->early_base_mask &= ~bit;
        }
    } else {
        ++d->opened_initiator;
    }
    uint32_t load = d->ep.load_tick, target = d->ep.target_tick;
    rb_log_raw(d,
               "rbe: RESIM episode #%u %s slot=%d mismatch=%u load=%u target=%u (rewind %u frames, replay %u) "
               "epoch=%u\n",
               d->episodes, initiator ? "initiator" : "follower", d->ep.corrected_seat, d->ep.mismatch_tick, load,
               target, vnet_tick_before(load, d->sim) ? d->sim - load : 0,
               vnet_tick_before(target, load) ? 0 : target - load + 1, epoch);
}

int rb_begin_episode(vnet_rb_driver *d, uint32_t mismatch, int seat, int initiator, uint32_t load, uint32_t target,
                     uint32_t epoch, uint8_t flags)
{
    if (initiator) {
        if (!d->core || d->stage != RB_STAGE_IDLE)
            return 0;
        if (rb_cooling(d) && !d->urgent_open)
            return 0;
        if (rb_quiesce_forbids_open(d)) {
            ++d->not_opened;
            rb_log(d,
                   "RB drain: correction not opened mismatch=%u slot=%d — draining, so no new episode opens (%u "
                   "so far)\n",
                   mismatch, seat, d->not_opened);
            return 0;
        }
        if (mismatch == 0)
            return 0;
        if (!rb_reserve_tip(d, nullptr)) {
            rb_log(d, "RB %s refused epoch=%u -- cannot reserve live tip %u\n", "episode", 0u, d->sim);
            return 0;
        }
        uint32_t m = mismatch;
        if (d->realign) {
            // A realign tick the ring no longer reaches can never be honoured; left pending it
            // would refuse every later episode.
            uint32_t oldest = 0;
            if (d->host.snap_oldest(d->host.ctx, &oldest) && vnet_tick_before(d->realign_tick, oldest)) {
                rb_log(d, "RB prefix realign %u dropped — the ring no longer reaches it (oldest=%u)\n", d->realign_tick,
                       oldest);
                d->realign = 0;
            } else if (vnet_tick_before(d->realign_tick, m)) {
                m = d->realign_tick;
            }
        }
        if (!rb_snap_floor(d, m, &load)) {
            uint32_t oldest = 0;
            if (!d->host.snap_oldest(d->host.ctx, &oldest))
                oldest = 0;
            rb_log(d,
                   "RB episode refused at mismatch=%u — no snapshot in reach (ring oldest=%u, confirmed "
                   "through=%u, fork_cap=%u)\n",
                   mismatch, oldest, rb_frontier(d), d->fork_cap);
            vnet_sched_note_mispredict(vnet_tick_before(mismatch, d->sim) ? d->sim - mismatch : 0);
            return 0;
        }
        uint32_t u = 0;
        int us = -1;
        if (rb_unsettled_before(d, load, &u, &us)) {
            if (!rb_snap_floor(d, u, &load)) {
                rb_log(d, "RB episode deferred mismatch=%u -- unresolved prefix tick=%u slot=%d has no snapshot\n",
                       mismatch, u, us);
                return 0;
            }
            rb_log(d, "RB earlier baseline load=%u -- unresolved prefix tick=%u slot=%d before mismatch=%u\n", load, u,
                   us, mismatch);
        }
        uint32_t tip = d->sim ? d->sim - 1 : 0;
        target = vnet_rb_suggest_target(d->core, mismatch, tip);
        if (vnet_tick_before(tip, target))
            target = tip;
        if (vnet_tick_before(target, mismatch))
            target = mismatch;
        if (!vnet_tick_before(target, load) && target - load > RB_SEAL_ROWS - 1) {
            rb_log(d, "RB episode refused — span %u..%u exceeds the 64-row seal mask (fork_cap=%u)\n", load, target,
                   d->fork_cap);
            return 0;
        }
        memset(&d->ep, 0, sizeof d->ep);
        d->ep.epoch = (rb_local_seat(d) & 7u) | ((d->opened_seq + 1) << 3);
        d->ep.mismatch_tick = mismatch;
        d->ep.load_tick = load;
        d->ep.target_tick = target;
        d->ep.corrected_seat = seat;
        d->ep.initiator = 1;
        d->ep.corr_flags =
            vnet_rb_is_light_tip_candidate_ex(load, target, rb_frontier(d), vnet_rb_get_light_tip_max_depth(d->core))
                ? 1
                : 0;
        vnet_rb_begin_episode(d->core, &d->ep);
        vnet_rb_seal_inputs(d->core, load, target);
        if (!vnet_rb_inputs_sealed(d->core)) {
            rb_log(d, "RB %s refused epoch=%u span=%u..%u slot=%d — engine would not seal the span\n", "episode",
                   d->ep.epoch, load, target, seat);
            rb_episode_clear(d);
            return 0;
        }
        ++d->opened_seq;
        rb_send_begin(d);
        rb_common_open(d, 1);
        return 1;
    }

    // following a BEGIN
    if (!d->core || d->stage != RB_STAGE_IDLE) {
        rb_log(d, "RB follow refused epoch=%u — busy in %s when the BEGIN reached rb_begin_episode\n", epoch,
               rb_stage_name(d->stage));
        return 0;
    }
    if (mismatch == 0) {
        rb_log(d, "RB follow refused epoch=%u — BEGIN carried no mismatch tick\n", epoch);
        return 0;
    }
    bool existed = false;
    if (!rb_reserve_tip(d, &existed)) {
        rb_log(d, "RB %s refused epoch=%u -- cannot reserve live tip %u\n", "follow", epoch, d->sim);
        rb_send_nack(d, epoch, mismatch, load, rb_frontier(d), seat, 0, true);
        return 0;
    }
    if (load == d->sim && !existed) {
        ++d->follows_at_tip;
        rb_log(d, "RB follow at our live tip epoch=%u load=%u -- the load snapshot is the live state; taken now\n",
               epoch, load);
    }
    uint32_t u = 0;
    int us = -1;
    if (rb_unsettled_before(d, load, &u, &us)) {
        rb_log(d, "RB follow refused epoch=%u span=%u..%u -- unresolved prefix tick=%u slot=%d; NACK at frontier=%u\n",
               epoch, load, target, u, us, u ? u - 1 : 0);
        rb_send_nack(d, epoch, mismatch, load, u, seat, 8, true);
        return 0;
    }
    if (!d->host.snap_has(d->host.ctx, load)) {
        uint32_t oldest = 0;
        if (!d->host.snap_oldest(d->host.ctx, &oldest))
            oldest = 0;
        rb_log(d, "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick (ring oldest=%u, our sim=%u)\n",
               epoch, load, target, oldest, d->sim);
        rb_send_nack(d, epoch, mismatch, load, rb_frontier(d), seat, 0, true);
        return 0;
    }
    uint32_t end = vnet_tick_before(target, mismatch) ? mismatch : target;
    if (rb_local_plays(d) && !vnet_tick_before(end, load) && end - load <= RB_SEAL_ROWS - 1) {
        for (uint32_t t = load;; ++t) {
            vnet_input_frame row;
            if (!rb_local_row(d, t, &row)) {
                rb_log(d,
                       "RB follow refused epoch=%u span=%u..%u — no local row at tick=%u (our sim=%u); NACK at "
                       "frontier=%u\n",
                       epoch, load, end, t, d->sim, rb_frontier(d));
                rb_send_nack(d, epoch, mismatch, load, rb_frontier(d), seat, 0, true);
                return 0;
            }
            if (t == end)
                break;
        }
    }
    if (vnet_tick_before(end, load) || end - load > RB_SEAL_ROWS - 1) {
        rb_log(d, "RB episode refused — span %u..%u exceeds the 64-row seal mask (fork_cap=%u)\n", load, end,
               d->fork_cap);
        return 0;
    }
    memset(&d->ep, 0, sizeof d->ep);
    d->ep.epoch = epoch;
    d->ep.mismatch_tick = mismatch;
    d->ep.load_tick = load;
    d->ep.target_tick = end;
    d->ep.corrected_seat = seat;
    d->ep.from_peer_notify = 1;
    d->ep.corr_flags = flags & 1u;
    vnet_rb_begin_episode(d->core, &d->ep);
    vnet_rb_seal_inputs(d->core, load, end);
    if (!vnet_rb_inputs_sealed(d->core)) {
        rb_log(d, "RB %s refused epoch=%u span=%u..%u slot=%d — engine would not seal the span\n", "follow", epoch,
               load, end, seat);
        rb_episode_clear(d);
        return 0;
    }
    rb_common_open(d, 0);
    return 1;
}

// ---- tip extension ----

int rb_tip_extend(vnet_rb_driver *d, uint32_t tick, int seat, int local)
{
    if (!d->core || (d->stage != RB_STAGE_VERIFYING && d->stage != RB_STAGE_TIPHOLD))
        return 0;
    uint32_t epoch = d->ep.epoch;
    if (local && rb_quiesce_forbids_open(d)) {
        rb_log(d, "RB tip-extend refused epoch=%u tick=%u — draining, so no new work opens\n", epoch, tick);
        return 0;
    }
    if (d->tip_extensions > 3) {
        rb_log(d,
               "RB tip-extend refused epoch=%u tick=%u — %u already spent on this episode; let it commit so a "
               "fresh one covers it\n",
               epoch, tick, d->tip_extensions);
        return 0;
    }
    if (!rb_reserve_tip(d, nullptr)) {
        rb_log(d, "RB tip-extend refused epoch=%u -- cannot reserve live tip %u\n", epoch, d->sim);
        return 0;
    }
    uint32_t load = d->ep.load_tick;
    if (!d->host.snap_has(d->host.ctx, load)) {
        rb_log(d, "RB tip-extend refused epoch=%u — load snapshot %u has aged out of the ring\n", epoch, load);
        return 0;
    }
    uint32_t old_target = d->ep.target_tick;
    uint32_t end = vnet_tick_before(old_target, tick) ? tick : old_target;
    if (rb_local_plays(d) && end - load <= RB_SEAL_ROWS - 1) {
        for (uint32_t t = load;; ++t) {
            vnet_input_frame row;
            if (!rb_local_row(d, t, &row)) {
                rb_log(d, "RB tip-extend refused epoch=%u span=%u..%u — no local row at tick=%u\n", epoch, load, end,
                       t);
                return 0;
            }
            if (t == end)
                break;
        }
    }
    if (!vnet_rb_can_extend_target(d->core, end) || !vnet_rb_extend_target(d->core, end))
        return 0;
    ++d->tip_extensions;
    rb_log(d, "RB tip-extend epoch=%u %u→%u tick=%u slot=%d (#%u, %s)\n", epoch, old_target, end, tick, seat,
           d->tip_extensions, local ? "local" : "from peer");
    if (local) {
        if (vnet_session *s = rb_session(d))
            vnet_session_send_rb_sync(s, epoch, tick, load, end, (uint8_t)(seat < 0 ? 0 : seat), RB_OP_BEGIN, 2);
    }
    d->ep.target_tick = end;
    d->committed_mask = 0;
    d->my_post = 0;
    d->post_mask = 0;
    d->baseline_ready = 0;
    d->baseline_mask = 0;
    vnet_rb_set_phase(d->core, VNET_RB_SEALING);
    rb_send_local_seal_rows(d);
    d->clear_msg = local ? "tip-extend (local)" : "tip-extend (from peer)";
    if (d->stage == RB_STAGE_TIPHOLD)
        rb_log(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) — %s\n", epoch,
               vnet_tick_before(d->tiphold_start, d->sim) ? d->sim - d->tiphold_start : 0, d->tip_runway, d->clear_msg);
    d->stage = RB_STAGE_SEALING;
    d->activity_ms = rb_now(d);
    return 1;
}

// ---- ending ----

void rb_episode_clear(vnet_rb_driver *d)
{
    if (d->stage == RB_STAGE_TIPHOLD)
        rb_log(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) — %s\n", d->ep.epoch,
               vnet_tick_before(d->tiphold_start, d->sim) ? d->sim - d->tiphold_start : 0, d->tip_runway,
               d->clear_msg ? d->clear_msg : "cleared");
    d->clear_msg = nullptr;
    d->stage = RB_STAGE_IDLE;
    d->activity_ms = rb_now(d);
    d->initiator = 0;
    d->post_mask = d->committed_mask = d->baseline_mask = 0;
    d->baseline_ready = 0;
    d->prefix_wait_logged = 0;
    memset(&d->ep, 0, sizeof d->ep);
    vnet_rb_session_reset(d->core);
}

void rb_restore_tip(vnet_rb_driver *d)
{
    if (!d->tip_displaced)
        return;
    d->tip_displaced = 0;
    if (d->resim_open) {
        d->host.resim_end(d->host.ctx);
        d->resim_open = 0;
    }
    if (d->host.snap_load(d->host.ctx, d->tip_tick))
        rb_log(d, "RB tip restored after the episode ended mid-replay (tick %u) — the baseline load is undone\n",
               d->tip_tick);
    else
        rb_log(d,
               "RB tip NOT restored — no snapshot at tick %u. The engine is on the load tick's state while "
               "sim=%u, and this peer has diverged\n",
               d->tip_tick, d->sim);
}

void rb_note_closed(vnet_rb_driver *d, int committed, uint32_t cls)
{
    if (!d->ep.epoch)
        return;
    rb_closed_episode &c = d->closed;
    c.valid = 1;
    c.committed = committed;
    c.epoch = d->ep.epoch;
    c.mismatch = d->ep.mismatch_tick;
    c.load = d->ep.load_tick;
    c.target = d->ep.target_tick;
    c.post = d->my_post;
    c.seat = d->ep.corrected_seat < 0 ? 0 : d->ep.corrected_seat;
    c.cls = cls;
    c.flags = d->ep.corr_flags;
    c.answered_ms = rb_now(d) - rb_resend_gap(d);
    c.closed_ms = rb_now(d);
    c.peers_committed = d->committed_mask;
}

bool rb_answer_closed(vnet_rb_driver *d, uint32_t bit, uint32_t epoch, uint32_t target)
{
    rb_closed_episode &c = d->closed;
    if (!c.valid || c.epoch != epoch || epoch == 0)
        return false;
    vnet_session *s = rb_session(d);
    uint32_t now = rb_now(d);
    // Half the gap the peer resends at: every repeat it makes is answered, also when the two
    // sides' round trips differ a little (answering once per full gap missed every other one,
    // and each miss cost the waiting peer another round trip).
    if (!s || now - c.answered_ms < rb_resend_gap(d) / 2)
        return true;
    c.answered_ms = now;
    ++d->closed_answers;
    if (c.committed && target == c.target && (c.peers_committed & bit)) {
        // That peer has committed it too (its COMMIT is here): its POST repeats only because
        // ours or our COMMIT was lost, and our COMMIT is all it waits for. Our POST would be
        // answered in turn by its own record, and the two records would echo each other's
        // POST until either side closed another episode.
        vnet_session_send_rb_sync(s, epoch, c.mismatch, c.load, c.target, (uint8_t)c.seat, RB_OP_COMMIT, 0);
    } else if (c.committed && target == c.target) {
        rb_log(d,
               "RB POST epoch=%u answered after we closed it — committed through %u, our digest %08x goes "
               "again\n",
               epoch, c.target, c.post);
        vnet_session_send_rb_post(s, epoch, c.target, c.post, 0, 1);
        vnet_session_send_rb_sync(s, epoch, c.mismatch, c.load, c.target, (uint8_t)c.seat, RB_OP_COMMIT, 0);
    } else {
        rb_log(d, "RB POST epoch=%u answered after we closed it — we %s it, so the ABORT goes again\n", epoch,
               c.committed ? "committed another span of" : "aborted");
        vnet_session_send_rb_sync(s, epoch, c.committed ? (uint32_t)RB_ABORT_RETRY : c.cls, d->sim, 0, (uint8_t)c.seat,
                                  RB_OP_ABORT, 0);
    }
    return true;
}

void rb_episode_abort(vnet_rb_driver *d, int cls, const char *reason)
{
    rb_log(d, "RB abort epoch=%u load=%u target=%u class=%u — %s\n", d->ep.epoch, d->ep.load_tick, d->ep.target_tick,
           (unsigned)cls, reason);
    rb_note_closed(d, 0, (uint32_t)cls);
    if (vnet_session *s = rb_session(d))
        vnet_session_send_rb_sync(s, d->ep.epoch, (uint32_t)cls, d->sim, 0,
                                  (uint8_t)(d->ep.corrected_seat < 0 ? 0 : d->ep.corrected_seat), RB_OP_ABORT, 0);
    rb_restore_tip(d);
    d->clear_msg = "aborted";
    rb_episode_clear(d);
    rb_set_cooldown(d, d->sim + 30);
}

// ---- baseline and replay ----

static void rb_record_fork(vnet_rb_driver *d, uint32_t tick, const char *part, uint32_t local, uint32_t peer)
{
    d->fork_valid = 1;
    d->fork_tick = tick;
    d->fork_part = part;
    d->fork_local = local;
    d->fork_peer = peer;
    ++d->desyncs;
}

void rb_baseline_try_compare(vnet_rb_driver *d)
{
    if (!d->baseline_ready)
        return;
    uint32_t mask = d->baseline_mask;
    d->baseline_mask = 0;
    for (int seat = 0; seat < 8; ++seat) {
        if (!(mask >> seat & 1u))
            continue;
        const uint32_t *peer = d->peer_baseline[seat];
        bool fork = peer[0] != d->baseline[0];
        if (d->force_fork > 0) {
            ++d->fork_exchanges;
            if (d->fork_exchanges % (uint32_t)d->force_fork == 0) {
                rb_log_raw(d, "rbe: forced fork verdict at load=%u (digests actually agree)\n", d->ep.load_tick);
                fork = true;
            }
        }
        if (!fork)
            continue;
        const char *part = "other";
        for (int p = 1; p <= 3; ++p) {
            if (peer[p] != d->baseline[p]) {
                static const char *const defaults[3] = {"part0", "part1", "part2"};
                part = d->cfg.part_names[p - 1] ? d->cfg.part_names[p - 1] : defaults[p - 1];
                break;
            }
        }
        uint32_t load = d->ep.load_tick;
        rb_record_fork(d, load, part, d->baseline[0], peer[0]);
        if (!d->fork_cap || vnet_tick_before(load, d->fork_cap)) {
            d->fork_cap = load;
            rb_log(d, "RB fork cap — next load must be < %u\n", load);
        }
        rb_log(d, "RB BASELINE FORK tick=%u partition=%s local=%08x peer=%08x\n", load, part, d->baseline[0], peer[0]);
        rb_lockstep_for(d, "baseline fork");
        rb_episode_abort(d, RB_ABORT_FORK, "baseline digest fork");
        return;
    }
}

void rb_replay_note_digest(vnet_rb_driver *d, uint32_t tick)
{
    uint32_t k = tick - d->ep.load_tick;
    if (k < RB_SEAL_ROWS) {
        d->replay_digest[k] = d->host.digest_master(d->host.ctx);
        d->replay_mask |= 1ull << k;
    }
}

// The sealed rows of every seat for tick into the publish buffer; false with the miss recorded.
static bool rb_sealed_rows(vnet_rb_driver *d, uint32_t tick)
{
    int n = rb_seats(d);
    for (int seat = 0; seat < n; ++seat) {
        vnet_input_frame *row = &d->publish_rows[seat];
        if (!vnet_rb_get_sealed_frame(d->core, seat, tick, row)) {
            d->replay_miss_seat = seat;
            d->replay_miss_tick = tick;
            return false;
        }
        rb_sanitize(d, seat, row);
    }
    return true;
}

int rb_advance_sim(void *c, uint32_t tick)
{
    vnet_rb_driver *d = (vnet_rb_driver *)c;
    if (!rb_sealed_rows(d, tick))
        return 0;
    d->host.publish(d->host.ctx, tick, d->publish_rows, rb_seats(d), 1);
    if (!d->host.run_tick || !d->host.run_tick(d->host.ctx, tick)) {
        d->replay_miss_seat = -2;
        d->replay_miss_tick = tick;
        return 0;
    }
    rb_replay_note_digest(d, tick);
    ++d->replay_ticks;
    return 1;
}

static void rb_replay_missing_abort(vnet_rb_driver *d)
{
    char reason[160];
    if (d->replay_miss_seat == -2)
        snprintf(reason, sizeof reason, "host run_tick failed mid-replay at tick=%u (span %u..%u)", d->replay_miss_tick,
                 d->ep.load_tick, d->ep.target_tick);
    else
        snprintf(reason, sizeof reason,
                 "sealed row missing mid-replay: slot=%d tick=%u (span %u..%u, seal_base=%u span_len=%u)",
                 d->replay_miss_seat, d->replay_miss_tick, d->ep.load_tick, d->ep.target_tick,
                 vnet_rb_get_seal_base_tick(d->core), vnet_rb_get_seal_span(d->core));
    rb_episode_abort(d, RB_ABORT_FORK, reason);
}

int rb_replay_step(vnet_rb_driver *d)
{
    d->stall_tag = "replay";
    uint32_t cursor = d->replay_cursor;
    if (d->snap_interval < 2 || cursor % d->snap_interval == 0)
        d->host.snap_save(d->host.ctx, cursor);
    if (!rb_sealed_rows(d, cursor)) {
        if (d->resim_open) {
            d->host.resim_end(d->host.ctx);
            d->resim_open = 0;
        }
        rb_replay_missing_abort(d);
        return 0;
    }
    d->host.publish(d->host.ctx, cursor, d->publish_rows, rb_seats(d), 1);
    d->last_admit = 2;
    return 2;
}

void rb_replay_finish(vnet_rb_driver *d)
{
    d->tip_displaced = 0;
    uint32_t load = d->ep.load_tick, target = d->ep.target_tick;
    uint32_t peers = rb_peer_mask(d);
    vnet_session *s = rb_session(d);
    int n = rb_seats(d);
    for (uint32_t k = 0; k < RB_SEAL_ROWS; ++k) {
        if (!(d->replay_mask >> k & 1ull))
            continue;
        uint32_t t = load + k;
        for (int seat = 0; seat < n; ++seat) {
            vnet_input_frame row;
            if (vnet_rb_get_sealed_frame(d->core, seat, t, &row) && !row.predicted) {
                rb_sanitize(d, seat, &row);
                row.tick = t;
                vnet_ih_promote(&d->history, seat, &row);
            }
        }
        for (int seat = 0; seat < 8; ++seat)
            if (peers >> seat & 1u)
                vnet_hc_note_local(&d->hc[seat], t, d->replay_digest[k]);
        rb_send_commit(d, t, d->replay_digest[k]);
    }
    d->replay_mask = 0;
    if (!vnet_tick_before(target, load) && target - load <= RB_LEDGER - 1) {
        for (uint32_t t = load;; ++t) {
            if (rb_owed(d, t))
                d->ledger[t % RB_LEDGER].seat = -1;
            if (t == target)
                break;
        }
    }
    if (d->resim_open) {
        d->host.resim_end(d->host.ctx);
        d->resim_open = 0;
    }
    d->host.snap_drop_after(d->host.ctx, target);
    d->sim = target + 1;
    d->tip_prepared = 0;
    if (s)
        vnet_session_set_sim_tick(s, d->sim);
}

void rb_enter_verify(vnet_rb_driver *d)
{
    d->my_post = d->host.digest_master(d->host.ctx);
    vnet_rb_set_phase(d->core, VNET_RB_VERIFYING);
    if (vnet_session *s = rb_session(d))
        vnet_session_send_rb_post(s, d->ep.epoch, d->ep.target_tick, d->my_post, 0, 1);
    uint32_t now = rb_now(d);
    d->rtt_pending = 1;
    d->rtt_sample_ms = now;
    d->last_post_ms = now;
    d->stage = RB_STAGE_VERIFYING;
    d->activity_ms = now;
}

// ---- stage work ----

static bool rb_timed_out(const vnet_rb_driver *d) { return rb_now(d) - d->activity_ms > d->episode_timeout_ms; }

static void rb_sealing_step(vnet_rb_driver *d)
{
    if (!vnet_rb_all_peer_seal_rows_complete(d->core)) {
        if (rb_timed_out(d)) {
            rb_episode_abort(d, RB_ABORT_FORK, "timed out waiting for peer seal rows");
        } else {
            rb_begin_resend(d, 0);
            rb_seal_rows_resend(d, 0);
        }
        return;
    }
    uint32_t load = d->ep.load_tick;
    for (uint32_t t = rb_history_from(d); vnet_tick_before(t, d->sim); ++t) {
        if (!rb_owed(d, t))
            continue;
        if (vnet_tick_before(t, load)) {
            rb_log(d,
                   "RB baseline prefix needs correction tick=%u slot=%d before load=%u -- realigning before the "
                   "baseline load\n",
                   t, d->ledger[t % RB_LEDGER].seat, load);
            rb_episode_abort(d, RB_ABORT_RETRY, "late correction precedes the baseline");
            rb_set_cooldown(d, 0);
            return;
        }
        break;
    }
    uint32_t from = rb_frontier(d) + 1;
    if (vnet_tick_before(from, rb_history_from(d)))
        from = rb_history_from(d);
    uint32_t local = rb_local_seat(d);
    int n = rb_seats(d);
    for (uint32_t t = from; vnet_tick_before(t, load); ++t) {
        for (int seat = 0; seat < n; ++seat) {
            vnet_input_frame row;
            if ((uint32_t)seat == local || !vnet_ih_get(&d->history, seat, t, &row) || !row.predicted)
                continue;
            if (!d->prefix_wait_logged) {
                d->prefix_wait_logged = 1;
                rb_log(d, "RB baseline prefix waiting epoch=%u tick=%u slot=%d before load=%u\n", d->ep.epoch, t, seat,
                       load);
            }
            if (rb_timed_out(d))
                rb_episode_abort(d, RB_ABORT_FORK, "timed out waiting for peer seal rows");
            else
                rb_begin_resend(d, 0);
            return;
        }
    }
    vnet_rb_set_phase(d->core, VNET_RB_LOADING);
    d->tip_tick = d->sim;
    if (!d->host.snap_has(d->host.ctx, d->sim)) {
        rb_episode_abort(d, RB_ABORT_SNAPSHOT, "reserved live tip is missing before the baseline load");
        return;
    }
    if (!d->host.snap_load(d->host.ctx, load)) {
        rb_episode_abort(d, RB_ABORT_SNAPSHOT, "no snapshot at load tick");
        return;
    }
    d->tip_displaced = 1;
    d->replay_mask = 0;
    if (vnet_session *s = rb_session(d)) {
        d->host.digest_parts(d->host.ctx, d->baseline);
        d->baseline_ready = 1;
        vnet_session_send_rb_baseline(s, d->ep.epoch, load, d->baseline[0], d->baseline[1], d->baseline[2],
                                      d->baseline[3]);
        rb_baseline_try_compare(d);
        if (d->stage != RB_STAGE_SEALING)
            return;
    }
    vnet_rb_set_phase(d->core, VNET_RB_REPLAYING);
    d->resim_open = 1;
    d->host.resim_begin(d->host.ctx);
    if (d->cfg.replay_shape == 1) {
        d->replay_cursor = load;
        d->stage = RB_STAGE_REPLAYING;
        d->activity_ms = rb_now(d);
        return;
    }
    for (uint32_t j = load;; ++j) {
        if (d->snap_interval < 2 || j % d->snap_interval == 0)
            d->host.snap_save(d->host.ctx, j);
        if (!rb_advance_sim(d, j)) {
            if (d->resim_open) {
                d->host.resim_end(d->host.ctx);
                d->resim_open = 0;
            }
            rb_replay_missing_abort(d);
            return;
        }
        if (j == d->ep.target_tick)
            break;
    }
    rb_replay_finish(d);
    rb_enter_verify(d);
}

static void rb_verifying_step(vnet_rb_driver *d)
{
    uint32_t peers = rb_peer_mask(d);
    for (int seat = 0; seat < 8; ++seat)
        if ((d->post_mask >> seat & 1u) && d->post_target[seat] != d->ep.target_tick)
            d->post_mask &= ~(1u << seat);
    if ((d->post_mask & peers) == peers) {
        int differing = -1;
        for (int seat = 0; seat < 8; ++seat)
            if ((peers >> seat & 1u) && d->post_digest[seat] != d->my_post) {
                differing = seat;
                break;
            }
        if (differing < 0) {
            vnet_rb_episode done = d->ep;
            rb_note_closed(d, 1, 0);
            vnet_rb_commit_promote_sealed(d->core);
            if (d->realign && !vnet_tick_before(d->realign_tick, done.load_tick) &&
                !vnet_tick_before(done.target_tick, d->realign_tick))
                d->realign = 0;
            if (d->fork_cap) {
                rb_log(d, "RB fork cap lifted (episode %u committed through %u)\n", done.epoch, done.target_tick);
                d->fork_cap = 0;
            }
            for (vnet_hash_confirm &r : d->hc)
                vnet_hc_prime_after(&r, done.target_tick);
            vnet_sched_note_episode_boundary();
            if (vnet_rb_enter_tip_hold(d->core)) {
                rb_log(d, "RB committed epoch=%u span=%u..%u — tip-hold for %u ticks\n", done.epoch, done.load_tick,
                       done.target_tick, vnet_rb_get_tip_runway(d->core));
                d->committed_mask = 0;
                if (d->stage != RB_STAGE_TIPHOLD)
                    d->tiphold_start = d->sim;
                d->stage = RB_STAGE_TIPHOLD;
                d->activity_ms = rb_now(d);
            } else {
                rb_log(d, "RB committed epoch=%u span=%u..%u — no tip-hold (the core refused it); cleared\n",
                       done.epoch, done.load_tick, done.target_tick);
                vnet_rb_on_post_match(d->core);
                rb_episode_clear(d);
            }
            if (vnet_session *s = rb_session(d)) {
                vnet_session_send_rb_sync(s, done.epoch, done.mismatch_tick, done.load_tick, done.target_tick,
                                          (uint8_t)(done.corrected_seat < 0 ? 0 : done.corrected_seat), RB_OP_COMMIT,
                                          0);
                vnet_session_send_rb_resolved(s, rb_frontier(d));
            }
            return;
        }
        ++d->desyncs;
        d->fork_valid = 1;
        d->fork_tick = d->ep.target_tick;
        d->fork_part = "post";
        d->fork_local = d->my_post;
        d->fork_peer = d->post_digest[differing];
        rb_log(d, "RB POST FORK tick=%u local=%08x peer=%08x\n", d->ep.target_tick, d->my_post,
               d->post_digest[differing]);
        vnet_rb_on_post_diverge(d->core);
        rb_lockstep_for(d, "post fork");
        rb_episode_abort(d, RB_ABORT_FORK, "post digest fork");
        return;
    }
    if (rb_timed_out(d)) {
        rb_episode_abort(d, RB_ABORT_FORK, "timed out waiting for peer POST");
        return;
    }
    rb_begin_resend(d, 0);
    rb_post_resend(d);
    rb_seal_rows_resend(d, 0);
}

static void rb_tiphold_step(vnet_rb_driver *d)
{
    if (vnet_tick_before(d->ep.target_tick + d->tip_runway, d->sim)) {
        d->clear_msg = "runway spent";
        rb_episode_clear(d);
    } else if (rb_timed_out(d)) {
        rb_log(d, "RB tip-hold expired epoch=%u target=%u sim=%u — releasing\n", d->ep.epoch, d->ep.target_tick,
               d->sim);
        d->clear_msg = "watchdog expired";
        rb_episode_clear(d);
    } else {
        rb_post_resend(d);
    }
}

// A committed episode whose peers' COMMIT has not arrived: our POST may have been lost, and a
// peer that verifies still waits for it while its game stands. It goes again once per resend
// gap, with our COMMIT, until every peer's COMMIT arrives or the episode watchdog's time has
// passed since the close, instead of only when the waiting peer's own repeat gets through.
static void rb_closed_post_resend(vnet_rb_driver *d)
{
    rb_closed_episode &c = d->closed;
    uint32_t peers = rb_peer_mask(d);
    vnet_session *s = rb_session(d);
    uint32_t now = rb_now(d);
    if (!s || !c.valid || !c.committed || !peers || (c.peers_committed & peers) == peers ||
        now - c.closed_ms > d->episode_timeout_ms || now - c.answered_ms < rb_resend_gap(d))
        return;
    c.answered_ms = now;
    ++d->posts_resent;
    vnet_session_send_rb_post(s, c.epoch, c.target, c.post, 0, 1);
    vnet_session_send_rb_sync(s, c.epoch, c.mismatch, c.load, c.target, (uint8_t)c.seat, RB_OP_COMMIT, 0);
}

void rb_stage_work(vnet_rb_driver *d)
{
    if (d->stage == RB_STAGE_IDLE)
        rb_closed_post_resend(d);
    switch (d->stage) {
    case RB_STAGE_VERIFYING:
        rb_verifying_step(d);
        break;
    case RB_STAGE_TIPHOLD:
        rb_tiphold_step(d);
        break;
    case RB_STAGE_SEALING:
        rb_sealing_step(d);
        break;
    default:
        break;
    }
}

void rb_deferred_follow_step(vnet_rb_driver *d)
{
    if (!d->deferred.active || d->stage != RB_STAGE_IDLE)
        return;
    rb_deferred_follow f = d->deferred;
    uint32_t now = rb_now(d);
    if (!vnet_tick_before(d->sim, f.load)) {
        d->deferred.active = 0;
        rb_log(d, "RB follow resumed epoch=%u after %u ms — our sim=%u reached load=%u\n", f.epoch, now - f.since_ms,
               d->sim, f.load);
        rb_begin_episode(d, f.mismatch, f.seat, 0, f.load, f.target, f.epoch, f.flags);
    } else if (now - f.since_ms > d->episode_timeout_ms / 2) {
        d->deferred.active = 0;
        rb_log(d,
               "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick: our sim=%u did not reach it "
               "within %u ms; NACK at frontier=%u\n",
               f.epoch, f.load, f.target, d->sim, d->episode_timeout_ms / 2, rb_frontier(d));
        rb_send_nack(d, f.epoch, f.mismatch, f.load, rb_frontier(d), f.seat, RB_NACK_BEHIND, true);
    }
}

void vnet_rb_driver_peer_reconnected(vnet_rb_driver *d)
{
    if (!d || !d->started)
        return;
    if (d->stage != RB_STAGE_SEALING && d->stage != RB_STAGE_VERIFYING && d->stage != RB_STAGE_TIPHOLD)
        return;
    uint32_t now = rb_now(d);
    d->activity_ms = now;
    rb_begin_resend(d, 1);
    rb_send_local_seal_rows(d);
    vnet_session *s = rb_session(d);
    if (s && d->baseline_ready)
        vnet_session_send_rb_baseline(s, d->ep.epoch, d->ep.load_tick, d->baseline[0], d->baseline[1], d->baseline[2],
                                      d->baseline[3]);
    if (s && (d->stage == RB_STAGE_VERIFYING || d->stage == RB_STAGE_TIPHOLD)) {
        vnet_session_send_rb_post(s, d->ep.epoch, d->ep.target_tick, d->my_post, 0, 1);
        d->rtt_pending = 0;
        ++d->posts_resent;
        d->last_post_ms = now;
    }
}
