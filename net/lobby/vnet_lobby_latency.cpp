// Latency measurements of the lobby client: the server round trip (ping and pong), member
// round trips through the server (signals 100 to 102), the automatch probe datagram, and room
// latency probes over ICE (which never arm in a program without an ICE agent, so room lists
// fall back to the server's estimate). All of it runs from the pump and the server events.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/link/vnet_ice_rtt.h"
#include "net/lobby/vnet_lobby_internal.h"
#include "net/lobby/vnet_log_text.h"
#include "net/link/vnet_stun.h"

namespace {

// An unanswered ping blocks the next one for this long, then counts as lost.
constexpr uint64_t k_ping_forget_ms = 10001;
constexpr int k_pong_cap_ms = 2000;
constexpr uint64_t k_member_ping_ms = 1000;
// Caps a round trip measured here and is also the largest value accepted from another member.
constexpr int k_member_rtt_cap_ms = 60000;
constexpr uint64_t k_probe_timeout_ms = 2000;
constexpr int k_probe_slots = 32;
constexpr int k_probe_answers = 8;
constexpr int k_probes_running = 4;

// One probe per listed room, found by room_id. The slot's address is handed to the ICE session as
// its user pointer, so a slot must stay in place, and its handle must be closed before the slot is
// cleared or reused.
struct probe_slot {
    char room_id[40];
    int active;
    int state; // 0 none, 1 wanted, 2 running, 3 done
    // From 1 to 255; it travels as the signal's flag and ties replies to this probe.
    int probe_id;
    // -1 until something is measured. A later run that measures nothing leaves the older value in
    // place.
    int rtt;
    uint64_t start_ms;
    vnet_ice_rtt *handle;
};

// The host's counterpart of probe_slot, one per prober. start_ms serves both the age limit and the
// choice of which entry to replace when all are taken.
struct probe_answer {
    char prober_id[40];
    int active;
    int probe_id;
    uint64_t start_ms;
    vnet_ice_rtt *handle;
};

struct latency_state {
    lobby_server_rtt ping = {1, 0, -1, -1};
    probe_slot slots[k_probe_slots];
    probe_answer answers[k_probe_answers];
    // Set by lobby_latency_arm and used up by the next room list.
    int armed = 0;
    int unsupported = 0;
    // Not cleared on reset, so ids keep advancing from one connection to the next.
    int probe_counter = 0;
};

latency_state g_lat;
int (*g_probe_allow)(const char *host, int port) = nullptr;

vnet_lobby_client &C() { return *vnet_lobby_state(); }

// Only queues the report; the callers flush it once the handshake is done.
void send_rtt_report(int rtt)
{
    char msg[64];
    snprintf(msg, sizeof msg, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", rtt);
    lobby_queue_send(msg);
}

// An unsigned decimal text and nothing else; 0 when it is not one (or overflows).
int read_decimal(const char *text, unsigned long long *out)
{
    if (!text || !text[0])
        return 0;
    unsigned long long v = 0;
    for (const char *p = text; *p; ++p) {
        // The limit is 2^64 / 10 rounded down, so v * 10 plus a digit of up to 9 still fits.
        if (*p < '0' || *p > '9' || v > 1844674407370955160ull)
            return 0;
        v = v * 10 + (unsigned)(*p - '0');
    }
    *out = v;
    return 1;
}

// ICE settings of the room probes: the STUN host of valid, unexpired TURN credentials (expired
// ones are cleared and the default public server taken), else with `fallback` the default
// public server, else none.
vnet_ice_settings probe_settings(int fallback, char *host, size_t host_size)
{
    vnet_ice_settings s{};
    host[0] = '\0';
    vnet_turn_credentials &t = C().turn;
    // Must be read before the next call, which may clear t. Valid before and invalid after means
    // that the credentials have just expired, and t is a reference so that the change shows.
    int had = t.valid;
    vnet_turn_credentials live = vnet_lobby_turn_credentials(); // clears expired ones
    if (live.valid && live.stun_host[0]) {
        lobby_copy(host, host_size, live.stun_host);
        s.stun_port = (unsigned short)(live.stun_port > 0 ? live.stun_port : 3478);
    } else if (fallback || (had && !t.valid)) {
        vnet_external_ipv4_config cfg;
        vnet_external_ipv4_config_init(&cfg);
        lobby_copy(host, host_size, cfg.server_host);
        s.stun_port = VNET_STUN_DEFAULT_PORT;
    }
    // Points into the caller's buffer, which must live as long as the settings are in use.
    s.stun_host = host[0] ? host : nullptr;
    return s;
}

// The handle is closed first, since clearing the slot would lose it.
void close_slot(probe_slot &s)
{
    vnet_ice_rtt_close(&s.handle);
    memset(&s, 0, sizeof s);
}

void close_answer(probe_answer &a)
{
    vnet_ice_rtt_close(&a.handle);
    memset(&a, 0, sizeof a);
}

// Sends one probe_signal request; 0 or -1.
int send_probe_signal(const char *lobby_id, const char *to, int type, int flag, const char *text)
{
    if ((type != 1 && type != 3 && type != 5) || !lobby_socket_open())
        return -1;
    // Shared by all calls, so this is not reentrant. The bounds below add up to 87 + 87 + 4095 =
    // 4269 bytes, and the fixed text needs fewer than 100 more, which fits.
    static char msg[4400];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"probe_signal\"");
    lj_put_member_str(&w, "lobby_id", lobby_id, 87, 1);
    lj_put_member_str(&w, "to_player_id", to, 87, 1);
    lj_putf(&w, ",\"type\":%d,\"flag\":%d", type, flag);
    lj_put_member_str(&w, "text", text, 4095, 1);
    lj_put(&w, "}");
    if (!w.ok)
        return -1;
    lobby_send_and_flush(msg);
    return 0;
}

// The prober's side: to the host of the slot's room, the slot's probe id as flag.
int list_probe_emit(int type, int, const char *text, void *user)
{
    const probe_slot *s = (const probe_slot *)user;
    return s ? send_probe_signal(s->room_id, "", type, s->probe_id, text) : -1;
}

// The host's side: to the prober, from this player's room.
int list_answer_emit(int type, int, const char *text, void *user)
{
    const probe_answer *a = (const probe_answer *)user;
    return a ? send_probe_signal(C().in_room ? C().join.lobby_id : "", a->prober_id, type, a->probe_id, text) : -1;
}

// Running probes are advanced and finished first, then wanted ones are started, so a place that
// falls free is used in the same call. No more than k_probes_running run at once.
void pump_room_probes(uint64_t now)
{
    int running = 0;
    for (probe_slot &s : g_lat.slots) {
        if (!s.active || s.state != 2)
            continue;
        vnet_ice_rtt_pump(s.handle);
        // A probe ends with its fourth sample, after six seconds, or when the session reports
        // state 5, whichever comes first.
        if (vnet_ice_rtt_samples(s.handle) > 3 || now - s.start_ms > 6000 || vnet_ice_rtt_state(s.handle) == 5) {
            int rtt = vnet_ice_rtt_ms(s.handle);
            if (rtt >= 0)
                s.rtt = rtt;
            vnet_ice_rtt_close(&s.handle);
            s.state = 3;
        } else {
            ++running;
        }
    }
    for (probe_slot &s : g_lat.slots) {
        if (running >= k_probes_running)
            break;
        if (!s.active || s.state != 1)
            continue;
        s.start_ms = now;
        // Wraps within 1 to 255: counter 0 gives 1, 254 gives 255, and 255 gives 1 again. It is
        // set before the open because list_probe_emit reads it from the slot.
        s.probe_id = g_lat.probe_counter % 255 + 1;
        g_lat.probe_counter++;
        char host[128];
        vnet_ice_settings settings = probe_settings(0, host, sizeof host);
        if (vnet_ice_rtt_open(&s.handle, &settings, list_probe_emit, &s) != 0) {
            s.handle = nullptr;
            // A failed open counts as done. start_ms is already set, so the pause before another
            // try applies here as well.
            s.state = 3;
        } else {
            s.state = 2;
            ++running;
        }
    }
}

void pump_answers(uint64_t now)
{
    const vnet_lobby_client &c = C();
    // Answers are served only while this player hosts a room that is not launching; otherwise all
    // of them are closed on the next pump.
    int hosting = c.hosting && c.in_room && !c.launch_pending;
    for (probe_answer &a : g_lat.answers) {
        if (!a.active)
            continue;
        if (now - a.start_ms > 15000 || !hosting)
            close_answer(a);
        else
            vnet_ice_rtt_pump(a.handle);
    }
}

// Takes over the entry whatever it held. prober must not point into the entry, because closing
// clears it. The fields are filled before the open, since list_answer_emit reads them. On failure
// the entry ends up inactive, which is how the caller learns of it.
void open_answer(probe_answer &a, const char *prober, int probe_id, uint64_t now)
{
    close_answer(a);
    a.active = 1;
    a.probe_id = probe_id;
    a.start_ms = now;
    lobby_copy(a.prober_id, sizeof a.prober_id, prober);
    char host[128];
    vnet_ice_settings settings = probe_settings(1, host, sizeof host);
    if (vnet_ice_rtt_open(&a.handle, &settings, list_answer_emit, &a) != 0)
        close_answer(a);
}

} // namespace

// ---- Server round trip ----

lobby_server_rtt *lobby_server_rtt_state(void) { return &g_lat.ping; }

void lobby_set_probe_filter(int (*allow)(const char *host, int port)) { g_probe_allow = allow; }

void lobby_latency_connected_pump(void)
{
    uint64_t now = vnet_os_monotonic_ms();
    pump_room_probes(now);
    pump_answers(now);
    // Runs before the check below, so a lost ping and its replacement can be handled in the same
    // pass.
    if (g_lat.ping.sent_ms && now - g_lat.ping.sent_ms >= k_ping_forget_ms)
        g_lat.ping.sent_ms = 0;
    if (g_lat.ping.wanted && !g_lat.ping.sent_ms) {
        lobby_send_and_flush("{\"op\":\"ping\"}");
        // Zero means that no ping is under way, so a clock reading of 0 is stored as 1.
        g_lat.ping.sent_ms = now ? now : 1;
        g_lat.ping.wanted = 0;
    }
}

void lobby_latency_on_pong(void)
{
    uint64_t now = vnet_os_monotonic_ms();
    // Drops a pong that answers no outstanding ping, and a send time later than now, which would
    // wrap the unsigned subtraction.
    if (!g_lat.ping.sent_ms || g_lat.ping.sent_ms > now)
        return;
    uint64_t sample = now - g_lat.ping.sent_ms;
    int s = sample > (uint64_t)k_pong_cap_ms ? k_pong_cap_ms : (int)sample;
    // The first sample is taken as it is; later ones weigh one quarter, with 2 added for rounding.
    // An average of 100 and a sample of 140 give (140 + 300 + 2) / 4 = 110.
    g_lat.ping.rtt = g_lat.ping.rtt >= 0 ? (s + 3 * g_lat.ping.rtt + 2) / 4 : s;
    g_lat.ping.sent_ms = 0;
    int d = g_lat.ping.rtt - g_lat.ping.last_reported;
    // Compared with the last reported value rather than the last average, so slow drift adds up
    // and is reported once it exceeds 5 ms.
    if (g_lat.ping.last_reported >= 0 && d >= -5 && d <= 5)
        return;
    send_rtt_report(g_lat.ping.rtt);
    if (C().handshake_done)
        lobby_flush_pending();
    g_lat.ping.last_reported = g_lat.ping.rtt;
}

// Asks for a fresh server ping and lets the next room list start one round of probes.
void lobby_latency_arm(void)
{
    g_lat.ping.wanted = 1;
    g_lat.armed = 1;
}

// Drops the ping under way and closes every ICE handle. The smoothed round trip is kept as the
// base for later samples, while last_reported at -1 makes the next accepted pong send a report.
void lobby_latency_reset(void)
{
    g_lat.ping.sent_ms = 0;
    g_lat.ping.wanted = 1;
    g_lat.ping.last_reported = -1;
    for (probe_slot &s : g_lat.slots)
        close_slot(s);
    for (probe_answer &a : g_lat.answers)
        close_answer(a);
    g_lat.armed = 0;
    g_lat.unsupported = 0;
}

// The average outlives a connection, so it is shown only while the socket is open.
int vnet_lobby_server_rtt_ms(void) { return lobby_socket_open() ? g_lat.ping.rtt : -1; }

// ---- Member round trips ----

void lobby_latency_member_ping(void)
{
    vnet_lobby_client &c = C();
    if (!c.in_room || c.hosting || c.launch_pending)
        return;
    uint64_t now = vnet_os_monotonic_ms();
    if (now < c.next_member_rtt_ping_ms)
        return;
    char text[32];
    // The guest sends its own clock reading and gets it back in signal 101, so the two machines'
    // clocks need not agree.
    snprintf(text, sizeof text, "%llu", (unsigned long long)now);
    vnet_lobby_send_signal_to("", 100, 0, text);
    c.next_member_rtt_ping_ms = now + k_member_ping_ms;
}

void lobby_latency_on_rtt_signal(int type, const char *from, const char *text)
{
    vnet_lobby_client &c = C();
    if (type == 100) {
        // The echo goes back to the guest that asked (an empty recipient would reach every
        // guest of a larger room with a time from another machine's clock).
        if (c.hosting)
            vnet_lobby_send_signal_to(from ? from : "", 101, 0, text);
        return;
    }
    if (type == 101) {
        unsigned long long sent = 0;
        uint64_t now = vnet_os_monotonic_ms();
        // A time later than now would wrap the subtraction below.
        if (!read_decimal(text, &sent) || sent > now)
            return;
        uint64_t d = now - sent;
        int rtt = d > (uint64_t)k_member_rtt_cap_ms ? k_member_rtt_cap_ms : (int)d;
        int entry = lobby_rtt_entry(lobby_member_slot(c.player_id));
        if (c.player_id[0] && lobby_member_index(c.player_id) >= 0 && entry >= 0)
            c.member_rtt[entry] = rtt;
        char out[16];
        snprintf(out, sizeof out, "%d", rtt);
        // The result is passed on even when this player's own entry could not be found.
        vnet_lobby_send_signal_to("", 102, 0, out);
        return;
    }
    // 102: a member's measured round trip, stored at the sender's entry.
    if (lobby_member_index(from) < 0)
        return;
    int entry = lobby_rtt_entry(lobby_member_slot(from));
    unsigned long long v = 0;
    // Too large a value is refused here, not capped. The entry comes from the sender, so a member
    // can set only its own figure.
    if (entry < 0 || !read_decimal(text, &v) || v > (unsigned long long)k_member_rtt_cap_ms)
        return;
    c.member_rtt[entry] = (int)v;
}

// ---- Automatch probe ----

void automatch_ingest_probe(lj_span object)
{
    lobby_automatch &am = *lobby_automatch_state();
    char endpoint[160] = "";
    lj_read_str(object, "endpoint", endpoint, sizeof endpoint);
    char *colon = strrchr(endpoint, ':');
    // The server's port must be a port (1..65535, digits only): anything else names no probe.
    int port = lobby_endpoint_port(endpoint);
    if (!colon || port == 0)
        return;
    *colon = '\0';
    lobby_copy(am.probe_host, sizeof am.probe_host, endpoint);
    am.probe_port = port;
    lj_span v;
    am.probe_magic = 0;
    if (lj_member(object, "magic", &v)) {
        char digits[24];
        // The span is not terminated, so its length limits the copy. The value is read here and
        // not with lj_get_int, which would clamp anything above INT_MAX, such as 4000000000.
        snprintf(digits, sizeof digits, "%.*s", (int)(v.n < 23 ? v.n : 23), v.p);
        am.probe_magic = (uint32_t)strtoull(digits, nullptr, 10);
    }
    am.probe_type = lj_get_int(object, "type", 200);
}

// Returns current when titles is missing or no array. Otherwise the first object decides, and the
// result is 0 when there is no object or it has no pool.
int automatch_first_pool(lj_span message, int current)
{
    lj_span titles, element;
    if (!lj_member(message, "titles", &titles) || titles.p[0] != '[')
        return current;
    size_t pos = 0;
    while (lj_array_next(titles, &pos, &element)) {
        if (element.p[0] != '{')
            continue;
        // Only the first 511 bytes of the element are searched; a pool member that ends beyond
        // them is not found and gives 0.
        if (element.n > 511)
            element.n = 511;
        return lj_get_int(element, "pool", 0);
    }
    return 0;
}

void automatch_probe_send(void)
{
    lobby_automatch &am = *lobby_automatch_state();
    // A nonzero probe_sent_ms marks a probe still waiting, so only one is out at a time. The early
    // returns below leave that mark unset, and a later call may try again.
    if (!am.probe_host[0] || am.probe_port <= 0 || am.probe_port > 65535 || am.probe_sent_ms)
        return;
    // Without a filter every target is allowed. The check comes before the name is resolved, so a
    // refused host causes no lookup.
    if (g_probe_allow && !g_probe_allow(am.probe_host, am.probe_port))
        return;
    vnet_sockaddr to;
    if (vnet_os_resolve_sockaddr(am.probe_host, (uint16_t)am.probe_port, &to) != 0)
        return;
    uint32_t nonce = 0;
    if (vnet_os_random_bytes(&nonce, sizeof nonce) != 0)
        return;
    vnet_socket s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s))
        return;
    vnet_os_set_nonblocking(s);
    // Layout, low byte first: magic in bytes 0 to 3, type in 4 and 5, nonce in 6 to 9, zeros in 10
    // to 13. Type 200 is stored as 200, 0.
    uint8_t d[14];
    uint32_t magic = am.probe_magic;
    uint16_t type = (uint16_t)(am.probe_type ? am.probe_type : 200);
    for (int i = 0; i < 4; ++i) {
        d[i] = (uint8_t)(magic >> (8 * i));
        d[6 + i] = (uint8_t)(nonce >> (8 * i));
        d[10 + i] = 0;
    }
    d[4] = (uint8_t)type;
    d[5] = (uint8_t)(type >> 8);
    if (vnet_os_sendto(s, d, sizeof d, &to) != (int)sizeof d) {
        // Until the send succeeds the socket belongs to this function and must be destroyed here;
        // afterwards the automatch state owns it.
        vnet_os_socket_destroy(&s);
        return;
    }
    if (vnet_os_socket_valid(am.probe_sock))
        vnet_os_socket_destroy(&am.probe_sock);
    am.probe_sock = s;
    am.probe_nonce = nonce;
    uint64_t now = vnet_os_monotonic_ms();
    am.probe_sent_ms = now ? now : 1;
}

void lobby_latency_probe_reply_pump(void)
{
    lobby_automatch &am = *lobby_automatch_state();
    if (!vnet_os_socket_valid(am.probe_sock) || !am.probe_sent_ms)
        return;
    int matched = 0;
    // At most 64 datagrams are read per call, so a flood cannot hold up the pump.
    for (int i = 0; i < 64 && !matched; ++i) {
        uint8_t buf[64];
        int would_block = 0;
        int n = vnet_os_recvfrom(am.probe_sock, buf, sizeof buf, nullptr, &would_block);
        if (n < 0)
            break;
        // Shorter datagrams do not reach the end of the nonce at bytes 6 to 9. Those with another
        // nonce are passed over too, and reading goes on.
        if (n < 10)
            continue;
        uint32_t nonce = (uint32_t)buf[6] | (uint32_t)buf[7] << 8 | (uint32_t)buf[8] << 16 | (uint32_t)buf[9] << 24;
        matched = nonce == am.probe_nonce;
    }
    uint64_t now = vnet_os_monotonic_ms();
    uint64_t waited = now > am.probe_sent_ms ? now - am.probe_sent_ms : 0;
    // No match yet: keep the socket and wait for a later pump, until the timeout closes it and
    // allows a new probe.
    if (!matched) {
        if (waited > k_probe_timeout_ms) {
            fprintf(stderr, "vnet_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n",
                    vnet_log_sealed(am.probe_host), am.probe_port);
            vnet_os_socket_destroy(&am.probe_sock);
            am.probe_sent_ms = 0;
        }
        return;
    }
    // The time runs until this pump noticed the reply, so it includes any wait between pumps.
    am.probe_rtt = waited > k_probe_timeout_ms ? (int)k_probe_timeout_ms : (int)waited;
    fprintf(stderr, "vnet_lobby: automatch probe %s:%d rtt=%d ms\n", vnet_log_sealed(am.probe_host), am.probe_port,
            am.probe_rtt);
    vnet_os_socket_destroy(&am.probe_sock);
    am.probe_sent_ms = 0;
    // Sent once, and only while the state is 1; rtt_sent stops a repeat.
    if (am.state == 1 && !am.rtt_sent) {
        send_rtt_report(am.probe_rtt);
        if (C().handshake_done)
            lobby_flush_pending();
        am.rtt_sent = 1;
    }
}

// ---- Room latency probes ----

void list_probe_on_list(void)
{
    const vnet_lobby_client &c = C();
    int armed = g_lat.armed;
    // Used up even if nothing can be started below, so one arming gives at most one round.
    g_lat.armed = 0;
    // Runs for every list, armed or not, so that slots of vanished rooms are freed for new ones.
    for (probe_slot &s : g_lat.slots) {
        if (!s.active)
            continue;
        int listed = 0;
        for (int r = 0; r < c.room_count && !listed; ++r)
            listed = strcmp(c.rooms[r].lobby_id, s.room_id) == 0;
        if (!listed)
            close_slot(s);
    }
    if (!armed || g_lat.unsupported || !vnet_host_ice_available())
        return;
    uint64_t now = vnet_os_monotonic_ms();
    for (int r = 0; r < c.room_count; ++r) {
        const vnet_lobby_room &room = c.rooms[r];
        // Skips rooms without an id, rooms with a password and the room this player is in.
        if (!room.lobby_id[0] || room.has_password || (c.in_room && strcmp(room.lobby_id, c.join.lobby_id) == 0))
            continue;
        probe_slot *slot = nullptr;
        for (probe_slot &s : g_lat.slots)
            if (s.active && strcmp(s.room_id, room.lobby_id) == 0)
                slot = &s;
        if (!slot) {
            for (probe_slot &s : g_lat.slots)
                if (!s.active && !slot)
                    slot = &s;
            // With all slots taken the pass ends here, and rooms further down the list wait for a
            // later armed list.
            if (!slot)
                return;
            memset(slot, 0, sizeof *slot);
            slot->active = 1;
            // Clearing left 0, which would read as a measured round trip of 0 ms.
            slot->rtt = -1;
            lobby_copy(slot->room_id, sizeof slot->room_id, room.lobby_id);
        }
        if (slot->state == 1 || slot->state == 2)
            continue;
        // Counted from the start of the last probe, not its end: one that ran for four seconds may
        // be wanted again at once.
        if (slot->state == 3 && now - slot->start_ms < 3000)
            continue;
        slot->state = 1;
    }
}

void lobby_latency_on_probe_signal(lj_span m)
{
    vnet_lobby_client &c = C();
    static char text[2048];
    char from[40] = "", lobby_id[40] = "";
    text[0] = '\0';
    lj_read_str(m, "text", text, sizeof text);
    lj_read_str(m, "from_player_id", from, sizeof from);
    lj_read_str(m, "lobby_id", lobby_id, sizeof lobby_id);
    int flag = lj_get_int(m, "flag", 0);
    int type = lj_get_int(m, "type", 0);
    // The flag must be in the range that pump_room_probes hands out.
    if (!lobby_id[0] || !from[0] || flag < 1 || flag > 255)
        return;
    // Translates the signal types 1, 3 and 5 into the kinds the ICE session takes; others are
    // dropped.
    int kind = type == 1 ? 2 : type == 3 ? 4 : type == 5 ? 5 : 0;
    if (!kind)
        return;
    uint64_t now = vnet_os_monotonic_ms();
    // For this player's own hosted room the signal comes from a prober and goes to an answer. In
    // other cases it is treated as a reply to one of our own probes.
    if (c.hosting && c.in_room && strcmp(lobby_id, c.join.lobby_id) == 0) {
        if (c.launch_pending)
            return;
        probe_answer *a = nullptr;
        for (probe_answer &x : g_lat.answers)
            if (x.active && strcmp(x.prober_id, from) == 0)
                a = &x;
        // Only type 1 opens an answer. A new id from a known prober restarts its entry, while a
        // repeat with the same id goes to the session already open.
        if (type == 1) {
            if (a && a->probe_id != flag) {
                open_answer(*a, from, flag, now);
            } else if (!a) {
                for (probe_answer &x : g_lat.answers)
                    if (!x.active && !a)
                        a = &x;
                if (!a) {
                    // With no free entry the oldest answer gives way.
                    a = &g_lat.answers[0];
                    for (probe_answer &x : g_lat.answers)
                        if (x.start_ms < a->start_ms)
                            a = &x;
                }
                open_answer(*a, from, flag, now);
            }
            // The open failed and cleared the entry.
            if (!a->active)
                return;
        }
        if (a && a->active && a->handle && a->probe_id == flag)
            vnet_ice_rtt_push_signal(a->handle, kind, flag, text);
        return;
    }
    // Room and probe id must both match a running probe, so late replies to an earlier one are
    // ignored.
    for (probe_slot &s : g_lat.slots)
        if (s.active && s.state == 2 && s.handle && s.probe_id == flag && strcmp(s.room_id, lobby_id) == 0)
            vnet_ice_rtt_push_signal(s.handle, kind, flag, text);
}

void lobby_latency_probes_unsupported(void)
{
    // Holds until lobby_latency_reset; list_probe_on_list starts no more probes meanwhile.
    g_lat.unsupported = 1;
    for (probe_slot &s : g_lat.slots) {
        if (!s.active || (s.state != 1 && s.state != 2))
            continue;
        // A running probe may already have a sample, which is kept before its handle closes. Slots
        // left without one fall back to the estimate.
        int rtt = s.handle ? vnet_ice_rtt_ms(s.handle) : -1;
        if (rtt >= 0)
            s.rtt = rtt;
        vnet_ice_rtt_close(&s.handle);
        s.state = 3;
    }
}

int vnet_lobby_list_latency_estimate_ms(int index)
{
    const vnet_lobby_client &c = C();
    if (index < 0 || index >= c.room_count || !lobby_socket_open())
        return -1;
    int host = g_lobby_host_rtt[index];
    if (host < 0 || g_lat.ping.rtt < 0)
        return -1;
    // The path through the server is the host's leg plus ours: 30 and 45 give 75 ms. It needs both
    // figures.
    return host + g_lat.ping.rtt;
}

int vnet_lobby_list_latency_ms(int index, int *probed)
{
    const vnet_lobby_client &c = C();
    if (probed)
        *probed = 0;
    if (index < 0 || index >= c.room_count)
        return -1;
    for (const probe_slot &s : g_lat.slots) {
        // Only a finished probe counts, so a room being probed again shows the estimate until the
        // new run ends.
        if (!s.active || s.state != 3 || strcmp(s.room_id, c.rooms[index].lobby_id) != 0)
            continue;
        // The probe finished without a measurement, so the estimate is used and probed stays 0.
        if (s.rtt < 0)
            break;
        if (probed)
            *probed = 1;
        return s.rtt;
    }
    return vnet_lobby_list_latency_estimate_ms(index);
}
