// ROM reads of translated code: live bytes after mod PRG changes, board snoop, ROM-read
// overrides, bus update and trace.
#include "core/hw_prg_guard.h"

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/rez_trace.h"
#include "hw/boards/hw_mapper.h"

void hw_rom_reads_refresh(void) { hw_rom_reads_live = (hw_prg_data_modified || rez_mod_rom_read_overrides) ? 1 : 0; }

namespace {

// Step 1: the compiled byte, or the live byte through the slot map once PRG data changed.
uint8_t chosen_byte(uint16_t addr, uint8_t compiled, uint32_t entry)
{
    if (!hw_prg_data_modified)
        return compiled;
    if (entry & 0x40000000u)
        return hw.data_bus;
    if (entry & 0x80000000u)
        return hw_cart.cart_ram[(entry | (addr & 0xFFFu)) & 0x1FFFFu];
    if (!hw_cart.prg_rom)
        return compiled;
    return hw_cart.prg_rom[entry | (addr & 0xFFFu)];
}

// The bus's matching rule: the first row keyed by this address, or by the PRG offset holding
// the expected byte, replaces the byte.
uint8_t apply_overrides(uint16_t addr, uint32_t entry, uint8_t byte)
{
    const rez_rom_read_override *rows = rez_mod_rom_read_overrides;
    if (!rows)
        return byte;
    const unsigned n = hw_slots.rom_read_override_count;
    for (unsigned i = 0; i < n; i++) {
        const rez_rom_read_override &row = rows[i];
        if (!row.by_offset) {
            if (row.address == addr)
                return row.value;
            continue;
        }
        if (entry & 0xC0000000u)
            continue;
        const uint32_t off = entry + (addr & 0xFFFu);
        if (off < hw_cart.header.prg_size && off == row.prg_offset && byte == row.expected)
            return row.value;
    }
    return byte;
}

// Every step of hw_read_rom; out of line, so that the common case in hw_read_rom saves no
// registers.
[[gnu::noinline]] uint8_t read_rom_steps(uint16_t addr, uint8_t compiled)
{
    const uint32_t entry = hw_cart.prg_off[(addr >> 12) & 7];
    uint8_t byte = chosen_byte(addr, compiled, entry);
    hw_cart_cpu_read_snoop(addr, byte);
    byte = apply_overrides(addr, entry, byte);
    hw.data_driven = 1;
    hw.data_bus = hw.internal_bus = byte;
    if (rez_trace_enabled)
        rez_trace_access(addr, byte, 0);
    return byte;
}

} // namespace

uint8_t hw_read_rom(uint16_t addr, uint8_t compiled)
{
    // The common case: the compiled byte, no snooping board, no override, no trace.
    if (!(hw_prg_data_modified | hw_board_snoops | rez_trace_enabled) && !rez_mod_rom_read_overrides &&
        hw_board_in_force()) {
        hw.data_driven = 1;
        hw.data_bus = hw.internal_bus = compiled;
        return compiled;
    }
    return read_rom_steps(addr, compiled);
}

uint8_t hw_native_rom_value(uint16_t addr, uint8_t compiled)
{
    const uint32_t entry = hw_cart.prg_off[(addr >> 12) & 7];
    return apply_overrides(addr, entry, chosen_byte(addr, compiled, entry));
}
