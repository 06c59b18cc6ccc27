// Frames per second of one cartridge on the reference picture unit and on the native span
// renderer, in one process, with every cycle clocked and then with native intervals open;
// prints the figures and the native-to-reference ratios. Usage:
// bench_ppu_span [cartridge.nes] [frames]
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

// Boots the image with the chosen picture unit and runs `frames` frames in the mode; returns
// frames per second of host time.
double measure(const std::vector<uint8_t> &image, bool native_ppu, rez_test::RunMode mode, unsigned frames)
{
    char msg[256];
    if (!rez_load_ines_msg(image.data(), image.size(), msg, sizeof msg)) {
        std::fprintf(stderr, "bench_ppu_span: %s\n", msg);
        std::exit(2);
    }
    ppu_native_enabled = native_ppu ? 1 : 0;
    rez_power_on(0);
    ppu_native_enabled = 1;
    rez_run_power_on();
    rez_audio_enable(48000);
    rez_test::select_mode(mode);
    int16_t samples[4096];
    for (unsigned f = 0; f < 10; f++) // warm-up
        rez_test::run_frame(mode);
    const uint64_t t0 = pl_clock_now();
    for (unsigned f = 0; f < frames; f++) {
        rez_test::run_frame(mode);
        while (rez_audio_read(samples, 4096) == 4096) {
        }
    }
    const uint64_t us = pl_clock_ticks_to_us(pl_clock_now() - t0);
    return us ? frames * 1e6 / (double)us : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string path = argc > 1 ? argv[1] : std::string(REZ_FIXTURES_DIR) + "/demo.nes";
    unsigned frames = argc > 2 ? (unsigned)std::strtoul(argv[2], nullptr, 10) : 600;
    if (frames == 0)
        frames = 600;
    std::vector<uint8_t> image;
    if (!read_file(path.c_str(), image)) {
        std::fprintf(stderr, "bench_ppu_span: cannot read %s\n", path.c_str());
        return 2;
    }
    const double ref = measure(image, false, rez_test::RunMode::deferred, frames);
    const uint64_t spans0 = pn_hr_spans, services0 = pn_hr_services;
    const double nat = measure(image, true, rez_test::RunMode::deferred, frames);
    const uint64_t spans = pn_hr_spans - spans0, services = pn_hr_services - services0;
    const double ref_iv = measure(image, false, rez_test::RunMode::native, frames);
    const double nat_iv = measure(image, true, rez_test::RunMode::native, frames);
    std::printf("cartridge %s, %u frames per run\n", path.c_str(), frames);
    std::printf("reference picture unit, clocked:      %8.1f frames/s\n", ref);
    std::printf("native span renderer, clocked:        %8.1f frames/s  ratio %.2f\n", nat, ref > 0 ? nat / ref : 0.0);
    std::printf("reference picture unit, intervals:    %8.1f frames/s\n", ref_iv);
    std::printf("native span renderer, intervals:      %8.1f frames/s  ratio %.2f\n", nat_iv,
                ref_iv > 0 ? nat_iv / ref_iv : 0.0);
    std::printf("native renderer per frame:            %.1f line spans, %.1f services\n", (double)spans / (frames + 10),
                (double)services / (frames + 10));
    return 0;
}
