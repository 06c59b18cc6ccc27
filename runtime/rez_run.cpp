// Interpreter-only frame runner.
#include "runtime/rez_run.h"

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "core/hw_profile.h"

uint32_t rez_ring_frame = 0;

void rez_run_power_on() { cpu_power_on(); }

void rez_run_step()
{
    if (cpu.jammed)
        cpu_jam_cycle();
    else
        cpu_interp_step();
}

int rez_run_frame()
{
    hw_frame_done = 0;
    hw_observe_hit = 0;
    hw_frame_end_hit = 0;
    if (cpu.power_on_pending)
        cpu_power_on_sequence();
    uint64_t limit = rez_cycle_count() + REZ_RUN_FRAME_CYCLE_LIMIT;
    int ended = 1;
    while (!hw_frame_done) {
        rez_run_step();
        if (rez_cycle_count() >= limit) {
            ended = 0;
            break;
        }
    }
    hr_frames++;
    return ended;
}
