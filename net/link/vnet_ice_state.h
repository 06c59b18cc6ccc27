// ICE connection state numbers and their names. Main thread; no state.
#pragma once

enum {
    VNET_ICE_IDLE = 0,
    VNET_ICE_GATHERING = 1,
    VNET_ICE_CONNECTING = 2,
    VNET_ICE_CONNECTED = 3,
    VNET_ICE_COMPLETED = 4,
    VNET_ICE_FAILED = 5,
};

// "idle", "gathering", "connecting", "connected", "completed", "failed"; "unknown" otherwise.
const char *vnet_ice_state_name(int state);

// ICE settings handed to the round-trip probe and the blob channel.
struct vnet_ice_settings {
    const char *stun_host;     // null or empty: none
    unsigned short stun_port;  // 0: none
    const char *bind_endpoint; // null or empty: any
    const char *turn_host;     // null or empty: no TURN server
    unsigned short turn_port;
    const char *turn_user;
    const char *turn_password; // a secret: for the agent's allocation only, never logged
};

// Called by an ICE user to send one signalling text to its peer; 0 = sent.
typedef int (*vnet_ice_signal_emit_fn)(int type, int generation, const char *text, void *user);
