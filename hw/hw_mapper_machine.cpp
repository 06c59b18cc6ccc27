// The machine values the boards read (cycle counter, data bus, direct PRG pointers, code watch).
// TEMPORARY: stands in until the machine clock and bus are on main; then this file reads them.
#include "hw/hw_mapper_internal.h"

uint64_t cart_cycle(void) { return 0; }
uint8_t cart_data_bus(void) { return 0; }
void cart_rom_slot(int slot, const uint8_t *ptr) {
    (void)slot;
    (void)ptr;
}
void cart_watch_ram_store(uint32_t index, uint8_t value) {
    (void)index;
    (void)value;
}
void cart_trace_position(unsigned *scanline, unsigned *dot, unsigned *vbus, unsigned *trace_cycle) {
    *scanline = *dot = *vbus = *trace_cycle = 0;
}
