/*
 * Asks a STUN server over UDP which IPv4 address and port it sees, and turns the answer into text.
 * Both public discovery calls run the same blocking routine, which fills in defaults, resolves the
 * server, opens a temporary socket and resends one request at growing intervals until a valid
 * answer or the timeout. The request builder and the response parser touch no socket and keep no
 * state, so other code can use them with its own sockets. What ties an answer to its request is
 * the 12-byte transaction id, which the caller must keep until the answer is parsed.
 */
#include "net/link/vnet_stun.h"

#include "net/link/vnet_platform.h"
#include "net/link/vnet_public_hosts.h"

#include <stdio.h>
#include <string.h>

namespace {

uint16_t rd16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
uint32_t rd32(const uint8_t *p)
{
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted
    // by 24, would not fit a signed int.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

int clamp_timeout(int t)
{
    if (t <= 0)
        return 750;
    return t > 1000 ? 1000 : t;
}

// Blocking discovery shared by both public calls. bind_endpoint null: 0.0.0.0, any port.
int stun_binding_discover(const vnet_external_ipv4_config *config, const char *bind_endpoint, uint32_t *address,
                          uint16_t *port)
{
    // Starts from the defaults and overrides the host and port only where the caller set them. The
    // timeout is copied as it is, since clamp_timeout turns zero or less into 750.
    vnet_external_ipv4_config c;
    vnet_external_ipv4_config_init(&c);
    if (config) {
        if (config->server_host && config->server_host[0])
            c.server_host = config->server_host;
        if (config->server_port)
            c.server_port = config->server_port;
        c.timeout_ms = config->timeout_ms;
    }
    int timeout = clamp_timeout(c.timeout_ms);

    vnet_sockaddr bind_addr = vnet_sockaddr_ipv4(0, 0);
    if (bind_endpoint) {
        char host[128];
        uint16_t bport = 0;
        // Port 0 is refused because the caller wants the mapping of one particular local port, not
        // of one the system picks.
        if (vnet_os_parse_hostport(bind_endpoint, host, sizeof host, &bport) != 0 || bport == 0)
            return VNET_STUN_BAD_BIND;
        if (vnet_os_resolve_sockaddr(host, bport, &bind_addr) != 0)
            return VNET_STUN_NO_RESOLVE;
    }
    vnet_sockaddr server{};
    if (!c.server_host || !c.server_host[0] || vnet_os_resolve_sockaddr(c.server_host, c.server_port, &server) != 0 ||
        vnet_sockaddr_host(&server) == 0)
        return VNET_STUN_NO_RESOLVE;

    // One id serves every resend, so a late answer to an earlier send is still accepted. It is
    // drawn before the socket exists, so failing here leaves nothing to close.
    uint8_t txid[12];
    if (vnet_os_random_bytes(txid, sizeof txid) != 0)
        return VNET_STUN_RANDOM;
    uint8_t request[20];
    vnet_stun_binding_request(txid, request);

    vnet_socket s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s))
        return VNET_STUN_SOCKET;
    // Address reuse has to be set before the bind to have an effect on it.
    if (vnet_os_setsockopt_reuseaddr(s, 1) != 0 || vnet_os_set_nonblocking(s) != 0) {
        vnet_os_socket_destroy(&s);
        return VNET_STUN_SOCKET;
    }
    if (vnet_os_bind(s, &bind_addr) != 0) {
        vnet_os_socket_destroy(&s);
        return VNET_STUN_BIND_FAILED;
    }

    uint64_t start = vnet_os_monotonic_ms();
    uint64_t interval = 250;
    int saw_invalid = 0;
    int result = VNET_STUN_TIMEOUT;
    bool send_now = true;
    for (;;) {
        uint64_t now = vnet_os_monotonic_ms();
        uint64_t elapsed = now - start;
        if (elapsed >= (uint64_t)timeout)
            break;
        if (send_now) {
            if (vnet_os_sendto(s, request, sizeof request, &server) != (int)sizeof request) {
                result = VNET_STUN_SOCKET;
                saw_invalid = 0;
                goto done;
            }
            send_now = false;
        }
        uint64_t left = (uint64_t)timeout - elapsed;
        // The slice is cut to the time left, so the last wait ends at the timeout. With 750 ms,
        // requests go out at about 0 and 250; with 1000 ms, at about 0, 250 and 750.
        uint64_t wait = interval < left ? interval : left;
        uint64_t wait_start = vnet_os_monotonic_ms();
        // Wait out this slice, taking every datagram that arrives in it.
        for (;;) {
            uint64_t spent = vnet_os_monotonic_ms() - wait_start;
            if (spent >= wait)
                break;
            int r = vnet_os_poll_recv(s, (int)(wait - spent));
            if (r < 0) {
                result = VNET_STUN_SOCKET;
                goto done;
            }
            if (r == 0)
                break;
            uint8_t buf[2048];
            vnet_sockaddr from{};
            int would_block = 0;
            int n = vnet_os_recvfrom(s, buf, sizeof buf, &from, &would_block);
            if (n < 0) {
                // Readiness without a datagram is no error: the loop recomputes the time left in
                // the slice and polls again.
                if (would_block)
                    continue;
                result = VNET_STUN_SOCKET;
                goto done;
            }
            // Datagrams from any other sender are ignored and don't count as invalid answers.
            if (!vnet_sockaddr_equal(&from, &server))
                continue;
            uint32_t a = 0;
            uint16_t p = 0;
            int pr = vnet_stun_parse_binding_response_ex(buf, (size_t)n, txid, &a, &p);
            if (pr == 0) {
                if (address)
                    *address = a;
                if (port)
                    *port = p;
                result = VNET_STUN_OK;
                goto done;
            }
            // An invalid answer doesn't end the wait, as a valid one may still follow; it only
            // changes the code returned at the timeout. Another transaction id (1) leaves no
            // trace.
            if (pr < 0)
                saw_invalid = 1;
        }
        // Nothing (valid) in this slice: back off and send again.
        if (interval < (uint64_t)timeout / 2)
            interval *= 2;
        else
            interval = (uint64_t)timeout;
        send_now = true;
    }
    result = saw_invalid ? VNET_STUN_INVALID : VNET_STUN_TIMEOUT;
done:
    vnet_os_socket_destroy(&s);
    return result;
}

} // namespace

void vnet_stun_binding_request(const uint8_t txid[12], uint8_t out[20])
{
    // Type 0x0001, a zero length as there are no attributes, then the magic number. Writing single
    // bytes gives network order on any host.
    out[0] = 0x00;
    out[1] = 0x01;
    out[2] = 0;
    out[3] = 0;
    out[4] = 0x21;
    out[5] = 0x12;
    out[6] = 0xA4;
    out[7] = 0x42;
    memcpy(out + 8, txid, 12);
}

int vnet_stun_parse_binding_response_ex(const uint8_t *data, size_t length, const uint8_t txid[12], uint32_t *address,
                                        uint16_t *port)
{
    if (!data || !txid || !address || length < 20)
        return -1;
    if (rd16(data) != 0x0101 || rd32(data + 4) != VNET_STUN_MAGIC)
        return -1;
    // Tested before the length and attributes, so a malformed answer to another transaction yields
    // 1, not -1.
    if (memcmp(data + 8, txid, 12) != 0)
        return 1;
    size_t msg_len = rd16(data + 2);
    // The length field excludes the 20-byte header and must match the datagram exactly, so
    // trailing bytes are rejected too.
    if (msg_len == 0 || (msg_len & 3) != 0 || msg_len != length - 20)
        return -1;
    int have_xor = 0, have_plain = 0;
    uint32_t xor_addr = 0, plain_addr = 0;
    uint16_t xor_port = 0, plain_port = 0;
    size_t off = 20;
    while (off < length) {
        if (length - off < 4)
            return -1;
        uint16_t type = rd16(data + off);
        size_t alen = rd16(data + off + 2);
        // Values are padded to four bytes, while alen holds the unpadded size: 5 takes up 8. The
        // padded size is checked against the remaining bytes before the value is read.
        size_t padded = (alen + 3) & ~(size_t)3;
        off += 4;
        if (padded > length - off)
            return -1;
        const uint8_t *v = data + off;
        if (type == 0x0001 || type == 0x0020) {
            // Needs 8 bytes: a zero byte, family 1 (IPv4), port and address. A bad address
            // attribute rejects the whole message, even beside a good one; other attribute types
            // are skipped.
            if (alen != 8 || v[0] != 0 || v[1] != 1)
                return -1;
            uint16_t p = rd16(v + 2);
            uint32_t a = rd32(v + 4);
            if (type == 0x0020) {
                // The XOR form hides the port under the upper half of the magic number and the
                // address under all of it. A port sent as 0x3E82 becomes 0x1F90, or 8080.
                p ^= 0x2112;
                a ^= VNET_STUN_MAGIC;
            }
            uint32_t o1 = a >> 24;
            // Refuses first octets 0 and 224 upwards (multicast and reserved), which can't be a
            // public unicast address.
            if (o1 < 1 || o1 > 223 || p == 0)
                return -1;
            if (type == 0x0020) {
                have_xor = 1;
                xor_addr = a;
                xor_port = p;
            } else {
                have_plain = 1;
                plain_addr = a;
                plain_port = p;
            }
        }
        off += padded;
    }
    // The XOR form wins whatever the attribute order, since some NATs rewrite plain addresses
    // inside packets. Outputs are written only on success.
    if (have_xor) {
        *address = xor_addr;
        if (port)
            *port = xor_port;
        return 0;
    }
    if (have_plain) {
        *address = plain_addr;
        if (port)
            *port = plain_port;
        return 0;
    }
    return -1;
}

int vnet_stun_parse_binding_response(const uint8_t *data, size_t length, const uint8_t txid[12], uint32_t *address)
{
    return vnet_stun_parse_binding_response_ex(data, length, txid, address, nullptr);
}

void vnet_external_ipv4_config_init(vnet_external_ipv4_config *config)
{
    if (!config)
        return;
    config->server_host = vnet_public_stun_host();
    config->server_port = VNET_STUN_DEFAULT_PORT;
    config->timeout_ms = 750;
}

int vnet_external_ipv4_discover(const vnet_external_ipv4_config *config, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return -1;
    uint32_t a = 0;
    int r = stun_binding_discover(config, nullptr, &a, nullptr);
    if (r != 0)
        return r;
    // Fits the longest address, 15 characters and the terminator.
    char text[16];
    int n = snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    // A small buffer is noticed only after the network exchange, and out is then left untouched.
    if ((size_t)n >= out_size)
        return -1;
    memcpy(out, text, (size_t)n + 1);
    return 0;
}

int vnet_external_udp_endpoint_discover(const vnet_external_ipv4_config *config, const char *bind_endpoint, char *out,
                                        size_t out_size)
{
    if (!out || out_size == 0 || !bind_endpoint)
        return -1;
    uint32_t a = 0;
    uint16_t p = 0;
    int r = stun_binding_discover(config, bind_endpoint, &a, &p);
    if (r != 0)
        return r;
    // The longest result has 21 characters, so an out buffer of 22 bytes is enough for any
    // endpoint.
    char text[32];
    int n = snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
                     (unsigned)p);
    if ((size_t)n >= out_size)
        return -1;
    memcpy(out, text, (size_t)n + 1);
    return 0;
}
