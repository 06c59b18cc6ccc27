// Fuzzes what the lobby server sends: the websocket receive side cutting bytes into frames,
// and every text it delivers through the event reader (handle_server_json) with its
// room-state parsers, latency, automatch, gate and transfer steps; the input is also split at
// line feeds into a sequence of messages, so that state one message leaves is what the next
// one meets. After every message the client record's bounds are checked. Nothing is
// connected, so the requests the events answer with wait in the pre-handshake queue, emptied
// each run; the automatch probe is kept from leaving (its target comes from the input).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "net/lobby/vnet_lobby_internal.h"
#include "net/lobby/vnet_log_text.h"

namespace {

void check_terminated(const char *text, size_t size)
{
    if (strnlen(text, size) >= size)
        __builtin_trap();
}

void check_bounds()
{
    const vnet_lobby_client *c = vnet_lobby_state();
    if (c->member_count < 0 || c->member_count > VNET_LOBBY_MAX_MEMBERS || c->room_count < 0 ||
        c->room_count > VNET_LOBBY_MAX_ROOMS || c->user_count < 0 || c->user_count > VNET_LOBBY_MAX_USERS ||
        c->caps.mod_plan_count < 0 || c->caps.mod_plan_count > VNET_LOBBY_MAX_PKGS || c->need_mods_count < 0 ||
        c->need_mods_count > VNET_LOBBY_MAX_PKGS)
        __builtin_trap();
    for (int count : c->offered_count)
        if (count < 0 || count > VNET_LOBBY_MAX_PKGS)
            __builtin_trap();
    if (c->chat_count < 0 || c->chat_count > VNET_LOBBY_CHAT_LINES || c->chat_head < 0 ||
        c->chat_head >= VNET_LOBBY_CHAT_LINES || c->server_chat_count < 0 ||
        c->server_chat_count > VNET_LOBBY_CHAT_LINES || c->server_chat_head < 0 ||
        c->server_chat_head >= VNET_LOBBY_CHAT_LINES)
        __builtin_trap();
    if (c->signal_count < 0 || c->signal_count > VNET_LOBBY_SIGNAL_RING || c->signal_read < 0 ||
        c->signal_read >= VNET_LOBBY_SIGNAL_RING || c->signal_write < 0 || c->signal_write >= VNET_LOBBY_SIGNAL_RING ||
        (c->signal_read + c->signal_count) % VNET_LOBBY_SIGNAL_RING != c->signal_write)
        __builtin_trap();
    if (c->pending_count < 0 || c->pending_count > VNET_LOBBY_PENDING_SLOTS)
        __builtin_trap();
    check_terminated(c->player_id, sizeof c->player_id);
    check_terminated(c->host_player_id, sizeof c->host_player_id);
    check_terminated(c->join.host_endpoint, sizeof c->join.host_endpoint);
    check_terminated(c->join.guest_endpoint, sizeof c->join.guest_endpoint);
    check_terminated(c->join.bind_endpoint, sizeof c->join.bind_endpoint);
    check_terminated(c->join.peer_endpoint, sizeof c->join.peer_endpoint);
    check_terminated(c->join.last_error, sizeof c->join.last_error);
    check_terminated(c->turn.password, sizeof c->turn.password);
    for (int i = 0; i < c->member_count; ++i)
        check_terminated(c->members[i].display_name, sizeof c->members[i].display_name);
    const lobby_automatch *am = lobby_automatch_state();
    if (am->state < 0 || am->state > 4 || am->ruleset_count < 0 || am->ruleset_count > 8)
        __builtin_trap();
    check_terminated(am->error, sizeof am->error);
    check_terminated(am->probe_host, sizeof am->probe_host);
    const lobby_ice_handover *h = lobby_ice_state();
    if (h->seat_count < 0 || h->seat_count > 8)
        __builtin_trap();
    int progress = vnet_lobby_mod_progress();
    if (progress < -2 || progress > 100)
        __builtin_trap();
}

void apply(const char *text, size_t length, void *)
{
    handle_server_json(text, length);
    check_bounds();
    vnet_lobby_state()->pending_count = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        vnet_lobby_set_game_identity("Zorvan 4", "1.0");
        lobby_set_probe_filter([](const char *, int) { return 0; });
        return true;
    }();
    (void)once;
    vnet_lobby_client *c = vnet_lobby_state();
    snprintf(c->player_id, sizeof c->player_id, "p0002");
    c->pending_count = 0;

    static uint8_t rx[VNET_WS_RX_CAPACITY];
    size_t len = size < sizeof rx ? size : sizeof rx;
    memcpy(rx, data, len);
    vnet_ws_rx_sink sink{.text = apply, .ping = nullptr, .close = nullptr, .context = nullptr};
    vnet_ws_rx_stats stats{};
    int r = vnet_ws_drain(rx, &len, sizeof rx, &sink, &stats);
    if (len > sizeof rx || r < 0 || r > VNET_WS_DRAIN_VIOLATION)
        __builtin_trap();

    // Server text sealed for a log line: printable, NUL-terminated, within its buffer.
    char sealed[256];
    size_t sealed_n = vnet_log_seal((const char *)data, size, sealed, sizeof sealed);
    if (sealed_n >= sizeof sealed || strlen(sealed) != sealed_n)
        __builtin_trap();
    for (size_t k = 0; k < sealed_n; k++)
        if ((unsigned char)sealed[k] < 0x20 || sealed[k] == 0x7F)
            __builtin_trap();

    std::string text((const char *)data, size);
    apply(text.c_str(), text.size(), nullptr);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        apply(text.c_str() + start, end - start, nullptr);
        start = end + 1;
    }
    char out[64];
    vnet_lobby_json_get_str(text.c_str(), "op", out, sizeof out);
    vnet_lobby_json_get_int(text.c_str(), "slot", 0);
    vnet_lobby_json_get_bool(text.c_str(), "ready", 0);
    member_files_missing_count(size % 13, out, sizeof out);
    vnet_lobby_join_record launch;
    vnet_lobby_try_fill_launch(&launch);
    vnet_lobby_match_blocked_by_mods(out, sizeof out, out, sizeof out);
    vnet_lobby_match_blocked_by_files(out, sizeof out, out, sizeof out);
    vnet_lobby_mod_xfer_pump();
    check_bounds();
    c->pending_count = 0;
    return 0;
}
