// Frame runs for the translated-versus-interpreted checks: boot a cartridge, run frames with
// translated code on or off, and take the per-frame observations that must agree.
//
// Frames run through the runtime's frame runner (rez_run_frame) with rez_run_native set from the
// caller's choice; the counters come from the runner's own: translated cycles are the growth of
// rez_run_native_cycles, the rest of the frame's cycles were interpreted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu6502.h"

namespace rez_translated {

struct Counters {
    uint64_t native_cycles = 0; // cycles run inside translated chunks and RAM views
    uint64_t interp_cycles = 0; // every other cycle (interpreter, jam cycles, power-on sequence)
};

// Loads the image and powers machine and CPU on; false with a reason.
bool boot(const std::vector<uint8_t> &image, std::string *error);
// Runs one frame; translated code runs when native is set. Adds to counters.
void run_frame(bool native, Counters &counters);

// The controller byte of the scripted input at a frame (bit 7 A ... bit 0 Right).
uint8_t scripted_pad(unsigned frame);

// What is compared after every frame.
struct Observation {
    uint64_t trace_hash = 0;
    uint64_t mem_hash = 0;
    uint64_t hw_hash = 0;
    uint64_t cycles = 0;
    cpu_state regs{};
    bool operator==(const Observation &o) const;
};
Observation observe();

// The raw machine records a save state is made of (CPU, clock and RAM, cartridge with its buffer
// pointers cleared, picture unit, sound unit, frame picture), concatenated.
std::vector<uint8_t> machine_records();

} // namespace rez_translated
