// The per-cycle bus helpers of translated chunks (runtime/rez_chunk_bus.h), one copy for every
// bank file: each counts its cycle into the open native interval when the rules allow it,
// otherwise clocks it exactly as the interpreter does, through the interpreter's common cycle
// (hw_cycle_start_common, hw_cycle_finish_common, or for opcode fetches and ROM operands one
// whole clocked cycle, hw_clocked_fetch_rom, hw_clocked_rom_read and hw_clocked_read) and its
// general way out.
#include "runtime/rez_chunk_bus.h"

namespace rez_chunk_bus {

namespace {

void poll(int flags) { cpu_poll_flags(flags, hw.irq_line != 0); }

// The directly addressable byte of a data access, or null (the access must be clocked).
uint8_t *direct_slot(uint16_t address, bool write)
{
    hw_native_interval_state &iv = hw_native_interval;
    if (address < 0x2000)
        return iv.ram + (address & 0x7FF);
    if (address >= 0x6000 && (uint32_t)(address - 0x6000) < iv.ram_window) {
        if (write && iv.cart_watch[address - 0x6000])
            return nullptr;
        return iv.cart_ram + (address - 0x6000);
    }
    return nullptr;
}

void clocked_write(uint16_t address, uint8_t value, unsigned kind, int flags)
{
    hw_cycle_start_common(address, kind);
    if (flags)
        poll(1);
    hw_write(address, value);
    hw_cycle_finish_common((flags >> 2) & 1);
}

bool counted_write(uint16_t address, uint8_t value)
{
    if (!hw_native_interval.enabled)
        return false;
    uint8_t *slot = direct_slot(address, true);
    if (!slot || !hw_native_count(address, value, 2))
        return false;
    *slot = value;
    return true;
}

} // namespace

// The counting halves of the helpers below, out of line: with counting off (parked, or no
// interval) the helpers only test a flag and hand the cycle to the clock, saving no registers.
namespace {

[[gnu::noinline]] bool fetch_counting(uint16_t address, uint8_t opcode)
{
    hw_native_interval_state &iv = hw_native_interval;
    if (hw_native_count(address, rom_value(address, opcode), 3))
        return false;
    // A refusal that holds until a known change: the instruction's other cycles and the next
    // instructions clock at once, until an opcode fetch finds the change.
    if (iv.enabled && hw_native_declined)
        hw_native_park();
    return hw_clocked_fetch_rom(address, opcode);
}

[[gnu::noinline]] uint8_t read_rom_counting(uint16_t address, uint8_t translated, int flags)
{
    uint8_t v = rom_value(address, translated);
    if (hw_native_count(address, v, 1))
        return v;
    return hw_clocked_rom_read(address, translated, flags);
}

[[gnu::noinline]] uint8_t read_counting(uint16_t address, int flags)
{
    uint8_t *slot = direct_slot(address, false);
    if (slot && hw_native_count(address, 0, 1)) {
        uint8_t v = *slot;
        hw_native_interval.last_data = v;
        return v;
    }
    return hw_clocked_read(address, flags);
}

} // namespace

bool cpu_fetch_rom_path(uint16_t address, uint8_t opcode)
{
    if (hw_native_interval.enabled || hw_native_unpark())
        return fetch_counting(address, opcode);
    return hw_clocked_fetch_rom(address, opcode);
}

uint8_t cpu_read_rom(uint16_t address, uint8_t translated, int flags)
{
    if (hw_native_interval.enabled)
        return read_rom_counting(address, translated, flags);
    return hw_clocked_rom_read(address, translated, flags);
}

void cpu_read_checked_rom(uint16_t address, int flags)
{
    hw_native_interval_state &iv = hw_native_interval;
    if (iv.enabled && iv.checked_rom && iv.rom_slot[(address >> 12) & 7]) {
        uint8_t live = iv.rom_slot[(address >> 12) & 7][address & 0xFFF];
        if (hw_native_count(address, hw_native_rom_value(address, live), 1))
            return;
    }
    hw_cycle_start_common(address, HW_KIND_IO_READ);
    poll(flags);
    hw_read(address);
    hw_cycle_finish_common((flags >> 2) & 1);
}

uint8_t cpu_read(uint16_t address, int flags)
{
    if (hw_native_interval.enabled)
        return read_counting(address, flags);
    return hw_clocked_read(address, flags);
}

void cpu_write(uint16_t address, uint8_t value, int flags)
{
    if (address < 0x2000 && hw_code_watch[address & 0x7FF]) {
        clocked_write(address, value, HW_KIND_WATCH_WRITE, flags);
        return;
    }
    if (counted_write(address, value))
        return;
    clocked_write(address, value, address < 0x2000 ? HW_KIND_RAM_WRITE : HW_KIND_IO_WRITE, flags);
}

void cpu_ram_write(uint16_t instruction_address, uint16_t address, uint8_t value, int flags)
{
    if (address < 0x2000) {
        uint16_t offset = address & 0x7FF;
        if (rez_cpu_ram_write_policy) {
            hw_native_flush();
            if (rez_cpu_ram_write_policy(instruction_address, offset, value)) {
                hw_cycle_start_common(address, HW_KIND_RAM_WRITE);
                if (flags)
                    poll(1);
                hw_write_ram_view(address, value);
                hw_cycle_finish_common((flags >> 2) & 1);
                return;
            }
        }
        if (hw_code_watch[offset]) {
            clocked_write(address, value, HW_KIND_WATCH_WRITE, flags);
            return;
        }
        if (counted_write(address, value))
            return;
        clocked_write(address, value, HW_KIND_RAM_WRITE, flags);
        return;
    }
    if (counted_write(address, value))
        return;
    clocked_write(address, value, HW_KIND_IO_WRITE, flags);
}

} // namespace rez_chunk_bus
