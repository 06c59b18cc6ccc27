// This machine's own network identity: its IPv4 interface addresses ranked best first (the
// address other players should use), free UDP port search, and rewriting an endpoint's port.
//
// Main thread; each call is self-contained and blocks only for the system queries.
#pragma once
#include <stddef.h>
#include <stdint.h>

// One interface address before ranking (host byte order).
struct vnet_ipv4_candidate {
    uint32_t address;      // host byte order
    char name[128];        // interface name
    int32_t default_route; // 1 when this is the default-route address (set while ranking)
    int32_t address_class; // 0 private .. 4 loopback (set while ranking)
};

// One output row.
struct vnet_ipv4_address_row {
    char address[16]; // "%u.%u.%u.%u"
    char name[128];   // interface name, "Unnamed interface" when none
};

// Address classes, lower is better.
enum {
    VNET_ADDR_CLASS_PRIVATE = 0,    // 10/8, 172.16/12, 192.168/16
    VNET_ADDR_CLASS_SHARED = 1,     // 100.64/10
    VNET_ADDR_CLASS_OTHER = 2,      // any other usable address
    VNET_ADDR_CLASS_LINK_LOCAL = 3, // 169.254/16
    VNET_ADDR_CLASS_LOOPBACK = 4,   // 127/8
};

// The class of a host-order address.
int vnet_ipv4_address_class(uint32_t address);

// Lists this machine's IPv4 addresses best first into rows (null allowed when capacity is
// 0). Result: the number of distinct addresses (may exceed capacity), or -1 on failure.
// The default-route preference uses the address the system picks towards the built-in
// probe address (no datagram is sent); with no probe address configured it is skipped.
int vnet_ipv4_enumerate(vnet_ipv4_address_row *rows, int capacity);

// Filters (first octet 0 or >= 224 dropped), ranks, sorts and folds duplicate addresses of
// candidates (reordered in place; ranking fields filled). default_route 0 = unknown.
// Result as vnet_ipv4_enumerate.
int vnet_ipv4_normalize_candidates(vnet_ipv4_candidate *candidates, int count, uint32_t default_route,
                                   vnet_ipv4_address_row *rows, int capacity);

// 1 when a UDP socket can be bound to 0.0.0.0 at port (closed again); 0 otherwise and for
// ports outside 1..65535.
int vnet_udp_port_available(int port);

// The first port from start (outside 1..65535: 7777) counting up over count ports (<= 0:
// 32) that binds; -1 when none does or 65535 has been passed.
int vnet_udp_find_free_port(int start, int count);

// Rewrites endpoint (buffer of size >= 4) as "host:port" keeping its host ("0.0.0.0" when
// it has none). 0, or -1 for bad arguments or when the result does not fit.
int vnet_endpoint_set_port(char *endpoint, size_t size, int port);
