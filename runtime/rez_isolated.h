// Isolated mod calls and machine snapshots.
//
// A mod asks the game itself a question by calling a 6502 routine inside an isolated scope: the
// whole machine is snapshotted, the routine runs on the real machine with a cycle budget, with
// hooks, tracing and the event ring held back, no interrupt entered and no hardware clocked, and
// closing the scope puts the machine back exactly as it was. A committed call keeps the RAM
// effects and A, X, Y and P of a routine that stored to no device register.
//
// Messages go to standard error with the prefix "[rez mod] ". Thread: the thread that runs
// frames (inside frames from mod hooks, or between frames). Scopes never nest; calls nest only
// through hooks that fire during an isolated call.
#pragma once

#include <cstddef>
#include <cstdint>

struct rez_mod_cpu_regs; // runtime/rez_mod.h

// --- Scope and calls ----------------------------------------------------------------------------

// Whether an isolated scope is open.
int rez_mod_isolated();
// Opens a scope: snapshots the machine, sets hw_isolated, clears pending interrupts and the IRQ
// line, the frame flags and the sound-register write hook, suspends entry hooks, mutes the event
// ring and switches tracing off. 0 when a scope is already open ("isolated scopes do not nest")
// or the snapshot cannot be made ("out of memory for the machine snapshot"); 1 otherwise.
int rez_mod_isolate_begin();
// Runs the routine at address with regs (A, X, Y, S, P) inside the open scope until its final
// RTS returns to the planted address $5FFF with S back at regs->s. Returns 1 when it returned,
// 0 otherwise (budget spent, stack unwound past the start, CPU jammed; the first failure of an
// address is printed with the reason "budget", "stack" or "jam"). regs receives the final
// registers in both cases. Outside a scope prints a message and returns 0. regs must not be
// null.
int rez_mod_call(uint16_t address, rez_mod_cpu_regs *regs);
// Closes the scope and restores the machine; nothing without an open scope.
void rez_mod_isolate_end();
// Runs one call in a scope of its own and keeps its CPU RAM and cartridge RAM effects and its
// A, X, Y and flags (S and PC stay). 0 inside an open scope, when the call fails, or when it
// stored to a device register (nothing kept); 1 when committed. The hooked variant lets entry
// hooks and the return hook run during the call.
int rez_mod_call_commit(uint16_t address, rez_mod_cpu_regs *regs);
int rez_mod_call_commit_hooked(uint16_t address, rez_mod_cpu_regs *regs);
// Inside a scope: allows (on) or forbids entry hooks and the return hook during isolated calls,
// resuming or suspending the entry hooks. Returns 1, or 0 without a scope.
int rez_mod_allow_isolated_hooks(int on);
// Cycle budget of one call (default 2,000,000; 0 means 1). Returns 1.
int rez_mod_set_call_budget(uint64_t cycles);
// The current call budget.
uint64_t rez_mod_call_budget();
// Tests: forgets which routines were already reported as not returning.
void rez_mod_reset_reports_for_tests();

// --- Isolated job fast path ---------------------------------------------------------------------

// A known RAM routine that a mod performs itself: the bytes that must be in memory at start.
struct rez_mod_isolated_job {
    uint16_t start;       // CPU address of the first byte
    const uint8_t *bytes; // expected bytes
    uint64_t length;      // number of bytes
};
// Whether the mod may do the jobs' work itself now, charging cycles_needed: a scope is open with
// isolated hooks allowed, no tracing, policies, return observer or overrides, nothing pending on
// the CPU, enough budget left, and every job's bytes in RAM exactly as expected with no entry
// hook due inside. Closes the open native interval. 1 or 0.
int rez_mod_isolated_job_ready(const rez_mod_isolated_job *jobs, uint32_t count, uint64_t cycles_needed);
// Charges cycles for a routine the mod ran itself: cycles - 1 counted, the last cycle a read of
// address (counted in the native interval when possible, else a real bus cycle with interrupt
// sampling); then PC = new_pc.
void rez_mod_isolated_job_resume(uint64_t cycles, uint16_t address, uint16_t new_pc);

// --- Snapshots ----------------------------------------------------------------------------------

// An in-memory copy of the whole machine (CPU, clock and RAM, cartridge record and RAM, CHR
// RAM, picture unit, sound unit, board sound, RAM-view validity, frame flags). Valid only in the
// process and with the cartridge it was made with. No picture buffers, trace counters, frame
// counter, host or mod sections.
struct rez_snapshot;

// A snapshot with every buffer sized for the loaded cartridge, or null (nothing leaked). The
// caller frees it with rez_snapshot_free.
rez_snapshot *rez_snapshot_new();
// Frees a snapshot and its buffers; null is ignored.
void rez_snapshot_free(rez_snapshot *snapshot);
// Fills the snapshot from the machine (whole cartridge record). Nothing for null.
void rez_snapshot_take(rez_snapshot *snapshot);
// The same, copying only the used cartridge RAM of boards 0, 1, 4 and 66.
void rez_snapshot_take_isolated(rez_snapshot *snapshot);
// Puts the machine back as the snapshot holds it. Nothing for null.
void rez_snapshot_restore(const rez_snapshot *snapshot);
// The snapshot's 2 KB CPU RAM (null for null).
const uint8_t *rez_snapshot_cpu_ram(const rez_snapshot *snapshot);
// The snapshot's cartridge RAM and its usable length in *length (board 20: the lesser of 32 KB
// and the saved length; else 0 without RAM, or the lesser of the RAM size and the saved length).
const uint8_t *rez_snapshot_cart_ram(const rez_snapshot *snapshot, uint32_t *length);
