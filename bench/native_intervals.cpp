// Frames per second of one fixture cartridge run five ways in one process, the first three with
// the picture unit stepping every dot: every cycle clocked with the sound unit per cycle, the
// deferred sound unit, interpreted code inside opened native intervals (with the deferred sound
// unit); then with the picture unit's fast paths on: fully clocked (render kind and CPU-tail
// path), and native intervals (plus the vertical-blank bulk advance and the raster and sprite
// spans). Prints the figures, their ratios to the first, and the fast paths' ratio to the
// dot-by-dot intervals.
// Usage: bench_native_intervals [cartridge.nes] [frames]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "platform/pl_clock.h"
#include "runtime/rez_run.h"
#include "support/native_dispatch.h"

namespace {

bool read_file(const char *path, std::vector<uint8_t> &out)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Boots the image and runs `frames` frames in the mode; returns frames per second of host time.
double measure(const std::vector<uint8_t> &image, rez_test::RunMode mode, unsigned frames)
{
    char msg[256];
    if (!rez_load_ines_msg(image.data(), image.size(), msg, sizeof msg)) {
        std::fprintf(stderr, "bench_native_intervals: %s\n", msg);
        std::exit(2);
    }
    rez_power_on(0);
    rez_run_power_on();
    rez_audio_enable(48000);
    rez_test::select_mode(mode);
    int16_t samples[4096];
    for (unsigned f = 0; f < 10; f++) // warm-up
        rez_test::run_frame(mode);
    uint64_t t0 = pl_clock_now();
    for (unsigned f = 0; f < frames; f++) {
        rez_test::run_frame(mode);
        while (rez_audio_read(samples, 4096) == 4096) {
        }
    }
    uint64_t us = pl_clock_ticks_to_us(pl_clock_now() - t0);
    return us ? frames * 1e6 / (double)us : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string path = argc > 1 ? argv[1] : std::string(REZ_FIXTURES_DIR) + "/demo.nes";
    unsigned frames = argc > 2 ? (unsigned)std::strtoul(argv[2], nullptr, 10) : 600;
    if (frames == 0)
        frames = 600;
    std::vector<uint8_t> image;
    if (!read_file(path.c_str(), image)) {
        std::fprintf(stderr, "bench_native_intervals: cannot read %s\n", path.c_str());
        return 2;
    }
    uint64_t iv_before = hw_native_interval_cycles;
    // The first three figures step every picture-unit dot; the fast paths come on for the last two.
    reference_ppu_fast_paths = 0;
    double clocked = measure(image, rez_test::RunMode::clocked, frames);
    double deferred = measure(image, rez_test::RunMode::deferred, frames);
    uint64_t iv_mid = hw_native_interval_cycles;
    double native = measure(image, rez_test::RunMode::native, frames);
    uint64_t iv_cycles = hw_native_interval_cycles - iv_mid;
    reference_ppu_fast_paths = 1;
    double clocked_fast = measure(image, rez_test::RunMode::clocked, frames);
    uint64_t idle0 = hr_idle_bulk_dots, raster0 = hr_raster_span_dots, sprite0 = hr_sprite_span_dots;
    double fast = measure(image, rez_test::RunMode::native, frames);
    uint64_t idle = hr_idle_bulk_dots - idle0, raster = hr_raster_span_dots - raster0;
    uint64_t sprite = hr_sprite_span_dots - sprite0;
    (void)iv_before;
    std::printf("cartridge %s, %u frames per mode\n", path.c_str(), frames);
    std::printf("clocked, sound unit per cycle:        %8.1f frames/s\n", clocked);
    std::printf("deferred sound unit:                  %8.1f frames/s  ratio %.2f\n", deferred,
                clocked > 0 ? deferred / clocked : 0.0);
    std::printf("native intervals + deferred sound:    %8.1f frames/s  ratio %.2f\n", native,
                clocked > 0 ? native / clocked : 0.0);
    std::printf("clocked, picture-unit fast paths:     %8.1f frames/s  ratio %.2f\n", clocked_fast,
                clocked > 0 ? clocked_fast / clocked : 0.0);
    std::printf("  + picture-unit fast paths:          %8.1f frames/s  ratio %.2f  (%.2f x dot by dot)\n", fast,
                clocked > 0 ? fast / clocked : 0.0, native > 0 ? fast / native : 0.0);
    std::printf("fast-path dots: idle_bulk=%llu raster_span=%llu sprite_span=%llu\n", (unsigned long long)idle,
                (unsigned long long)raster, (unsigned long long)sprite);
    std::printf("cycles counted in native intervals:   %llu (%.1f%% of %u frames)\n", (unsigned long long)iv_cycles,
                100.0 * (double)iv_cycles / (29780.5 * (frames + 10)), frames + 10);
    return 0;
}
