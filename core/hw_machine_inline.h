// The common CPU cycle of the machine clock and the common CPU bus accesses, inline, for the
// callers that clock cycle by cycle (the instruction interpreter). A cycle below the clock's
// next-event value (hw_clock_next, core/hw_machine.h) is a steady one and costs one compare and
// the bus fields; any other takes the checked common cycle, which tests in a few loads whether
// the cycle is the common one: NTSC, the native picture unit with nothing due before tick 8, no
// native interval to catch up, no isolated call, no cycle trace (a traced run takes the general
// way on every cycle), and works the next-event value out again at its end. Any other cycle goes
// the general way through hw_cycle_start, hw_bus_read, hw_write and hw_cycle_finish
// (core/hw_machine.h), which do the same work for every case; the result is the same either way.
//
// Emulation thread only.
#pragma once

#include <cstdint>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_profile.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "hw/boards/hw_mapper.h"
#include "hw/ppu/hw_ppu.h"

// The current cycle is an opcode fetch (set by the cycle start, restored by a catch-up).
extern uint8_t hw_cycle_opcode_fetch;
// The board's IRQ output as the last sample of the common cycle saw it.
extern uint8_t hw_sampled_board_irq;

// The general ways out of the common cycle (core/hw_machine.cpp): the ticks of a cycle in which
// the native picture unit is due, with the DMA halts that follow; the DMA halts alone; the rest
// of tick 0 of the next cycle for the reference picture unit (from the board's clock on).
void hw_cycle_start_native_due();
void hw_cycle_dma_halts();
void hw_cycle_finish_reference_tick0();

namespace hw_fast {

// The profile count of a clocked cycle (hr_count_cycle); for sources 1-5 the picture-unit
// column is worked out here when the native unit's deadline is at least 14 ticks ahead.
[[gnu::always_inline]] inline void count_cycle(uint16_t addr, unsigned kind)
{
    const unsigned source = kind >> 2;
    if (source - 1u >= 5u) {
        hr_count_cycle(addr, kind);
        return;
    }
    if ((kind & 3) == 3)
        hr_owner_full_fetches++;
    if (ppu_native_deadline < hw.cycles * 12 + 14) {
        hr_count_full(source);
        return;
    }
    uint32_t reason = hw_native_interval.enabled ? hr_refusal : hr_disabled;
    if (reason >= HR_REASONS)
        reason = 0;
    hr_full_joint[source][reason][6]++;
}

// The NMI sampling point: the input only acts on a change of level (cpu_nmi_input: an edge on
// a rise).
[[gnu::always_inline]] inline void nmi_sample()
{
    const uint8_t level = (uint8_t)(ppu.nmi_enable && ppu.vblank);
    if (level != cpu.nmi_level)
        cpu_nmi_input(level);
}

// The IRQ sampling point (apu_sample_irq) without a call while the deferred sound unit is not
// due: the line is the sound unit's frame and DMC interrupts and the board's output.
[[gnu::always_inline]] inline void irq_sample()
{
    if (apu_operation_active && (int64_t)apu_operation_pending >= (int64_t)apu_operation_deadline) {
        apu_sample_irq();
        hw_inputs_changed();
        return;
    }
    const bool board = hw_board_in_force() && !hw_board_irq_computed ? hw_cart.irq_out != 0 : hw_cart_irq() != 0;
    hw.irq_line = (uint8_t)((apu.frame_irq_out || apu.dmc_irq || board) ? 1 : 0);
    if (apu.frame_irq && !apu.irq_inhibit && !apu.frame_irq_out) {
        apu.frame_irq_out = 1;
        hw_inputs_changed();
    }
}

// Both sampling points of the common cycle, taken only when an input may have changed since
// the last sample (the board's output is compared directly), or the deferred sound unit is
// due. A board whose IRQ output is computed on demand keeps them due.
[[gnu::always_inline]] inline void samples_when_changed()
{
    if (!hw_sample_due && hw_cart.irq_out == hw_sampled_board_irq &&
        (int64_t)apu_operation_pending < (int64_t)apu_operation_deadline)
        return;
    hw_sample_due = (uint8_t)(hw_board_irq_computed | !hw_board_in_force());
    hw_sampled_board_irq = hw_cart.irq_out;
    nmi_sample();
    irq_sample();
}

// The profile count of a steady cycle (hr_count_cycle): the native picture unit's deadline is
// at least 14 ticks ahead, so a cycle of sources 1-5 lands in the picture-unit column 6.
template <unsigned kind>
[[gnu::always_inline]] inline void count_steady_cycle(uint16_t addr)
{
    constexpr unsigned source = kind >> 2;
    if constexpr (source - 1u < 5u) {
        if constexpr ((kind & 3) == 3)
            hr_owner_full_fetches++;
        uint32_t reason = hw_native_interval.enabled ? hr_refusal : hr_disabled;
        if (reason >= HR_REASONS)
            reason = 0;
        hr_full_joint[source][reason][6]++;
    } else {
        hr_count_cycle(addr, kind);
    }
}

// hw_cycle_start for a cycle of the given kind, with every condition checked.
template <unsigned kind>
[[gnu::always_inline]] inline void cycle_start_checked_body(uint16_t addr)
{
    hw_native_interval_state &iv = hw_native_interval;
    if (__builtin_expect((iv.count | hw_isolated | rez_trace_enabled | hw_region_timing.pal | (ppu_native_on ^ 1u) |
                          (hw.tick ^ 1u)) != 0,
                         0)) {
        hw_cycle_start(addr, kind);
        return;
    }
    iv.budget = 0;
    iv.count_fetches = 0;
    iv.irq_watch = nullptr;
    count_cycle(addr, kind);
    hw.cpu_addr = addr;
    hw.cpu_reading = (uint8_t)(kind & 1);
    hw_cycle_opcode_fetch = (kind & 3) == 3;
    hw_dma_stalls = 0;
    if (__builtin_expect(ppu_native_deadline <= hw.cycles * 12 + 7, 0)) {
        hw_cycle_start_native_due();
        return;
    }
    // Ticks 1-11: the NMI and IRQ samples at tick 4 and the late board clock.
    hw.tick = 5;
    samples_when_changed();
    if (hw_cart.late_clock) {
        hw.tick = 12;
        hw_cart_cpu_clock_late();
        hw_inputs_changed();
    }
    hw.tick = 0;
    if (__builtin_expect(hw.cpu_reading && (apu.oam_dma || apu.dmc_dma), 0))
        hw_cycle_dma_halts();
}

// The same out of line, for the interpreter (whose cycles are nearly all steady).
template <unsigned kind>
[[gnu::noinline]] void cycle_start_checked(uint16_t addr)
{
    cycle_start_checked_body<kind>(addr);
}

// Whether the cycle about to start or finish is steady (below hw_clock_next, no isolated call,
// no cycle trace).
[[gnu::always_inline]] inline bool cycle_steady()
{
    return __builtin_expect(hw.cycles < hw_clock_next && !(hw_isolated | rez_trace_enabled), 1);
}

// hw_cycle_start for a cycle of the given kind: a steady cycle finds the interval record already
// clear, no sample due and nothing else to do in ticks 1-11; any other takes the checked way, in
// line when checked_in_line (translated code, whose clocked cycles mostly follow a catch-up).
template <unsigned kind, bool checked_in_line = false>
[[gnu::always_inline]] inline void cycle_start_kind(uint16_t addr)
{
    if (!cycle_steady()) {
        if constexpr (checked_in_line)
            cycle_start_checked_body<kind>(addr);
        else if (!ppu_native_on)
            hw_cycle_start(addr, kind); // the reference picture unit: the checked way would go there
        else
            cycle_start_checked<kind>(addr);
        return;
    }
    count_steady_cycle<kind>(addr);
    hw.cpu_addr = addr;
    hw.cpu_reading = (uint8_t)(kind & 1);
    hw_cycle_opcode_fetch = (kind & 3) == 3;
    hw_dma_stalls = 0;
    hw.tick = 0;
}

// hw_cycle_start: the kinds the interpreter uses take the common cycle when they can.
template <bool checked_in_line = false>
[[gnu::always_inline]] inline void cycle_start(uint16_t addr, unsigned kind)
{
    switch (kind) {
    case HW_KIND_RAM_READ:
        cycle_start_kind<HW_KIND_RAM_READ, checked_in_line>(addr);
        break;
    case HW_KIND_RAM_WRITE:
        cycle_start_kind<HW_KIND_RAM_WRITE, checked_in_line>(addr);
        break;
    case HW_KIND_IO_READ:
        cycle_start_kind<HW_KIND_IO_READ, checked_in_line>(addr);
        break;
    case HW_KIND_IO_WRITE:
        cycle_start_kind<HW_KIND_IO_WRITE, checked_in_line>(addr);
        break;
    case HW_KIND_WATCH_WRITE:
        cycle_start_kind<HW_KIND_WATCH_WRITE, checked_in_line>(addr);
        break;
    case HW_KIND_FETCH_INTERP:
        cycle_start_kind<HW_KIND_FETCH_INTERP, checked_in_line>(addr);
        break;
    default:
        hw_cycle_start(addr, kind);
        break;
    }
}

// hw_cycle_finish with every condition checked (before the next-event value is derived again).
[[gnu::always_inline]] inline void cycle_finish_body(int flag)
{
    if (__builtin_expect((hw_isolated | apu.implicit_abort | rez_trace_enabled | hw.tick | hw_region_timing.pal) != 0,
                         0)) {
        hw_cycle_finish(flag);
        return;
    }
    hw.cycles++;
    // Tick 0 of the next cycle: the board's clock, the picture unit's service when due, the
    // sound unit's cycle; tick becomes 1.
    if (__builtin_expect(!ppu_native_on, 0)) {
        hw_cycle_finish_reference_tick0();
        return;
    }
    if (hw_cart.cpu_clocked) {
        hw_cart_cpu_clock();
        hw_inputs_changed();
    }
    const uint64_t time = hw.cycles * 12 + 1;
    bool served = false;
    if (time >= ppu_native_deadline) {
        ppu_native_service(time);
        served = true;
    }
    if (!hw_extra_timing.active) {
        if (apu_operation_active) {
            apu_operation_pending++;
        } else {
            apu_cycle();
            served = true;
        }
    }
    hw.tick = 1;
    // Only a service or a sound-unit cycle can have brought the deadline back to this tick.
    if (served) {
        hw_inputs_changed();
        if (ppu_native_on && time >= ppu_native_deadline)
            ppu_native_service(time);
    }
}

// hw_cycle_finish with every condition checked; then the next-event value for the cycles that
// follow (none is steady while a sample is due).
[[gnu::always_inline]] inline void cycle_finish_checked_body(int flag)
{
    cycle_finish_body(flag);
    if (hw_sample_due)
        hw_clock_next = 0;
    else
        hw_clock_derive();
}

[[gnu::noinline]] inline void cycle_finish_checked(int flag) { cycle_finish_checked_body(flag); }

// hw_cycle_finish: a steady cycle's tick 0 of the next cycle is the deferred sound unit's count
// alone. The isolated call and the cycle trace need no test here: neither starts inside a cycle,
// and a cycle started under either went the general way, which leaves the next-event value 0.
template <bool checked_in_line = false>
[[gnu::always_inline]] inline void cycle_finish(int flag)
{
    if (__builtin_expect(hw.cycles >= hw_clock_next, 0)) {
        if constexpr (checked_in_line) {
            cycle_finish_checked_body(flag);
        } else if (!ppu_native_on) {
            // The reference picture unit: no cycle is steady (either way marks the inputs
            // changed, so the value stays 0).
            if ((hw_isolated | apu.implicit_abort | rez_trace_enabled | hw.tick | hw_region_timing.pal) != 0) {
                hw_cycle_finish(flag);
            } else {
                hw.cycles++;
                hw_cycle_finish_reference_tick0();
            }
            hw_clock_next = 0;
        } else {
            cycle_finish_checked(flag);
        }
        return;
    }
    hw.cycles++;
    apu_operation_pending++;
    hw.tick = 1;
}

// hw_read: work RAM and PRG ROM directly, everything else through hw_bus_read.
[[gnu::always_inline]] inline uint8_t read(uint16_t addr)
{
    if (__builtin_expect(rez_trace_enabled || (uint16_t)(hw.cpu_addr - 0x4000) < 0x20, 0))
        return hw_bus_read(addr);
    uint8_t byte;
    if (addr < 0x2000) {
        byte = hw.ram[addr & 0x7FF];
    } else if (addr >= 0x8000) {
        const uint32_t entry = hw_cart.prg_off[(addr >> 12) & 7];
        if ((entry & 0xC0000000u) || !hw_cart.prg_rom || hw_board_snoops || !hw_board_in_force() ||
            rez_mod_rom_read_overrides)
            return hw_bus_read(addr);
        byte = hw_cart.prg_rom[entry | (addr & 0xFFFu)];
    } else {
        return hw_bus_read(addr);
    }
    hw.data_driven = 1;
    hw.data_bus = byte;
    hw.internal_bus = byte;
    return byte;
}

// hw_write: work RAM directly, everything else through hw_write.
inline void write(uint16_t addr, uint8_t value)
{
    if (addr >= 0x2000 || rez_trace_enabled || !hw_board_ram_quiet() || hw_code_watch[addr & 0x7FF]) {
        hw_write(addr, value);
        return;
    }
    hw.ram[addr & 0x7FF] = value;
    hw.data_bus = value;
    hw.internal_bus = value;
}

} // namespace hw_fast
