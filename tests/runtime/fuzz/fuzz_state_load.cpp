// libFuzzer target over the save-state loader: every input is loaded into a running machine
// (whole images, or edits of a real image, see state_fuzz.h); a broken rule aborts.
#include <cstdio>
#include <cstdlib>

#include "state_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int ready = state_fuzz_prepare();
    if (!ready) {
        fprintf(stderr, "fuzz_state_load: the harness machine could not be set up\n");
        abort();
    }
    state_fuzz_result result;
    if (!state_fuzz_run(data, size, &result)) {
        fprintf(stderr, "fuzz_state_load: %s (load %s: %s)\n", result.violation, result.loaded ? "accepted" : "refused",
                result.message);
        abort();
    }
    return 0;
}
