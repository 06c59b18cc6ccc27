// ROM reads of translated code.
// TEMPORARY parts: the bus update, snoop, trace and ROM-read overrides join when the machine bus
// and the runtime's override table are on main.
#include "core/hw_prg_guard.h"

#include "core/hw_cart.h"

void hw_rom_reads_refresh(void) { hw_rom_reads_live = hw_prg_data_modified ? 1 : 0; }

static uint8_t live_byte(uint16_t addr, uint8_t compiled) {
    uint32_t off = hw_cart.prg_off[(addr >> 12) & 7];
    if (off & 0x40000000u) return compiled;
    if (off & 0x80000000u) return hw_cart.cart_ram[(off | (addr & 0xFFF)) & 0x1FFFF];
    if (!hw_cart.prg_rom) return compiled;
    return hw_cart.prg_rom[off | (addr & 0xFFF)];
}

uint8_t hw_native_rom_value(uint16_t addr, uint8_t compiled) {
    return hw_prg_data_modified ? live_byte(addr, compiled) : compiled;
}

uint8_t hw_read_rom(uint16_t addr, uint8_t compiled) { return hw_native_rom_value(addr, compiled); }
