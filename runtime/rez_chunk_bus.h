// The bus helpers of translated chunks. Translated instructions reach the machine only through
// these functions. An instruction whose cycles the translation knows to touch only RAM and ROM
// charges them to the open native interval at once (run_charge), performs its RAM accesses
// directly and records only its last access (run_last), the one an interval end can observe.
// Any other cycle goes through the per-cycle helpers, defined once in runtime/rez_chunk_bus.cpp:
// each counts its cycle into the open interval when it can, otherwise clocks it through
// hw_cycle_start / access / hw_cycle_finish exactly as the interpreter does it. Both ways count
// and clock the same cycles. Generated code must be written inside namespace rez_chunk_bus so
// that these names hide the interpreter's functions of the same names.
//
// poll flags: bit 0 samples interrupts afresh on this cycle, bit 1 samples but keeps a pending
// IRQ, bit 2 marks the instruction's last cycle. Emulation thread only.
#pragma once

#include <cstdint>

#include "core/cpu6502.h"
#include "core/cpu6502_alu.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "core/hw_profile.h"
#include "core/rez_trace.h"
#include "runtime/rez_hooks.h" // rez_hooks_armed, rez_hook_hit, rez_hook_passed

namespace rez_chunk_bus {

// --- Per-cycle helpers (one copy each) ---------------------------------------------------------

// The opcode fetch of the instruction at address. True when, after it, an NMI, an IRQ or a
// reset is pending (a counted fetch never reports one).
bool cpu_fetch_rom_path(uint16_t address, uint8_t opcode);
// A read of the instruction stream whose byte the translation knows; the byte (live when ROM
// reads are live).
uint8_t cpu_read_rom(uint16_t address, uint8_t translated, int flags);
// A dummy read of the instruction stream made live (checked variants).
void cpu_read_checked_rom(uint16_t address, int flags);
// A data read (RAM, registers, cartridge RAM, ROM data); the bus value.
uint8_t cpu_read(uint16_t address, int flags);
// A store that no policy sees (stack pushes); watched code bytes are always clocked.
void cpu_write(uint16_t address, uint8_t value, int flags);
// A store made by the instruction at instruction_address, with the RAM write policy.
void cpu_ram_write(uint16_t instruction_address, uint16_t address, uint8_t value, int flags);

// --- Straight runs -----------------------------------------------------------------------------

// Charges `cycles` cycles, one opcode fetch among them, to the open native interval when every
// one of them would be counted one by one: counting is enabled, the IRQ watch allows it and the
// budget covers them all. False (nothing changed) when they must go through the per-cycle
// helpers instead. The caller ends the run with run_last.
inline bool run_charge(uint32_t cycles)
{
    hw_native_interval_state &iv = hw_native_interval;
    if (!iv.enabled || iv.budget < cycles || (iv.irq_watch && !*iv.irq_watch))
        return false;
    iv.budget -= cycles;
    iv.count_fetches += cycles + 0x10000u;
    iv.last_driven = 1; // the run's opcode fetch is a read
    hw_dma_stalls = 0;
    return true;
}

// The last access of a charged run: 1 read, 2 write, 3 opcode fetch.
inline void run_last(uint16_t address, uint8_t data, uint8_t kind)
{
    hw_native_interval_state &iv = hw_native_interval;
    iv.last_addr = address;
    iv.last_data = data;
    iv.last_kind = kind;
}

// Work RAM ($0000-$1FFF) in a charged run.
inline uint8_t ram_at(uint16_t address) { return hw.ram[address & 0x7FF]; }
inline void ram_set(uint16_t address, uint8_t value) { hw.ram[address & 0x7FF] = value; }
// A RAM store in a charged run needs no watch and, through cpu_ram_write, no write policy.
inline bool ram_store_free(uint16_t address) { return !hw_code_watch[address & 0x7FF]; }
inline bool ram_write_free(uint16_t address) { return !rez_cpu_ram_write_policy && !hw_code_watch[address & 0x7FF]; }

// The byte of a counted ROM read: the compiled one unless ROM reads are live.
inline uint8_t rom_value(uint16_t address, uint8_t translated)
{
    return hw_rom_reads_live ? hw_native_rom_value(address, translated) : translated;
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

// The names the translated code calls (core/cpu6502_alu.h).
inline void set_nz(uint8_t v) { cpu_alu_nz(v); }
inline void cpu_adc(uint8_t v) { cpu_alu_adc(v); }
inline void cpu_sbc(uint8_t v) { cpu_alu_sbc(v); }
inline void cpu_compare(uint8_t r, uint8_t v) { cpu_alu_compare(r, v); }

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
inline void unstable_store(uint16_t instruction_address, uint16_t base, uint16_t ea, uint8_t value, uint8_t r)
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

} // namespace rez_chunk_bus
