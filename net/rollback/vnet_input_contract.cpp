/*
 * Compares two input rows and grades the change between them, from stick jitter up to a button
 * change, then picks a decision code for replacing the held row. Small predicates on centring,
 * digital values, direction, dash and release feed three judges: a yes-or-no significance test, a
 * classifier and the decision itself. The decision runs an analog path when its flag is set and
 * otherwise falls back on the release and significance tests. Callbacks can accept or refuse at
 * fixed points on the way, so the order of checks is part of the result.
 */
#include "net/rollback/vnet_input_contract.h"

#include <stdlib.h>

namespace {

const vnet_input_contract_params &params_or_defaults(const vnet_input_contract_params *params)
{
    // Built once, on the first call, and not written afterwards, so the returned reference stays
    // valid and can be passed on as &p.
    static const vnet_input_contract_params defaults = [] {
        vnet_input_contract_params p;
        vnet_input_contract_params_init_defaults(&p);
        return p;
    }();
    return params ? *params : defaults;
}

// Magnitude of a stick byte taken as an unsigned byte (-128 gives 128).
int mag(int8_t v) { return v < 0 ? -(int)v : (int)v; }

int sign(int v) { return (v > 0) - (v < 0); }

// Each axis is tested on its own with the limit included: at zone 12, (12, -12) is centred and
// (13, 0) is not.
bool centred(int8_t x, int8_t y, int zone) { return mag(x) <= zone && mag(y) <= zone; }

bool is_digital_axis(int8_t v, const vnet_input_contract_params &p)
{
    // Without the zero test, a digital_value of 0, meaning none, would make a resting axis count
    // as digital.
    return p.digital_value != 0 && (v == p.digital_value || (int)v == -(int)p.digital_value);
}

bool digital_stick(int8_t x, int8_t y, const vnet_input_contract_params &p)
{
    return is_digital_axis(x, p) || is_digital_axis(y, p);
}

// Widened to int because -128 to 127 is a change of 255.
int axis_change(int8_t a, int8_t b) { return abs((int)b - (int)a); }

} // namespace

void vnet_input_contract_params_init_defaults(vnet_input_contract_params *params)
{
    if (!params)
        return;
    params->deadzone = 12;
    params->wide_deadzone = 14;
    // This must stay below the coarse tolerance, or the drift class and decision code 6 can no
    // longer occur.
    params->fine_tolerance = 3;
    params->coarse_tolerance = 12;
    params->analog_floor = 12;
    params->intent_floor = 8;
    params->reserved = 14;
    params->flip_floor = 4;
    params->jump_limit = 40;
    params->dash_gate = 56;
    params->digital_value = 85;
}

bool vnet_input_contract_stick_looks_analog(int8_t x, int8_t y, const vnet_input_contract_params *params)
{
    const vnet_input_contract_params &p = params_or_defaults(params);
    if (centred(x, y, p.analog_floor))
        return false;
    return !digital_stick(x, y, p);
}

bool vnet_input_contract_stick_same_analog_intent(int8_t hx, int8_t hy, int8_t nx, int8_t ny,
                                                  const vnet_input_contract_params *params)
{
    const vnet_input_contract_params &p = params_or_defaults(params);
    if (!vnet_input_contract_stick_looks_analog(hx, hy, &p) || !vnet_input_contract_stick_looks_analog(nx, ny, &p))
        return false;
    // Signs are compared only where both magnitudes reach the floor: by default (40, 5) to (38,
    // -5) keeps its intent, while (40, 10) to (38, -9) does not.
    if (mag(hx) >= p.intent_floor && mag(nx) >= p.intent_floor && sign(hx) != sign(nx))
        return false;
    if (mag(hy) >= p.intent_floor && mag(ny) >= p.intent_floor && sign(hy) != sign(ny))
        return false;
    return true;
}

bool vnet_input_contract_stick_dash_gate_disagree_x(int8_t hx, int8_t nx, const vnet_input_contract_params *params)
{
    const vnet_input_contract_params &p = params_or_defaults(params);
    if (p.dash_gate <= 0)
        return false;
    bool held_dash = mag(hx) >= p.dash_gate;
    bool new_dash = mag(nx) >= p.dash_gate;
    // Crossing the gate counts however small the step: by default 55 to 56 disagrees. So does 60
    // to -60, where both dash but in opposite directions.
    if (held_dash != new_dash)
        return true;
    return held_dash && sign(hx) * sign(nx) < 0;
}

bool vnet_input_contract_stick_replace_is_release(const vnet_contract_row *held, const vnet_contract_row *new_row,
                                                  const vnet_input_contract_params *params)
{
    if (!held || !new_row)
        return false;
    const vnet_input_contract_params &p = params_or_defaults(params);
    // A stick that is already centred has nothing to release.
    if (centred(held->stick_x, held->stick_y, p.deadzone))
        return false;
    if (centred(new_row->stick_x, new_row->stick_y, p.deadzone))
        return true;
    int held_max = mag(held->stick_x) > mag(held->stick_y) ? mag(held->stick_x) : mag(held->stick_y);
    int new_max = mag(new_row->stick_x) > mag(new_row->stick_y) ? mag(new_row->stick_x) : mag(new_row->stick_y);
    // A partial release counts too: by default, a largest magnitude falling from 80 to 67 is one,
    // as 67 + 12 is below 80, while 68 is not.
    return new_max + p.deadzone < held_max;
}

bool vnet_input_contract_correction_is_significant(const vnet_contract_row *held, const vnet_contract_row *new_row,
                                                   bool flag, const vnet_input_contract_params *params)
{
    if (!held || !new_row)
        return true;
    const vnet_input_contract_params &p = params_or_defaults(params);
    if (held->buttons != new_row->buttons)
        return true;
    int8_t hx = held->stick_x, hy = held->stick_y, nx = new_row->stick_x, ny = new_row->stick_y;
    // With the defaults, (0, 85) to (3, 20) leaves here as not significant although y changes by
    // 65, so this must come before the checks below.
    if (flag && p.digital_value != 0) {
        // A digital pad leaving one axis on its full value while the other hardly moves.
        if (is_digital_axis(hy, p) && !is_digital_axis(ny, p) && mag(hx) < 15 && mag(nx) < 15 && mag(ny) < 26)
            return false;
        if (is_digital_axis(hx, p) && !is_digital_axis(nx, p) && mag(hy) < 15 && mag(ny) < 15 && mag(nx) < 26)
            return false;
    }
    // Serves both as the centre zone and as the largest change let through at the end.
    int t = flag ? p.wide_deadzone : p.deadzone;
    if (centred(hx, hy, t) && !centred(nx, ny, t))
        return true;
    // By default -5 to 5 changes by only 10 and both ends are centred, so this test alone catches
    // the reversal. The y axis has no such test.
    if (mag(hx) > p.flip_floor && mag(nx) > p.flip_floor && sign(hx) * sign(nx) < 0)
        return true;
    int dx = axis_change(hx, nx), dy = axis_change(hy, ny);
    if (dx > p.jump_limit || dy > p.jump_limit)
        return true;
    return (dx > dy ? dx : dy) > t;
}

int vnet_input_contract_classify_correction(const vnet_contract_row *held, const vnet_contract_row *new_row,
                                            const vnet_input_contract_params *params)
{
    if (!held || !new_row)
        return VNET_CORR_BUTTONS;
    const vnet_input_contract_params &p = params_or_defaults(params);
    int8_t hx = held->stick_x, hy = held->stick_y, nx = new_row->stick_x, ny = new_row->stick_y;
    if (held->buttons != new_row->buttons)
        return VNET_CORR_BUTTONS;
    // Release comes before the size tests, so 40 to 20 is a release and not a large move.
    if (vnet_input_contract_stick_replace_is_release(held, new_row, &p))
        return VNET_CORR_RELEASED;
    // By default 10 to 15 is a push. 10 to 13 is not, and ends as VNET_CORR_OTHER because the held
    // stick does not look analog.
    if (centred(hx, hy, p.wide_deadzone) && !centred(nx, ny, p.wide_deadzone))
        return VNET_CORR_PUSHED;
    if (!vnet_input_contract_stick_looks_analog(hx, hy, &p) || digital_stick(hx, hy, p) || digital_stick(nx, ny, p) ||
        centred(nx, ny, p.analog_floor) || !vnet_input_contract_stick_same_analog_intent(hx, hy, nx, ny, &p))
        return VNET_CORR_OTHER;
    int dx = axis_change(hx, nx), dy = axis_change(hy, ny);
    int m = dx > dy ? dx : dy;
    // With the defaults a largest change of 3 is jitter, 4 to 12 is drift and 13 is other. A fine
    // tolerance of 0 turns jitter off.
    if (p.fine_tolerance != 0 && m <= p.fine_tolerance)
        return VNET_CORR_JITTER;
    if (m <= p.coarse_tolerance && p.fine_tolerance < p.coarse_tolerance)
        return VNET_CORR_DRIFT;
    return VNET_CORR_OTHER;
}

int vnet_input_contract_stick_replace_decide(const vnet_contract_row *held, const vnet_contract_row *new_row, bool flag,
                                             const vnet_input_contract_params *params,
                                             const vnet_input_contract_callbacks *callbacks)
{
    if (!held || !new_row)
        return 0;
    const vnet_input_contract_params &p = params_or_defaults(params);
    const vnet_input_contract_callbacks *cb = callbacks;
    void *ctx = cb ? cb->context : nullptr;
    int8_t hx = held->stick_x, hy = held->stick_y, nx = new_row->stick_x, ny = new_row->stick_y;
    bool same_tick = held->tick == new_row->tick;
    bool same_buttons = held->buttons == new_row->buttons;

    // Identical rows give 2, or 1 when the held row is a prediction and identical_veto returns
    // true.
    if (same_tick && same_buttons && hx == nx && hy == ny)
        return held->predicted && cb && cb->identical_veto && cb->identical_veto(ctx) ? 1 : 2;
    bool flag_path = flag;
    if (same_tick && !same_buttons) {
        if (flag)
            return 0;
        flag_path = false;
    } else if (same_buttons && cb) {
        // Asked before the stick is examined, so its yes accepts even a release or a reversed
        // direction.
        if (cb->same_buttons_accept && cb->same_buttons_accept(ctx))
            return 3;
    }

    if (flag_path) {
        if (!same_buttons)
            return 0;
        // These refusals precede the callbacks below, so none of those can accept a release, a
        // changed intent or a crossed dash gate.
        if (vnet_input_contract_stick_replace_is_release(held, new_row, &p) || centred(hx, hy, p.analog_floor) ||
            digital_stick(hx, hy, p) || digital_stick(nx, ny, p) ||
            !vnet_input_contract_stick_same_analog_intent(hx, hy, nx, ny, &p) ||
            vnet_input_contract_stick_dash_gate_disagree_x(hx, nx, &p))
            return 0;
        int dx = axis_change(hx, nx), dy = axis_change(hy, ny);
        int m = dx > dy ? dx : dy;
        // Asked before veto, so its yes cannot be vetoed.
        if (cb && cb->jitter_accept && cb->jitter_accept(ctx, dx, dy, p.fine_tolerance, held->predicted))
            return 4;
        if (cb && cb->veto && cb->veto(ctx))
            return 0;
        // A predicted held row never reaches codes 5 and 6: it needs both a change within the
        // coarse tolerance and a yes from predicted_accept.
        if (held->predicted) {
            if (!cb)
                return 0;
            return m <= p.coarse_tolerance && cb->predicted_accept && cb->predicted_accept(ctx) ? 7 : 0;
        }
        if (p.fine_tolerance != 0 && m <= p.fine_tolerance)
            return 5;
        // With the defaults a change of 4 to 12 goes on to 6, and 13 gives 0.
        if (p.coarse_tolerance <= p.fine_tolerance || m > p.coarse_tolerance)
            return 0;
        return 6;
    }

    // Flag clear.
    if (vnet_input_contract_stick_replace_is_release(held, new_row, &p))
        return 0;
    // Asked after the release test but before the significance test, so a yes gives 8 without the
    // change being measured.
    if (cb && cb->release_accept && cb->release_accept(ctx))
        return 8;
    // Passing false selects the narrower deadzone and leaves out the digital exception. By default
    // x from 40 to 30 gives 9, and from 40 to 53 gives 0.
    if (vnet_input_contract_correction_is_significant(held, new_row, false, &p))
        return 0;
    return 9;
}
