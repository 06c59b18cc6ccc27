// Shared between rez_ramview.cpp and rez_ramview_capture.cpp; not a public contract.
#pragma once

#include <cstdint>

// CPU address of an index of the index space.
uint16_t rez_ramview_index_address(uint32_t index);
// The index a view may be entered at for pc now, or -1 (after a PRG patch only code-capable
// cartridge RAM counts).
int64_t rez_ramview_index_of(uint16_t pc);
// The index the capture records pc under, or -1 (mirrors map nowhere here).
int64_t rez_ramview_capture_index(uint16_t pc);
// Adds one volatile store (image hash, CPU address, value) while capture is on.
void rez_ramview_capture_volatile(uint32_t image_hash, uint16_t address, uint8_t value);
