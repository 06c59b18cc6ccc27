// Cycle trace: one running hash over every traced bus cycle and instruction start, and the
// optional text lines.
#include "core/rez_trace.h"

uint8_t rez_trace_enabled = 0;
FILE *rez_trace_file = nullptr;
uint64_t rez_trace_hash = 0;
uint32_t rez_trace_cycle = 0;

// Filled by rez_trace_access and rez_trace_dma during a cycle, then read and cleared when the
// cycle closes.
rez_trace_cycle_scratch rez_trace_now = {};

void rez_trace_instruction_line(uint16_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t s, uint8_t p)
{
    fprintf(rez_trace_file, "%u INSN PC=%04X A=%02X X=%02X Y=%02X S=%02X P=%02X\n", rez_trace_cycle, pc, a, x, y, s, p);
}

void rez_trace_dma(uint8_t halt)
{
    // Marks only accumulate: a later call with halt 0 leaves an earlier halt mark set.
    rez_trace_now.dma = 1;
    if (halt)
        rez_trace_now.halt = 1;
}

void rez_trace_cycle_end_full(uint8_t flag, uint8_t data_bus)
{
    const rez_trace_cycle_scratch now = rez_trace_now;
    const uint16_t addr = now.addr;
    const uint8_t value = now.value;
    const char kind = !now.access ? '-' : now.write ? 'W' : 'R';
    // The observer runs before the hash and the cycle number advance.
    if (rez_trace_cycle_hook) {
        rez_trace_record r{rez_trace_cycle, addr, value, data_bus, (uint8_t)kind, now.dma, now.halt, flag};
        rez_trace_cycle_hook(&r, data_bus);
    }
    if (now.dma && now.halt) {
        // A halt cycle folds in a constant alone; its address and bus value reach only the text
        // line.
        rez_trace_hash = rez_trace_mix(rez_trace_hash, 2ull << 48);
        if (rez_trace_file)
            fprintf(rez_trace_file, "%u H (%04X)\n", rez_trace_cycle, addr);
    } else {
        char k = kind;
        uint64_t f = flag;
        if (now.dma) {
            // Lower-case kinds make a DMA access hash differently from the same CPU access.
            k = !now.access ? 'M' : now.write ? 'w' : 'r';
            f = 0;
        }
        // Must match the packing in rez_trace_cycle_end, so that opening a file does not change
        // the hash. A read of A9 at 8000 packs to 0x52008000A9A9.
        uint64_t v = f << 48 | (uint64_t)(uint8_t)k << 40 | (uint64_t)addr << 16 | (uint64_t)value << 8 | data_bus;
        rez_trace_hash = rez_trace_mix(rez_trace_hash, v);
        if (rez_trace_file)
            fprintf(rez_trace_file, "%u %c %04X %02X db=%02X%s\n", rez_trace_cycle, k, addr, value, data_bus,
                    (!now.dma && flag) ? " done" : "");
    }
    rez_trace_cycle++;
    rez_trace_now = rez_trace_cycle_scratch{};
}
