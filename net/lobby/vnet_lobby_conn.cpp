// Lobby client: the state record, connecting and upgrading, the send path, the per-frame pump
// and disconnecting.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string_view>

#include "net/lobby/vnet_lobby_internal.h"
#include "net/lobby/vnet_log_text.h"
#include "net/link/vnet_public_hosts.h"

namespace {

// Runs one client connection to the lobby server over a plain websocket, moved forward by repeated
// calls to vnet_lobby_pump. vnet_lobby_connect starts a non-blocking TCP connect; later steps send
// the upgrade request, check the 101 reply and pass received frames through drain_ws_pending to
// handle_server_json. Outgoing text waits in pending slots until the handshake is done, then goes
// through the transmit queue. A send error is noted in send_failed, and the pump turns it into a
// disconnect. vnet_lobby_disconnect wipes this shared record, even from inside a message handler,
// so callers recheck connected after any step that may reach it.
vnet_lobby_client g_client;
vnet_lobby_prefs g_prefs;
int g_initialised = 0;
vnet_host_relay *g_relay = nullptr;
vnet_host_ice *g_ice = nullptr;
// Backing store for the pointer vnet_lobby_default_url returns, so a later call overwrites what an
// earlier caller still holds.
char g_default_url[256];
// When set, this hook fills the 16 key bytes of the upgrade request in place of the random source,
// which lets a caller make the handshake repeatable.
void (*g_key_hook)(uint8_t key[16], void *context) = nullptr;
void *g_key_context = nullptr;

void init_once()
{
    // Entry points such as vnet_lobby_connect and vnet_lobby_state call this first, so the record
    // has its non-zero defaults whichever of them runs first. Later calls return here and leave
    // live state alone.
    if (g_initialised)
        return;
    g_initialised = 1;
    memset(&g_client, 0, sizeof g_client);
    // Zero can be a real descriptor on POSIX systems, so the empty handle is stored explicitly
    // after the memset.
    g_client.sock = VNET_SOCKET_NONE;
    lobby_copy(g_client.game_version, sizeof g_client.game_version, "dev");
    lobby_caps_clear(&g_client.caps);
    // -1 stands for a round trip not yet known; a zeroed entry would read as a measured 0 ms.
    for (int &r : g_client.member_rtt)
        r = -1;
    // The preferences live outside the client record, so the wipe in vnet_lobby_disconnect does
    // not touch them.
    memset(&g_prefs, 0, sizeof g_prefs);
    lobby_copy(g_prefs.platform, sizeof g_prefs.platform, "unknown");
    g_prefs.seat_limit = 4;
    g_prefs.automatch_slots = 2;
    g_prefs.relay_host_pref = 1;
    g_prefs.relay_via_ice = 1;
}

// The port after the last ":" of an endpoint when it is 1..65535 and digits only; else 0.
void record_send_failure(const char *reason)
{
    vnet_lobby_client &c = g_client;
    // The first failure wins: later ones would replace the original reason and log the same loss
    // again.
    if (c.send_failed)
        return;
    // Nothing is torn down here, because callers up the stack may still be using the record or the
    // receive buffer. The pump sees the flag and disconnects.
    c.send_failed = 1;
    lobby_copy(c.send_fail_reason, sizeof c.send_fail_reason, reason);
    fprintf(stderr,
            "vnet_lobby: lobby connection lost on send: %s (backlog %zu bytes, %llu would-blocks, %llu mid-frame); "
            "disconnecting\n",
            reason, (size_t)vnet_ws_tx_pending(&c.tx), (unsigned long long)c.tx.would_block,
            (unsigned long long)c.tx.mid_frame);
}

// Writes what the transmit queue holds; a socket error records the send failure.
int flush_tx()
{
    // A result of zero or more counts as success even when the socket took just part of the data.
    // What stays queued is written by a later lobby_flush_pending, which the pump calls once the
    // handshake is done.
    long long r = vnet_ws_tx_flush(&g_client.tx, g_client.sock);
    if (r < 0) {
        record_send_failure("socket error");
        return -1;
    }
    return 0;
}

// ---- Receive side sinks ----

void on_text(const char *text, size_t length, void *) { handle_server_json(text, length); }

void on_ping(const uint8_t *payload, size_t length, void *)
{
    // After a send failure the connection is about to be dropped, so no pong is queued behind the
    // broken stream.
    if (g_client.send_failed)
        return;
    int r = vnet_ws_tx_queue_frame(&g_client.tx, VNET_WS_OP_PONG, payload, length, 1);
    // -2 means the backlog cap was reached, which ends the connection. Any other non-zero result
    // loses just this pong.
    if (r == -2)
        record_send_failure("outbound backlog over its cap (server not reading)");
    else if (r == 0)
        flush_tx();
}

// Sends the closing reply but leaves the record alone, since vnet_ws_drain is still working on its
// buffer. The disconnect follows in drain_ws_pending when the drain reports VNET_WS_DRAIN_CLOSED.
void on_close(const uint8_t *payload, size_t length, void *)
{
    // Echo the status code (RFC 6455 5.5.1), then hang up.
    if (!g_client.send_failed &&
        vnet_ws_tx_queue_frame(&g_client.tx, VNET_WS_OP_CLOSE, payload, length >= 2 ? 2 : 0, 1) == 0)
        vnet_ws_tx_flush(&g_client.tx, g_client.sock);
    fprintf(stderr, "vnet_lobby: the server closed the connection\n");
}

// Consumes every complete frame held; 0 when the connection must go.
int drain_ws_pending()
{
    vnet_lobby_client &c = g_client;
    vnet_ws_rx_sink sink{.text = on_text, .ping = on_ping, .close = on_close, .context = nullptr};
    // The length is held in a local because a handler run by the drain may disconnect and zero the
    // record. Writing it back before checking connected would put a stale length into the fresh
    // record.
    size_t len = (size_t)c.rx_len;
    int r = vnet_ws_drain(c.rx, &len, sizeof c.rx, &sink, nullptr);
    // handle_server_json may have disconnected (the record is then reset).
    if (!c.connected)
        return 0;
    c.rx_len = len;
    if (r == VNET_WS_DRAIN_CLOSED) {
        vnet_lobby_disconnect();
        return 0;
    }
    if (r == VNET_WS_DRAIN_VIOLATION) {
        // RFC 6455 7.1.7: fail the connection, telling the server why (1002, protocol error).
        fprintf(stderr, "vnet_lobby: the server broke the websocket protocol (%s); closing the connection\n",
                vnet_ws_drain_violation());
        // The close code goes out in network byte order: 0x03EA is 3 * 256 + 234 = 1002.
        static const uint8_t k_protocol_error[2] = {0x03, 0xEA};
        if (!c.send_failed && vnet_ws_tx_queue_frame(&c.tx, VNET_WS_OP_CLOSE, k_protocol_error, 2, 1) == 0)
            vnet_ws_tx_flush(&c.tx, c.sock);
        // The close frame gets one flush attempt; whatever the socket does not take is discarded
        // here along with the queue.
        vnet_lobby_disconnect();
        return 0;
    }
    if (r == VNET_WS_DRAIN_STUCK) {
        fprintf(stderr, "vnet_lobby: a server frame does not fit the receive buffer; disconnecting\n");
        vnet_lobby_disconnect();
        return 0;
    }
    return 1;
}

// Looks a header up by name, ignoring case, and copies its value without surrounding blanks, cut
// to size. Returns 1 when found and 0 when the head ends first. The search starts after the first
// line break, so the status line cannot match.
int header_value(const char *reply, const char *name, char *out, size_t size)
{
    size_t name_len = strlen(name);
    const char *line = strstr(reply, "\r\n");
    while (line) {
        line += 2;
        // An empty line or the terminator marks the end of the head.
        if (line[0] == '\r' || line[0] == '\0')
            return 0;
        // Requiring the colon right after the name keeps a longer header that merely starts with
        // the same letters from matching.
        if (strncasecmp(line, name, name_len) == 0 && line[name_len] == ':') {
            const char *v = line + name_len + 1;
            while (*v == ' ' || *v == '\t')
                ++v;
            const char *e = strstr(v, "\r\n");
            size_t n = e ? (size_t)(e - v) : strlen(v);
            while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\t'))
                --n;
            snprintf(out, size, "%.*s", (int)n, v);
            return 1;
        }
        line = strstr(line, "\r\n");
    }
    return 0;
}

// The status line is "HTTP/1.x 101 ..." and the accept value is that of our key.
int upgrade_accepted(const char *reply)
{
    // In "HTTP/1.1 101 Switching", index 7 is the minor version, 8 to 11 hold " 101", and 12 must
    // be a space or CR, so a code such as 1010 fails. The tests run left to right, so a short
    // reply stops at its terminator before a later index is read.
    if (strncmp(reply, "HTTP/1.", 7) != 0 || !isdigit((unsigned char)reply[7]) || strncmp(reply + 8, " 101", 4) != 0 ||
        (reply[12] != ' ' && reply[12] != '\r'))
        return 0;
    // The accept value is the base64 of a 20-byte SHA-1 digest: 28 characters plus the terminator.
    char want[29], got[64];
    if (vnet_ws_accept_key(g_client.ws_key, want) != 0 || !header_value(reply, "Sec-WebSocket-Accept", got, sizeof got))
        return 0;
    return strcmp(want, got) == 0;
}

// Collects the upgrade reply over as many pumps as it takes. Once the blank line is seen it checks
// the head, moves early frames to the receive buffer, and then releases the messages that waited
// for the handshake.
void pump_upgrade_reply()
{
    vnet_lobby_client &c = g_client;
    char chunk[4096];
    long long n = vnet_os_stream_recv(c.sock, chunk, sizeof chunk);
    // -1 means nothing has arrived yet; the other results below 1 are treated as a closed
    // connection.
    if (n == -1)
        return;
    if (n <= 0) {
        vnet_lobby_disconnect();
        return;
    }
    c.heard_ms = vnet_os_monotonic_ms();
    // The head goes into the reply buffer as far as it fits; frames the server sent right
    // behind the 101 may arrive in the same read and are kept for the receive buffer.
    size_t old = (size_t)c.reply_len;
    // One byte is held back for the terminator written after the copy.
    size_t room = sizeof c.reply - 1 - old;
    size_t take = (size_t)n < room ? (size_t)n : room;
    memcpy(c.reply + old, chunk, take);
    c.reply_len += take;
    c.reply[c.reply_len] = '\0';
    // The four-byte end mark may be split between reads, with at most three bytes in the earlier
    // one, so the search steps back three. With 100 bytes held it starts at 97, which avoids
    // rescanning the whole head each time.
    size_t from = old >= 3 ? old - 3 : 0;
    std::string_view seen(c.reply + from, (size_t)c.reply_len - from);
    size_t at = seen.find("\r\n\r\n");
    const char *blank = at == std::string_view::npos ? nullptr : c.reply + from + at;
    if (!blank) {
        if (c.reply_len >= sizeof c.reply - 1) {
            fprintf(stderr, "vnet_lobby: the upgrade reply is too long; disconnecting\n");
            vnet_lobby_disconnect();
        }
        return;
    }
    size_t head = (size_t)(blank + 4 - c.reply);
    size_t rest_reply = (size_t)c.reply_len - head;
    size_t rest_chunk = (size_t)n - take;
    // What followed the head becomes the start of the receive buffer (at most 4,096 bytes).
    memcpy(c.rx, c.reply + head, rest_reply);
    // Both parts must be copied before the head is terminated, because that terminator overwrites
    // the first frame byte behind the head. If 10 frame bytes follow the head in the reply buffer
    // and 5 did not fit, the receive buffer starts with 15.
    memcpy(c.rx + rest_reply, chunk + take, rest_chunk);
    c.reply[head] = '\0'; // the head alone is read below
    if (!upgrade_accepted(c.reply)) {
        char status[128];
        const char *eol = strstr(c.reply, "\r\n");
        vnet_log_seal(c.reply, eol ? (size_t)(eol - c.reply) : 0, status, sizeof status);
        fprintf(stderr, "vnet_lobby: the server refused the websocket upgrade (%s); disconnecting\n", status);
        vnet_lobby_disconnect();
        return;
    }
    // This flag must be set before lobby_flush_pending, which returns at once without it.
    c.handshake_done = 1;
    c.handshake_ms = vnet_os_monotonic_ms();
    c.rx_len = rest_reply + rest_chunk;
    c.reply_len = 0;
    c.reply[0] = '\0';
    lobby_flush_pending();
    if (c.connected && c.send_failed) {
        vnet_lobby_disconnect();
        return;
    }
    // Frames that came with the 101 are handled now; the server may send nothing more until it
    // gets an answer to them.
    if (c.connected && c.rx_len > 0)
        drain_ws_pending();
}

void pump_receive()
{
    vnet_lobby_client &c = g_client;
    // Bytes left from an earlier pump come first, since they may already hold complete frames and
    // draining them makes room to read.
    if (c.rx_len > 0 && !drain_ws_pending())
        return;
    // At most 64 reads are done per pump, so a server that sends without pause cannot hold the
    // caller here. The rest waits for the next pump.
    for (int rounds = 0; rounds < 64 && c.connected && c.rx_len < sizeof c.rx; ++rounds) {
        long long n = vnet_os_stream_recv(c.sock, c.rx + c.rx_len, (size_t)(sizeof c.rx - c.rx_len));
        if (n == -1)
            return;
        if (n <= 0) {
            fprintf(stderr, "vnet_lobby: the lobby connection closed\n");
            vnet_lobby_disconnect();
            return;
        }
        c.rx_len += (uint64_t)n;
        c.heard_ms = vnet_os_monotonic_ms();
        // Any received data proves the link is alive, not just a pong, so the outstanding idle
        // ping is forgotten.
        c.idle_ping_ms = 0;
        if (!drain_ws_pending())
            return;
    }
}

// Milliseconds from since to now; 0 when the clock reads earlier (a clock set back).
uint64_t elapsed(uint64_t now, uint64_t since) { return now > since ? now - since : 0; }

// Sends the upgrade request on the connected socket: 0, or -1 when it could not go out whole.
int send_upgrade_request()
{
    vnet_lobby_client &c = g_client;
    uint8_t key[16];
    if (g_key_hook)
        g_key_hook(key, g_key_context);
    else if (vnet_os_random_bytes(key, sizeof key) != 0)
        for (size_t i = 0; i < sizeof key; ++i)
            key[i] = (uint8_t)(vnet_os_monotonic_ms() >> (i % 8));
    vnet_ws_base64(key, sizeof key, c.ws_key, sizeof c.ws_key);
    char request[512];
    int n = snprintf(request, sizeof request,
                     "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                     c.path, c.host, c.port, c.ws_key);
    // The request must leave in a single send. It is not placed in the transmit queue, so a
    // partial write has no way to be resumed and counts as failure, as does a request that does
    // not fit the buffer.
    if (n < 0 || (size_t)n >= sizeof request || vnet_os_stream_send(c.sock, request, (size_t)n) != n)
        return -1;
    return 0;
}

// The TCP connect started by vnet_lobby_connect, one zero-wait look per pump: connected sends
// the upgrade request; a failure or the connect deadline disconnects.
void pump_tcp_connect()
{
    vnet_lobby_client &c = g_client;
    int r = vnet_os_connect_poll(c.sock);
    if (r == 0) {
        if (elapsed(vnet_os_monotonic_ms(), c.connect_ms) >= (uint64_t)VNET_LOBBY_CONNECT_TIMEOUT_MS) {
            fprintf(stderr, "vnet_lobby: connecting to %s:%d timed out after %d ms; disconnecting\n",
                    vnet_log_sealed(c.host), c.port, VNET_LOBBY_CONNECT_TIMEOUT_MS);
            vnet_lobby_disconnect();
        }
        return;
    }
    if (r < 0 || send_upgrade_request() != 0) {
        fprintf(stderr, "vnet_lobby: cannot connect to %s:%d\n", vnet_log_sealed(c.host), c.port);
        vnet_lobby_disconnect();
        return;
    }
    // Cleared after the request has gone out; from the next pump on, the reply is read instead of
    // polling the connect.
    c.tcp_pending = 0;
}

// The deadlines of an open connection: the whole 101 head, the welcome, and the idle check
// (a ping frame after a silence, the connection dropped when the silence goes on).
void check_deadlines()
{
    vnet_lobby_client &c = g_client;
    if (!lobby_socket_open())
        return;
    uint64_t now = vnet_os_monotonic_ms();
    if (!c.handshake_done) {
        // This deadline counts from the start of the TCP connect, not from the sending of the
        // request, so a slow connect uses up part of it.
        if (elapsed(now, c.connect_ms) >= (uint64_t)VNET_LOBBY_UPGRADE_TIMEOUT_MS) {
            fprintf(stderr, "vnet_lobby: no websocket upgrade reply within %d ms; disconnecting\n",
                    VNET_LOBBY_UPGRADE_TIMEOUT_MS);
            vnet_lobby_disconnect();
        }
        return;
    }
    // An empty player id means on_welcome has not run. The idle check starts after the welcome, so
    // the two deadlines do not overlap.
    if (!c.player_id[0]) {
        if (elapsed(now, c.handshake_ms) >= (uint64_t)VNET_LOBBY_WELCOME_TIMEOUT_MS) {
            fprintf(stderr, "vnet_lobby: the server sent no welcome within %d ms; disconnecting\n",
                    VNET_LOBBY_WELCOME_TIMEOUT_MS);
            vnet_lobby_disconnect();
        }
        return;
    }
    // The later of the two times is taken so that silence is not counted from before the handshake
    // ended.
    uint64_t heard = c.heard_ms > c.handshake_ms ? c.heard_ms : c.handshake_ms;
    if (c.idle_ping_ms) {
        // The limit runs from the moment of the ping. pump_receive clears the mark when data comes
        // in, so reaching this point means nothing has arrived since.
        if (elapsed(now, c.idle_ping_ms) >= (uint64_t)VNET_LOBBY_IDLE_TIMEOUT_MS) {
            fprintf(stderr,
                    "vnet_lobby: the server sent nothing for %llu ms and left a ping unanswered; "
                    "disconnecting\n",
                    (unsigned long long)elapsed(now, heard));
            vnet_lobby_disconnect();
        }
        return;
    }
    if (elapsed(now, heard) >= (uint64_t)VNET_LOBBY_IDLE_PING_MS && !c.send_failed) {
        static const char k_idle[] = "idle";
        if (vnet_ws_tx_queue_frame(&c.tx, VNET_WS_OP_PING, k_idle, sizeof k_idle - 1, 1) == 0)
            flush_tx();
        // Zero means that no ping is outstanding, so a clock reading of 0 is stored as 1.
        c.idle_ping_ms = now ? now : 1;
    }
}

// Send callback for both the relay and the ICE module. Returning 0 means the text was handed over,
// not that it left the socket, because lobby_send_and_flush reports no result.
int host_relay_send(const char *json, void *)
{
    if (!lobby_socket_open() || !g_client.in_room)
        return -1;
    lobby_send_and_flush(json);
    return 0;
}

int host_ice_send_signal(const char *peer_id, int type, int generation, const char *text, void *)
{
    if (!lobby_socket_open() || !g_client.in_room)
        return -1;
    return lobby_signal_write(peer_id, type, generation, text);
}

// Rebuilds the relay's whole input on each pump and creates the relay on first use. It runs
// without a connection too, so the module receives active = 0 after the room or socket is gone.
void pump_host_relay()
{
    vnet_lobby_client &c = g_client;
    if (!g_relay)
        g_relay = vnet_host_relay_create();
    if (!g_relay)
        return;
    int port = lobby_endpoint_port(c.bind_endpoint);
    vnet_host_relay_input in{};
    // Relay and ICE hosting exclude each other through relay_via_ice: this path needs it clear,
    // while pump_host_ice needs it set.
    in.active = lobby_socket_open() && c.in_room && c.caps.valid && c.caps.relay_host && !c.launch_pending &&
                !c.join.local_spectator && !c.caps.relay_via_ice;
    // A host whose bind endpoint has no usable port has nothing for the relay to work with.
    if (c.hosting && port == 0)
        in.active = 0;
    in.host = c.hosting;
    in.port = (uint16_t)port;
    in.probe_target = c.join.host_endpoint;
    in.stun_server = nullptr;
    in.send = host_relay_send;
    in.user = nullptr;
    vnet_host_relay_update(g_relay, &in);
}

// Works out which peers need an ICE agent and passes them on. A host lists the other seated
// players up to the array bound, while a guest lists just its host. The peers array is on the
// stack, so the pointer is good for this call alone.
void pump_host_ice()
{
    vnet_lobby_client &c = g_client;
    if (!g_ice)
        g_ice = vnet_host_ice_create();
    if (!g_ice)
        return;
    const lobby_ice_handover &h = *lobby_ice_state();
    // Agents set aside for a launch but not collected within 60 seconds are given up.
    if ((h.seat_count > 0 || h.guest_agent) && vnet_os_monotonic_ms() - h.launch_ms > 60000)
        ice_launch_discard();
    int own_slot = -1;
    for (int i = 0; i < c.member_count && c.player_id[0]; ++i)
        if (strcmp(c.members[i].player_id, c.player_id) == 0) {
            own_slot = c.members[i].slot;
            break;
        }
    vnet_host_ice_peer peers[VNET_HOST_ICE_PEERS];
    int peer_count = 0;
    int active = lobby_socket_open() && own_slot >= 0 && c.in_room && !c.launch_pending && !c.match_active &&
                 !c.join.local_spectator && c.caps.valid && c.caps.relay_via_ice;
    if (c.hosting) {
        for (int i = 0; i < c.member_count && peer_count < VNET_HOST_ICE_PEERS; ++i) {
            const vnet_lobby_member &m = c.members[i];
            if (!m.spectator && m.player_id[0] && strcmp(m.player_id, c.player_id) != 0)
                peers[peer_count++] = vnet_host_ice_peer{m.player_id, m.slot};
        }
    } else {
        int found = 0;
        for (int i = 0; i < c.member_count; ++i)
            if (c.host_player_id[0] && strcmp(c.members[i].player_id, c.host_player_id) == 0 &&
                c.members[i].slot >= 0) {
                peers[peer_count++] = vnet_host_ice_peer{c.members[i].player_id, c.members[i].slot};
                found = 1;
                break;
            }
        // A guest without a seated host in the member list has nobody to negotiate with.
        if (!found)
            active = 0;
    }
    // STUN server of valid, unexpired TURN credentials.
    const char *stun_host = nullptr;
    uint16_t stun_port = 0;
    vnet_turn_credentials turn = vnet_lobby_turn_credentials();
    if (turn.valid && turn.stun_host[0]) {
        // The pointer is taken from the client record rather than the local copy, whose storage
        // ends with this function.
        stun_host = c.turn.stun_host;
        stun_port = (uint16_t)(turn.stun_port > 0 ? turn.stun_port : 3478);
    }
    vnet_host_ice_input in{};
    in.active = active;
    in.host = c.hosting;
    in.own_slot = own_slot;
    in.peers = peers;
    in.peer_count = peer_count;
    in.stun_host = stun_host;
    in.stun_port = stun_port;
    in.bind_endpoint = nullptr;
    in.send_signal = host_ice_send_signal;
    in.send_op = host_relay_send;
    in.user = nullptr;
    vnet_host_ice_update(g_ice, &in);
}

} // namespace

// Copies text cut to size - 1 bytes and terminates it; null becomes empty. With size 4, "lobby"
// becomes "lob". The size must be at least 1. memmove permits source and target to overlap.
void lobby_copy(char *out, size_t size, const char *text)
{
    if (!text)
        text = "";
    size_t n = strnlen(text, size - 1);
    memmove(out, text, n);
    out[n] = '\0';
}

int lobby_endpoint_port(const char *endpoint)
{
    const char *colon = strrchr(endpoint, ':');
    if (!colon || !colon[1])
        return 0;
    long v = 0;
    for (const char *p = colon + 1; *p; ++p) {
        // The range test comes before the multiplication, so the value stays at or below 65535 *
        // 10 + 9 however many digits follow.
        if (*p < '0' || *p > '9' || v > 65535)
            return 0;
        v = v * 10 + (*p - '0');
    }
    return v >= 1 && v <= 65535 ? (int)v : 0;
}

vnet_lobby_client *vnet_lobby_state(void)
{
    init_once();
    return &g_client;
}

vnet_lobby_prefs *vnet_lobby_prefs_state(void)
{
    init_once();
    return &g_prefs;
}

int lobby_parse_url(const char *url, char *host, size_t host_size, int *port, char *path, size_t path_size)
{
    const char *rest = url;
    if (strncmp(url, "wss://", 6) == 0)
        return -1;
    if (strncmp(url, "ws://", 5) == 0)
        rest = url + 5;
    char authority[192];
    const char *slash = strchr(rest, '/');
    if (slash) {
        snprintf(authority, sizeof authority, "%.*s", (int)(slash - rest), rest);
        snprintf(path, path_size, "%s", slash);
    } else {
        snprintf(authority, sizeof authority, "%s", rest);
        snprintf(path, path_size, "/");
    }
    const char *colon = strrchr(authority, ':');
    *port = VNET_LOBBY_DEFAULT_PORT;
    if (colon && !strchr(authority, ']')) {
        int v = 0;
        for (const char *p = colon + 1; *p >= '0' && *p <= '9' && v <= 65535; ++p)
            v = v * 10 + (*p - '0');
        *port = v;
        snprintf(host, host_size, "%.*s", (int)(colon - authority), authority);
    } else {
        snprintf(host, host_size, "%s", authority);
    }
    return 0;
}

void vnet_lobby_set_key_hook(void (*fn)(uint8_t key[16], void *context), void *context)
{
    g_key_hook = fn;
    g_key_context = fn ? context : nullptr;
}

// The connected flag is tested first, so the call is valid before init_once has stored the empty
// socket handle.
int lobby_socket_open(void) { return g_client.connected && vnet_os_socket_valid(g_client.sock); }

const char *vnet_lobby_default_url(void)
{
    init_once();
    char value[256];
    // The environment wins over the built-in public host; with neither, the result is empty and
    // vnet_lobby_connect fails with -2.
    if (lobby_env("VNET_LOBBY_URL", "LOBBY_URL", value, sizeof value)) {
        lobby_copy(g_default_url, sizeof g_default_url, value);
    } else if (vnet_public_lobby_host()[0]) {
        snprintf(g_default_url, sizeof g_default_url, "ws://%s:%d/", vnet_public_lobby_host(), VNET_LOBBY_DEFAULT_PORT);
    } else {
        g_default_url[0] = '\0';
    }
    return g_default_url;
}

// Returns 0 once a connect is under way, -1 for a refused scheme, -2 for a bad host or port, and
// -3 when the connect fails at once. A 0 does not mean the server has answered.
int vnet_lobby_connect(const char *url)
{
    init_once();
    vnet_lobby_client &c = g_client;
    fprintf(stderr, "vnet_lobby: this build presents game_version=\"%s\"\n", vnet_lobby_game_version());
    // Drops the old connection and its pending messages, so texts meant for the new one must be
    // queued after this function returns. The url argument must not point into the client record,
    // which is wiped before url is read.
    vnet_lobby_disconnect();
    vnet_os_startup();
    const char *chosen = url && url[0] ? url : vnet_lobby_default_url();
    char host[128], path[128];
    int port = 0;
    if (lobby_parse_url(chosen, host, sizeof host, &port, path, sizeof path) != 0) {
        fprintf(stderr, "vnet_lobby: refusing %s: only plain ws:// is spoken\n", chosen);
        return -1;
    }
    lobby_copy(c.url, sizeof c.url, chosen);
    lobby_copy(c.host, sizeof c.host, host);
    lobby_copy(c.path, sizeof c.path, path);
    c.port = port;
    vnet_sockaddr addr;
    if (!host[0] || port < 1 || port > 65535 || vnet_os_resolve_sockaddr(host, (uint16_t)port, &addr) != 0) {
        fprintf(stderr, "vnet_lobby: cannot look up %s:%d\n", host, port);
        c.url[0] = '\0';
        return -2;
    }
    // The connect is not waited for here: the pump finishes it (the caller may be the UI
    // thread), sends the upgrade request and holds the deadlines.
    vnet_socket s = vnet_os_socket_create_stream(); // non-blocking from the start
    int r = vnet_os_socket_valid(s) ? vnet_os_connect_start(s, &addr) : -1;
    if (r < 0) {
        vnet_os_socket_destroy(&s);
        fprintf(stderr, "vnet_lobby: cannot connect to %s:%d\n", vnet_log_sealed(host), port);
        c.url[0] = '\0';
        return -3;
    }
    c.sock = s;
    c.connected = 1;
    c.tcp_pending = 1;
    c.handshake_done = 0;
    c.reply_len = 0;
    c.connect_ms = vnet_os_monotonic_ms();
    // A connect that is already through (loopback) sends the request at once.
    if (vnet_os_connect_poll(s) != 0) {
        pump_tcp_connect();
        if (!c.connected)
            return -3;
    }
    return 0;
}

// Returns the client to its starting state and may be called when nothing is open. The relay
// object is kept for reuse, while the ICE object is destroyed and made anew by a later pump.
void vnet_lobby_disconnect(void)
{
    init_once();
    vnet_lobby_client &c = g_client;
    if (g_relay)
        vnet_host_relay_leave(g_relay);
    if (vnet_os_socket_valid(c.sock))
        vnet_os_socket_destroy(&c.sock);
    // The queue and the handover are released before the memset, which would otherwise erase the
    // references needed to release them.
    vnet_ws_tx_free(&c.tx);
    lobby_xfer_disconnect();
    ice_launch_discard();
    if (g_ice)
        vnet_host_ice_destroy(&g_ice);
    lobby_automatch_disconnect();
    // The player's name, the game and its version belong to the caller rather than the connection,
    // so they are carried across the wipe.
    char name[64], game[64], version[32];
    lobby_copy(name, sizeof name, c.display_name);
    lobby_copy(game, sizeof game, c.game_name);
    lobby_copy(version, sizeof version, c.game_version);
    memset(&c, 0, sizeof c);
    c.sock = VNET_SOCKET_NONE;
    lobby_copy(c.display_name, sizeof c.display_name, name);
    lobby_copy(c.game_name, sizeof c.game_name, game);
    lobby_copy(c.game_version, sizeof c.game_version, version[0] ? version : "dev");
    lobby_caps_clear(&c.caps);
    for (int &r : c.member_rtt)
        r = -1;
}

int vnet_lobby_connected(void)
{
    init_once();
    return lobby_socket_open();
}

const char *vnet_lobby_url(void)
{
    init_once();
    return lobby_socket_open() ? g_client.url : "";
}

void vnet_lobby_pump(void)
{
    init_once();
    vnet_lobby_client &c = g_client;
    // The hosting modules run before the connection check so that they also learn of a lost
    // connection.
    pump_host_relay();
    pump_host_ice();
    vnet_lobby_mod_xfer_pump();
    lobby_latency_probe_reply_pump();
    if (!lobby_socket_open()) {
        lobby_latency_reset();
        return;
    }
    lobby_latency_connected_pump();
    // Sends made by the modules above, or late in the previous pump, may have failed; the
    // disconnect happens here, where no handler is on the stack.
    if (c.send_failed) {
        vnet_lobby_disconnect();
        return;
    }
    if (!c.handshake_done) {
        if (c.tcp_pending)
            pump_tcp_connect();
        else
            pump_upgrade_reply();
        check_deadlines();
        return;
    }
    lobby_flush_pending();
    if (c.send_failed) {
        vnet_lobby_disconnect();
        return;
    }
    pump_receive();
    check_deadlines();
    // Receiving and the deadline check may each have disconnected, so the state is tested again
    // before a ping is sent.
    if (lobby_socket_open() && !c.send_failed)
        lobby_latency_member_ping();
}

void lobby_queue_send(const char *text)
{
    vnet_lobby_client &c = g_client;
    if (!text)
        return;
    size_t n = strlen(text);
    // The limit leaves room for the terminator that is copied into the pending slot, and it
    // applies to direct sends as well.
    if (n > VNET_LOBBY_PENDING_BYTES - 1) {
        fprintf(stderr, "vnet_lobby: refusing to send a %zu-byte frame (limit %zu): %.40s...\n", n,
                VNET_LOBBY_PENDING_BYTES - 1, text);
        return;
    }
    if (c.handshake_done && lobby_socket_open()) {
        lobby_ws_send(text);
        return;
    }
    if (c.pending_count >= VNET_LOBBY_PENDING_SLOTS) {
        fprintf(stderr, "vnet_lobby: send queue full before the handshake; dropping %.40s...\n", text);
        return;
    }
    memcpy(c.pending[c.pending_count++], text, n + 1);
}

int lobby_ws_send(const char *text)
{
    vnet_lobby_client &c = g_client;
    if (c.send_failed)
        return -1;
    int r = vnet_ws_tx_queue_text(&c.tx, text, 1);
    if (r == -2) {
        record_send_failure("outbound backlog over its cap (server not reading)");
        return -1;
    }
    // A message that cannot be framed is lost by itself; send_failed stays clear and the
    // connection goes on.
    if (r != 0) {
        fprintf(stderr, "vnet_lobby: cannot frame a %zu-byte message: %.40s...\n", strlen(text), text);
        return -1;
    }
    return flush_tx();
}

void lobby_flush_pending(void)
{
    vnet_lobby_client &c = g_client;
    if (!c.handshake_done)
        return;
    if (!lobby_socket_open()) {
        c.pending_count = 0;
        return;
    }
    int count = c.pending_count;
    // The count is reset before sending, so a failed send does not leave the same messages to go
    // out twice.
    c.pending_count = 0;
    if (count == 0) {
        if (vnet_ws_tx_pending(&c.tx) > 0)
            flush_tx();
        return;
    }
    for (int i = 0; i < count; ++i)
        if (lobby_ws_send(c.pending[i]) != 0)
            break; // the rest is lost with the connection
}

void lobby_send_and_flush(const char *text)
{
    lobby_queue_send(text);
    if (g_client.handshake_done)
        lobby_flush_pending();
}

// ---- Relay accessors ----

int vnet_lobby_host_relay_status(vnet_host_relay_report *out)
{
    if (!out)
        return 0;
    // The report is cleared first, so without a relay the mode reads 0 and the function returns 0.
    memset(out, 0, sizeof *out);
    if (g_relay)
        vnet_host_relay_status(g_relay, out);
    return out->mode != 0;
}

void vnet_lobby_host_relay_release_port(void)
{
    if (g_relay)
        vnet_host_relay_release_port(g_relay);
}

int vnet_lobby_host_ice_status(vnet_host_ice_report *out)
{
    if (!out)
        return 0;
    memset(out, 0, sizeof *out);
    if (g_ice)
        vnet_host_ice_status(g_ice, out);
    return out->mode != 0;
}

vnet_host_relay *lobby_host_relay(void) { return g_relay; }

// Null until a pump has created the object, and again after each disconnect, so callers must test
// the result.
vnet_host_ice *lobby_host_ice(void) { return g_ice; }
