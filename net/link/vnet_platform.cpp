/*
 * Puts sockets, clocks, random bytes and address parsing of the platform layer behind one set of
 * calls. vnet_sockaddr keeps address and port in network byte order while the platform calls take
 * host order, so the swaps happen at that border. Opening a socket or looking up a name first runs
 * the one-time start. A stream goes through create, connect_start and connect_poll until it
 * settles, then send and recv, either of which may report that it would block. Shared state is the
 * start result, the lookup counter and the replaceable clock.
 */
#include "net/link/vnet_platform.h"

#include "platform/pl_clock.h"
#include "platform/pl_os.h"
#include "platform/pl_socket.h"

#include <errno.h>
#include <string.h>

#include <atomic>
#include <mutex>

namespace {

std::once_flag g_startup_once;
int g_startup_result = 0;
std::atomic<uint64_t> g_name_lookups{0};

std::atomic<uint64_t (*)(void *)> g_clock_hook{nullptr};
std::atomic<void *> g_clock_context{nullptr};

uint16_t swap16(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }
uint32_t swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

pl_socket to_pl(vnet_socket s) { return (pl_socket)(int64_t)s; }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Taking off 399 first makes the division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    // Day of the March-based year. The month term gives the days before it: April (1) 155 / 5 =
    // 31, May (2) 308 / 5 = 61.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make 400 years; 719468 is the count from 0000-03-01 to 1970-01-01. That date has
    // era 4 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + (int64_t)doe - 719468;
}

} // namespace

vnet_sockaddr vnet_sockaddr_ipv4(uint32_t address, uint16_t port)
{
    vnet_sockaddr a;
    memset(&a, 0, sizeof a);
    a.family = VNET_AF_INET;
    a.port_be = swap16(port);
    a.addr_be = swap32(address);
    return a;
}

uint32_t vnet_sockaddr_host(const vnet_sockaddr *a) { return a ? swap32(a->addr_be) : 0; }
uint16_t vnet_sockaddr_port(const vnet_sockaddr *a) { return a ? swap16(a->port_be) : 0; }

// Compares the fields one by one; two null pointers count as unequal.
int vnet_sockaddr_equal(const vnet_sockaddr *a, const vnet_sockaddr *b)
{
    return a && b && a->family == b->family && a->port_be == b->port_be && a->addr_be == b->addr_be;
}

int vnet_os_startup(void)
{
    // The socket system needs no start on this platform; the counted start is made once and
    // kept for the life of the process.
    std::call_once(g_startup_once, [] { g_startup_result = pl_socket_startup() ? 0 : -1; });
    // A failed start is kept as well: later calls give -1 without another try.
    return g_startup_result;
}

int vnet_os_socket_valid(vnet_socket s) { return s != VNET_SOCKET_NONE; }

vnet_socket vnet_os_socket_create_dgram(void)
{
    if (vnet_os_startup() != 0)
        return VNET_SOCKET_NONE;
    pl_socket s = pl_socket_open_udp();
    if (s == PL_SOCKET_INVALID)
        return VNET_SOCKET_NONE;
    return (vnet_socket)(int64_t)s;
}

void vnet_os_socket_destroy(vnet_socket *s)
{
    if (!s || *s == VNET_SOCKET_NONE)
        return;
    pl_socket_close(to_pl(*s));
    *s = VNET_SOCKET_NONE;
}

// Despite the name, a non-zero flag requests an exclusive address. Zero changes nothing and
// succeeds, so it cannot undo an earlier call.
int vnet_os_setsockopt_reuseaddr(vnet_socket s, int flag)
{
    if (!vnet_os_socket_valid(s))
        return -1;
    if (!flag)
        return 0;
    return pl_socket_set_exclusive_address(to_pl(s)) ? 0 : -1;
}

int vnet_os_setsockopt_broadcast(vnet_socket s, int flag)
{
    if (!vnet_os_socket_valid(s))
        return -1;
    return pl_socket_set_broadcast(to_pl(s), flag ? 1 : 0) ? 0 : -1;
}

int vnet_os_setsockopt_shared_port(vnet_socket s)
{
    if (!vnet_os_socket_valid(s))
        return -1;
    return pl_socket_set_shared_port(to_pl(s)) ? 0 : -1;
}

int vnet_os_setsockopt_recvbuf(vnet_socket s, int bytes)
{
    if (!vnet_os_socket_valid(s) || bytes <= 0)
        return -1;
    return pl_socket_set_buffer_sizes(to_pl(s), bytes, 0) ? 0 : -1;
}

int vnet_os_bind(vnet_socket s, const vnet_sockaddr *address)
{
    if (!vnet_os_socket_valid(s) || !address || address->family != VNET_AF_INET)
        return -1;
    return pl_socket_bind_ipv4(to_pl(s), vnet_sockaddr_host(address), vnet_sockaddr_port(address)) ? 0 : -1;
}

int vnet_os_local_sockaddr(vnet_socket s, vnet_sockaddr *out)
{
    uint32_t address = 0;
    uint16_t port = 0;
    if (!vnet_os_socket_valid(s) || !out || !pl_socket_local_address(to_pl(s), &address, &port))
        return -1;
    *out = vnet_sockaddr_ipv4(address, port);
    return 0;
}

int vnet_os_set_nonblocking(vnet_socket s)
{
    if (!vnet_os_socket_valid(s))
        return -1;
    return pl_socket_set_nonblocking(to_pl(s), 1) ? 0 : -1;
}

// Both "nothing yet" and a real failure give -1; only would_block tells them apart. *from is
// written on success alone.
int vnet_os_recvfrom(vnet_socket s, void *buffer, size_t capacity, vnet_sockaddr *from, int *would_block)
{
    if (would_block)
        *would_block = 0;
    if (!vnet_os_socket_valid(s) || !buffer)
        return -1;
    uint32_t address = 0;
    uint16_t port = 0;
    long long n = pl_socket_recvfrom(to_pl(s), buffer, capacity, from ? &address : nullptr, from ? &port : nullptr);
    if (n == PL_SOCKET_WOULD_BLOCK) {
        if (would_block)
            *would_block = 1;
        return -1;
    }
    if (n < 0)
        return -1;
    if (from)
        *from = vnet_sockaddr_ipv4(address, port);
    return (int)n;
}

int vnet_os_sendto(vnet_socket s, const void *data, size_t length, const vnet_sockaddr *to)
{
    if (!vnet_os_socket_valid(s) || !data || !to || to->family != VNET_AF_INET)
        return -1;
    long long n = pl_socket_sendto(to_pl(s), data, length, vnet_sockaddr_host(to), vnet_sockaddr_port(to));
    return n < 0 ? -1 : (int)n;
}

// Turns the UTC calendar fields into ms since 1970: 1970-01-02 00:00:01.500 is 86401 s, so
// 86401500.
int64_t vnet_os_wall_ms(void)
{
    pl_utc_time t;
    pl_os_utc_now(&t);
    int64_t days = days_from_civil((int64_t)t.year, t.month, t.day);
    int64_t secs = days * 86400 + (int64_t)t.hour * 3600 + (int64_t)t.minute * 60 + (int64_t)t.second;
    return secs * 1000 + (int64_t)t.millisecond;
}

uint64_t vnet_os_monotonic_ms(void)
{
    // A hook replaces the real clock for all users of this call, the link simulator's due times
    // included. vnet_os_sleep_micros still follows the real clock.
    if (uint64_t(*hook)(void *) = g_clock_hook.load())
        return hook(g_clock_context.load());
    return pl_clock_ticks_to_us(pl_clock_now()) / 1000u;
}

void vnet_os_set_clock_hook(uint64_t (*fn)(void *context), void *context)
{
    // The context is stored first, so a thread that sees the new function finds its context in
    // place. A null fn brings the real clock back.
    g_clock_context = context;
    g_clock_hook = fn;
}

void vnet_os_sleep_micros(uint64_t micros)
{
    if (micros == 0)
        return;
    pl_clock_sleep_until(pl_clock_now() + pl_clock_us_to_ticks(micros));
}

int vnet_os_poll_recv(vnet_socket s, int timeout_ms)
{
    if (!vnet_os_socket_valid(s))
        return -1;
    // A negative timeout means no wait here, not an endless one.
    return pl_socket_wait(to_pl(s), 1, 0, timeout_ms < 0 ? 0 : timeout_ms);
}

int vnet_os_poll_send(vnet_socket s, int timeout_ms)
{
    if (!vnet_os_socket_valid(s))
        return -1;
    return pl_socket_wait(to_pl(s), 0, 1, timeout_ms < 0 ? 0 : timeout_ms);
}

// Read it straight after the failing call, as later library calls may overwrite errno.
int vnet_os_last_error(void) { return errno; }

int vnet_os_random_bytes(void *buffer, size_t length)
{
    if (length == 0)
        return 0;
    if (!buffer)
        return -1;
    return pl_os_random_bytes(buffer, length) ? 0 : -1;
}

int vnet_os_parse_hostport(const char *text, char *host, size_t host_size, uint16_t *port)
{
    if (!text || !port)
        return -1;
    const char *colon = strrchr(text, ':');
    if (!colon)
        return -1;
    size_t host_len = (size_t)(colon - text);
    if (host && host_size > 0) {
        if (host_len >= host_size)
            return -1;
        if (host_len == 0) {
            if (host_size < 8)
                return -1;
            memcpy(host, "0.0.0.0", 8);
        } else {
            memcpy(host, text, host_len);
            host[host_len] = 0;
        }
    }
    const char *p = colon + 1;
    if (*p == 0)
        return -1;
    uint32_t value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        value = value * 10u + (uint32_t)(*p - '0');
        // Checked after each digit, so value cannot overflow: it is at most 65535 before the next
        // step, giving 655359 at most.
        if (value > 65535u)
            return -1;
    }
    *port = (uint16_t)value;
    return 0;
}

int vnet_os_resolve_sockaddr(const char *host, uint16_t port, vnet_sockaddr *out)
{
    if (!out)
        return -1;
    *out = vnet_sockaddr_ipv4(0, port);
    // No host means any address, which *out already holds. After a failed lookup *out is left in
    // that same form.
    if (!host || !*host || strcmp(host, "0.0.0.0") == 0)
        return 0;
    uint32_t address = 0;
    if (pl_ipv4_parse(host, &address)) {
        out->addr_be = swap32(address);
        return 0;
    }
    if (vnet_os_startup() != 0)
        return -1;
    // Counts attempts, failed ones included; literal addresses return before this.
    g_name_lookups.fetch_add(1);
    if (!pl_ipv4_resolve(host, &address))
        return -1;
    out->addr_be = swap32(address);
    return 0;
}

uint64_t vnet_os_name_lookups(void) { return g_name_lookups.load(); }

int vnet_os_route_source(uint32_t target, uint16_t port, uint32_t *local)
{
    if (!local || vnet_os_startup() != 0)
        return -1;
    pl_socket s = pl_socket_open_udp();
    if (s == PL_SOCKET_INVALID)
        return -1;
    // Connecting a UDP socket sends no datagram but makes the system choose a route, and with it
    // the local address reported here.
    int ok = pl_socket_connect_ipv4(s, target, port) == 1 && pl_socket_local_address(s, local, nullptr);
    pl_socket_close(s);
    return ok && *local != 0 ? 0 : -1;
}

vnet_socket vnet_os_socket_create_stream(void)
{
    if (vnet_os_startup() != 0)
        return VNET_SOCKET_NONE;
    pl_socket s = pl_socket_open_tcp();
    if (s == PL_SOCKET_INVALID)
        return VNET_SOCKET_NONE;
    if (!pl_socket_set_nonblocking(s, 1)) {
        pl_socket_close(s);
        return VNET_SOCKET_NONE;
    }
    return (vnet_socket)(int64_t)s;
}

// 0 is connected at once, 1 is in progress. vnet_os_connect_poll numbers them differently: 1
// connected, 0 still pending.
int vnet_os_connect_start(vnet_socket s, const vnet_sockaddr *to)
{
    if (!vnet_os_socket_valid(s) || !to)
        return -1;
    int r = pl_socket_connect_ipv4(to_pl(s), vnet_sockaddr_host(to), vnet_sockaddr_port(to));
    if (r == 1)
        return 0;
    return r == (int)PL_SOCKET_WOULD_BLOCK ? 1 : -1;
}

int vnet_os_connect_poll(vnet_socket s)
{
    if (!vnet_os_socket_valid(s))
        return -1;
    int r = pl_socket_wait(to_pl(s), 0, 1, 0);
    if (r < 0)
        return -1;
    if (r == 0)
        return 0;
    // A socket also becomes writable when the connection fails, so the actual result has to be
    // asked for.
    return pl_socket_connect_result(to_pl(s)) ? 1 : -1;
}

// -1 means try again later and -2 means failed, unlike the datagram calls. A short count is
// possible, so the caller must send the rest itself.
long long vnet_os_stream_send(vnet_socket s, const void *data, size_t length)
{
    if (!vnet_os_socket_valid(s))
        return -2;
    long long n = pl_socket_send(to_pl(s), data, length);
    if (n == PL_SOCKET_WOULD_BLOCK)
        return -1;
    return n < 0 ? -2 : n;
}

// Same codes as vnet_os_stream_send; a result of 0 is passed on as it is.
long long vnet_os_stream_recv(vnet_socket s, void *buffer, size_t length)
{
    if (!vnet_os_socket_valid(s))
        return -2;
    long long n = pl_socket_recv(to_pl(s), buffer, length);
    if (n == PL_SOCKET_WOULD_BLOCK)
        return -1;
    return n < 0 ? -2 : n;
}
