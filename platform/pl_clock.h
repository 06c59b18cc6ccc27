// The high-resolution counter and sleeps, on a monotonic clock that does not jump with
// the wall clock. Thread-safe; nothing to set up or tear down.
#pragma once

#include <stdint.h>

// The counter's value now, in ticks (see pl_clock_frequency).
uint64_t pl_clock_now(void);

// Ticks per second of pl_clock_now (constant for the process).
uint64_t pl_clock_frequency(void);

// Sleeps until the counter reaches deadline (an absolute tick value); returns at once when
// it already has. Interruptions by signals are resumed, so the call never returns early.
// The wake-up is as precise as the system's timer allows (typically well under 100 µs).
void pl_clock_sleep_until(uint64_t deadline);

// Sleeps for the given number of milliseconds (0 returns at once).
void pl_clock_sleep_ms(uint32_t ms);

// Converts ticks to microseconds and back (no overflow for any tick value of a year's run).
uint64_t pl_clock_ticks_to_us(uint64_t ticks);
uint64_t pl_clock_us_to_ticks(uint64_t us);
