/*
 * Keeps each seat's recent input rows in a ring indexed by tick, and fills ticks without a real
 * row with invented ones marked as predicted. Lookups of a tick accept a place only when it is
 * present and holds that exact tick, so rows of an earlier lap read as absent. Invented rows draw
 * on the newest earlier row or the seat's neutral row. Promotion writes confirmed content over
 * them and clears the mark; until then vnet_ih_first_predicted can find them. vnet_ih_reset comes
 * first, as it sets the seat count that the seat check relies on.
 */
#include "net/rollback/vnet_input_history.h"

#include <string.h>

namespace {

bool seat_ok(const vnet_input_history *history, int seat)
{
    return history && seat >= 0 && seat < history->seats && seat < VNET_IH_SEATS;
}

vnet_input_frame *place(vnet_input_history *history, int seat, uint32_t tick)
{
    return &history->rows[seat][tick % VNET_IH_DEPTH];
}

// The newest present row of the 127 ticks before tick, or null. The look-back counts ticks
// modulo 2^32, so it holds the last input across the wrap of the tick counter; at the start of
// a match the places before tick 0 hold no row of their ticks.
const vnet_input_frame *newest_before(const vnet_input_history *history, int seat, uint32_t tick)
{
    for (uint32_t back = 1; back < VNET_IH_DEPTH; back++) {
        uint32_t t = tick - back;
        const vnet_input_frame *row = &history->rows[seat][t % VNET_IH_DEPTH];
        // The row found may itself be predicted, so a run of inventions hands the last input on
        // from tick to tick.
        if (row->present && row->tick == t)
            return row;
    }
    return nullptr;
}

// Copies what a row says (buttons, stick, mode and auxiliary bytes), nothing of its bookkeeping.
void copy_content(vnet_input_frame *dst, const vnet_input_frame &src)
{
    dst->buttons = src.buttons;
    dst->stick_x = src.stick_x;
    dst->stick_y = src.stick_y;
    dst->mode = src.mode;
    dst->aux[0] = src.aux[0];
    dst->aux[1] = src.aux[1];
}

// Writes over whatever the place holds, a real row of the same tick included, so the caller must
// know that the tick has none.
bool store_invented(vnet_input_history *history, int seat, const vnet_input_frame &row, vnet_input_frame *out)
{
    *place(history, seat, row.tick) = row;
    history->invent_count++;
    if (out)
        *out = row;
    return true;
}

} // namespace

void vnet_ih_reset(vnet_input_history *history, int seats)
{
    if (!history)
        return;
    memset(history, 0, sizeof(*history));
    history->seats = seats < 1 ? 1 : seats > VNET_IH_SEATS ? VNET_IH_SEATS : seats;
    // Covers all seats, not only those in use. It also replaces neutral rows set earlier, so
    // vnet_ih_set_neutral belongs after the reset.
    for (vnet_input_frame &row : history->neutral)
        row.buttons = 0xFFFF;
}

bool vnet_ih_set_neutral(vnet_input_history *history, int seat, const vnet_input_frame *row)
{
    if (!history || !row || seat < 0 || seat >= VNET_IH_SEATS)
        return false;
    vnet_input_frame n = {};
    copy_content(&n, *row);
    history->neutral[seat] = n;
    return true;
}

bool vnet_ih_put(vnet_input_history *history, int seat, const vnet_input_frame *row)
{
    if (!seat_ok(history, seat) || !row || !row->present)
        return false;
    vnet_input_frame *p = place(history, seat, row->tick);
    *p = *row;
    // Any nonzero present value is stored as 1, while the predicted flag stays as the caller gave
    // it.
    p->present = 1;
    return true;
}

bool vnet_ih_get(const vnet_input_history *history, int seat, uint32_t tick, vnet_input_frame *out)
{
    if (!seat_ok(history, seat))
        return false;
    const vnet_input_frame *row = &history->rows[seat][tick % VNET_IH_DEPTH];
    // With 128 places, asking for tick 5 after tick 133 was stored finds 133 and fails.
    if (!row->present || row->tick != tick)
        return false;
    if (out)
        *out = *row;
    return true;
}

bool vnet_ih_first_predicted(const vnet_input_history *history, uint32_t seat_mask, uint32_t from_tick,
                             uint32_t to_tick, uint32_t *out_tick, int *out_seat)
{
    if (!history || !vnet_tick_before(from_tick, to_tick))
        return false;
    uint32_t span = to_tick - from_tick;
    uint32_t best_offset = 0;
    int best_seat = -1;
    for (int seat = 0; seat < history->seats && seat < VNET_IH_SEATS; seat++) {
        if (!(seat_mask & (1u << seat)))
            continue;
        // Places are in ring order, not tick order, so the whole ring is scanned for the smallest
        // offset.
        for (const vnet_input_frame &row : history->rows[seat]) {
            if (!row.present || !row.predicted)
                continue;
            // The unsigned distance checks both ends of the range at once: from 100 to 110, tick
            // 103 gives 3 and is inside, while 110 gives 10 and 99 gives 0xFFFFFFFF, both outside.
            uint32_t offset = row.tick - from_tick;
            if (offset >= span)
                continue;
            // The strict comparison keeps the lower seat when two seats have the same earliest
            // tick.
            if (best_seat < 0 || offset < best_offset) {
                best_offset = offset;
                best_seat = seat;
            }
        }
    }
    if (best_seat < 0)
        return false;
    if (out_tick)
        *out_tick = from_tick + best_offset;
    if (out_seat)
        *out_seat = best_seat;
    return true;
}

bool vnet_ih_invent_hold_last(vnet_input_history *history, int seat, uint32_t tick, vnet_input_frame *out)
{
    if (!seat_ok(history, seat))
        return false;
    const vnet_input_frame *src = newest_before(history, seat, tick);
    // Happens at the start of a match or after a gap longer than the look-back.
    if (!src)
        src = &history->neutral[seat];
    vnet_input_frame row = {};
    row.tick = tick;
    copy_content(&row, *src);
    row.predicted = 1;
    row.present = 1;
    return store_invented(history, seat, row, out);
}

bool vnet_ih_invent_idle(vnet_input_history *history, int seat, uint32_t tick, vnet_input_frame *out)
{
    if (!seat_ok(history, seat))
        return false;
    const vnet_input_frame &n = history->neutral[seat];
    const vnet_input_frame *last = newest_before(history, seat, tick);
    vnet_input_frame row = {};
    row.tick = tick;
    copy_content(&row, n);
    // Only the mode carries over from the last input; buttons, stick and auxiliary bytes stay
    // neutral.
    if (last)
        row.mode = last->mode;
    row.predicted = 1;
    row.present = 1;
    return store_invented(history, seat, row, out);
}

bool vnet_ih_promote(vnet_input_history *history, int seat, const vnet_input_frame *row)
{
    if (!seat_ok(history, seat) || !row || !row->present)
        return false;
    // The place need not hold a prediction: a row of an older tick is replaced just the same.
    vnet_input_frame *p = place(history, seat, row->tick);
    p->tick = row->tick;
    copy_content(p, *row);
    // Cleared whatever the given row says, so the tick no longer counts as predicted.
    p->predicted = 0;
    p->present = 1;
    history->promote_count++;
    return true;
}

void vnet_ih_frame_to_contract(const vnet_input_frame *row, vnet_contract_row *out)
{
    if (!out)
        return;
    // A null row thus gives an all-zero contract row. Mode and auxiliary bytes are not carried
    // over, so contract comparisons do not see them.
    memset(out, 0, sizeof(*out));
    if (!row)
        return;
    out->tick = row->tick;
    out->buttons = row->buttons;
    out->stick_x = row->stick_x;
    out->stick_y = row->stick_y;
    out->predicted = row->predicted ? 1 : 0;
}
