// The CPU bus: decodes every CPU and DMA access to work RAM, the picture unit, the sound and
// I/O registers, the controller ports and Zapper, and the cartridge board; keeps the open-bus
// value, watches RAM bytes translated code was compiled from, and applies ROM-read overrides.
#include "core/hw_machine.h"

#include "core/hw_cart.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "hw/boards/hw_mapper.h"
#include "hw/ppu/hw_ppu.h"

uint8_t hw_code_watch[HW_CODE_WATCH_SIZE];

namespace {

inline void trace_access(uint16_t addr, uint8_t value, uint8_t is_write)
{
    if (rez_trace_enabled)
        rez_trace_access(addr, value, is_write);
}

// The ROM-read overrides installed by mods: the first matching row replaces the byte.
uint8_t apply_overrides(uint16_t addr, uint32_t entry, uint8_t byte)
{
    const rez_rom_read_override *rows = rez_mod_rom_read_overrides;
    unsigned n = hw_slots.rom_read_override_count;
    for (unsigned i = 0; i < n; i++) {
        const rez_rom_read_override &row = rows[i];
        if (!row.by_offset) {
            if (row.address == addr)
                return row.value;
            continue;
        }
        // RAM and open-bus slots carry bit 31 or 30, so they never fall below the PRG size.
        uint64_t off = (uint64_t)entry + (addr & 0xFFF);
        if (off < hw_cart.header.prg_size && off == row.prg_offset && byte == row.expected)
            return row.value;
    }
    return byte;
}

// $8000-$FFFF through the slot map.
inline uint8_t read_prg(uint16_t addr)
{
    uint32_t entry = hw_cart.prg_off[(addr >> 12) & 7];
    uint8_t byte;
    if (entry & 0x40000000u) {
        byte = hw.data_bus;
    } else if (entry & 0x80000000u) {
        byte = hw_cart.cart_ram[(entry | (addr & 0xFFFu)) & 0x1FFFFu];
        hw.data_driven = 1;
    } else if (hw_cart.prg_rom) {
        byte = hw_cart.prg_rom[entry | (addr & 0xFFFu)];
        hw.data_driven = 1;
    } else {
        byte = hw.data_bus; // no cartridge: open bus
    }
    hw.data_bus = byte;
    if (hw_board_snoops || !hw_board_in_force())
        hw_cart_cpu_read_snoop(addr, byte);
    if (rez_mod_rom_read_overrides)
        byte = apply_overrides(addr, entry, byte);
    hw.data_bus = byte;
    return byte;
}

// Controller port or Zapper read (low address bits $16/$17 while the CPU cycle is on I/O).
// Returns false when a sprite DMA keeps its own byte on the bus.
inline bool read_port(unsigned port, uint8_t &byte)
{
    int bits = apu_read_controller((int)port);
    byte = hw.data_bus & 0xE0;
    if (hw_zapper.port == port + 1) {
        if (ppu_native_on && !hw_isolated)
            ppu_native_service((hw.cycles + 1) * hw_ticks_per_cycle() + hw.tick);
        if (!(hw_zapper.dot_clock < hw_zapper.light_until))
            byte |= 0x08;
        if (hw_zapper.trigger)
            byte |= 0x10;
    } else {
        byte |= (uint8_t)bits;
    }
    if (hw_oam_dma_active() && hw.data_driven)
        return false;
    hw.data_bus = byte;
    return true;
}

inline bool is_cart_ram_write(uint16_t addr)
{
    if (addr < 0x6000)
        return false;
    return hw_cart_disk_system() ? addr < 0xE000 : addr < 0x8000;
}

void bus_write(uint16_t addr, uint8_t value)
{
    hw_inputs_changed();
    trace_access(addr, value, 1);
    if (addr < 0x4020 && hw_board_sees_low_writes())
        hw_cart_cpu_write(addr, value);
    if (addr < 0x2000) {
        unsigned index = addr & 0x7FF;
        if (hw_code_watch[index] && hw.ram[index] != value)
            hw_code_write(index, value, &hw);
        hw.ram[index] = value;
    } else if (addr < 0x4000) {
        ppu_write(addr, value);
    } else if (addr < 0x4018) {
        if (hw_isolated && rez_mod_apu_write_hook && (addr & 0xFFFD) != 0x4014)
            rez_mod_apu_write_hook(addr, value, hw_isolated_cycles);
        apu_write(addr, value);
    } else if (addr >= 0x4020) {
        ppu_native_cart_write(addr, 0);
        hw_cart_cpu_write(addr, value);
        ppu_native_cart_write(addr, 1);
    }
    hw.data_bus = value;
    hw.internal_bus = value;
}

} // namespace

uint8_t hw_bus_read(uint16_t addr)
{
    hw_inputs_changed();
    hw.data_driven = 0;
    uint8_t byte;
    if (addr < 0x2000) {
        byte = hw.ram[addr & 0x7FF];
        hw.data_driven = 1;
        hw.data_bus = byte;
    } else if (addr < 0x4000) {
        byte = ppu_read(addr);
        hw.data_driven = 1;
        hw.data_bus = byte;
        hw.internal_bus = byte;
        trace_access(addr, byte, 0);
        return byte;
    } else if (addr < 0x4020) {
        byte = hw.data_bus;
    } else if (addr < 0x8000) {
        uint8_t value = hw.data_bus;
        if (hw_cart_cpu_read(addr, &value)) {
            hw.data_driven = 1;
            hw.data_bus = value;
        }
        byte = hw.data_bus;
    } else {
        byte = read_prg(addr);
    }

    if (hw.cpu_addr >= 0x4000 && hw.cpu_addr <= 0x401F) {
        switch (addr & 0x1F) {
        case 0x15:
            byte = apu_read_status();
            trace_access(addr, byte, 0);
            return byte;
        case 0x16:
        case 0x17:
            if (!read_port((addr & 0x1F) - 0x16, byte)) {
                trace_access(addr, hw.data_bus, 0);
                return hw.data_bus;
            }
            break;
        default:
            byte = hw.data_bus;
            break;
        }
    } else if (addr >= 0x4000 && addr <= 0x401F) {
        byte = hw.data_bus;
    }
    hw.internal_bus = byte;
    trace_access(addr, byte, 0);
    return byte;
}

uint8_t hw_read(uint16_t addr) { return hw_bus_read(addr); }

void hw_write(uint16_t addr, uint8_t value)
{
    if (hw_isolated && addr >= 0x2000 && !is_cart_ram_write(addr))
        hw_isolated_io_writes++;
    bus_write(addr, value);
}

void hw_bus_write(uint16_t addr, uint8_t value) { bus_write(addr, value); }

void hw_write_ram_view(uint16_t addr, uint8_t value)
{
    hw_inputs_changed();
    trace_access(addr, value, 1);
    if (hw_board_sees_low_writes())
        hw_cart_cpu_write(addr, value);
    hw.data_bus = value;
    hw.internal_bus = value;
}

uint8_t hw_read_code_ram(uint16_t addr, uint8_t value)
{
    hw.data_driven = 1;
    hw.data_bus = value;
    hw.internal_bus = value;
    trace_access(addr, value, 0);
    return value;
}
