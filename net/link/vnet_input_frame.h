// The rollback engine's form of one seat's input for one tick. Shared by the input history,
// the rollback core and the sealed rows the peer session carries.
#pragma once

#include <stdint.h>

// One seat's row for one tick (16 bytes). A row is authoritative when it is present and not
// predicted. The mode and auxiliary bytes are carried untouched; nothing here reads them.
struct vnet_input_frame {
    uint32_t tick;       // the tick the row belongs to (32-bit, wraps)
    uint16_t buttons;    // pad buttons, bit per button
    int8_t stick_x;      // stick x (-128..127); zero for a pad without a stick
    int8_t stick_y;      // stick y
    uint8_t predicted;   // 1: invented here, not received from the seat's owner
    uint8_t present;     // 1: the row holds data
    uint8_t mode;        // mode byte, carried
    uint8_t aux[2];      // two auxiliary bytes, carried
    uint8_t reserved[3]; // zero in rows made here
};
static_assert(sizeof(vnet_input_frame) == 16, "vnet_input_frame is 16 bytes");

// Wrap-safe tick order: true when tick a comes before tick b (their distance below 2^31).
inline bool vnet_tick_before(uint32_t a, uint32_t b) { return (int32_t)(a - b) < 0; }
