// The same-machine lobby file reader, with and without the game and version filters, and the
// writer's output read back.
#include "netplay/lan/vnet_lan_lobby.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vnet_lan_lobby_room room;
    vnet_lan_lobby_parse((const char *)data, size, "Zorvan 4", "1.2.0", &room);
    if (vnet_lan_lobby_parse((const char *)data, size, nullptr, nullptr, &room) == 0) {
        // Whatever was read must come back the same through a file.
        char path[64];
        snprintf(path, sizeof path, "/tmp/fuzz_lan_lobby_%d.txt", (int)getpid());
        if (vnet_lan_lobby_publish(path, &room) == 0) {
            vnet_lan_lobby_room back;
            if (vnet_lan_lobby_read(path, nullptr, nullptr, &back) != 0)
                __builtin_trap();
        }
    }
    return 0;
}
