// The frame runner and dispatcher: decides, one step at a time, whether the CPU advances through
// translated code (the linked image, runtime/game_rez.h), a RAM code view, or the cycle-exact
// interpreter; runs whole frames and isolated stretches; keeps the interpreter-coverage counters.
// Whichever path runs, every bus cycle reaches the machine clock, so the choice changes speed,
// never behaviour.
//
// Everything here belongs to the thread that runs frames; nothing is locked. The counters and
// miss tables only grow; the host sets up the tables and the observer before the first frame.
#pragma once

#include <cstdint>

#include "core/hw_machine.h"

extern uint8_t rez_run_native;                       // 1 (default): translated code and RAM views may run
extern uint64_t rez_run_native_cycles;               // CPU cycles run in translated chunks and RAM views
extern uint64_t rez_run_interp_rom_instructions;     // interpreted instructions at a PRG ROM PC
extern uint64_t rez_run_interp_ram_instructions;     // interpreted instructions on the RAM path
extern uint64_t rez_run_interp_rom_cycles;           // interpreted cycles, PC in PRG ROM
extern uint64_t rez_run_interp_ram_cycles;           // interpreted cycles, PC in $0000-$1FFF
extern uint64_t rez_run_interp_prg_ram_cycles;       // interpreted cycles, PC >= $6000 and not ROM
extern uint64_t rez_run_interp_other_cycles;         // interpreted cycles, PC in $2000-$5FFF
extern uint64_t rez_run_overlay_interp_instructions; // interpreted over a modified PRG ROM
extern uint64_t rez_run_overlay_interp_cycles;

// Miss tables, null (default) unless the host allocates them zeroed:
// rez_run_miss: rez_run_miss_slots() counters of interpreted ROM instructions per miss index;
// rez_run_ram_miss: 65,536 counters of interpreted RAM-path instructions per CPU address;
// rez_run_ram_opcodes: 65,536 sets of 32 bytes, bit (op % 8) of byte (op / 8) set for every
// opcode seen at the address on the RAM path.
extern uint32_t *rez_run_miss;
extern uint32_t *rez_run_ram_miss;
extern uint8_t *rez_run_ram_opcodes;

// Called at the picture unit's observation point inside a frame; null (default) for none.
extern void (*rez_run_observer)(void);

// The emulated frame counter rez_ring_frame is machine state (core/hw_machine.h): advanced by
// rez_run_frame once per completed frame, cleared at machine power-on.
// Event-ring mute: while nonzero the event ring records nothing. An isolated scope sets it for
// its whole duration (rez_mod_isolate_begin sets 1, rez_mod_isolate_end clears it).
extern uint8_t rez_ring_muted;

// The runtime's power-on, after the machine's rez_power_on: CPU power-on (the reset entry runs
// at the start of the first frame), then the RAM code views.
void rez_run_power_on();

// Runs the machine until the current frame ends (the observation point, when one is set, calls
// rez_run_observer and the frame goes on), then the frame-end calls of the RAM views, hooks and
// mod interface, and advances rez_ring_frame and hr_frames. Returns 1, or 0 when no frame end
// came within REZ_RUN_FRAME_CYCLE_LIMIT cycles (the frame is then cut so a caller never hangs).
int rez_run_frame();

// Cycles after which rez_run_frame gives up waiting for the frame end (four NTSC frames).
enum : uint64_t { REZ_RUN_FRAME_CYCLE_LIMIT = 4 * 29781 };

// One advance of the frame loop: the plugins of a due hook site, else one dispatcher step
// (translated code, a RAM view, or one interpreted instruction, interrupt entry or jam cycle).
// For tools and tests that step below frame granularity.
void rez_run_step();

// Runs steps until cpu.pc == target_pc and cpu.s == target_s. Returns 0 target reached (at once
// when it already holds), 1 the frame ended (hw_frame_done, also raised by an isolated call's
// exhausted budget), 2 the stack pointer rose above target_s, 3 the CPU jammed.
int rez_run_isolated(uint16_t target_pc, uint8_t target_s);

// The CPU registers as the host and mods see them.
struct cpu_regs {
    uint16_t pc;
    uint8_t a, x, y, s;
    uint8_t p; // N7 V6 D3 I2 Z1 C0; bits 4 and 5 always 0
    uint8_t nmi_pending;
    uint8_t irq_pending;
};
void rez_cpu_state(cpu_regs *out);

// Miss tables: counters to allocate (4 KB PRG banks x 32,768); the index for a CPU address
// ($8000-$FFFF) under the current mapping, (bank << 15) | (address & $7FFF); and its decoding.
uint64_t rez_run_miss_slots();
uint32_t rez_run_miss_index(uint16_t address);
void rez_run_miss_decode(uint32_t index, uint32_t *bank, uint16_t *address);
