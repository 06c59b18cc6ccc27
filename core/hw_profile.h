// Run-time profile of the machine: counters of where emulated time goes, and the guest context
// (main, NMI, IRQ) split. Emulation thread only.
//
// This build keeps the counters the machine advances and the context stack; the report itself
// ("HR_" lines) arrives with the profile tools.
#pragma once

#include <cstdint>

extern uint64_t hr_frames;     // frames run (advanced by the frame runner)
extern uint64_t hr_nmi_count;  // NMI entries
extern uint64_t hr_irq_count;  // IRQ entries
extern uint32_t hr_ctx;        // current guest context: 0 main, 1 NMI, 2 IRQ
extern uint8_t hr_pc_active;   // the PC histogram is collecting (never in this build)

// Called at CPU power-on: empties the context stack and sets the context to main.
void hr_start();
// Called when the CPU takes an interrupt through vector ($FFFA NMI, $FFFE IRQ, else main).
void hr_int_enter(uint16_t vector);
// Called on RTI: returns to the context saved by the matching interrupt (main when none).
void hr_int_leave();
// Called before every guest instruction while hr_pc_active is set.
void hr_fetch_pc(uint16_t pc);
