// The isolated job fast path: a mod that performs a known RAM routine's work itself charges the
// routine's cycles instead of running it.
#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "core/rez_trace.h"
#include "hw/boards/hw_mapper.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_isolated.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_mod_internal.h"

namespace {

// Passes only when every expected byte is found through plain RAM. Console RAM counts only at
// $0000-$07FF, so a job placed in a mirror such as $0800 is refused, and $6000-$7FFF counts only
// while the cartridge reports its code RAM ready.
bool job_bytes_present(const rez_mod_isolated_job &job)
{
    if (!job.bytes || !job.length || (uint64_t)job.start + job.length > 0x10000)
        return false;
    const bool cart_ready = hw_cart_code_ram_ready() != 0;
    for (uint64_t i = 0; i < job.length; i++) {
        const uint16_t address = (uint16_t)(job.start + i);
        uint8_t byte = 0;
        if (address <= 0x7FF)
            byte = hw.ram[address];
        else if (cart_ready && address >= 0x6000 && address <= 0x7FFF && rez_debug_peek(address, &byte))
            ;
        else
            return false;
        if (byte != job.bytes[i])
            return false;
        // The mod's work stands in for running these bytes, so a hook inside the routine would not
        // fire; only the address the CPU is stopped at is exempt.
        if (address != cpu.pc && rez_hooks_due(address))
            return false;
    }
    return true;
}

} // namespace

int rez_mod_isolated_job_ready(const rez_mod_isolated_job *jobs, uint32_t count, uint64_t cycles_needed)
{
    if (!rez_mod_isolated() || !hw_isolated || rez_mod_hooks_held())
        return 0;
    if (!jobs || !count || !cycles_needed || rez_trace_enabled)
        return 0;
    if (rez_cpu_ram_read_policy || rez_cpu_rts_observer || rez_mod_rom_read_overrides)
        return 0;
    if (cpu.nmi_edge || cpu.nmi_pending || cpu.irq_pending || cpu.reset_entry || cpu.jammed || hw_irq_line())
        return 0;
    hw_native_end();
    // Saturates at zero: a budget of 100 with 120 cycles spent gives 0, not a huge unsigned
    // number.
    const uint64_t left = hw_isolated_budget > hw_isolated_cycles ? hw_isolated_budget - hw_isolated_cycles : 0;
    if (left < cycles_needed)
        return 0;
    for (uint32_t j = 0; j < count; j++)
        if (!job_bytes_present(jobs[j]))
            return 0;
    return 1;
}

// With cycles = 10, nine are added to the counter at once and the tenth becomes the read of
// address. With cycles = 0 only the PC moves.
void rez_mod_isolated_job_resume(uint64_t cycles, uint16_t address, uint16_t new_pc)
{
    if (cycles > 1)
        hw_isolated_cycles += cycles - 1;
    hw_native_interval_state &iv = hw_native_interval;
    const bool ram = address <= 0x1FFF;
    const bool window = address >= 0x6000 && (uint32_t)(address - 0x6000) < iv.ram_window;
    if (cycles && iv.enabled && (ram || window)) {
        const uint8_t byte = ram ? iv.ram[address & 0x7FF] : iv.cart_ram[address - 0x6000];
        // When the interval will not take the cycle, control falls through to the real bus read
        // below.
        if (hw_native_count(address, byte, 1)) {
            cpu.pc = new_pc;
            return;
        }
    }
    if (cycles) {
        hw_native_end();
        hw_cycle_start(address, ram ? HW_KIND_RAM_READ : HW_KIND_IO_READ);
        // Interrupts are sampled between the start and the finish of the cycle. irq_pending is
        // overwritten rather than merged, so a set flag_i leaves it 0.
        if (cpu.nmi_edge)
            cpu.nmi_pending = 1;
        cpu.irq_pending = (hw_irq_line() && !cpu.flag_i) ? 1 : 0;
        (void)hw_read(address);
        hw_cycle_finish(1);
    }
    cpu.pc = new_pc;
}
