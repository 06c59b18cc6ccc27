/*
 * Meets the round-trip probe's interface with fixed answers and no state. Since open makes no
 * handle, the other calls ignore the one they are given, and null arguments are accepted
 * throughout.
 */
#include "net/link/vnet_ice_rtt.h"

#include <stdio.h>

int vnet_ice_rtt_open(vnet_ice_rtt **out, const vnet_ice_settings *, vnet_ice_signal_emit_fn, void *)
{
    if (out)
        *out = nullptr;
    return -1;
}

void vnet_ice_rtt_close(vnet_ice_rtt **handle)
{
    if (handle)
        *handle = nullptr;
}

void vnet_ice_rtt_push_signal(vnet_ice_rtt *, int, int, const char *) {}
void vnet_ice_rtt_pump(vnet_ice_rtt *) {}
int vnet_ice_rtt_state(const vnet_ice_rtt *) { return 0; }
int vnet_ice_rtt_ms(const vnet_ice_rtt *) { return -1; }
int vnet_ice_rtt_samples(const vnet_ice_rtt *) { return 0; }

void vnet_ice_rtt_selected_path(const vnet_ice_rtt *, char *out, size_t size)
{
    // With size 0 there is no room even for the terminator.
    if (out && size > 0)
        snprintf(out, size, "none");
}
