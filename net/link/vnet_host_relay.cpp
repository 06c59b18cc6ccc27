// The host relay: advertises the host's public endpoint to the lobby and reports a guest's
// path to the host.
#include "net/link/vnet_host_relay.h"

#include "net/link/vnet_platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Decides on each update whether this machine acts as host, guest or neither, and runs the
// matching job from the input it is given. As host it keeps a port job alive and sends the lobby
// each new endpoint; as guest it probes the announced host again and again and reports the path.
// Switching roles frees the other role's object, so a port job and a probe are not kept side by
// side. All state lives in the relay struct, and what was sent is remembered only once the lobby
// has taken it.
constexpr uint64_t k_port_retry_ms = 5000;
constexpr uint64_t k_direct_wait_ms = 45000;
constexpr uint64_t k_fail_wait_ms = 20000;

void clear_probe(vnet_host_relay *r)
{
    vnet_host_probe_close(&r->probe);
    r->probe_running = 0;
    r->probe_target[0] = 0;
    r->last_path_report[0] = 0;
    r->next_probe = 0;
}

// JSON string escaping of an endpoint text into out (terminated; cut when full).
void json_escape(const char *in, char *out, size_t size)
{
    size_t o = 0;
    for (const unsigned char *p = (const unsigned char *)in; *p && o + 7 < size; p++) {
        if (*p == '"' || *p == '\\') {
            out[o++] = '\\';
            out[o++] = (char)*p;
        } else if (*p < 0x20) {
            o += (size_t)snprintf(out + o, size - o, "\\u%04x", *p);
        } else {
            out[o++] = (char)*p;
        }
    }
    out[o] = 0;
}

void update_host(vnet_host_relay *r, const vnet_host_relay_input *in)
{
    uint64_t now = vnet_os_monotonic_ms();
    r->mode = 1;
    clear_probe(r);
    if (!r->job) {
        if (now < r->next_port_attempt)
            return;
        // While the port cannot be opened, this runs once every 5 seconds instead of on every
        // update.
        if (vnet_host_port_open(&r->job, in->port, in->stun_server, 1) != 0) {
            memset(&r->port_status, 0, sizeof r->port_status);
            r->next_port_attempt = now + k_port_retry_ms;
            snprintf(r->port_status.message, sizeof r->port_status.message, "UDP port %u is in use; retrying.",
                     (unsigned)in->port);
            return;
        }
    }
    vnet_host_port_pump(r->job);
    vnet_host_port_status(r->job, &r->port_status);
    if (r->port_status.done && r->port_status.endpoint[0] && strcmp(r->port_status.endpoint, r->last_advertised) != 0) {
        char escaped[128], json[160];
        json_escape(r->port_status.endpoint, escaped, sizeof escaped);
        int n = snprintf(json, sizeof json, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", escaped);
        // last_advertised changes only when the lobby accepts the message. After a refused send
        // the texts still differ, so the next update tries again.
        if (n > 0 && (size_t)n < sizeof json && in->send && in->send(json, in->user) == 0)
            snprintf(r->last_advertised, sizeof r->last_advertised, "%s", r->port_status.endpoint);
    }
}

void open_probe(vnet_host_relay *r, uint64_t now)
{
    // A failed open, such as a name that does not resolve, leaves no probe. The 20 second wait
    // keeps the blocking lookup from being repeated on every update.
    if (vnet_host_probe_open(&r->probe, r->probe_target, 6) != 0) {
        r->next_probe = now + k_fail_wait_ms;
        r->probe_running = 0;
    } else {
        r->probe_running = 1;
    }
}

void update_guest(vnet_host_relay *r, const vnet_host_relay_input *in)
{
    uint64_t now = vnet_os_monotonic_ms();
    r->mode = 2;
    vnet_host_port_release(&r->job);
    // Forgotten so that the endpoint is advertised again if this machine later becomes host, even
    // when it has not changed.
    r->last_advertised[0] = 0;
    if (!in->probe_target || !in->probe_target[0]) {
        clear_probe(r);
        return;
    }
    char target[64];
    // The target is cut to the size of the stored field before the comparison. Comparing the full
    // text would make an overlong target look new on every update and restart the probe each time.
    snprintf(target, sizeof target, "%s", in->probe_target);
    if (strcmp(target, r->probe_target) != 0) {
        vnet_host_probe_close(&r->probe);
        r->probe_running = 0;
        r->last_path_report[0] = 0;
        memcpy(r->probe_target, target, sizeof target);
        r->next_probe = 0;
        open_probe(r, now);
        return;
    }
    if (!r->probe) {
        if (now < r->next_probe)
            return;
        open_probe(r, now);
        return;
    }
    int result = vnet_host_probe_pump(r->probe);
    if (result == 0)
        return;
    vnet_host_probe_close(&r->probe);
    r->probe_running = 0;
    const char *path = result == 1 ? "direct" : "fail";
    // Probing repeats after either result, since a path can appear or vanish: 45 seconds after a
    // success, 20 after a failure. The wait is set before sending, so it holds even if the lobby
    // refuses the report.
    r->next_probe = now + (result == 1 ? k_direct_wait_ms : k_fail_wait_ms);
    char json[64];
    snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
    if (in->send && in->send(json, in->user) == 0) {
        snprintf(r->last_path_report, sizeof r->last_path_report, "%s", path);
        r->path_reports_sent++;
    }
}

} // namespace

vnet_host_relay *vnet_host_relay_create(void) { return (vnet_host_relay *)calloc(1, sizeof(vnet_host_relay)); }

void vnet_host_relay_update(vnet_host_relay *r, const vnet_host_relay_input *in)
{
    if (!r || !in)
        return;
    if (!in->active) {
        vnet_host_port_release(&r->job);
        clear_probe(r);
        r->mode = 0;
        return;
    }
    if (in->host)
        update_host(r, in);
    else
        update_guest(r, in);
}

void vnet_host_relay_status(const vnet_host_relay *r, vnet_host_relay_report *out)
{
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    if (!r)
        return;
    out->mode = r->mode;
    out->port_status = r->port_status;
    memcpy(out->last_advertised, r->last_advertised, sizeof out->last_advertised);
    out->probe_running = r->probe_running;
    memcpy(out->probe_target, r->probe_target, sizeof out->probe_target);
    memcpy(out->last_path_report, r->last_path_report, sizeof out->last_path_report);
    out->path_reports_sent = r->path_reports_sent;
}

void vnet_host_relay_path_cleared(vnet_host_relay *r)
{
    // A running probe is left alone because it will produce a new report anyway.
    if (!r || r->mode != 2 || r->probe_running || !r->last_path_report[0])
        return;
    r->last_path_report[0] = 0;
    r->next_probe = 0;
}

void vnet_host_relay_release_port(vnet_host_relay *r)
{
    if (!r)
        return;
    vnet_host_port_release(&r->job);
    vnet_host_probe_close(&r->probe);
    r->probe_running = 0;
}

void vnet_host_relay_leave(vnet_host_relay *r)
{
    if (!r)
        return;
    // Has to precede the memset, which wipes the job and probe pointers; clearing first would leak
    // both and leave the router mapping in place.
    vnet_host_port_unmap_release(r);
    vnet_host_probe_close(&r->probe);
    memset(r, 0, sizeof *r);
}

void vnet_host_relay_destroy(vnet_host_relay **r)
{
    if (!r || !*r)
        return;
    vnet_host_relay_leave(*r);
    free(*r);
    *r = nullptr;
}
