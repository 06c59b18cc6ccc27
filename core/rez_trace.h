// Cycle trace: every CPU bus cycle and instruction start folded into one running 64-bit hash,
// optionally written as text lines. The CPU, bus and clock report here while rez_trace_enabled
// is set. Emulation thread only.
// Tracing forbids native intervals, so every cycle is clocked and seen here. The host opens the
// file and sets the switches; power-on clears the hash and the cycle count; save states carry
// both.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/hw_slots.h"

struct rez_trace_record {
    uint32_t cycle;   // cycle number
    uint16_t addr;    // access address (0 without an access)
    uint8_t value;    // access value
    uint8_t data_bus; // data bus at the end of the cycle
    uint8_t kind;     // '-' no access, 'R' read, 'W' write
    uint8_t dma;      // DMA cycle
    uint8_t halt;     // DMA halt cycle
    uint8_t done;     // instruction-end flag
};

extern uint8_t rez_trace_enabled; // tracing is on (set by the host's trace options)
extern FILE *rez_trace_file;      // text output, null for the hash only
extern uint64_t rez_trace_hash;   // running hash; 0 at power-on
extern uint32_t rez_trace_cycle;  // traced cycles so far; 0 at power-on
// The optional per-cycle observer, rez_trace_cycle_hook, is a slot of core/hw_slots.h.

// The mixing step of every state hash and of the trace:
// h XOR (v + 0x9E3779B97F4A7C15 + (h << 6) + (h >> 2)).
inline uint64_t rez_trace_mix(uint64_t h, uint64_t v) { return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)); }

// The text line of an instruction start (rez_trace_instruction with a file open).
void rez_trace_instruction_line(uint16_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t s, uint8_t p);
// Called by the CPU before each instruction while tracing.
inline void rez_trace_instruction(uint16_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t s, uint8_t p)
{
    const uint64_t v = 1ull << 48 | (uint64_t)pc << 32 | (uint64_t)a << 24 | (uint64_t)x << 16 | (uint64_t)y << 8 | s;
    rez_trace_hash = rez_trace_mix(rez_trace_mix(rez_trace_hash, v), p);
    if (rez_trace_file)
        rez_trace_instruction_line(pc, a, x, y, s, p);
}
// Scratch of the cycle under way: its first access and its DMA marks, all zero between cycles
// (so addr and value are 0 when there was no access). One 8-byte record, cleared at once.
struct rez_trace_cycle_scratch {
    uint16_t addr;  // first access's address
    uint8_t value;  // first access's value
    uint8_t write;  // first access was a write
    uint8_t access; // the cycle had an access
    uint8_t dma;    // DMA cycle
    uint8_t halt;   // DMA halt cycle
    uint8_t spare;  // always 0
};
static_assert(sizeof(rez_trace_cycle_scratch) == 8, "the cycle scratch is cleared as one word");
extern rez_trace_cycle_scratch rez_trace_now;

// Called by the bus for every read and write while tracing: the cycle keeps its first access.
inline void rez_trace_access(uint16_t addr, uint8_t value, uint8_t is_write)
{
    if (rez_trace_now.access)
        return;
    rez_trace_now.access = 1;
    rez_trace_now.addr = addr;
    rez_trace_now.value = value;
    rez_trace_now.write = is_write ? 1 : 0;
}
// Called by the DMA unit: marks the current cycle as a DMA (halt) cycle.
void rez_trace_dma(uint8_t halt);
// Closes the current cycle (flag: instruction-end mark): the cases with an observer, a text
// file or a DMA mark.
void rez_trace_cycle_end_full(uint8_t flag, uint8_t data_bus);
// Closes the current cycle (flag: instruction-end mark).
inline void rez_trace_cycle_end(uint8_t flag, uint8_t data_bus)
{
    const rez_trace_cycle_scratch now = rez_trace_now;
    if (now.dma || rez_trace_file || rez_trace_cycle_hook) {
        rez_trace_cycle_end_full(flag, data_bus);
        return;
    }
    const uint64_t kind = !now.access ? '-' : now.write ? 'W' : 'R';
    const uint64_t v =
        (uint64_t)flag << 48 | kind << 40 | (uint64_t)now.addr << 16 | (uint64_t)now.value << 8 | data_bus;
    rez_trace_hash = rez_trace_mix(rez_trace_hash, v);
    rez_trace_cycle++;
    rez_trace_now = rez_trace_cycle_scratch{};
}
