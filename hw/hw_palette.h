// The 512-entry palette: the ARGB colour of every 9-bit picture index (6-bit colour, bits 6-8
// red/green/blue emphasis), computed once by decoding a simulated composite signal.
#pragma once

#include <stdint.h>

// 0xAARRGGBB, alpha always 0xFF; filled by hw_palette_init.
extern uint32_t hw_palette_argb[512];

// Fills hw_palette_argb. Idempotent; depends on nothing else; machine thread.
void hw_palette_init(void);
