/*
 * Runs a LAN lobby over UDP in which the host owns the room record and guests keep copies of it.
 * The owner calls pump repeatedly: it reads waiting datagrams, passes each through decode to the
 * host or guest handler, then runs that side's timers. Delivery relies on repetition: the host
 * resends the full record each tick, and a guest repeats its join, request or acknowledgement.
 * Revisions tell which record is newer, and sequence numbers tell which request was answered. A
 * negative status is final, after which pump and receive do nothing more.
 */
#include "netplay/lan/vnet_lan_room.h"

#include "net/link/vnet_protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const uint8_t k_magic[8] = {'V', 'N', 'E', 'T', 'L', 'R', '4', 0x01};
constexpr int k_removed_ring = 16;
constexpr int k_chat_ring = 16;
// Bounds one pump call, so that a steady stream of datagrams cannot keep the loop from reaching
// the timers.
constexpr int k_reads_per_pump = 256;
// Keeps the round trip small enough for the cast from 64 bits to the int32_t rtt field.
constexpr uint64_t k_rtt_cap_ms = 60000;
// A ping unanswered this long is taken as lost: the next one goes out (a lost pong must not stop
// the measuring); after k_pings_lost_unknown such losses in a row the round trip reads unknown.
constexpr uint64_t k_ping_expire_ms = 2000;
constexpr int32_t k_pings_lost_unknown = 3;

// Host-side link data, kept parallel to info.members: index s here belongs to members[s]. Whatever
// moves or empties a seat must treat both arrays together, as host_move and clear_seat do.
struct seat_net {
    vnet_sockaddr addr;
    uint32_t last_request;   // last request sequence seen
    uint32_t acked_revision; // last acknowledged revision
    uint32_t acked_start;    // last acknowledged start revision
    uint32_t last_chat;      // last chat sequence seen
    int32_t last_result;     // result of the last request, carried by every state
    uint64_t heard_ms;
    uint64_t ping_ms; // outstanding ping time
    int32_t ping_outstanding;
    int32_t pings_lost; // pings expired in a row
    int32_t rtt;        // ms, -1 unknown
};

// Remembers who was removed and where they were, so that a member who missed the notice can be
// told again and its id cannot join anew. The ring holds 16 entries; the next removal overwrites
// the oldest.
struct removed_member {
    uint32_t id;
    vnet_sockaddr addr;
    int32_t reason;
    uint64_t notice_ms; // time of the last notice
};

} // namespace

// One struct serves both roles, and host selects which handlers and timers run. It comes from
// calloc, so zero has to be a meaningful start for the fields: id 0 is an empty seat, and
// pending_kind 0 is no request.
struct vnet_lan_room {
    vnet_socket sock;
    vnet_sockaddr host_addr; // guest
    int32_t host;
    int32_t status; // 0 good, 1 joining, negative failed
    int32_t joined;
    int32_t max_seats;       // guest
    int32_t start_requested; // host
    uint32_t member_id;
    uint32_t request_counter;
    // A guest has one request slot. It is resent with the same request_counter until a state
    // record carries that sequence or a higher one; a newer request replaces the older one.
    int32_t pending_kind; // 0 none, 1 ready, 2 move
    int32_t pending_a, pending_b;
    uint32_t pending_revision;
    removed_member removed[k_removed_ring];
    int32_t removed_next;
    uint64_t host_heard_ms; // guest
    uint64_t next_send_ms;
    int32_t start_noted;     // guest
    uint64_t start_noted_ms; // guest
    uint64_t start_ms;       // host
    char game[64], version[32], password[64], name[64];
    vnet_lan_room_info info;
    seat_net net[VNET_LAN_ROOM_SEATS];
    uint32_t chat_sequence; // own
    uint32_t chat_received; // last from the host
    // Ring of lines waiting for vnet_lan_room_take_chat: chat_head is the oldest line and
    // chat_count the number waiting.
    vnet_lan_room_chat chat[k_chat_ring];
    int32_t chat_head, chat_count;
};

namespace {

// ---- wire ----

void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

uint32_t get32(const uint8_t *p)
{
    // The bytes are widened before shifting because a plain uint8_t promotes to signed int, where
    // a top byte of 0x80 or more shifted by 24 would not fit.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Appends little-endian numbers and length-prefixed strings without passing cap. A write that does
// not fit sets over, which is never cleared, so callers can write everything and test once at the
// end.
struct writer {
    uint8_t *out;
    size_t cap, len = 0;
    bool over = false;
    void u32(uint32_t v)
    {
        if (len + 4 > cap) {
            over = true;
            return;
        }
        put32(out + len, v);
        len += 4;
    }
    void str(const char *s, size_t field)
    {
        // strnlen keeps the read inside the field even when it holds no terminator. The length
        // goes out first and the terminator is not sent: "abc" takes 4 + 3 = 7 bytes.
        size_t n = strnlen(s, field);
        u32((uint32_t)n);
        if (over || len + n > cap) {
            over = true;
            return;
        }
        memcpy(out + len, s, n);
        len += n;
    }
};

// Counterpart of writer for untrusted input. The first failure sets bad for good and later numbers
// read as 0, so a caller may read a whole body and check exact() once. It must do so before using
// a string, since a failed str leaves its destination unwritten.
struct reader {
    const uint8_t *p;
    size_t size, at = 0;
    bool bad = false;
    uint32_t u32()
    {
        // at never passes size, so the subtraction cannot wrap; writing it as at + 4 > size would
        // lose that guarantee for huge values.
        if (bad || size - at < 4) {
            bad = true;
            return 0;
        }
        uint32_t v = get32(p + at);
        at += 4;
        return v;
    }
    int32_t i32() { return (int32_t)u32(); }
    // A string below cap bytes, printable, inside the datagram.
    void str(char *dst, size_t cap)
    {
        uint32_t n = u32();
        // n >= cap is refused, not just n > cap, to leave room for the terminator: a 64-byte field
        // takes at most 63 bytes of text.
        if (bad || n >= cap || n > size - at) {
            bad = true;
            return;
        }
        for (uint32_t i = 0; i < n; i++) {
            uint8_t c = p[at + i];
            if (c < 32 || c == 127) {
                bad = true;
                return;
            }
        }
        memcpy(dst, p + at, n);
        dst[n] = 0;
        at += n;
    }
    // Also refuses leftover bytes, so a body must have precisely the expected layout, not merely
    // start with it.
    bool exact() const { return !bad && at == size; }
};

// Applies to local input the same character rule that reader::str applies to received text, so a
// string accepted here is not rejected by the other side. Bytes of 128 and above pass, which lets
// UTF-8 through. A string with no terminator within limit fails.
bool printable(const char *s, size_t limit)
{
    size_t n = strnlen(s, limit);
    if (n >= limit)
        return false;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = (uint8_t)s[i];
        if (c < 32 || c == 127)
            return false;
    }
    return true;
}

int occupied_count(const vnet_lan_room_info &info)
{
    int n = 0;
    for (int s = 0; s < info.seats && s < VNET_LAN_ROOM_SEATS; s++)
        n += info.members[s].id != 0;
    return n;
}

bool same_record(const vnet_lan_room_info &a, const vnet_lan_room_info &b)
{
    // Comparing the wire form ignores stray bytes behind string terminators, which a memcmp of the
    // structs would count as differences. The room id and revision travel in the header, not in
    // the body, so they are compared separately.
    uint8_t x[2048], y[2048];
    int nx = vnet_lan_room_info_write(&a, x, sizeof x);
    int ny = vnet_lan_room_info_write(&b, y, sizeof y);
    return nx == ny && nx >= 0 && memcmp(x, y, (size_t)nx) == 0 && a.room_id == b.room_id && a.revision == b.revision;
}

// ---- sending ----

int send_to(vnet_lan_room *r, uint32_t type, uint32_t member, uint32_t sequence, uint32_t revision, int32_t argument,
            const void *body, size_t body_size, const vnet_sockaddr *to)
{
    // A joining guest does not know the room id yet, so JOIN carries 0; the other types carry the
    // id from the record.
    vnet_lan_room_header h{type, type == VNET_LR_JOIN ? 0u : r->info.room_id, member, sequence, revision, argument};
    uint8_t buf[VNET_LAN_ROOM_MAX_DATAGRAM + 1];
    int n = vnet_lan_room_encode(&h, body, body_size, buf, sizeof buf);
    if (n < 0)
        return -1;
    return vnet_os_sendto(r->sock, buf, (size_t)n, to) == n ? 0 : -1;
}

// Host: the record to the member of seat, with that member's last request result.
void send_state(vnet_lan_room *r, int seat)
{
    uint8_t body[2048];
    int n = vnet_lan_room_info_write(&r->info, body, sizeof body);
    if (n < 0)
        return;
    const seat_net &net = r->net[seat];
    // The header's sequence is the last request handled for this member. The guest compares it
    // with its own request_counter to learn that its pending request was answered, whether it was
    // granted or refused.
    send_to(r, r->info.started ? VNET_LR_STATE_STARTED : VNET_LR_STATE, r->info.members[seat].id, net.last_request,
            r->info.revision, net.last_result, body, (size_t)n, &net.addr);
}

// ---- host state changes ----

void drop_start(vnet_lan_room *r) { r->start_requested = 0; }

// Raises the revision; at the largest value the room fails with -11 instead.
bool raise_revision(vnet_lan_room *r)
{
    // Wrapping to 0 is not an option: guests discard records with a lower revision than their own,
    // and 0 is not a valid revision.
    if (r->info.revision == UINT32_MAX) {
        r->status = VNET_LR_CLOSED;
        return false;
    }
    r->info.revision++;
    return true;
}

// A change of membership, seats or settings.
void roster_changed(vnet_lan_room *r)
{
    if (raise_revision(r))
        r->info.roster_revision = r->info.revision;
    // Readiness was given for the old roster or settings, so everybody, the host included, has to
    // confirm again, and a start already asked for is withdrawn.
    r->info.ready_mask = 0;
    drop_start(r);
}

// Wipes the member and its link data together, so a later occupant does not inherit old sequence
// numbers that would make its first requests look like repeats. rtt needs -1 by hand because 0
// would read as a measured value.
void clear_seat(vnet_lan_room *r, int seat)
{
    memset(&r->info.members[seat], 0, sizeof r->info.members[seat]);
    memset(&r->net[seat], 0, sizeof r->net[seat]);
    r->net[seat].rtt = -1;
}

// Id and address are saved and the notice is sent before clear_seat, which wipes both. Removing a
// member also cancels a start: started and launch_token go back to 0, and the new revision carries
// that to the remaining guests.
void remove_member(vnet_lan_room *r, int seat, int32_t reason)
{
    removed_member &m = r->removed[r->removed_next];
    r->removed_next = (r->removed_next + 1) % k_removed_ring;
    m.id = r->info.members[seat].id;
    m.addr = r->net[seat].addr;
    m.reason = reason;
    m.notice_ms = vnet_os_monotonic_ms();
    send_to(r, VNET_LR_REMOVED, m.id, 0, r->info.revision, reason, nullptr, 0, &m.addr);
    clear_seat(r, seat);
    r->info.started = 0;
    r->info.launch_token = 0;
    roster_changed(r);
}

const removed_member *find_removed(const vnet_lan_room *r, uint32_t id)
{
    // Unused ring entries have id 0 and would otherwise match.
    if (!id)
        return nullptr;
    for (const removed_member &m : r->removed)
        if (m.id == id)
            return &m;
    return nullptr;
}

int seat_of(const vnet_lan_room *r, uint32_t id)
{
    // Empty seats have id 0, so without this check an unset id would be found in the first free
    // seat.
    if (!id)
        return -1;
    for (int s = 0; s < r->info.seats && s < VNET_LAN_ROOM_SEATS; s++)
        if (r->info.members[s].id == id)
            return s;
    return -1;
}

// Shared by the host's own moves and by guest requests. Moving a seat onto itself succeeds without
// a new revision, so it does not cost anybody their ready flag.
int host_move(vnet_lan_room *r, int from, int to)
{
    vnet_lan_room_info &info = r->info;
    if (info.started)
        return VNET_LR_STARTED;
    if (from < 0 || to < 0 || from >= info.seats || to >= info.seats || !info.members[from].id)
        return VNET_LR_BAD;
    if (from == to)
        return 0;
    if (info.members[to].id)
        return VNET_LR_OCCUPIED;
    info.members[to] = info.members[from];
    // The link data must follow the member: address, acknowledgements and sequence numbers stay
    // valid at the new seat. Only then may the old seat be cleared.
    r->net[to] = r->net[from];
    clear_seat(r, from);
    if (info.host_seat == from)
        info.host_seat = to;
    roster_changed(r);
    return 0;
}

void push_chat(vnet_lan_room *r, uint32_t sender, const char *name, const char *text)
{
    // When the ring is full the newest line takes the place of the oldest. With chat_head 3 and 16
    // lines waiting, the new line goes into slot 3 and chat_head becomes 4.
    int at = (r->chat_head + r->chat_count) % k_chat_ring;
    if (r->chat_count == k_chat_ring) {
        at = r->chat_head;
        r->chat_head = (r->chat_head + 1) % k_chat_ring;
    } else {
        r->chat_count++;
    }
    vnet_lan_room_chat &c = r->chat[at];
    snprintf(c.key, sizeof c.key, "lan:%08x", (unsigned)sender);
    snprintf(c.name, sizeof c.name, "%s", name);
    snprintf(c.text, sizeof c.text, "%s", text);
}

// Numbers the line, queues it for the host itself, then sends it once to each guest, the author
// included. There is no acknowledgement or resend for chat, so a lost datagram means a lost line
// for that guest.
int broadcast_chat(vnet_lan_room *r, uint32_t sender, const char *name, const char *text)
{
    if (r->chat_sequence == UINT32_MAX)
        return VNET_LR_BAD;
    r->chat_sequence++;
    push_chat(r, sender, name, text);
    uint8_t body[512];
    writer w{body, sizeof body};
    w.u32(sender);
    w.str(name, 64);
    w.str(text, 256);
    if (w.over)
        return VNET_LR_BAD;
    for (int s = 0; s < r->info.seats; s++) {
        if (s == r->info.host_seat || !r->info.members[s].id)
            continue;
        send_to(r, VNET_LR_CHAT, r->info.members[s].id, r->chat_sequence, r->info.revision, 0, body, w.len,
                &r->net[s].addr);
    }
    return 0;
}

// ---- host receiving ----

void host_join(vnet_lan_room *r, const vnet_lan_room_header &h, const uint8_t *body, size_t size,
               const vnet_sockaddr *from)
{
    char game[64], version[32], password[64], name[64];
    reader rd{body, size};
    rd.str(game, sizeof game);
    rd.str(version, sizeof version);
    rd.str(password, sizeof password);
    rd.str(name, sizeof name);
    int32_t max_seats = rd.i32();
    if (!rd.exact() || !h.member_id || !name[0])
        return;
    vnet_lan_room_info &info = r->info;
    int code = 0;
    // The game, version and seat count are compared first, then the password, then whether the
    // room has started; the first failure gives the code. max_seats is the largest room the guest
    // accepts, so a 4-seat room refuses a guest that sent 2.
    if (strcmp(game, info.game) != 0 || strcmp(version, info.version) != 0 || info.seats > max_seats)
        code = VNET_LR_MISMATCH;
    else if (strcmp(password, r->password) != 0)
        code = VNET_LR_PASSWORD;
    else if (info.started)
        code = VNET_LR_STARTED;
    // Overrides the earlier codes: an id still in the removed ring cannot come back, so delayed
    // copies of an old JOIN do not seat a removed member again.
    if (find_removed(r, h.member_id))
        code = VNET_LR_STALE;
    if (code == 0) {
        int seat = seat_of(r, h.member_id);
        if (seat >= 0) {
            // A repeated JOIN from a member already seated means the first answer may have been
            // lost, so it gets the record again and nothing changes. The host's own id also ends
            // up in this branch and is refused.
            if (seat != info.host_seat && vnet_sockaddr_equal(from, &r->net[seat].addr)) {
                send_state(r, seat);
                return;
            }
            code = VNET_LR_MISMATCH;
        } else {
            int free_seat = -1;
            for (int s = 0; s < info.seats; s++) {
                // One address may hold one seat only; a second id from the same address is a
                // mismatch. The same pass finds the lowest free seat.
                if (info.members[s].id && s != info.host_seat && vnet_sockaddr_equal(from, &r->net[s].addr))
                    code = VNET_LR_MISMATCH;
                if (!info.members[s].id && free_seat < 0)
                    free_seat = s;
            }
            if (code == 0 && free_seat < 0)
                code = VNET_LR_FULL;
            if (code == 0) {
                clear_seat(r, free_seat);
                info.members[free_seat].id = h.member_id;
                snprintf(info.members[free_seat].name, sizeof info.members[free_seat].name, "%s", name);
                r->net[free_seat].addr = *from;
                // The silence timer starts at the join. With the 0 left by clear_seat, host_timers
                // could drop the new member at once.
                r->net[free_seat].heard_ms = vnet_os_monotonic_ms();
                roster_changed(r);
                send_state(r, free_seat);
                return;
            }
        }
    }
    send_to(r, VNET_LR_REFUSE, h.member_id, 0, 0, code, nullptr, 0, from);
}

// Carries out one guest request and returns its result code. Kind 1 sets (a = 1) or clears (a = 0)
// the ready flag, with b the roster revision the guest saw. Kind 2 moves from seat a to seat b.
// new_seat is written only when the member has actually moved.
int32_t host_request(vnet_lan_room *r, int seat, const vnet_lan_room_header &h, int32_t kind, int32_t a, int32_t b,
                     int *new_seat)
{
    vnet_lan_room_info &info = r->info;
    if (info.started)
        return VNET_LR_STARTED;
    if (kind == 1 && a >= 0 && a < 2) {
        // Ties readiness to the roster the guest was looking at. If it answered for roster
        // revision 5 and somebody joined meanwhile, making it 6, the request is stale. A mere
        // ready change by another member leaves roster_revision alone and does not disturb it.
        if ((uint32_t)b != info.roster_revision)
            return VNET_LR_STALE;
        uint32_t bit = 1u << seat;
        uint32_t mask = a ? (info.ready_mask | bit) : (info.ready_mask & ~bit);
        // Setting the flag to the value it already has succeeds without a new revision, so guests
        // need not acknowledge again.
        if (mask != info.ready_mask) {
            info.ready_mask = mask;
            raise_revision(r);
            drop_start(r);
        }
        return 0;
    }
    // A move needs the exact current revision, since any change may have altered the seats, and a
    // == seat lets a member move only itself.
    if (kind == 2 && h.revision == info.revision && b >= 0 && b < VNET_LAN_ROOM_SEATS && a == seat) {
        int32_t result = host_move(r, a, b);
        if (result == 0 && info.members[b].id == h.member_id)
            *new_seat = b;
        return result;
    }
    return VNET_LR_BAD;
}

void host_receive(vnet_lan_room *r, const vnet_lan_room_header &h, const uint8_t *body, size_t size,
                  const vnet_sockaddr *from)
{
    const uint64_t now = vnet_os_monotonic_ms();
    vnet_lan_room_info &info = r->info;
    // The host's own id is treated as unknown, because its seat has no network address to compare
    // with.
    int seat = h.member_id && h.member_id != r->member_id ? seat_of(r, h.member_id) : -1;
    if (seat >= 0) {
        if (!vnet_sockaddr_equal(from, &r->net[seat].addr))
            return; // a member speaks only from its own address
        r->net[seat].heard_ms = now;
    }
    if (h.type == VNET_LR_JOIN) {
        host_join(r, h, body, size, from);
        return;
    }
    if (h.room_id != info.room_id)
        return;
    if (seat < 0) {
        const removed_member *m = find_removed(r, h.member_id);
        // Answers a removed member that is still talking, at most once per tick however much it
        // sends, and only at the address it had.
        if (m && vnet_sockaddr_equal(from, &m->addr) && now - m->notice_ms >= VNET_LAN_ROOM_TICK_MS) {
            removed_member &mm = const_cast<removed_member &>(*m);
            mm.notice_ms = now;
            send_to(r, VNET_LR_REMOVED, mm.id, 0, info.revision, mm.reason, nullptr, 0, &mm.addr);
        }
        return;
    }
    seat_net &net = r->net[seat];
    switch (h.type) {
    case VNET_LR_STATE_ACK:
    case VNET_LR_START_ACK:
        // An acknowledgement of an older revision says nothing about the present record and is
        // ignored. START_ACK counts as both kinds, but acked_start moves only while the room is
        // started.
        if (size == 0 && h.revision == info.revision) {
            net.acked_revision = h.revision;
            if (h.type == VNET_LR_START_ACK && info.started)
                net.acked_start = h.revision;
        }
        break;
    case VNET_LR_REQUEST: {
        reader rd{body, size};
        int32_t kind = rd.i32(), a = rd.i32(), b = rd.i32();
        if (!rd.exact() || h.sequence == 0)
            break;
        int answer_seat = seat;
        if (h.sequence > net.last_request) {
            // Stored before the request runs, because a successful move copies the seat's link
            // data to the new seat. Stored afterwards it would land in the emptied seat, and the
            // guest would not learn that its request was answered.
            net.last_request = h.sequence;
            net.last_result = host_request(r, seat, h, kind, a, b, &answer_seat);
        } else {
            r->net[seat].last_result = 0; // a repeat is answered with the current record
        }
        // After a move the old seat is empty, so the answer has to go through the new one.
        send_state(r, answer_seat);
        break;
    }
    case VNET_LR_LEAVE:
        if (size == 0)
            remove_member(r, seat, VNET_LR_CLOSED);
        break;
    case VNET_LR_PONG:
        // A pong counts only while a ping is outstanding, so a duplicate cannot change the
        // measurement. It also ends the row of lost pings.
        if (size == 0 && net.ping_outstanding) {
            uint64_t rtt = now >= net.ping_ms ? now - net.ping_ms : 0;
            net.rtt = (int32_t)(rtt > k_rtt_cap_ms ? k_rtt_cap_ms : rtt);
            net.ping_outstanding = 0;
            net.pings_lost = 0;
        }
        break;
    case VNET_LR_CHAT_UP: {
        char text[256];
        reader rd{body, size};
        rd.str(text, sizeof text);
        if (!rd.exact() || !text[0] || h.sequence == 0 || h.sequence <= net.last_chat)
            break;
        net.last_chat = h.sequence;
        broadcast_chat(r, h.member_id, info.members[seat].name, text);
        break;
    }
    default:
        break;
    }
}

// ---- guest receiving ----

void guest_send(vnet_lan_room *r, uint32_t type, uint32_t sequence, uint32_t revision, const void *body = nullptr,
                size_t size = 0)
{
    send_to(r, type, r->member_id, sequence, revision, 0, body, size, &r->host_addr);
}

// Checks a received record completely before it replaces the guest's copy, then acknowledges it.
// Bad or outdated records are dropped silently, while a contradiction or the guest's absence from
// the seats ends the room.
void guest_state(vnet_lan_room *r, const vnet_lan_room_header &h, const uint8_t *body, size_t size)
{
    vnet_lan_room_info got;
    memset(&got, 0, sizeof got);
    if (!vnet_lan_room_info_read(body, size, &got))
        return;
    // Both values come from the header and must be filled in before validation, which refuses zero
    // in either.
    got.room_id = h.room_id;
    got.revision = h.revision;
    if (!vnet_lan_room_info_valid(&got) || got.seats > r->max_seats || strcmp(got.game, r->game) != 0 ||
        strcmp(got.version, r->version) != 0)
        return;
    if (r->joined) {
        if (got.room_id != r->info.room_id || got.revision < r->info.revision)
            return;
        // A revision stands for one fixed content. Two different records under the same number
        // cannot be reconciled, so the guest gives up rather than choose one.
        if (got.revision == r->info.revision && !same_record(got, r->info)) {
            r->status = VNET_LR_MISMATCH;
            return;
        }
    }
    bool listed = false;
    for (int s = 0; s < got.seats; s++)
        listed = listed || got.members[s].id == r->member_id;
    if (!listed) {
        r->status = VNET_LR_KICKED;
        return;
    }
    const bool was_started = r->joined && r->info.started;
    const uint32_t old_token = r->info.launch_token;
    r->info = got;
    r->status = 0;
    r->joined = 1;
    r->host_heard_ms = vnet_os_monotonic_ms();
    // With request_counter 4, a record carrying sequence 3 leaves the request pending and one
    // carrying 4 ends it.
    if (r->request_counter <= h.sequence)
        r->pending_kind = 0;
    if (h.type == VNET_LR_STATE_STARTED && got.started) {
        // Notes the time only at the first sight of a start, or at one with another token. The
        // host repeats the record each tick, and restarting the clock each time would keep
        // vnet_lan_room_launch_ready from coming true.
        if (!was_started || old_token != got.launch_token || !r->start_noted) {
            r->start_noted = 1;
            r->start_noted_ms = vnet_os_monotonic_ms();
        }
        guest_send(r, VNET_LR_START_ACK, r->request_counter, r->info.revision);
    } else {
        if (!got.started)
            r->start_noted = 0;
        guest_send(r, VNET_LR_STATE_ACK, r->request_counter, r->info.revision);
    }
}

void guest_receive(vnet_lan_room *r, const vnet_lan_room_header &h, const uint8_t *body, size_t size,
                   const vnet_sockaddr *from)
{
    if (!vnet_sockaddr_equal(from, &r->host_addr) || h.member_id != r->member_id)
        return;
    if (h.type == VNET_LR_REFUSE) {
        // A refusal counts only while joining. JOIN is repeated, so a late answer to an extra copy
        // may arrive after the guest is already seated and must not end the room.
        if (r->status == 1)
            r->status = h.argument < 0 ? h.argument : VNET_LR_MISMATCH;
        return;
    }
    // Until the first record arrives the room id is unknown and cannot be checked, so nothing but
    // a state record is let through.
    if (!r->joined) {
        if (h.type == VNET_LR_STATE || h.type == VNET_LR_STATE_STARTED)
            guest_state(r, h, body, size);
        return;
    }
    if (h.room_id != r->info.room_id)
        return;
    switch (h.type) {
    case VNET_LR_REMOVED:
        r->status = h.argument < 0 ? h.argument : VNET_LR_CLOSED;
        break;
    case VNET_LR_PING:
        guest_send(r, VNET_LR_PONG, 0, r->info.revision);
        break;
    case VNET_LR_CHAT: {
        char name[64], text[256];
        reader rd{body, size};
        uint32_t sender = rd.u32();
        rd.str(name, sizeof name);
        rd.str(text, sizeof text);
        if (!rd.exact() || !sender || !text[0] || h.sequence <= r->chat_received)
            break;
        r->chat_received = h.sequence;
        push_chat(r, sender, name, text);
        break;
    }
    case VNET_LR_STATE:
    case VNET_LR_STATE_STARTED:
        guest_state(r, h, body, size);
        break;
    default:
        break;
    }
}

// ---- timers ----

void host_timers(vnet_lan_room *r, uint64_t now)
{
    vnet_lan_room_info &info = r->info;
    // Before the start, silent members are removed one by one. The test now > heard_ms guards the
    // unsigned subtraction, which would otherwise wrap to a huge silence.
    if (!info.started) {
        for (int s = 0; s < info.seats; s++)
            if (s != info.host_seat && info.members[s].id && now > r->net[s].heard_ms &&
                now - r->net[s].heard_ms > VNET_LAN_ROOM_SILENCE_MS)
                remove_member(r, s, VNET_LR_TIMEOUT);
        // The start waits until each seated guest has acknowledged the current revision and all
        // are ready. Since a ready change raises the revision, that change too must be
        // acknowledged first.
        if (r->start_requested && r->status == 0) {
            bool acked = true;
            for (int s = 0; s < info.seats; s++)
                if (s != info.host_seat && info.members[s].id && r->net[s].acked_revision != info.revision)
                    acked = false;
            if (acked && vnet_lan_room_all_ready(r)) {
                uint32_t token = 0;
                // Zero means no launch, and a guest recognises a new start by a changed token, so
                // neither 0 nor the previous value will do.
                if (vnet_os_random_bytes(&token, sizeof token) != 0 || token == 0 || token == info.launch_token) {
                    r->status = VNET_LR_FAILED;
                    return;
                }
                info.launch_token = token;
                info.started = 1;
                r->start_requested = 0;
                // The started record needs its own revision: acked_start is compared with it, so
                // only acknowledgements of the start itself count. roster_revision stays as it
                // was.
                raise_revision(r);
                r->start_ms = now;
                r->next_send_ms = now; // the started record goes out at once
            }
        }
    } else if (now - r->start_ms >= VNET_LAN_ROOM_SILENCE_MS) {
        // After the start nobody is removed for silence. A guest that has not acknowledged the
        // start by this time fails the whole room.
        for (int s = 0; s < info.seats; s++)
            if (s != info.host_seat && info.members[s].id && r->net[s].acked_start != info.revision)
                r->status = VNET_LR_TIMEOUT;
    }
    if (r->status < 0 || now < r->next_send_ms)
        return;
    r->next_send_ms = now + VNET_LAN_ROOM_TICK_MS;
    for (int s = 0; s < info.seats; s++) {
        if (s == info.host_seat || !info.members[s].id)
            continue;
        send_state(r, s);
        seat_net &n = r->net[s];
        // At most one ping is outstanding per member. Three losses in a row, at least 3 x 2000 =
        // 6000 ms without a pong, turn the round trip to -1; until then the last measured value
        // stays.
        if (n.ping_outstanding && now - n.ping_ms >= k_ping_expire_ms) {
            n.ping_outstanding = 0;
            if (++n.pings_lost >= k_pings_lost_unknown)
                n.rtt = -1;
        }
        if (!r->net[s].ping_outstanding) {
            r->net[s].ping_outstanding = 1;
            r->net[s].ping_ms = now;
            send_to(r, VNET_LR_PING, info.members[s].id, 0, info.revision, 0, nullptr, 0, &r->net[s].addr);
        }
    }
}

// Watches for a silent host, then sends one datagram per tick: the join, the pending request, or a
// repeated acknowledgement. Each of them also keeps the host from timing this guest out.
void guest_timers(vnet_lan_room *r, uint64_t now)
{
    // host_heard_ms moves only when a record is accepted, so pings or chat alone do not keep the
    // room alive.
    if (now > r->host_heard_ms && now - r->host_heard_ms > VNET_LAN_ROOM_SILENCE_MS) {
        r->status = VNET_LR_TIMEOUT;
        return;
    }
    if (now < r->next_send_ms)
        return;
    r->next_send_ms = now + VNET_LAN_ROOM_TICK_MS;
    if (!r->joined) {
        // The longest join fits: four length words, 63 + 31 + 63 + 63 bytes of text and one number
        // make 16 + 220 + 4 = 240 bytes. The field order must match host_join.
        uint8_t body[256];
        writer w{body, sizeof body};
        w.str(r->game, sizeof r->game);
        w.str(r->version, sizeof r->version);
        w.str(r->password, sizeof r->password);
        w.str(r->name, sizeof r->name);
        w.u32((uint32_t)r->max_seats);
        if (!w.over)
            guest_send(r, VNET_LR_JOIN, 0, 0, body, w.len);
    } else if (!r->pending_kind) {
        guest_send(r, r->info.started ? VNET_LR_START_ACK : VNET_LR_STATE_ACK, r->request_counter, r->info.revision);
    } else {
        uint8_t body[12];
        put32(body, (uint32_t)r->pending_kind);
        put32(body + 4, (uint32_t)r->pending_a);
        put32(body + 8, (uint32_t)r->pending_b);
        // pending_revision is the revision seen when the request was made, not the current one, so
        // the host can tell that a move was decided on an older record.
        guest_send(r, VNET_LR_REQUEST, r->request_counter, r->pending_revision, body, sizeof body);
    }
}

// ---- opening ----

void destroy(vnet_lan_room *r)
{
    if (!r)
        return;
    vnet_os_socket_destroy(&r->sock);
    free(r);
}

// Common part of both open calls. It refuses a room_out that already holds a room, and it leaves
// room_out alone: the new room goes to made, so the caller can finish its checks and destroy it on
// failure.
int open_socket(vnet_lan_room **room_out, const char *bind, vnet_lan_room **made)
{
    if (!room_out || *room_out || !bind)
        return VNET_LR_BAD;
    if (vnet_os_startup() != 0)
        return VNET_LR_FAILED;
    char host[256];
    uint16_t port = 0;
    vnet_sockaddr at;
    if (vnet_os_parse_hostport(bind, host, sizeof host, &port) != 0 || vnet_os_resolve_sockaddr(host, port, &at) != 0)
        return VNET_LR_BAD;
    vnet_lan_room *r = (vnet_lan_room *)calloc(1, sizeof *r);
    if (!r)
        return VNET_LR_FAILED;
    r->sock = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(r->sock) || vnet_os_bind(r->sock, &at) != 0 || vnet_os_set_nonblocking(r->sock) != 0 ||
        vnet_os_random_bytes(&r->member_id, sizeof r->member_id) != 0 || r->member_id == 0) {
        destroy(r);
        return VNET_LR_FAILED;
    }
    for (seat_net &n : r->net)
        n.rtt = -1;
    *made = r;
    return 0;
}

} // namespace

// ---- wire helpers ----

int vnet_lan_room_encode(const vnet_lan_room_header *h, const void *body, size_t body_size, uint8_t *out, size_t cap)
{
    if (!h || !out || (body_size && !body))
        return -1;
    size_t n = VNET_LAN_ROOM_HEADER + body_size;
    if (n > cap || n > VNET_LAN_ROOM_MAX_DATAGRAM)
        return -1;
    memcpy(out, k_magic, 8);
    put32(out + 8, h->type & 0xFFu);
    put32(out + 12, h->room_id);
    put32(out + 16, h->member_id);
    put32(out + 20, h->sequence);
    put32(out + 24, h->revision);
    put32(out + 28, (uint32_t)h->argument);
    // The checksum covers the whole datagram with its own field set to zero; decode has to zero
    // the same four bytes before it recomputes.
    put32(out + 32, 0);
    if (body_size)
        memcpy(out + VNET_LAN_ROOM_HEADER, body, body_size);
    put32(out + 32, vnet_proto_checksum(out, n));
    return (int)n;
}

// Returns 1 for a well-formed datagram and 0 otherwise, writing no output in that case. body
// points into data rather than to a copy, so it lives only as long as the caller's buffer.
int vnet_lan_room_decode(const uint8_t *data, size_t size, vnet_lan_room_header *h, const uint8_t **body,
                         size_t *body_size)
{
    if (!data || size < VNET_LAN_ROOM_HEADER || size > VNET_LAN_ROOM_MAX_DATAGRAM || memcmp(data, k_magic, 8) != 0)
        return 0;
    uint8_t copy[VNET_LAN_ROOM_MAX_DATAGRAM];
    memcpy(copy, data, size);
    put32(copy + 32, 0);
    if (vnet_proto_checksum(copy, size) != get32(data + 32))
        return 0;
    if (h) {
        h->type = get32(data + 8);
        h->room_id = get32(data + 12);
        h->member_id = get32(data + 16);
        h->sequence = get32(data + 20);
        h->revision = get32(data + 24);
        h->argument = (int32_t)get32(data + 28);
    }
    if (body)
        *body = data + VNET_LAN_ROOM_HEADER;
    if (body_size)
        *body_size = size - VNET_LAN_ROOM_HEADER;
    return 1;
}

// Returns the body length, or -1 if it does not fit. The order of fields must stay the same as in
// vnet_lan_room_info_read. All member slots are written, empty ones too, so no count is needed.
int vnet_lan_room_info_write(const vnet_lan_room_info *info, uint8_t *out, size_t cap)
{
    if (!info || !out)
        return -1;
    writer w{out, cap};
    w.str(info->title, sizeof info->title);
    w.str(info->game, sizeof info->game);
    w.str(info->version, sizeof info->version);
    w.str(info->endpoint, sizeof info->endpoint);
    w.str(info->mod_set, sizeof info->mod_set);
    const uint32_t numbers[] = {(uint32_t)info->seats,    (uint32_t)info->host_seat,  info->ready_mask,
                                info->roster_revision,    info->launch_token,         (uint32_t)info->delay,
                                (uint32_t)info->rollback, (uint32_t)info->prediction, (uint32_t)info->variant,
                                (uint32_t)info->started};
    for (uint32_t v : numbers)
        w.u32(v);
    for (const vnet_lan_room_member &m : info->members) {
        w.u32(m.id);
        w.str(m.name, sizeof m.name);
    }
    return w.over ? -1 : (int)w.len;
}

int vnet_lan_room_info_read(const uint8_t *body, size_t size, vnet_lan_room_info *out)
{
    if (!out || (!body && size))
        return 0;
    // Works on a copy that starts from *out: fields that are not in the body, such as room_id and
    // revision, keep the caller's values, and a failed read leaves *out untouched. Ranges are not
    // checked here but in vnet_lan_room_info_valid.
    vnet_lan_room_info r = *out;
    reader rd{body, size};
    rd.str(r.title, sizeof r.title);
    rd.str(r.game, sizeof r.game);
    rd.str(r.version, sizeof r.version);
    rd.str(r.endpoint, sizeof r.endpoint);
    rd.str(r.mod_set, sizeof r.mod_set);
    r.seats = rd.i32();
    r.host_seat = rd.i32();
    r.ready_mask = rd.u32();
    r.roster_revision = rd.u32();
    r.launch_token = rd.u32();
    r.delay = rd.i32();
    r.rollback = rd.i32();
    r.prediction = rd.i32();
    r.variant = rd.i32();
    r.started = rd.i32();
    for (vnet_lan_room_member &m : r.members) {
        m.id = rd.u32();
        rd.str(m.name, sizeof m.name);
    }
    if (!rd.exact())
        return 0;
    *out = r;
    return 1;
}

// The rules a record must meet on both sides: the host tests its opening record and new settings,
// a guest tests what it receives. Other code relies on them, for instance when it indexes members
// by seats and host_seat.
int vnet_lan_room_info_valid(const vnet_lan_room_info *i)
{
    if (!i || i->seats < 2 || i->seats > VNET_LAN_ROOM_SEATS || i->host_seat < 0 || i->host_seat >= i->seats)
        return 0;
    // roster_revision is a copy of revision from some moment, so it lies between 1 and revision.
    // The host's seat is always occupied.
    if (!i->members[i->host_seat].id || !i->room_id || !i->revision || i->roster_revision < 1 ||
        i->roster_revision > i->revision)
        return 0;
    if (i->delay < 2 || i->delay > 20 || i->rollback < 0 || i->rollback > 1 || i->prediction < 2 ||
        i->prediction > 16 || i->variant < 0 || i->started < 0 || i->started > 1 || (i->started && !i->launch_token))
        return 0;
    for (int s = 0; s < VNET_LAN_ROOM_SEATS; s++) {
        const vnet_lan_room_member &m = i->members[s];
        if (s >= i->seats) {
            // Seats past the count must be empty and not ready. With 2 seats, a ready_mask of 4
            // (bit 2) is refused.
            if (m.id || (i->ready_mask >> s) & 1)
                return 0;
            continue;
        }
        if (!m.id) {
            if ((i->ready_mask >> s) & 1)
                return 0;
            continue;
        }
        if (!m.name[0] || strnlen(m.name, sizeof m.name) >= sizeof m.name)
            return 0;
        for (int t = 0; t < s; t++)
            if (i->members[t].id == m.id)
                return 0;
    }
    if (i->ready_mask >> VNET_LAN_ROOM_SEATS)
        return 0;
    const size_t lengths[] = {strnlen(i->game, sizeof i->game), strnlen(i->version, sizeof i->version),
                              strnlen(i->endpoint, sizeof i->endpoint)};
    // Game, version and endpoint must be filled in; title and mod_set may be empty. The final test
    // requires a terminator in each of the five strings.
    for (size_t n : lengths)
        if (n == 0)
            return 0;
    return strnlen(i->game, sizeof i->game) < sizeof i->game &&
           strnlen(i->version, sizeof i->version) < sizeof i->version &&
           strnlen(i->endpoint, sizeof i->endpoint) < sizeof i->endpoint &&
           strnlen(i->title, sizeof i->title) < sizeof i->title &&
           strnlen(i->mod_set, sizeof i->mod_set) < sizeof i->mod_set;
}

// ---- the room ----

int vnet_lan_room_host_open(vnet_lan_room **room_out, const char *bind, const vnet_lan_room_info *info,
                            const char *password)
{
    if (!info || info->seats < 2 || info->seats > VNET_LAN_ROOM_SEATS || info->host_seat < 0 ||
        info->host_seat >= info->seats)
        return VNET_LR_BAD;
    vnet_lan_room *r = nullptr;
    int rc = open_socket(room_out, bind, &r);
    if (rc != 0)
        return rc;
    r->host = 1;
    const char *pw = password ? password : "";
    const char *host_name = info->members[info->host_seat].name;
    bool ok = printable(pw, sizeof r->password) && printable(host_name, 64) && host_name[0] &&
              printable(info->title, sizeof info->title) && printable(info->game, sizeof info->game) &&
              printable(info->version, sizeof info->version) && printable(info->endpoint, sizeof info->endpoint) &&
              printable(info->mod_set, sizeof info->mod_set);
    if (ok) {
        snprintf(r->password, sizeof r->password, "%s", pw);
        // Takes over only the descriptive fields, the settings and the host's name. Ids,
        // revisions, ready flags and the token are the room's own and start fresh whatever the
        // caller's struct contains.
        vnet_lan_room_info &s = r->info;
        memcpy(s.title, info->title, sizeof s.title);
        memcpy(s.game, info->game, sizeof s.game);
        memcpy(s.version, info->version, sizeof s.version);
        memcpy(s.endpoint, info->endpoint, sizeof s.endpoint);
        memcpy(s.mod_set, info->mod_set, sizeof s.mod_set);
        s.seats = info->seats;
        s.host_seat = info->host_seat;
        s.delay = info->delay;
        s.rollback = info->rollback;
        s.prediction = info->prediction;
        s.variant = info->variant;
        s.members[s.host_seat].id = r->member_id;
        snprintf(s.members[s.host_seat].name, sizeof s.members[s.host_seat].name, "%s", host_name);
        s.room_id = r->member_id;
        s.revision = 1;
        s.roster_revision = 1;
        uint8_t body[2048];
        ok = vnet_lan_room_info_valid(&s) &&
             vnet_lan_room_info_write(&s, body, sizeof body) + (int)VNET_LAN_ROOM_HEADER <=
                 (int)VNET_LAN_ROOM_MAX_DATAGRAM;
    }
    if (!ok) {
        destroy(r);
        return VNET_LR_BAD;
    }
    r->status = 0;
    r->joined = 1;
    *room_out = r;
    return 0;
}

// Only prepares the guest. The JOIN itself goes out with the first vnet_lan_room_pump, and status
// stays 1 until the host answers or falls silent for too long.
int vnet_lan_room_guest_open(vnet_lan_room **room_out, const char *bind, const char *host, const char *game,
                             const char *version, const char *password, const char *name, int max_seats)
{
    if (max_seats < 2 || max_seats > VNET_LAN_ROOM_SEATS)
        return VNET_LR_BAD;
    vnet_lan_room *r = nullptr;
    int rc = open_socket(room_out, bind, &r);
    if (rc != 0)
        return rc;
    const char *pw = password ? password : "";
    char host_name[256];
    uint16_t port = 0;
    // The limits match the sizes of the room's own fields, so the snprintf calls below cut nothing
    // off. Port 0 is refused because nothing can be sent to it.
    bool ok = host && game && version && name && game[0] && version[0] && name[0] && printable(game, 64) &&
              printable(version, 32) && printable(name, 64) && printable(pw, 64) &&
              vnet_os_parse_hostport(host, host_name, sizeof host_name, &port) == 0 && port != 0 &&
              vnet_os_resolve_sockaddr(host_name, port, &r->host_addr) == 0;
    if (!ok) {
        destroy(r);
        return VNET_LR_BAD;
    }
    snprintf(r->game, sizeof r->game, "%s", game);
    snprintf(r->version, sizeof r->version, "%s", version);
    snprintf(r->password, sizeof r->password, "%s", pw);
    snprintf(r->name, sizeof r->name, "%s", name);
    r->max_seats = max_seats;
    r->status = 1;
    // Starts the silence timer now; left at 0, the first pump could report a timeout before any
    // answer had a chance to arrive.
    r->host_heard_ms = vnet_os_monotonic_ms();
    *room_out = r;
    return 0;
}

void vnet_lan_room_receive(vnet_lan_room *room, const uint8_t *data, size_t size, const vnet_sockaddr *from)
{
    vnet_lan_room_header h;
    const uint8_t *body = nullptr;
    size_t body_size = 0;
    if (!room || !from || room->status < 0 || !vnet_lan_room_decode(data, size, &h, &body, &body_size))
        return;
    if (room->host)
        host_receive(room, h, body, body_size, from);
    else
        guest_receive(room, h, body, body_size, from);
}

int vnet_lan_room_pump(vnet_lan_room *room)
{
    if (!room)
        return VNET_LR_BAD;
    if (room->status < 0)
        return room->status;
    for (int i = 0; i < k_reads_per_pump && room->status >= 0; i++) {
        // The extra byte exposes oversized datagrams: one that is too long fills all the bytes and
        // is refused by decode for its size, instead of passing as a full-sized one.
        uint8_t buf[VNET_LAN_ROOM_MAX_DATAGRAM + 1];
        vnet_sockaddr from;
        int would_block = 0;
        int n = vnet_os_recvfrom(room->sock, buf, sizeof buf, &from, &would_block);
        if (n < 0)
            break;
        vnet_lan_room_receive(room, buf, (size_t)n, &from);
    }
    if (room->status >= 0) {
        // The timers run after reading, so acknowledgements and signs of life that were waiting in
        // the socket count before anyone is judged silent. The time is taken anew for the same
        // reason.
        const uint64_t now = vnet_os_monotonic_ms();
        if (room->host)
            host_timers(room, now);
        else
            guest_timers(room, now);
    }
    return room->status;
}

// Says goodbye once if the game has not been launched, then frees the room and clears the caller's
// pointer. The goodbye is not repeated; a peer that misses it runs into its silence timeout.
void vnet_lan_room_close(vnet_lan_room **room_ptr)
{
    if (!room_ptr || !*room_ptr)
        return;
    vnet_lan_room *r = *room_ptr;
    if (vnet_os_socket_valid(r->sock)) {
        if (r->host) {
            // Once all guests have acknowledged the start, closing the lobby is the normal
            // handover, and a REMOVED would make them drop a launch under way.
            bool all_acked = r->info.started != 0;
            for (int s = 0; s < r->info.seats && all_acked; s++)
                if (s != r->info.host_seat && r->info.members[s].id && r->net[s].acked_start != r->info.revision)
                    all_acked = false;
            if (!all_acked)
                for (int s = 0; s < r->info.seats; s++)
                    if (s != r->info.host_seat && r->info.members[s].id)
                        send_to(r, VNET_LR_REMOVED, r->info.members[s].id, 0, r->info.revision, VNET_LR_CLOSED, nullptr,
                                0, &r->net[s].addr);
        } else {
            // The same from the guest's side: a LEAVE after the start would make the host remove
            // this member and cancel the launch, so it is held back once the launch delay has
            // passed.
            const bool launched = r->info.started && r->start_noted &&
                                  vnet_os_monotonic_ms() - r->start_noted_ms >= VNET_LAN_ROOM_LAUNCH_MS;
            if (!launched && r->joined)
                guest_send(r, VNET_LR_LEAVE, r->request_counter, r->info.revision);
        }
    }
    destroy(r);
    *room_ptr = nullptr;
}

// Points at the live record, not at a copy: later pump calls change it and vnet_lan_room_close
// frees it. For a guest it is all zeros until the first record arrives.
const vnet_lan_room_info *vnet_lan_room_state(const vnet_lan_room *room) { return room ? &room->info : nullptr; }

int vnet_lan_room_local_slot(const vnet_lan_room *room)
{
    if (!room || !room->joined)
        return -1;
    return seat_of(room, room->member_id);
}

uint32_t vnet_lan_room_member_id(const vnet_lan_room *room) { return room ? room->member_id : 0; }

int vnet_lan_room_is_host(const vnet_lan_room *room) { return room && room->host; }

// Needs at least two occupied seats, and the host's own flag counts as well. Empty seats are
// skipped: with seats 0 and 2 taken, a ready_mask of 5 (bits 0 and 2) is enough, while 1 is not.
int vnet_lan_room_all_ready(const vnet_lan_room *room)
{
    if (!room || !room->joined || occupied_count(room->info) < 2)
        return 0;
    for (int s = 0; s < room->info.seats; s++)
        if (room->info.members[s].id && !((room->info.ready_mask >> s) & 1))
            return 0;
    return 1;
}

// The host changes the record at once. A guest only queues a request, and its own ready_mask stays
// as it is until the host's next record shows the result.
int vnet_lan_room_set_ready(vnet_lan_room *room, int ready)
{
    if (!room || !room->joined || room->info.started || room->status < 0)
        return VNET_LR_BAD;
    if (room->host) {
        uint32_t bit = 1u << room->info.host_seat;
        uint32_t mask = ready ? (room->info.ready_mask | bit) : (room->info.ready_mask & ~bit);
        if (mask != room->info.ready_mask) {
            room->info.ready_mask = mask;
            raise_revision(room);
            drop_start(room);
        }
        return 0;
    }
    // A repeated or wrapped number would look like an old request to the host, so no further
    // request is accepted once the counter is used up.
    if (room->request_counter == UINT32_MAX)
        return VNET_LR_BAD;
    room->request_counter++;
    room->pending_kind = 1;
    room->pending_a = ready ? 1 : 0;
    // The cast to int32_t keeps all 32 bits, and the host casts back before it compares.
    room->pending_b = (int32_t)room->info.roster_revision;
    room->pending_revision = room->info.revision;
    return 0;
}

int vnet_lan_room_move(vnet_lan_room *room, int from, int to)
{
    if (!room || !room->joined || room->status < 0)
        return VNET_LR_BAD;
    if (room->host)
        return host_move(room, from, to);
    if (room->info.started)
        return VNET_LR_STARTED;
    // These checks only spare a request that is bound to fail. The host tests again against its
    // own record, which may have changed meanwhile.
    if (from != vnet_lan_room_local_slot(room) || to < 0 || to >= room->info.seats)
        return VNET_LR_BAD;
    if (room->info.members[to].id)
        return VNET_LR_OCCUPIED;
    if (room->request_counter == UINT32_MAX)
        return VNET_LR_BAD;
    room->request_counter++;
    room->pending_kind = 2;
    room->pending_a = from;
    room->pending_b = to;
    room->pending_revision = room->info.revision;
    return 0;
}

// Only possible before the start. The removed id stays barred from joining until 16 later removals
// have pushed it out of the ring.
int vnet_lan_room_kick(vnet_lan_room *room, int seat)
{
    if (!room || !room->host || room->status < 0 || room->info.started || seat < 0 || seat >= room->info.seats ||
        seat == room->info.host_seat || !room->info.members[seat].id)
        return VNET_LR_BAD;
    remove_member(room, seat, VNET_LR_KICKED);
    return 0;
}

int vnet_lan_room_set_caps(vnet_lan_room *room, int delay, int rollback, int prediction, int variant,
                           const char *mod_set_text)
{
    if (!room || !room->host || room->status < 0 || room->info.started)
        return VNET_LR_BAD;
    const char *text = mod_set_text ? mod_set_text : "";
    if (!printable(text, sizeof room->info.mod_set))
        return VNET_LR_BAD;
    // Changes are tried on a copy, so refused settings leave the room as it was.
    vnet_lan_room_info next = room->info;
    next.delay = delay;
    next.rollback = rollback;
    next.prediction = prediction;
    next.variant = variant;
    memset(next.mod_set, 0, sizeof next.mod_set);
    memcpy(next.mod_set, text, strlen(text));
    if (!vnet_lan_room_info_valid(&next))
        return VNET_LR_BAD;
    // Setting the same values again returns early, because roster_changed would clear everybody's
    // ready flag for nothing.
    if (same_record(next, room->info))
        return 0;
    room->info = next;
    roster_changed(room);
    return 0;
}

// Only records the wish. host_timers starts the room once the acknowledgements are in, and any
// change of roster or readiness before that withdraws the request, after which it must be made
// again.
int vnet_lan_room_start(vnet_lan_room *room)
{
    if (!room || !room->host || !room->joined || room->status < 0 || room->info.started ||
        !vnet_lan_room_all_ready(room))
        return VNET_LR_NOT_READY;
    room->start_requested = 1;
    return 0;
}

int vnet_lan_room_launch_ready(const vnet_lan_room *room)
{
    if (!room || !room->joined || room->status < 0 || !room->info.started)
        return 0;
    // The host knows who acknowledged the start and can go as soon as all have. A guest cannot see
    // the others' acknowledgements, so it waits a fixed time from when it first noted the start.
    if (room->host) {
        for (int s = 0; s < room->info.seats; s++)
            if (s != room->info.host_seat && room->info.members[s].id &&
                room->net[s].acked_start != room->info.revision)
                return 0;
        return 1;
    }
    return room->start_noted && vnet_os_monotonic_ms() - room->start_noted_ms >= VNET_LAN_ROOM_LAUNCH_MS;
}

// Only the host measures round trips, so a guest gets -1 for any seat, as does the host for its
// own.
int vnet_lan_room_member_rtt(const vnet_lan_room *room, int seat)
{
    if (!room || !room->host || seat < 0 || seat >= room->info.seats || !room->info.members[seat].id ||
        seat == room->info.host_seat)
        return -1;
    return room->net[seat].rtt;
}

int vnet_lan_room_send_chat(vnet_lan_room *room, const char *text)
{
    if (!room || !text || !text[0] || !printable(text, 256) || !room->joined || room->status < 0)
        return VNET_LR_BAD;
    if (room->host) {
        const vnet_lan_room_member &me = room->info.members[room->info.host_seat];
        return broadcast_chat(room, me.id, me.name, text);
    }
    if (room->chat_sequence == UINT32_MAX)
        return VNET_LR_BAD;
    // A guest does not queue its own line here; it appears when the host's broadcast brings it
    // back. If sending fails the number is spent, which does no harm because the host accepts
    // gaps. A failed send returns 1, apart from the negative codes for a refused call.
    room->chat_sequence++;
    uint8_t body[300];
    writer w{body, sizeof body};
    w.str(text, 256);
    vnet_lan_room_header h{VNET_LR_CHAT_UP,     room->info.room_id,  room->member_id,
                           room->chat_sequence, room->info.revision, 0};
    uint8_t buf[512];
    int n = vnet_lan_room_encode(&h, body, w.len, buf, sizeof buf);
    if (n < 0 || vnet_os_sendto(room->sock, buf, (size_t)n, &room->host_addr) != n)
        return 1;
    return 0;
}

// Hands out waiting lines from the oldest on, returning 1 for each and 0 when none is left. A null
// out discards the line.
int vnet_lan_room_take_chat(vnet_lan_room *room, vnet_lan_room_chat *out)
{
    if (!room || room->chat_count <= 0)
        return 0;
    if (out)
        *out = room->chat[room->chat_head];
    room->chat_head = (room->chat_head + 1) % k_chat_ring;
    room->chat_count--;
    return 1;
}
