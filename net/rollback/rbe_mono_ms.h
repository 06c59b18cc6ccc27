// The rollback engine's monotonic millisecond clock.
#pragma once

#include <stdint.h>

// Milliseconds of the platform's high-resolution counter (counter x 1000 / frequency,
// truncated). Never goes back; thread-safe.
int64_t rbe_mono_ms(void);
