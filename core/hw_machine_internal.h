// Internal to the machine files (clock, bus, native interval, power-on).
#pragma once

#include <cstdint>

// The rest of tick 0 of cycle 0 after power-on: a half-dot when the dot grid asks for one,
// then one sound-unit cycle; leaves tick = 1.
void hw_clock_power_on_tick0();

// Clears the open native interval and its totals (power-on).
void hw_native_reset();

// Catches the hardware up on the open interval's counted cycles (nothing when none) and
// restores the bus from its last access; column: the profile's end cause, or -1 for the budget
// rule (0 "end_limit" when the budget is used up, else 4 "end_other").
void hw_native_catch_up(int column);

// Sets the clock's opcode-fetch flag of the current cycle (restored by a catch-up).
void hw_cpu_opcode_fetch_set(bool on);
