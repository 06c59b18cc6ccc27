// Internal to the machine files (clock, bus, native interval, power-on).
#pragma once

#include <cstdint>

// The rest of tick 0 of cycle 0 after power-on: a half-dot when the dot grid asks for one,
// then one sound-unit cycle; leaves tick = 1.
void hw_clock_power_on_tick0();

// Clears the open native interval and its totals (power-on).
void hw_native_reset();
