// Time of one full menu render by the runtime UI's software renderer at 256 x 224 and
// 1920 x 1080, and of one frame blend and one flash guard pass at 256 x 240 and 1920 x 1080.
// Prints microseconds per call. Usage: bench_runtime_ui [iterations]
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/pl_clock.h"
#include "ui/vorel_flash_guard.h"
#include "ui/vorel_frame_blend.h"
#include "ui/vorel_runtime_settings.h"
#include "ui/vorel_runtime_ui.h"

namespace {

int get(void *, const VorelRuntimeUiItem *, int *value)
{
    *value = 1;
    return 1;
}

double now_us() { return (double)pl_clock_now() * 1e6 / (double)pl_clock_frequency(); }

}  // namespace

int main(int argc, char **argv)
{
    int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
    if (iterations < 1)
        iterations = 1;
    VorelRuntimeUiStandardDesc d = {};
    d.base.title = "Zorvan 4";
    d.base.subtitle = "NES";
    d.base.get = get;
    d.base.system = "nes";
    d.flags = 0x3FFFFF;
    d.view_modes = 6;
    VorelRuntimeUi *ui = vorel_runtime_ui_create_standard(&d);
    if (!ui)
        return 1;
    vorel_runtime_ui_open_section(ui, "System");
    vorel_runtime_ui_set_toast(ui, "Saved", "Slot 3\nFrame 1234");
    const int menu_sizes[2][2] = {{256, 224}, {1920, 1080}};
    for (auto &s : menu_sizes) {
        std::vector<uint32_t> pixels((size_t)s[0] * s[1], 0xFF102030u);
        double start = now_us();
        for (int i = 0; i < iterations; i++) {
            ui->status_time = 100;  // keep the status line drawn
            vorel_runtime_ui_render_argb8888(ui, pixels.data(), s[0], s[1], s[0] * 4);
        }
        std::printf("menu render %dx%d: %.1f us\n", s[0], s[1], (now_us() - start) / iterations);
    }
    vorel_runtime_ui_destroy(ui);

    const int picture_sizes[2][2] = {{256, 240}, {1920, 1080}};
    for (auto &s : picture_sizes) {
        size_t n = (size_t)s[0] * s[1];
        std::vector<uint32_t> a(n, 0xFF000000u), b(n, 0xFFFFFFFFu);
        VorelFrameBlend *blend = vorel_frame_blend_create();
        VorelFlashGuard *guard = vorel_flash_guard_create();
        double start = now_us();
        for (int i = 0; i < iterations; i++)
            vorel_frame_blend_apply(blend, (i & 1 ? a : b).data(), s[0], s[1], s[0] * 4);
        std::printf("frame blend %dx%d: %.1f us\n", s[0], s[1], (now_us() - start) / iterations);
        // Alternating black and white keeps the guard limiting every other picture.
        start = now_us();
        for (int i = 0; i < iterations; i++) {
            std::vector<uint32_t> &p = i & 1 ? a : b;
            std::fill(p.begin(), p.end(), i & 1 ? 0xFF000000u : 0xFFFFFFFFu);
            vorel_flash_guard_apply(guard, p.data(), s[0], s[1], s[0] * 4);
        }
        double guard_us = (now_us() - start) / iterations;
        // The refill of the picture is not the guard's: time it alone and subtract it.
        start = now_us();
        for (int i = 0; i < iterations; i++) {
            std::vector<uint32_t> &p = i & 1 ? a : b;
            std::fill(p.begin(), p.end(), i & 1 ? 0xFF000000u : 0xFFFFFFFFu);
        }
        guard_us -= (now_us() - start) / iterations;
        VorelFlashGuardStats stats;
        vorel_flash_guard_get_stats(guard, &stats);
        std::printf("flash guard %dx%d: %.1f us (%llu of %llu limited)\n", s[0], s[1], guard_us,
                    (unsigned long long)stats.limited, (unsigned long long)stats.frames);
        vorel_frame_blend_destroy(blend);
        vorel_flash_guard_destroy(guard);
    }
    return 0;
}
