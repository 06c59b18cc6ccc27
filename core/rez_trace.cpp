// Cycle trace: one running hash over every traced bus cycle and instruction start, and the
// optional text lines.
#include "core/rez_trace.h"

uint8_t rez_trace_enabled = 0;
FILE *rez_trace_file = nullptr;
uint64_t rez_trace_hash = 0;
uint32_t rez_trace_cycle = 0;

namespace {

// Scratch of the current cycle, cleared after each one.
uint8_t have_access = 0;
uint16_t access_addr = 0;
uint8_t access_value = 0;
uint8_t access_write = 0;
uint8_t is_dma = 0;
uint8_t is_halt = 0;

} // namespace

void rez_trace_instruction(uint16_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t s, uint8_t p)
{
    uint64_t v = 1ull << 48 | (uint64_t)pc << 32 | (uint64_t)a << 24 | (uint64_t)x << 16 | (uint64_t)y << 8 | s;
    rez_trace_hash = rez_trace_mix(rez_trace_hash, v);
    rez_trace_hash = rez_trace_mix(rez_trace_hash, p);
    if (rez_trace_file)
        fprintf(rez_trace_file, "%u INSN PC=%04X A=%02X X=%02X Y=%02X S=%02X P=%02X\n", rez_trace_cycle, pc, a, x,
                y, s, p);
}

void rez_trace_access(uint16_t addr, uint8_t value, uint8_t is_write)
{
    if (have_access)
        return;
    have_access = 1;
    access_addr = addr;
    access_value = value;
    access_write = is_write ? 1 : 0;
}

void rez_trace_dma(uint8_t halt)
{
    is_dma = 1;
    if (halt)
        is_halt = 1;
}

void rez_trace_cycle_end(uint8_t flag, uint8_t data_bus)
{
    const uint16_t addr = have_access ? access_addr : 0;
    const uint8_t value = have_access ? access_value : 0;
    const char kind = !have_access ? '-' : access_write ? 'W' : 'R';
    if (rez_trace_cycle_hook) {
        rez_trace_record r{rez_trace_cycle, addr, value, data_bus, (uint8_t)kind, is_dma, is_halt, flag};
        rez_trace_cycle_hook(&r, data_bus);
    }
    if (is_dma && is_halt) {
        rez_trace_hash = rez_trace_mix(rez_trace_hash, 2ull << 48);
        if (rez_trace_file)
            fprintf(rez_trace_file, "%u H (%04X)\n", rez_trace_cycle, addr);
    } else {
        char k = kind;
        uint64_t f = flag;
        if (is_dma) {
            k = !have_access ? 'M' : access_write ? 'w' : 'r';
            f = 0;
        }
        uint64_t v = f << 48 | (uint64_t)(uint8_t)k << 40 | (uint64_t)addr << 16 | (uint64_t)value << 8 | data_bus;
        rez_trace_hash = rez_trace_mix(rez_trace_hash, v);
        if (rez_trace_file)
            fprintf(rez_trace_file, "%u %c %04X %02X db=%02X%s\n", rez_trace_cycle, k, addr, value, data_bus,
                    (!is_dma && flag) ? " done" : "");
    }
    rez_trace_cycle++;
    have_access = 0;
    access_addr = 0;
    access_value = 0;
    access_write = 0;
    is_dma = 0;
    is_halt = 0;
}
