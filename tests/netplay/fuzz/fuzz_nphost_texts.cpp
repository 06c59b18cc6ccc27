// The netplay host's readers of texts from other copies: the four-seat room file, a LAN room's
// mod set turned into match caps and plan rows, and the mod-set wire and line forms (the
// line form read back must give the same wire form).
#include "netplay/vorel_netplay_host_internal.h"

#include <stdint.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VorelLauncherCNetplayRoom row;
    if (nph_room4_file_row((const char *)data, size, "Zorvan 4", "1.2.0", &row) &&
        (row.seats < 2 || row.seats > 4 || row.players < 1 || row.players > row.seats || !memchr(row.id, 0, 40)))
        __builtin_trap();

    vnet_lan_lobby_room room;
    memset(&room, 0, sizeof room);
    memcpy(room.mod_set, data, size < sizeof room.mod_set ? size : sizeof room.mod_set);
    room.mod_set[sizeof room.mod_set - 1] = 0;
    static vnet_match_caps caps;
    nph_caps_from_lan_room(room, &caps);
    if (caps.mod_plan_count < 0 || caps.mod_plan_count > VNET_LOBBY_MAX_PKGS)
        __builtin_trap();

    char text[1100];
    size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
    memcpy(text, data, n);
    text[n] = 0;
    char lines[1024], wire[1100], again[1100];
    // (A carriage return ends a line of the line form but not an entry of the wire form.)
    if (vorel_netplay_mod_set_from_wire(text, lines, sizeof lines) >= 0 && !strchr(text, '\r')) {
        nph_wire_join(lines, wire, sizeof wire);
        char lines2[1024];
        if (vorel_netplay_mod_set_from_wire(wire, lines2, sizeof lines2) < 0 || strcmp(lines, lines2) != 0)
            __builtin_trap();
        nph_wire_join(lines2, again, sizeof again);
        if (strcmp(wire, again) != 0)
            __builtin_trap();
    }
    return 0;
}
