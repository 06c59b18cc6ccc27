// The machine clock: every CPU bus cycle runs its master ticks here, with the picture unit's
// dots and half-dots, the NMI and IRQ sampling points, the sound unit's cycle, the board's CPU
// clock and the DMA cycles that halt the CPU.
#include "core/hw_machine.h"
#include "core/hw_machine_internal.h"
#include "core/hw_machine_inline.h"

#include "core/cpu6502.h"
#include "core/hw_profile.h"
#include "core/hw_cart.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "hw/boards/hw_mapper.h"
#include "hw/ppu/hw_ppu.h"

hw_state hw;
hw_region_timing_state hw_region_timing;
hw_extra_timing_state hw_extra_timing;

uint8_t hw_frame_done = 0;
uint8_t hw_observe_hit = 0;
uint8_t hw_frame_end_hit = 0;
int32_t hw_observe_line = -1;
uint32_t hw_dma_stalls = 0;

uint8_t hw_isolated = 0;
uint64_t hw_cycles_replaced = 0;
uint64_t hw_isolated_budget = 0;
uint64_t hw_isolated_cycles = 0;
uint64_t hw_isolated_io_writes = 0;

uint8_t hw_cycle_opcode_fetch = 0;
uint8_t hw_sample_due = 1;
uint64_t hw_clock_next = 0;
uint8_t hw_clock_steady_allowed = 1;
uint8_t hw_sampled_board_irq = 0;

namespace {

inline void native_service(uint64_t time)
{
    if (time >= ppu_native_deadline)
        ppu_native_service(time);
}

inline void sound_cycle()
{
    if (hw_extra_timing.active)
        return;
    if (apu_operation_active)
        apu_operation_pending++;
    else
        apu_cycle();
}

// The NMI and IRQ sampling points (the IRQ one without a call while the deferred sound unit is
// not due), shared with the common cycle.
using hw_fast::irq_sample;
using hw_fast::nmi_sample;

// Whether a DMA may want this cycle (dma_wants_cycle decides; this only rules out the cycles
// with nothing pending).
inline bool dma_pending()
{
    if (hw_region_timing.pal && !hw_cycle_opcode_fetch)
        return false;
    return hw.cpu_reading && (apu.oam_dma || apu.dmc_dma);
}

// NTSC dot rule: (t + align) mod 4 = 0 dot, = 2 half-dot.
inline void dot_rule_ntsc(unsigned t)
{
    unsigned r = (t + hw.align) & 3;
    if (r == 0)
        ppu_dot();
    else if (r == 2)
        ppu_half_dot();
}

// PAL dot rule: (t + phase) mod 5 = 0 dot, = 2 half-dot.
inline void dot_rule_pal(unsigned t)
{
    unsigned r = (t + hw_region_timing.phase) % 5;
    if (r == 0)
        ppu_dot();
    else if (r == 2)
        ppu_half_dot();
}

// One NTSC tick. cyc is the number of the CPU cycle the tick belongs to (master time);
// from_finish marks the tick that hw_cycle_finish processes.
void tick_ntsc(unsigned t, uint64_t cyc, bool from_finish)
{
    bool native = ppu_native_on != 0;
    if (!(from_finish && t == 0))
        hw.tick = (uint8_t)(t + 1);
    switch (t) {
    case 0:
        if (hw_cart.cpu_clocked)
            hw_cart_cpu_clock();
        if (native)
            native_service(cyc * 12 + 1);
        else
            dot_rule_ntsc(0);
        sound_cycle();
        if (from_finish)
            hw.tick = 1;
        break;
    case 4:
        if (native)
            native_service(cyc * 12 + 4);
        // The CPU samples IRQ at the same point as NMI: a board IRQ raised by a picture-unit
        // dot at tick 4 or later (an A12 counter) is seen in the next cycle.
        nmi_sample();
        irq_sample();
        if (!native)
            dot_rule_ntsc(4);
        break;
    case 7:
        if (native)
            native_service(cyc * 12 + 7);
        if (!native)
            dot_rule_ntsc(7);
        break;
    default:
        if (!native)
            dot_rule_ntsc(t);
        else if (from_finish)
            native_service(cyc * 12 + t + 1);
        if (t == 11 && hw_cart.late_clock)
            hw_cart_cpu_clock_late();
        break;
    }
}

// Ticks t to 11 of NTSC cycle cyc while the native picture unit runs: only tick 0 (the board's
// clock, the unit's service when due, the sound unit's cycle), tick 4 (service, NMI and IRQ
// samples), tick 7 (service) and tick 11 (the late board clock) have events; the other ticks
// only move the tick counter. Should a service hand the picture back to the reference unit,
// the remaining ticks go the general way.
void ntsc_native_ticks(unsigned t, uint64_t cyc)
{
    const uint64_t base = cyc * 12;
    while (t < 12) {
        if (!ppu_native_on) {
            for (; t < 12; t++)
                tick_ntsc(t, cyc, false);
            return;
        }
        if (t == 0) {
            hw.tick = 1;
            if (hw_cart.cpu_clocked)
                hw_cart_cpu_clock();
            native_service(base + 1);
            sound_cycle();
            t = 1;
        } else if (t <= 4) {
            hw.tick = 5;
            native_service(base + 4);
            nmi_sample();
            irq_sample();
            t = 5;
        } else if (t <= 7) {
            hw.tick = 8;
            native_service(base + 7);
            t = 8;
        } else {
            hw.tick = 12;
            if (hw_cart.late_clock)
                hw_cart_cpu_clock_late();
            t = 12;
        }
    }
}

void tick_pal(unsigned t, uint64_t cyc, bool from_finish)
{
    bool native = ppu_native_on != 0;
    uint8_t phase = hw_region_timing.phase;
    hw.tick = (uint8_t)(t + 1);
    switch (t) {
    case 0:
        if (hw_cart.cpu_clocked)
            hw_cart_cpu_clock();
        if (native) {
            native_service(cyc * 16 + 1);
            sound_cycle();
        } else {
            if (phase == 0)
                ppu_dot();
            sound_cycle();
            if (phase == 2)
                ppu_half_dot();
        }
        break;
    case 6:
        if (native)
            native_service(cyc * 16 + 6);
        nmi_sample();
        irq_sample();
        if (!native)
            dot_rule_pal(6);
        break;
    case 9:
        if (native)
            native_service(cyc * 16 + 9);
        if (!native)
            dot_rule_pal(9);
        break;
    default:
        if (!native)
            dot_rule_pal(t);
        else if (from_finish)
            native_service(cyc * 16 + t + 1);
        if (t == 15 && hw_cart.late_clock)
            hw_cart_cpu_clock_late();
        break;
    }
}

// Ticks 1 to 11 of an NTSC cycle for one dot alignment, unrolled (reference picture unit).
template <unsigned A, unsigned T>
inline void ntsc_tick_fast()
{
    hw.tick = (uint8_t)(T + 1);
    if constexpr (T == 4) {
        nmi_sample();
        irq_sample();
    }
    if constexpr (((T + A) & 3) == 0)
        ppu_dot();
    else if constexpr (((T + A) & 3) == 2)
        ppu_half_dot();
}

template <unsigned A>
void ntsc_tail_unrolled()
{
    ntsc_tick_fast<A, 1>();
    ntsc_tick_fast<A, 2>();
    ntsc_tick_fast<A, 3>();
    ntsc_tick_fast<A, 4>();
    ntsc_tick_fast<A, 5>();
    ntsc_tick_fast<A, 6>();
    ntsc_tick_fast<A, 7>();
    ntsc_tick_fast<A, 8>();
    ntsc_tick_fast<A, 9>();
    ntsc_tick_fast<A, 10>();
    ntsc_tick_fast<A, 11>();
    if (hw_cart.late_clock)
        hw_cart_cpu_clock_late();
}

// Ticks 1 to 15 of a PAL cycle for one phase of the dot grid, unrolled.
template <unsigned P, unsigned T>
inline void pal_tick_fast()
{
    hw.tick = (uint8_t)(T + 1);
    if constexpr (T == 6) {
        nmi_sample();
        irq_sample();
    }
    if constexpr ((T + P) % 5 == 0)
        ppu_dot();
    else if constexpr ((T + P) % 5 == 2)
        ppu_half_dot();
}

template <unsigned P>
void pal_tail_unrolled()
{
    pal_tick_fast<P, 1>();
    pal_tick_fast<P, 2>();
    pal_tick_fast<P, 3>();
    pal_tick_fast<P, 4>();
    pal_tick_fast<P, 5>();
    pal_tick_fast<P, 6>();
    pal_tick_fast<P, 7>();
    pal_tick_fast<P, 8>();
    pal_tick_fast<P, 9>();
    pal_tick_fast<P, 10>();
    pal_tick_fast<P, 11>();
    pal_tick_fast<P, 12>();
    pal_tick_fast<P, 13>();
    pal_tick_fast<P, 14>();
    pal_tick_fast<P, 15>();
    if (hw_cart.late_clock)
        hw_cart_cpu_clock_late();
}

inline void pal_advance_phase() { hw_region_timing.phase = (uint8_t)((hw_region_timing.phase + 1) % 5); }

// Ticks from the current tick up to the end of the cycle (hw_cycle_start).
inline void run_cycle_tail()
{
    if (hw_region_timing.pal) {
        if (hw.tick == 1 && !ppu_native_on) {
            switch (hw_region_timing.phase) {
            case 0:
                pal_tail_unrolled<0>();
                break;
            case 1:
                pal_tail_unrolled<1>();
                break;
            case 2:
                pal_tail_unrolled<2>();
                break;
            case 3:
                pal_tail_unrolled<3>();
                break;
            default:
                pal_tail_unrolled<4>();
                break;
            }
        } else {
            for (unsigned t = hw.tick; t < 16; t++)
                tick_pal(t, hw.cycles, false);
        }
        pal_advance_phase();
        return;
    }
    if (hw.tick == 1 && !ppu_native_on) {
        if (ppu_clock_cpu_tail(hw.align)) {
            hw.tick = 12;
            if (hw_cart.late_clock)
                hw_cart_cpu_clock_late();
            return;
        }
        switch (hw.align & 3) {
        case 0:
            ntsc_tail_unrolled<0>();
            break;
        case 1:
            ntsc_tail_unrolled<1>();
            break;
        case 2:
            ntsc_tail_unrolled<2>();
            break;
        default:
            ntsc_tail_unrolled<3>();
            break;
        }
        return;
    }
    for (unsigned t = hw.tick; t < 12; t++)
        tick_ntsc(t, hw.cycles, false);
}

void isolated_start(uint16_t addr, unsigned kind)
{
    hw.cpu_addr = addr;
    hw.cpu_reading = (uint8_t)(kind & 1);
    hw_cycle_opcode_fetch = (kind & 3) == 3;
    hw_dma_stalls = 0;
    if (hw_cycle_opcode_fetch && (kind >> 2))
        hr_owner_full_fetches++;
    hw_isolated_cycles++;
    if (hw_isolated_cycles > hw_isolated_budget)
        hw_frame_done = 1;
}

} // namespace

// DMA halts ahead of the CPU's access (hw_cycle_start step 7).
void hw_cycle_dma_halts()
{
    hw_inputs_changed();
    // A sprite DMA leaves the deferred sound unit's cycles counted when nothing it does can be
    // seen meanwhile; the first sample after the transfer runs them.
    const bool counted = apu.oam_dma && apu_oam_transfer_begin();
    while (dma_wants_cycle()) {
        hr_count_dma(hw_oam_dma_active());
        dma_cycle();
        dma_end_of_cycle();
        if (rez_trace_enabled)
            rez_trace_cycle_end(0, hw.data_bus);
        hw.cycles++;
        hw_dma_stalls++;
        // A stolen read of $2002, $2004 or $2007 has already run the first ticks of this
        // cycle (the picture unit places the access on its exact dot); the rest follow, so
        // every tick, and the sound unit's cycle with it, is processed once.
        if (hw_region_timing.pal) {
            for (unsigned t = hw.tick; t < 16; t++)
                tick_pal(t, hw.cycles, false);
            pal_advance_phase();
        } else if (ppu_native_on) {
            ntsc_native_ticks(hw.tick, hw.cycles);
        } else {
            for (unsigned t = hw.tick; t < 12; t++)
                tick_ntsc(t, hw.cycles, false);
        }
        hw.tick = 0;
    }
    if (counted)
        apu_oam_transfer_end();
}

void native_apu_cycle()
{
    if (apu_operation_active)
        apu_operation_pending++;
    else
        apu_cycle();
}

void hw_clock_derive()
{
    const hw_native_interval_state &iv = hw_native_interval;
    // Conditions under which no cycle is steady: each goes the checked way until it clears.
    if (((hw_clock_steady_allowed ^ 1u) | hw_sample_due | hw_isolated | rez_trace_enabled | hw_region_timing.pal |
         (ppu_native_on ^ 1u) | (hw.tick ^ 1u) | hw_cart.late_clock | hw_cart.cpu_clocked | apu.oam_dma | apu.dmc_dma |
         apu.implicit_abort | hw_extra_timing.active | (apu_operation_active ^ 1u) |
         (hw_cart.irq_out ^ hw_sampled_board_irq)) != 0 ||
        iv.count_fetches || iv.budget || iv.irq_watch) {
        hw_clock_next = 0;
        return;
    }
    // The picture unit: a cycle c is steady while its deadline is at least 14 ticks past the
    // start of the cycle (c * 12 + 14 <= deadline); then nothing is due at its ticks 4 and 7 nor
    // at tick 0 of the next cycle either.
    const uint64_t deadline = ppu_native_deadline;
    uint64_t next = deadline < 14 ? 0 : (deadline - 14) / 12 + 1;
    // The deferred sound unit: counted once per cycle, due at the first cycle whose start finds
    // the count at its deadline.
    const int64_t left = (int64_t)apu_operation_deadline - (int64_t)apu_operation_pending;
    const uint64_t sound = left <= 0 ? 0 : hw.cycles + (uint64_t)left;
    if (sound < next)
        next = sound;
    hw_clock_next = next;
}

bool hw_irq_line() { return hw.irq_line != 0; }

void hw_ring_nmi_edge() {}

void hw_cpu_opcode_fetch_set(bool on) { hw_cycle_opcode_fetch = on ? 1 : 0; }

void hw_cycle_start(uint16_t addr, unsigned kind)
{
    hw_inputs_changed();
    hw_native_interval_state &iv = hw_native_interval;
    if (iv.count) {
        unsigned source = kind >> 2;
        hw_native_catch_up(source == 6 ? 1 : source == 7 ? 2 : source == 0 ? -1 : 3);
    }
    iv.budget = 0;
    iv.count_fetches = 0;
    iv.irq_watch = nullptr;

    if (hw_isolated) {
        isolated_start(addr, kind);
        return;
    }
    hr_count_cycle(addr, kind);
    hw.cpu_addr = addr;
    hw.cpu_reading = (uint8_t)(kind & 1);
    hw_cycle_opcode_fetch = (kind & 3) == 3;
    hw_dma_stalls = 0;

    if (ppu_native_on && !hw_region_timing.pal) {
        if (hw.tick == 1 && ppu_native_deadline > hw.cycles * 12 + 7) {
            // The common cycle: the picture unit has nothing due before tick 8, so ticks 1-11
            // are the NMI and IRQ samples at tick 4 and the late board clock.
            hw.tick = 5;
            nmi_sample();
            irq_sample();
            hw.tick = 12;
            if (hw_cart.late_clock)
                hw_cart_cpu_clock_late();
        } else {
            ntsc_native_ticks(hw.tick, hw.cycles);
        }
    } else {
        run_cycle_tail();
    }
    hw.tick = 0;

    if (!dma_pending())
        return;
    hw_cycle_dma_halts();
}

// Out of line and one copy each, so that the inline common cycle gains no callers beyond the
// interpreter's (its own inlining stays as it is).
[[gnu::noinline]] void hw_cycle_start_common(uint16_t addr, unsigned kind)
{
    switch (kind) {
    case HW_KIND_FETCH_ROM:
        hw_fast::cycle_start_kind<HW_KIND_FETCH_ROM, true>(addr);
        break;
    case HW_KIND_ROM_READ:
        hw_fast::cycle_start_kind<HW_KIND_ROM_READ, true>(addr);
        break;
    default:
        hw_fast::cycle_start<true>(addr, kind);
        break;
    }
}

[[gnu::noinline]] void hw_cycle_finish_common(int flag) { hw_fast::cycle_finish<true>(flag); }

void hw_cycle_start_native_due()
{
    hw_inputs_changed();
    ntsc_native_ticks(hw.tick, hw.cycles);
    hw.tick = 0;
    if (dma_pending())
        hw_cycle_dma_halts();
}

void hw_cycle_finish_reference_tick0()
{
    hw_inputs_changed();
    if (hw_cart.cpu_clocked)
        hw_cart_cpu_clock();
    const uint64_t time = hw.cycles * 12 + 1;
    dot_rule_ntsc(0);
    sound_cycle();
    hw.tick = 1;
    if (ppu_native_on)
        native_service(time);
}

void hw_cycle_finish(int flag)
{
    hw_inputs_changed();
    if (hw_isolated)
        return;
    if (apu.dmc_dma && apu.implicit_abort)
        dma_end_of_cycle();
    if (rez_trace_enabled)
        rez_trace_cycle_end((uint8_t)flag, hw.data_bus);
    hw.cycles++;
    unsigned t = hw.tick;
    if (t == 0 && !hw_region_timing.pal) {
        // Tick 0 of the next cycle on NTSC: the board's clock, the native unit's service when
        // due or the reference unit's dot rule, the sound unit's cycle; tick becomes 1.
        const bool native = ppu_native_on != 0;
        if (hw_cart.cpu_clocked)
            hw_cart_cpu_clock();
        const uint64_t time = hw.cycles * 12 + 1;
        if (native)
            native_service(time);
        else
            dot_rule_ntsc(0);
        sound_cycle();
        hw.tick = 1;
        if (ppu_native_on)
            native_service(time);
        return;
    }
    if (hw_region_timing.pal) {
        if (t < 16)
            tick_pal(t, hw.cycles, true);
        if (ppu_native_on)
            native_service(hw.cycles * 16 + hw.tick);
    } else {
        if (t < 12)
            tick_ntsc(t, hw.cycles, true);
        if (ppu_native_on)
            native_service(hw.cycles * 12 + hw.tick);
    }
}

void hw_clock_run_ticks(int n)
{
    if (n <= 0 || hw_isolated)
        return;
    hw_inputs_changed();
    uint64_t cyc = hw.cycles + 1;
    if (hw_region_timing.pal) {
        if (n == 7)
            n = 9;
        for (int i = 0; i < n && hw.tick < 16; i++)
            tick_pal(hw.tick, cyc, false);
    } else {
        for (int i = 0; i < n && hw.tick < 12; i++)
            tick_ntsc(hw.tick, cyc, false);
    }
}

// The rest of tick 0 of cycle 0 after power-on (called by rez_power_on).
void hw_clock_power_on_tick0()
{
    hw_inputs_changed();
    unsigned grid = hw_region_timing.pal ? hw_region_timing.phase : hw.align;
    if (grid == 2)
        ppu_half_dot();
    native_apu_cycle();
    hw.tick = 1;
}
