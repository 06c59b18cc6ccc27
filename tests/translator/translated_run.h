// Frame runs for the translated-versus-interpreted checks: boot a cartridge, run frames with
// translated code on or off, and take the per-frame observations that must agree.
//
// The step follows the dispatcher's rules for translated code (entry test, guard over a modified
// PRG, native interval with checked ROM reads around the chunk loop) and interprets everything
// else; RAM code views and hooks are not involved in these cartridges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu6502.h"

namespace rez_translated {

struct Counters {
    uint64_t native_cycles = 0; // cycles run inside translated chunks
    uint64_t interp_cycles = 0; // cycles run by the interpreter (jam cycles included)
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
