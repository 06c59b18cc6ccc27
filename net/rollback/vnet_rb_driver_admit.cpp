// Rollback driver: admission of live ticks (poll), the late wire scan, frame finish and the
// session hold.
#include "net/rollback/vnet_rb_driver_internal.h"
#include "net/rollback/vnet_sched.h"
#include "net/link/vnet_session.h"

#include <string.h>

bool rb_owed(const vnet_rb_driver *d, uint32_t tick)
{
    const rb_ledger_entry &e = d->ledger[tick % RB_LEDGER];
    return e.seat >= 0 && e.tick == tick;
}

uint32_t rb_history_from(const vnet_rb_driver *d) { return d->sim > RB_LEDGER ? d->sim - RB_LEDGER : 0; }

bool rb_tick_rows_real(const vnet_rb_driver *d, uint32_t tick)
{
    int n = rb_seats(d);
    uint32_t local = rb_local_seat(d);
    for (int seat = 0; seat < n; ++seat) {
        vnet_input_frame row;
        if ((uint32_t)seat != local && vnet_ih_get(&d->history, seat, tick, &row) && row.predicted)
            return false;
    }
    return true;
}

void rb_note_lost(vnet_rb_driver *d, uint32_t tick)
{
    if (!d->lost_valid || vnet_tick_before(tick, d->lost_tick))
        d->lost_tick = tick;
    d->lost_valid = 1;
}

uint32_t rb_commit_stride(const vnet_rb_driver *d)
{
    return vnet_session_link_thin(rb_session(d)) ? (uint32_t)RB_COMMIT_STRIDE : 1u;
}

void rb_send_commit(vnet_rb_driver *d, uint32_t tick, uint32_t digest)
{
    vnet_session *s = rb_session(d);
    uint32_t stride = rb_commit_stride(d);
    // Sparse commits go in tick order: one the frontier has not passed yet goes in its turn.
    if (s && tick % stride == 0 && (stride == 1 || vnet_tick_before(tick, d->commit_next)))
        vnet_session_send_rb_frame_commit(s, tick, digest);
}

static void rb_set_skips(vnet_rb_driver *d)
{
    uint32_t peers = rb_peer_mask(d);
    bool thin = rb_commit_stride(d) > 1;
    for (int seat = 0; seat < 8; ++seat)
        if (peers >> seat & 1u)
            vnet_hc_set_skip(&d->hc[seat], thin || d->peer_sparse[seat] ? VNET_HC_SKIP : 0);
}

void rb_note_peer_commit(vnet_rb_driver *d, int seat, uint32_t tick, uint32_t digest)
{
    d->peer_commit_bits[seat] = (uint16_t)(d->peer_commit_bits[seat] << 1 | (tick % RB_COMMIT_STRIDE == 0));
    if (d->peer_commit_n[seat] < 16)
        ++d->peer_commit_n[seat];
    if (!d->peer_sparse[seat] && d->peer_commit_n[seat] == 16 && __builtin_popcount(d->peer_commit_bits[seat]) >= 14) {
        d->peer_sparse[seat] = 1;
        rb_log(d, "RB seat %d commits every %d ticks (a thin link): its confirmation passes over the ticks between\n",
               seat, (int)RB_COMMIT_STRIDE);
    }
    rb_set_skips(d);
    vnet_hc_note_peer(&d->hc[seat], tick, digest);
}

// Frame commits, in tick order as the ticks run. The digest of a tick run on predicted rows is
// no statement about the game: it goes out once those rows turn out real (rb_commit_settled),
// or the episode that corrects them replays the tick. On a thin link only every
// RB_COMMIT_STRIDE-th tick is committed, in tick order and only once no remote row of it or of
// any tick before it is a prediction and no correction before it is owed, so that the peer's
// confirmation may pass over the ticks between (and this side's over the peer's).
static void rb_commit_frontier(vnet_rb_driver *d, vnet_session *s)
{
    uint32_t peers = rb_peer_mask(d);
    uint32_t stride = rb_commit_stride(d);
    rb_set_skips(d);
    uint32_t from = rb_history_from(d);
    if (vnet_tick_before(d->commit_next, from))
        d->commit_next = from;
    if (!vnet_tick_before(d->commit_next, d->sim) || !peers)
        return;
    const vnet_hash_confirm *hc = &d->hc[__builtin_ctz(peers)];
    uint32_t digest = 0;
    if (stride <= 1) {
        for (; vnet_tick_before(d->commit_next, d->sim); ++d->commit_next)
            if (rb_tick_rows_real(d, d->commit_next) && vnet_hc_local_digest(hc, d->commit_next, &digest))
                vnet_session_send_rb_frame_commit(s, d->commit_next, digest);
        return;
    }
    uint32_t limit = d->sim, t = 0;
    int seat = -1;
    if (vnet_ih_first_predicted(&d->history, peers, d->commit_next, d->sim, &t, &seat))
        limit = t;
    for (uint32_t u = d->commit_next; vnet_tick_before(u, limit); ++u)
        if (rb_owed(d, u)) {
            limit = u;
            break;
        }
    for (; vnet_tick_before(d->commit_next, limit); ++d->commit_next)
        if (d->commit_next % stride == 0 && vnet_hc_local_digest(hc, d->commit_next, &digest))
            vnet_session_send_rb_frame_commit(s, d->commit_next, digest);
}

// A tick whose predicted rows all turned out real: its digest, held back so far, goes out now
// (on a thin link, the frontier above sends it in its turn).
static void rb_commit_settled(vnet_rb_driver *d, vnet_session *s, uint32_t tick)
{
    if (rb_commit_stride(d) > 1 || !rb_tick_rows_real(d, tick))
        return;
    uint32_t peers = rb_peer_mask(d), digest = 0;
    if (peers && vnet_hc_local_digest(&d->hc[__builtin_ctz(peers)], tick, &digest))
        vnet_session_send_rb_frame_commit(s, tick, digest);
}

bool rb_any_owed(const vnet_rb_driver *d)
{
    for (uint32_t t = rb_history_from(d); vnet_tick_before(t, d->sim); ++t)
        if (rb_owed(d, t))
            return true;
    return false;
}

bool rb_hold_reached(const vnet_rb_driver *d) { return d->hold && !vnet_tick_before(d->sim, d->hold_tick); }

// When a deadline of sim ticks set now would have run out at 60 ticks a second.
static uint32_t rb_lapse_ms(const vnet_rb_driver *d, uint32_t tick)
{
    uint32_t ticks = vnet_tick_before(d->sim, tick) ? tick - d->sim : 0;
    return rb_now(d) + ticks * 50u / 3u;
}

static bool rb_before_deadline(const vnet_rb_driver *d, uint32_t tick, uint32_t lapse_ms)
{
    if (!vnet_tick_before(d->sim, tick))
        return false;
    bool standing = rb_hold_reached(d) || rb_drain_stop_reached(d) || d->reach_held;
    return !standing || (int32_t)(rb_now(d) - lapse_ms) < 0;
}

void rb_set_cooldown(vnet_rb_driver *d, uint32_t tick)
{
    d->cooldown_tick = tick;
    d->cooldown_ms = rb_lapse_ms(d, tick);
}

void rb_set_retry_hold(vnet_rb_driver *d, uint32_t tick)
{
    d->retry_hold = tick;
    d->retry_hold_ms = rb_lapse_ms(d, tick);
}

bool rb_cooling(const vnet_rb_driver *d) { return rb_before_deadline(d, d->cooldown_tick, d->cooldown_ms); }

bool rb_retry_held(const vnet_rb_driver *d) { return rb_before_deadline(d, d->retry_hold, d->retry_hold_ms); }

void rb_decode(vnet_rb_driver *d, int seat, uint32_t tick, const vnet_input_row *sample, vnet_input_frame *row)
{
    memset(row, 0, sizeof *row);
    d->host.decode_sample(d->host.ctx, seat, sample, row);
    row->tick = tick;
    row->predicted = 0;
    row->present = 1;
}

// Remote rows predicted earlier whose real sample has arrived: equal ones are promoted, the
// first different one is booked in the correction ledger and acted on.
static void rb_late_wire_scan(vnet_rb_driver *d, vnet_session *s)
{
    int n = rb_seats(d);
    uint32_t local = rb_local_seat(d);
    uint32_t from = rb_history_from(d);
    for (int seat = 0; seat < n; ++seat) {
        if ((uint32_t)seat == local)
            continue;
        for (uint32_t t = from; t < d->sim; ++t) {
            vnet_input_frame held;
            if (!vnet_ih_get(&d->history, seat, t, &held) || !held.predicted)
                continue;
            vnet_input_row sample;
            if (vnet_session_peek_remote_input(s, seat, vnet_sched_wire_for_sim(t), &sample) != 1 || !sample.valid)
                continue;
            vnet_input_frame real;
            rb_decode(d, seat, t, &sample, &real);
            if (real.buttons == held.buttons && real.stick_x == held.stick_x && real.stick_y == held.stick_y) {
                vnet_ih_promote(&d->history, seat, &real);
                rb_commit_settled(d, s, t);
                continue;
            }
            vnet_contract_row a, b;
            vnet_ih_frame_to_contract(&held, &a);
            vnet_ih_frame_to_contract(&real, &b);
            int decision = vnet_rb_decide_stick_replace(d->core, &a, &b, true);
            vnet_ih_promote(&d->history, seat, &real);
            if (decision >= 2) {
                rb_commit_settled(d, s, t);
                continue;
            }
            vnet_sched_note_mispredict(vnet_tick_before(t, d->sim) ? d->sim - t : 0);
            d->ledger[t % RB_LEDGER] = rb_ledger_entry{t, (int8_t)seat};
            if (d->stage != RB_STAGE_IDLE && !vnet_tick_before(t, d->ep.load_tick) &&
                !vnet_tick_before(d->ep.target_tick, t))
                return;
            if (d->stage == RB_STAGE_TIPHOLD && rb_tip_extend(d, t, seat, 1))
                return;
            if (d->stage != RB_STAGE_IDLE) {
                int st = d->stage < 5 ? d->stage : 0;
                ++d->unapplied[st];
                rb_log(d,
                       "RB late wire UNAPPLIED stage=%s tick=%u slot=%d sim=%u span=%u..%u pub=%04x wire=%04x "
                       "(n=%u)\n",
                       rb_stage_name(d->stage), t, seat, d->sim, d->ep.load_tick, d->ep.target_tick, held.buttons,
                       real.buttons, d->unapplied[st]);
                return;
            }
            if (d->cooldown_tick && rb_cooling(d))
                rb_log(d, "RB correction deferred tick=%u slot=%d — cooldown until %u, re-opened after it\n", t, seat,
                       d->cooldown_tick);
            else if (d->deferred.active)
                rb_log(d, "RB correction deferred tick=%u slot=%d — following epoch=%u first, re-opened after it\n", t,
                       seat, d->deferred.epoch);
            else
                rb_begin_episode(d, t, seat, 1, 0, 0, 0, 0);
            return;
        }
    }
}

// Owed corrections that no episode applied: the oldest is reopened, or reported lost when it
// can no longer be replayed. True when an entry was handled.
static bool rb_correction_retry(vnet_rb_driver *d)
{
    uint32_t from = rb_history_from(d);
    for (uint32_t t = from; vnet_tick_before(t, d->sim); ++t) {
        if (!rb_owed(d, t))
            continue;
        rb_ledger_entry &e = d->ledger[t % RB_LEDGER];
        int seat = e.seat;
        uint32_t load = 0;
        if (rb_snap_floor(d, t, &load)) {
            if (d->sim < RB_SEAL_ROWS || !vnet_tick_before(t, d->sim - RB_SEAL_ROWS)) {
                rb_log(d,
                       "RB correction retried tick=%u slot=%d — the episode that should have applied it did not "
                       "commit\n",
                       t, seat);
                if (!rb_begin_episode(d, t, seat, 1, 0, 0, 0, 0))
                    rb_set_retry_hold(d, d->sim + 30);
                return true;
            }
            rb_log(d,
                   "RB correction LOST tick=%u slot=%d — replaying it now would re-run %u..%u, more than the "
                   "%u-row seal mask carries. This peer ran that tick on input its owner never sent; unless the "
                   "guest ignored that input, the peers now differ.\n",
                   t, seat, t, d->sim - 1, (unsigned)RB_SEAL_ROWS);
            rb_note_lost(d, t);
        } else {
            uint32_t oldest = 0;
            if (!d->host.snap_oldest(d->host.ctx, &oldest))
                oldest = 0;
            rb_log(d,
                   "RB correction LOST tick=%u slot=%d — no snapshot reaches it any more (ring oldest=%u). This "
                   "peer ran that tick on input its owner never sent; unless the guest ignored that input, the "
                   "peers now differ.\n",
                   t, seat, oldest);
            rb_note_lost(d, t);
        }
        e.seat = -1;
        return true;
    }
    return false;
}

// An owed correction about to leave the snapshot ring: a cooldown or retry hold would let it
// age out (lost, and the peers differ), so it is reopened regardless, at most once per round
// trip. Within 24 ticks of the ring's oldest snapshot a peer running a few ticks ahead can
// still reach the load tick.
static bool rb_correction_urgent(vnet_rb_driver *d)
{
    enum { RB_URGENT_EDGE = 24 };
    uint32_t oldest = 0;
    if (!d->host.snap_oldest(d->host.ctx, &oldest))
        return false;
    uint32_t now = rb_now(d);
    uint32_t gap = d->rtt_ms > 100 ? d->rtt_ms : 100;
    if (d->urgent_tried_ms && now - d->urgent_tried_ms < gap)
        return false;
    for (uint32_t t = rb_history_from(d); vnet_tick_before(t, d->sim); ++t) {
        if (!rb_owed(d, t))
            continue;
        return !vnet_tick_before(t, oldest) && t - oldest < RB_URGENT_EDGE;
    }
    return false;
}

// Commit requests: ask each peer again for a frame commit we lack, at most every 50 ms, only
// once it is overdue: older than its way here (half a round trip and its deviation) and a few
// ticks (more on a link that queues or commits sparsely), not while it may still be on its way;
// while the sim tick stands (the boot digest wait, a hold) once it has stood 50 ms.
static void rb_commit_requests(vnet_rb_driver *d, vnet_session *s)
{
    uint32_t now = rb_now(d);
    if (now - d->last_commit_request_ms <= 49)
        return;
    int pace = vnet_session_input_pace_ticks(s);
    bool sparse = rb_commit_stride(d) > 1;
    for (int seat = 0; seat < 8; ++seat)
        sparse = sparse || d->peer_sparse[seat];
    uint32_t srtt = 0, dev = 0;
    if (vnet_session_rtt(s, &srtt, &dev) <= 0)
        srtt = d->rtt_ms;
    uint32_t overdue = (srtt / 2 + dev) * 3 / 50 + (uint32_t)pace + 2 + (sparse ? (uint32_t)RB_COMMIT_STRIDE : 0u);
    if (d->request_sim != d->sim || !d->request_sim_ms) {
        d->request_sim = d->sim;
        d->request_sim_ms = now ? now : 1;
    } else if (now - d->request_sim_ms > 49) {
        overdue = 0;
    }
    uint32_t peers = rb_peer_mask(d);
    bool sent = false;
    for (int seat = 0; seat < 8; ++seat) {
        if (!(peers >> seat & 1u))
            continue;
        const vnet_hash_confirm *r = &d->hc[seat];
        uint32_t t = r->has_confirmed ? vnet_hc_resolved_through(r) + 1 : 0;
        if (!vnet_tick_before(t + overdue, d->sim) || !vnet_hc_local_digest(r, t, nullptr) ||
            vnet_hc_peer_digest(r, t, nullptr))
            continue;
        vnet_session_send_rb_sync(s, 0, t, 0, 0, (uint8_t)seat, RB_OP_COMMIT_REQUEST, 0);
        sent = true;
    }
    if (sent)
        d->last_commit_request_ms = now;
}

// Validation injection: counts remote rows and picks the seat whose next row is corrupted.
static void rb_count_injection(vnet_rb_driver *d, int seat)
{
    if (d->force_mispredict <= 0 || !d->boot_decided || d->quiesce_stage == 1)
        return;
    if (d->counted_valid[seat] && d->counted_tick[seat] == d->sim)
        return;
    d->counted_valid[seat] = 1;
    d->counted_tick[seat] = d->sim;
    ++d->remote_rows;
    if (d->remote_rows % (uint32_t)d->force_mispredict == 0) {
        d->injected_seat = seat;
        rb_log_raw(d, "rbe: forced late row slot=%d sim=%u (invent + corrupt)\n", seat, d->sim);
    }
}

// The earliest tick a repair may still load at: the first remote row still predicted here, the
// first correction owed here, and the first of our rows the peer does not hold yet (it runs
// that tick on a prediction of ours and may open an episode there). False when none is before
// the sim tick.
static bool rb_repair_floor(vnet_rb_driver *d, vnet_session *s, uint32_t *out_tick, const char **out_what)
{
    uint32_t from = rb_history_from(d);
    bool found = false;
    uint32_t keep = 0;
    const char *what = "";
    auto take = [&](uint32_t t, const char *why) {
        if (vnet_tick_before(t, d->sim) && (!found || vnet_tick_before(t, keep))) {
            keep = t;
            what = why;
            found = true;
        }
    };
    uint32_t t = 0;
    int seat = -1;
    if (vnet_tick_before(from, d->sim) &&
        vnet_ih_first_predicted(&d->history, rb_peer_mask(d), from, d->sim, &t, &seat))
        take(t, "a predicted row");
    for (uint32_t u = from; vnet_tick_before(u, d->sim); ++u) {
        if (rb_owed(d, u)) {
            take(u, "an owed correction");
            break;
        }
    }
    uint32_t ack = 0;
    if (vnet_session_remote_ack(s, &ack) == 1) {
        uint32_t lead = vnet_sched_wire_for_sim(0); // the wire runs this far ahead of the sim tick
        if (ack + 1 >= lead)
            take(ack + 1 - lead, "our row the peer lacks");
    }
    *out_tick = keep;
    *out_what = what;
    return found;
}

// A side never runs so far that a repair still to come would reach past its snapshots or past
// the rows an episode seals: it holds the tick instead, until the rows or acks arrive. A repair
// that is already out of reach is left to the retry, which reports it.
static bool rb_reach_hold(vnet_rb_driver *d, vnet_session *s)
{
    enum { RB_REACH_MARGIN = 2 };
    uint32_t reach = (uint32_t)(d->cfg.snapshot_depth > 0 ? d->cfg.snapshot_depth : 0) * d->snap_interval;
    uint32_t oldest = 0, keep = 0;
    const char *what = "";
    if (!reach || rb_local_seat(d) >= (uint32_t)rb_seats(d) || !rb_repair_floor(d, s, &keep, &what) ||
        !d->host.snap_oldest(d->host.ctx, &oldest) || vnet_tick_before(keep, oldest) || d->sim - keep >= RB_SEAL_ROWS) {
        d->reach_held = 0;
        return false;
    }
    uint32_t limit = reach < RB_SEAL_ROWS ? reach : (uint32_t)RB_SEAL_ROWS;
    if (d->sim + 1 + RB_REACH_MARGIN - keep <= limit) {
        d->reach_held = 0;
        return false;
    }
    if (!d->reach_held) {
        ++d->reach_holds;
        rb_log(d,
               "RB reach hold sim=%u — %s at tick %u may still need a repair, and one more tick would put it out "
               "of the %u ticks the snapshots and sealed rows reach; waiting (%u so far)\n",
               d->sim, what, keep, limit, d->reach_holds);
    }
    d->reach_held = 1;
    return true;
}

// Builds and publishes the rows of the next live tick: 1 admitted, 0 waiting.
static int rb_live_admit(vnet_rb_driver *d, vnet_session *s)
{
    int n = rb_seats(d);
    uint32_t local = rb_local_seat(d);
    uint32_t peers = rb_peer_mask(d);
    vnet_session_stats stats;
    vnet_session_get_stats(s, &stats);
    bool multi = peers & (peers - 1);
    if (multi) {
        bool any = false;
        uint32_t low = 0;
        for (int seat = 0; seat < 8; ++seat) {
            uint32_t tip = 0;
            if ((peers >> seat & 1u) && vnet_session_remote_tip(s, seat, &tip) == 1) {
                if (!any || vnet_tick_before(tip, low))
                    low = tip;
                any = true;
            }
        }
        if (any) {
            stats.remote_tip = low;
            stats.remote_lead = low - stats.tick;
        }
    }
    vnet_sched_sync_delay_from_session();
    rb_prediction_follow(d);
    if (!d->tip_prepared || d->tip_prepared_tick != d->sim) {
        vnet_session_prepare_local_tip(s, d->sim);
        d->tip_prepared = 1;
        d->tip_prepared_tick = d->sim;
    }
    if (rb_reach_hold(d, s)) {
        d->stall_tag = "repair_reach";
        return 0;
    }
    uint32_t wire = vnet_sched_wire_for_sim(d->sim);
    if (vnet_sched_pre_admit(d->sim, wire, &stats)) {
        d->stall_tag = vnet_sched_admit_stall_tag();
        return 0;
    }
    bool invented = false;
    for (int seat = 0; seat < n; ++seat) {
        vnet_input_frame *row = &d->publish_rows[seat];
        vnet_input_row sample;
        if ((uint32_t)seat == local) {
            if (vnet_session_peek_input(s, seat, wire, &sample) == 1 && sample.valid) {
                rb_decode(d, seat, d->sim, &sample, row);
                if (d->host.row_observer)
                    d->host.row_observer(d->host.ctx, seat, d->sim, &sample);
            } else {
                memset(row, 0, sizeof *row);
                d->host.neutral_row(d->host.ctx, seat, row);
                row->tick = d->sim;
                row->predicted = 0;
                row->present = 1;
            }
            vnet_ih_put(&d->history, seat, row);
            continue;
        }
        rb_count_injection(d, seat);
        bool have = vnet_session_peek_remote_input(s, seat, wire, &sample) == 1 && sample.valid;
        bool injecting = d->injected_seat == seat;
        if (injecting && rb_lockstep_no_invent(d)) {
            rb_log_raw(d, "rbe: injected mispredict cancelled slot=%d sim=%u — lockstep forbids invent\n", seat,
                       d->sim);
            d->injected_seat = -1;
            injecting = false;
        }
        if (have && !injecting) {
            rb_decode(d, seat, d->sim, &sample, row);
            if (d->host.row_observer)
                d->host.row_observer(d->host.ctx, seat, d->sim, &sample);
            vnet_ih_put(&d->history, seat, row);
            vnet_sched_note_remote_hit();
            continue;
        }
        vnet_session_stats copy = stats;
        uint32_t tip = 0;
        if (multi && vnet_session_remote_tip(s, seat, &tip) == 1) {
            copy.remote_tip = tip;
            copy.remote_lead = tip - copy.tick;
        }
        const char *tag = nullptr;
        if (vnet_sched_on_remote_miss(seat, d->sim, wire, &copy, d->prediction, &tag)) {
            const char *why = tag && tag[0] ? tag : "remote_miss";
            if (injecting) {
                size_t len = strlen(why);
                if (strcmp(why, "cushion_rebuild") == 0 && have) {
                    rb_log_raw(d,
                               "rbe: injected mispredict cancelled slot=%d sim=%u -- cushion rebuild requires "
                               "real input\n",
                               seat, d->sim);
                    d->injected_seat = -1;
                    rb_decode(d, seat, d->sim, &sample, row);
                    vnet_ih_put(&d->history, seat, row);
                    vnet_sched_note_remote_hit();
                    continue;
                }
                if (!(len >= 6 && strcmp(why + len - 6, "_grace") == 0)) {
                    rb_log_raw(d, "rbe: injected mispredict cancelled slot=%d sim=%u — scheduler stalled (%s)\n", seat,
                               d->sim, why);
                    d->injected_seat = -1;
                }
            }
            d->stall_tag = why;
            return 0;
        }
        if (!vnet_ih_invent_hold_last(&d->history, seat, d->sim, row))
            return 0;
        if (injecting) {
            row->buttons ^= d->cfg.inject_bits ? d->cfg.inject_bits : 64;
            d->injected_seat = -1;
        }
        rb_sanitize(d, seat, row);
        vnet_ih_put(&d->history, seat, row);
        invented = true;
    }
    vnet_sched_post_admit(invented);
    vnet_sched_clear_admit_stall();
    d->stall_tag = nullptr;
    // An observer runs in lockstep and never follows an episode, so it never loads a snapshot:
    // saving one every tick only slows it down until it falls too far behind the players for
    // their resends to reach it.
    if ((int)local < n && (d->snap_interval < 2 || d->sim % d->snap_interval == 0))
        d->host.snap_save(d->host.ctx, d->sim);
    d->host.publish(d->host.ctx, d->sim, d->publish_rows, n, 0);
    d->last_admit = 1;
    return 1;
}

int vnet_rb_driver_poll_admit(vnet_rb_driver *d)
{
    if (!d || !d->started || !d->cfg.session)
        return 0;
    vnet_session *s = rb_session(d);
    if (!s)
        return 0;
    if (d->stage == RB_STAGE_REPLAYING)
        return rb_replay_step(d);
    if (!vnet_session_is_running(s)) {
        if (d->quiesce_stage == 1) {
            rb_drain_wire(d);
            rb_quiesce_pump(d, false);
        }
        return 0;
    }
    rb_drain_wire(d);
    rb_rtt_refresh(d);
    if (d->stage == RB_STAGE_IDLE || d->stage == RB_STAGE_TIPHOLD)
        rb_commit_requests(d, s);
    if (d->stage == RB_STAGE_IDLE)
        rb_deferred_follow_step(d);
    rb_modset_step(d);
    rb_send_identity(d);
    bool retried = false;
    if (d->stage == RB_STAGE_IDLE && !rb_quiesce_forbids_open(d) && !d->deferred.active) {
        if (!rb_cooling(d) && !rb_retry_held(d)) {
            d->await_follower = 0;
            retried = rb_correction_retry(d);
        } else if (d->await_follower && rb_peers_reached(d, d->await_load) && rb_any_owed(d)) {
            d->await_follower = 0;
            rb_log(d, "RB the follower reached load=%u — its correction is retried now\n", d->await_load);
            d->urgent_open = 1;
            retried = rb_correction_retry(d);
            d->urgent_open = 0;
        } else if (rb_correction_urgent(d)) {
            uint32_t now = rb_now(d);
            d->urgent_tried_ms = now ? now : 1;
            d->urgent_open = 1;
            retried = rb_correction_retry(d);
            d->urgent_open = 0;
        }
    }
    if (!retried)
        rb_late_wire_scan(d, s);
    rb_commit_frontier(d, s);
    rb_stage_work(d);
    if (d->quiesce_stage == 1)
        rb_quiesce_pump(d, rb_reachable(d));
    rb_check_chain_fork(d);
    rb_check_verdicts(d);
    if (d->stage == RB_STAGE_REPLAYING)
        return rb_replay_step(d);
    if (d->stage == RB_STAGE_SEALING || d->stage == RB_STAGE_VERIFYING) {
        d->stall_tag = "episode";
        return 0;
    }
    if (d->refusal) {
        d->stall_tag = "refused";
        return 0;
    }
    if (d->hold && !vnet_tick_before(d->sim, d->hold_tick)) {
        if (!d->hold_logged) {
            rb_log(d, "RB hold reached at %u\n", d->sim);
            d->hold_logged = 1;
        }
        d->stall_tag = "session_hold";
        return 0;
    }
    if (rb_drain_stop_reached(d)) {
        d->stall_tag = "drain_stop";
        return 0;
    }
    return rb_live_admit(d, s);
}

void vnet_rb_driver_finish_frame(vnet_rb_driver *d)
{
    if (!d || !d->started)
        return;
    int result = d->last_admit;
    d->last_admit = 0;
    if (result == 2 && d->stage == RB_STAGE_REPLAYING) {
        rb_replay_note_digest(d, d->replay_cursor);
        ++d->replay_ticks;
        ++d->replay_cursor;
        if (vnet_tick_before(d->ep.target_tick, d->replay_cursor)) {
            rb_replay_finish(d);
            rb_enter_verify(d);
        }
        return;
    }
    if (result == 2 || d->resim_open)
        return;
    uint32_t digest = d->host.digest_master(d->host.ctx);
    if (d->sim == 0 && d->force_boot_fork) {
        digest ^= 0xA5A5A5A5u;
        rb_log_raw(d, "rbe: forced boot fork — publishing %08x for tick 0\n", digest);
    }
    uint32_t peers = rb_peer_mask(d);
    for (int seat = 0; seat < 8; ++seat)
        if (peers >> seat & 1u)
            vnet_hc_note_local(&d->hc[seat], d->sim, digest);
    if (vnet_session *s = rb_session(d)) {
        // The digest of a tick run on predicted rows is no statement about the game: it goes out
        // once those rows turn out real (or the episode that corrects them replays the tick).
        ++d->sim;
        vnet_session_set_sim_tick(s, d->sim);
        rb_commit_frontier(d, s);
    } else {
        ++d->sim;
    }
    if (d->sim > 129) {
        uint32_t old = d->sim - 129;
        if (rb_owed(d, old)) {
            rb_ledger_entry &e = d->ledger[old % RB_LEDGER];
            rb_log(d,
                   "RB correction LOST tick=%u slot=%d — it aged out of the input history before any episode "
                   "could replay it. This peer ran that tick on input its owner never sent; unless the guest "
                   "ignored that input, the peers now differ.\n",
                   e.tick, e.seat);
            rb_note_lost(d, e.tick);
            e.seat = -1;
        }
    }
    if (d->lockstep_until && !vnet_tick_before(d->sim, d->lockstep_until)) {
        rb_log(d, "RB lockstep released at %u — predicting again\n", d->sim);
        d->lockstep_until = 0;
    }
    rb_send_identity(d);
    for (int seat = 0; seat < 8; ++seat)
        if (peers >> seat & 1u)
            vnet_hc_heal_stale_gap(&d->hc[seat]);
    rb_check_chain_fork(d);
    uint32_t low = 0;
    bool first = true;
    for (int seat = 0; seat < 8; ++seat) {
        if (!(peers >> seat & 1u))
            continue;
        uint32_t r = vnet_hc_resolved_through(&d->hc[seat]);
        if (first || vnet_tick_before(r, low))
            low = r;
        first = false;
    }
    if (d->core)
        vnet_rb_set_peer_convergence(d->core, first ? 0 : low);
}

void vnet_rb_driver_set_hold(vnet_rb_driver *d, uint32_t tick)
{
    if (!d)
        return;
    d->hold = 1;
    d->hold_tick = tick;
    d->hold_logged = 0;
    rb_log(d, "RB hold set at %u (sim %u)\n", tick, d->sim);
}

void vnet_rb_driver_clear_hold(vnet_rb_driver *d)
{
    if (!d || !d->hold)
        return;
    d->hold = 0;
    rb_log(d, "RB hold released at %u\n", d->sim);
}

int vnet_rb_driver_hold_settled(const vnet_rb_driver *d)
{
    if (!d || !d->started || !rb_hold_reached(d) || d->stage != RB_STAGE_IDLE)
        return 0;
    // A correction still owed or a follow still waiting means the state may yet change.
    if (d->deferred.active || rb_any_owed(d))
        return 0;
    uint32_t peers = rb_peer_mask(d);
    uint32_t from = d->sim > RB_LEDGER ? d->sim - RB_LEDGER : 0;
    for (int seat = 0; seat < 8; ++seat) {
        if (!(peers >> seat & 1u))
            continue;
        for (uint32_t t = from; t < d->sim; ++t) {
            vnet_input_frame row;
            if (vnet_ih_get(&d->history, seat, t, &row) && row.predicted)
                return 0;
        }
    }
    return 1;
}
