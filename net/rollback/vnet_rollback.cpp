/*
 * Keeps the state of one rollback episode around a table of input rows, where a row's index is its
 * tick less the base tick. Beginning an episode drops any earlier seal, so it has to come before
 * sealing, which fills the table through the get_input_row hook. A peer's rows are then merged
 * into the same table, and lookups by tick read it back. After a seal or an extend the target tick
 * is base + span - 1, and extending appends rows, so those already sealed keep their index and
 * mask bit. The resolved-through tick stands apart from this and carries over from one episode to
 * the next.
 */
#include "net/rollback/vnet_rollback.h"

#include <stdlib.h>
#include <string.h>

struct vnet_rb {
    vnet_rb_config config;
    vnet_rb_hooks hooks;

    int phase;
    vnet_rb_episode episode;

    vnet_input_frame *seal_rows; // seal_mask_rows x 8, row-major by tick
    // Rows 0 to seal_span - 1 are valid. It is 0 while unsealed and at most config.seal_mask_rows.
    uint32_t seal_span;
    uint32_t seal_base;
    uint8_t sealed;
    // Bit r of a seat's word stands for row r, which is why the seal capacity can't pass 64 rows
    // without a wider mask.
    uint64_t auth_mask[VNET_RB_MAX_SEATS];

    uint32_t resolved_through;

    // A ring: equal indexes mean empty, so one slot stays free to tell full from empty and 8 slots
    // hold 7 events.
    vnet_rb_event events[VNET_RB_EVENT_SLOTS];
    uint32_t event_read;
    uint32_t event_write;
};

namespace {

bool after(uint32_t a, uint32_t b) { return vnet_tick_before(b, a); }

uint32_t later(uint32_t a, uint32_t b) { return after(b, a) ? b : a; }

// Moves the mark forward only, so a late call with an older tick can't undo a newer one. Lowering
// it takes vnet_rb_demote_resolved_through.
void raise_resolved(vnet_rb *core, uint32_t tick)
{
    if (after(tick, core->resolved_through))
        core->resolved_through = tick;
}

vnet_input_frame *seal_row(vnet_rb *core, uint32_t row, int seat)
{
    // The stride is the maximum seat count, not config.seats, so seats 0..7 can be indexed
    // whatever the match size. Row 2, seat 1 is element 17.
    return &core->seal_rows[row * VNET_RB_MAX_SEATS + seat];
}

bool is_local(const vnet_rb *core, int seat) { return (uint32_t)seat == core->config.local_seat; }

bool authoritative(const vnet_input_frame &row) { return row.present && !row.predicted; }

// A shift by 64 is undefined in C++, so a full span is answered separately. Span 3 gives binary
// 111 and span 0 gives 0.
uint64_t span_mask(uint32_t span) { return span >= 64 ? ~0ull : (1ull << span) - 1; }

// The rows and the base keep their old contents; it is the cleared flag and span that stop lookups
// from reaching them.
void unseal(vnet_rb *core)
{
    core->sealed = 0;
    core->seal_span = 0;
    memset(core->auth_mask, 0, sizeof(core->auth_mask));
}

// Fills rows first..last (row indexes) the way sealing does.
void fill_rows(vnet_rb *core, uint32_t base, uint32_t first, uint32_t last)
{
    for (uint32_t r = first; r <= last; r++) {
        uint32_t tick = base + r;
        for (int s = 0; s < (int)core->config.seats; s++) {
            vnet_input_frame *slot = seal_row(core, r, s);
            // Cleared before the hook is asked, so a row that isn't produced, or a remote one that
            // is only predicted, stays absent but still carries its tick.
            memset(slot, 0, sizeof(*slot));
            slot->tick = tick;
            // The hook writes to a copy, so whatever it leaves there reaches the table only if the
            // row is accepted below.
            vnet_input_frame produced = *slot;
            if (!core->hooks.get_input_row(core->hooks.context, s, tick, &produced))
                continue;
            // The local row is taken even when predicted or absent, and sets no mask bit here:
            // vnet_rb_seat_row_authoritative judges the local seat by its present flag instead.
            if (is_local(core, s)) {
                *slot = produced;
            } else if (authoritative(produced)) {
                *slot = produced;
                core->auth_mask[s] |= 1ull << r;
            }
        }
    }
}

bool extend_allowed(const vnet_rb *core, uint32_t tick)
{
    if (!core || !core->sealed || core->phase == VNET_RB_IDLE || core->phase == VNET_RB_COMMITTED ||
        core->phase == VNET_RB_CLOSED)
        return false;
    if (!after(tick, core->episode.target_tick))
        return true;
    // With base 100 and capacity 64, ticks up to 163 fit (63 < 64) and 164 is refused. The
    // unsigned difference stays right when ticks wrap past 2^32.
    return tick - core->seal_base < core->config.seal_mask_rows;
}

} // namespace

vnet_rb *vnet_rb_create(const vnet_rb_config *config, const vnet_rb_hooks *hooks)
{
    if (!config || !hooks || !hooks->load_state || !hooks->advance || !hooks->get_input_row)
        return nullptr;
    vnet_rb_config c = *config;
    if (c.seal_mask_rows == 0 || c.seal_mask_rows > VNET_RB_MAX_SEAL_ROWS)
        c.seal_mask_rows = VNET_RB_MAX_SEAL_ROWS;
    if (c.seats == 0)
        c.seats = 2;
    if (c.seats > VNET_RB_MAX_SEATS)
        c.seats = VNET_RB_MAX_SEATS;
    if (c.tip_runway > 32)
        c.tip_runway = 32;
    // The "none" value must be tested first, or the cap further down would turn it into 8. The
    // default of 2 depends on tip_runway, which is already normalised here.
    if (c.tip_seal_slack == 0xFFFFFFFFu)
        c.tip_seal_slack = 0;
    else if (c.tip_seal_slack == 0)
        c.tip_seal_slack = c.tip_runway ? 2 : 0;
    else if (c.tip_seal_slack > 8)
        c.tip_seal_slack = 8;
    if (c.light_tip_max_depth == 0)
        c.light_tip_max_depth = 16;
    if (c.light_tip_max_depth > 32)
        c.light_tip_max_depth = 32;
    // Compared after seats has its final value. Equality passes, as that is how an observer is
    // configured.
    if (c.local_seat > c.seats)
        return nullptr;

    // The zeroed memory is what starts resolved_through at 0, since vnet_rb_session_reset leaves
    // that field alone.
    vnet_rb *core = (vnet_rb *)calloc(1, sizeof(vnet_rb));
    if (!core)
        return nullptr;
    core->seal_rows =
        (vnet_input_frame *)calloc((size_t)c.seal_mask_rows * VNET_RB_MAX_SEATS, sizeof(vnet_input_frame));
    if (!core->seal_rows) {
        // Works on the half-built core because free accepts the null row table.
        vnet_rb_destroy(core);
        return nullptr;
    }
    core->config = c;
    core->hooks = *hooks;
    vnet_rb_session_reset(core);
    return core;
}

void vnet_rb_destroy(vnet_rb *core)
{
    if (!core)
        return;
    free(core->seal_rows);
    free(core);
}

void vnet_rb_session_reset(vnet_rb *core)
{
    if (!core)
        return;
    core->phase = VNET_RB_IDLE;
    memset(&core->episode, 0, sizeof(core->episode));
    // Seat 0 is a real seat, so the zeroed descriptor needs -1 to say that none was corrected.
    core->episode.corrected_seat = -1;
    unseal(core);
    core->seal_base = 0;
    core->event_read = core->event_write = 0;
}

void vnet_rb_set_phase(vnet_rb *core, int phase)
{
    if (!core)
        return;
    core->phase = phase;
    // Uses the target as it stands now, so it must already be final when either of these phases is
    // stored.
    if (phase == VNET_RB_COMMITTED || phase == VNET_RB_CLOSED)
        raise_resolved(core, core->episode.target_tick);
}

int vnet_rb_get_phase(const vnet_rb *core) { return core ? core->phase : 0; }
bool vnet_rb_is_active(const vnet_rb *core) { return core && core->phase != VNET_RB_IDLE; }
bool vnet_rb_is_resimulating(const vnet_rb *core)
{
    // Relies on LOADING, REPLAYING and VERIFYING being consecutive in the enum; a phase inserted
    // between them would count as resimulating.
    return core && core->phase >= VNET_RB_LOADING && core->phase <= VNET_RB_VERIFYING;
}
bool vnet_rb_is_tip_holding(const vnet_rb *core) { return core && core->phase == VNET_RB_TIPHOLD; }
uint32_t vnet_rb_get_tip_runway(const vnet_rb *core) { return core ? core->config.tip_runway : 0; }
uint32_t vnet_rb_get_tip_seal_slack(const vnet_rb *core) { return core ? core->config.tip_seal_slack : 0; }
uint32_t vnet_rb_get_light_tip_max_depth(const vnet_rb *core) { return core ? core->config.light_tip_max_depth : 16; }
uint32_t vnet_rb_get_epoch_id(const vnet_rb *core) { return core ? core->episode.epoch : 0; }
uint32_t vnet_rb_get_mismatch_tick(const vnet_rb *core) { return core ? core->episode.mismatch_tick : 0; }
uint32_t vnet_rb_get_load_tick(const vnet_rb *core) { return core ? core->episode.load_tick : 0; }
uint32_t vnet_rb_get_target_tick(const vnet_rb *core) { return core ? core->episode.target_tick : 0; }
bool vnet_rb_is_observer(const vnet_rb *core) { return core && core->config.local_seat >= core->config.seats; }
int vnet_rb_get_corrected_slot(const vnet_rb *core) { return core ? core->episode.corrected_seat : -1; }
bool vnet_rb_is_from_peer_notify(const vnet_rb *core) { return core && core->episode.from_peer_notify; }
uint8_t vnet_rb_get_corr_flags(const vnet_rb *core) { return core ? core->episode.corr_flags : 0; }
bool vnet_rb_recommend_light_tip(const vnet_rb *core) { return core && (core->episode.corr_flags & 1); }
bool vnet_rb_inputs_sealed(const vnet_rb *core) { return core && core->sealed; }
uint32_t vnet_rb_get_seal_span(const vnet_rb *core) { return core ? core->seal_span : 0; }
uint32_t vnet_rb_get_seal_base_tick(const vnet_rb *core) { return core ? core->seal_base : 0; }
uint32_t vnet_rb_resolved_through(const vnet_rb *core) { return core ? core->resolved_through : 0; }

void vnet_rb_begin_episode(vnet_rb *core, const vnet_rb_episode *episode)
{
    if (!core || !episode)
        return;
    core->episode = *episode;
    // Judged against resolved_through as it is when the episode opens. The bit is only ever added:
    // one already set in the caller's descriptor stays, also for an episode opened on a peer's
    // notice.
    if (!episode->from_peer_notify &&
        vnet_rb_is_light_tip_candidate_ex(episode->load_tick, episode->target_tick, core->resolved_through,
                                          core->config.light_tip_max_depth))
        core->episode.corr_flags |= 1;
    unseal(core);
    core->phase = VNET_RB_SEALING;
}

uint32_t vnet_rb_suggest_target(const vnet_rb *core, uint32_t mismatch_tick, uint32_t tip_tick)
{
    uint32_t t = later(mismatch_tick, tip_tick);
    if (!core)
        return t;
    uint32_t slack = core->config.tip_seal_slack;
    // With slack 2, ticks 100 and 104 suggest 106. A later tick of 0xFFFFFFFE is returned as it
    // is, because the sum would wrap to 0.
    if (slack == 0 || t > 0xFFFFFFFFu - slack)
        return t;
    return t + slack;
}

bool vnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved)
{
    return vnet_rb_is_light_tip_candidate_ex(load, target, resolved, 16);
}

bool vnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t depth)
{
    // Must come before the subtraction, which would otherwise wrap to a huge span for a target
    // behind the load tick.
    if (vnet_tick_before(target, load))
        return false;
    uint32_t span = target - load;
    if (span > depth)
        return false;
    // For load 100, target 110 and depth 16 the span is 10, so the answer is true with resolved
    // 100 and false with resolved 101, where the load would reach back into settled ticks.
    return (resolved == 0 && span <= 2) || !vnet_tick_before(load, resolved);
}

void vnet_rb_on_post_match(vnet_rb *core)
{
    if (!core)
        return;
    raise_resolved(core, core->episode.target_tick);
    core->phase = VNET_RB_COMMITTED;
}

void vnet_rb_on_post_diverge(vnet_rb *core)
{
    if (core)
        core->phase = VNET_RB_VERIFYING;
}

void vnet_rb_commit_promote_sealed(vnet_rb *core)
{
    if (core)
        raise_resolved(core, core->episode.target_tick);
}

bool vnet_rb_enter_tip_hold(vnet_rb *core)
{
    if (!core || core->phase != VNET_RB_VERIFYING || !core->sealed)
        return false;
    // The target counts as settled from the start of the hold, not only from the commit. If it is
    // extended during the hold, resolved_through has to be raised again.
    raise_resolved(core, core->episode.target_tick);
    core->phase = VNET_RB_TIPHOLD;
    return true;
}

void vnet_rb_set_peer_convergence(vnet_rb *core, uint32_t tick)
{
    if (core)
        raise_resolved(core, tick);
}

void vnet_rb_demote_resolved_through(vnet_rb *core, uint32_t tick)
{
    if (core && vnet_tick_before(tick, core->resolved_through))
        core->resolved_through = tick;
}

void vnet_rb_seal_inputs(vnet_rb *core, uint32_t from_tick, uint32_t to_tick)
{
    if (!core)
        return;
    // Done before the range check, so a refused range leaves the core unsealed with its previous
    // target. Callers can tell through vnet_rb_inputs_sealed.
    unseal(core);
    uint32_t last = to_tick - from_tick; // a to before from wraps to a huge value
    // last is a row index, so capacity 64 allows at most 63. Sealing 100..103 gives last 3 and
    // span 4.
    if (last >= core->config.seal_mask_rows)
        return;
    // Runs while the sealed flag is still 0, so a sealed-row query made from inside the hook finds
    // nothing rather than a half-filled table.
    fill_rows(core, from_tick, 0, last);
    core->seal_base = from_tick;
    core->seal_span = last + 1;
    core->sealed = 1;
    core->episode.target_tick = to_tick;
}

bool vnet_rb_can_extend_target(const vnet_rb *core, uint32_t tick) { return extend_allowed(core, tick); }

bool vnet_rb_extend_target(vnet_rb *core, uint32_t tick)
{
    if (!extend_allowed(core, tick))
        return false;
    if (after(tick, core->episode.target_tick)) {
        uint32_t last = tick - core->seal_base;
        // Only the new rows are asked for. With base 100 and span 4, extending to 106 gives last
        // 6, fills rows 4..6 and makes the span 7.
        if (last >= core->seal_span)
            fill_rows(core, core->seal_base, core->seal_span, last);
        core->seal_span = last + 1;
        core->episode.target_tick = tick;
    }
    // Also applies when the tick was not past the target. Other phases, a tip hold among them, are
    // kept.
    if (core->phase == VNET_RB_VERIFYING)
        core->phase = VNET_RB_REPLAYING;
    return true;
}

bool vnet_rb_resign_slot_range(vnet_rb *core, int seat, uint32_t from_tick, uint32_t to_tick)
{
    if (!core || !core->sealed || seat < 0 || seat >= VNET_RB_MAX_SEATS || vnet_tick_before(to_tick, from_tick))
        return false;
    uint32_t width = to_tick - from_tick;
    for (uint32_t r = 0; r < core->seal_span; r++) {
        uint32_t tick = core->seal_base + r;
        // One unsigned comparison tests both ends. For the range 102..103 the width is 1: tick 101
        // wraps to a huge value and is skipped, while 102 and 103 give 0 and 1.
        if (tick - from_tick > width)
            continue;
        vnet_input_frame *slot = seal_row(core, r, seat);
        vnet_input_frame produced = {};
        produced.tick = tick;
        // Nothing produced leaves the sealed row and its mask bit as they were, unlike fill_rows,
        // which starts from a cleared row.
        if (!core->hooks.get_input_row(core->hooks.context, seat, tick, &produced))
            continue;
        if (is_local(core, seat)) {
            *slot = produced;
            if (produced.present)
                core->auth_mask[seat] |= 1ull << r;
        } else if (authoritative(produced)) {
            *slot = produced;
            core->auth_mask[seat] |= 1ull << r;
        }
    }
    return true;
}

bool vnet_rb_tick_in_sealed_span(const vnet_rb *core, uint32_t tick)
{
    // A tick before the base wraps to a huge difference, so this one comparison rejects both sides
    // of the span.
    return core && core->sealed && tick - core->seal_base < core->seal_span;
}

int vnet_rb_get_sealed_frame(const vnet_rb *core, int seat, uint32_t tick, vnet_input_frame *out)
{
    if (!out || !vnet_rb_tick_in_sealed_span(core, tick) || seat < 0 || seat >= VNET_RB_MAX_SEATS)
        return 0;
    *out = core->seal_rows[(tick - core->seal_base) * VNET_RB_MAX_SEATS + seat];
    // Zero has two meanings for out: it is left untouched when the lookup is refused, but holds
    // the absent row when the tick is inside the span.
    return out->present;
}

bool vnet_rb_apply_peer_seal_rows(vnet_rb *core, uint32_t epoch, uint32_t base_tick, uint32_t target_tick, int seat,
                                  uint32_t first_row, const vnet_input_frame *rows, uint32_t count)
{
    // Rows travel by index, so they mean the same ticks on both peers only if the epoch and the
    // base agree.
    if (!core || !core->sealed || !rows || seat < 0 || seat >= VNET_RB_MAX_SEATS || epoch != core->episode.epoch ||
        base_tick != core->seal_base || vnet_tick_before(target_tick, core->episode.target_tick))
        return false;
    // The extension comes first so that rows beyond the old span have a place to land. It stands
    // even if the chunk turns out to hold no present row.
    if (after(target_tick, core->episode.target_tick) && !vnet_rb_extend_target(core, target_tick))
        return false;
    for (uint32_t k = 0; k < count; k++) {
        uint32_t r = first_row + k;
        // The first test catches first_row + k wrapping past 2^32. Rows beyond the span are
        // dropped, and the call still returns true.
        if (r < first_row || r >= core->seal_span)
            break;
        const vnet_input_frame &src = rows[k];
        if (!src.present)
            continue;
        // Set before the check below, so a predicted row counts as delivered too, even when the
        // stored row is kept.
        core->auth_mask[seat] |= 1ull << r;
        vnet_input_frame *slot = seal_row(core, r, seat);
        if (src.predicted && authoritative(*slot))
            continue;
        *slot = src;
        // The tick is derived from the row's place, not taken from the sender's copy, so table
        // order and ticks can't disagree.
        slot->tick = core->seal_base + r;
    }
    return true;
}

bool vnet_rb_seat_row_authoritative(const vnet_rb *core, int seat, uint32_t tick)
{
    if (!vnet_rb_tick_in_sealed_span(core, tick) || seat < 0 || seat >= VNET_RB_MAX_SEATS)
        return false;
    uint32_t r = tick - core->seal_base;
    const vnet_input_frame &row = core->seal_rows[r * VNET_RB_MAX_SEATS + seat];
    if (is_local(core, seat))
        return row.present;
    // Either source is enough: the mask also covers rows merged from the peer that are still
    // flagged predicted.
    return (core->auth_mask[seat] >> r & 1) || authoritative(row);
}

bool vnet_rb_peer_seal_rows_complete(const vnet_rb *core, int seat)
{
    if (!core || seat < 0 || seat >= VNET_RB_MAX_SEATS)
        return false;
    // Only bits within the current span are needed, so extending can turn a complete seat
    // incomplete again. A span of 0 needs none and gives true.
    uint64_t need = span_mask(core->seal_span);
    return (core->auth_mask[seat] & need) == need;
}

uint32_t vnet_rb_expected_peer_mask(const vnet_rb *core)
{
    if (!core)
        return 0;
    uint32_t seats = core->config.seats;
    uint32_t mask = (seats >= 1 && seats <= 8) ? (1u << seats) - 1 : 0xFFu;
    if (core->config.seat_mask)
        mask &= core->config.seat_mask;
    // An observer has no bit to remove and so expects every taking-part seat. With two seats and
    // local seat 0, binary 11 becomes 10.
    if (core->config.local_seat < seats)
        mask &= ~(1u << core->config.local_seat);
    return mask;
}

bool vnet_rb_all_peer_seal_rows_complete(const vnet_rb *core)
{
    if (!core)
        return false;
    uint32_t mask = vnet_rb_expected_peer_mask(core);
    for (int s = 0; s < VNET_RB_MAX_SEATS; s++)
        if ((mask >> s & 1) && !vnet_rb_peer_seal_rows_complete(core, s))
            return false;
    return true;
}

bool vnet_rb_export_seal_rows_chunk(const vnet_rb *core, int seat, uint32_t first_row, uint32_t max_rows,
                                    vnet_input_frame *out_rows, uint32_t *out_count)
{
    if (!core || !out_rows || !out_count || !core->sealed || seat < 0 || seat >= VNET_RB_MAX_SEATS)
        return false;
    // Tested before subtracting to avoid wrapping. With span 7, first_row 4 and max_rows 8, three
    // rows are copied; from row 7 on the call succeeds with a count of 0.
    uint32_t n = first_row >= core->seal_span ? 0 : core->seal_span - first_row;
    if (n > max_rows)
        n = max_rows;
    for (uint32_t k = 0; k < n; k++)
        out_rows[k] = core->seal_rows[(first_row + k) * VNET_RB_MAX_SEATS + seat];
    *out_count = n;
    return true;
}

int vnet_rb_decide_stick_replace(const vnet_rb *core, const vnet_contract_row *held_row,
                                 const vnet_contract_row *new_row, bool flag)
{
    if (!core || !held_row || !new_row)
        return 0;
    if (core->config.bundled_inputs && (held_row->buttons != new_row->buttons ||
                                        held_row->stick_x != new_row->stick_x || held_row->stick_y != new_row->stick_y))
        return 0;
    vnet_input_contract_params params;
    vnet_input_contract_params_init_defaults(&params);
    return vnet_input_contract_stick_replace_decide(held_row, new_row, flag, &params, &core->hooks.replace);
}

void vnet_rb_enqueue_event(vnet_rb *core, const vnet_rb_event *event)
{
    if (!core || !event)
        return;
    uint32_t next = (core->event_write + 1) % VNET_RB_EVENT_SLOTS;
    // Moving write onto read would make a full ring look empty, so the new event is dropped and
    // the older ones are kept.
    if (next == core->event_read)
        return;
    core->events[core->event_write] = *event;
    core->event_write = next;
}

bool vnet_rb_drain_next_event(vnet_rb *core, vnet_rb_event *out)
{
    if (!core || !out || core->event_read == core->event_write)
        return false;
    *out = core->events[core->event_read];
    core->event_read = (core->event_read + 1) % VNET_RB_EVENT_SLOTS;
    return true;
}

bool vnet_rb_has_pending_events(const vnet_rb *core) { return core && core->event_read != core->event_write; }
