// Round-trip probe over ICE towards a listed room. The program carries no ICE agent: open
// always fails and leaves the handle null, every query answers "not measured". Main thread.
#pragma once
#include <stddef.h>

#include "net/link/vnet_ice_state.h"

struct vnet_ice_rtt;

// -1 and *out = null (no ICE agent).
int vnet_ice_rtt_open(vnet_ice_rtt **out, const vnet_ice_settings *settings, vnet_ice_signal_emit_fn emit, void *user);
// Nulls *handle.
void vnet_ice_rtt_close(vnet_ice_rtt **handle);
// Nothing.
void vnet_ice_rtt_push_signal(vnet_ice_rtt *handle, int type, int generation, const char *text);
void vnet_ice_rtt_pump(vnet_ice_rtt *handle);
// 0 (idle).
int vnet_ice_rtt_state(const vnet_ice_rtt *handle);
// -1 (not measured).
int vnet_ice_rtt_ms(const vnet_ice_rtt *handle);
// 0.
int vnet_ice_rtt_samples(const vnet_ice_rtt *handle);
// Writes "none" (cut to size).
void vnet_ice_rtt_selected_path(const vnet_ice_rtt *handle, char *out, size_t size);
