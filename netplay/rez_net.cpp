// The host program's start and shut-down of netplay (see netplay/rez_net.h).
#include "netplay/rez_net.h"

#include <cstdio>
#include <cstring>

#include "core/hw_machine.h"
#include "core/hw_native_wait.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "netplay/nes_netplay_identity.h"
#include "netplay/nes_netplay_internal.h"
#include "netplay/rez_rb_state.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

// Brings the netplay layer up for one match and takes it down again. The start clears what an
// earlier match published even when netplay is off, then registers input and keys and identifies
// the cartridge before nes_netplay_start opens the match. The shut-down reads the final state and
// the counters before it closes the session, and its closing steps run with or without a match.
int rez_net_start(const nes_netplay_config *cfg, const char *rom_path)
{
    nes_netplay_clear_published();
    if (!cfg || !cfg->enabled)
        return 0;
    nes_netplay_register_input_contract();
    nes_runner_register_session_keys();
    if (!nes_netplay_identity_set_rom_file(rom_path)) {
        std::fprintf(stderr, "nes_netplay: cannot identify the cartridge image %s\n", rom_path ? rom_path : "(none)");
        return -1;
    }
    // An image cached before the match would otherwise be served as the match's first state.
    nes_rb_state_invalidate();
    return nes_netplay_start(cfg);
}

void rez_net_shutdown()
{
    if (nes_netplay_active() && g_netplay.active) {
        char path[4096];
        if (pl_os_env("NES_NET_FINAL_STATE", path, sizeof path)) {
            size_t length = 0;
            const uint8_t *image = nes_rb_state_image(&length);
            if (!image || !pl_file_replace(path, image, length)) {
                std::fprintf(stderr, "[cycle rollback] cannot write final state %s\n", path);
            } else {
                uint32_t d[4];
                // No frame has run since the write, so the digests belong to the same cached image
                // that went into the file.
                nes_rb_state_digest(d);
                std::fprintf(stderr, "NET_FINAL_STATE bytes=%zu master=%08x cpu_wram=%08x ppu=%08x apu_io_mods=%08x\n",
                             length, d[0], d[1], d[2], d[3]);
            }
        }
        nes_netplay_log_summary();
        std::fprintf(stderr, "NET_NATIVE_INTERVALS cycles=%llu spans=%llu\n",
                     (unsigned long long)hw_native_interval_cycles, (unsigned long long)hw_native_interval_spans);
    }
    nes_netplay_shutdown();
    nes_netplay_clear_published();
    rez_picture_unobserved(2, 0);
    rez_audio_output_unobserved(2, false);
    rez_apu_operation_select(rez_apu_operation_available());
    rez_native_wait_select(rez_native_wait_available());
}
