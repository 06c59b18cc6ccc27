// The frame loop every frame runner shares: step the CPU until the picture unit ends the frame,
// stopping at the observation point on the way, and never past a cycle limit. The runtime's
// frame runner steps through its dispatcher; a bare machine steps the interpreter.
//
// Header-only so the step inlines into the loop. Emulation thread only.
#pragma once

#include <cstdint>

#include "core/cpu6502.h"
#include "core/hw_machine.h"

// Clears the frame flags, completes a pending power-on sequence, then calls step() until
// hw_frame_done. When the picture unit reached the observation line (hw_observe_hit) before the
// frame end, calls observe() and goes on with the frame. Returns 1 at the frame
// end, 0 when rez_cycle_count() reached cycle_limit cycles past the start first (the frame is
// then cut so a caller never hangs). The frame-end bookkeeping is the caller's.
template <class Step, class Observe>
inline int hw_frame_loop(Step step, Observe observe, uint64_t cycle_limit)
{
    hw_frame_end_hit = 0;
    hw_frame_done = 0;
    const uint64_t limit = rez_cycle_count() + cycle_limit;
    if (cpu.power_on_pending)
        cpu_power_on_sequence();
    for (;;) {
        while (!hw_frame_done) {
            step();
            if (rez_cycle_count() >= limit)
                return 0;
        }
        if (hw_observe_hit) {
            hw_observe_hit = 0;
            observe();
            if (!hw_frame_end_hit) {
                hw_frame_done = 0;
                continue;
            }
        }
        return 1;
    }
}
