// The console's 6502 CPU (2A03 without decimal arithmetic): the register record, interrupt
// entry, JAM, and the cycle-exact instruction interpreter.
//
// Every bus cycle made here is either clocked through the machine clock (hw_cycle_start, the
// access on the CPU bus, hw_cycle_finish; core/hw_machine.h) or counted into the open native
// interval. Emulation thread only; nothing is locked.
#pragma once

#include <cstdint>

#include "core/hw_slots.h"

// The CPU record. A save state stores these 20 bytes raw, in this order.
// State that a save state must restore: all of it.
struct cpu_state {
    uint16_t pc;              // program counter
    uint8_t a;                // accumulator
    uint8_t x;                // index register X
    uint8_t y;                // index register Y
    uint8_t s;                // stack pointer; the stack byte is at $0100 + s
    uint8_t flag_c;           // carry, 0 or 1
    uint8_t flag_z;           // zero, 0 or 1
    uint8_t flag_i;           // interrupt disable, 0 or 1
    uint8_t flag_d;           // decimal, 0 or 1 (kept and pushed, never used in arithmetic)
    uint8_t flag_v;           // overflow, 0 or 1
    uint8_t flag_n;           // negative, 0 or 1
    uint8_t nmi_level;        // level last given to the NMI input
    uint8_t nmi_edge;         // a rising NMI edge was seen and not yet serviced
    uint8_t nmi_pending;      // an NMI is entered at the next instruction boundary
    uint8_t irq_pending;      // an IRQ is entered at the next instruction boundary
    uint8_t reset_entry;      // the next interrupt entry is the reset entry
    uint8_t jammed;           // a JAM opcode halted the CPU
    uint8_t power_on_pending; // the power-on sequence has not run yet
    uint8_t spare;            // always 0
};
static_assert(sizeof(cpu_state) == 20, "cpu_state is stored raw by save states");

extern cpu_state cpu;

// Composes the status byte P from the six flags: bit 5 always 1, bit 4 = b (the B bit).
inline uint8_t cpu_status(uint8_t b)
{
    return (uint8_t)(cpu.flag_n << 7 | cpu.flag_v << 6 | 0x20 | (b ? 0x10 : 0) | cpu.flag_d << 3 | cpu.flag_i << 2 |
                     cpu.flag_z << 1 | cpu.flag_c);
}

// Sets the six flags from a pulled status byte (bits 4 and 5 are dropped).
inline void cpu_set_status(uint8_t p)
{
    cpu.flag_c = p & 1;
    cpu.flag_z = (p >> 1) & 1;
    cpu.flag_i = (p >> 2) & 1;
    cpu.flag_d = (p >> 3) & 1;
    cpu.flag_v = (p >> 6) & 1;
    cpu.flag_n = (p >> 7) & 1;
}

// The interrupt poll of a translated cycle (runtime/rez_chunk_bus.h): bit 0 of flags samples
// NMI and IRQ afresh on this cycle, bit 1 samples but keeps an IRQ already pending. line: the
// IRQ line as sampled.
inline void cpu_poll_flags(int flags, bool line)
{
    if (flags & 1) {
        if (cpu.nmi_edge)
            cpu.nmi_pending = 1;
        cpu.irq_pending = (line && !cpu.flag_i) ? 1 : 0;
    } else if (flags & 2) {
        if (cpu.nmi_edge)
            cpu.nmi_pending = 1;
        if (!cpu.irq_pending)
            cpu.irq_pending = (line && !cpu.flag_i) ? 1 : 0;
    }
}

// --- State and interrupt sequencing -------------------------------------------------------

// Starts the run-time profile, clears the whole record and sets reset_entry and
// power_on_pending. Called by the runtime's power-on after the machine's rez_power_on.
void cpu_power_on();

// Clears power_on_pending, runs one clocked idle cycle, then the reset entry (7 cycles in all,
// leaving s = $FD and flag_i = 1). The frame runner calls it while power_on_pending is set.
void cpu_power_on_sequence();

// Gives the NMI input a level (0 low). A rising level sets nmi_edge. Called by the machine clock
// once per CPU cycle at its NMI sampling tick.
void cpu_nmi_input(uint8_t level);

// Cycles 2 to 7 of an interrupt entry; brk = 1 for the BRK instruction, 0 for NMI, IRQ and
// reset. The caller has made the opcode fetch at pc (cycle 1) and has not advanced pc.
void cpu_interrupt(uint8_t brk);

// The rest of a JAM opcode after its fetch (four cycles); leaves jammed = 1, pc at the opcode.
void cpu_jam();

// One bus cycle of a halted CPU (a read of $FFFF). The dispatcher calls it while jammed is set.
void cpu_jam_cycle();

// --- Instruction interpreter ----------------------------------------------------------------

// Runs one instruction (or one interrupt entry, or the start of a JAM) cycle by cycle.
void cpu_interp_step();

// One read cycle; returns the byte. flags bit 0: full interrupt sample in this cycle; bit 1:
// restricted sample (NMI, and IRQ only while none is pending); bit 2: the instruction's last
// cycle (done flag of the cycle trace). Counted into the open native interval when possible.
uint8_t cpu_read(uint16_t address, int flags);

// One write cycle made by the instruction at instruction_address. flags 0 or 5 (nonzero:
// full sample; bit 2: done). RAM stores pass through the write policy when one is installed.
void cpu_ram_write(uint16_t instruction_address, uint16_t address, uint8_t value, int flags);

// Flushes the native interval and returns the read policy's byte for a RAM operand. Only
// called while a read policy is installed.
uint8_t cpu_ram_read_value(uint16_t instruction_address, uint16_t address, uint8_t value);

// Length in bytes of every opcode (1, 2 or 3).
extern const uint8_t cpu6502_op_length[256];

// The RAM read and write policies and the RTS observer the mod interface and RAM code views
// install (rez_cpu_ram_read_policy, rez_cpu_ram_write_policy, rez_cpu_rts_observer; null when
// unset) are slots of the machine's slot record, core/hw_slots.h.
