// The game's own picture: the time of one compositor call at 864 x 240 with a full sprite page
// (64 sprites) and a full actor table (1,512 captured sprites), in the margin mode (widescreen)
// and with no flicker; then the game fixture's frame time with widescreen, no flicker and co-op
// on against all off (the zv4_fixture program headless, processor time of a long run less a
// short one, best of 3). Usage: bench_zv4_view [FRAMES]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(ZV4_ROM) && defined(ZV4_FIXTURE)
#include "core/hw_machine.h"
#include "game/zv4_host.h"
#include "game/zv4_view.h"
#include "game/zv4_wide.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_session.h"
#include "support/machine_support.h"

namespace {

void frame()
{
    uint8_t pads[2] = {0, 0};
    rez_session_input(pads);
    rez_test::run_frames(1);
    rez_session_frame_end();
}

double children_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec +
           ((double)usage.ru_utime.tv_usec + (double)usage.ru_stime.tv_usec) * 1e-6;
}

double run(const std::string &command)
{
    const double start = children_seconds();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return children_seconds() - start;
}

// Fills the picture: fifteen objects of 63 sprites on the screen (the game's page fills), then
// the actor hook called until the table holds 1,512 entries, latched.
void fill_picture()
{
    for (int s = 9; s < 24; s++) {
        rez_mod_poke((uint16_t)(0x0300 + s), 11);
        rez_mod_poke((uint16_t)(0x0348 + s), 0);
        rez_mod_poke((uint16_t)(0x0330 + s), (uint8_t)(8 * (s - 9)));
        rez_mod_poke((uint16_t)(0x0378 + s), (uint8_t)(20 + 8 * (s - 9)));
    }
    rez_mod_poke(0x013B, 8); // rain
    rez_mod_poke(0x0145, 0);
    for (int i = 0; i < 3; i++)
        frame();
    nes_mod_function_entry_fn actor = nullptr;
    for (unsigned i = 0; i < nes_mod_function_hook_count(); i++) {
        const char *name = nullptr;
        nes_mod_function_entry_fn fn = nullptr;
        nes_mod_function_hook_at(i, &name, nullptr, nullptr, &fn);
        if (std::string(name) == "zv4.wide.actor")
            actor = fn;
    }
    rez_mod_cpu_regs regs;
    rez_mod_regs(&regs);
    regs.x = 9;
    rez_mod_set_regs(&regs);
    for (int i = 0; i < 40 && zv4_wide_state_record()->build.count < ZV4_WIDE_ENTRIES; i++)
        actor(0xDB72);
    zv4_wide_latch();
}

void time_render(const char *label)
{
    static uint32_t canvas[864 * 240];
    const uint32_t *native = rez_frame_argb();
    int composed = 0;
    const int rounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++)
        composed += zv4_view_render(canvas, 864, 240, 0, native, nullptr);
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds;
    std::printf("render 864x240, %-26s %8.1f us per picture (%d entries, %d of %d composed)\n", label, us,
                (int)zv4_wide_state_record()->frame.count, composed, rounds);
}

} // namespace

int main(int argc, char **argv)
{
    std::string error;
    rez_test::BootOptions options;
    options.ram_init = 1;
    if (!rez_test::boot_file(ZV4_ROM, options, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (int i = 0; i < 200 && rez_mod_peek(0x60) < 3; i++)
        rez_test::run_frames(1);
    rez_session_start();
    rez_mod_poke(0x2D, 15); // a room of 16 screens: the widescreen geometry holds
    zv4_wide_set(1, "32-9");
    fill_picture();
    time_render("widescreen (margin mode)");
    zv4_no_flicker_set(1);
    fill_picture();
    time_render("widescreen and no flicker");

    const long frames = argc > 1 ? std::atol(argv[1]) : 3000;
    const long short_run = 200;
    if (frames <= short_run) {
        std::fprintf(stderr, "FRAMES must be above %ld\n", short_run);
        return 2;
    }
    const std::string program = std::string("'") + ZV4_FIXTURE + "' '" + ZV4_ROM + "' --no-save";
    const struct {
        const char *label, *options;
    } modes[] = {{"all off", ""}, {"wide+noflicker+co-op", " --wide on --aspect 32-9 --no-flicker on --coop on"}};
    for (const auto &m : modes) {
        double best = 1e30;
        for (int round = 0; round < 3; round++) {
            const double t = run(program + m.options + " --frames " + std::to_string(frames) + " > /dev/null") -
                             run(program + m.options + " --frames " + std::to_string(short_run) + " > /dev/null");
            best = t < best ? t : best;
        }
        std::printf("fixture frame, %-22s %8.2f us per frame (%ld frames, best of 3, processor time)\n", m.label,
                    best * 1e6 / (double)(frames - short_run), frames - short_run);
    }
    return 0;
}
#else
int main()
{
    std::puts("bench_zv4_view: the game fixture was not built");
    return 0;
}
#endif
