// The save-state loader's fuzz harness, shared by the libFuzzer target (fuzz_state_load.cpp,
// built with AddressSanitizer and UBSan) and by the corpus test of test_runtime, which runs the
// same harness over the fixed crafted inputs in tests/runtime/fuzz/corpus/.
//
// The harness boots a small MMC3 cartridge with CHR RAM in memory, attaches a Zapper, installs
// a host section and two mod sections (one presentation-only, one with a validator), runs a few
// frames and keeps an image of that machine as the base. Each input is then either a whole
// image (it begins with "CYCSTATE") or a list of edits to the base image:
//   - records of 5 bytes: chunk index (255: the header), offset (24-bit, taken modulo the
//     chunk's length with its 8-byte head), value written there;
//   - 1 to 4 trailing bytes: an operation on the edited image: 1 drop the last byte, 2 append
//     a zero byte, 3 repeat chunk (next byte modulo the count) before "END ", 4 drop that chunk.
// The edited image is loaded. A refused load must leave every record of the machine exactly as
// it was and must not call the host or any setter; an accepted load must run on for 1,500 steps,
// save an image that loads again, and the base must then load and save back byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

struct state_fuzz_result {
    int loaded;            // rez_state_load accepted the input
    char message[256];     // its message when refused
    const char *violation; // null, or which rule the run broke
};

// Boots the harness's machine and takes the base image. Repeatable: each call starts afresh
// (the mod-section table is emptied first). 1, or 0 when the machine could not be set up.
int state_fuzz_prepare();

// Runs one input (state_fuzz_prepare must have succeeded). Returns 1 when every rule held.
int state_fuzz_run(const uint8_t *data, size_t size, state_fuzz_result *result);

// The base image and its size (valid until the next state_fuzz_prepare).
const uint8_t *state_fuzz_base(size_t *size);

// Removes the harness's host and mod sections (the test process goes on with other tests).
void state_fuzz_release();
