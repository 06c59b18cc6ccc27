// Reachability of a room's host: the port-opening job (UPnP IGD, then NAT-PMP, then STUN)
// with its reachability-probe answers, the guest's reachability probe, and the host relay
// that advertises the host's public endpoint to the lobby and reports a guest's path.
//
// Everything is non-blocking and stepped on the main thread, except the name lookups at
// the start of the STUN phase and of a probe, and the router mapping removal (up to 600 ms).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/link/vnet_host_relay_internal.h"
#include "net/link/vnet_platform.h"

// Wire texts of the reachability probe.
#define VNET_HOSTPROBE_PREFIX "TAVEL_HOSTPROBE1 "
#define VNET_HOSTPROBE_ACK "TAVEL_HOSTPROBE1_ACK "

// Phases of the port-opening job.
enum {
    VNET_HP_SSDP = 0,
    VNET_HP_DESCRIPTION = 1,
    VNET_HP_ADD_MAPPING = 2,
    VNET_HP_EXTERNAL_ADDRESS = 3,
    VNET_HP_NATPMP_ADDRESS = 4,
    VNET_HP_NATPMP_MAPPING = 5,
    VNET_HP_STUN = 6,
    VNET_HP_DONE = 7,
};

// What the job has found, copied out whole.
struct vnet_host_port_report {
    int32_t done;      // 1 once finished, whatever the outcome
    char endpoint[64]; // public "a.b.c.d:port"; empty when none was found
    char method[12];   // "env", "upnp", "nat-pmp", "stun" or empty
    char phase[32];    // "upnp", "nat-pmp", "stun", "done"; empty before the first phase
    char message[200]; // the sentence shown to the host
    uint16_t port;     // local hosting port
};

// The port-opening job (owned by its creator).
struct vnet_host_port {
    vnet_socket game_sock;   // hosting socket, 0.0.0.0:port, kept until freed
    vnet_socket ssdp_sock;   // during phase 0
    vnet_socket natpmp_sock; // during phases 4 and 5
    vnet_http_request http;
    int32_t phase;
    int32_t router_allowed;
    uint64_t deadline;       // monotonic ms
    uint64_t stun_next_send; // ms
    int32_t stun_sent;
    uint8_t stun_txid[12];
    vnet_sockaddr stun_server;
    char stun_text[128];
    char location[512];
    char control_url[512];
    char service_type[96];
    char internal_client[48];
    char gateway[48];
    char natpmp_public[48];
    vnet_sockaddr gateway_addr; // port 5351
    vnet_sockaddr ssdp_from;    // source of the SSDP answer whose LOCATION is being fetched
    uint16_t mapped_port;       // 0 = no mapping made
    int32_t mapped_by_natpmp;
    vnet_host_port_report report;
};

// The guest's reachability probe.
struct vnet_host_probe {
    vnet_socket sock;
    vnet_sockaddr target;
    char probe[96];
    char answer[112];
    int32_t probe_len;
    int32_t answer_len;
    int32_t sent;
    int32_t max_probes;
    uint64_t next_send; // ms
};

// Opens the job: binds the hosting port (start_port nonzero: only that one; 0: 7777..7808)
// and starts the first phase. stun_server "host:port" or null (the built-in default, none in
// test builds). 0 and a running job; -1 bad argument or no memory; -2 no port could be bound.
// VNET_HOST_RELAY_ENDPOINT set finishes at once ("env"); VNET_HOST_RELAY_NO_ROUTER beginning
// "1" skips UPnP and NAT-PMP.
int vnet_host_port_open(vnet_host_port **out, uint16_t start_port, const char *stun_server, int allow_router);
// One step: answers probes on the hosting socket, then steps the current phase.
void vnet_host_port_pump(vnet_host_port *job);
// Copies the report; null job: all zero.
void vnet_host_port_status(const vnet_host_port *job, vnet_host_port_report *out);
// Closes every socket and frees the job (the router mapping stays); nulls *job.
void vnet_host_port_release(vnet_host_port **job);

// Opens a probe towards "host:port" (max_probes <= 0: 6). 0 / -1.
int vnet_host_probe_open(vnet_host_probe **out, const char *endpoint, int max_probes);
// 1 answered, 0 still waiting, -1 gave up (or no probe).
int vnet_host_probe_pump(vnet_host_probe *probe);
// Closes and frees; nulls *probe.
void vnet_host_probe_close(vnet_host_probe **probe);

// NAT-PMP (RFC 6886) layouts. The request is 12 bytes.
void vnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime_s);
// Mapping answer (>= 16 bytes, version 0, opcode 129): 1 with the external port and result code.
int vnet_hr_natpmp_parse_mapping(const uint8_t *data, size_t length, uint16_t *external_port, uint16_t *result_code);
// Address answer (>= 12 bytes, version 0, opcode 128, result 0): 1 with the dotted address.
int vnet_hr_natpmp_parse_address(const uint8_t *data, size_t length, char *out, size_t size);
// The default gateway from the system's route table, dotted. 1 / 0.
int vnet_hr_default_gateway(char *out, size_t size);
// The default gateway from route-file text (see pl_ipv4_route_table_text). 1 / 0.
int vnet_hr_gateway_from_route(const char *text, char *out, size_t size);

// UPnP gateway client pieces.
// The LOCATION header of an SSDP answer. 1 when found and non-empty.
int vnet_hr_ssdp_location(const char *answer, char *out, size_t size);
// Text of the first element with that local name (optionally namespace-prefixed). 1 found.
int vnet_hr_xml_text(const char *xml, const char *name, char *out, size_t size);
// url made absolute against base. 1 (0 for null arguments).
int vnet_hr_absolute_url(const char *url, const char *base, char *out, size_t size);
// The wanted WAN service's control URL (absolute) and type from a device description. 1 found.
int vnet_hr_igd_control_url(const char *description, const char *base_url, char *control, size_t control_size,
                            char *service, size_t service_size);
// SOAP body for action with name/value pairs (pairs[2*i], pairs[2*i+1]). 1 when it fits.
int vnet_hr_soap_body(const char *service_type, const char *action, const char *const *pairs, int pair_count, char *out,
                      size_t size);
// Status code and body of a response. 1 for an HTTP response.
int vnet_hr_http_split(const char *response, size_t length, int *status, const char **body, size_t *body_len);
// 1 when the URL names an http:// host that is exactly the dotted address given.
int vnet_hr_url_host_is(const char *url, uint32_t address);

// ---- Host relay ----

typedef int (*vnet_host_relay_send_fn)(const char *json, void *user); // 0 = the lobby took it

struct vnet_host_relay_input {
    int32_t active;
    int32_t host;
    uint16_t port;
    const char *probe_target; // guest: the host endpoint announced by the server
    const char *stun_server;  // null or empty: default
    vnet_host_relay_send_fn send;
    void *user;
};

struct vnet_host_relay_report {
    int32_t mode; // 0 idle, 1 host, 2 guest
    vnet_host_port_report port_status;
    char last_advertised[64];
    int32_t probe_running;
    char probe_target[64];
    char last_path_report[8];
    int32_t path_reports_sent;
};

struct vnet_host_relay {
    vnet_host_port *job;
    vnet_host_probe *probe;
    uint64_t next_port_attempt; // ms
    uint64_t next_probe;        // ms
    int32_t mode;
    vnet_host_port_report port_status;
    char last_advertised[64];
    int32_t probe_running;
    char probe_target[64];
    char last_path_report[8];
    int32_t path_reports_sent;
};

// A zeroed relay, or null.
vnet_host_relay *vnet_host_relay_create(void);
// One step with this pump's input.
void vnet_host_relay_update(vnet_host_relay *relay, const vnet_host_relay_input *input);
// Copies the report; null relay: all zero.
void vnet_host_relay_status(const vnet_host_relay *relay, vnet_host_relay_report *out);
// Guest mode, no probe running, a path reported: forgets it and probes on the next update.
void vnet_host_relay_path_cleared(vnet_host_relay *relay);
// Frees the job without unmapping (the match's session can bind the port), closes the probe.
void vnet_host_relay_release_port(vnet_host_relay *relay);
// Removes the router mapping (up to 600 ms) and frees the job, closes the probe, zeroes all.
void vnet_host_relay_leave(vnet_host_relay *relay);
// As leave, then frees and nulls.
void vnet_host_relay_destroy(vnet_host_relay **relay);
// Removes the router mapping of the relay's job, then frees the job.
void vnet_host_port_unmap_release(vnet_host_relay *relay);
