// libFuzzer target over the boot barrier's record checks: a capability record as a host reads
// it from a guest, and a boot record as every peer applies it. The first input byte chooses the
// record; its bit 1 patches the build and ROM digests (and, for a boot record, the profile
// identity and the seat records) with this peer's, so that the fuzzer reaches the later checks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "netplay/nes_netplay.h"
#include "netplay/nes_netplay_identity.h"
#include "netplay/nes_netplay_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> record(data + 1, data + size);
    g_netplay = nes_netplay_state{};
    g_netplay.seats = 2;
    g_netplay.slot = (mode & 4) ? 1 : 0;
    g_netplay.spectator = (mode & 8) ? 1 : 0;
    g_netplay.local_players = 1;
    g_netplay.active = 1;
    if (!(mode & 1)) {
        if ((mode & 2) && record.size() >= NES_NET_CAPS_SIZE) {
            nes_netplay_caps own;
            nes_netplay_build_caps(&own);
            std::memcpy(record.data() + 32, own.build_sha256, 64);
        }
        nes_netplay_caps_acceptable(record.data(), record.size());
        return 0;
    }
    if ((mode & 2) && record.size() >= NES_NET_BOOT_HEADER_SIZE) {
        nes_netplay_bootstrap head;
        std::memcpy(&head, record.data(), sizeof head);
        nes_netplay_caps own;
        nes_netplay_build_caps(&own);
        for (int s = 0; s < 4; s++)
            std::memcpy(head.caps[s].build_sha256, own.build_sha256, 64);
        const size_t n = head.text_length;
        if (n >= 1 && n <= record.size() - NES_NET_BOOT_HEADER_SIZE) {
            std::vector<char> text(record.begin() + NES_NET_BOOT_HEADER_SIZE,
                                   record.begin() + NES_NET_BOOT_HEADER_SIZE + n);
            text.back() = 0;
            nes_netplay_profile_identity(text.data(), head.profile, head.identity);
        }
        std::memcpy(record.data(), &head, sizeof head);
    }
    nes_netplay_apply_bootstrap(record.data(), record.size());
    g_netplay = nes_netplay_state{};
    return 0;
}
