// The host's own section of every save state (the "HOST" chunk): the frame number at which the
// state was taken, the selected disk side and the disk-action helper's state. 40 bytes,
// little-endian:
//   0  u32 version (1)            4  i32 selected disk side     8  u64 frame number
//  16  i64 disk-action word A     24 u32 disk-action word B     28 u32 disk-action word C
//  32  u8  disk-action flag       33 seven zero bytes
// Emulation thread, between frames.
#pragma once

#include <cstdint>

enum : uint64_t { HOST_STATE_SIZE = 40 };

// Writes the section into buffer when it is not null and capacity is at least 40; always
// returns 40 (a call with no buffer asks for the size).
uint64_t host_state_save(uint8_t *buffer, uint64_t capacity);

// Checks (apply 0) or checks and applies (apply 1) a section: it must be exactly 40 bytes,
// version 1, with a frame number that is not negative as a signed 64-bit value. 1 or 0.
int host_state_load(const uint8_t *bytes, uint32_t size, int apply);

// The frame number a section holds (for the loader's check against the image header). 1, or
// 0 when bytes is not a section of 40 bytes.
int host_state_frame(const uint8_t *bytes, uint32_t size, uint64_t *frame);

// The frame number of the last applied section (where a run continues after --load-state).
uint32_t host_state_loaded_frame();
