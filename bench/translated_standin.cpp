// Frames per second of the stand-in cartridge, translated and interpreted, in one run, and their
// ratio. Prints figures only.
//   bench_translated_standin [frames]   (default 1200; the same scripted input both ways)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "platform/pl_clock.h"
#include "runtime/game_rez.h"
#include "translator/translated_run.h"

namespace {

// Boots the image itself, so each call starts its own game, and exits with status 2 when the boot
// fails. The clock starts after the boot, which therefore stays out of the rate.
double run(const std::vector<uint8_t> &image, bool native, unsigned frames, rez_translated::Counters &counters)
{
    std::string error;
    if (!rez_translated::boot(image, &error)) {
        std::fprintf(stderr, "bench_translated_standin: %s\n", error.c_str());
        std::exit(2);
    }
    uint64_t start = pl_clock_now();
    for (unsigned f = 1; f <= frames; f++) {
        // The pad depends on the frame number alone, so the interpreted and translated runs are
        // given the same input.
        rez_set_controller(0, rez_translated::scripted_pad(f));
        rez_translated::run_frame(native, counters);
    }
    uint64_t us = pl_clock_ticks_to_us(pl_clock_now() - start);
    // 1200 frames in 2,000,000 us give 600.0; an elapsed time of 0 us gives 0.0 instead of a
    // division by zero.
    return us ? frames * 1e6 / (double)us : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned frames = argc > 1 ? (unsigned)std::strtoul(argv[1], nullptr, 10) : 1200;
    // Text that is not a number also parses to 0 and gets the default.
    if (frames == 0)
        frames = 1200;
    std::ifstream in(REZ_STANDIN_ROM, std::ios::binary);
    // The extra parentheses stop this from parsing as a function declaration. A failed open leaves
    // the vector empty.
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.empty()) {
        std::fprintf(stderr, "bench_translated_standin: cannot read %s\n", REZ_STANDIN_ROM);
        return 2;
    }
    rez_translated::Counters interp_counters, native_counters;
    double interp = run(image, false, frames, interp_counters);
    double native = run(image, true, frames, native_counters);
    // 3,000,000 native and 1,000,000 interpreted cycles print as 75.0%.
    uint64_t total = native_counters.native_cycles + native_counters.interp_cycles;
    std::printf("stand-in %u frames: interpreted %.1f fps, translated %.1f fps, ratio %.2f "
                "(%.1f%% of cycles translated)\n",
                frames, interp, native, interp > 0 ? native / interp : 0.0,
                total ? 100.0 * (double)native_counters.native_cycles / (double)total : 0.0);
    return 0;
}
