// UDP port checks for hosting and joining, and the port part of endpoint texts ("host:port",
// the port being the number after the last ":").
//
// A port counts as free when a UDP socket binds to it on all local IPv4 addresses (0.0.0.0);
// each probe binds and closes at once, so an answer is only a snapshot: a later bind of the
// same port may still fail and callers must handle that. Any thread.
#pragma once

#include <stddef.h>

enum {
  LAUNCHER_UDP_DEFAULT_PORT = 7777,  // the host's port, and the answer for unusable texts
  LAUNCHER_UDP_GUEST_FIRST = 7778,   // guests probe 7778..7809
  LAUNCHER_UDP_GUEST_COUNT = 32,
  LAUNCHER_ENDPOINT_HOST_MAX = 63,  // characters of the host part of an endpoint text
};

// Starts the socket layer once per process: 0 when this call started it, 1 when an earlier
// call did. Callers may ignore the result.
int zod_net_startup(void);

// 1 when port is 1..65535 and a UDP socket binds to 0.0.0.0:port (then closed); else 0.
int launcher_udp_port_available(int port);

// The first port that binds, trying count ports from start (7777 when start is not 1..65535;
// 32 when count is 0 or less), never past 65535. -1 when none binds.
int launcher_udp_find_free_port(int start_port, int count);

// Finds the first port of 7778..7809 that binds and writes "0.0.0.0:<port>" into buffer.
// 0 when written; -1 (buffer untouched) when no port binds, the buffer is null or size is
// under 16.
int launcher_udp_prepare_guest_bind(char *buffer, size_t size);

// The number after the last ":" of an endpoint text when it is all digits and 1..65535;
// 7777 for a null or empty text, one without ":", nothing or anything but digits after it,
// or a number out of range.
int launcher_endpoint_port(const char *endpoint);

// Rewrites the endpoint text as "<host>:<port>", the host being the text before its last ":"
// (the whole text when it has none; "0.0.0.0" when that is empty). 0 on success; -1 with the
// text untouched when it is null, size is under 4, port is not 1..65535, the host part is
// longer than 63 characters or the result does not fit in size.
int launcher_endpoint_set_port(char *endpoint, size_t size, int port);
