// The bus helpers of translated chunks. Every generated bank file includes this header once and
// so gets its own file-private instances (namespace rez_chunk_bus, unnamed inside), which the
// compiler inlines and specialises per bank. Translated instructions reach the machine only
// through these functions; each access is counted into the open native interval when it can be,
// otherwise clocked through hw_cycle_start / access / hw_cycle_finish exactly as the interpreter
// does it. Generated code must be written inside namespace rez_chunk_bus so that these names
// hide the interpreter's functions of the same names.
//
// poll flags: bit 0 samples interrupts afresh on this cycle, bit 1 samples but keeps a pending
// IRQ, bit 2 marks the instruction's last cycle. Emulation thread only.
#pragma once

#include <cstdint>

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "core/hw_profile.h"
#include "core/rez_trace.h"
#include "runtime/rez_hooks.h" // rez_hooks_armed, rez_hook_hit, rez_hook_passed

namespace rez_chunk_bus {
namespace {

enum : unsigned {
    KIND_FETCH = 0x13,
    KIND_STREAM = 0x0D,
    KIND_RAM_READ = 0x05,
    KIND_OTHER_READ = 0x19,
    KIND_RAM_WRITE = 0x0A,
    KIND_OTHER_WRITE = 0x1E,
    KIND_WATCH_WRITE = 0x22,
};

inline void poll(int flags)
{
    if (flags & 1) {
        if (cpu.nmi_edge)
            cpu.nmi_pending = 1;
        cpu.irq_pending = (hw.irq_line && !cpu.flag_i) ? 1 : 0;
    } else if (flags & 2) {
        if (cpu.nmi_edge)
            cpu.nmi_pending = 1;
        if (!cpu.irq_pending)
            cpu.irq_pending = (hw.irq_line && !cpu.flag_i) ? 1 : 0;
    }
}

// The directly addressable byte of a data access, or null (the access must be clocked).
inline uint8_t *direct_slot(uint16_t address, bool write)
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

inline uint8_t rom_value(uint16_t address, uint8_t translated)
{
    return hw_rom_reads_live ? hw_native_rom_value(address, translated) : translated;
}

// The opcode fetch of the instruction at address. True when, after it, an NMI, an IRQ or a
// reset is pending (a counted fetch never reports one).
inline bool cpu_fetch_rom_path(uint16_t address, uint8_t opcode)
{
    if (hw_native_interval.enabled && hw_native_count(address, rom_value(address, opcode), 3))
        return false;
    hw_cycle_start(address, KIND_FETCH);
    if (rez_trace_enabled)
        rez_trace_instruction(address, cpu.a, cpu.x, cpu.y, cpu.s, (uint8_t)(cpu_status(0) & 0xCF));
    hw_read_rom(address, opcode);
    hw_cycle_finish(0);
    return (cpu.nmi_pending | cpu.irq_pending | cpu.reset_entry) != 0;
}

// A read of the instruction stream whose byte the translation knows.
inline uint8_t cpu_read_rom(uint16_t address, uint8_t translated, int flags)
{
    if (hw_native_interval.enabled) {
        uint8_t v = rom_value(address, translated);
        if (hw_native_count(address, v, 1))
            return v;
    }
    hw_cycle_start(address, KIND_STREAM);
    poll(flags);
    uint8_t v = hw_read_rom(address, translated);
    hw_cycle_finish((flags >> 2) & 1);
    return v;
}

// A dummy read of the instruction stream made live (checked variants).
inline void cpu_read_checked_rom(uint16_t address, int flags)
{
    hw_native_interval_state &iv = hw_native_interval;
    if (iv.enabled && iv.checked_rom && iv.rom_slot[(address >> 12) & 7]) {
        uint8_t live = iv.rom_slot[(address >> 12) & 7][address & 0xFFF];
        if (hw_native_count(address, hw_native_rom_value(address, live), 1))
            return;
    }
    hw_cycle_start(address, KIND_OTHER_READ);
    poll(flags);
    hw_read(address);
    hw_cycle_finish((flags >> 2) & 1);
}

// A data read (RAM, registers, cartridge RAM, ROM data); the bus value.
inline uint8_t cpu_read(uint16_t address, int flags)
{
    if (hw_native_interval.enabled) {
        uint8_t *slot = direct_slot(address, false);
        if (slot && hw_native_count(address, 0, 1)) {
            uint8_t v = *slot;
            hw_native_interval.last_data = v;
            return v;
        }
    }
    hw_cycle_start(address, address < 0x2000 ? KIND_RAM_READ : KIND_OTHER_READ);
    poll(flags);
    uint8_t v = hw_read(address);
    hw_cycle_finish((flags >> 2) & 1);
    return v;
}

inline void clocked_write(uint16_t address, uint8_t value, unsigned kind, int flags)
{
    hw_cycle_start(address, kind);
    if (flags)
        poll(1);
    hw_write(address, value);
    hw_cycle_finish((flags >> 2) & 1);
}

inline bool counted_write(uint16_t address, uint8_t value)
{
    if (!hw_native_interval.enabled)
        return false;
    uint8_t *slot = direct_slot(address, true);
    if (!slot || !hw_native_count(address, value, 2))
        return false;
    *slot = value;
    return true;
}

// A store that no policy sees (stack pushes); watched code bytes are always clocked.
inline void cpu_write(uint16_t address, uint8_t value, int flags)
{
    if (address < 0x2000 && hw_code_watch[address & 0x7FF]) {
        clocked_write(address, value, KIND_WATCH_WRITE, flags);
        return;
    }
    if (counted_write(address, value))
        return;
    clocked_write(address, value, address < 0x2000 ? KIND_RAM_WRITE : KIND_OTHER_WRITE, flags);
}

// A store made by the instruction at instruction_address, with the RAM write policy.
inline void cpu_ram_write(uint16_t instruction_address, uint16_t address, uint8_t value, int flags)
{
    if (address < 0x2000) {
        uint16_t offset = address & 0x7FF;
        if (rez_cpu_ram_write_policy) {
            hw_native_flush();
            if (rez_cpu_ram_write_policy(instruction_address, offset, value)) {
                hw_cycle_start(address, KIND_RAM_WRITE);
                if (flags)
                    poll(1);
                hw_write_ram_view(address, value);
                hw_cycle_finish((flags >> 2) & 1);
                return;
            }
        }
        if (hw_code_watch[offset]) {
            clocked_write(address, value, KIND_WATCH_WRITE, flags);
            return;
        }
        if (counted_write(address, value))
            return;
        clocked_write(address, value, KIND_RAM_WRITE, flags);
        return;
    }
    if (counted_write(address, value))
        return;
    clocked_write(address, value, KIND_OTHER_WRITE, flags);
}

// The read policy on a game-RAM operand; the value the instruction uses.
inline uint8_t cpu_ram_read_value(uint16_t instruction_address, uint16_t address, uint8_t value)
{
    if (!rez_cpu_ram_read_policy)
        return value;
    hw_native_flush();
    return rez_cpu_ram_read_policy(instruction_address, address & 0x7FF, value);
}

// The same for the read of a read-modify-write, only while a write policy is installed too.
inline uint8_t cpu_ram_rmw_value(uint16_t instruction_address, uint16_t address, uint8_t value)
{
    if (!rez_cpu_ram_read_policy || !rez_cpu_ram_write_policy)
        return value;
    hw_native_flush();
    return rez_cpu_ram_read_policy(instruction_address, address & 0x7FF, value);
}

inline void set_nz(uint8_t v)
{
    cpu.flag_z = v == 0;
    cpu.flag_n = v >> 7;
}

inline void cpu_adc(uint8_t v)
{
    unsigned a = cpu.a;
    unsigned sum = a + v + cpu.flag_c;
    uint8_t r = (uint8_t)sum;
    cpu.flag_c = sum > 0xFF;
    cpu.flag_v = ((a ^ r) & ~(a ^ v) & 0x80) ? 1 : 0;
    cpu.a = r;
    set_nz(r);
}

inline void cpu_sbc(uint8_t v)
{
    int a = cpu.a;
    int diff = a - v - (1 - cpu.flag_c);
    uint8_t r = (uint8_t)diff;
    cpu.flag_c = diff >= 0;
    cpu.flag_v = ((a ^ v) & (a ^ r) & 0x80) ? 1 : 0;
    cpu.a = r;
    set_nz(r);
}

inline void cpu_compare(uint8_t r, uint8_t v)
{
    cpu.flag_c = r >= v;
    cpu.flag_z = r == v;
    cpu.flag_n = (uint8_t)(r - v) >> 7;
}

inline uint8_t cpu_get_p(uint8_t b) { return cpu_status(b); }

// A dummy read of the instruction stream: the translated byte in the plain and profile
// variants, made live in the checked ones.
template <bool CHECKED>
inline void dummy_stream(uint16_t address, uint8_t translated, int flags)
{
    if constexpr (CHECKED)
        cpu_read_checked_rom(address, flags);
    else
        (void)cpu_read_rom(address, translated, flags);
}

// The unstable stores (SHA, SHX, SHY, TAS): value AND (base high byte + 1), stored at the
// address whose high byte is ANDed with r when the index crossed a page.
inline void unstable_store(uint16_t instruction_address, uint16_t base, uint16_t ea, uint8_t value,
                           uint8_t r)
{
    uint8_t mask = hw_dma_stalls ? 0xFF : (uint8_t)((base >> 8) + 1);
    uint16_t target = ea;
    if ((base ^ ea) & 0xFF00)
        target = (uint16_t)((((ea >> 8) & r) << 8) | (ea & 0xFF));
    cpu_ram_write(instruction_address, target, (uint8_t)(value & mask), 5);
}

// A declared hook site: true when the chunk must stop there for the hooks to fire. The pass
// that lets a routine run after its plugins covers that one arrival: it is used up here, so the
// next call of the same routine within the same chunk run fires the plugins again.
inline bool hook_due(uint16_t address)
{
    if (!rez_hooks_armed || (cpu.nmi_pending | cpu.irq_pending | cpu.reset_entry))
        return false;
    if (rez_hook_passed == (int32_t)address) {
        rez_hook_passed = -1;
        return false;
    }
    return true;
}

} // namespace
} // namespace rez_chunk_bus
