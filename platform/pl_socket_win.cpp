// Winsock implementation of the portable socket layer (see pl_socket.h).
#ifdef _WIN32
#include "platform/pl_socket.h"
#include "platform/pl_win.h"
#include "platform/pl_socket_internal.h"

#include <stdio.h>
#include <string.h>

namespace {

// Failures that only mean "not now": the socket is fine, try again later.
bool transient(int err) { return err == WSAEWOULDBLOCK || err == WSAEINTR || err == WSAEINPROGRESS; }

long long transfer_result(int n)
{
    if (n >= 0)
        return (long long)n;
    return transient(WSAGetLastError()) ? PL_SOCKET_WOULD_BLOCK : PL_SOCKET_ERROR;
}

// One transfer call takes at most this many bytes (the system's lengths are int).
int clamp_length(size_t length) { return length > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)length; }

pl_socket open_socket(int type, int protocol)
{
    pl_socket_ensure_started();
    // WSA_FLAG_NO_HANDLE_INHERIT: the close-on-exec of Windows.
    SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? PL_SOCKET_INVALID : (pl_socket)s;
}

} // namespace

// Winsock must be started before any call; a caller that skips pl_socket_startup (every
// other system needs none) still gets working sockets.
void pl_socket_ensure_started(void)
{
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 1 : 0;
    }();
    (void)started;
}

int pl_socket_startup(void)
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 1 : 0;
}

void pl_socket_cleanup(void) { WSACleanup(); }

pl_socket pl_socket_open_tcp(void) { return open_socket(SOCK_STREAM, IPPROTO_TCP); }
pl_socket pl_socket_open_udp(void) { return open_socket(SOCK_DGRAM, IPPROTO_UDP); }

void pl_socket_close(pl_socket s)
{
    if (s != PL_SOCKET_INVALID)
        closesocket((SOCKET)s);
}

int pl_socket_set_nonblocking(pl_socket s, int on)
{
    u_long value = on ? 1 : 0;
    return ioctlsocket((SOCKET)s, FIONBIO, &value) == 0 ? 1 : 0;
}

int pl_socket_set_exclusive_address(pl_socket s)
{
    // Without it another program could bind the same address and take the connections.
    return pl_socket_set_int_option(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
}

int pl_socket_set_shared_port(pl_socket s)
{
    // Every socket of the port so marked gets each broadcast datagram.
    return pl_socket_set_int_option(s, SOL_SOCKET, SO_REUSEADDR, 1);
}

int pl_socket_accept(pl_socket listener, pl_socket *out, uint32_t *peer_address, uint16_t *peer_port)
{
    if (out)
        *out = PL_SOCKET_INVALID;
    sockaddr_in sa;
    int len = sizeof sa;
    memset(&sa, 0, sizeof sa);
    SOCKET fd = accept((SOCKET)listener, (sockaddr *)&sa, &len);
    if (fd == INVALID_SOCKET) {
        int err = WSAGetLastError();
        if (transient(err) || err == WSAECONNRESET || err == WSAECONNABORTED)
            return (int)PL_SOCKET_WOULD_BLOCK;
        return (int)PL_SOCKET_ERROR;
    }
    if (!out) {
        closesocket(fd);
        return (int)PL_SOCKET_ERROR;
    }
    // An accepted socket inherits the listener's non-blocking mode on Windows; the
    // interface promises a blocking one.
    u_long blocking = 0;
    ioctlsocket(fd, FIONBIO, &blocking);
    SetHandleInformation((HANDLE)fd, HANDLE_FLAG_INHERIT, 0);
    *out = (pl_socket)fd;
    pl_socket_peer(sa, peer_address, peer_port);
    return 1;
}

int pl_socket_connect_ipv4(pl_socket s, uint32_t address, uint16_t port)
{
    sockaddr_in sa = pl_socket_make_address(address, port);
    if (connect((SOCKET)s, (const sockaddr *)&sa, sizeof sa) == 0)
        return 1;
    if (transient(WSAGetLastError()))
        return (int)PL_SOCKET_WOULD_BLOCK;
    return 0;
}

int pl_socket_connect_result(pl_socket s)
{
    int err = 0;
    int len = sizeof err;
    if (getsockopt((SOCKET)s, SOL_SOCKET, SO_ERROR, (char *)&err, &len) != 0)
        return 0;
    if (err != 0) {
        WSASetLastError(err);
        return 0;
    }
    sockaddr_in sa;
    int salen = sizeof sa;
    return getpeername((SOCKET)s, (sockaddr *)&sa, &salen) == 0 ? 1 : 0;
}

long long pl_socket_send(pl_socket s, const void *data, size_t length)
{
    return transfer_result(send((SOCKET)s, (const char *)data, clamp_length(length), 0));
}

long long pl_socket_recv(pl_socket s, void *buffer, size_t length)
{
    return transfer_result(recv((SOCKET)s, (char *)buffer, clamp_length(length), 0));
}

int pl_socket_shutdown_send(pl_socket s) { return shutdown((SOCKET)s, SD_SEND) == 0 ? 1 : 0; }

long long pl_socket_sendto(pl_socket s, const void *data, size_t length, uint32_t address, uint16_t port)
{
    sockaddr_in sa = pl_socket_make_address(address, port);
    return transfer_result(
        sendto((SOCKET)s, (const char *)data, clamp_length(length), 0, (const sockaddr *)&sa, sizeof sa));
}

long long pl_socket_recvfrom(pl_socket s, void *buffer, size_t length, uint32_t *address, uint16_t *port)
{
    sockaddr_in sa;
    int len = sizeof sa;
    memset(&sa, 0, sizeof sa);
    int n = recvfrom((SOCKET)s, (char *)buffer, clamp_length(length), 0, (sockaddr *)&sa, &len);
    // A datagram longer than the buffer is cut to it, as on other systems.
    if (n < 0 && WSAGetLastError() == WSAEMSGSIZE)
        n = clamp_length(length);
    // A port-unreachable answer to an earlier send is not this socket's failure.
    if (n < 0 && WSAGetLastError() == WSAECONNRESET)
        return PL_SOCKET_WOULD_BLOCK;
    if (n >= 0)
        pl_socket_peer(sa, address, port);
    return transfer_result(n);
}

int pl_socket_wait(pl_socket s, int want_read, int want_write, int timeout_ms)
{
    WSAPOLLFD p;
    p.fd = (SOCKET)s;
    p.events = (short)((want_read ? POLLRDNORM : 0) | (want_write ? POLLWRNORM : 0));
    p.revents = 0;
    int r = WSAPoll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (r < 0)
        return -1;
    return r > 0 ? 1 : 0;
}

void pl_socket_error_text(char *msg, size_t msg_size)
{
    if (!msg || msg_size == 0)
        return;
    int err = WSAGetLastError();
    wchar_t wide[256];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)err, 0, wide,
                             256, nullptr);
    while (n > 0 && (wide[n - 1] == L'\n' || wide[n - 1] == L'\r' || wide[n - 1] == L'.'))
        n--;
    std::string text;
    if (n == 0 || !pl_win_utf8(wide, n, text))
        text = "socket error " + std::to_string(err);
    snprintf(msg, msg_size, "%s", text.c_str());
}
#endif
