// Blob channel over ICE for mod packages between players. The program carries no ICE agent:
// open always fails and leaves the handle null; a queued blob is freed. Main thread.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/link/vnet_ice_state.h"

struct vnet_ice_xfer;

// -1 and *out = null (no ICE agent).
int vnet_ice_xfer_open(vnet_ice_xfer **out, const vnet_ice_settings *settings, vnet_ice_signal_emit_fn emit,
                       void *user);
// Nulls *handle.
void vnet_ice_xfer_close(vnet_ice_xfer **handle);
// Nothing.
void vnet_ice_xfer_push_signal(vnet_ice_xfer *handle, int type, int generation, const char *text);
void vnet_ice_xfer_pump(vnet_ice_xfer *handle);
void vnet_ice_xfer_fail(vnet_ice_xfer *handle, const char *reason);
// 0 (idle).
int vnet_ice_xfer_state(const vnet_ice_xfer *handle);
// Writes "none" (cut to size).
void vnet_ice_xfer_path(const vnet_ice_xfer *handle, char *out, size_t size);
// Takes ownership of blob (allocated with malloc), frees it and gives -1.
int vnet_ice_xfer_queue_blob(vnet_ice_xfer *handle, uint8_t *blob, size_t length);
// 1 (nothing waits to be sent).
int vnet_ice_xfer_send_idle(const vnet_ice_xfer *handle);
// 0 (no blob arrived); *blob and *length set to null / 0 when given.
int vnet_ice_xfer_take_blob(vnet_ice_xfer *handle, uint8_t **blob, size_t *length);
// -1 (no transfer).
int vnet_ice_xfer_progress(const vnet_ice_xfer *handle);
// Null (no failure text).
const char *vnet_ice_xfer_failed(const vnet_ice_xfer *handle);
