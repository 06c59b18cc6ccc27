// The port-opening job (UPnP IGD, then NAT-PMP, then STUN) and the reachability probe.
#include "net/link/vnet_address.h"
#include "net/link/vnet_host_relay.h"
#include "net/link/vnet_platform.h"
#include "net/link/vnet_public_hosts.h"
#include "net/link/vnet_stun.h"
#include "platform/pl_env.h"
#include "platform/pl_netif.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

// Drives a host's port-opening job as a state machine held in one heap object, and runs the
// guest's side of the reachability check. Opening binds the hosting socket first, then starts a
// phase; each pump drains that socket and advances the current phase by at most what has already
// arrived. A phase that fails starts the next method itself, so control falls through the methods
// until hp_finish fills the report. The hosting socket stays open after that, because probes are
// answered on it. Removing a router mapping needs fields the job collected on the way, so it has
// to happen before the job is freed.
constexpr uint16_t k_natpmp_port = 5351;
constexpr uint32_t k_ssdp_group = 0xEFFFFFFAu; // 239.255.255.250
constexpr uint16_t k_ssdp_port = 1900;
constexpr int k_http_timeout_ms = 4000;
// Each HTTP phase gets a fresh deadline of this length. With three of them after discovery, UPnP
// can take about 2500 + 3 * 4500 = 16000 ms before NAT-PMP gets its turn.
constexpr uint64_t k_http_phase_ms = 4500;
constexpr uint64_t k_ssdp_phase_ms = 2500;
constexpr uint64_t k_natpmp_phase_ms = 800;
constexpr uint64_t k_stun_interval_ms = 500;
constexpr int k_stun_requests = 3;
// The NAT-PMP request uses this value, while hp_add_mapping spells the same 7200 as text; change
// both together.
constexpr uint32_t k_lease_s = 7200;

// The texts containing %u are used as printf formats with one unsigned port. k_msg_none and
// k_msg_env are passed on as finished text, so a conversion added to them would be shown
// literally.
const char k_msg_opening[] = "Opening UDP port %u...";
const char k_msg_upnp[] = "Your router forwards UDP port %u (UPnP).";
const char k_msg_natpmp[] = "Your router forwards UDP port %u (NAT-PMP).";
const char k_msg_stun[] = "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to "
                          "this machine; otherwise the lobby server relays the match.";
const char k_msg_none[] = "Could not find a public address for this machine: the lobby server will relay the match.";
const char k_msg_env[] = "Advertising VNET_HOST_RELAY_ENDPOINT (test override).";

// Reads big-endian, the byte order of NAT-PMP fields: bytes 0x1E 0x61 give 7777.
uint16_t rd16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }

// Takes the first octet from the top byte, the same layout as k_ssdp_group, so 0x0A000001 prints
// as 10.0.0.1.
void dotted(uint32_t a, char *out, size_t size)
{
    snprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

vnet_socket udp_create_nonblocking(void)
{
    vnet_socket s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s))
        return VNET_SOCKET_NONE;
    // Port 0 lets the system pick a free local port. These sockets only ask questions, so their
    // own port does not matter. Callers test the result with vnet_os_socket_valid, which covers a
    // failed bind as well as a failed create.
    vnet_sockaddr any = vnet_sockaddr_ipv4(0, 0);
    if (vnet_os_bind(s, &any) != 0 || vnet_os_set_nonblocking(s) != 0)
        vnet_os_socket_destroy(&s);
    return s;
}

// Keeps the number that vnet_host_port_pump switches on and the text shown in the report in step.
// Several phases share one text: all four UPnP phases report "upnp".
void set_phase(vnet_host_port *j, int phase, const char *name)
{
    j->phase = phase;
    snprintf(j->report.phase, sizeof j->report.phase, "%s", name);
}

// The single exit of the job, for success and failure alike. The message is copied as it is, so
// the caller formats the port into it first. The helper sockets and the HTTP request are closed
// here, but game_sock is left open on purpose: closing it would give up the bound port and stop
// the answers to guests' probes.
void hp_finish(vnet_host_port *j, const char *endpoint, const char *method, const char *message)
{
    // An endpoint longer than the report's field is cut (it never is: "address:port").
    size_t n = endpoint ? strnlen(endpoint, sizeof j->report.endpoint - 1) : 0;
    if (n)
        memcpy(j->report.endpoint, endpoint, n);
    j->report.endpoint[n] = 0;
    snprintf(j->report.method, sizeof j->report.method, "%s", method);
    snprintf(j->report.message, sizeof j->report.message, "%s", message);
    set_phase(j, VNET_HP_DONE, "done");
    j->report.done = 1;
    vnet_os_socket_destroy(&j->ssdp_sock);
    vnet_os_socket_destroy(&j->natpmp_sock);
    http_reset(&j->http);
}

void hp_finish_none(vnet_host_port *j) { hp_finish(j, "", "", k_msg_none); }

void hp_begin_stun(vnet_host_port *j)
{
    set_phase(j, VNET_HP_STUN, "stun");
    j->stun_sent = 0;
    // Zero makes the first request due on the very next pump.
    j->stun_next_send = 0;
    char host[128];
    uint16_t port = 0;
    // Everything STUN needs is prepared here, including the blocking name lookup. No server text,
    // a bad port, an unresolved name or missing random bytes all end the job without an endpoint,
    // since no method is left to try.
    if (!j->stun_text[0] || vnet_os_parse_hostport(j->stun_text, host, sizeof host, &port) != 0 || port == 0 ||
        !host[0] || vnet_os_resolve_sockaddr(host, port, &j->stun_server) != 0 ||
        vnet_sockaddr_host(&j->stun_server) == 0 || vnet_os_random_bytes(j->stun_txid, sizeof j->stun_txid) != 0) {
        hp_finish_none(j);
    }
}

void hp_begin_natpmp(vnet_host_port *j)
{
    // The UPnP phases arrive here from any point of failure, so whatever they still hold is closed
    // first. Both calls also run when discovery never got a socket.
    vnet_os_socket_destroy(&j->ssdp_sock);
    http_reset(&j->http);
    if (!j->router_allowed || !vnet_hr_default_gateway(j->gateway, sizeof j->gateway) ||
        vnet_os_resolve_sockaddr(j->gateway, k_natpmp_port, &j->gateway_addr) != 0) {
        hp_begin_stun(j);
        return;
    }
    j->natpmp_sock = udp_create_nonblocking();
    // Version 0 and opcode 0 ask the gateway for its public address. The mapping is requested only
    // after that answer, because a mapping reply carries a port but no address.
    const uint8_t request[2] = {0, 0};
    if (!vnet_os_socket_valid(j->natpmp_sock) ||
        vnet_os_sendto(j->natpmp_sock, request, sizeof request, &j->gateway_addr) != 2) {
        vnet_os_socket_destroy(&j->natpmp_sock);
        hp_begin_stun(j);
        return;
    }
    set_phase(j, VNET_HP_NATPMP_ADDRESS, "nat-pmp");
    j->deadline = vnet_os_monotonic_ms() + k_natpmp_phase_ms;
}

void hp_begin_upnp(vnet_host_port *j)
{
    if (!j->router_allowed) {
        hp_begin_stun(j);
        return;
    }
    j->ssdp_sock = udp_create_nonblocking();
    if (!vnet_os_socket_valid(j->ssdp_sock)) {
        hp_begin_natpmp(j);
        return;
    }
    vnet_sockaddr group = vnet_sockaddr_ipv4(k_ssdp_group, k_ssdp_port);
    static const char *const targets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                          "urn:schemas-upnp-org:service:WANIPConnection:1"};
    // Both searches go out on one socket, since a router may answer for the device or for the
    // service. Send results are ignored: if nothing gets out, no answer comes and the phase
    // deadline moves the job on.
    for (const char *st : targets) {
        char msg[320];
        int n = snprintf(msg, sizeof msg,
                         "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
                         "2\r\nST: %s\r\n\r\n",
                         st);
        if (n > 0 && (size_t)n < sizeof msg)
            vnet_os_sendto(j->ssdp_sock, msg, (size_t)n, &group);
    }
    set_phase(j, VNET_HP_SSDP, "upnp");
    j->deadline = vnet_os_monotonic_ms() + k_ssdp_phase_ms;
}

void hp_pump_upnp_discover(vnet_host_port *j)
{
    // Reads until a datagram with a LOCATION turns up or the queue is empty. The deadline is
    // looked at only once nothing is left to read, so an answer already queued is still used after
    // the time is up. An error other than would-block ends the phase at once.
    for (;;) {
        char buf[2048];
        vnet_sockaddr from{};
        int would_block = 0;
        // One byte is held back so that the terminator written at buf[n] stays inside the buffer,
        // even for a datagram of 2047 bytes.
        int n = vnet_os_recvfrom(j->ssdp_sock, buf, sizeof buf - 1, &from, &would_block);
        if (n < 0) {
            if (vnet_os_monotonic_ms() >= j->deadline || !would_block)
                hp_begin_natpmp(j);
            return;
        }
        buf[n] = 0;
        char location[512];
        if (!vnet_hr_ssdp_location(buf, location, sizeof location))
            continue;
        // The description is fetched only from the private address that answered, so that no
        // host on the network can point the request at another address.
        uint32_t source = vnet_sockaddr_host(&from);
        // The first answer with a LOCATION decides: discovery stops here, and if that answer fails
        // the checks below the job goes to NAT-PMP instead of waiting for another router.
        vnet_os_socket_destroy(&j->ssdp_sock);
        if (vnet_ipv4_address_class(source) != VNET_ADDR_CLASS_PRIVATE || !vnet_hr_url_host_is(location, source)) {
            hp_begin_natpmp(j);
            return;
        }
        j->ssdp_from = from;
        snprintf(j->location, sizeof j->location, "%s", location);
        if (http_begin(&j->http, j->location, nullptr, nullptr, k_http_timeout_ms) != 0) {
            hp_begin_natpmp(j);
            return;
        }
        set_phase(j, VNET_HP_DESCRIPTION, "upnp");
        j->deadline = vnet_os_monotonic_ms() + k_http_phase_ms;
        return;
    }
}

// Starts one SOAP request on the job's shared HTTP object and returns 0 once it is under way; the
// reply is picked up by later calls of hp_pump_upnp_http. The limit is the largest body this
// action may have, and it must not exceed the local buffer. Text that would not fit is refused,
// never sent cut short.
int hp_soap(vnet_host_port *j, const char *action, const char *const *pairs, int count, size_t limit)
{
    char body[2048];
    char soap_action[256];
    if (limit > sizeof body || !vnet_hr_soap_body(j->service_type, action, pairs, count, body, limit))
        return -1;
    int n = snprintf(soap_action, sizeof soap_action, "%s#%s", j->service_type, action);
    if (n < 0 || (size_t)n >= sizeof soap_action)
        return -1;
    return http_begin(&j->http, j->control_url, soap_action, body, k_http_timeout_ms);
}

int hp_add_mapping(vnet_host_port *j)
{
    char port[8];
    snprintf(port, sizeof port, "%u", (unsigned)j->report.port);
    // External and internal port are the same, which is why the UPnP endpoint and mapped_port can
    // both be taken from report.port. The count passed below is in name/value pairs, so 16 strings
    // make 8.
    const char *pairs[] = {"NewRemoteHost",
                           "",
                           "NewExternalPort",
                           port,
                           "NewProtocol",
                           "UDP",
                           "NewInternalPort",
                           port,
                           "NewInternalClient",
                           j->internal_client,
                           "NewEnabled",
                           "1",
                           "NewPortMappingDescription",
                           "Tavel netplay host",
                           "NewLeaseDuration",
                           "7200"};
    return hp_soap(j, "AddPortMapping", pairs, 8, 2048);
}

void hp_pump_upnp_http(vnet_host_port *j)
{
    http_step(&j->http);
    // The range test relies on the in-progress states being consecutive in their enum. The overall
    // phase deadline applies only while a request is in progress; a finished reply is processed
    // even if it came late.
    if (j->http.state >= VNET_HTTP_CONNECTING && j->http.state <= VNET_HTTP_RECEIVING) {
        if (vnet_os_monotonic_ms() >= j->deadline)
            hp_begin_natpmp(j);
        return;
    }
    if (j->http.state != VNET_HTTP_DONE || j->http.status != 200) {
        hp_begin_natpmp(j);
        return;
    }
    // The body lies inside j->http, which the next hp_soap call reuses. Each branch therefore
    // takes what it needs from the reply before starting another request.
    const char *body = j->http.response + j->http.header_len;
    uint64_t now = vnet_os_monotonic_ms();
    if (j->phase == VNET_HP_DESCRIPTION) {
        char host[128], path[512];
        uint16_t port = 0;
        uint32_t router = vnet_sockaddr_host(&j->ssdp_from);
        uint32_t local = 0;
        // The control URL comes from the router's own document, so it has to name the same address
        // that answered the search. The local address the system would use to reach that router
        // becomes the client the port is forwarded to, which matters on a machine with several
        // interfaces.
        if (!vnet_hr_igd_control_url(body, j->location, j->control_url, sizeof j->control_url, j->service_type,
                                     sizeof j->service_type) ||
            !vnet_hr_url_host_is(j->control_url, router) ||
            !url_parts(j->control_url, host, sizeof host, &port, path, sizeof path) ||
            vnet_os_route_source(router, 9, &local) != 0) {
            j->control_url[0] = 0;
            hp_begin_natpmp(j);
            return;
        }
        dotted(local, j->internal_client, sizeof j->internal_client);
        if (hp_add_mapping(j) != 0) {
            hp_begin_natpmp(j);
            return;
        }
        set_phase(j, VNET_HP_ADD_MAPPING, "upnp");
        j->deadline = now + k_http_phase_ms;
    } else if (j->phase == VNET_HP_ADD_MAPPING) {
        // Recorded before the next request is started. If the address query then fails and another
        // method takes over, vnet_host_port_unmap_release still knows that a mapping exists and
        // can delete it.
        j->mapped_port = j->report.port;
        if (hp_soap(j, "GetExternalIPAddress", nullptr, 0, 1024) != 0) {
            hp_begin_natpmp(j);
            return;
        }
        set_phase(j, VNET_HP_EXTERNAL_ADDRESS, "upnp");
        j->deadline = now + k_http_phase_ms;
    } else if (j->phase == VNET_HP_EXTERNAL_ADDRESS) {
        char address[64];
        // A mapping without a usable public address is no help to guests, so a missing, empty or
        // all-zero address sends the job on to NAT-PMP.
        if (!vnet_hr_xml_text(body, "NewExternalIPAddress", address, sizeof address) || !address[0] ||
            strcmp(address, "0.0.0.0") == 0) {
            hp_begin_natpmp(j);
            return;
        }
        char endpoint[96], message[200];
        snprintf(endpoint, sizeof endpoint, "%s:%u", address, (unsigned)j->report.port);
        snprintf(message, sizeof message, k_msg_upnp, (unsigned)j->report.port);
        hp_finish(j, endpoint, "upnp", message);
    }
}

void hp_pump_natpmp(vnet_host_port *j)
{
    // Handles both NAT-PMP phases. After the address answer it sends the mapping request, sets a
    // new 800 ms deadline and keeps reading, so the two exchanges can even complete within one
    // pump.
    for (;;) {
        uint8_t buf[64];
        vnet_sockaddr from{};
        int would_block = 0;
        int n = vnet_os_recvfrom(j->natpmp_sock, buf, sizeof buf, &from, &would_block);
        if (n < 0) {
            if (vnet_os_monotonic_ms() >= j->deadline || !would_block) {
                vnet_os_socket_destroy(&j->natpmp_sock);
                hp_begin_stun(j);
            }
            return;
        }
        if (!vnet_sockaddr_equal(&from, &j->gateway_addr))
            continue; // only the gateway's NAT-PMP port speaks for the gateway
        if (j->phase == VNET_HP_NATPMP_ADDRESS) {
            if (!vnet_hr_natpmp_parse_address(buf, (size_t)n, j->natpmp_public, sizeof j->natpmp_public))
                continue;
            uint8_t req[12];
            vnet_hr_natpmp_mapping_request(req, j->report.port, j->report.port, k_lease_s);
            if (vnet_os_sendto(j->natpmp_sock, req, sizeof req, &j->gateway_addr) != (int)sizeof req) {
                vnet_os_socket_destroy(&j->natpmp_sock);
                hp_begin_stun(j);
                return;
            }
            set_phase(j, VNET_HP_NATPMP_MAPPING, "nat-pmp");
            j->deadline = vnet_os_monotonic_ms() + k_natpmp_phase_ms;
            continue;
        }
        uint16_t ext = 0, code = 0xFFFF;
        if (!vnet_hr_natpmp_parse_mapping(buf, (size_t)n, &ext, &code) || code != 0 || ext == 0) {
            vnet_os_socket_destroy(&j->natpmp_sock);
            hp_begin_stun(j);
            return;
        }
        // The gateway may grant another external port than the one asked for. If 7777 was
        // requested and 40001 granted, guests must be given 40001, while report.port stays 7777 as
        // the local port.
        j->mapped_port = ext;
        // Selects the NAT-PMP way of removing the mapping in vnet_host_port_unmap_release, even
        // when a control URL is left over from UPnP.
        j->mapped_by_natpmp = 1;
        char endpoint[96], message[200];
        snprintf(endpoint, sizeof endpoint, "%s:%u", j->natpmp_public, (unsigned)ext);
        snprintf(message, sizeof message, k_msg_natpmp, (unsigned)ext);
        hp_finish(j, endpoint, "nat-pmp", message);
        return;
    }
}

// Only sends and gives up; replies are read by hp_drain_game. Requests go out at about 0, 500 and
// 1000 ms, and the call due at 1500 ms ends the job without an endpoint, so the last request also
// gets its full interval.
void hp_pump_stun(vnet_host_port *j)
{
    uint64_t now = vnet_os_monotonic_ms();
    if (now < j->stun_next_send)
        return;
    if (j->stun_sent >= k_stun_requests) {
        hp_finish_none(j);
        return;
    }
    uint8_t req[20];
    vnet_stun_binding_request(j->stun_txid, req);
    // Sent from the hosting socket, not a helper socket: the server reports the public address and
    // port of the socket it hears from, and only the hosting port's are of use to guests.
    vnet_os_sendto(j->game_sock, req, sizeof req, &j->stun_server);
    j->stun_sent++;
    j->stun_next_send = now + k_stun_interval_ms;
}

void hp_drain_game(vnet_host_port *j)
{
    // The bound keeps one pump finite when datagrams arrive as fast as they are read. The rest
    // wait for the next pump.
    for (int guard = 0; guard < 4096; guard++) {
        uint8_t buf[1500];
        vnet_sockaddr from{};
        int would_block = 0;
        int n = vnet_os_recvfrom(j->game_sock, buf, sizeof buf, &from, &would_block);
        if (n < 0)
            return;
        if (n > 17 && memcmp(buf, "TAVEL_HOSTPROBE1", 16) == 0 && buf[16] == ' ') {
            // The answer is the 21-byte acknowledgement prefix followed by whatever came after the
            // probe's 17-byte prefix, hence n + 4 bytes. A 27-byte probe gets a 31-byte answer.
            // Probes whose answer would exceed 255 bytes are dropped, which keeps the copy inside
            // the buffer.
            if ((size_t)n + 4 <= 255) {
                uint8_t answer[256];
                memcpy(answer, VNET_HOSTPROBE_ACK, 21);
                memcpy(answer + 21, buf + 17, (size_t)n - 17);
                vnet_os_sendto(j->game_sock, answer, (size_t)n + 4, &from);
            }
            continue;
        }
        if (j->phase != VNET_HP_STUN || !vnet_sockaddr_equal(&from, &j->stun_server))
            continue; // only the STUN server we asked may answer for it
        uint32_t a = 0;
        uint16_t p = 0;
        // The transaction id ties the reply to this job's requests. Anything that does not parse
        // is skipped and reading goes on.
        if (vnet_stun_parse_binding_response_ex(buf, (size_t)n, j->stun_txid, &a, &p) != 0 || p == 0)
            continue;
        char endpoint[32], message[200];
        snprintf(endpoint, sizeof endpoint, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
                 (unsigned)p);
        snprintf(message, sizeof message, k_msg_stun, (unsigned)j->report.port);
        // The loop continues after finishing, so probes still queued are answered. The phase is
        // now done, so a second STUN reply is ignored.
        hp_finish(j, endpoint, "stun", message);
    }
}

void hp_free(vnet_host_port *j)
{
    if (!j)
        return;
    vnet_os_socket_destroy(&j->game_sock);
    vnet_os_socket_destroy(&j->ssdp_sock);
    vnet_os_socket_destroy(&j->natpmp_sock);
    http_free(&j->http);
    free(j);
}

} // namespace

int vnet_host_port_open(vnet_host_port **out, uint16_t start_port, const char *stun_server, int allow_router)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (vnet_os_startup() != 0)
        return -1;
    vnet_host_port *j = (vnet_host_port *)calloc(1, sizeof *j);
    if (!j)
        return -1;
    // The zeroed memory is not enough here, because 0 can be a valid descriptor. Without these
    // values, freeing a job early could close a socket it never opened.
    j->game_sock = j->ssdp_sock = j->natpmp_sock = j->http.sock = VNET_SOCKET_NONE;
    int first = start_port ? start_port : 7777;
    int last = start_port ? start_port : 7808;
    // The counter is an int so that start_port 65535 ends the loop: a 16-bit counter would wrap to
    // 0 and never pass last.
    for (int port = first; port <= last && !vnet_os_socket_valid(j->game_sock); port++) {
        vnet_socket s = vnet_os_socket_create_dgram();
        vnet_sockaddr a = vnet_sockaddr_ipv4(0, (uint16_t)port);
        if (vnet_os_socket_valid(s) && vnet_os_bind(s, &a) == 0 && vnet_os_set_nonblocking(s) == 0) {
            j->game_sock = s;
            j->report.port = (uint16_t)port;
        } else {
            vnet_os_socket_destroy(&s);
        }
    }
    if (!vnet_os_socket_valid(j->game_sock)) {
        hp_free(j);
        return -2;
    }
    char no_router[2];
    j->router_allowed = allow_router && !(pl_env_lookup("VNET_HOST_RELAY_NO_ROUTER", no_router, sizeof no_router) > 0 &&
                                          no_router[0] == '1');
    if (stun_server && stun_server[0])
        snprintf(j->stun_text, sizeof j->stun_text, "%s", stun_server);
    else if (vnet_public_stun_host()[0])
        snprintf(j->stun_text, sizeof j->stun_text, "%s:%u", vnet_public_stun_host(), (unsigned)VNET_STUN_DEFAULT_PORT);
    snprintf(j->report.message, sizeof j->report.message, k_msg_opening, (unsigned)j->report.port);
    char env[256];
    if (pl_env_lookup("VNET_HOST_RELAY_ENDPOINT", env, sizeof env) > 0)
        hp_finish(j, env, "env", k_msg_env);
    else
        hp_begin_upnp(j);
    *out = j;
    return 0;
}

void vnet_host_port_pump(vnet_host_port *j)
{
    if (!j)
        return;
    // Draining comes first so that a STUN reply already received is used before hp_pump_stun can
    // give up. It runs in every phase, including done, so guests are answered for as long as the
    // job is pumped.
    hp_drain_game(j);
    switch (j->phase) {
    case VNET_HP_SSDP:
        hp_pump_upnp_discover(j);
        break;
    case VNET_HP_DESCRIPTION:
    case VNET_HP_ADD_MAPPING:
    case VNET_HP_EXTERNAL_ADDRESS:
        hp_pump_upnp_http(j);
        break;
    case VNET_HP_NATPMP_ADDRESS:
    case VNET_HP_NATPMP_MAPPING:
        hp_pump_natpmp(j);
        break;
    case VNET_HP_STUN:
        hp_pump_stun(j);
        break;
    default:
        break;
    }
}

void vnet_host_port_status(const vnet_host_port *j, vnet_host_port_report *out)
{
    if (!out)
        return;
    if (!j)
        memset(out, 0, sizeof *out);
    else
        *out = j->report;
}

void vnet_host_port_release(vnet_host_port **j)
{
    if (!j)
        return;
    hp_free(*j);
    *j = nullptr;
}

void vnet_host_port_unmap_release(vnet_host_relay *relay)
{
    if (!relay || !relay->job)
        return;
    vnet_host_port *j = relay->job;
    if (j->mapped_port && j->control_url[0] && !j->mapped_by_natpmp) {
        char port[8];
        snprintf(port, sizeof port, "%u", (unsigned)j->mapped_port);
        const char *pairs[] = {"NewRemoteHost", "", "NewExternalPort", port, "NewProtocol", "UDP"};
        char body[1024], action[256];
        snprintf(action, sizeof action, "%s#DeletePortMapping", j->service_type);
        // The service type and control URL stored during discovery are reused. The caller is
        // blocked while this runs, for at most about 600 ms, and the job is freed below whether or
        // not the router replied.
        if (vnet_hr_soap_body(j->service_type, "DeletePortMapping", pairs, 3, body, sizeof body) &&
            http_begin(&j->http, j->control_url, action, body, 600) == 0) {
            uint64_t start = vnet_os_monotonic_ms();
            while (j->http.state >= VNET_HTTP_CONNECTING && j->http.state <= VNET_HTTP_RECEIVING &&
                   vnet_os_monotonic_ms() - start < 600) {
                http_step(&j->http);
                if (j->http.state >= VNET_HTTP_CONNECTING && j->http.state <= VNET_HTTP_RECEIVING)
                    vnet_os_sleep_micros(10000);
            }
        }
    } else if (j->mapped_by_natpmp && j->gateway[0] && j->mapped_port) {
        // A fresh socket is needed because hp_finish closed the job's own.
        vnet_socket s = udp_create_nonblocking();
        if (vnet_os_socket_valid(s)) {
            uint8_t req[12];
            // Lifetime 0 with external port 0 asks the gateway to delete the mapping for this
            // internal port. The request is sent once and no reply is awaited.
            vnet_hr_natpmp_mapping_request(req, j->report.port, 0, 0);
            vnet_os_sendto(s, req, sizeof req, &j->gateway_addr);
            vnet_os_socket_destroy(&s);
        }
    }
    vnet_host_port_release(&relay->job);
}

// ---- Reachability probe ----

int vnet_host_probe_open(vnet_host_probe **out, const char *endpoint, int max_probes)
{
    if (!out)
        return -1;
    *out = nullptr;
    char host[128];
    uint16_t port = 0;
    if (!endpoint || vnet_os_parse_hostport(endpoint, host, sizeof host, &port) != 0 || port == 0)
        return -1;
    vnet_sockaddr target{};
    if (vnet_os_resolve_sockaddr(host, port, &target) != 0)
        return -1;
    // The nonce ties answers to this probe, so a late answer meant for an earlier one does not
    // count.
    uint32_t nonce = 0;
    if (vnet_os_random_bytes(&nonce, sizeof nonce) != 0)
        return -1;
    vnet_host_probe *p = (vnet_host_probe *)calloc(1, sizeof *p);
    if (!p)
        return -1;
    p->sock = udp_create_nonblocking();
    if (!vnet_os_socket_valid(p->sock)) {
        free(p);
        return -1;
    }
    p->target = target;
    // For nonce 123 the probe is 17 + 3 = 20 bytes and the expected answer 21 + 3 = 24, matching
    // the n + 4 that hp_drain_game sends back.
    p->probe_len = snprintf(p->probe, sizeof p->probe, "%s%u", VNET_HOSTPROBE_PREFIX, nonce);
    p->answer_len = snprintf(p->answer, sizeof p->answer, "%s%u", VNET_HOSTPROBE_ACK, nonce);
    p->max_probes = max_probes > 0 ? max_probes : 6;
    p->next_send = 0;
    *out = p;
    return 0;
}

int vnet_host_probe_pump(vnet_host_probe *p)
{
    if (!p)
        return -1;
    // Answers are read before the send and give-up checks, so one that arrived in time counts even
    // if this call is late. The sender's address is not compared; the exact text with the nonce is
    // what identifies an answer.
    for (int guard = 0; guard < 1024; guard++) {
        char buf[256];
        int would_block = 0;
        int n = vnet_os_recvfrom(p->sock, buf, sizeof buf, nullptr, &would_block);
        if (n < 0)
            break;
        if (n == p->answer_len && memcmp(buf, p->answer, (size_t)n) == 0)
            return 1;
    }
    uint64_t now = vnet_os_monotonic_ms();
    if (now < p->next_send)
        return 0;
    // Reached only 400 ms after the last send. With 6 probes the sends fall at about 0 to 2000 ms
    // and the probe gives up at about 2400 ms. The caller closes it in either outcome.
    if (p->sent >= p->max_probes)
        return -1;
    vnet_os_sendto(p->sock, p->probe, (size_t)p->probe_len, &p->target);
    p->sent++;
    p->next_send = now + 400;
    return 0;
}

void vnet_host_probe_close(vnet_host_probe **p)
{
    if (!p || !*p)
        return;
    vnet_os_socket_destroy(&(*p)->sock);
    free(*p);
    *p = nullptr;
}

// ---- NAT-PMP and the route table ----

void vnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime_s)
{
    if (!out)
        return;
    out[0] = 0;
    // Opcode 1 maps UDP. The fields that follow are big-endian: port 7777 becomes 0x1E 0x61, and a
    // lifetime of 7200 becomes 0x00 0x00 0x1C 0x20.
    out[1] = 1;
    out[2] = 0;
    out[3] = 0;
    out[4] = (uint8_t)(internal_port >> 8);
    out[5] = (uint8_t)internal_port;
    out[6] = (uint8_t)(external_port >> 8);
    out[7] = (uint8_t)external_port;
    out[8] = (uint8_t)(lifetime_s >> 24);
    out[9] = (uint8_t)(lifetime_s >> 16);
    out[10] = (uint8_t)(lifetime_s >> 8);
    out[11] = (uint8_t)lifetime_s;
}

int vnet_hr_natpmp_parse_mapping(const uint8_t *data, size_t length, uint16_t *external_port, uint16_t *result_code)
{
    // An answer carries the request's opcode plus 128, so 129 belongs to the UDP mapping request.
    // A refusal also returns 1 here; the caller has to look at the result code.
    if (!data || length < 16 || data[0] != 0 || data[1] != 129)
        return 0;
    if (result_code)
        *result_code = rd16(data + 2);
    if (external_port)
        *external_port = rd16(data + 10);
    return 1;
}

int vnet_hr_natpmp_parse_address(const uint8_t *data, size_t length, char *out, size_t size)
{
    if (!data || length < 12 || data[0] != 0 || data[1] != 128 || rd16(data + 2) != 0 || !out || size == 0)
        return 0;
    snprintf(out, size, "%u.%u.%u.%u", data[8], data[9], data[10], data[11]);
    return 1;
}

int vnet_hr_gateway_from_route(const char *text, char *out, size_t size)
{
    if (!text || !out || size == 0)
        return 0;
    const char *line = strchr(text, '\n'); // the header line
    while (line) {
        line++;
        const char *eol = strchr(line, '\n');
        char row[512];
        size_t len = eol ? (size_t)(eol - line) : strlen(line);
        if (len >= sizeof row)
            len = sizeof row - 1;
        memcpy(row, line, len);
        row[len] = 0;
        char iface[64], dest[16], gw[16];
        // The default route is the row whose destination is all zeros and whose gateway is not.
        // The first such row wins, and rows that do not have this shape are passed over.
        if (sscanf(row, "%63s %15s %15s", iface, dest, gw) == 3 && strlen(dest) == 8 && strlen(gw) == 8 &&
            strcmp(dest, "00000000") == 0 && strcmp(gw, "00000000") != 0) {
            char *end = nullptr;
            unsigned long v = strtoul(gw, &end, 16);
            if (end && *end == 0) {
                // The hex text has the first octet in its lowest byte, so the bytes are printed
                // from the low end: "0100000A" gives 10 first and 1 last.
                int n = snprintf(out, size, "%lu.%lu.%lu.%lu", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                                 (v >> 24) & 0xFF);
                return n > 0 && (size_t)n < size;
            }
        }
        line = eol;
    }
    return 0;
}

int vnet_hr_default_gateway(char *out, size_t size)
{
    std::vector<char> table(16384);
    if (pl_ipv4_route_table_text(table.data(), table.size()) < 0)
        return 0;
    return vnet_hr_gateway_from_route(table.data(), out, size);
}
