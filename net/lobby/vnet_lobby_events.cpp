// Server events: one row per message the client understands, read from the JSON object the
// server sent and applied to the client record. Rows are looked up by the "op" member;
// unknown messages are ignored. Every string is cut to its field, absent members take their
// defaults, arrays stop at their bounds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/vnet_chat_filter.h"
#include "net/lobby/vnet_lobby_internal.h"
#include "net/lobby/vnet_log_text.h"

// Applies server messages to the client record: handle_server_json reads "op", offers the message
// to automatch, then runs the matching row of k_events. Room messages follow a fixed order, with
// capabilities read before fill_peer_bind_from_join works out the endpoints and the seat list
// parsed after that. A launch either collects finished ICE agents or checks for usable endpoints,
// then raises launch_pending or records an error. The flag here is set by on_launch and read by
// using_server_input_relay, so it must be current before endpoints are worked out.
int g_lobby_launch_ice_named = 0;

namespace {

// Server-driven lines that a server (or a peer through it) can repeat at will are logged once
// with a count.
vnet_log_repeat g_repeat;

// Goes through vnet_lobby_state, so the record is initialised even when a function here is the
// first to touch it.
vnet_lobby_client &C() { return *vnet_lobby_state(); }

// An unknown or empty id counts as not spectating.
int member_is_spectator(const char *player_id)
{
    int i = lobby_member_index(player_id);
    return i >= 0 && C().members[i].spectator;
}

// ---- Welcome and relays ----

void on_welcome(lj_span m)
{
    vnet_lobby_client &c = C();
    // A non-empty id also ends the welcome deadline in check_deadlines and starts the idle check.
    lj_read_str(m, "player_id", c.player_id, sizeof c.player_id);
    lobby_queue_hello();
    // A server may send its welcome again and again: the line is logged once with a count.
    if (vnet_log_repeat_gate(&g_repeat, "vnet_lobby: ", "welcome"))
        fprintf(stderr, "vnet_lobby: hello as \"%s\" for game \"%s\"\n", vnet_log_sealed(c.display_name),
                c.game_name[0] ? vnet_log_sealed(c.game_name) : "(none)");
    lobby_queue_list_request();
    // The sends above may have closed the connection, so it is checked before the TURN request is
    // made and marked as requested.
    if (lobby_socket_open()) {
        lobby_send_and_flush("{\"op\":\"get_turn_credentials\"}");
        c.turn.requested = 1;
    }
}

// The password is kept for the ICE configuration only: no log line names it.
void on_turn_credentials(lj_span m)
{
    vnet_turn_credentials &t = C().turn;
    // The old credentials go first, so a refusal or a bad reply leaves none behind. This also
    // clears the requested mark.
    memset(&t, 0, sizeof t);
    char error[64] = "";
    int ok = lj_get_bool(m, "ok", 0);
    lj_read_str(m, "error", error, sizeof error);
    if (!ok) {
        fprintf(stderr,
                "vnet_lobby: turn_credentials failed (%s) \xE2\x80\x94 ICE will be STUN-only unless the engine's TURN "
                "override is set\n",
                error[0] ? vnet_log_sealed(error) : "unknown");
        return;
    }
    lj_read_str(m, "stun_host", t.stun_host, sizeof t.stun_host);
    lj_read_str(m, "turn_host", t.turn_host, sizeof t.turn_host);
    lj_read_str(m, "username", t.username, sizeof t.username);
    lj_read_str(m, "password", t.password, sizeof t.password);
    t.stun_port = lj_get_int(m, "stun_port", 3478);
    t.turn_port = lj_get_int(m, "turn_port", 3478);
    t.ttl_secs = lj_get_int(m, "ttl_secs", 86400);
    // The STUN host may be missing, but the TURN host, user name and password are needed together.
    if (!t.turn_host[0] || !t.username[0] || !t.password[0]) {
        fprintf(stderr, "vnet_lobby: turn_credentials ok but incomplete fields\n");
        memset(&t, 0, sizeof t);
        return;
    }
    // Ports and the lifetime come from the server: out of their ranges nothing is used.
    const char *bad = t.stun_port < 1 || t.stun_port > 65535                  ? "stun_port"
                      : t.turn_port < 1 || t.turn_port > 65535                ? "turn_port"
                      : t.ttl_secs < 1 || t.ttl_secs > VNET_TURN_TTL_MAX_SECS ? "ttl_secs"
                                                                              : nullptr;
    if (bad) {
        fprintf(stderr, "vnet_lobby: turn_credentials refused: %s %d is out of range\n", bad,
                !strcmp(bad, "stun_port")   ? t.stun_port
                : !strcmp(bad, "turn_port") ? t.turn_port
                                            : t.ttl_secs);
        memset(&t, 0, sizeof t);
        return;
    }
    // Set after the checks have passed, so a reader that sees valid also has complete fields and
    // ports from 1 to 65535.
    t.valid = 1;
    // Wall-clock seconds, the same unit as ttl_secs.
    t.received_at = vnet_os_wall_ms() / 1000;
    fprintf(stderr, "vnet_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
            t.stun_host[0] ? vnet_log_sealed(t.stun_host) : "(none)", t.stun_port, vnet_log_sealed(t.turn_host),
            t.turn_port, vnet_log_sealed(t.username), (unsigned)t.ttl_secs);
}

void on_lobby_list(lj_span m)
{
    lobby_read_lists(m.p, m.n);
    // Probing starts just for messages that carry a "lobbies" member, not for others handled by
    // the same reader.
    if (lj_member(m, "lobbies", nullptr))
        list_probe_on_list();
}

// ---- Entering, updating and leaving a room ----

void rtt_table_unknown()
{
    for (int &r : C().member_rtt)
        r = -1;
}

// Shared entry for "created" (created = 1, this client hosts) and "joined" (created = 0). It
// clears what the last room left, reads the new room, and then reports this client as ready.
void enter_room(lj_span m, int created)
{
    vnet_lobby_client &c = C();
    if (!created) {
        lobby_automatch *am = lobby_automatch_state();
        // Whether this room came from automatch is worked out from the queue state, so it must be
        // noted before the reset on the next line.
        am->room = am->state == 2 || am->state == 3;
        automatch_reset_queue_state();
    }
    c.chat_head = 0;
    c.chat_count = 0;
    ice_launch_discard();
    rtt_table_unknown();
    c.in_room = 1;
    c.hosting = created;
    c.join.valid = 1;
    // These flags steer fill_peer_bind_from_join and are set by a launch, so a value left from an
    // earlier room would give the wrong endpoints.
    c.join.ice_named = 0;
    c.join.ice_hub = 0;
    c.match_active = 0;
    c.all_ready = 0;
    c.launch_pending = 0;
    c.next_member_rtt_ping_ms = 0;
    lj_read_str(m, "lobby_id", c.join.lobby_id, sizeof c.join.lobby_id);
    c.join.session_id = lj_get_int(m, "session_id", 1);
    // Without a seat in the message, the creator takes slot 0 and a joiner slot 1.
    c.join.local_slot = lj_get_int(m, "local_slot", created ? 0 : 1);
    lj_read_str(m, "host_endpoint", c.join.host_endpoint, sizeof c.join.host_endpoint);
    lj_read_str(m, "guest_endpoint", c.join.guest_endpoint, sizeof c.join.guest_endpoint);
    lj_read_str(m, "host_player_id", c.host_player_id, sizeof c.host_player_id);
    // The creator is the host, so its own id fills in when the server names none.
    if (created && !c.host_player_id[0])
        lobby_copy(c.host_player_id, sizeof c.host_player_id, c.player_id);
    c.join.player_count = lj_get_int(m, "player_count", created ? 1 : 2);
    c.join.max_slots = lj_get_int(m, "max_slots", 2);
    c.join.last_error[0] = '\0';
    c.join.host_spectates = 0;
    // Capabilities must be read before the endpoints are worked out, because force_input_relay
    // decides which branch fill_peer_bind_from_join takes.
    ingest_match_caps_from_json(m.p, m.n);
    fill_peer_bind_from_join();
    parse_slots_array(m.p, m.n);
    // If the message lists no members, the creator adds itself as the single one, so the room is
    // not shown empty and lookups of the own id succeed. The memset leaves it in slot 0.
    if (created && c.member_count == 0) {
        vnet_lobby_member &me = c.members[0];
        memset(&me, 0, sizeof me);
        lobby_copy(me.player_id, sizeof me.player_id, c.player_id);
        lobby_copy(me.display_name, sizeof me.display_name, c.display_name);
        c.offered_count[0] = 0;
        c.member_count = 1;
        c.local_ready = 0;
    }
    lobby_send_set_ready(1);
    if (c.handshake_done)
        lobby_flush_pending();
}

void on_created(lj_span m) { enter_room(m, 1); }
void on_joined(lj_span m) { enter_room(m, 0); }

// Refreshes a room already entered. Numbers missing from the message keep their present value, but
// all_ready falls back to 0, so readiness has to be stated anew in each update.
void on_lobby_update(lj_span m)
{
    vnet_lobby_client &c = C();
    lj_read_str(m, "host_endpoint", c.join.host_endpoint, sizeof c.join.host_endpoint);
    lj_read_str(m, "guest_endpoint", c.join.guest_endpoint, sizeof c.join.guest_endpoint);
    lj_read_str(m, "host_player_id", c.host_player_id, sizeof c.host_player_id);
    c.join.player_count = lj_get_int(m, "player_count", c.join.player_count);
    c.join.max_slots = lj_get_int(m, "max_slots", c.join.max_slots);
    c.join.session_id = lj_get_int(m, "session_id", c.join.session_id);
    c.all_ready = lj_get_bool(m, "all_ready", 0);
    ingest_match_caps_from_json(m.p, m.n);
    fill_peer_bind_from_join();
    parse_slots_array(m.p, m.n);
    if (c.player_id[0] && lobby_host_relay()) {
        int i = lobby_member_index(c.player_id);
        // An empty path on the own seat is passed to the relay module, so that it does not go on
        // assuming the server still has the path it reported.
        if (i >= 0 && !c.members[i].spectator && !c.members[i].path[0])
            vnet_host_relay_path_cleared(lobby_host_relay());
    }
    // Readiness is offered again when it has been lost, except for a spectator or while launching
    // is blocked in the preferences.
    if (c.in_room && !c.local_ready && !c.join.local_spectator && !vnet_lobby_prefs_state()->launch_blocked) {
        lobby_send_set_ready(1);
        if (c.handshake_done)
            lobby_flush_pending();
    }
}

// Shared by lobby_closed, left and kicked, which all end with the same cleared room.
void on_leaving(lj_span) { lobby_forget_room(); }

// ---- Launch ----

void prepare_ice_handover()
{
    vnet_lobby_client &c = C();
    lobby_ice_handover &h = *lobby_ice_state();
    // Agents from an earlier launch are released before the record is filled again, so they cannot
    // mix with the new ones.
    ice_launch_discard();
    h.hub = c.hosting;
    // Starts the 60-second limit after which pump_host_ice gives up agents nobody collected.
    h.launch_ms = vnet_os_monotonic_ms();
    char error[200] = "";
    vnet_host_ice *ice = lobby_host_ice();
    if (!ice) {
        lobby_copy(error, sizeof error, "no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    } else if (c.hosting) {
        // A hub launch is all or nothing: the loop stops at the first guest without a finished
        // agent. Spectators and the host itself need none.
        for (int i = 0; i < c.member_count && !error[0]; ++i) {
            const vnet_lobby_member &m = c.members[i];
            if (m.spectator || !m.player_id[0] || strcmp(m.player_id, c.player_id) == 0)
                continue;
            // At most 8 seats are handed over; this check keeps the index below within that bound.
            if (h.seat_count >= 8) {
                lobby_copy(error, sizeof error, "too many guests for the ICE hub");
                break;
            }
            void *agent = vnet_host_ice_take_completed(ice, m.player_id);
            if (!agent) {
                snprintf(error, sizeof error, "\"%s\" (seat %d) is not connected over ICE",
                         m.display_name[0] ? m.display_name : m.player_id, m.slot);
                break;
            }
            vnet_lobby_ice_seat &s = h.seats[h.seat_count++];
            s.slot = m.slot;
            lobby_copy(s.player_id, sizeof s.player_id, m.player_id);
            // From here the handover record holds the agent, so ice_launch_discard can release it
            // if a later guest fails.
            s.agent = agent;
        }
        if (!error[0] && h.seat_count == 0)
            lobby_copy(error, sizeof error, "no guest is seated");
    } else {
        h.guest_agent = vnet_host_ice_take_completed(ice, c.host_player_id);
        if (!h.guest_agent)
            lobby_copy(error, sizeof error, "this client is not connected to the host over ICE");
    }
    // The message was built in a local buffer and is stored after the discard, so it does not
    // depend on what that call leaves in the record.
    if (error[0]) {
        ice_launch_discard();
        lobby_copy(h.error, sizeof h.error, error);
        lobby_copy(c.join.last_error, sizeof c.join.last_error, "ice_not_connected");
        fprintf(stderr, "vnet_lobby: launch refused - %s\n", vnet_log_sealed(error));
        return;
    }
    h.active = 1;
    c.join.valid = 1;
    c.join.last_error[0] = '\0';
    // Raised on success alone. It also makes pump_host_relay and pump_host_ice go inactive on the
    // next pump.
    c.launch_pending = 1;
}

// Turns the server's launch message into a join record. The transport and relay fields are settled
// first, then the endpoints, and last the check that decides between a pending launch and an
// error.
void on_launch(lj_span m)
{
    vnet_lobby_client &c = C();
    vnet_lobby_join_record &j = c.join;
    char relay_ep[64], transport[16], relay_via[12];
    lj_read_str(m, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    lj_read_str(m, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    // These locals start empty, so the comparisons below do not depend on every member being in
    // the message.
    relay_ep[0] = transport[0] = relay_via[0] = '\0';
    lj_read_str(m, "relay_endpoint", relay_ep, sizeof relay_ep);
    lj_read_str(m, "transport", transport, sizeof transport);
    j.host_relay = strcmp(transport, "host") == 0;
    // A relay endpoint in the message takes precedence: with one present, an "ice" transport does
    // not count as named.
    g_lobby_launch_ice_named = (strcmp(transport, "ice") == 0 || strcmp(transport, "ice_p2p") == 0) && !relay_ep[0];
    // The relay gives up its port before the launch goes on, so that the match can bind it.
    if (lobby_host_relay())
        vnet_host_relay_release_port(lobby_host_relay());
    ice_launch_discard();
    j.player_count = lj_get_int(m, "player_count", j.player_count);
    j.max_slots = lj_get_int(m, "max_slots", j.max_slots);
    j.session_id = lj_get_int(m, "session_id", j.session_id);
    j.host_spectates = lj_get_bool(m, "host_spectates", 0);
    ingest_match_caps_from_json(m.p, m.n);
    lj_read_str(m, "relay_via", relay_via, sizeof relay_via);
    c.caps.relay_via_ice = strcmp(relay_via, "ice") == 0;
    // Both flags need relay_via "ice". Then transport "host" gives ice_hub = 1 and ice_named = 0,
    // while "ice_p2p" without a relay endpoint gives ice_hub = 0 and ice_named = 1.
    if (c.caps.relay_via_ice) {
        c.caps.valid = 1;
        j.ice_hub = j.host_relay;
        j.ice_named = g_lobby_launch_ice_named;
    } else {
        j.ice_hub = 0;
        j.ice_named = 0;
    }
    // A usable relay endpoint replaces both sides' addresses, so host and guest talk to the same
    // place. An endpoint without a valid port is ignored.
    if (relay_ep[0] && lobby_endpoint_port(relay_ep)) {
        lobby_copy(j.host_endpoint, sizeof j.host_endpoint, relay_ep);
        lobby_copy(j.guest_endpoint, sizeof j.guest_endpoint, relay_ep);
        c.caps.valid = 1;
        c.caps.force_input_relay = 1;
    }
    // Relaying by the host overrides the server relay, even when the step above has just forced
    // it.
    if (j.host_relay) {
        j.server_relay = 0;
        c.caps.force_input_relay = 0;
    } else {
        j.server_relay = using_server_input_relay();
    }
    // Needs the transport flags, capabilities and endpoints in their final state, so it must stay
    // below them.
    fill_peer_bind_from_join();
    parse_slots_array(m.p, m.n);
    if (j.ice_hub || j.ice_named) {
        prepare_ice_handover();
        return;
    }
    // A host can start without knowing its peer, since guests come to it; a guest needs a peer
    // address or the server relay.
    if (j.host_endpoint[0] && j.bind_endpoint[0] && (c.hosting || j.peer_endpoint[0] || j.server_relay)) {
        j.valid = 1;
        j.last_error[0] = '\0';
        c.launch_pending = 1;
        return;
    }
    lobby_copy(j.last_error, sizeof j.last_error, "missing_endpoints");
    c.launch_pending = 0;
}

// ---- Seat swaps and chat ----

void on_seat_swap_ask(lj_span m)
{
    vnet_lobby_client &c = C();
    lj_read_str(m, "asker_player_id", c.swap_asker_id, sizeof c.swap_asker_id);
    lj_read_str(m, "asker_name", c.swap_asker_name, sizeof c.swap_asker_name);
    c.swap_asker_slot = lj_get_int(m, "from_slot", -1);
    c.swap_pending = 1;
}

// 2 means accepted and -1 refused; lobby_forget_room sets it back to 0.
void on_seat_swap_result(lj_span m) { C().swap_own = lj_get_bool(m, "accept", 0) ? 2 : -1; }

// Adds one line to a ring that keeps the newest VNET_LOBBY_CHAT_LINES entries. head is the oldest
// line and count the number held. Empty text is dropped before it can use up a sequence number.
void add_chat_line(vnet_lobby_chat_line *ring, int *head, int *count, int *seq, lj_span m, int room)
{
    vnet_lobby_chat_line line;
    memset(&line, 0, sizeof line);
    lj_read_str(m, "text", line.text, sizeof line.text);
    if (!line.text[0])
        return;
    lj_read_str(m, "from_player_id", line.from_player_id, sizeof line.from_player_id);
    lj_read_str(m, "from_account", line.from_account, sizeof line.from_account);
    lj_read_str(m, "from", line.from, sizeof line.from);
    lj_read_str(m, "mid", line.mid, sizeof line.mid);
    const char *me = C().player_id;
    // System lines are accepted in room chat alone. They lose their message id and skip the
    // filter, and is_self stays 0.
    if (room && lj_get_bool(m, "system", 0)) {
        line.mid[0] = '\0';
        line.system = 1;
    } else {
        // The own id is empty before the welcome, and without the first test a line lacking a
        // sender would then count as one's own.
        line.is_self = me[0] && strcmp(line.from_player_id, me) == 0;
        vnet_chat_filter_apply(line.text, sizeof line.text);
    }
    // Numbers go up by one per stored line. lobby_forget_room resets head and count but not this
    // counter, so lines of a new room still look newer than the last ones seen.
    line.sequence = *seq + 1;
    *seq = line.sequence;
    if (*count < VNET_LOBBY_CHAT_LINES) {
        ring[(*head + *count) % VNET_LOBBY_CHAT_LINES] = line;
        ++*count;
    } else {
        // When the ring is full the oldest slot is reused: with head at 3, the new line goes into
        // slot 3 and head moves to 4, wrapping to 0 at the end.
        ring[*head] = line;
        *head = (*head + 1) % VNET_LOBBY_CHAT_LINES;
    }
}

void on_chat(lj_span m)
{
    vnet_lobby_client &c = C();
    add_chat_line(c.chat, &c.chat_head, &c.chat_count, &c.chat_seq, m, 1);
}

void on_server_chat(lj_span m)
{
    vnet_lobby_client &c = C();
    add_chat_line(c.server_chat, &c.server_chat_head, &c.server_chat_count, &c.server_chat_seq, m, 0);
}

// ---- Signals ----

void queue_signal(int type, int flag, const char *text)
{
    vnet_lobby_client &c = C();
    // In a full ring the oldest unread signal is given up by moving the read position on, so the
    // newest one is kept.
    if (c.signal_count >= VNET_LOBBY_SIGNAL_RING) {
        c.signal_read = (c.signal_read + 1) % VNET_LOBBY_SIGNAL_RING;
        c.signal_count--;
    }
    vnet_lobby_signal_entry &e = c.signals[c.signal_write];
    e.type = type;
    e.flag = flag;
    lobby_copy(e.text, sizeof e.text, text);
    c.signal_write = (c.signal_write + 1) % VNET_LOBBY_SIGNAL_RING;
    c.signal_count++;
}

// Sorts signals by number: latency, mod transfer and host ICE each go to their own module, and
// what remains is queued for the reader of the ring. The tests run in order, so a type claimed by
// vnet_host_ice_sig_is_ours does not reach the ranges below it.
void on_signal(lj_span m)
{
    vnet_lobby_client &c = C();
    // Static to keep 2 KB off the stack. The next signal overwrites it, so receivers must copy
    // what they want to keep; queue_signal does.
    static char text[2048];
    char from[40] = "";
    text[0] = '\0';
    int type = lj_get_int(m, "type", 0);
    int flag = lj_get_int(m, "flag", 0);
    lj_read_str(m, "text", text, sizeof text);
    lj_read_str(m, "from_player_id", from, sizeof from);
    if (type >= 100 && type <= 102) {
        lobby_latency_on_rtt_signal(type, from, text);
        return;
    }
    if (type == 110) {
        lobby_xfer_on_request(from, text);
        return;
    }
    if (type == 111) {
        mod_xfer_fail(text[0] ? text : "the host refused");
        return;
    }
    if (vnet_host_ice_sig_is_ours(type)) {
        int i = lobby_member_index(from);
        // A host ICE signal must come from a member who holds a seat and is not watching, and an
        // ICE object must exist to take it.
        if (i >= 0 && c.members[i].slot >= 0 && !c.members[i].spectator && lobby_host_ice())
            vnet_host_ice_push_signal(lobby_host_ice(), from, c.members[i].slot, type, flag, text);
        else if (vnet_log_repeat_gate(&g_repeat, "vnet_lobby: ", "host-ice refused"))
            fprintf(stderr, "vnet_lobby: host-ice signal from \"%s\" refused (not a seated player)\n",
                    vnet_log_sealed(from));
        return;
    }
    if (type >= 121 && type <= 126) {
        lobby_xfer_on_channel_signal(type, flag, from, text);
        return;
    }
    // Types 1 to 6 are dropped when either end is spectating; a sender that is not in the member
    // list passes this test and is queued.
    if (type >= 1 && type <= 6) {
        if (c.player_id[0] && member_is_spectator(c.player_id)) {
            if (vnet_log_repeat_gate(&g_repeat, "vnet_lobby: ", "ice signal while spectating"))
                fprintf(stderr,
                        "vnet_lobby: dropping ICE signal type=%d \xE2\x80\x94 this build is spectating and negotiates "
                        "with nobody\n",
                        type);
            return;
        }
        if (from[0] && member_is_spectator(from)) {
            if (vnet_log_repeat_gate(&g_repeat, "vnet_lobby: ", "ice signal from a spectator"))
                fprintf(stderr,
                        "vnet_lobby: dropping ICE signal type=%d from a spectator \xE2\x80\x94 the gallery does not "
                        "negotiate with a player's agent\n",
                        type);
            return;
        }
    }
    queue_signal(type, flag, text);
}

// ---- Refusals and errors ----

void on_need_mods(lj_span m)
{
    vnet_lobby_client &c = C();
    // The count is used as the bound of the log loop below, and zero is a case of its own.
    c.need_mods_count = parse_mod_pkg_array(m, "mods", c.need_mods);
    c.need_mods_can_transfer = lj_get_bool(m, "can_transfer", 0);
    lj_read_str(m, "lobby_id", c.need_mods_lobby_id, sizeof c.need_mods_lobby_id);
    lj_read_str(m, "host_player_id", c.need_mods_host_id, sizeof c.need_mods_host_id);
    lobby_copy(c.join.last_error, sizeof c.join.last_error, "need_mods");
    c.join.valid = 0;
    // The join was refused, so the client must not go on as if it were seated. The reason stays in
    // last_error for the caller to show.
    c.in_room = 0;
    fprintf(stderr,
            "vnet_lobby: refused - this lobby needs %d mod(s) this build does not have (server can_transfer=%d)\n",
            c.need_mods_count, c.need_mods_can_transfer);
    for (int i = 0; i < c.need_mods_count; ++i) {
        const vnet_mod_pkg &p = c.need_mods[i];
        fprintf(stderr, "vnet_lobby:   missing %s@%s%s%s\n", vnet_log_sealed(p.id), vnet_log_sealed(p.ver),
                p.n[0] ? " - " : "", vnet_log_sealed(p.n));
    }
    if (c.need_mods_count == 0)
        fprintf(stderr, "vnet_lobby:   the server named none, which means it read a plan it could not parse -- check "
                        "the host's build\n");
}

struct automatch_text_row {
    const char *code;
    const char *text;
};

// Error codes that end an automatch attempt, with the text shown to the player. A code missing
// here, apart from "cooldown", leaves the queue state as it is.
const automatch_text_row k_automatch_texts[] = {
    {"need_account", "Sign in to use automatch"},
    {"automatch_off", "This server has no automatch queues"},
    {"already_queued", "This account is already in a queue"},
    {"already_in_lobby", "Leave the room first"},
    {"unknown_ruleset", "That queue type is gone -- refresh"},
    {"need_disc_fp", "The server needs a ROM fingerprint this build did not send"},
    {"version_not_pooled", "This release is not the one this queue pools"},
    {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
    {"slots_not_pooled", "Automatch is two-player only"},
    {"queue_full", "The queue is full -- try again shortly"},
};

void on_error(lj_span m)
{
    vnet_lobby_client &c = C();
    char detail[32] = "", code[64] = "";
    lj_read_str(m, "detail", detail, sizeof detail);
    lj_read_str(m, "code", code, sizeof code);
    int retry = lj_get_int(m, "retry_secs", 0);
    // This reply merely says that the server does not know probe signals. It must not reach
    // last_error or fail a join in progress.
    if (strcmp(detail, "probe_signal") == 0) {
        lobby_latency_probes_unsupported();
        return;
    }
    lobby_copy(c.join.last_error, sizeof c.join.last_error, code);
    char key[128];
    // The key joins code and detail, so each pair is counted apart. At its longest it takes 13 +
    // 63 + 1 + 31 = 108 characters, which fits the buffer.
    snprintf(key, sizeof key, "server error %s %s", code, detail);
    if (vnet_log_repeat_gate(&g_repeat, "vnet_lobby: ", key))
        fprintf(stderr, "vnet_lobby: server error %s (%s)\n", vnet_log_sealed(code), vnet_log_sealed(detail));
    lobby_automatch &am = *lobby_automatch_state();
    // The error is taken as an answer to automatch while a queue request is open or the state is 1
    // to 3.
    if (am.queue_pending || (am.state >= 1 && am.state <= 3)) {
        char text[160] = "";
        if (strcmp(code, "cooldown") == 0) {
            // With retry_secs 30 the text reads "30 Second Cooldown For Declining"; a missing or
            // zero wait drops the number.
            if (retry >= 1)
                snprintf(text, sizeof text, "%d Second Cooldown For Declining", retry);
            else
                lobby_copy(text, sizeof text, "Cooldown For Declining");
        }
        for (const automatch_text_row &row : k_automatch_texts)
            if (strcmp(row.code, code) == 0)
                lobby_copy(text, sizeof text, row.text);
        if (text[0]) {
            am.queue_pending = 0;
            automatch_fail(text);
            return;
        }
    }
    // Outside a room the error may be the answer to a join, so the join record is marked unusable.
    // Inside a room it stays valid.
    if (!c.in_room)
        c.join.valid = 0;
}

void on_pong(lj_span) { lobby_latency_on_pong(); }
void on_probe_signal(lj_span m) { lobby_latency_on_probe_signal(m); }

// Ties a message name to its handler. The handler receives the whole object and reads its members
// itself.
struct event_row {
    const char *op;
    void (*apply)(lj_span message);
};

// Names are compared whole, so "chat" does not catch "server_chat" and the order of rows does not
// matter while names are unique. A new message needs a handler and a row here.
const event_row k_events[] = {
    {"welcome", on_welcome},
    {"turn_credentials", on_turn_credentials},
    {"lobby_list", on_lobby_list},
    {"created", on_created},
    {"joined", on_joined},
    {"lobby_update", on_lobby_update},
    {"launch", on_launch},
    {"seat_swap_ask", on_seat_swap_ask},
    {"seat_swap_result", on_seat_swap_result},
    {"server_chat", on_server_chat},
    {"chat", on_chat},
    {"probe_signal", on_probe_signal},
    {"signal", on_signal},
    {"need_mods", on_need_mods},
    {"pong", on_pong},
    {"error", on_error},
    {"lobby_closed", on_leaving},
    {"left", on_leaving},
    {"kicked", on_leaving},
};

} // namespace

// Clears what belongs to the room and leaves what belongs to the connection, such as the own id,
// server chat and TURN credentials.
void lobby_forget_room(void)
{
    vnet_lobby_client &c = C();
    c.chat_head = 0;
    c.chat_count = 0;
    automatch_reset_queue_state();
    ice_launch_discard();
    lobby_automatch_state()->room = 0;
    c.swap_pending = 0;
    c.swap_asker_id[0] = '\0';
    c.swap_asker_name[0] = '\0';
    c.swap_asker_slot = -1;
    c.swap_own = 0;
    // This also zeroes spectator_slot_base, so lobby_spectator_base goes back to 64.
    memset(&c.join, 0, sizeof c.join);
    c.in_room = 0;
    c.hosting = 0;
    c.host_player_id[0] = '\0';
    c.member_count = 0;
    c.local_ready = 0;
    c.all_ready = 0;
    c.launch_pending = 0;
    lobby_caps_clear(&c.caps);
    c.next_member_rtt_ping_ms = 0;
    rtt_table_unknown();
}

int lobby_spectator_base(void) { return C().join.spectator_slot_base > 0 ? C().join.spectator_slot_base : 64; }

// Maps a seat to its place in the round-trip table: players 0 to 7 keep their number and four
// spectator seats follow as 8 to 11. With a base of 64, slot 66 gives 8 + 66 - 64 = 10. Other
// slots give -1, which must not be used as an index.
int lobby_rtt_entry(int slot)
{
    if (slot >= 0 && slot < 8)
        return slot;
    int base = lobby_spectator_base();
    if (slot >= base && slot <= base + 3)
        return 8 + slot - base;
    return -1;
}

int lobby_member_index(const char *player_id)
{
    const vnet_lobby_client &c = C();
    // An empty id is refused, since it would match a member whose id is also empty.
    if (!player_id || !player_id[0])
        return -1;
    for (int i = 0; i < c.member_count && i < VNET_LOBBY_MAX_MEMBERS; ++i)
        if (strcmp(c.members[i].player_id, player_id) == 0)
            return i;
    return -1;
}

int lobby_member_slot(const char *player_id)
{
    int i = lobby_member_index(player_id);
    return i >= 0 ? C().members[i].slot : -1;
}

// Decides whether play goes through the server's relay. A launch that named ICE rules it out and a
// forced relay settles it; otherwise two identical endpoints with valid ports point to a relay,
// unless that address is this client's own bind endpoint.
int using_server_input_relay(void)
{
    const vnet_lobby_client &c = C();
    if (g_lobby_launch_ice_named)
        return 0;
    if (c.caps.valid && c.caps.force_input_relay)
        return 1;
    const char *h = c.join.host_endpoint, *g = c.join.guest_endpoint;
    return h[0] && g[0] && lobby_endpoint_port(h) && lobby_endpoint_port(g) && strcmp(h, g) == 0 &&
           (!c.bind_endpoint[0] || strcmp(h, c.bind_endpoint) != 0);
}

// Derives the local bind address and the peer address from the join record. Both are cleared
// first, so a branch that sets no peer leaves it empty, which on_launch tests.
void fill_peer_bind_from_join(void)
{
    vnet_lobby_client &c = C();
    vnet_lobby_join_record &j = c.join;
    j.bind_endpoint[0] = '\0';
    j.peer_endpoint[0] = '\0';
    if (j.ice_hub || j.ice_named) {
        // Port 0 lets the system choose a free port. No peer address is set, because the ICE
        // agents carry the connection.
        lobby_copy(j.bind_endpoint, sizeof j.bind_endpoint, "0.0.0.0:0");
    } else if (!j.host_relay && using_server_input_relay()) {
        lobby_copy(j.bind_endpoint, sizeof j.bind_endpoint, "0.0.0.0:0");
        lobby_copy(j.peer_endpoint, sizeof j.peer_endpoint, j.host_endpoint);
    } else if (c.hosting) {
        const char *colon = strrchr(c.bind_endpoint, ':');
        if (colon)
            snprintf(j.bind_endpoint, sizeof j.bind_endpoint, "0.0.0.0:%s", colon + 1);
        else
            lobby_copy(j.bind_endpoint, sizeof j.bind_endpoint, c.bind_endpoint);
        // With relaying by the host there can be several guests, so no single peer is set.
        if (!j.host_relay && lobby_endpoint_port(j.guest_endpoint))
            lobby_copy(j.peer_endpoint, sizeof j.peer_endpoint, j.guest_endpoint);
    } else {
        lobby_copy(j.bind_endpoint, sizeof j.bind_endpoint, c.bind_endpoint);
        lobby_copy(j.peer_endpoint, sizeof j.peer_endpoint, j.host_endpoint);
    }
}

// Entry point for each text frame, called from inside the drain of the receive buffer. A handler
// may disconnect and reset the record, so nothing here touches it after the handler returns.
void handle_server_json(const char *text, size_t length)
{
    if (!text)
        return;
    lj_span m{text, length};
    char op[32];
    if (lj_get_str(m, "op", op, sizeof op) != 1)
        return;
    // Automatch sees the message first, and one it claims does not reach the table.
    if (lobby_automatch_event(op, m))
        return;
    for (const event_row &row : k_events)
        if (strcmp(row.op, op) == 0) {
            row.apply(m);
            return;
        }
}
