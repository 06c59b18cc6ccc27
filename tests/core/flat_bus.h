// A flat 64 KB memory bus for driving the CPU template without the machine: every address is
// plain memory, every cycle is logged with its address, value, direction and kind, and a test
// can drive the NMI input and IRQ line per cycle.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/cpu6502_impl.h"

struct FlatCycle {
    uint16_t addr;
    uint8_t value;
    char dir;      // 'F' opcode fetch, 'R' read, 'W' write, '-' no access
    unsigned kind; // cycle kind given to start()
    int done;      // done flag given to finish()
};

struct FlatBus {
    static inline uint8_t mem[65536];
    static inline std::vector<FlatCycle> log;
    static inline bool irq = false;
    static inline uint32_t stalls = 0;
    static inline uint64_t cycle = 0;
    // Called at the start of every cycle with its number (before the CPU's interrupt sample),
    // where a test may change the NMI input or the IRQ line.
    static inline std::function<void(uint64_t)> on_cycle;

    static inline FlatCycle cur;
    static inline bool accessed = false;

    static void reset()
    {
        std::memset(mem, 0, sizeof mem);
        log.clear();
        irq = false;
        stalls = 0;
        cycle = 0;
        on_cycle = nullptr;
    }

    static void start(uint16_t addr, unsigned kind)
    {
        cur = FlatCycle{addr, 0, '-', kind, 0};
        accessed = false;
        if (on_cycle)
            on_cycle(cycle);
    }
    static uint8_t read(uint16_t addr)
    {
        cur.addr = addr;
        cur.value = mem[addr];
        cur.dir = (cur.kind & 3) == 3 ? 'F' : 'R';
        accessed = true;
        return cur.value;
    }
    static void write(uint16_t addr, uint8_t v)
    {
        mem[addr] = v;
        cur.addr = addr;
        cur.value = v;
        cur.dir = 'W';
        accessed = true;
    }
    static void write_ram_view(uint16_t addr, uint8_t v)
    {
        cur.addr = addr;
        cur.value = v;
        cur.dir = 'W';
        accessed = true;
    }
    static void finish(int done)
    {
        cur.done = done;
        log.push_back(cur);
        cycle++;
    }
    static bool irq_line() { return irq; }
    static bool count_read(uint16_t, uint8_t &) { return false; }
    static bool count_write(uint16_t, uint8_t) { return false; }
    static bool watched(uint16_t) { return false; }
    static uint32_t dma_stalls() { return stalls; }
    static void flush() {}
};

using FlatCpu = cpu6502_impl::Cpu<FlatBus>;

// Clears the CPU record to a plain running state (no pending interrupts, flags clear).
inline void flat_cpu_reset(uint16_t pc)
{
    std::memset(&cpu, 0, sizeof cpu);
    cpu.pc = pc;
    cpu.s = 0xFD;
}
