// The VNETDJ1 readers: the host's (joins, pings, chat, leave) and the guest's while joining and
// once joined. Sockets are absent, so answers are formed but not sent.
#include "netplay/lan/vnet_lan_direct.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

// Feeds one datagram to either the host's or the guest's receive function, then drains the chat
// lines it queued and traps if a line or the room's input delay is out of bounds. Both sides are
// built from zero on each run, so no state carries over between inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The low two bits choose the side: 0 is the host, 1 a guest still joining, 2 and 3 a guest
    // past joining.
    const uint8_t mode = data[0];
    data++;
    size--;
    vnet_lan_lobby_room room;
    memset(&room, 0, sizeof room);
    snprintf(room.game, sizeof room.game, "Zorvan 4");
    snprintf(room.version, sizeof room.version, "1.2.0");
    snprintf(room.endpoint, sizeof room.endpoint, "10.0.0.1:7777");
    int32_t rtt = -1;
    if ((mode & 3) == 0) {
        vnet_lan_direct_host host;
        memset(&host, 0, sizeof host);
        host.sock = VNET_SOCKET_NONE;
        vnet_sockaddr from = vnet_sockaddr_ipv4(0x0A000002, 5000);
        if (mode & 4) {
            host.seated = 1;
            // The seated guest gets the sender's own address, so the datagram counts as coming
            // from Bo and not from a stranger.
            host.guest_addr = from;
            snprintf(room.guest_name, sizeof room.guest_name, "Bo");
        }
        vnet_lan_direct_host_receive(&host, &room, data, size, &from, &rtt);
        vnet_lan_direct_chat_line line;
        while (vnet_lan_direct_host_take_chat(&host, &line))
            if (strlen(line.text) > 255)
                __builtin_trap();
    } else {
        vnet_lan_direct_guest guest;
        memset(&guest, 0, sizeof guest);
        guest.sock = VNET_SOCKET_NONE;
        guest.joining = (mode & 3) == 1;
        snprintf(guest.game, sizeof guest.game, "Zorvan 4");
        vnet_lan_direct_guest_receive(&guest, &room, data, size, &rtt);
        vnet_lan_direct_chat_line line;
        while (vnet_lan_direct_guest_take_chat(&guest, &line))
            if (strlen(line.text) > 255)
                __builtin_trap();
    }
    // Zero means no delay was set; otherwise 2 to 20 is accepted.
    if (room.input_delay && (room.input_delay < 2 || room.input_delay > 20))
        __builtin_trap();
    return 0;
}
