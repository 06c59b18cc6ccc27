// The frame runner. This build runs every instruction through the interpreter; translated
// views, RAM code views and hooks join with the cycle runtime.
#pragma once

#include <cstdint>

// Event-ring frame counter; cleared at machine power-on.
extern uint32_t rez_ring_frame;

// The runtime's power-on, after the machine's rez_power_on: CPU power-on (the reset entry runs
// at the start of the first frame).
void rez_run_power_on();

// One step of the frame runner: a jam cycle while the CPU is jammed, else one interpreted
// instruction (or interrupt entry).
void rez_run_step();

// Runs one frame: clears the frame flags, runs the power-on sequence when pending, then steps
// until the picture unit marks the frame done. Returns 1, or 0 when no frame end came within
// REZ_RUN_FRAME_CYCLE_LIMIT cycles (the frame is then cut there so a caller never hangs).
int rez_run_frame();

// Cycles after which rez_run_frame gives up waiting for the frame end (four NTSC frames).
enum : uint64_t { REZ_RUN_FRAME_CYCLE_LIMIT = 4 * 29781 };
