/*
 * Meets the blob channel's interface without a transfer behind it. No state is kept and the handle
 * is ignored; what matters to callers is who owns the blob and that output arguments are cleared.
 */
#include "net/link/vnet_ice_xfer.h"

#include <stdio.h>
#include <stdlib.h>

int vnet_ice_xfer_open(vnet_ice_xfer **out, const vnet_ice_settings *, vnet_ice_signal_emit_fn, void *)
{
    if (out)
        *out = nullptr;
    return -1;
}

void vnet_ice_xfer_close(vnet_ice_xfer **handle)
{
    if (handle)
        *handle = nullptr;
}

void vnet_ice_xfer_push_signal(vnet_ice_xfer *, int, int, const char *) {}
void vnet_ice_xfer_pump(vnet_ice_xfer *) {}
void vnet_ice_xfer_fail(vnet_ice_xfer *, const char *) {}
int vnet_ice_xfer_state(const vnet_ice_xfer *) { return 0; }

void vnet_ice_xfer_path(const vnet_ice_xfer *, char *out, size_t size)
{
    if (out && size > 0)
        snprintf(out, size, "none");
}

int vnet_ice_xfer_queue_blob(vnet_ice_xfer *, uint8_t *blob, size_t)
{
    // The blob is gone although the call fails, so the caller must not free it or try again with
    // the same pointer.
    free(blob);
    return -1;
}

int vnet_ice_xfer_send_idle(const vnet_ice_xfer *) { return 1; }

int vnet_ice_xfer_take_blob(vnet_ice_xfer *, uint8_t **blob, size_t *length)
{
    if (blob)
        *blob = nullptr;
    if (length)
        *length = 0;
    return 0;
}

int vnet_ice_xfer_progress(const vnet_ice_xfer *) { return -1; }
const char *vnet_ice_xfer_failed(const vnet_ice_xfer *) { return nullptr; }
