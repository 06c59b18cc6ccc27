// Whole clocked cycles of translated code (core/hw_machine.h): the common cycle's start, the
// access and its end in one call, inline here as in the interpreter, so that a cycle translated
// code must clock costs it no more calls than it costs the interpreter. Out of line and one copy
// each, so that the machine's own functions keep no callers outside the machine.
#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "core/hw_machine_inline.h"
#include "core/hw_prg_guard.h"
#include "core/rez_trace.h"

[[gnu::noinline]] bool hw_clocked_fetch_rom(uint16_t addr, uint8_t opcode)
{
    hw_fast::cycle_start_kind<HW_KIND_FETCH_ROM>(addr);
    if (rez_trace_enabled)
        rez_trace_instruction(addr, cpu.a, cpu.x, cpu.y, cpu.s, (uint8_t)(cpu_status(0) & 0xCF));
    hw_read_rom(addr, opcode);
    hw_fast::cycle_finish(0);
    return (cpu.nmi_pending | cpu.irq_pending | cpu.reset_entry) != 0;
}

[[gnu::noinline]] uint8_t hw_clocked_rom_read(uint16_t addr, uint8_t compiled, int flags)
{
    hw_fast::cycle_start_kind<HW_KIND_ROM_READ>(addr);
    cpu_poll_flags(flags, hw.irq_line != 0);
    const uint8_t v = hw_read_rom(addr, compiled);
    hw_fast::cycle_finish((flags >> 2) & 1);
    return v;
}

[[gnu::noinline]] uint8_t hw_clocked_read(uint16_t addr, int flags)
{
    if (addr < 0x2000)
        hw_fast::cycle_start_kind<HW_KIND_RAM_READ>(addr);
    else
        hw_fast::cycle_start_kind<HW_KIND_IO_READ>(addr);
    cpu_poll_flags(flags, hw.irq_line != 0);
    uint8_t v;
    if (addr < 0x2000 && !rez_trace_enabled) {
        // Work RAM as the interpreter's common read takes it (hw_fast::read).
        v = hw.ram[addr & 0x7FF];
        hw.data_driven = 1;
        hw.data_bus = hw.internal_bus = v;
    } else {
        v = hw_read(addr);
    }
    hw_fast::cycle_finish((flags >> 2) & 1);
    return v;
}
