// Internal to the platform layer: what the two halves of the socket layer (pl_socket.cpp for
// POSIX, pl_socket_win.cpp for Winsock) share: the system's socket headers, its handle and
// address-length types, and the helpers written once in the shared part of pl_socket.cpp.
#pragma once

#include <stdint.h>

#include "platform/pl_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef SOCKET pl_socket_native;
typedef int pl_socket_length;
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
typedef int pl_socket_native;
typedef socklen_t pl_socket_length;
#endif

// The record of an IPv4 address and port, both given in host order.
sockaddr_in pl_socket_make_address(uint32_t address, uint16_t port);
// The address and port of a peer's record, in host order (0 and 0 for a record that is not
// IPv4); either output may be null.
void pl_socket_peer(const sockaddr_in &sa, uint32_t *address, uint16_t *port);
// Sets an integer socket option: 1 done, 0 refused.
int pl_socket_set_int_option(pl_socket s, int level, int name, int value);
// Starts the system's socket service where one must run before any call (Winsock, started
// once and never ended); nothing on POSIX. Written in each half.
void pl_socket_ensure_started(void);
