/*
 * Announces one room by UDP broadcast, or collects the rooms that others announce, with one object
 * type serving either role. A publisher is given a room and then ticked; each tick that is due
 * formats the room as text lines and sends them. A listener is pumped: every datagram is parsed,
 * checked against its sender and stored in a fixed table. Count, get and lookup read that table
 * and skip entries that have gone silent, so nothing has to delete old rooms. An empty room id
 * marks both a silent publisher and an unused entry.
 */
#include "netplay/lan/vnet_lan_beacon.h"

#include "netplay/lan/vnet_lan_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Reads 1..digits decimal digits into *value; advances *p. 0 when none or above limit.
int read_number(const char **p, uint32_t limit, uint32_t *value)
{
    const char *s = *p;
    uint64_t v = 0;
    int n = 0;
    for (; *s >= '0' && *s <= '9'; s++, n++) {
        v = v * 10 + (uint64_t)(*s - '0');
        // Checking after each digit keeps v small however long the digit run is. Leading zeros
        // pass, so "007" reads as 7. On failure *p is left where it was.
        if (v > limit)
            return 0;
    }
    if (n == 0)
        return 0;
    *value = (uint32_t)v;
    *p = s;
    return 1;
}

// The IPv4 address (host order) of an "a.b.c.d:port" text; 0 when it is not one.
uint32_t endpoint_host(const char *endpoint)
{
    uint32_t o[4] = {0, 0, 0, 0};
    const char *p = endpoint;
    for (int i = 0; i < 4; i++)
        if (!read_number(&p, 255, &o[i]) || *p++ != (i < 3 ? '.' : ':'))
            return 0;
    return (o[0] << 24) | (o[1] << 16) | (o[2] << 8) | o[3];
}

// 1 when the id is a prefix, a ":", and then exactly the endpoint.
bool id_names_endpoint(const char *id, const char *endpoint)
{
    const char *colon = strchr(id, ':');
    return colon && colon > id && strcmp(colon + 1, endpoint) == 0;
}

bool fresh(const vnet_lan_beacon_entry &e, uint64_t now)
{
    // The now < heard_ms test keeps the unsigned subtraction from wrapping to a huge age. An entry
    // exactly 5000 ms old is still fresh, one of 5001 ms is not.
    return e.room.id[0] && (now < e.heard_ms || now - e.heard_ms <= VNET_LAN_BEACON_FRESH_MS);
}

vnet_lan_beacon *make(uint16_t port, int32_t publisher)
{
    if (vnet_os_startup() != 0)
        return nullptr;
    vnet_socket s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s))
        return nullptr;
    // A publisher takes whatever local port the system gives; the port argument is then only the
    // destination, kept in b->port.
    const uint16_t bind_port = publisher ? 0 : port;
    vnet_sockaddr any = vnet_sockaddr_ipv4(0, bind_port);
    // A listener shares its port with the other copies of the game on this machine.
    bool ok = (publisher || vnet_os_setsockopt_shared_port(s) == 0) && vnet_os_setsockopt_broadcast(s, 1) == 0 &&
              vnet_os_set_nonblocking(s) == 0 && vnet_os_bind(s, &any) == 0;
    vnet_lan_beacon *b = ok ? (vnet_lan_beacon *)calloc(1, sizeof(vnet_lan_beacon)) : nullptr;
    // Reached with null both when a socket step failed and when the allocation failed, so the
    // socket is released here for either case.
    if (!b) {
        vnet_os_socket_destroy(&s);
        return nullptr;
    }
    b->sock = s;
    b->port = port;
    b->publisher = publisher;
    return b;
}

} // namespace

int vnet_lan_beacon_private_endpoint(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    uint32_t o[4];
    for (int i = 0; i < 4; i++) {
        if (!read_number(&p, 255, &o[i]))
            return 0;
        // At the end of the text this comparison fails and returns, so p is never read beyond the
        // terminator.
        if (*p++ != (i < 3 ? '.' : ':'))
            return 0;
    }
    uint32_t port;
    // Any character left after the port makes the text invalid, as does port 0.
    if (!read_number(&p, 65535, &port) || *p || port == 0)
        return 0;
    // The 172 block spans second octets 16 to 31: 172.31 is accepted, 172.32 is not.
    return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

int32_t vnet_lan_beacon_format_announce(const vnet_lan_beacon_room *room, char *buf, size_t size)
{
    if (!room || !buf || size < 32)
        return -1;
    char id[40], game[64], version[32], name[64], endpoint[64];
    vnet_lan_copy_cut(endpoint, sizeof endpoint, room->endpoint, 63);
    vnet_lan_copy_cut(id, sizeof id, room->id, 39);
    if (!id[0] || !vnet_lan_beacon_private_endpoint(endpoint))
        return -1;
    // The record's texts are read only up to their own ends.
    vnet_lan_copy_cut(game, sizeof game, room->game, 63);
    vnet_lan_copy_cut(version, sizeof version, room->version, 31);
    vnet_lan_copy_cut(name, sizeof name, room->name, 63);
    // The listener finds fields by line position, so a line break inside one would shift all that
    // follow. The endpoint needs no such pass: its check admits only digits, dots and a colon.
    vnet_lan_copy_line(id, sizeof id, id);
    vnet_lan_copy_line(game, sizeof game, game);
    vnet_lan_copy_line(version, sizeof version, version);
    vnet_lan_copy_line(name, sizeof name, name);
    int n =
        snprintf(buf, size, "VNETBC1\nANNOUNCE\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n", id, endpoint,
                 game, version, name, room->password ? 1 : 0, room->players, room->seats, room->started ? 1 : 0);
    // snprintf returns the length the full text needs, without the terminator, so n equal to size
    // already means a cut text.
    if (n < 0 || (size_t)n >= size)
        return -1;
    return n;
}

int32_t vnet_lan_beacon_publish_open(vnet_lan_beacon **out, uint16_t port)
{
    if (!out)
        return -1;
    vnet_lan_beacon *b = make(port ? port : VNET_LAN_BEACON_PORT, 1);
    if (!b)
        return -1;
    *out = b;
    return 0;
}

int32_t vnet_lan_beacon_publish_set_room(vnet_lan_beacon *b, const vnet_lan_beacon_room *room)
{
    if (!b || !b->publisher)
        return -1;
    vnet_lan_beacon_room copy;
    if (room) {
        copy = *room;
        copy.id[sizeof copy.id - 1] = 0;
        copy.endpoint[sizeof copy.endpoint - 1] = 0;
    }
    // copy is filled only when room is given; the null test must stay first so that an unset copy
    // is not read.
    if (!room || !copy.id[0] || !vnet_lan_beacon_private_endpoint(copy.endpoint)) {
        memset(&b->room, 0, sizeof b->room);
        return -1;
    }
    b->room = copy;
    // Due at once, even if the previous room was announced a moment ago.
    b->next_send_ms = vnet_os_monotonic_ms();
    return 0;
}

int32_t vnet_lan_beacon_publish_set(vnet_lan_beacon *b, const char *id, const char *endpoint, const char *game)
{
    vnet_lan_beacon_room room;
    memset(&room, 0, sizeof room);
    vnet_lan_copy_cut(room.id, sizeof room.id, id, sizeof room.id - 1);
    vnet_lan_copy_cut(room.endpoint, sizeof room.endpoint, endpoint, sizeof room.endpoint - 1);
    vnet_lan_copy_cut(room.game, sizeof room.game, game, sizeof room.game - 1);
    return vnet_lan_beacon_publish_set_room(b, &room);
}

int32_t vnet_lan_beacon_publish_tick(vnet_lan_beacon *b)
{
    if (!b || !b->publisher || !vnet_os_socket_valid(b->sock))
        return -1;
    if (!b->room.id[0])
        return 0;
    const uint64_t now = vnet_os_monotonic_ms();
    if (now < b->next_send_ms)
        return 0;
    // The longest announce fits: 17 bytes of header lines, at most 264 for the five text lines and
    // 51 for the numbers make 332, also below the listener's limit of 511.
    char buf[512];
    int32_t n = vnet_lan_beacon_format_announce(&b->room, buf, sizeof buf);
    if (n < 0)
        return -1;
    vnet_sockaddr to = vnet_sockaddr_ipv4(0xFFFFFFFFu, b->port);
    if (vnet_os_sendto(b->sock, buf, (size_t)n, &to) != n)
        return -1;
    // Counted from now and not from the missed due time, so a long pause between ticks is followed
    // by one announce, not a burst. The failure returns above leave the due time alone.
    b->next_send_ms = now + VNET_LAN_BEACON_PERIOD_MS;
    return 0;
}

int32_t vnet_lan_beacon_listen_open(vnet_lan_beacon **out, uint16_t port)
{
    if (!out)
        return -1;
    vnet_lan_beacon *b = make(port ? port : VNET_LAN_BEACON_PORT, 0);
    if (!b)
        return -1;
    *out = b;
    return 0;
}

int32_t vnet_lan_beacon_listen_inject_from(vnet_lan_beacon *b, const void *data, size_t length, uint32_t sender)
{
    if (!b || b->publisher || (!data && length))
        return 0;
    // Excess bytes are dropped rather than the datagram refused. The buffer is one byte larger
    // than this limit.
    if (length > VNET_LAN_BEACON_MAX_DATAGRAM)
        length = VNET_LAN_BEACON_MAX_DATAGRAM;
    char buf[VNET_LAN_BEACON_MAX_DATAGRAM + 1];
    if (length)
        memcpy(buf, data, length);
    char *lines[8] = {};
    int n = vnet_lan_split_lines(buf, length, lines, 8);
    // (An endpoint longer than the record holds, leading zeros and all, is no endpoint.)
    if (n < 4 || strcmp(lines[0], "VNETBC1") != 0 || strcmp(lines[1], "ANNOUNCE") != 0 || !lines[2][0] ||
        strlen(lines[3]) > 63 || !vnet_lan_beacon_private_endpoint(lines[3]))
        return 0;
    vnet_lan_beacon_room room;
    memset(&room, 0, sizeof room);
    vnet_lan_copy_cut(room.id, sizeof room.id, lines[2], 39);
    vnet_lan_copy_cut(room.endpoint, sizeof room.endpoint, lines[3], 63);
    // Only the first four lines are required; a shorter announce is still accepted, with the
    // remaining fields empty or zero.
    if (n > 4)
        vnet_lan_copy_cut(room.game, sizeof room.game, lines[4], 63);
    if (n > 5)
        vnet_lan_copy_cut(room.version, sizeof room.version, lines[5], 31);
    if (n > 6)
        vnet_lan_copy_cut(room.name, sizeof room.name, lines[6], 63);
    int pw, players, seats, started;
    // The numbers are taken only if all four parse, so a damaged last line leaves them all at
    // zero.
    if (n > 7 && sscanf(lines[7], "pw=%d players=%d max=%d started=%d", &pw, &players, &seats, &started) == 4) {
        room.password = pw != 0;
        room.players = players;
        room.seats = seats;
        room.started = started != 0;
    }

    // The sender speaks for itself only: a room at another address, or an id that names
    // another endpoint than the one announced, is refused.
    // (Datagrams from a loopback address come from this machine itself.)
    const bool this_machine = (sender >> 24) == 127;
    if ((!this_machine && endpoint_host(room.endpoint) != sender) || !id_names_endpoint(room.id, room.endpoint))
        return 0;

    const uint64_t now = vnet_os_monotonic_ms();
    // One pass finds the sender's entry with this id, stale or not, and counts its fresh rooms
    // while noting the one heard longest ago.
    int slot = -1, own = 0, own_oldest = -1;
    for (int i = 0; i < VNET_LAN_BEACON_ROOMS; i++) {
        const vnet_lan_beacon_entry &e = b->entries[i];
        if (!e.room.id[0] || e.sender != sender)
            continue;
        if (strcmp(e.room.id, room.id) == 0)
            slot = i;
        if (fresh(e, now)) {
            own++;
            if (own_oldest < 0 || e.heard_ms < b->entries[own_oldest].heard_ms)
                own_oldest = i;
        }
    }
    // This comes before the search for a free entry, so a sender with four fresh rooms replaces
    // its own oldest with a fifth even when the table has space.
    if (slot < 0 && own >= VNET_LAN_BEACON_PER_SENDER)
        slot = own_oldest;
    bool was_empty = false;
    for (int i = 0; i < VNET_LAN_BEACON_ROOMS && slot < 0; i++)
        if (!b->entries[i].room.id[0]) {
            slot = i;
            was_empty = true;
        }
    // Unused entries were tried first, so a stale room is overwritten only once the table has been
    // filled.
    for (int i = 0; i < VNET_LAN_BEACON_ROOMS && slot < 0; i++)
        if (!fresh(b->entries[i], now))
            slot = i;
    if (slot < 0) {
        // Every entry is fresh: the sender holding the most rooms gives up its oldest.
        int most = 0;
        for (int i = 0; i < VNET_LAN_BEACON_ROOMS; i++) {
            int held = 0;
            for (int j = 0; j < VNET_LAN_BEACON_ROOMS; j++)
                held += b->entries[j].sender == b->entries[i].sender;
            // Entry 0 always holds at least one room, so slot is set before a tie can use it as an
            // index. Among senders holding equally many, the entry heard longest ago goes.
            if (held > most || (held == most && b->entries[i].heard_ms < b->entries[slot].heard_ms)) {
                most = held;
                slot = i;
            }
        }
    }
    b->entries[slot].room = room;
    b->entries[slot].heard_ms = now;
    b->entries[slot].sender = sender;
    // Overwriting an old entry does not count, so filled only grows when an unused entry is taken.
    if (was_empty && b->filled < VNET_LAN_BEACON_ROOMS)
        b->filled++;
    return 1;
}

int32_t vnet_lan_beacon_listen_inject(vnet_lan_beacon *b, const void *data, size_t length)
{
    // The endpoint's own address as the sender: read it the way the full reader will.
    if (!b || b->publisher || (!data && length))
        return 0;
    size_t n = length > VNET_LAN_BEACON_MAX_DATAGRAM ? VNET_LAN_BEACON_MAX_DATAGRAM : length;
    char buf[VNET_LAN_BEACON_MAX_DATAGRAM + 1];
    if (n)
        memcpy(buf, data, n);
    char *lines[8] = {};
    int count = vnet_lan_split_lines(buf, n, lines, 8);
    // Only what is needed to read the endpoint is checked here. The header lines and the id are
    // left to the full reader, which parses the original data again.
    if (count < 4 || strlen(lines[3]) > 63 || !vnet_lan_beacon_private_endpoint(lines[3]))
        return 0;
    char endpoint[64];
    vnet_lan_copy_cut(endpoint, sizeof endpoint, lines[3], 63);
    return vnet_lan_beacon_listen_inject_from(b, data, length, endpoint_host(endpoint));
}

int32_t vnet_lan_beacon_listen_pump(vnet_lan_beacon *b)
{
    if (!b || b->publisher || !vnet_os_socket_valid(b->sock))
        return 0;
    int32_t accepted = 0;
    // The bound keeps steady traffic from holding the caller in this loop.
    for (int i = 0; i < 1024; i++) {
        char buf[VNET_LAN_BEACON_MAX_DATAGRAM];
        int would_block = 0;
        vnet_sockaddr from;
        int n = vnet_os_recvfrom(b->sock, buf, sizeof buf, &from, &would_block);
        // A negative result ends the pump whether the queue is empty or the receive failed;
        // would_block is not consulted.
        if (n < 0)
            break;
        accepted += vnet_lan_beacon_listen_inject_from(b, buf, (size_t)n, vnet_sockaddr_host(&from));
    }
    return accepted;
}

int32_t vnet_lan_beacon_count(const vnet_lan_beacon *b)
{
    if (!b || b->publisher)
        return 0;
    const uint64_t now = vnet_os_monotonic_ms();
    int32_t count = 0;
    for (const vnet_lan_beacon_entry &e : b->entries)
        count += fresh(e, now);
    return count;
}

int32_t vnet_lan_beacon_get(const vnet_lan_beacon *b, int32_t n, vnet_lan_beacon_room *out)
{
    if (!b || b->publisher || n < 0 || !out)
        return 0;
    const uint64_t now = vnet_os_monotonic_ms();
    for (const vnet_lan_beacon_entry &e : b->entries) {
        if (!fresh(e, now))
            continue;
        // n counts down over fresh entries only, so n = 1 skips the first fresh room and returns
        // the second. The clock is read anew on each call, so a room counted earlier may have
        // expired by now.
        if (n-- == 0) {
            *out = e.room;
            return 1;
        }
    }
    return 0;
}

int32_t vnet_lan_beacon_lookup(const vnet_lan_beacon *b, const char *id, char *out, size_t size)
{
    if (!b || b->publisher || !id || !*id || !out || size == 0)
        return 0;
    const uint64_t now = vnet_os_monotonic_ms();
    for (const vnet_lan_beacon_entry &e : b->entries) {
        if (!fresh(e, now) || strcmp(e.room.id, id) != 0)
            continue;
        size_t len = strlen(e.room.endpoint);
        // The terminator needs a byte too: an endpoint of 13 characters requires size 14. A short
        // buffer gets nothing rather than a cut address.
        if (len == 0 || len >= size)
            return 0;
        memcpy(out, e.room.endpoint, len + 1);
        return 1;
    }
    return 0;
}

void vnet_lan_beacon_close(vnet_lan_beacon **handle)
{
    if (!handle || !*handle)
        return;
    // The socket is stored inside the object, so it has to be closed before the memory is freed.
    vnet_os_socket_destroy(&(*handle)->sock);
    free(*handle);
    *handle = nullptr;
}
