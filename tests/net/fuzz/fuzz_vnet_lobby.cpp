// Fuzzes what the lobby server sends: the websocket receive side cutting bytes into frames,
// and every text it delivers (and the input itself, as one message) through the event reader
// with its room-state parsers, plus the exported JSON helpers. Nothing is connected, so the
// requests the events answer with wait in the pre-handshake queue, emptied each run.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/vnet_lobby_internal.h"

namespace {

void deliver(const char *text, size_t length, void *)
{
    handle_server_json(text, length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        vnet_lobby_set_game_identity("Zorvan 4", "1.0");
        return true;
    }();
    (void)once;
    vnet_lobby_client *c = vnet_lobby_state();
    snprintf(c->player_id, sizeof c->player_id, "p0002");
    c->pending_count = 0;

    static uint8_t rx[VNET_WS_RX_CAPACITY];
    size_t len = size < sizeof rx ? size : sizeof rx;
    memcpy(rx, data, len);
    vnet_ws_rx_sink sink{.text = deliver, .ping = nullptr, .close = nullptr, .context = nullptr};
    vnet_ws_rx_stats stats{};
    int r = vnet_ws_drain(rx, &len, sizeof rx, &sink, &stats);
    if (len > sizeof rx || r < 0 || r > 2)
        __builtin_trap();

    std::string text((const char *)data, size);
    handle_server_json(text.c_str(), text.size());
    char out[64];
    vnet_lobby_json_get_str(text.c_str(), "op", out, sizeof out);
    vnet_lobby_json_get_int(text.c_str(), "slot", 0);
    vnet_lobby_json_get_bool(text.c_str(), "ready", 0);
    member_files_missing_count(size % 13, out, sizeof out);
    if (c->member_count < 0 || c->member_count > VNET_LOBBY_MAX_MEMBERS || c->room_count > VNET_LOBBY_MAX_ROOMS ||
        c->user_count > VNET_LOBBY_MAX_USERS || c->caps.mod_plan_count > VNET_LOBBY_MAX_PKGS)
        __builtin_trap();
    c->pending_count = 0;
    return 0;
}
