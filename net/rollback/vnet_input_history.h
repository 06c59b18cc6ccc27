// Input history: the last 128 ticks of rows of every seat of a match, with invention of
// missing remote rows and promotion of confirmed rows over predicted ones.
//
// The history is match state the rollback driver keeps apart from everything else; it is reset
// at match start. Single-threaded (the thread that pumps the match). Every operation refuses
// (false, nothing written) a null history, a null row pointer or a seat outside
// 0..seat count-1 unless stated.
#pragma once

#include "net/link/vnet_input_frame.h"

#include <stdint.h>

enum { VNET_IH_SEATS = 8, VNET_IH_DEPTH = 128 };

struct vnet_input_history {
    vnet_input_frame rows[VNET_IH_SEATS][VNET_IH_DEPTH]; // seat-major; tick t at index t % 128
    int32_t seats;                                       // 1..8
    uint32_t invent_count;                               // rows invented since reset
    uint32_t promote_count;                              // rows promoted since reset
    uint32_t reserved;
    vnet_input_frame neutral[VNET_IH_SEATS]; // per-seat neutral row (buttons 0xFFFF until set)
};
static_assert(sizeof(vnet_input_history) == 8 * 128 * 16 + 16 + 8 * 16, "vnet_input_history layout");

// The contract's form of a row (tick, buttons, stick, predicted).
struct vnet_contract_row {
    uint32_t tick;
    uint16_t buttons;
    int8_t stick_x;
    int8_t stick_y;
    uint8_t predicted; // 0 or 1
};
static_assert(sizeof(vnet_contract_row) == 12, "vnet_contract_row layout");

// Zeroes everything; seats is clamped to 1..8; every neutral row gets buttons 0xFFFF.
void vnet_ih_reset(vnet_input_history *history, int seats);

// Sets the neutral row of seat 0..7 (any seat, not only those in play): zero except buttons,
// stick bytes, mode and auxiliary bytes copied from row.
bool vnet_ih_set_neutral(vnet_input_history *history, int seat, const vnet_input_frame *row);

// Stores a present row at its tick's place (present forced to 1). A row that is not present
// is refused.
bool vnet_ih_put(vnet_input_history *history, int seat, const vnet_input_frame *row);

// True with a copy in out (when given) when the place of tick holds a present row of exactly
// that tick; a place reused by a later tick reads as absent.
bool vnet_ih_get(const vnet_input_history *history, int seat, uint32_t tick, vnet_input_frame *out);

// Among the seats in seat_mask, the present predicted row with the smallest tick in
// [from_tick, to_tick) (wrap-safe; from must come before to). A tie goes to the lower seat.
// Writes the outputs that are given; false when there is none.
bool vnet_ih_first_predicted(const vnet_input_history *history, uint32_t seat_mask, uint32_t from_tick,
                             uint32_t to_tick, uint32_t *out_tick, int *out_seat);

// Invents the row of tick by holding the seat's newest present row of the 127 ticks before it
// (the neutral row when there is none): predicted 1, present 1. Stores it, counts an
// invention and copies it to out when given.
bool vnet_ih_invent_hold_last(vnet_input_history *history, int seat, uint32_t tick, vnet_input_frame *out);

// Invents an idle row: buttons, stick and auxiliary bytes of the neutral row, the mode byte of
// the newest present row of the 127 ticks before (else the neutral row's). Stored and counted
// like vnet_ih_invent_hold_last.
bool vnet_ih_invent_idle(vnet_input_history *history, int seat, uint32_t tick, vnet_input_frame *out);

// Writes a confirmed present row over its tick's place (predicted 0, present 1; the reserved
// bytes of the place stay) and counts a promotion. A row that is not present is refused.
bool vnet_ih_promote(vnet_input_history *history, int seat, const vnet_input_frame *row);

// Clears out, then fills it from row when row is given. A null out is ignored.
void vnet_ih_frame_to_contract(const vnet_input_frame *row, vnet_contract_row *out);
