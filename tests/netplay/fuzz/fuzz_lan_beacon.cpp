// Beacon datagrams into a listener's table, then every reader of the table.
#include "netplay/lan/vnet_lan_beacon.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static vnet_lan_beacon listener;
    static bool made = false;
    if (!made) {
        memset(&listener, 0, sizeof listener);
        listener.sock = VNET_SOCKET_NONE;
        made = true;
    }
    // The input may hold several datagrams separated by 0xFF bytes; the table persists across
    // inputs, so replacement of full tables is reached too.
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == 0xFF) {
            vnet_lan_beacon_listen_inject(&listener, data + start, i - start);
            // The same datagram from a sender named by its first bytes (per-sender rules).
            uint32_t sender = 0x0A000000u;
            for (size_t k = start; k < i && k < start + 2; k++)
                sender |= (uint32_t)data[k] << (8 * (k - start));
            vnet_lan_beacon_listen_inject_from(&listener, data + start, i - start, sender);
            start = i + 1;
        }
    }
    vnet_lan_beacon_room room;
    const int32_t count = vnet_lan_beacon_count(&listener);
    for (int32_t n = 0; n < count; n++)
        if (vnet_lan_beacon_get(&listener, n, &room)) {
            char endpoint[64];
            vnet_lan_beacon_lookup(&listener, room.id, endpoint, sizeof endpoint);
            char out[512];
            vnet_lan_beacon_format_announce(&room, out, sizeof out);
        }
    char text[80];
    size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
    memcpy(text, data, n);
    text[n] = 0;
    vnet_lan_beacon_private_endpoint(text);
    return 0;
}
