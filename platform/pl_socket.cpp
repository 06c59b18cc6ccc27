// The portable socket layer (see pl_socket.h): its POSIX half, and the part both systems share
// (options, binding, the local address, name and address text), which the Winsock half
// (pl_socket_win.cpp) uses too.
#include "platform/pl_socket.h"

#include <stdio.h>
#include <string.h>

#include "platform/pl_socket_internal.h"

#ifndef _WIN32 // Windows: pl_socket_win.cpp
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {

// Wraps IPv4 socket calls so that "not now" and real failure come back as different values. A
// caller opens a descriptor, sets its options, then binds and listens or connects, and moves data
// through the send and receive calls. Addresses cross between host order and sockaddr_in in
// pl_socket_make_address and pl_socket_peer. On POSIX the reason for a failure stays in errno, so
// pl_socket_error_text must run before another call changes it. This counter only balances startup
// and cleanup; no socket call here reads it.
std::atomic<int> g_startups{0};

// Failures that only mean "not now": the socket is fine, try again later.
bool transient(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Reads errno, so it must directly follow the system call whose result it gets. A count of 0
// passes through unchanged: end of stream on TCP, an empty datagram on UDP.
long long transfer_result(ssize_t n)
{
    if (n >= 0)
        return (long long)n;
    return transient(errno) ? PL_SOCKET_WOULD_BLOCK : PL_SOCKET_ERROR;
}

pl_socket open_socket(int type)
{
    // Setting close-on-exec in the same call leaves no gap in which another thread could fork and
    // exec with the descriptor still inheritable.
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    return fd < 0 ? PL_SOCKET_INVALID : fd;
}

} // namespace

// Empty on POSIX; it exists because the shared pl_ipv4_resolve calls it before using the resolver.
void pl_socket_ensure_started(void) {}

int pl_socket_startup(void)
{
    g_startups.fetch_add(1);
    return 1;
}

void pl_socket_cleanup(void)
{
    int n = g_startups.load();
    // A failed exchange reloads n, so the test runs again on the current count. A cleanup without
    // a matching startup therefore stops at 0 instead of going negative.
    while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
    }
}

pl_socket pl_socket_open_tcp(void) { return open_socket(SOCK_STREAM); }
pl_socket pl_socket_open_udp(void) { return open_socket(SOCK_DGRAM); }

void pl_socket_close(pl_socket s)
{
    if (s != PL_SOCKET_INVALID)
        close(s);
}

int pl_socket_set_nonblocking(pl_socket s, int on)
{
    // The current flags are read first so that only O_NONBLOCK changes and the other status flags
    // survive.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return 0;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0 ? 1 : 0;
}

int pl_socket_set_exclusive_address(pl_socket s) { return pl_socket_set_int_option(s, SOL_SOCKET, SO_REUSEADDR, 1); }

int pl_socket_set_shared_port(pl_socket s)
{
    if (!pl_socket_set_int_option(s, SOL_SOCKET, SO_REUSEADDR, 1))
        return 0;
#ifdef SO_REUSEPORT
    if (!pl_socket_set_int_option(s, SOL_SOCKET, SO_REUSEPORT, 1))
        return 0;
#endif
    return 1;
}

int pl_socket_accept(pl_socket listener, pl_socket *out, uint32_t *peer_address, uint16_t *peer_port)
{
    if (out)
        *out = PL_SOCKET_INVALID;
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    memset(&sa, 0, sizeof sa);
    int fd = accept4(listener, (sockaddr *)&sa, &len, SOCK_CLOEXEC);
    if (fd < 0) {
        // A connection that was reset while it waited in the backlog is not the
        // listener's failure: there is simply nothing to take now.
        if (transient(errno) || errno == ECONNABORTED || errno == EPROTO)
            return (int)PL_SOCKET_WOULD_BLOCK;
        return (int)PL_SOCKET_ERROR;
    }
    // The connection has already left the backlog here, so without a place to hand it over it must
    // be closed or its descriptor would leak.
    if (!out) {
        close(fd);
        return (int)PL_SOCKET_ERROR;
    }
    *out = fd;
    pl_socket_peer(sa, peer_address, peer_port);
    return 1;
}

int pl_socket_connect_ipv4(pl_socket s, uint32_t address, uint16_t port)
{
    sockaddr_in sa = pl_socket_make_address(address, port);
    for (;;) {
        if (connect(s, (const sockaddr *)&sa, sizeof sa) == 0)
            return 1;
        if (errno == EINTR)
            continue;
        if (errno == EINPROGRESS || errno == EAGAIN)
            return (int)PL_SOCKET_WOULD_BLOCK;
        return 0;
    }
}

int pl_socket_connect_result(pl_socket s)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return 0;
    if (err != 0) {
        // getsockopt itself succeeded, so the connection's error is copied into errno for
        // pl_socket_error_text to find.
        errno = err;
        return 0;
    }
    sockaddr_in sa;
    socklen_t salen = sizeof sa;
    // SO_ERROR is also 0 while the handshake is still running. Only a connected socket has a peer
    // name, so asking too early gives 0, not a false success.
    return getpeername(s, (sockaddr *)&sa, &salen) == 0 ? 1 : 0;
}

long long pl_socket_send(pl_socket s, const void *data, size_t length)
{
    return transfer_result(send(s, data, length, MSG_NOSIGNAL));
}

long long pl_socket_recv(pl_socket s, void *buffer, size_t length)
{
    return transfer_result(recv(s, buffer, length, 0));
}

int pl_socket_shutdown_send(pl_socket s) { return shutdown(s, SHUT_WR) == 0 ? 1 : 0; }

long long pl_socket_sendto(pl_socket s, const void *data, size_t length, uint32_t address, uint16_t port)
{
    sockaddr_in sa = pl_socket_make_address(address, port);
    return transfer_result(sendto(s, data, length, MSG_NOSIGNAL, (const sockaddr *)&sa, sizeof sa));
}

long long pl_socket_recvfrom(pl_socket s, void *buffer, size_t length, uint32_t *address, uint16_t *port)
{
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    memset(&sa, 0, sizeof sa);
    ssize_t n = recvfrom(s, buffer, length, 0, (sockaddr *)&sa, &len);
    // The sender is written only on success; after a failure the caller's address and port keep
    // their old values.
    if (n >= 0)
        pl_socket_peer(sa, address, port);
    return transfer_result(n);
}

int pl_socket_wait(pl_socket s, int want_read, int want_write, int timeout_ms)
{
    pollfd p;
    p.fd = s;
    // With neither direction wanted this is 0, and poll still reports errors and hang-ups.
    p.events = (short)((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
    p.revents = 0;
    int r = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    // A signal ends the wait early and looks like a timeout, even when the wait had no limit, so a
    // caller that must wait longer has to call again.
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

#endif // !_WIN32

// ---- Shared by both systems ----

sockaddr_in pl_socket_make_address(uint32_t address, uint16_t port)
{
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    // Both fields are stored in network order: port 80 becomes the bytes 00 50, and 0x7F000001
    // becomes 7F 00 00 01.
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

void pl_socket_peer(const sockaddr_in &sa, uint32_t *address, uint16_t *port)
{
    const bool ipv4 = sa.sin_family == AF_INET;
    if (address)
        *address = ipv4 ? ntohl(sa.sin_addr.s_addr) : 0;
    if (port)
        *port = ipv4 ? ntohs(sa.sin_port) : 0;
}

int pl_socket_set_int_option(pl_socket s, int level, int name, int value)
{
    // The cast to const char * suits Winsock's parameter type and converts implicitly to the
    // pointer POSIX expects.
    return setsockopt((pl_socket_native)s, level, name, (const char *)&value, sizeof value) == 0 ? 1 : 0;
}

int pl_socket_set_buffer_sizes(pl_socket s, int receive_bytes, int send_bytes)
{
    // Both sizes are checked before either is applied, so a negative one changes nothing. If the
    // system refuses the send size, the receive size stays changed.
    if (receive_bytes < 0 || send_bytes < 0)
        return 0;
    if (receive_bytes && !pl_socket_set_int_option(s, SOL_SOCKET, SO_RCVBUF, receive_bytes))
        return 0;
    if (send_bytes && !pl_socket_set_int_option(s, SOL_SOCKET, SO_SNDBUF, send_bytes))
        return 0;
    return 1;
}

int pl_socket_set_nodelay(pl_socket s, int on)
{
    return pl_socket_set_int_option(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

int pl_socket_set_broadcast(pl_socket s, int on)
{
    return pl_socket_set_int_option(s, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

int pl_socket_set_abortive_close(pl_socket s)
{
    linger lg;
    // On with a time of zero is the pair that requests the reset; a positive time would make
    // closing wait for unsent data instead.
    lg.l_onoff = 1;
    lg.l_linger = 0;
    return setsockopt((pl_socket_native)s, SOL_SOCKET, SO_LINGER, (const char *)&lg, sizeof lg) == 0 ? 1 : 0;
}

int pl_socket_bind_ipv4(pl_socket s, uint32_t address, uint16_t port)
{
    sockaddr_in sa = pl_socket_make_address(address, port);
    return bind((pl_socket_native)s, (const sockaddr *)&sa, sizeof sa) == 0 ? 1 : 0;
}

int pl_socket_listen(pl_socket s, int backlog) { return listen((pl_socket_native)s, backlog) == 0 ? 1 : 0; }

// After binding to port 0, this is how the caller learns which port the system picked.
int pl_socket_local_address(pl_socket s, uint32_t *address, uint16_t *port)
{
    sockaddr_in sa;
    pl_socket_length len = sizeof sa;
    memset(&sa, 0, sizeof sa);
    if (getsockname((pl_socket_native)s, (sockaddr *)&sa, &len) != 0 || sa.sin_family != AF_INET)
        return 0;
    if (address)
        *address = ntohl(sa.sin_addr.s_addr);
    if (port)
        *port = ntohs(sa.sin_port);
    return 1;
}

int pl_ipv4_resolve(const char *host, uint32_t *address)
{
    if (!host || !*host || !address)
        return 0;
    pl_socket_ensure_started();
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    // Naming one socket type and protocol keeps the resolver from listing the same address once
    // per type; the result serves TCP just as well.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list)
        return 0;
    int found = 0;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            *address = ntohl(((const sockaddr_in *)ai->ai_addr)->sin_addr.s_addr);
            found = 1;
            break;
        }
    }
    freeaddrinfo(list);
    return found;
}

int pl_ipv4_is_loopback(uint32_t address) { return (address >> 24) == 127u ? 1 : 0; }

int pl_ipv4_parse(const char *text, uint32_t *address)
{
    if (!text || !address)
        return 0;
    uint32_t value = 0;
    const char *p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.')
                return 0;
            ++p;
        }
        unsigned n = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10u + (unsigned)(*p - '0');
            ++p;
            // Stopping at the fourth digit keeps n at 9999 or less, so long digit runs cannot
            // overflow it. Leading zeros within three digits are read as decimal: "010" is 10.
            if (++digits > 3)
                return 0;
        }
        if (digits == 0 || n > 255u)
            return 0;
        value = (value << 8) | n;
    }
    // Refuses trailing text, such as a fifth part, a port or a space.
    if (*p != '\0')
        return 0;
    *address = value;
    return 1;
}

void pl_ipv4_format(uint32_t address, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    snprintf(buffer, size, "%u.%u.%u.%u", (unsigned)(address >> 24), (unsigned)((address >> 16) & 255u),
             (unsigned)((address >> 8) & 255u), (unsigned)(address & 255u));
}

#ifndef _WIN32
void pl_socket_error_text(char *msg, size_t msg_size)
{
    if (!msg || msg_size == 0)
        return;
    // Saved first, before another library call can overwrite it.
    int err = errno;
    char tmp[128];
    tmp[0] = '\0';
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // The GNU variant returns the text, which may be a constant string and not tmp, so the
    // returned pointer is what counts. The other variant returns a status and fills tmp.
    const char *text = strerror_r(err, tmp, sizeof tmp);
#else
    const char *text = strerror_r(err, tmp, sizeof tmp) == 0 ? tmp : "unknown socket error";
#endif
    snprintf(msg, msg_size, "%s", text ? text : "unknown socket error");
}
#endif // !_WIN32
