// A save and a load of a game fixture state with every game feature on (weapon cycling, the
// rival character, widescreen, no flicker, co-op in the split view with its meters): the time
// of one rez_state_save and one rez_state_load, as a share of a 60 Hz frame, with the image's
// size and the game sections' bytes. Usage: bench_zv4_state [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(ZV4_ROM)
#include "game/zv4_brak.h"
#include "game/zv4_coop.h"
#include "game/zv4_host.h"
#include "game/zv4_wide.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_session.h"
#include "runtime/rez_state.h"
#include "support/machine_support.h"

namespace {

void frame()
{
    uint8_t pads[2] = {0, 0};
    rez_session_input(pads);
    rez_test::run_frames(1);
    rez_session_frame_end();
}

// The game sections' bytes in an image (the "MOD " chunks whose id begins with "zv4.", less the
// ids).
size_t game_bytes(const uint8_t *image, size_t size)
{
    size_t total = 0;
    for (size_t at = REZ_STATE_HEADER_SIZE; at + 8 <= size;) {
        rez_state_chunk head;
        std::memcpy(&head, image + at, sizeof head);
        if (head.tag == rez_state_tag("END ") || at + 8 + head.length > size)
            break;
        if (head.tag == rez_state_tag("MOD ") && head.length >= REZ_STATE_MOD_ID_BYTES &&
            std::strncmp(reinterpret_cast<const char *>(image + at + 8), "zv4.", 4) == 0)
            total += head.length - REZ_STATE_MOD_ID_BYTES;
        at += 8 + head.length;
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    std::string error;
    rez_test::BootOptions options;
    options.ram_init = 1;
    if (runs <= 0 || !rez_test::boot_file(ZV4_ROM, options, &error)) {
        std::fprintf(stderr, "cannot boot the game fixture: %s\n", error.c_str());
        return 1;
    }
    for (int i = 0; i < 200 && rez_mod_peek(0x60) < 3; i++)
        rez_test::run_frames(1);
    rez_session_start();
    zv4_controls_set(1);
    zv4_brak_set(1, 1, 1);
    zv4_wide_set(1, "16-9");
    zv4_no_flicker_set(1);
    rez_mod_poke(0x0330, 0x80);
    zv4_coop_set(1, 0);
    zv4_coop_view_set(1);
    rez_mod_poke(0x0130, 0x80);
    for (int i = 0; i < 30; i++)
        frame();
    uint8_t *image = nullptr;
    size_t size = 0;
    char msg[256] = "";
    double save_s = 0, load_s = 0;
    for (int r = 0; r < runs; r++) {
        std::free(image);
        image = nullptr;
        const auto a = std::chrono::steady_clock::now();
        if (!rez_state_save(&image, &size, msg, sizeof msg)) {
            std::fprintf(stderr, "save failed: %s\n", msg);
            return 1;
        }
        const auto b = std::chrono::steady_clock::now();
        if (!rez_state_load(image, size, msg, sizeof msg)) {
            std::fprintf(stderr, "load failed: %s\n", msg);
            return 1;
        }
        const auto c = std::chrono::steady_clock::now();
        save_s += std::chrono::duration<double>(b - a).count();
        load_s += std::chrono::duration<double>(c - b).count();
    }
    const double frame_ms = 1000.0 / 60.0;
    const double save_ms = save_s * 1000.0 / runs, load_ms = load_s * 1000.0 / runs;
    std::printf("zv4 state, every feature on: image %zu bytes, game sections %zu bytes\n", size,
                game_bytes(image, size));
    std::printf("save %.3f ms (%.1f%% of a frame), load %.3f ms (%.1f%% of a frame), %d runs\n", save_ms,
                100.0 * save_ms / frame_ms, load_ms, 100.0 * load_ms / frame_ms, runs);
    std::free(image);
    return 0;
}
#else
int main()
{
    std::printf("bench_zv4_state: built without the game fixture\n");
    return 0;
}
#endif
