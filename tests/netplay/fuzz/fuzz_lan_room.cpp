// The four-seat room's datagram reader, on a host room and on a guest room. The input is a
// series of chunks: a flags byte, a 16-bit length and the datagram. Flags choose the room and
// may stamp the room's own ids into the header and reseal the checksum, so that the fuzzer
// reaches the paths behind the id checks. Rooms live on 127.0.0.1; the "sender" is
// 127.0.0.1:9, so any answer goes to the discard port of this machine.
#include "netplay/lan/vnet_lan_room.h"

#include "net/link/vnet_protocol.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vnet_lan_room_info info;
    memset(&info, 0, sizeof info);
    snprintf(info.game, sizeof info.game, "Zorvan 4");
    snprintf(info.version, sizeof info.version, "1.2.0");
    snprintf(info.endpoint, sizeof info.endpoint, "10.0.0.1:7777");
    snprintf(info.members[0].name, sizeof info.members[0].name, "Host");
    info.seats = 4;
    info.delay = 2;
    info.prediction = 4;
    vnet_lan_room *host = nullptr, *guest = nullptr;
    if (vnet_lan_room_host_open(&host, "127.0.0.1:0", &info, "") != 0)
        return 0;
    if (vnet_lan_room_guest_open(&guest, "127.0.0.1:0", "127.0.0.1:9", "Zorvan 4", "1.2.0", "", "Bo", 4) != 0) {
        vnet_lan_room_close(&host);
        return 0;
    }
    const vnet_sockaddr from = vnet_sockaddr_ipv4(0x7F000001, 9);
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        size_t len = (size_t)data[at + 1] | (size_t)data[at + 2] << 8;
        at += 3;
        if (len > size - at)
            len = size - at;
        uint8_t d[4096];
        memcpy(d, data + at, len);
        at += len;
        vnet_lan_room *target = (flags & 1) ? guest : host;
        if (len >= VNET_LAN_ROOM_HEADER) {
            if (flags & 2)
                put32(d + 16, vnet_lan_room_member_id(guest));
            if (flags & 4)
                put32(d + 12, vnet_lan_room_state(target)->room_id);
            if (flags & 8) {
                put32(d + 32, 0);
                put32(d + 32, vnet_proto_checksum(d, len));
            }
        }
        vnet_lan_room_receive(target, d, len, &from);
        if (flags & 16)
            vnet_lan_room_set_ready(target, flags & 32);
        if (flags & 64)
            vnet_lan_room_move(target, flags & 3, (flags >> 2) & 3);
        if (flags & 128)
            vnet_lan_room_start(target);
        // The host's record stays valid whatever it hears.
        if (vnet_lan_room_is_host(target) && vnet_lan_room_pump(target) >= 0 &&
            !vnet_lan_room_info_valid(vnet_lan_room_state(target)))
            __builtin_trap();
        vnet_lan_room_chat chat;
        while (vnet_lan_room_take_chat(target, &chat)) {
        }
    }
    vnet_lan_room_close(&guest);
    vnet_lan_room_close(&host);
    return 0;
}
