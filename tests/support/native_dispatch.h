// A test dispatcher that runs interpreted code inside opened native intervals, the way
// translated code does: opcode fetches and ROM operands at $8000-$FFFF and RAM accesses are
// counted into the open interval whenever it grants a budget, everything else is clocked. The
// interval is closed before interrupt entries and jams and reopened for the next instruction.
//
// Header-only (the CPU template is instantiated here over NativeTestBus), shared by the
// differential tests and the benchmarks. Emulation thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu6502.h"
#include "core/cpu6502_impl.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "core/hw_profile.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "support/machine_support.h"

namespace rez_test {

struct NativeTestBus {
    static inline bool counted = false; // the current fetch cycle was counted
    static inline uint8_t counted_byte = 0;

    // The compiled byte at a ROM address (what translated code would hold as a constant), or
    // false where the slot does not map PRG ROM.
    static inline bool rom_byte(uint16_t addr, uint8_t &v)
    {
        if (addr < 0x8000 || !hw_cart.prg_rom)
            return false;
        uint32_t off = hw_cart.prg_off[(addr >> 12) & 7];
        if (off & 0xC0000000u)
            return false;
        v = hw_native_rom_value(addr, hw_cart.prg_rom[off + (addr & 0xFFF)]);
        return true;
    }

    static inline void start(uint16_t addr, unsigned kind)
    {
        uint8_t v;
        if ((kind & 3) == 3 && rom_byte(addr, v) && hw_native_count(addr, v, 3)) {
            counted = true;
            counted_byte = v;
            return;
        }
        counted = false;
        hw_cycle_start(addr, (kind & 3) == 3 && addr >= 0x8000 ? (unsigned)HW_KIND_FETCH_ROM : kind);
    }
    static inline uint8_t read(uint16_t addr) { return counted ? counted_byte : hw_read(addr); }
    static inline void write(uint16_t addr, uint8_t v) { hw_write(addr, v); }
    static inline void finish(int done)
    {
        if (counted) {
            counted = false;
            return;
        }
        hw_cycle_finish(done);
    }
    static inline void write_ram_view(uint16_t addr, uint8_t v) { hw_write_ram_view(addr, v); }
    static inline bool irq_line() { return hw.irq_line != 0; }
    static inline bool watched(uint16_t ram_offset) { return hw_code_watch[ram_offset] != 0; }
    static inline uint32_t dma_stalls() { return hw_dma_stalls; }
    static inline void flush() { hw_native_flush(); }

    static inline bool count_read(uint16_t addr, uint8_t &v)
    {
        if (addr < 0x2000) {
            uint8_t b = hw.ram[addr & 0x7FF];
            if (!hw_native_count(addr, b, 1))
                return false;
            v = b;
            return true;
        }
        uint8_t b;
        if (!rom_byte(addr, b) || !hw_native_count(addr, b, 1))
            return false;
        v = b;
        return true;
    }
    static inline bool count_write(uint16_t addr, uint8_t v)
    {
        if (addr >= 0x2000 || !hw_native_count(addr, v, 2))
            return false;
        hw.ram[addr & 0x7FF] = v;
        return true;
    }
};

using NativeTestCpu = cpu6502_impl::Cpu<NativeTestBus>;

// How a frame is run.
enum class RunMode {
    clocked,  // every cycle clocked, the sound unit run per cycle
    deferred, // every cycle clocked, deferred sound-unit operation
    native,   // deferred sound unit, interpreted code inside opened native intervals
};

// An interrupt entry seen by the dispatcher: kind 'N' NMI, 'I' IRQ, 'R' reset, with the cycle
// count at the start of the entry.
struct InterruptEntry {
    char kind;
    uint64_t cycle;
    bool operator==(const InterruptEntry &o) const { return kind == o.kind && cycle == o.cycle; }
};

// Selects the sound unit's operation for the mode (deferred where the cartridge allows it).
inline void select_mode(RunMode mode)
{
    rez_apu_operation_select(mode != RunMode::clocked && rez_apu_operation_available());
}

// Boots a fixture cartridge on the chosen picture unit (the span renderer when native, else the
// reference unit) with deferred sound-unit operation; the default choice is restored after.
inline bool boot_fixture_on_unit(const char *fixture, bool native, std::string *error)
{
    ppu_native_enabled = native ? 1 : 0;
    const bool ok = boot_file(fixture_path(fixture), BootOptions(), error);
    ppu_native_enabled = 1;
    select_mode(RunMode::deferred);
    return ok;
}

// Runs one frame in the given mode; interrupt entries are appended to *entries when given.
// Returns 1 at the picture unit's frame end, 0 when cut after four frames' worth of cycles.
// The open interval is flushed before returning, so the machine state is complete.
inline int run_frame(RunMode mode, std::vector<InterruptEntry> *entries = nullptr)
{
    hw_frame_done = 0;
    hw_observe_hit = 0;
    hw_frame_end_hit = 0;
    if (cpu.power_on_pending)
        cpu_power_on_sequence();
    const uint64_t limit = hw.cycles + 4 * 29781;
    while (!hw_frame_done && rez_cycle_count() < limit) {
        if (cpu.jammed) {
            hw_native_end();
            cpu_jam_cycle();
            continue;
        }
        bool pending = cpu.nmi_pending || cpu.irq_pending || cpu.reset_entry;
        if (pending) {
            if (mode == RunMode::native)
                hw_native_end();
            if (entries)
                entries->push_back({cpu.nmi_pending ? 'N' : cpu.reset_entry ? 'R' : 'I', rez_cycle_count()});
        }
        if (mode == RunMode::native) {
            if (!pending && !hw_native_interval.enabled)
                hw_native_begin();
            NativeTestCpu::step();
        } else {
            cpu_interp_step();
        }
    }
    hw_native_flush();
    hr_frames++;
    return hw_frame_done ? 1 : 0;
}

} // namespace rez_test
