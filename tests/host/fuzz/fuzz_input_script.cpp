// libFuzzer target over the input-script loader: any byte string is written as a script file
// and loaded (the sanitizers watch every read), and a loaded script's steps are applied.
#include "host/rez_headless.h"
#include "runtime/rez_cheat.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// The disk events belong to the program's accessors (not linked here): every well-formed one
// is taken.
int add_disk_event(long frame, const char *action, const char *) { return frame >= 0 && action && action[0]; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/fuzz_input_script_" + std::to_string(getpid()) + ".txt";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        abort();
    std::fclose(f);
    host_input_clear();
    rez_cheat_reset();
    const int loaded = load_input(path.c_str());
    if (loaded) {
        for (long frame = 0; frame < 4; frame++)
            host_input_apply(frame);
        const host_input_state *s = host_input_current();
        if (!s)
            abort();
    }
    host_input_clear();
    rez_cheat_reset();
    return 0;
}
