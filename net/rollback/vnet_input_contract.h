// Input contract: how much a correction of a predicted row matters. Compares the row used so
// far (held) with the confirmed one (new), classifies the difference and decides whether the
// confirmed row may simply replace the held one or the match must roll back. Written for pads
// with an analog stick; stateless and thread-safe. Null parameter records read as the defaults.
#pragma once

#include "net/rollback/vnet_input_history.h"

#include <stdint.h>

struct vnet_input_contract_params {
    int32_t deadzone;         // default 12: an axis magnitude at or below it counts as centred
    int32_t wide_deadzone;    // default 14: push test; significance deadzone in analog mode
    int32_t fine_tolerance;   // default 3: largest axis change taken as jitter
    int32_t coarse_tolerance; // default 12: largest axis change taken as drift
    int32_t analog_floor;     // default 12: both magnitudes at or below it do not look analog
    int32_t intent_floor;     // default 8: from this magnitude on, axis signs must agree
    int32_t reserved;         // default 14: read by no operation
    int32_t flip_floor;       // default 4: x sign flips beyond it are significant
    int32_t jump_limit;       // default 40: an axis change above it is significant
    int32_t dash_gate;        // default 56: x magnitude of a dash; <= 0 disables the gate
    int8_t digital_value;     // default 85: the axis value of a digital pad (+/-); 0 = none
};
static_assert(sizeof(vnet_input_contract_params) == 44, "vnet_input_contract_params layout");

// Optional callbacks of the stick-replace decision; any may be null.
struct vnet_input_contract_callbacks {
    void *context;
    bool (*identical_veto)(void *context);
    bool (*same_buttons_accept)(void *context);
    bool (*jitter_accept)(void *context, int dx, int dy, int fine_tolerance, int held_predicted);
    bool (*veto)(void *context);
    bool (*predicted_accept)(void *context);
    bool (*release_accept)(void *context);
};

// Correction classes of vnet_input_contract_classify_correction.
enum vnet_contract_class {
    VNET_CORR_BUTTONS = 0,  // the buttons differ
    VNET_CORR_RELEASED = 1, // the stick was released
    VNET_CORR_PUSHED = 2,   // the stick was pushed out of the wide deadzone
    VNET_CORR_JITTER = 3,   // within the fine tolerance
    VNET_CORR_DRIFT = 4,    // within the coarse tolerance
    VNET_CORR_OTHER = 5,    // anything else (digital, intent change, large move)
};

// Fills the defaults above; null is ignored.
void vnet_input_contract_params_init_defaults(vnet_input_contract_params *params);

bool vnet_input_contract_stick_looks_analog(int8_t x, int8_t y, const vnet_input_contract_params *params);
bool vnet_input_contract_stick_same_analog_intent(int8_t hx, int8_t hy, int8_t nx, int8_t ny,
                                                  const vnet_input_contract_params *params);
bool vnet_input_contract_stick_dash_gate_disagree_x(int8_t hx, int8_t nx, const vnet_input_contract_params *params);
// False for a missing row.
bool vnet_input_contract_stick_replace_is_release(const vnet_contract_row *held, const vnet_contract_row *new_row,
                                                  const vnet_input_contract_params *params);
// flag = analog mode. True for a missing row.
bool vnet_input_contract_correction_is_significant(const vnet_contract_row *held, const vnet_contract_row *new_row,
                                                   bool flag, const vnet_input_contract_params *params);
// Class 0..5 (vnet_contract_class); 0 for a missing row.
int vnet_input_contract_classify_correction(const vnet_contract_row *held, const vnet_contract_row *new_row,
                                            const vnet_input_contract_params *params);
// Decision code 0..9: 0 and 1 mean the match rolls back, 2..9 that the new row may replace the
// held one. callbacks may be null. 0 for a missing row.
int vnet_input_contract_stick_replace_decide(const vnet_contract_row *held, const vnet_contract_row *new_row, bool flag,
                                             const vnet_input_contract_params *params,
                                             const vnet_input_contract_callbacks *callbacks);
