// Benchmark: an 8 MiB state image from a host session to a guest session over loopback UDP
// in one process, once with both sides pumped 60 times a second (as the game's boot barrier
// and frame loop would) and once unpaced (pumped back to back). Prints the time until the
// guest holds the checked image, and MB/s, for three runs of each.
#include "net/link/vnet_platform.h"
#include "net/link/vnet_session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

void sample(uint32_t, vnet_input_row *out, void *) { memset(out, 0, sizeof *out); }
void publish(uint32_t, const vnet_input_row *, int, void *) {}

vnet_session *make(uint8_t slot)
{
    vnet_session_config c{};
    c.seat_count = 2;
    c.local_slot = slot;
    c.input_delay = 2;
    c.input_redundancy = 3;
    c.session_id = 0xBE4C0001u;
    c.magic = VNET_DEFAULT_MAGIC;
    vnet_session_host h{};
    h.sample_local = sample;
    h.publish = publish;
    return vnet_session_create(&c, &h);
}

// One transfer; returns ms until the guest holds the image, or -1.
double run(bool paced, const std::vector<uint8_t> &image)
{
    vnet_session *host = make(0), *guest = make(1);
    if (!host || !guest || vnet_session_start_lan(host, "127.0.0.1:0", nullptr) != 0)
        return -1;
    uint16_t port = 0;
    vnet_session_local_address(host, nullptr, &port);
    std::string peer = "127.0.0.1:" + std::to_string(port);
    if (vnet_session_start_lan(guest, "127.0.0.1:0", peer.c_str()) != 0)
        return -1;
    for (int i = 0; i < 2000 && !(vnet_session_is_running(host) && vnet_session_is_running(guest)); ++i) {
        vnet_session_pump(guest);
        vnet_session_pump(host);
        vnet_os_sleep_micros(1000);
    }
    double ms = -1;
    uint64_t t0 = vnet_os_monotonic_ms();
    if (vnet_session_state_begin(host, 0, 0, image.data(), (uint32_t)image.size()) == 0) {
        const uint8_t *data = nullptr;
        uint32_t size = 0;
        uint64_t next = vnet_os_monotonic_ms() * 1000;
        while (vnet_os_monotonic_ms() - t0 < 120000) {
            vnet_session_pump(guest);
            vnet_session_pump(host);
            if (vnet_session_state_take_ready(guest, nullptr, nullptr, &data, &size)) {
                ms = (double)(vnet_os_monotonic_ms() - t0);
                if (size != image.size() || memcmp(data, image.data(), size) != 0)
                    ms = -1;
                break;
            }
            if (paced) {
                next += 16667;
                uint64_t now = vnet_os_monotonic_ms() * 1000;
                if (next > now)
                    vnet_os_sleep_micros(next - now);
            }
        }
    }
    vnet_session_destroy(host);
    vnet_session_destroy(guest);
    return ms;
}

} // namespace

int main()
{
    for (const char *k : {"VNET_SIM_LATENCY_MS", "VNET_SIM_LOSS_PCT", "VNET_SIM_JITTER_MS"})
        unsetenv(k);
    std::vector<uint8_t> image(VNET_STATE_MAX_SIZE);
    if (vnet_os_random_bytes(image.data(), image.size()) != 0)
        return 1;
    // The sender's progress lines go to standard error; the figures go to standard output.
    for (bool paced : {true, false}) {
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            double ms = run(paced, image);
            if (ms < 0) {
                printf("%s run %d: failed\n", paced ? "60 pumps/s" : "unpaced", i + 1);
                return 1;
            }
            times.push_back(ms);
            printf("%s run %d: %.0f ms, %.2f MB/s\n", paced ? "60 pumps/s" : "unpaced", i + 1, ms,
                   ms > 0 ? image.size() / 1e6 / (ms / 1000.0) : 0.0);
        }
        std::sort(times.begin(), times.end());
        printf("%s 8 MiB transfer: median %.0f ms, %.2f MB/s\n", paced ? "60 pumps/s" : "unpaced", times[1],
               times[1] > 0 ? image.size() / 1e6 / (times[1] / 1000.0) : 0.0);
    }
    return 0;
}
