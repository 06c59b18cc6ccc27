/*
 * Runs a small lobby between one host and one guest over datagrams made of newline-separated text
 * lines: a magic line, a kind line, then fields found by their position. Each side opens a
 * nonblocking socket, and the caller drives it by pumping: a datagram is read, split by parse and
 * dispatched on its kind, changing the caller's room or the handle's own state. Chat and swap
 * requests wait in the handle until a take function fetches them. A guest must first get through
 * the join, by polling or with the blocking call, before its pump handles anything. Writers and
 * readers of a kind must agree on line positions.
 */
#include "netplay/lan/vnet_lan_direct.h"

#include "netplay/lan/vnet_lan_internal.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// First line of each datagram. parse drops whatever starts differently, so two builds with
// different values here ignore each other.
const char k_magic[] = "VNETDJ1";
constexpr int k_max_lines = 16;
// Bounds one host pump or join poll, so a steady stream of datagrams cannot hold the caller in the
// read loop.
constexpr int k_reads_per_pump = 256;

// ---- writing ----

struct message {
    // Not terminated by the writers: len alone marks the end of the text.
    char buf[VNET_LAN_DIRECT_MAX_DATAGRAM + 1];
    size_t len = 0;
    // Sticky: once one piece does not fit, the later ones are dropped too, and send_message
    // refuses the whole message rather than sending it cut short.
    bool over = false;

    void raw(const char *text, size_t n)
    {
        if (over || len + n > VNET_LAN_DIRECT_MAX_DATAGRAM) {
            over = true;
            return;
        }
        memcpy(buf + len, text, n);
        len += n;
    }
    // One text line, CR and LF as spaces, read at most max bytes of text.
    void line(const char *text, size_t max = SIZE_MAX)
    {
        // The bound lets a fixed-size field be read even when it has no terminator. Null text
        // still gives an empty line, so the fields after it keep their positions.
        size_t n = text ? strnlen(text, max) : 0;
        size_t at = len;
        raw(text ? text : "", n);
        // A line break inside a field would split it in two and shift the fields behind it. The
        // real line end is added after this pass, so it stays.
        if (!over)
            for (size_t i = at; i < len; i++)
                if (buf[i] == '\r' || buf[i] == '\n')
                    buf[i] = ' ';
        raw("\n", 1);
    }
    void number(long long v)
    {
        char t[32];
        snprintf(t, sizeof t, "%lld", v);
        line(t);
    }
    explicit message(const char *kind)
    {
        line(k_magic);
        line(kind);
    }
};

// Returns 0 when the whole message went out, BAD when it outgrew a datagram, and FAILED for an
// unusable socket or a send that took fewer bytes than len.
int send_message(vnet_socket s, const message &m, const vnet_sockaddr *to)
{
    if (m.over)
        return VNET_LAN_DIRECT_BAD;
    if (!vnet_os_socket_valid(s))
        return VNET_LAN_DIRECT_FAILED;
    return vnet_os_sendto(s, m.buf, m.len, to) == (int)m.len ? 0 : VNET_LAN_DIRECT_FAILED;
}

// The match settings as JOIN_OK, CAPS and START carry them.
struct settings {
    int32_t delay, rollback, prediction, variant;
    uint32_t session_id;
    // Points into the room (or at a literal), so a settings value must not outlive the room it was
    // made from.
    const char *mod_set;
    size_t mod_set_size;
};

// A null room gives fixed defaults: delay 2, no rollback, prediction 4, an empty mod set. That is
// why CAPS and START can be sent without a room.
settings settings_of(const vnet_lan_lobby_room *room)
{
    if (!room)
        return settings{2, 0, 4, 0, 0, "", 1};
    return settings{vnet_lan_clamp_delay(room->input_delay),
                    room->rollback ? 1 : 0,
                    vnet_lan_write_prediction(room->input_prediction),
                    room->session_variant,
                    room->session_id,
                    room->mod_set,
                    sizeof room->mod_set};
}

void build_join_ok(message &m, const vnet_lan_lobby_room &r)
{
    settings s = settings_of(&r);
    m.line(r.endpoint, sizeof r.endpoint);
    m.line(r.host_name, sizeof r.host_name);
    m.line(r.guest_name, sizeof r.guest_name);
    m.line(r.host_slot == 1 ? "1" : "0");
    m.line(r.title, sizeof r.title);
    m.line(r.game, sizeof r.game);
    m.line(r.version, sizeof r.version);
    m.number(s.delay);
    m.number(s.rollback);
    m.number(s.prediction);
    m.number(s.variant);
    m.line(s.mod_set, s.mod_set_size);
}

void build_chat(message &m, const vnet_lan_direct_chat_line &c)
{
    m.line(c.sender_id, sizeof c.sender_id);
    m.line(c.sender_name, sizeof c.sender_name);
    m.line(c.text, sizeof c.text);
}

// ---- reading ----

struct parsed {
    char buf[VNET_LAN_DIRECT_MAX_DATAGRAM + 1];
    char *lines[k_max_lines];
    int count;
    // Null for a line the sender left out. Handlers give such fields a fallback, so a short
    // message is still usable. The second test keeps the index inside the array whatever count
    // says.
    const char *line(int i) const { return i < count && i < k_max_lines ? lines[i] : nullptr; }
    const char *kind() const { return line(1); }
};

// 0 when the datagram is not ours (too long, wrong magic, no kind line).
bool parse(parsed &p, const void *data, size_t size)
{
    // The size limit keeps the copy inside buf, and it is checked before any byte is read.
    if (!data || size == 0 || size > VNET_LAN_DIRECT_MAX_DATAGRAM)
        return false;
    memcpy(p.buf, data, size);
    p.count = vnet_lan_split_lines(p.buf, size, p.lines, k_max_lines);
    // Two lines are the least a message can have. Handlers rely on this test, because is()
    // compares the kind without checking it for null.
    return p.count >= 2 && strcmp(p.lines[0], k_magic) == 0;
}

bool is(const parsed &p, const char *kind) { return strcmp(p.kind(), kind) == 0; }

// A whole unsigned 64-bit decimal number.
bool parse_u64(const char *text, uint64_t *out)
{
    // Null, empty text, signs and spaces all fail, and out is written only on success.
    if (!text || !*text)
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        uint64_t d = (uint64_t)(*p - '0');
        // Checks before multiplying, so v never wraps. With v at 1844674407370955161 a next digit
        // 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit to 1844674407370955160
        // and fails.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// The round trip of a PONG line, 1 when measured.
bool pong_rtt(const char *line, int32_t *rtt_ms)
{
    // The line is the sender's own clock value, echoed by the peer, so the two machines need no
    // common time.
    uint64_t sent;
    // A caller that passes no rtt_ms gets no measurement, and the PONG is simply dropped.
    if (!rtt_ms || !parse_u64(line, &sent))
        return false;
    uint64_t now = vnet_os_monotonic_ms();
    // An echoed time ahead of our clock would wrap the unsigned subtraction into a huge value.
    if (sent > now)
        return false;
    // Capped at one minute: sent 1000 and now 1045 give 45, while sent 1000 and now 100000 give
    // 60000 instead of 99000.
    uint64_t rtt = now - sent;
    *rtt_ms = (int32_t)(rtt > 60000 ? 60000 : rtt);
    return true;
}

void answer_ping(vnet_socket s, const parsed &p, const vnet_sockaddr *to)
{
    message m("PONG");
    // The time text goes back as it came, without being parsed, since only the side that sent the
    // PING reads it.
    m.line(p.line(2) ? p.line(2) : "0");
    (void)send_message(s, m, to); // a line too long for a datagram gets no answer
}

// Text that is not a whole number gives 2, the same default settings_of uses; a number is clamped
// like the host's own setting.
int32_t parse_direct_delay_line(const char *line)
{
    int32_t v;
    return vnet_lan_parse_whole_int(line, &v) ? vnet_lan_clamp_delay(v) : 2;
}

// Any nonzero number becomes 1. Text that does not parse keeps the current value.
int32_t parse_direct_bool_line(const char *line, int32_t current)
{
    int32_t v;
    return vnet_lan_parse_whole_int(line, &v) ? (v != 0) : current;
}

// Keeps the value within 2 to 16: 1 becomes 2, 40 becomes 16.
int32_t clamp_prediction(int32_t v) { return v < 2 ? 2 : v > 16 ? 16 : v; }

// The clamp covers the kept value too, so a current value out of range is pulled in even when the
// line does not parse.
int32_t parse_direct_prediction_line(const char *line, int32_t current)
{
    int32_t v;
    return clamp_prediction(vnet_lan_parse_whole_int(line, &v) ? v : current);
}

// Looks at the first character alone, so "1" and "10" both count; a missing or empty line is
// false.
bool starts_with_1(const char *line) { return line && line[0] == '1'; }

// head is the oldest line and count the number stored, so the next free slot is head + count,
// wrapped. If the ring had 4 slots, head 3 and count 2 would write slot (3 + 2) % 4 = 1.
void ring_push(vnet_lan_direct_chat_line *ring, int32_t *head, int32_t *count, const char *id, const char *name,
               const char *text)
{
    int32_t at = (*head + *count) % VNET_LAN_DIRECT_CHAT_LINES;
    if (*count == VNET_LAN_DIRECT_CHAT_LINES) {
        // When full, the oldest line is overwritten and head moves on to the next oldest; count
        // stays at the ring size.
        at = *head;
        *head = (*head + 1) % VNET_LAN_DIRECT_CHAT_LINES;
    } else {
        ++*count;
    }
    vnet_lan_direct_chat_line &c = ring[at];
    vnet_lan_copy_line(c.sender_id, sizeof c.sender_id, id);
    vnet_lan_copy_line(c.sender_name, sizeof c.sender_name, name);
    vnet_lan_copy_line(c.text, sizeof c.text, text);
}

// Removes the oldest line and returns 1, or returns 0 when there is none. A null out still removes
// the line.
int ring_take(vnet_lan_direct_chat_line *ring, int32_t *head, int32_t *count, vnet_lan_direct_chat_line *out)
{
    if (*count <= 0)
        return 0;
    if (out)
        *out = ring[*head];
    *head = (*head + 1) % VNET_LAN_DIRECT_CHAT_LINES;
    --*count;
    return 1;
}

// "host:port" into an address; host may be required non-empty and the port nonzero.
int endpoint_address(const char *text, bool need_host, bool need_port, vnet_sockaddr *out)
{
    // BAD stands for text that cannot be used as given, FAILED for a well-formed endpoint whose
    // host did not resolve.
    if (!text || !*text)
        return VNET_LAN_DIRECT_BAD;
    char host[256];
    uint16_t port = 0;
    if (vnet_os_parse_hostport(text, host, sizeof host, &port) != 0)
        return VNET_LAN_DIRECT_BAD;
    // An empty host shows up as a leading colon in the original text. Binding accepts ":port" or
    // port 0 at this step, dialling accepts neither.
    if ((need_host && text[0] == ':') || (need_port && port == 0))
        return VNET_LAN_DIRECT_BAD;
    if (vnet_os_resolve_sockaddr(host, port, out) != 0)
        return VNET_LAN_DIRECT_FAILED;
    return 0;
}

// On failure the caller gets an invalid handle and has nothing to release. Nonblocking mode is
// required: the pumps read until a receive fails, and would hang on an empty queue otherwise.
vnet_socket open_socket(const vnet_sockaddr *at)
{
    vnet_socket s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s))
        return s;
    if (vnet_os_setsockopt_reuseaddr(s, 1) != 0 || vnet_os_bind(s, at) != 0 || vnet_os_set_nonblocking(s) != 0)
        vnet_os_socket_destroy(&s);
    return s;
}

// The words are those host_handle sends in JOIN_NAK, so a new reason must be added in both places.
// An unknown or missing one becomes FAILED.
int refusal_code(const char *reason)
{
    if (!reason)
        return VNET_LAN_DIRECT_FAILED;
    if (!strcmp(reason, "full"))
        return VNET_LAN_DIRECT_FULL;
    if (!strcmp(reason, "password"))
        return VNET_LAN_DIRECT_PASSWORD;
    if (!strcmp(reason, "identity"))
        return VNET_LAN_DIRECT_IDENTITY;
    if (!strcmp(reason, "started"))
        return VNET_LAN_DIRECT_STARTED;
    return VNET_LAN_DIRECT_FAILED;
}

// Exact match of a line against a fixed-size field that may lack a terminator. An empty field
// matches only an empty line, so a room without a password expects the guest to send none. The
// line itself must not be null.
bool field_equals(const char *line, const char *field, size_t field_size)
{
    size_t n = strnlen(field, field_size);
    return strlen(line) == n && memcmp(line, field, n) == 0;
}

// ---- wrong passwords per sender address ----

vnet_lan_direct_guesses *guesses_of(vnet_lan_direct_host *h, uint32_t address, uint64_t now, bool create)
{
    // One pass does three jobs: it clears stale entries, looks for the address, and remembers a
    // free slot and the one with the oldest wrong password. Address 0 marks a free slot and is
    // never reported as found.
    vnet_lan_direct_guesses *free_entry = nullptr, *oldest = nullptr;
    for (vnet_lan_direct_guesses &g : h->guesses) {
        // An entry is forgotten only after the quiet time and once its wait is over, so a long
        // wait is not cut short by the forgetting.
        if (g.address && now - g.last_ms > VNET_LAN_DIRECT_GUESS_FORGET_MS && now >= g.wait_until_ms)
            g = vnet_lan_direct_guesses{};
        if (g.address == address && address)
            return &g;
        if (!g.address && !free_entry)
            free_entry = &g;
        if (g.address && (!oldest || g.last_ms < oldest->last_ms))
            oldest = &g;
    }
    if (!create)
        return nullptr;
    // With no free slot, the entry whose last wrong password is oldest gives way to the new
    // address.
    vnet_lan_direct_guesses *g = free_entry ? free_entry : oldest;
    *g = vnet_lan_direct_guesses{};
    g->address = address;
    return g;
}

// Takes the first part from the highest byte, so the address must be in host byte order.
void format_address(uint32_t a, char *out, size_t size)
{
    snprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// Counts one wrong password from the address; from the free ones on, sets its wait and tells
// the host's room when the wait starts and each time the count doubles.
void count_wrong_password(vnet_lan_direct_host *h, uint32_t address, uint64_t now)
{
    vnet_lan_direct_guesses *g = guesses_of(h, address, now, true);
    g->wrong++;
    g->last_ms = now;
    // The free guesses cost nothing; the first wrong one beyond them makes this 1 and starts the
    // waits.
    int over = g->wrong - VNET_LAN_DIRECT_FREE_GUESSES;
    if (over <= 0)
        return;
    uint64_t wait = VNET_LAN_DIRECT_GUESS_WAIT_MS;
    // The first wait is the base time, the second twice that, the third four times. Stopping at
    // the maximum also keeps the doubling from overflowing after many tries.
    for (int i = 1; i < over && wait < VNET_LAN_DIRECT_GUESS_WAIT_MAX_MS; i++)
        wait *= 2;
    if (wait > VNET_LAN_DIRECT_GUESS_WAIT_MAX_MS)
        wait = VNET_LAN_DIRECT_GUESS_WAIT_MAX_MS;
    g->wait_until_ms = now + wait;
    // wrong & (wrong - 1) is zero only for powers of two: 8 & 7 is 0 and is told, 9 & 8 is 8 and
    // stays quiet. Without this, repeated guesses would push the players' lines out of the chat
    // ring.
    if ((g->wrong & (g->wrong - 1)) != 0 && over != 1)
        return; // told at the start and at each doubling
    // Four parts of up to three digits and three dots make 15 characters, plus the terminator.
    char ip[16], text[200];
    format_address(address, ip, sizeof ip);
    snprintf(text, sizeof text,
             "%d wrong Direct IP passwords from %s: its next try waits %llu s (longer after each wrong one)",
             (int)g->wrong, ip, (unsigned long long)(wait / 1000));
    // Goes into the host's own ring only; nothing is sent to the guest.
    ring_push(h->chat, &h->chat_head, &h->chat_count, "", "Room", text);
    fprintf(stderr, "vorel_netplay: %s\n", text);
}

// ---- host handling of one datagram; returns 1 when the room changed ----

int host_handle(vnet_lan_direct_host *h, vnet_lan_lobby_room *room, const parsed &p, const vnet_sockaddr *from,
                int32_t *rtt_ms)
{
    // The seat belongs to a sender address. Swap requests, chat and leaving count only from there,
    // while PING, PONG and JOIN_REQ are handled for other senders too.
    const bool from_guest = h->seated && vnet_sockaddr_equal(from, &h->guest_addr);
    if (is(p, "PING")) {
        answer_ping(h->sock, p, from);
    } else if (is(p, "PONG")) {
        // The measured time reaches the caller through rtt_ms; the return value stays 0 because
        // the room did not change.
        pong_rtt(p.line(2), rtt_ms);
    } else if (is(p, "JOIN_REQ")) {
        // Missing lines become empty strings, because field_equals cannot take null.
        const char *game = p.line(2) ? p.line(2) : "";
        const char *version = p.line(3) ? p.line(3) : "";
        const char *password = p.line(4) ? p.line(4) : "";
        const char *name = p.line(5) && *p.line(5) ? p.line(5) : "Player";
        const uint32_t address = vnet_sockaddr_host(from);
        const uint64_t now = vnet_os_monotonic_ms();
        // Runs before the password is compared, so during the wait even the right password is
        // dropped. Looking up without creating keeps ordinary joins from using up table entries.
        if (vnet_lan_direct_guesses *g = guesses_of(h, address, now, false)) {
            if (now < g->wait_until_ms) {
                g->ignored++; // a guesser waits: not read, not answered
                return 0;
            }
        }
        const bool password_ok = field_equals(password, room->password, sizeof room->password);
        const bool identity_ok = field_equals(game, room->game, sizeof room->game) &&
                                 field_equals(version, room->version, sizeof room->version);
        // A wrong password counts only when game and version match, so a player with another build
        // is not made to wait. A right one clears the address's record.
        if (identity_ok && !password_ok)
            count_wrong_password(h, address, now);
        else if (identity_ok)
            if (vnet_lan_direct_guesses *g = guesses_of(h, address, now, false))
                *g = vnet_lan_direct_guesses{};
        // The guest repeats JOIN_REQ until it hears back, so one from the seated address means the
        // earlier JOIN_OK may be lost. It gets the answer again; without this step it would be
        // refused as "full".
        if (from_guest && room->guest_name[0] && password_ok && !room->started) {
            message m("JOIN_OK");
            build_join_ok(m, *room);
            (void)send_message(h->sock, m, from);
            return 0;
        }
        // The first reason that applies is sent, so the order matters: a sender with the wrong
        // password hears "password" even if the room is also started or full.
        const char *reason = nullptr;
        if (!field_equals(game, room->game, sizeof room->game) ||
            !field_equals(version, room->version, sizeof room->version))
            reason = "identity";
        else if (!password_ok)
            reason = "password";
        else if (room->started)
            reason = "started";
        else if (room->guest_name[0])
            reason = "full";
        if (reason) {
            message m("JOIN_NAK");
            m.line(reason);
            (void)send_message(h->sock, m, from);
            return 0;
        }
        vnet_lan_copy_line(room->guest_name, sizeof room->guest_name, name);
        room->started = 0;
        h->seated = 1;
        h->guest_addr = *from;
        message m("JOIN_OK");
        build_join_ok(m, *room);
        (void)send_message(h->sock, m, from);
        return 1;
    } else if (is(p, "SWAPREQ")) {
        // Only a flag, so several requests before the next take count as one.
        if (from_guest)
            h->swap_requested = 1;
    } else if (is(p, "CHATREQ")) {
        if (!from_guest)
            return 0;
        char text[256];
        vnet_lan_direct_sanitize_chat(p.line(3), text);
        if (!text[0])
            return 0;
        // The name shown is the one from the join, not one carried in the message; the sender id
        // is used as sent.
        const char *name = room->guest_name[0] ? room->guest_name : "Player";
        const char *id = p.line(2) ? p.line(2) : "";
        ring_push(h->chat, &h->chat_head, &h->chat_count, id, name, text);
        // Worked out after ring_push, which may have moved head. The stored line then goes back to
        // the guest, whose own send does not put it in its ring.
        const int32_t newest = (h->chat_head + h->chat_count - 1) % VNET_LAN_DIRECT_CHAT_LINES;
        message m("CHAT");
        build_chat(m, h->chat[newest]);
        (void)send_message(h->sock, m, &h->guest_addr);
    } else if (is(p, "LEAVE")) {
        if (from_guest && room->guest_name[0]) {
            // Clearing both the name and seated frees the place: the name is what a later JOIN_REQ
            // is tested against, seated is what the notify calls look at.
            room->guest_name[0] = 0;
            room->started = 0;
            h->seated = 0;
            return 1;
        }
    }
    return 0;
}

void fill_from_join_ok(vnet_lan_direct_guest *g, vnet_lan_lobby_room *room, const parsed &p)
{
    // Filled aside and copied over the room in one go, so fields the message does not carry end up
    // zero instead of keeping old values. The session id is one of them; it comes with START.
    vnet_lan_lobby_room r;
    memset(&r, 0, sizeof r);
    // The fallback is for a missing line only; an empty line is taken as an empty value.
    auto text = [&p](int i, char *dst, size_t cap, const char *fallback) {
        vnet_lan_copy_line(dst, cap, p.line(i) ? p.line(i) : fallback);
    };
    // Where it can, a missing field falls back to what this guest itself dialled or asked for.
    text(2, r.endpoint, sizeof r.endpoint, g->host_endpoint);
    text(3, r.host_name, sizeof r.host_name, "Host");
    text(4, r.guest_name, sizeof r.guest_name, g->player_name[0] ? g->player_name : "Player");
    r.host_slot = p.line(5) && strcmp(p.line(5), "1") == 0;
    text(6, r.title, sizeof r.title, "LAN Lobby");
    text(7, r.game, sizeof r.game, g->game);
    text(8, r.version, sizeof r.version, g->version);
    r.input_delay = parse_direct_delay_line(p.line(9));
    r.rollback = parse_direct_bool_line(p.line(10), 0);
    r.input_prediction = parse_direct_prediction_line(p.line(11), 4);
    r.session_variant = p.line(12) ? vnet_lan_leading_int(p.line(12)) : 0;
    text(13, r.mod_set, sizeof r.mod_set, "");
    *room = r;
}

// CAPS (with_session 0) and START (1): the settings lines after the kind.
void apply_settings(vnet_lan_lobby_room *room, const parsed &p, bool with_session)
{
    const int variant_at = with_session ? 6 : 5;
    room->input_delay = parse_direct_delay_line(p.line(2));
    room->rollback = parse_direct_bool_line(p.line(3), room->rollback);
    room->input_prediction = parse_direct_prediction_line(p.line(4), room->input_prediction);
    if (with_session)
        room->session_id = vnet_lan_leading_u32(p.line(5));
    // A missing variant or mod set resets the field, unlike rollback and prediction above, which
    // keep the current value when their line does not parse.
    room->session_variant = p.line(variant_at) ? vnet_lan_leading_int(p.line(variant_at)) : 0;
    vnet_lan_copy_line(room->mod_set, sizeof room->mod_set, p.line(variant_at + 1) ? p.line(variant_at + 1) : "");
}

// A joined guest's handling of one datagram from the host: the pump's result.
int guest_handle(vnet_lan_direct_guest *g, vnet_lan_lobby_room *room, const parsed &p, int32_t *rtt_ms)
{
    // Result for the caller: 0 nothing to act on, 1 the match starts, 2 kicked or the room closed,
    // 3 a round trip was measured. A null room is accepted; its updates are then skipped.
    if (is(p, "PING")) {
        answer_ping(g->sock, p, &g->host_addr);
    } else if (is(p, "PONG")) {
        if (pong_rtt(p.line(2), rtt_ms))
            return 3;
    } else if (is(p, "ROOM")) {
        if (room) {
            room->host_slot = starts_with_1(p.line(2));
            // Names are replaced only when their line is present, while the slot and started flags
            // are false when theirs is missing.
            if (p.line(3))
                vnet_lan_copy_line(room->host_name, sizeof room->host_name, p.line(3));
            if (p.line(4))
                vnet_lan_copy_line(room->guest_name, sizeof room->guest_name, p.line(4));
            room->started = starts_with_1(p.line(5));
        }
    } else if (is(p, "SWAPRES")) {
        // A newer answer replaces one that was not yet taken.
        g->swap_answer_pending = 1;
        g->swap_answer = starts_with_1(p.line(2));
    } else if (is(p, "CHAT")) {
        char text[256];
        vnet_lan_direct_sanitize_chat(p.line(4), text);
        if (text[0])
            ring_push(g->chat, &g->chat_head, &g->chat_count, p.line(2) ? p.line(2) : "", p.line(3) ? p.line(3) : "",
                      text);
    } else if (is(p, "CAPS")) {
        if (room)
            apply_settings(room, p, false);
    } else if (is(p, "START")) {
        if (room) {
            apply_settings(room, p, true);
            room->started = 1;
        }
        return 1;
    } else if (is(p, "KICK") || is(p, "CLOSE")) {
        // The handle is left as it is; closing it is up to the caller.
        return 2;
    }
    return 0;
}

// A joining guest's handling of one datagram from the dialled address: 1 keep waiting, 0
// joined, or the refusal code.
int guest_join_handle(vnet_lan_direct_guest *g, vnet_lan_lobby_room *room, const parsed &p)
{
    if (is(p, "JOIN_OK")) {
        fill_from_join_ok(g, room, p);
        // From here on received datagrams go to guest_handle instead of this function.
        g->joining = 0;
        return 0;
    }
    if (is(p, "JOIN_NAK")) {
        // Kept in the handle so that later polls return the same code without reading or sending
        // again.
        g->refusal = refusal_code(p.line(2));
        return g->refusal;
    }
    return 1;
}

int send_join_req(vnet_lan_direct_guest *g)
{
    size_t n = strlen(g->join_req);
    // Set before the send and whatever its result, so a failing send is also retried only after
    // the resend time.
    g->join_sent_ms = vnet_os_monotonic_ms();
    return vnet_os_sendto(g->sock, g->join_req, n, &g->host_addr) == (int)n ? 0 : VNET_LAN_DIRECT_FAILED;
}

int guest_send_simple(vnet_lan_direct_guest *g, const char *kind)
{
    // Nothing but the join request goes out before the host has accepted.
    if (!g || g->joining || !vnet_os_socket_valid(g->sock))
        return VNET_LAN_DIRECT_FAILED;
    message m(kind);
    return send_message(g->sock, m, &g->host_addr);
}

} // namespace

// Writes at most 255 bytes and a terminator. Line breaks become spaces and other bytes below 32
// are dropped, so "a", tab, "b", newline, "c" comes out as "ab c". Null gives an empty string.
void vnet_lan_direct_sanitize_chat(const char *text, char out[256])
{
    size_t n = 0;
    if (text) {
        // Read as unsigned so that bytes above 127, as in UTF-8 text, pass the test against 32; as
        // negative chars they would be dropped.
        for (const unsigned char *p = (const unsigned char *)text; *p && n < 255; p++) {
            if (*p == '\r' || *p == '\n')
                out[n++] = ' ';
            else if (*p >= 32)
                out[n++] = (char)*p;
        }
    }
    out[n] = 0;
}

// ---- host ----

int vnet_lan_direct_host_open(vnet_lan_direct_host **out, const char *bind_endpoint, const vnet_lan_lobby_room *room)
{
    (void)room;
    // sizeof does not evaluate its operand, so the null pointer only serves to get the field's
    // size.
    if (!out || !bind_endpoint || strlen(bind_endpoint) >= sizeof((vnet_lan_direct_host *)nullptr)->bind_endpoint)
        return VNET_LAN_DIRECT_BAD;
    if (vnet_os_startup() != 0)
        return VNET_LAN_DIRECT_FAILED;
    vnet_sockaddr at;
    int r = endpoint_address(bind_endpoint, false, false, &at);
    if (r != 0)
        return r;
    vnet_socket s = open_socket(&at);
    if (!vnet_os_socket_valid(s))
        return VNET_LAN_DIRECT_FAILED;
    // Zeroed memory is a valid start: nobody seated, no chat, no swap request, and a guess table
    // whose entries are all free.
    vnet_lan_direct_host *h = (vnet_lan_direct_host *)calloc(1, sizeof *h);
    if (!h) {
        // The handle does not own the socket yet, so it has to be released here.
        vnet_os_socket_destroy(&s);
        return VNET_LAN_DIRECT_FAILED;
    }
    h->sock = s;
    snprintf(h->bind_endpoint, sizeof h->bind_endpoint, "%s", bind_endpoint);
    *out = h;
    return 0;
}

// Sends nothing, so call vnet_lan_direct_host_notify_close first if the guest should hear of it.
// The pointer is cleared, which makes a second close harmless.
void vnet_lan_direct_host_close(vnet_lan_direct_host **h)
{
    if (!h || !*h)
        return;
    vnet_os_socket_destroy(&(*h)->sock);
    free(*h);
    *h = nullptr;
}

// Handles one datagram without touching the receive side of the socket, though answers still go
// out through it. Returns 1 when the room changed.
int vnet_lan_direct_host_receive(vnet_lan_direct_host *h, vnet_lan_lobby_room *room, const void *data, size_t size,
                                 const vnet_sockaddr *from, int32_t *rtt_ms)
{
    if (!h || !room || !from)
        return 0;
    parsed p;
    if (!parse(p, data, size))
        return 0;
    return host_handle(h, room, p, from, rtt_ms);
}

// Returns 1 if any datagram of this call changed the room. Chat and swap requests are not reported
// here; ask the take functions after pumping.
int vnet_lan_direct_host_pump(vnet_lan_direct_host *h, vnet_lan_lobby_room *room, int32_t *rtt_ms)
{
    if (!h || !room || !vnet_os_socket_valid(h->sock))
        return 0;
    int changed = 0;
    for (int i = 0; i < k_reads_per_pump; i++) {
        // One byte over the limit, so an oversized datagram can show itself by its size and be
        // rejected in parse.
        char buf[VNET_LAN_DIRECT_MAX_DATAGRAM + 1];
        vnet_sockaddr from;
        int would_block = 0;
        int n = vnet_os_recvfrom(h->sock, buf, sizeof buf, &from, &would_block);
        if (n < 0)
            break; // nothing waiting, or an error: stop reading for this frame
        if (vnet_lan_direct_host_receive(h, room, buf, (size_t)n, &from, rtt_ms))
            changed = 1;
    }
    return changed;
}

// Sends our clock value; the result arrives in rtt_ms of a later pump, once the guest has echoed
// it.
int vnet_lan_direct_host_ping(vnet_lan_direct_host *h)
{
    if (!h || !h->seated)
        return VNET_LAN_DIRECT_FAILED;
    message m("PING");
    m.number((long long)vnet_os_monotonic_ms());
    return send_message(h->sock, m, &h->guest_addr) == 0 ? 0 : VNET_LAN_DIRECT_FAILED;
}

int vnet_lan_direct_host_notify_room(vnet_lan_direct_host *h, const vnet_lan_lobby_room *room)
{
    if (!h || !room)
        return VNET_LAN_DIRECT_BAD;
    // No guest means nobody to tell, which counts as success here. CAPS and START report FAILED in
    // the same case.
    if (!h->seated)
        return 0;
    message m("ROOM");
    m.line(room->host_slot == 1 ? "1" : "0");
    m.line(room->host_name, sizeof room->host_name);
    m.line(room->guest_name, sizeof room->guest_name);
    m.line(room->started ? "1" : "0");
    return send_message(h->sock, m, &h->guest_addr);
}

// CAPS and START share their lines except for the session id, which only START carries;
// apply_settings reads them in this order.
static int notify_settings(vnet_lan_direct_host *h, const vnet_lan_lobby_room *room, bool start)
{
    if (!h)
        return VNET_LAN_DIRECT_BAD;
    if (!h->seated)
        return VNET_LAN_DIRECT_FAILED;
    settings s = settings_of(room);
    message m(start ? "START" : "CAPS");
    m.number(s.delay);
    m.number(s.rollback);
    m.number(s.prediction);
    if (start) {
        char id[16];
        snprintf(id, sizeof id, "%u", (unsigned)s.session_id);
        m.line(id);
    }
    m.number(s.variant);
    m.line(s.mod_set, s.mod_set_size);
    return send_message(h->sock, m, &h->guest_addr);
}

int vnet_lan_direct_host_notify_caps(vnet_lan_direct_host *h, const vnet_lan_lobby_room *room)
{
    return notify_settings(h, room, false);
}

int vnet_lan_direct_host_notify_start(vnet_lan_direct_host *h, const vnet_lan_lobby_room *room)
{
    return notify_settings(h, room, true);
}

// The seat is freed even if the message does not get through. The room is not passed in, so
// clearing its guest_name is the caller's part; while that is set, other joins are refused as
// "full".
int vnet_lan_direct_host_notify_kick(vnet_lan_direct_host *h)
{
    if (!h || !h->seated)
        return VNET_LAN_DIRECT_FAILED;
    message m("KICK");
    (void)send_message(h->sock, m, &h->guest_addr);
    h->seated = 0;
    return 0;
}

int vnet_lan_direct_host_notify_close(vnet_lan_direct_host *h)
{
    if (!h)
        return VNET_LAN_DIRECT_BAD;
    if (!h->seated)
        return 0;
    message m("CLOSE");
    (void)send_message(h->sock, m, &h->guest_addr);
    h->seated = 0;
    return 0;
}

int vnet_lan_direct_host_send_chat(vnet_lan_direct_host *h, const char *sender_id, const char *sender_name,
                                   const char *text)
{
    if (!h)
        return VNET_LAN_DIRECT_BAD;
    char clean[256];
    vnet_lan_direct_sanitize_chat(text, clean);
    if (!clean[0])
        return VNET_LAN_DIRECT_BAD;
    // Stored before the seat is checked, so the host sees its own lines even when alone.
    ring_push(h->chat, &h->chat_head, &h->chat_count, sender_id, sender_name, clean);
    if (!h->seated)
        return 0;
    // Sends the stored line rather than the arguments, so both sides show the same text after any
    // cut to the field sizes.
    const int32_t newest = (h->chat_head + h->chat_count - 1) % VNET_LAN_DIRECT_CHAT_LINES;
    message m("CHAT");
    build_chat(m, h->chat[newest]);
    return send_message(h->sock, m, &h->guest_addr);
}

int vnet_lan_direct_host_take_chat(vnet_lan_direct_host *h, vnet_lan_direct_chat_line *out)
{
    return h ? ring_take(h->chat, &h->chat_head, &h->chat_count, out) : 0;
}

// Reading the request clears it, so each one is reported once.
int vnet_lan_direct_host_take_swap_request(vnet_lan_direct_host *h)
{
    if (!h || !h->swap_requested)
        return 0;
    h->swap_requested = 0;
    return 1;
}

int vnet_lan_direct_host_send_swap_result(vnet_lan_direct_host *h, int accepted)
{
    if (!h || !h->seated)
        return 0;
    message m("SWAPRES");
    m.line(accepted ? "1" : "0");
    return send_message(h->sock, m, &h->guest_addr);
}

// ---- guest ----

int vnet_lan_direct_guest_join_begin(const char *host_endpoint, const char *game, const char *version,
                                     const char *password, const char *player_name, const char *bind_endpoint,
                                     vnet_lan_direct_guest **out)
{
    if (!out || !host_endpoint || !game || !*game || strlen(host_endpoint) >= 64)
        return VNET_LAN_DIRECT_BAD;
    if (vnet_os_startup() != 0)
        return VNET_LAN_DIRECT_FAILED;
    // Built before anything is opened, so a request too long for a datagram returns with nothing
    // to release. The same bytes are kept for the resends.
    message req("JOIN_REQ");
    req.line(game);
    req.line(version ? version : "");
    req.line(password ? password : "");
    req.line(player_name && *player_name ? player_name : "Player");
    if (req.over)
        return VNET_LAN_DIRECT_BAD;
    vnet_sockaddr host_addr;
    int r = endpoint_address(host_endpoint, true, true, &host_addr);
    if (r != 0)
        return r;
    // Without a bind endpoint the system chooses the local port, on any interface.
    vnet_sockaddr at = vnet_sockaddr_ipv4(0, 0);
    if (bind_endpoint && *bind_endpoint) {
        r = endpoint_address(bind_endpoint, false, false, &at);
        if (r != 0)
            return r;
    }
    vnet_socket s = open_socket(&at);
    if (!vnet_os_socket_valid(s))
        return VNET_LAN_DIRECT_FAILED;
    vnet_lan_direct_guest *g = (vnet_lan_direct_guest *)calloc(1, sizeof *g);
    if (!g) {
        vnet_os_socket_destroy(&s);
        return VNET_LAN_DIRECT_FAILED;
    }
    g->sock = s;
    g->host_addr = host_addr;
    snprintf(g->host_endpoint, sizeof g->host_endpoint, "%s", host_endpoint);
    vnet_lan_copy_line(g->game, sizeof g->game, game);
    vnet_lan_copy_line(g->version, sizeof g->version, version);
    vnet_lan_copy_line(g->player_name, sizeof g->player_name, player_name);
    memcpy(g->join_req, req.buf, req.len);
    // send_join_req finds the length with strlen, so the copy needs its own terminator.
    g->join_req[req.len] = 0;
    // Until an answer clears this, the pump does nothing and pings, chat and swap requests fail;
    // the caller has to go on with vnet_lan_direct_guest_join_poll.
    g->joining = 1;
    (void)send_join_req(g); // a lost request is sent again by the poll
    *out = g;
    return 0;
}

// The result depends on the phase: while joining, 1 means keep waiting and 0 joined; afterwards it
// is guest_handle's code. The sender is not checked here, so callers compare its address first.
int vnet_lan_direct_guest_receive(vnet_lan_direct_guest *g, vnet_lan_lobby_room *room, const void *data, size_t size,
                                  int32_t *rtt_ms)
{
    if (!g)
        return VNET_LAN_DIRECT_BAD;
    parsed p;
    // An unreadable datagram gives the value that means "nothing happened" in the current phase.
    if (!parse(p, data, size))
        return g->joining ? 1 : 0;
    if (g->joining) {
        if (!room)
            return VNET_LAN_DIRECT_BAD;
        return guest_join_handle(g, room, p);
    }
    return guest_handle(g, room, p, rtt_ms);
}

int vnet_lan_direct_guest_join_poll(vnet_lan_direct_guest *g, vnet_lan_lobby_room *room)
{
    if (!g || !room)
        return VNET_LAN_DIRECT_BAD;
    // A refusal is final for this handle; another try needs a new join_begin.
    if (g->refusal)
        return g->refusal;
    if (!g->joining)
        return 0;
    if (!vnet_os_socket_valid(g->sock))
        return VNET_LAN_DIRECT_FAILED;
    for (int i = 0; i < k_reads_per_pump; i++) {
        char buf[VNET_LAN_DIRECT_MAX_DATAGRAM + 1];
        vnet_sockaddr from;
        int would_block = 0;
        int n = vnet_os_recvfrom(g->sock, buf, sizeof buf, &from, &would_block);
        if (n < 0)
            break;
        if (!vnet_sockaddr_equal(&from, &g->host_addr))
            continue; // only the dialled host may answer a join
        int r = vnet_lan_direct_guest_receive(g, room, buf, (size_t)n, nullptr);
        // Stops at the first real answer. Datagrams queued behind a JOIN_OK stay in the socket for
        // the pump.
        if (r != 1)
            return r;
    }
    // Either the request or its answer may get lost, so the request is repeated until one comes.
    // The host answers a repeat from its seated guest with JOIN_OK again.
    if (vnet_os_monotonic_ms() - g->join_sent_ms >= VNET_LAN_DIRECT_RESEND_MS)
        (void)send_join_req(g);
    return 1;
}

int vnet_lan_direct_guest_join(const char *host_endpoint, const char *game, const char *version, const char *password,
                               const char *player_name, const char *bind_endpoint, int timeout_ms,
                               vnet_lan_lobby_room *room, vnet_lan_direct_guest **out)
{
    if (!room || !out)
        return VNET_LAN_DIRECT_BAD;
    // The room is cleared at the start and again on failure, so the caller never sees values of a
    // join that did not succeed.
    memset(room, 0, sizeof *room);
    if (timeout_ms <= 0)
        timeout_ms = VNET_LAN_DIRECT_JOIN_TIMEOUT_MS;
    vnet_lan_direct_guest *g = nullptr;
    int r = vnet_lan_direct_guest_join_begin(host_endpoint, game, version, password, player_name, bind_endpoint, &g);
    if (r != 0)
        return r;
    const uint64_t start = vnet_os_monotonic_ms();
    // Stands if the loop ends without an answer, by the clock or by the step count.
    r = VNET_LAN_DIRECT_TIMEOUT;
    // The clock decides; the step count only bounds the loop should the clock stand still.
    for (int step = 0; step < 100000; step++) {
        int polled = vnet_lan_direct_guest_join_poll(g, room);
        if (polled != 1) {
            r = polled;
            break;
        }
        const uint64_t waited = vnet_os_monotonic_ms() - start;
        if (waited >= (uint64_t)timeout_ms)
            break;
        uint64_t left = (uint64_t)timeout_ms - waited;
        // Sleeps until data arrives, but no longer than the resend time, so that the next poll can
        // repeat the request when it is due.
        vnet_os_poll_recv(g->sock, (int)(left < VNET_LAN_DIRECT_RESEND_MS ? left : VNET_LAN_DIRECT_RESEND_MS));
    }
    if (r != 0) {
        vnet_lan_direct_guest_close(&g);
        memset(room, 0, sizeof *room);
        return r;
    }
    *out = g;
    return 0;
}

// Sends nothing, so call vnet_lan_direct_guest_leave first to free the seat at the host.
void vnet_lan_direct_guest_close(vnet_lan_direct_guest **g)
{
    if (!g || !*g)
        return;
    vnet_os_socket_destroy(&(*g)->sock);
    free(*g);
    *g = nullptr;
}

// Reads one datagram per call, since each result code can report just one event; call again to
// drain the queue. 0 can mean an empty queue or a message that needs no action.
int vnet_lan_direct_guest_pump(vnet_lan_direct_guest *g, vnet_lan_lobby_room *room, int32_t *rtt_ms)
{
    if (!g || !vnet_os_socket_valid(g->sock))
        return VNET_LAN_DIRECT_FAILED;
    if (g->joining)
        return 0;
    char buf[VNET_LAN_DIRECT_MAX_DATAGRAM + 1];
    vnet_sockaddr from;
    int would_block = 0;
    int n = vnet_os_recvfrom(g->sock, buf, sizeof buf, &from, &would_block);
    // An empty queue is normal; any other receive error is passed on as FAILED.
    if (n < 0)
        return would_block ? 0 : VNET_LAN_DIRECT_FAILED;
    // Only datagrams from the dialled host count, just as during the join.
    if (!vnet_sockaddr_equal(&from, &g->host_addr))
        return 0;
    return vnet_lan_direct_guest_receive(g, room, buf, (size_t)n, rtt_ms);
}

// The answer shows up as result 3 of a later pump, with the time in its rtt_ms.
int vnet_lan_direct_guest_ping(vnet_lan_direct_guest *g)
{
    if (!g || g->joining || !vnet_os_socket_valid(g->sock))
        return VNET_LAN_DIRECT_FAILED;
    message m("PING");
    m.number((long long)vnet_os_monotonic_ms());
    return send_message(g->sock, m, &g->host_addr) == 0 ? 0 : VNET_LAN_DIRECT_FAILED;
}

// The line is not added to the guest's own ring here; it appears there when the host sends it back
// as CHAT.
int vnet_lan_direct_guest_send_chat(vnet_lan_direct_guest *g, const char *sender_id, const char *text)
{
    if (!g)
        return VNET_LAN_DIRECT_BAD;
    char clean[256];
    vnet_lan_direct_sanitize_chat(text, clean);
    if (!clean[0])
        return VNET_LAN_DIRECT_BAD;
    if (g->joining || !vnet_os_socket_valid(g->sock))
        return VNET_LAN_DIRECT_FAILED;
    message m("CHATREQ");
    // The id is cut to 63 bytes before sending.
    m.line(sender_id ? sender_id : "", 63);
    m.line(clean);
    return send_message(g->sock, m, &g->host_addr);
}

int vnet_lan_direct_guest_take_chat(vnet_lan_direct_guest *g, vnet_lan_direct_chat_line *out)
{
    return g ? ring_take(g->chat, &g->chat_head, &g->chat_count, out) : 0;
}

int vnet_lan_direct_guest_send_swap_request(vnet_lan_direct_guest *g) { return guest_send_simple(g, "SWAPREQ"); }

// Returns 1 once per pending answer; accepted tells whether the host agreed, and may be null.
int vnet_lan_direct_guest_take_swap_result(vnet_lan_direct_guest *g, int *accepted)
{
    if (!g || !g->swap_answer_pending)
        return 0;
    g->swap_answer_pending = 0;
    if (accepted)
        *accepted = g->swap_answer;
    return 1;
}

// While still joining nothing is sent and 0 is returned. The handle stays open either way and
// still has to be closed.
int vnet_lan_direct_guest_leave(vnet_lan_direct_guest *g)
{
    if (g && g->joining)
        return 0;
    return guest_send_simple(g, "LEAVE");
}
