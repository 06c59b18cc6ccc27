// The machine values the boards read: cycle counter, data bus, direct PRG pointers of the native
// interval, the cartridge-RAM code watch and the picture-unit position for the A12 trace.
#include "hw/boards/hw_mapper_internal.h"

#include "core/hw_machine.h"
#include "core/rez_trace.h"
#include "hw/ppu/hw_ppu.h"

uint64_t cart_cycle(void) { return hw.cycles; }
void cart_set_cycle(uint64_t cycle) { hw.cycles = cycle; }

uint8_t cart_data_bus(void) { return hw.data_bus; }

void cart_rom_slot(int slot, const uint8_t *ptr) { hw_native_interval.rom_slot[slot & 7] = ptr; }

void cart_watch_ram_store(uint32_t index, uint8_t value)
{
    if (index >= 0x8000)
        return; // the watch covers the first 32 KB of cartridge RAM
    const uint32_t watch = 2048 + index;
    if (hw_code_watch[watch] && hw_cart.cart_ram[index] != value && hw_code_write)
        hw_code_write(watch, value, &hw);
}

uint8_t *cart_nametable_ram(void) { return ppu.nametable; }

void cart_trace_position(unsigned *scanline, unsigned *dot, unsigned *vbus, unsigned *trace_cycle)
{
    *scanline = ppu.scanline;
    *dot = ppu.dot;
    *vbus = ppu.vbus;
    *trace_cycle = rez_trace_cycle;
}
