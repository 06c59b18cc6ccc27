// CPU record, NMI input, interrupt entry, power-on sequence and JAM.
#include "core/cpu6502.h"

#include <cstring>

#include "core/cpu6502_bus.h"
#include "core/cpu6502_impl.h"
#include "core/hw_profile.h"

// Holds the single CPU record and the plain entry points, most of which forward to the interpreter
// template bound to the machine bus.
cpu_state cpu;

using MachineCpu = cpu6502_impl::Cpu<MachineBus>;

void cpu_power_on()
{
    hr_start();
    std::memset(&cpu, 0, sizeof cpu);
    cpu.reset_entry = 1;
    cpu.power_on_pending = 1;
    hw_inputs_changed();
}

void cpu_power_on_sequence() { MachineCpu::power_on_sequence(); }

void cpu_nmi_input(uint8_t level)
{
    // Only a low-to-high change latches an edge, so a level held high is not counted twice.
    if (level && !cpu.nmi_level) {
        cpu.nmi_edge = 1;
        hw_ring_nmi_edge();
    }
    cpu.nmi_level = level;
}

void cpu_interrupt(uint8_t brk) { MachineCpu::interrupt(brk); }

void cpu_jam() { MachineCpu::jam(); }

void cpu_jam_cycle() { MachineCpu::jam_cycle(); }
