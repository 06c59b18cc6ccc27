// Native intervals: cycles that only touch RAM and ROM are counted instead of clocked, and the
// picture unit, board and sound unit are caught up in one call before anything could observe
// them. The budget is the smallest of the deadlines the three units report.
#include "core/hw_machine.h"
#include "core/hw_machine_internal.h"

#include <cstdio>
#include <cstring>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_prg_guard.h"
#include "core/hw_profile.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "hw/hw_fds.h"
#include "hw/boards/hw_mapper.h"
#include "hw/ppu/hw_ppu.h"

hw_native_interval_state hw_native_interval;
uint64_t hw_native_interval_cycles = 0;
uint64_t hw_native_interval_spans = 0;
uint8_t native_masked_irq_enabled = 1;
uint8_t hw_native_declined = HW_DECLINE_NONE;

namespace {

// Reason numbers (index into hr_r_names).
enum : uint32_t {
    R_DISABLED = 0,
    R_INT_PENDING = 1,
    R_OBSERVER = 2,
    R_TICK = 3,
    R_BOARD = 4,
    R_IRQ_LINE = 5,
    R_BOARD_DEADLINE = 6,
    R_NMI_EDGE = 7,
    R_NMI_INPUT = 8,
    R_APU_BASE = 8,
    R_APU_DMC = 10,
    R_PPU_BASE = 13,
    R_REGION = 20,
};

bool foreign_rts_observer()
{
    return rez_cpu_rts_observer && rez_cpu_rts_observer != hw_slots.interval_return_observer;
}

// The conditions under which counting may be enabled at all.
bool counting_allowed()
{
    return !hw_isolated && !rez_trace_enabled && !hw_region_timing.pal && hw_cart_native_decline() == nullptr &&
           !foreign_rts_observer();
}

void note_disabled()
{
    if (hw_isolated)
        hr_disabled = R_DISABLED;
    else if (hw_region_timing.pal)
        hr_disabled = R_REGION;
    else if (hw_cart_native_decline())
        hr_disabled = R_BOARD;
    else
        hr_disabled = R_DISABLED;
}

void open_common()
{
    hw_native_interval_state &iv = hw_native_interval;
    iv.ram = hw.ram;
    iv.cart_ram = hw_cart.cart_ram;
    iv.cart_watch = hw_code_watch + 2048;
    iv.ram_window = hw_cart_disk_system() ? 0x8000 : 0;
    iv.checked_rom = 0;
}

// The refusal that will hold until a known condition changes (HW_DECLINE_*), judged from the
// state alone: each rule's condition makes limit_checks refuse whatever else holds.
uint8_t lasting_refusal()
{
    if (hw_cart.irq_out && hw_cart_irq_out_blocks_native())
        return HW_DECLINE_BOARD_IRQ;
    if (hw.irq_line && (hw_board_now().mmc3_counter || !native_masked_irq_enabled))
        return HW_DECLINE_IRQ_LINE;
    if (hw_cart_mmc1_chr_split(1))
        return HW_DECLINE_BOARD_SPLIT;
    if (!hw.irq_line && !apu.irq_inhibit && !apu.five_step)
        return HW_DECLINE_FRAME_IRQ;
    return HW_DECLINE_NONE;
}

// MMC1 in 4 KB CHR mode whose two CHR registers select different PRG or PRG-RAM banks:
// rendering would switch them.
bool mmc1_chr_split() { return hw_cart_mmc1_chr_split(1) != 0; }

// The limit checks from the tick check on; returns the limit or 0 with hr_refusal set.
// masked_irq receives whether the interval would run with a masked IRQ pending.
unsigned limit_checks(bool *masked_irq)
{
    *masked_irq = false;
    if (hw.tick != 1) {
        hr_refusal = R_TICK;
        return 0;
    }
    if (hw_isolated || rez_trace_enabled) {
        hr_refusal = R_DISABLED;
        return 0;
    }
    if (hw_region_timing.pal) {
        hr_refusal = R_REGION;
        return 0;
    }
    if (hw_cart_native_decline()) {
        hr_refusal = R_BOARD;
        return 0;
    }
    if (hw.irq_line) {
        if (!native_masked_irq_enabled || !cpu.flag_i || hw_board_now().mmc3_counter ||
            !apu_native_masked_irq_ready()) {
            hr_refusal = R_IRQ_LINE;
            return 0;
        }
        *masked_irq = true;
    }
    unsigned d = hw_cart_native_deadline();
    if (d == 0) {
        hr_refusal = R_BOARD_DEADLINE;
        return 0;
    }
    if (cpu.nmi_edge) {
        hr_refusal = R_NMI_EDGE;
        return 0;
    }
    uint8_t nmi_out = (uint8_t)(ppu.nmi_enable && ppu.vblank);
    if ((cpu.nmi_level != 0) != (nmi_out != 0)) {
        hr_refusal = R_NMI_INPUT;
        return 0;
    }
    if (!*masked_irq && !apu_native_interval_ready()) {
        hr_refusal = R_APU_BASE + (uint32_t)hr_apu_block_reason();
        return 0;
    }
    if (mmc1_chr_split()) {
        hr_refusal = R_BOARD;
        return 0;
    }
    unsigned p = ppu_native_interval_limit();
    unsigned limit = apu_native_interval_limit(p);
    if (d < limit)
        limit = d;
    if (limit == 0) {
        hr_refusal = p ? R_APU_DMC : R_PPU_BASE + hr_ppu_reason(1);
        return 0;
    }
    return limit;
}

} // namespace

void hw_native_park()
{
    hw_native_interval_state &iv = hw_native_interval;
    if (!iv.enabled || hw_native_declined == HW_DECLINE_NONE)
        return;
    hr_disabled = hr_refusal;
    iv.enabled = 0;
    iv.parked = 1;
}

void hw_native_reset()
{
    std::memset(&hw_native_interval, 0, sizeof hw_native_interval);
    hw_native_interval_cycles = 0;
    hw_native_interval_spans = 0;
    hw_native_declined = HW_DECLINE_NONE;
}

void hw_native_interval_run(uint32_t n)
{
    if (n == 0)
        return;
    hw_inputs_changed();
    ppu_native_interval_run(n, hw.align & 3);
    bool sound = !hw_extra_timing.active;
    if (hw_cart.cpu_clocked) {
        uint64_t start = hw.cycles;
        for (uint32_t i = 1; i <= n; i++) {
            hw.cycles = start + i;
            hw_cart_cpu_clock();
            if (sound)
                native_apu_cycle();
        }
        hw.cycles = start;
    } else if (hw_cart.late_clock) {
        fds_native_run(n, sound ? native_apu_cycle : nullptr);
    } else if (sound) {
        apu_native_interval_run(n);
    }
    cpu_nmi_input((uint8_t)(ppu.nmi_enable && ppu.vblank));
    apu_sample_irq();
    hw.cycles += n;
    hw_dma_stalls = 0;
}

void hw_native_catch_up(int column)
{
    hw_native_interval_state &iv = hw_native_interval;
    uint32_t n = iv.count;
    if (n == 0)
        return;
    uint32_t fetches = iv.fetches;
    if (!hw_isolated) {
        unsigned end = column >= 0 ? (unsigned)column : (iv.budget == 0 ? 0u : 4u);
        hr_count_interval(n, end, fetches);
    }
    iv.count_fetches = 0;
    hw_native_interval_run(n);
    hw.cpu_addr = iv.last_addr;
    hw_cpu_opcode_fetch_set(iv.last_kind == 3);
    hw.cpu_reading = iv.last_kind != 2;
    hw.data_bus = iv.last_data;
    hw.internal_bus = iv.last_data;
    hw.data_driven = iv.last_driven;
    hw_native_interval_cycles += n;
    hw_native_interval_spans += 1;
}

void hw_native_begin()
{
    open_common();
    hw_native_interval.parked = 0;
    hw_native_interval.enabled = counting_allowed() ? 1 : 0;
    note_disabled();
}

void hw_native_begin_checked_rom()
{
    hw_native_begin();
    if (!(hw_prg_modified || hw_prg_data_modified))
        return;
    hw_native_interval_state &iv = hw_native_interval;
    iv.checked_rom = 1;
    if (counting_allowed() && hw_cart.prg_rom) {
        iv.enabled = 1;
        for (unsigned i = 0; i < 8; i++)
            iv.rom_slot[i] = hw_cart.prg_rom + (hw_cart.prg_off[i] & 0x3FFFFFFFu);
    } else {
        iv.enabled = 0;
    }
}

int hw_native_prepare()
{
    hw_native_interval_state &iv = hw_native_interval;
    if (iv.count)
        hw_native_catch_up(-1);
    iv.budget = 0;
    iv.count_fetches = 0;
    iv.irq_watch = nullptr;

    bool pending = cpu.nmi_pending || cpu.irq_pending || cpu.reset_entry;
    bool refuse = false;
    if (iv.enabled) {
        if (pending) {
            hr_refusal = R_INT_PENDING;
            refuse = true;
        } else {
            hr_refusal = R_OBSERVER;
        }
    } else {
        hr_disabled = R_DISABLED;
        refuse = pending;
    }
    if (!refuse && foreign_rts_observer())
        refuse = true;
    unsigned limit = 0;
    bool masked = false;
    if (!refuse)
        limit = limit_checks(&masked);
    iv.last_driven = hw.data_driven;
    if (limit == 0) {
        hw_native_declined = lasting_refusal();
        return 0;
    }
    hw_native_declined = HW_DECLINE_NONE;
    iv.budget = limit;
    iv.irq_watch = hw.irq_line ? &cpu.flag_i : nullptr;
    // The clocked cycle that ends the interval catches it up first.
    hw_clock_recheck();
    return 1;
}

void hw_native_flush()
{
    hw_native_interval_state &iv = hw_native_interval;
    if (iv.count)
        hw_native_catch_up(-1);
    iv.budget = 0;
    iv.count_fetches = 0;
    iv.irq_watch = nullptr;
}

void hw_native_end()
{
    hw_native_flush();
    hw_native_interval.enabled = 0;
    hw_native_interval.parked = 0;
}

void hw_native_set_masked_irq(uint8_t on)
{
    hw_native_flush();
    native_masked_irq_enabled = on;
    hw_native_declined = HW_DECLINE_NONE;
}

unsigned hw_native_interval_limit()
{
    bool masked = false;
    return limit_checks(&masked);
}

const char *hw_native_interval_block_reason()
{
    static char text[96];
    if (rez_trace_enabled)
        return "trace mode (a traced session or netplay trace)";
    if (hw_region_timing.pal)
        return "PAL timing";
    if (const char *why = hw_cart_native_decline()) {
        std::snprintf(text, sizeof text, "mapper %u declines: %s", (unsigned)hw_cart.mapper, why);
        return text;
    }
    if (foreign_rts_observer())
        return "unwrapped RTS observer";
    return nullptr;
}
