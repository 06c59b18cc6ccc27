/*
 * Keeps a mode, the caller's settings and a hold of incoming signals, all inside one hub that the
 * caller creates and destroys. The update step sets the mode, so it must have run with active
 * input before a pushed signal can be accepted. It also expires held signals and, for a guest,
 * sends the failure report. Going inactive or switching between host and guest drops whatever was
 * held. The status and count calls only read the hub, and the agent calls give fixed answers.
 */
#include "net/link/vnet_host_ice.h"

#include "net/link/vnet_platform.h"
#include "platform/pl_env.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Turns null into an empty string and always terminates, cutting text that is too long for the
// destination.
void copy_cut(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

void unbind_all(vnet_host_ice *hub) { memset(hub->slots, 0, sizeof hub->slots); }

} // namespace

int vnet_host_ice_available(void) { return 0; }

vnet_host_ice *vnet_host_ice_create(void) { return (vnet_host_ice *)calloc(1, sizeof(vnet_host_ice)); }

void vnet_host_ice_destroy(vnet_host_ice **hub)
{
    if (!hub || !*hub)
        return;
    unbind_all(*hub);
    vnet_sig_hold_clear(&(*hub)->hold);
    free(*hub);
    *hub = nullptr;
}

int vnet_host_ice_sig_is_ours(int type) { return type >= 131 && type <= 136; }

void vnet_host_ice_update(vnet_host_ice *hub, const vnet_host_ice_input *in)
{
    if (!hub)
        return;
    if (!in || !in->active || !in->peers) {
        unbind_all(hub);
        vnet_sig_hold_clear(&hub->hold);
        // Mode 0 makes the next active update count as a mode change, which rearms the path
        // report. The rejected and sent counters are not reset.
        hub->mode = 0;
        return;
    }
    int mode = in->host ? 1 : 2;
    // Signals held under the old role are dropped here, and a guest may report its failed path
    // once more after the switch.
    if (mode != hub->mode) {
        unbind_all(hub);
        vnet_sig_hold_clear(&hub->hold);
        hub->mode = mode;
        hub->last_path_report[0] = 0;
        hub->reported = 0;
    }
    hub->send_signal = in->send_signal;
    hub->send_op = in->send_op;
    hub->user = in->user;
    copy_cut(hub->stun_host, sizeof hub->stun_host, in->stun_host);
    hub->stun_fixed = hub->stun_host[0] != 0;
    hub->stun_port = in->stun_port;
    copy_cut(hub->bind_endpoint, sizeof hub->bind_endpoint, in->bind_endpoint);
    // The environment is consulted only when the input gives no endpoint, so the input wins.
    if (!hub->bind_endpoint[0]) {
        char env[sizeof hub->bind_endpoint];
        if (pl_env_lookup("VNET_HOST_ICE_BIND", env, sizeof env) > 0)
            copy_cut(hub->bind_endpoint, sizeof hub->bind_endpoint, env);
    }
    char no_stun[2];
    // Must follow the copy of the input's STUN host, because it overrides it: the host is emptied
    // yet still marked as fixed.
    if (pl_env_lookup("VNET_HOST_ICE_NO_STUN", no_stun, sizeof no_stun) > 0 && no_stun[0] == '1') {
        hub->stun_fixed = 1;
        hub->stun_host[0] = 0;
    }
    hub->expected_host_id[0] = 0;
    int count = in->peer_count < 0 ? 0 : (in->peer_count > VNET_HOST_ICE_PEERS ? VNET_HOST_ICE_PEERS : in->peer_count);
    // A guest takes the first listed peer as its host. With an empty list the expected id stays
    // empty, and every pushed signal is then refused.
    if (mode == 2 && count > 0)
        copy_cut(hub->expected_host_id, sizeof hub->expected_host_id, in->peers[0].id);
    for (int i = 0; i < count; i++) {
        const vnet_host_ice_peer *p = &in->peers[i];
        if (!p->id || !p->id[0] || p->seat_slot < 0)
            continue;
        // No slot is ever bound (there is no agent), so every listed peer lands here.
        if (mode == 2 && !hub->reported && hub->send_op) {
            char json[64];
            snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", "fail");
            // The flag is set only once the send succeeds. A failed send is tried again with the
            // next usable peer or on a later update, and a success silences the remaining peers.
            if (hub->send_op(json, hub->user) == 0) {
                hub->path_reports_sent++;
                copy_cut(hub->last_path_report, sizeof hub->last_path_report, "fail");
                hub->reported = 1;
            }
        }
    }
    vnet_sig_hold_expire(&hub->hold, vnet_os_monotonic_ms(), VNET_HOST_ICE_HOLD_MS);
}

int vnet_host_ice_push_signal(vnet_host_ice *hub, const char *peer_id, int seat_slot, int type, int generation,
                              const char *text)
{
    if (!hub)
        return -1;
    // Of the six types only 131, 133 and 135 pass, and only after an update has set a mode. The
    // generation must stay below 256 because it is stored in one byte.
    if (hub->mode == 0 || !peer_id || !peer_id[0] || seat_slot < 0 || type < 131 || type > 136 || generation < 0 ||
        generation >= 256 || type == 132 || type == 134 || type == 136) {
        hub->rejected++;
        return -1;
    }
    // A guest accepts signals from its host alone, as named by the latest update.
    if (hub->mode == 2 && strcmp(peer_id, hub->expected_host_id) != 0) {
        hub->rejected++;
        return -1;
    }
    vnet_ice_signal *sig = (vnet_ice_signal *)calloc(1, sizeof(vnet_ice_signal));
    if (!sig) {
        hub->rejected++;
        return -1;
    }
    // Maps the accepted types to kinds: 131 becomes 2, 133 becomes 4 and 135 becomes 5.
    sig->kind = type == 131 ? 2 : (type == 133 ? 4 : 5);
    sig->generation = (uint8_t)generation;
    sig->sub_index = 255;
    copy_cut(sig->text, sizeof sig->text, text);
    int r = vnet_sig_hold_push(&hub->hold, peer_id, seat_slot, sig, vnet_os_monotonic_ms());
    // Freed whether or not the push succeeded, so the hold must not keep this pointer.
    free(sig);
    return r == 0 ? 0 : -1;
}

int vnet_host_ice_peer_rtt_ms(const vnet_host_ice *, int) { return -1; }

void vnet_host_ice_status(const vnet_host_ice *hub, vnet_host_ice_report *out)
{
    if (!out)
        return;
    // Clearing first gives a null hub an all-zero report and leaves the peer rows, which are not
    // filled below, at zero.
    memset(out, 0, sizeof *out);
    if (!hub)
        return;
    out->mode = hub->mode;
    out->hold_overflow = hub->hold.overflow;
    out->rejected = hub->rejected;
    out->path_reports_sent = hub->path_reports_sent;
    memcpy(out->last_path_report, hub->last_path_report, sizeof out->last_path_report);
}

int vnet_host_ice_held_count(const vnet_host_ice *hub, const char *peer_id)
{
    return hub ? vnet_sig_hold_count(&hub->hold, peer_id) : 0;
}

int vnet_host_ice_peer_completed(const vnet_host_ice *, const char *) { return 0; }
void *vnet_host_ice_take_completed(vnet_host_ice *, const char *) { return nullptr; }
void vnet_host_ice_destroy_agent(void *) {}
