// Server events: one row per message the client understands, read from the flat JSON object
// the server sent and applied to the client record. Rows are looked up by the "op" member;
// unknown messages are ignored.
#include <stdio.h>
#include <string.h>

#include "net/vnet_lobby_internal.h"

namespace {

vnet_lobby_client &C() { return *vnet_lobby_state(); }

// Relay play is on either when valid caps force it or when the host and guest endpoints are the
// same text with a port. Two players do not share one endpoint, so equal texts are read as one
// relay address, unless it is this client's own bind endpoint.
int using_server_input_relay()
{
    const vnet_lobby_client &c = C();
    if (c.caps.valid && c.caps.force_input_relay)
        return 1;
    const char *h = c.join.host_endpoint, *g = c.join.guest_endpoint;
    return h[0] && g[0] && lobby_endpoint_port(h) && lobby_endpoint_port(g) && strcmp(h, g) == 0 &&
           (!c.bind_endpoint[0] || strcmp(h, c.bind_endpoint) != 0);
}

// Rebuilds both endpoints of the join record from nothing. It reads the caps and the host and
// guest endpoints, so callers store those first. Branch order matters: an ICE join wins over
// everything else and leaves the peer empty.
void fill_peer_bind_from_join()
{
    vnet_lobby_client &c = C();
    vnet_lobby_join_record &j = c.join;
    j.bind_endpoint[0] = '\0';
    j.peer_endpoint[0] = '\0';
    if (j.ice_hub || j.ice_named) {
        snprintf(j.bind_endpoint, sizeof j.bind_endpoint, "0.0.0.0:0");
    } else if (!j.host_relay && using_server_input_relay()) {
        snprintf(j.bind_endpoint, sizeof j.bind_endpoint, "0.0.0.0:0");
        snprintf(j.peer_endpoint, sizeof j.peer_endpoint, "%s", j.host_endpoint);
    } else if (c.hosting) {
        // The last colon separates the port, so the host keeps the port of its configured endpoint
        // but listens on every interface.
        const char *colon = strrchr(c.bind_endpoint, ':');
        if (colon)
            snprintf(j.bind_endpoint, sizeof j.bind_endpoint, "0.0.0.0:%s", colon + 1);
        else
            snprintf(j.bind_endpoint, sizeof j.bind_endpoint, "%s", c.bind_endpoint);
        // Until the guest endpoint carries a port, the peer stays empty; a later lobby_update runs
        // this function again and can fill it in.
        if (!j.host_relay && lobby_endpoint_port(j.guest_endpoint))
            snprintf(j.peer_endpoint, sizeof j.peer_endpoint, "%s", j.guest_endpoint);
    } else {
        snprintf(j.bind_endpoint, sizeof j.bind_endpoint, "%s", c.bind_endpoint);
        snprintf(j.peer_endpoint, sizeof j.peer_endpoint, "%s", j.host_endpoint);
    }
}

void on_welcome(lj_span m)
{
    vnet_lobby_client &c = C();
    lj_read_str(m, "player_id", c.player_id, sizeof c.player_id);
    lobby_queue_hello();
    fprintf(stderr, "vnet_lobby: hello as \"%s\" for game \"%s\"\n", c.display_name,
            c.game_name[0] ? c.game_name : "(none)");
    lobby_queue_list_request();
    // The request is marked as made only when the socket was open to take it.
    if (lobby_socket_open()) {
        lobby_send_and_flush("{\"op\":\"get_turn_credentials\"}");
        c.turn.requested = 1;
    }
}

void on_lobby_list(lj_span m)
{
    lobby_read_lists(m.p, m.n);
}

// Shared by created and joined. State of an earlier room is cleared first, then the message is
// read, then the values derived from it are computed.
void enter_room(lj_span m, int created)
{
    vnet_lobby_client &c = C();
    c.chat_head = 0;
    c.chat_count = 0;
    for (int &r : c.member_rtt)
        r = -1;
    c.in_room = 1;
    c.hosting = created;
    c.join.valid = 1;
    c.join.ice_named = 0;
    c.join.ice_hub = 0;
    c.match_active = 0;
    c.all_ready = 0;
    c.launch_pending = 0;
    c.next_member_rtt_ping_ms = 0;
    lj_read_str(m, "lobby_id", c.join.lobby_id, sizeof c.join.lobby_id);
    // Defaults depend on the role: without these members a creator gets slot 0 and a count of 1, a
    // joiner slot 1 and a count of 2.
    c.join.session_id = lj_get_int(m, "session_id", 1);
    c.join.local_slot = lj_get_int(m, "local_slot", created ? 0 : 1);
    lj_read_str(m, "host_endpoint", c.join.host_endpoint, sizeof c.join.host_endpoint);
    lj_read_str(m, "guest_endpoint", c.join.guest_endpoint, sizeof c.join.guest_endpoint);
    lj_read_str(m, "host_player_id", c.host_player_id, sizeof c.host_player_id);
    if (created && !c.host_player_id[0])
        snprintf(c.host_player_id, sizeof c.host_player_id, "%s", c.player_id);
    c.join.player_count = lj_get_int(m, "player_count", created ? 1 : 2);
    c.join.max_slots = lj_get_int(m, "max_slots", 2);
    c.join.last_error[0] = '\0';
    c.join.host_spectates = 0;
    // The caps come before the endpoint choice, because using_server_input_relay looks at
    // force_input_relay.
    ingest_match_caps_from_json(m.p, m.n);
    fill_peer_bind_from_join();
    parse_slots_array(m.p, m.n);
    // If no members are known after parsing, the creator enters itself as member 0, so its own
    // room does not start out empty.
    if (created && c.member_count == 0) {
        vnet_lobby_member &me = c.members[0];
        memset(&me, 0, sizeof me);
        snprintf(me.player_id, sizeof me.player_id, "%s", c.player_id);
        snprintf(me.display_name, sizeof me.display_name, "%s", c.display_name);
        c.member_count = 1;
        c.local_ready = 0;
    }
    lobby_send_set_ready(1);
    if (c.handshake_done)
        lobby_flush_pending();
}

void on_created(lj_span m) { enter_room(m, 1); }
void on_joined(lj_span m) { enter_room(m, 0); }

void on_lobby_update(lj_span m)
{
    vnet_lobby_client &c = C();
    lj_read_str(m, "host_endpoint", c.join.host_endpoint, sizeof c.join.host_endpoint);
    lj_read_str(m, "guest_endpoint", c.join.guest_endpoint, sizeof c.join.guest_endpoint);
    lj_read_str(m, "host_player_id", c.host_player_id, sizeof c.host_player_id);
    // A number absent from the update keeps its present value, whereas an absent all_ready counts
    // as 0.
    c.join.player_count = lj_get_int(m, "player_count", c.join.player_count);
    c.join.max_slots = lj_get_int(m, "max_slots", c.join.max_slots);
    c.join.session_id = lj_get_int(m, "session_id", c.join.session_id);
    c.all_ready = lj_get_bool(m, "all_ready", 0);
    ingest_match_caps_from_json(m.p, m.n);
    fill_peer_bind_from_join();
    parse_slots_array(m.p, m.n);
    // This reads the member table, so it must follow parse_slots_array. It acts when this client's
    // own non-spectator entry has an empty path.
    if (c.player_id[0] && lobby_host_relay()) {
        for (int i = 0; i < c.member_count; ++i)
            if (!c.members[i].spectator && strcmp(c.members[i].player_id, c.player_id) == 0 && !c.members[i].path[0])
                vnet_host_relay_path_cleared(lobby_host_relay());
    }
    // A player in the room who is not ready is made ready again on each update, except while
    // spectating or while the prefs block launching.
    if (c.in_room && !c.local_ready && !c.join.local_spectator && !vnet_lobby_prefs_state()->launch_blocked) {
        lobby_send_set_ready(1);
        if (c.handshake_done)
            lobby_flush_pending();
    }
}

void on_error(lj_span m)
{
    vnet_lobby_client &c = C();
    char detail[32], code[64];
    lj_read_str(m, "detail", detail, sizeof detail);
    lj_read_str(m, "code", code, sizeof code);
    // An empty code is stored as "error", so last_error is non-empty after any server error.
    // Entering a room clears it.
    snprintf(c.join.last_error, sizeof c.join.last_error, "%s", code[0] ? code : "error");
    fprintf(stderr, "vnet_lobby: server error %s (%s)\n", code, detail);
}

struct event_row {
    const char *op;
    void (*apply)(lj_span message);
};

// An op name here can have at most 31 characters, since handle_server_json compares it with a
// 32-byte buffer.
const event_row k_events[] = {
    {"welcome", on_welcome},
    {"lobby_list", on_lobby_list},
    {"created", on_created},
    {"joined", on_joined},
    {"lobby_update", on_lobby_update},
    {"error", on_error},
};

} // namespace

void handle_server_json(const char *text, size_t length)
{
    // The span points into text without copying it, so text must stay valid until the handler
    // returns.
    lj_span m{text, length};
    char op[32];
    if (lj_get_str(m, "op", op, sizeof op) != 1)
        return;
    for (const event_row &row : k_events)
        if (strcmp(row.op, op) == 0) {
            row.apply(m);
            return;
        }
}
