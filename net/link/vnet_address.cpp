/*
 * Ranks the machine's IPv4 addresses, tests UDP ports by binding them, and rewrites the port in an
 * endpoint string. Enumeration collects the interfaces as candidates, asks which local address
 * routes towards the probe host, and hands both to the normalizer, which filters, sorts, folds
 * duplicates and formats the rows. The port search repeats the single-port test, while the
 * endpoint rewriter stands alone. Nothing is remembered between calls, so they may come in any
 * order.
 */
#include "net/link/vnet_address.h"

#include "net/link/vnet_platform.h"
#include "net/link/vnet_public_hosts.h"
#include "platform/pl_netif.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

int vnet_ipv4_address_class(uint32_t a)
{
    uint32_t o1 = a >> 24, o2 = (a >> 16) & 0xFF;
    if (o1 == 10 || (o1 == 172 && o2 >= 16 && o2 <= 31) || (o1 == 192 && o2 == 168))
        return VNET_ADDR_CLASS_PRIVATE;
    if (o1 == 100 && o2 >= 64 && o2 <= 127)
        return VNET_ADDR_CLASS_SHARED;
    if (o1 == 169 && o2 == 254)
        return VNET_ADDR_CLASS_LINK_LOCAL;
    if (o1 == 127)
        return VNET_ADDR_CLASS_LOOPBACK;
    return VNET_ADDR_CLASS_OTHER;
}

// Orders by default route first, then lower class, lower address and name. Equal addresses also
// share route flag and class, so they end up side by side, which the duplicate folding relies on.
static bool ranked_candidate_compare(const vnet_ipv4_candidate &a, const vnet_ipv4_candidate &b)
{
    if (a.default_route != b.default_route)
        return a.default_route > b.default_route;
    if (a.address_class != b.address_class)
        return a.address_class < b.address_class;
    if (a.address != b.address)
        return a.address < b.address;
    return strcmp(a.name, b.name) < 0;
}

int vnet_ipv4_normalize_candidates(vnet_ipv4_candidate *candidates, int count, uint32_t default_route,
                                   vnet_ipv4_address_row *rows, int capacity)
{
    if (count < 0 || (count > 0 && !candidates) || capacity < 0 || (capacity > 0 && !rows))
        return -1;
    int kept = 0;
    for (int i = 0; i < count; i++) {
        uint32_t o1 = candidates[i].address >> 24;
        // Skips 0.x.x.x as well as multicast and reserved addresses from 224 upwards, none of
        // which can identify a host to others.
        if (o1 == 0 || o1 >= 224)
            continue;
        vnet_ipv4_candidate c = candidates[i];
        c.name[sizeof c.name - 1] = 0;
        c.default_route = default_route != 0 && c.address == default_route;
        c.address_class = vnet_ipv4_address_class(c.address);
        // Compacting in place is sound because kept never runs ahead of i, and the entry was
        // copied to c beforehand.
        candidates[kept++] = c;
    }
    std::sort(candidates, candidates + kept, ranked_candidate_compare);
    int distinct = 0;
    for (int i = 0; i < kept; i++) {
        // Only the first entry of a run survives. If eth0 and eth1 carry the same address, the row
        // shows eth0, since names break the tie.
        if (i > 0 && candidates[i].address == candidates[i - 1].address)
            continue;
        if (distinct < capacity) {
            uint32_t a = candidates[i].address;
            snprintf(rows[distinct].address, sizeof rows[distinct].address, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF,
                     (a >> 8) & 0xFF, a & 0xFF);
            snprintf(rows[distinct].name, sizeof rows[distinct].name, "%s",
                     candidates[i].name[0] ? candidates[i].name : "Unnamed interface");
        }
        // Counts past capacity on purpose, so a caller can pass capacity 0 to learn how many rows
        // it needs.
        distinct++;
    }
    return distinct;
}

// The local address the system picks towards the configured probe address; no datagram is
// sent (connecting a UDP socket only chooses the route). 0 when unknown or not configured.
static uint32_t default_route_address(void)
{
    const char *probe = vnet_public_route_probe();
    vnet_sockaddr to{};
    // An empty probe stops here before any name lookup. Returning 0 is not an error for the
    // caller: it just leaves no candidate marked as default route.
    if (!probe[0] || vnet_os_resolve_sockaddr(probe, 53, &to) != 0 || vnet_sockaddr_host(&to) == 0)
        return 0;
    uint32_t local = 0;
    return vnet_os_route_source(vnet_sockaddr_host(&to), 53, &local) == 0 ? local : 0;
}

int vnet_ipv4_enumerate(vnet_ipv4_address_row *rows, int capacity)
{
    if (capacity < 0 || (capacity > 0 && !rows))
        return -1;
    // The first call only counts and the second fills. Interfaces may change in between, hence the
    // spare element and the clamp to the buffer size afterwards.
    int n = pl_ipv4_interfaces(nullptr, 0);
    if (n < 0)
        return -1;
    std::vector<pl_ipv4_interface> found((size_t)n + 1);
    n = pl_ipv4_interfaces(found.data(), n + 1);
    if (n < 0)
        return -1;
    n = std::min(n, (int)found.size());
    std::vector<vnet_ipv4_candidate> candidates((size_t)n + 1);
    for (int i = 0; i < n; i++) {
        candidates[i] = {};
        candidates[i].address = found[i].address;
        memcpy(candidates[i].name, found[i].name, sizeof candidates[i].name);
        candidates[i].name[sizeof candidates[i].name - 1] = 0;
    }
    return vnet_ipv4_normalize_candidates(candidates.data(), n, default_route_address(), rows, capacity);
}

int vnet_udp_port_available(int port)
{
    if (port < 1 || port > 65535)
        return 0;
    vnet_socket s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s))
        return 0;
    // Host 0 binds on all interfaces. The answer holds only for this moment, as another process
    // may take the port before the caller binds it.
    vnet_sockaddr a = vnet_sockaddr_ipv4(0, (uint16_t)port);
    int ok = vnet_os_bind(s, &a) == 0;
    vnet_os_socket_destroy(&s);
    return ok;
}

int vnet_udp_find_free_port(int start, int count)
{
    if (start < 1 || start > 65535)
        start = 7777;
    if (count <= 0)
        count = 32;
    for (int i = 0; i < count; i++) {
        int port = start + i;
        // With start 65530 and count 32, ports 65530 to 65535 are tried and the search then ends
        // with -1.
        if (port > 65535)
            break;
        if (vnet_udp_port_available(port))
            return port;
    }
    return -1;
}

int vnet_endpoint_set_port(char *endpoint, size_t size, int port)
{
    if (!endpoint || size < 4 || port < 1 || port > 65535)
        return -1;
    endpoint[size - 1] = 0;
    char host[64] = "";
    uint16_t old_port = 0;
    char parsed[64];
    if (vnet_os_parse_hostport(endpoint, parsed, sizeof parsed, &old_port) == 0 && parsed[0] &&
        strcmp(parsed, "0.0.0.0") != 0) {
        snprintf(host, sizeof host, "%s", parsed);
    } else if (endpoint[0] && endpoint[0] != ':') {
        // Cuts at the last colon, or takes the whole text if there is none: "myhost:7000" yields
        // "myhost". Text starting with a colon never gets here and ends up as 0.0.0.0.
        const char *colon = strrchr(endpoint, ':');
        size_t len = colon ? (size_t)(colon - endpoint) : strlen(endpoint);
        if (len > 63)
            len = 63;
        memcpy(host, endpoint, len);
        host[len] = 0;
    }
    if (!host[0])
        snprintf(host, sizeof host, "0.0.0.0");
    char out[96];
    int n = snprintf(out, sizeof out, "%s:%d", host, port);
    // The terminator needs a byte too, so n equal to size is refused. Building the text in a local
    // buffer keeps the old endpoint intact when the new one does not fit.
    if (n < 0 || (size_t)n >= size)
        return -1;
    memcpy(endpoint, out, (size_t)n + 1);
    return 0;
}
