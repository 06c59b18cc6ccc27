// Network OS layer: the only way the networking library reaches sockets, clocks, sleeping,
// random bytes and address parsing. Every other net/ module calls these functions.
//
// Conventions: socket handles are 64-bit values, VNET_SOCKET_NONE (all bits set) meaning no
// socket; addresses are the 16-byte IPv4 socket address below (family, port and address in
// network byte order, 8 zero bytes); calls return 0 (or a count) on success and -1 on
// failure; nothing here logs. There is no IPv6 path.
//
// The first use of the socket system is made once per process (thread-safe). All other
// calls may be made from any thread, each socket from one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint64_t vnet_socket;
inline constexpr vnet_socket VNET_SOCKET_NONE = ~(vnet_socket)0;

inline constexpr uint16_t VNET_AF_INET = 2; // the family value of every vnet_sockaddr

// The IPv4 socket address as the platform lays it out: 16 bytes.
struct vnet_sockaddr {
    uint16_t family;  // VNET_AF_INET
    uint16_t port_be; // port, network byte order
    uint32_t addr_be; // IPv4 address, network byte order
    uint8_t zero[8];  // always zero
};
static_assert(sizeof(vnet_sockaddr) == 16, "the IPv4 socket address is 16 bytes");

// Builds an address from host-order values (127.0.0.1 is 0x7F000001).
vnet_sockaddr vnet_sockaddr_ipv4(uint32_t address, uint16_t port);
// The host-order address and port of a socket address.
uint32_t vnet_sockaddr_host(const vnet_sockaddr *a);
uint16_t vnet_sockaddr_port(const vnet_sockaddr *a);
// 1 when family, port and address are equal.
int vnet_sockaddr_equal(const vnet_sockaddr *a, const vnet_sockaddr *b);

// Starts the socket system the first time; later calls return 0 at once.
int vnet_os_startup(void);

// 1 when the handle is not VNET_SOCKET_NONE.
int vnet_os_socket_valid(vnet_socket s);
// Starts the socket system and opens an IPv4 UDP socket (blocking). The handle or
// VNET_SOCKET_NONE.
vnet_socket vnet_os_socket_create_dgram(void);
// Closes *s and stores VNET_SOCKET_NONE; a null pointer or an empty variable is ignored.
void vnet_os_socket_destroy(vnet_socket *s);

// Socket options; 0 on success, -1 on failure. Address reuse can only be switched on
// (flag 0 leaves the default, off, and returns 0).
int vnet_os_setsockopt_reuseaddr(vnet_socket s, int flag);
int vnet_os_setsockopt_broadcast(vnet_socket s, int flag);
// Lets other sockets on the machine bind the same UDP port too, each of them receiving the
// broadcasts to it (pl_socket_set_shared_port); 0 / -1.
int vnet_os_setsockopt_shared_port(vnet_socket s);
int vnet_os_setsockopt_recvbuf(vnet_socket s, int bytes);
// Binds to the address; 0 / -1.
int vnet_os_bind(vnet_socket s, const vnet_sockaddr *address);
// The address the socket is bound to (port 0 binds get their port here); 0 / -1.
int vnet_os_local_sockaddr(vnet_socket s, vnet_sockaddr *out);
// Makes the socket non-blocking for good; 0 / -1.
int vnet_os_set_nonblocking(vnet_socket s);

// Receives one datagram (a longer one is cut to capacity). Returns its length, or -1 with
// *would_block (cleared first) set to 1 when nothing was waiting. from may be null.
int vnet_os_recvfrom(vnet_socket s, void *buffer, size_t capacity, vnet_sockaddr *from, int *would_block);
// Sends one datagram; the bytes sent or -1. Never raises SIGPIPE.
int vnet_os_sendto(vnet_socket s, const void *data, size_t length, const vnet_sockaddr *to);

// Wall-clock milliseconds since 1970-01-01 UTC.
int64_t vnet_os_wall_ms(void);
// Monotonic milliseconds (or the clock hook's value while one is installed).
uint64_t vnet_os_monotonic_ms(void);
// Replaces vnet_os_monotonic_ms by fn(context) until called with a null fn. For tests that
// drive time; set it before the objects that read the clock are made.
void vnet_os_set_clock_hook(uint64_t (*fn)(void *context), void *context);
// Sleeps for the given microseconds (sub-millisecond precision); 0 returns at once.
void vnet_os_sleep_micros(uint64_t micros);

// Waits until the socket is readable (or has an error or hang-up) or timeout_ms passed
// (negative counts as 0). 1 readable, 0 timed out, -1 invalid socket or failed wait.
int vnet_os_poll_recv(vnet_socket s, int timeout_ms);
// Waits until the socket is writable (a connect in progress finished, or room to send) or has
// an error, or timeout_ms passed (negative counts as 0). 1 ready, 0 timed out, -1 failure.
int vnet_os_poll_send(vnet_socket s, int timeout_ms);
// The error code of the last failed socket call of this thread.
int vnet_os_last_error(void);

// Fills buffer from the system's cryptographic random source. Length 0 is 0 (even with a
// null buffer); a null buffer otherwise is -1; a source failure is -1.
int vnet_os_random_bytes(void *buffer, size_t length);

// Splits "host:port" at the last colon. host/host_size may be null/0 (host not copied); a
// host part not strictly shorter than host_size is -1; an empty host gives "0.0.0.0". The
// port must be unsigned decimal up to 65535 with nothing after it. 0 / -1.
int vnet_os_parse_hostport(const char *text, char *host, size_t host_size, uint16_t *port);
// Builds an IPv4 address: null/""/"0.0.0.0" is the any-address, a dotted literal is taken
// as it is, anything else is looked up by name (blocking). 0 / -1.
int vnet_os_resolve_sockaddr(const char *host, uint16_t port, vnet_sockaddr *out);
// Number of name lookups vnet_os_resolve_sockaddr has made in this process.
uint64_t vnet_os_name_lookups(void);

// The local IPv4 address (host order) the system would send from towards target:port: a UDP
// socket is connected there (which sends nothing), read and closed. 0 / -1.
int vnet_os_route_source(uint32_t target, uint16_t port, uint32_t *local);

// TCP for the small HTTP client. The stream socket is made non-blocking at once.
vnet_socket vnet_os_socket_create_stream(void);
// Starts a connect: 0 connected, 1 in progress (wait for writability), -1 failed.
int vnet_os_connect_start(vnet_socket s, const vnet_sockaddr *to);
// Zero-wait check of a connect in progress: 1 connected, 0 still pending, -1 failed.
int vnet_os_connect_poll(vnet_socket s);
// Stream send / receive: bytes moved (receive: 0 = the peer closed), -1 would block,
// -2 failure.
long long vnet_os_stream_send(vnet_socket s, const void *data, size_t length);
long long vnet_os_stream_recv(vnet_socket s, void *buffer, size_t length);
