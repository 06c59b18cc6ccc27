// STUN Binding client (RFC 5389, IPv4 only): the public address and port under which a STUN
// server sees one of our UDP sockets.
//
// The parser serves every socket that sends its own Binding requests (the port-opening job);
// the discovery calls block the calling thread for at most the timeout (1000 ms at most).
#pragma once
#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t VNET_STUN_MAGIC = 0x2112A442u;
inline constexpr uint16_t VNET_STUN_DEFAULT_PORT = 19302;

struct vnet_external_ipv4_config {
    const char *server_host; // null or empty: the built-in default (none in test builds)
    uint16_t server_port;    // 0: 19302
    int32_t timeout_ms;      // <= 0: 750; more than 1000: 1000
};

// Discovery codes.
enum {
    VNET_STUN_OK = 0,
    VNET_STUN_BAD_BIND = -1,    // bind endpoint does not parse, or port 0 / bad argument
    VNET_STUN_NO_RESOLVE = -2,  // server (or bind host) has no IPv4 address
    VNET_STUN_SOCKET = -3,      // socket, send, wait or receive failure
    VNET_STUN_TIMEOUT = -4,     // no valid answer in time
    VNET_STUN_INVALID = -5,     // no valid answer in time, and an invalid one came
    VNET_STUN_RANDOM = -6,      // random source failed
    VNET_STUN_BIND_FAILED = -7, // bind failed
};

// Writes the 20-byte Binding request for the transaction id into out.
void vnet_stun_binding_request(const uint8_t txid[12], uint8_t out[20]);

// Parses a Binding success answer. 0 valid (address host order, port may be null), 1 another
// transaction id (not ours: keep waiting), -1 invalid or null arguments.
int vnet_stun_parse_binding_response_ex(const uint8_t *data, size_t length, const uint8_t txid[12], uint32_t *address,
                                        uint16_t *port);
int vnet_stun_parse_binding_response(const uint8_t *data, size_t length, const uint8_t txid[12], uint32_t *address);

// Fills the defaults (built-in host, 19302, 750 ms).
void vnet_external_ipv4_config_init(vnet_external_ipv4_config *config);

// Public address as "%u.%u.%u.%u". 0, -1 when out is null, empty or too small, else a
// discovery code. config may be null (defaults).
int vnet_external_ipv4_discover(const vnet_external_ipv4_config *config, char *out, size_t out_size);

// Public address and port of a socket bound (with address reuse) to bind_endpoint
// ("host:port", required), written "%s:%u". 0, -1 bad argument or too small, else a code.
int vnet_external_udp_endpoint_discover(const vnet_external_ipv4_config *config, const char *bind_endpoint, char *out,
                                        size_t out_size);
