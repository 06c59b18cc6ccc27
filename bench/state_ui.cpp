// Time of one rewind capture (the host's state made into a fresh buffer, then kept in the
// snapshot ring with its thumbnail, as the window loop does every `interval` frames) and of
// one live-thumbnail update (rez_state_ui_picture) at 256 x 240. Captures are timed twice: with
// a copied buffer of a chosen size, and, when the stand-in cartridge boots, with the machine's
// own save state (rez_state_save). Prints the median and the fastest of the timed calls in
// microseconds.
// Usage: bench_state_ui [iterations] [state bytes]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "platform/pl_clock.h"
#include "platform/pl_file.h"
#include "runtime/rez_run.h"
#include "runtime/rez_state.h"
#include "ui/rez_state_ui.h"
#include "ui/rez_ui_host.h"

namespace {

size_t s_state_bytes = 403036; // the stand-in's save state in the window program
std::vector<uint8_t> s_machine;
long s_frame;

int save_state(uint8_t **image, size_t *size, char *, size_t)
{
    *image = (uint8_t *)malloc(s_state_bytes);
    if (!*image)
        return 0;
    memcpy(*image, s_machine.data(), s_state_bytes);
    *size = s_state_bytes;
    return 1;
}

int restore_state(const uint8_t *, size_t, char *, size_t) { return 1; }
int32_t frames_done() { return (int32_t)s_frame; }

double now_us() { return (double)pl_clock_now() * 1e6 / (double)pl_clock_frequency(); }

void report(const char *what, int iterations, const std::function<void(int)> &call)
{
    std::vector<double> times;
    for (int i = 0; i < iterations; i++) {
        double start = now_us();
        call(i);
        times.push_back(now_us() - start);
    }
    std::sort(times.begin(), times.end());
    std::printf("%-28s median %8.1f us  fastest %8.1f us\n", what, times[times.size() / 2], times[0]);
}

// Boots the stand-in cartridge; false when it is not there.
bool boot_standin()
{
#ifdef REZ_STANDIN_ROM
    uint8_t *image = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(REZ_STANDIN_ROM, 1, 1u << 24, &image, &size) != PL_FILE_READ_OK)
        return false;
    char msg[256];
    int ok = rez_load_ines_msg(image, size, msg, sizeof msg);
    free(image);
    if (!ok)
        return false;
    rez_power_on(0);
    rez_run_power_on();
    return true;
#else
    return false;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    int iterations = argc > 1 ? std::atoi(argv[1]) : 500;
    if (iterations < 2)
        iterations = 2;
    if (argc > 2 && std::atol(argv[2]) > 0)
        s_state_bytes = (size_t)std::atol(argv[2]);
    s_machine.resize(s_state_bytes);
    for (size_t i = 0; i < s_machine.size(); i++)
        s_machine[i] = (uint8_t)(i * 131u);
    std::vector<uint32_t> picture(256 * 240);
    for (size_t i = 0; i < picture.size(); i++)
        picture[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);

    rez_ui_host host{};
    host.save_state = save_state;
    host.restore_state = restore_state;
    host.frames_done = frames_done;
    host.frame_seconds = 1.0 / 60.0;
    rez_state_ui_configure(1, 100, 1);
    rez_state_ui_init(nullptr, &host);
    report("live thumbnail 256x240", iterations, [&](int) { rez_state_ui_picture(picture.data(), 256, 240); });
    char what[64];
    std::snprintf(what, sizeof what, "rewind capture %zu B", s_state_bytes);
    report(what, iterations, [&](int i) {
        s_frame = i + 1;
        rez_state_ui_frame(s_frame);
    });
    std::printf("history entries kept: %zu\n", rez_state_ui_history_count());
    if (boot_standin()) {
        rez_state_ui_reset();
        host.save_state = rez_state_save;
        rez_state_ui_init(nullptr, &host);
        uint8_t *image = nullptr;
        size_t size = 0;
        char msg[256];
        if (rez_state_save(&image, &size, msg, sizeof msg)) {
            free(image);
            std::snprintf(what, sizeof what, "rewind capture machine %zu B", size);
            report(what, iterations, [&](int i) {
                s_frame = iterations + i + 1;
                rez_state_ui_frame(s_frame);
            });
        }
    }
    rez_state_ui_shutdown();
    return 0;
}
