// What rollback costs on the translated stand-in: the rollback state image (save with its four
// digests, load, digest alone; microseconds p50 and p99; image bytes), frames re-simulated per
// second with picture and sound unobserved (load the snapshot 8 ticks back, re-run 8, again and
// again), and the worst episode of P = 6 and P = 16 predicted ticks, (P + 1) x replay + load,
// against the 16.64 ms of one frame. Prints figures only.
//   bench_netplay_rollback [rounds]   (default 300)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "netplay/rez_rb_state.h"
#include "platform/pl_clock.h"
#include "translator/translated_run.h"

namespace {

double us_since(uint64_t start) { return (double)pl_clock_ticks_to_us(pl_clock_now() - start); }

void pct(std::vector<float> v, double *p50, double *p99) { nes_rb_percentiles(v.data(), v.size(), p50, p99); }

} // namespace

int main(int argc, char **argv)
{
    const unsigned rounds =
        argc > 1 && std::strtoul(argv[1], nullptr, 10) ? (unsigned)std::strtoul(argv[1], nullptr, 10) : 300;
    std::ifstream in(REZ_STANDIN_ROM, std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (rom.empty() || !rez_translated::boot(rom, &error)) {
        std::fprintf(stderr, "bench_netplay_rollback: cannot boot %s %s\n", REZ_STANDIN_ROM, error.c_str());
        return 2;
    }
    rez_audio_enable(48000);
    rez_translated::Counters counters;
    std::vector<int16_t> drain(4096);
    auto frame = [&](unsigned f) {
        rez_set_controller(0, rez_translated::scripted_pad(f));
        rez_translated::run_frame(true, counters);
        while (rez_audio_read(drain.data(), (unsigned)drain.size()) > 0) {
        }
        nes_rb_state_invalidate();
    };
    for (unsigned f = 1; f <= 300; f++)
        frame(f);

    // Save (with digests), load and digest alone.
    std::vector<float> save_us, load_us, digest_us;
    size_t bytes = 0;
    std::vector<uint8_t> image;
    for (unsigned i = 0; i < rounds; i++) {
        frame(300 + i);
        uint64_t t = pl_clock_now();
        const uint8_t *p = nes_rb_state_image(&bytes);
        save_us.push_back((float)us_since(t));
        image.assign(p, p + bytes);
        uint32_t d[4];
        t = pl_clock_now();
        nes_rb_digest_image(image.data(), image.size(), d);
        digest_us.push_back((float)us_since(t));
        t = pl_clock_now();
        nes_rb_state_load(image.data(), image.size());
        load_us.push_back((float)us_since(t));
    }
    double s50, s99, l50, l99, d50, d99;
    pct(save_us, &s50, &s99);
    pct(load_us, &l50, &l99);
    pct(digest_us, &d50, &d99);
    std::printf("state image: %zu bytes; save+digests p50 %.1f us p99 %.1f us; load p50 %.1f us p99 %.1f us; "
                "digest alone p50 %.1f us p99 %.1f us\n",
                bytes, s50, s99, l50, l99, d50, d99);

    // Re-simulation: load the snapshot 8 ticks back and run 8 ticks unobserved, repeatedly.
    rez_picture_unobserved(2, 1);
    rez_audio_output_unobserved(2, true);
    unsigned f = 1000;
    std::vector<uint8_t> snap;
    const uint8_t *p = nes_rb_state_image(&bytes);
    snap.assign(p, p + bytes);
    uint64_t start = pl_clock_now();
    unsigned resim = 0;
    std::vector<float> replay_us;
    for (unsigned r = 0; r < rounds; r++) {
        nes_rb_state_load(snap.data(), snap.size());
        for (unsigned k = 0; k < 8; k++) {
            const uint64_t t = pl_clock_now();
            frame(f + k);
            replay_us.push_back((float)us_since(t));
            resim++;
        }
    }
    const double secs = us_since(start) / 1e6;
    rez_picture_unobserved(2, 0);
    rez_audio_output_unobserved(2, false);
    double r50, r99;
    pct(replay_us, &r50, &r99);
    std::printf("re-simulation: %.0f frames/s unobserved (8 ticks after a load, %u rounds); one tick p50 %.1f us "
                "p99 %.1f us\n",
                secs > 0 ? resim / secs : 0.0, rounds, r50, r99);
    for (int P : {6, 16}) {
        const double worst = (P + 1) * r99 + l99;
        const double typical = (P + 1) * r50 + l50;
        std::printf("episode P=%d: (P+1) x replay + load = %.2f ms typical, %.2f ms at p99, against 16.64 ms\n", P,
                    typical / 1000.0, worst / 1000.0);
    }
    return 0;
}
