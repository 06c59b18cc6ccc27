// Idle-loop skipping: translated code hands a tiny wait loop (JMP to itself, LDA zp / BPL or
// BEQ back, or the TAY / LDA zp / BNE / JMP copy loop) to the machine core, which advances the
// console by whole iterations through the open native interval instead of executing them. The
// registers, flags, PC, bus state and cycle count afterwards are those the iterations would
// leave, and no iteration is skipped past a point where the hardware could act.
//
// The statistics only grow during the process. Emulation thread only.
#pragma once

#include <cstdint>

// Filled by rez_native_wait_stats.
struct native_wait_stats {
    uint8_t built;       // always 1
    uint8_t selected;    // native_wait_active
    uint64_t cycles;     // CPU cycles skipped
    uint64_t iterations; // loop iterations skipped
    uint64_t spans;      // skips (one skip covers many iterations)
    uint64_t attempts;   // entry-point calls, all kinds
    uint64_t entries;    // calls that passed every check, all kinds
};

extern uint8_t native_wait_active; // idle-loop skipping selected for the session (default 1)

// L: JMP L (b: the byte at L+2). Skips whole iterations while nothing is pending and the frame
// is not done; pc is not changed (the caller then executes its JMP).
void cpu_native_wait_jump(uint16_t L, uint8_t b);
// L: LDA zp; L+2: BPL L (b: the byte at L+4). 0 declined (only the statistics changed), 1 the
// machine was advanced: pc holds where execution continues, A and the flags what the loop left.
int cpu_native_wait_poll(uint16_t L, uint8_t zp, uint8_t b);
// L: LDA zp; L+2: BEQ L; the same contract.
int cpu_native_wait_zero_poll(uint16_t L, uint8_t zp, uint8_t b);
// L: TAY; L+1: LDA zp; L+3: BNE L+8; L+5: JMP L; the same contract (Y too).
int cpu_native_wait_copy_poll(uint16_t L, uint8_t zp);

// Fills *out (nothing for null).
void rez_native_wait_stats(native_wait_stats *out);
// 1: the machine core has idle-loop skipping.
int rez_native_wait_available();
// Flushes the open interval, then selects (on != 0) or deselects idle-loop skipping; returns 1.
int rez_native_wait_select(int on);
// The "HR_wait" lines of the run-time profile report (through hr_print).
void hr_wait_print();
