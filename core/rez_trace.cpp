// Cycle trace switches and counters. The recording itself arrives with the trace tools; until
// then a traced run only counts its cycles.
#include "core/rez_trace.h"

uint8_t rez_trace_enabled = 0;
FILE *rez_trace_file = nullptr;
uint64_t rez_trace_hash = 0;
uint32_t rez_trace_cycle = 0;
rez_trace_cycle_hook_fn rez_trace_cycle_hook = nullptr;

void rez_trace_instruction(uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}

void rez_trace_access(uint16_t, uint8_t, uint8_t) {}

void rez_trace_dma(uint8_t) {}

void rez_trace_cycle_end(uint8_t, uint8_t) { rez_trace_cycle++; }
