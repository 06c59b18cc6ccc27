// The helpers' frame runner of the core and hw test programs, which link the machine without the
// runtime: the interpreter alone in the machine's frame loop, with the runtime runner's cycle
// limit and frame counters (what the runtime's runner does when no translated code, RAM view or
// hook is present).
#include "core/cpu6502.h"
#include "core/hw_frame_loop.h"
#include "core/hw_machine.h"
#include "core/hw_profile.h"
#include "support/machine_support.h"

namespace rez_test {
namespace {

constexpr uint64_t k_frame_cycle_limit = 4 * 29781; // as REZ_RUN_FRAME_CYCLE_LIMIT

void step()
{
    if (cpu.power_on_pending) {
        cpu_power_on_sequence();
        return;
    }
    if (cpu.jammed)
        cpu_jam_cycle();
    else
        cpu_interp_step();
}

int frame()
{
    const int ended = hw_frame_loop([] { step(); }, [] {}, k_frame_cycle_limit);
    rez_ring_frame++;
    hr_frames++;
    return ended;
}

} // namespace

const Runner runner = {.power_on = cpu_power_on, .frame = frame, .step = step};

} // namespace rez_test
