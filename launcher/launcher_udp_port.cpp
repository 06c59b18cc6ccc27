// UDP bind probes and endpoint texts.
#include "launcher/launcher_udp_port.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "platform/pl_socket.h"

namespace {

// Guards g_started, which is tested and set under one hold, so threads that probe at the same time
// take turns here.
std::mutex g_startup_lock;
bool g_started = false;

// Whether a UDP socket binds to 0.0.0.0:port. A socket that cannot be made counts as busy.
bool probe(int port) {
  // Probing starts the socket layer itself, so callers need no set-up call first; once it runs,
  // this returns early.
  zod_net_startup();
  pl_socket s = pl_socket_open_udp();
  if (s == PL_SOCKET_INVALID) return false;
  bool ok = pl_socket_bind_ipv4(s, PL_IPV4_ANY, (uint16_t)port) != 0;
  pl_socket_close(s);
  return ok;
}

}  // namespace

int zod_net_startup(void) {
  std::lock_guard<std::mutex> hold(g_startup_lock);
  if (g_started) return 1;
  // The process keeps the socket layer until it ends; startup cannot fail here.
  g_started = pl_socket_startup() != 0;
  return 0;
}

int launcher_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  return probe(port) ? 1 : 0;
}

int launcher_udp_find_free_port(int start_port, int count) {
  if (start_port < 1 || start_port > 65535) start_port = LAUNCHER_UDP_DEFAULT_PORT;
  if (count <= 0) count = LAUNCHER_UDP_GUEST_COUNT;
  // The second limit cuts a range that runs past the last port: start 65530 with count 32 tries
  // 65530..65535 and stops.
  for (long port = start_port; port < (long)start_port + count && port <= 65535; port++)
    if (probe((int)port)) return (int)port;
  return -1;
}

int launcher_udp_prepare_guest_bind(char *buffer, size_t size) {
  if (!buffer || size < 16) return -1;
  int port = launcher_udp_find_free_port(LAUNCHER_UDP_GUEST_FIRST, LAUNCHER_UDP_GUEST_COUNT);
  if (port < 0) return -1;
  snprintf(buffer, size, "0.0.0.0:%d", port);
  return 0;
}

int launcher_endpoint_port(const char *endpoint) {
  if (!endpoint) return LAUNCHER_UDP_DEFAULT_PORT;
  const char *colon = strrchr(endpoint, ':');
  if (!colon || !colon[1]) return LAUNCHER_UDP_DEFAULT_PORT;
  long value = 0;
  int digits = 0;
  for (const char *c = colon + 1; *c; c++) {
    // Leading zeros count towards the five digits, so ":007778" gives 7777, not 7778. The limit
    // also keeps value at 99999 or less.
    if (*c < '0' || *c > '9' || ++digits > 5) return LAUNCHER_UDP_DEFAULT_PORT;
    value = value * 10 + (*c - '0');
  }
  return (value >= 1 && value <= 65535) ? (int)value : LAUNCHER_UDP_DEFAULT_PORT;
}

int launcher_endpoint_set_port(char *endpoint, size_t size, int port) {
  if (!endpoint || size < 4 || port < 1 || port > 65535) return -1;
  const char *colon = strrchr(endpoint, ':');
  size_t host_length = colon ? (size_t)(colon - endpoint) : strlen(endpoint);
  if (host_length > LAUNCHER_ENDPOINT_HOST_MAX) return -1;
  char host[LAUNCHER_ENDPOINT_HOST_MAX + 1];
  memcpy(host, endpoint, host_length);
  host[host_length] = 0;
  // 63 host characters, the colon, five digits and the terminator take 70 of these 71 bytes.
  char result[LAUNCHER_ENDPOINT_HOST_MAX + 8];
  int n = snprintf(result, sizeof result, "%s:%d", host_length ? host : "0.0.0.0", port);
  // The text is built aside, so a refusal leaves endpoint as it was. Size must also hold the
  // terminator: "a:80" needs 5.
  if (n < 1 || (size_t)n >= size) return -1;
  memcpy(endpoint, result, (size_t)n + 1);
  return 0;
}
