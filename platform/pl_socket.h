// Portable IPv4 sockets: the small layer the program uses in place of Winsock.
//
// Covers what the local control port and the network code need: TCP listeners and
// connections, UDP datagram sockets, non-blocking mode, and send/receive calls that report
// "would block" as a value instead of an error. Every call is a thin wrapper: it never
// blocks unless the socket itself is blocking (or a wait with a timeout is asked for),
// never raises a signal (sends to a peer that has reset the connection return an error
// instead of killing the process with SIGPIPE), and never prints.
//
// Addresses are IPv4 in host byte order (127.0.0.1 is 0x7F000001); ports are host order.
// All calls may be made from any thread, each socket from one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A socket handle: a file descriptor, or on Windows a SOCKET. Compare with
// PL_SOCKET_INVALID only, never with other negative values.
#ifdef _WIN32
typedef uintptr_t pl_socket;
inline constexpr pl_socket PL_SOCKET_INVALID = ~(uintptr_t)0;
#else
typedef int pl_socket;
inline constexpr pl_socket PL_SOCKET_INVALID = -1;
#endif

inline constexpr uint32_t PL_IPV4_ANY = 0x00000000u;       // 0.0.0.0
inline constexpr uint32_t PL_IPV4_LOOPBACK = 0x7F000001u;  // 127.0.0.1
inline constexpr uint32_t PL_IPV4_BROADCAST = 0xFFFFFFFFu; // 255.255.255.255

// Results of the transfer and accept calls besides a byte count / success.
inline constexpr long long PL_SOCKET_WOULD_BLOCK = -1; // try again later (EAGAIN, EINTR, ...)
inline constexpr long long PL_SOCKET_ERROR = -2;       // the socket failed; close it

// Begins / ends the process's use of sockets. Counted: every successful startup needs one
// cleanup. Returns 1 (startup cannot fail here, but callers must still check it so the
// same code runs where it can).
int pl_socket_startup(void);
void pl_socket_cleanup(void);

// Opens an IPv4 socket, close-on-exec, blocking. PL_SOCKET_INVALID on failure.
pl_socket pl_socket_open_tcp(void);
pl_socket pl_socket_open_udp(void);

// Closes a socket; PL_SOCKET_INVALID is ignored. Unsent data of a TCP socket is still
// delivered in the background unless pl_socket_set_abortive_close was called.
void pl_socket_close(pl_socket s);

// Options; each returns 1 on success, 0 on failure (errno describes it).
int pl_socket_set_nonblocking(pl_socket s, int on);
// Call before binding a listener: no other socket may take the address while this one holds
// it, and a restarted server may bind again over connections of its previous run that are
// still in their closing wait. (POSIX stacks never let two listeners share a TCP address,
// so this sets SO_REUSEADDR, which only lifts the closing-wait refusal.)
int pl_socket_set_exclusive_address(pl_socket s);
// Call before binding a UDP socket that other programs on the machine may bind too (a
// listener for broadcasts): each socket so marked receives every broadcast to the port.
// POSIX: SO_REUSEADDR and, where the system has it, SO_REUSEPORT; Windows: SO_REUSEADDR.
int pl_socket_set_shared_port(pl_socket s);
// Kernel buffer sizes in bytes; 0 leaves one unchanged. The kernel may round them.
int pl_socket_set_buffer_sizes(pl_socket s, int receive_bytes, int send_bytes);
int pl_socket_set_nodelay(pl_socket s, int on);   // TCP: send small pieces at once
int pl_socket_set_broadcast(pl_socket s, int on); // UDP: allow sends to broadcast addresses
// TCP: closing the socket resets the connection at once (unsent data is dropped).
int pl_socket_set_abortive_close(pl_socket s);

// Binds to address:port (port 0: the system picks one). 1 / 0.
int pl_socket_bind_ipv4(pl_socket s, uint32_t address, uint16_t port);
// Starts listening with the given backlog. 1 / 0.
int pl_socket_listen(pl_socket s, int backlog);
// The address and port the socket is bound to; either out pointer may be null. 1 / 0.
int pl_socket_local_address(pl_socket s, uint32_t *address, uint16_t *port);

// Accepts one pending connection. Returns 1 with the new socket (blocking, close-on-exec)
// in *out and the peer's address and port (either pointer may be null);
// PL_SOCKET_WOULD_BLOCK when none is pending on a non-blocking listener, or when a
// connection was aborted before it could be taken; PL_SOCKET_ERROR otherwise (for example
// when the process is out of descriptors). *out is PL_SOCKET_INVALID unless 1 is returned.
int pl_socket_accept(pl_socket listener, pl_socket *out, uint32_t *peer_address, uint16_t *peer_port);

// Connects to address:port. On a blocking socket: 1 connected, 0 refused or failed. On a
// non-blocking socket PL_SOCKET_WOULD_BLOCK (as int) means the connection is in progress:
// wait for writability, then pl_socket_connect_result tells how it ended (1 / 0).
int pl_socket_connect_ipv4(pl_socket s, uint32_t address, uint16_t port);
int pl_socket_connect_result(pl_socket s);

// Stream transfer. Returns the number of bytes moved (send: at least 1 for a non-empty
// request; recv: 0 means the peer closed its side), PL_SOCKET_WOULD_BLOCK or
// PL_SOCKET_ERROR (a reset or closed peer included).
long long pl_socket_send(pl_socket s, const void *data, size_t length);
long long pl_socket_recv(pl_socket s, void *buffer, size_t length);
// Ends the sending direction of a TCP connection (the peer reads end of stream). 1 / 0.
int pl_socket_shutdown_send(pl_socket s);

// Datagram transfer. sendto returns the bytes sent (the whole datagram) or one of the two
// negative results. recvfrom returns the datagram's length (0 for an empty datagram; a
// datagram longer than the buffer is cut to it) with the sender in *address / *port
// (either may be null), or one of the two negative results.
long long pl_socket_sendto(pl_socket s, const void *data, size_t length, uint32_t address, uint16_t port);
long long pl_socket_recvfrom(pl_socket s, void *buffer, size_t length, uint32_t *address, uint16_t *port);

// Waits up to timeout_ms (negative: without limit) until the socket is readable (want_read)
// or writable (want_write); an error or hang-up on the socket counts as ready.
// Returns 1 ready, 0 timed out, -1 failure.
int pl_socket_wait(pl_socket s, int want_read, int want_write, int timeout_ms);

// Whether an address lies in the loopback range 127.0.0.0/8.
int pl_ipv4_is_loopback(uint32_t address);
// Parses dotted-quad text ("192.168.0.10": exactly four decimal parts 0..255, nothing
// else) into *address. 1 / 0 (*address untouched on failure).
int pl_ipv4_parse(const char *text, uint32_t *address);
// Looks up an IPv4 address for a host name (or dotted-quad text) through the system's
// resolver (hosts file, DNS). Blocks until the resolver answers. Writes the first IPv4
// result into *address and returns 1; 0 when the name is unknown or the lookup fails
// (*address untouched).
int pl_ipv4_resolve(const char *host, uint32_t *address);
// Writes the dotted-quad form into buffer (16 bytes suffice), cut and terminated when
// smaller. Nothing happens for a null buffer or size 0.
void pl_ipv4_format(uint32_t address, char *buffer, size_t size);

// Describes the last failed socket call of this thread ("Connection refused"), terminated.
void pl_socket_error_text(char *msg, size_t msg_size);
