// The frame runner and dispatcher.
#include "runtime/rez_run.h"

#include <cstdio>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_frame_loop.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "core/hw_profile.h"
#include "hw/hw_fds.h"
#include "hw/boards/hw_mapper.h"
#include "runtime/game_rez.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_ramview.h"

uint8_t rez_run_native = 1;
uint64_t rez_run_native_cycles = 0;
uint64_t rez_run_interp_rom_instructions = 0;
uint64_t rez_run_interp_ram_instructions = 0;
uint64_t rez_run_interp_rom_cycles = 0;
uint64_t rez_run_interp_ram_cycles = 0;
uint64_t rez_run_interp_prg_ram_cycles = 0;
uint64_t rez_run_interp_other_cycles = 0;
uint64_t rez_run_overlay_interp_instructions = 0;
uint64_t rez_run_overlay_interp_cycles = 0;
uint32_t *rez_run_miss = nullptr;
uint32_t *rez_run_ram_miss = nullptr;
uint8_t *rez_run_ram_opcodes = nullptr;
void (*rez_run_observer)(void) = nullptr;
uint8_t rez_ring_muted = 0;

namespace {

// One interpreted instruction with its accounting; overlay: the PC runs over a modified PRG ROM.
void interpret(uint16_t pc, bool overlay)
{
    const bool rom = hw_cart_reads_rom(pc);
    const bool ram_path = pc <= 0x1FFF || (pc >= 0x6000 && !rom);
    uint64_t start = rez_cycle_count();
    if (ram_path) {
        if (rez_run_ram_miss) {
            rez_run_ram_miss[pc]++;
            uint8_t op = 0;
            if (rez_run_ram_opcodes && rez_debug_peek(pc, &op))
                rez_run_ram_opcodes[(uint32_t)pc * 32 + (op >> 3)] |= (uint8_t)(1u << (op & 7));
        }
        rez_ramview_interp(pc);
    } else if (rom && rez_run_miss) {
        uint32_t index = rez_run_miss_index(pc);
        if (index < rez_run_miss_slots())
            rez_run_miss[index]++;
    }
    cpu_interp_step();
    uint64_t d = rez_cycle_count() - start;
    // Classified by the mapping in effect after the instruction (it may have switched banks).
    const bool rom_after = hw_cart_reads_rom(pc);
    if (rom_after)
        rez_run_interp_rom_instructions++;
    else if (ram_path)
        rez_run_interp_ram_instructions++;
    if (pc <= 0x1FFF)
        rez_run_interp_ram_cycles += d;
    else if (rom_after)
        rez_run_interp_rom_cycles += d;
    else if (pc >= 0x6000)
        rez_run_interp_prg_ram_cycles += d;
    else
        rez_run_interp_other_cycles += d;
    if (overlay) {
        rez_run_overlay_interp_cycles += d;
        rez_run_overlay_interp_instructions++;
    }
}

// One step: translated code, a RAM view, or the interpreter.
void dispatch()
{
    if (cpu.jammed) {
        cpu_jam_cycle();
        return;
    }
    const uint16_t pc = cpu.pc;
    if (!rez_run_native) {
        interpret(pc, false);
        return;
    }
    if ((!hw_prg_modified || rez_native_prg_guard_available()) && rez_native_has(pc)) {
        uint64_t start = rez_cycle_count();
        hw_native_begin_checked_rom();
        rez_native_run();
        hw_native_end();
        uint64_t d = rez_cycle_count() - start;
        rez_run_native_cycles += d;
        // A run that made no progress and has no stop to report leaves the PC to the others.
        if (d || rez_hook_hit || hw_frame_done || cpu.pc != pc || cpu.jammed)
            return;
    }
    if (!hw_prg_modified || (pc >= 0x6000 && pc <= 0x7FFF && hw_cart_code_ram_supported())) {
        int view = rez_ramview_find(pc);
        if (view >= 0) {
            uint64_t start = rez_cycle_count();
            rez_ramview_run(view);
            uint64_t d = rez_cycle_count() - start;
            rez_run_native_cycles += d;
            rez_ramview_stats[0] += d;
            return;
        }
    }
    bool overlay = false;
    if (hw_prg_modified && hw_prg_is_rom(pc)) {
        overlay = true;
        if (rez_run_overlay_interp_instructions == 0)
            std::fprintf(stderr,
                         "[native coverage] cartridge overlay has no validated native view: "
                         "pc=$%04X prg_bank=%u interpreter_rom_cycles=%llu; running the "
                         "interpreter over the modified image (counted)\n",
                         pc, hw_prg_bank4(pc), (unsigned long long)rez_run_interp_rom_cycles);
    }
    interpret(pc, overlay);
}

// Step 3 of the frame loop: the plugins of a due site, else one dispatcher step.
void advance()
{
    if (rez_hooks_armed) {
        rez_hook_hit = 0;
        const uint16_t p = cpu.pc;
        if (rez_hooks_due(p)) {
            rez_hooks_fire(p);
            if (cpu.pc == p)
                rez_hook_passed = p;
            return;
        }
    } else {
        rez_hook_hit = 0;
    }
    dispatch();
    rez_hook_passed = -1;
}

// The interpreter's run of instructions at PRG ROM PCs inside a frame, with the accounting of
// interpret() summed over the run instead of kept per instruction: it stops where the one-step
// path has more to do (hooks, translated code, a miss count, a jam, a PC outside PRG ROM), at
// the frame's end and at the frame's cycle limit, where the frame loop checks it.
void interpret_rom_run(uint64_t limit)
{
    uint64_t instructions = 0;
    uint64_t start = rez_cycle_count();
    while (!hw_frame_done && !rez_hooks_armed && !rez_run_native && !rez_run_miss && !cpu.jammed) {
        const uint16_t pc = cpu.pc;
        if (!hw_cart_reads_rom(pc))
            break;
        const uint64_t before = rez_cycle_count();
        cpu_interp_step();
        const uint64_t now = rez_cycle_count();
        if (!hw_cart_reads_rom(pc)) {
            // The instruction unmapped its own PC: counted as interpret() counts it.
            rez_run_interp_rom_cycles += before - start;
            rez_run_interp_prg_ram_cycles += now - before;
            start = now;
        } else {
            instructions++;
        }
        if (now >= limit)
            break;
    }
    rez_run_interp_rom_instructions += instructions;
    rez_run_interp_rom_cycles += rez_cycle_count() - start;
}

// A frame-loop step: a run of interpreted PRG ROM instructions when nothing else is due, else
// one step of advance().
void advance_in_frame(uint64_t limit)
{
    if (!rez_hooks_armed && !rez_run_native && !rez_run_miss && !cpu.jammed && hw_cart_reads_rom(cpu.pc)) {
        rez_hook_hit = 0;
        interpret_rom_run(limit);
        rez_hook_passed = -1;
        return;
    }
    advance();
}

void frame_end()
{
    rez_ramview_frame_end();
    rez_hooks_frame_end();
    rez_mod_frame_end();
    if (rez_is_fds()) {
        fds_audio_frame_end();
        fds_hle_frame_end();
    }
    rez_ring_frame++;
    hr_frames++;
}

} // namespace

void rez_run_power_on()
{
    cpu_power_on();
    rez_ramview_power_on();
}

void rez_run_step()
{
    if (cpu.power_on_pending) {
        cpu_power_on_sequence();
        return;
    }
    advance();
}

int rez_run_frame()
{
    // The same limit as the frame loop's own (it starts from the same cycle count).
    const uint64_t limit = rez_cycle_count() + REZ_RUN_FRAME_CYCLE_LIMIT;
    const int ended = hw_frame_loop([limit] { advance_in_frame(limit); },
                                    [] {
                                        if (rez_run_observer)
                                            rez_run_observer();
                                    },
                                    REZ_RUN_FRAME_CYCLE_LIMIT);
    frame_end();
    return ended;
}

int rez_run_isolated(uint16_t target_pc, uint8_t target_s)
{
    while (cpu.pc != target_pc || cpu.s != target_s) {
        if (hw_frame_done)
            return 1;
        if (cpu.jammed)
            return 3;
        if ((int8_t)(uint8_t)(cpu.s - target_s) > 0)
            return 2;
        advance();
    }
    return 0;
}

void rez_cpu_state(cpu_regs *out)
{
    if (!out)
        return;
    out->pc = cpu.pc;
    out->a = cpu.a;
    out->x = cpu.x;
    out->y = cpu.y;
    out->s = cpu.s;
    out->p = (uint8_t)(cpu_status(0) & ~0x30);
    out->nmi_pending = cpu.nmi_pending;
    out->irq_pending = cpu.irq_pending;
}

uint64_t rez_run_miss_slots() { return (uint64_t)hw_cart.prg_banks4 * 32768; }

uint32_t rez_run_miss_index(uint16_t address) { return (uint32_t)(hw_prg_bank4(address) << 15) | (address & 0x7FFF); }

void rez_run_miss_decode(uint32_t index, uint32_t *bank, uint16_t *address)
{
    if (bank)
        *bank = index >> 15;
    if (address)
        *address = (uint16_t)((index & 0x7FFF) | 0x8000);
}
