// Time of one full menu render by the runtime UI's software renderer at 256 x 224 and
// 1920 x 1080, and of one frame blend and one flash guard pass at 256 x 240 and 1920 x 1080.
// Prints the median and the fastest of the timed calls in microseconds (the fastest is the
// figure least disturbed by other work on the machine). Usage: bench_runtime_ui [iterations]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// Times call(i) for i = 0 .. iterations - 1, with prepare(i) (untimed) before each.
void report(const char *what, int w, int h, int iterations, const std::function<void(int)> &prepare,
            const std::function<void(int)> &call)
{
    std::vector<double> times;
    for (int i = 0; i < iterations; i++) {
        prepare(i);
        double start = now_us();
        call(i);
        times.push_back(now_us() - start);
    }
    std::sort(times.begin(), times.end());
    std::printf("%-12s %4dx%-4d  median %8.1f us  fastest %8.1f us\n", what, w, h, times[times.size() / 2], times[0]);
}

} // namespace

int main(int argc, char **argv)
{
    int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
    if (iterations < 2)
        iterations = 2;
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
        report(
            "menu render", s[0], s[1], iterations, [&](int) { ui->status_time = 100; },
            [&](int) { vorel_runtime_ui_render_argb8888(ui, pixels.data(), s[0], s[1], s[0] * 4); });
    }
    vorel_runtime_ui_destroy(ui);

    const int picture_sizes[2][2] = {{256, 240}, {1920, 1080}};
    for (auto &s : picture_sizes) {
        size_t n = (size_t)s[0] * s[1];
        std::vector<uint32_t> p(n);
        // Alternating black and white: every picture blends, and the guard limits every white one.
        auto fill = [&](int i) { std::fill(p.begin(), p.end(), i & 1 ? 0xFF000000u : 0xFFFFFFFFu); };
        VorelFrameBlend *blend = vorel_frame_blend_create();
        report("frame blend", s[0], s[1], iterations, fill,
               [&](int) { vorel_frame_blend_apply(blend, p.data(), s[0], s[1], s[0] * 4); });
        VorelFlashGuard *guard = vorel_flash_guard_create();
        report("flash guard", s[0], s[1], iterations, fill,
               [&](int) { vorel_flash_guard_apply(guard, p.data(), s[0], s[1], s[0] * 4); });
        VorelFlashGuardStats stats;
        vorel_flash_guard_get_stats(guard, &stats);
        std::printf("             (flash guard limited %llu of %llu pictures)\n", (unsigned long long)stats.limited,
                    (unsigned long long)stats.frames);
        vorel_frame_blend_destroy(blend);
        vorel_flash_guard_destroy(guard);
    }
    return 0;
}
