// Host-side ICE hub: would connect a room's host with each seated guest over ICE. The program
// carries no ICE agent, so no slot is ever bound: the hub holds the signals peers send until
// they expire (30 s), counts what it refuses, and lets a guest tell the lobby once per entry
// into guest mode that its ICE path failed. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/link/vnet_sig_hold.h"

inline constexpr int VNET_HOST_ICE_PEERS = 8;
inline constexpr uint64_t VNET_HOST_ICE_HOLD_MS = 30000; // held signals live this long

typedef int (*vnet_host_ice_signal_fn)(const char *peer_id, int type, int generation, const char *text, void *user);
typedef int (*vnet_host_ice_op_fn)(const char *json, void *user); // 0 = sent

struct vnet_host_ice_slot {
    int32_t bound; // never 1: there is no agent
    void *agent;   // always null
    char peer_id[64];
    int32_t seat_slot;
    uint8_t generation;
    uint64_t started_ms;
};

struct vnet_host_ice {
    int32_t mode; // 0 off, 1 host, 2 guest
    vnet_host_ice_slot slots[VNET_HOST_ICE_PEERS];
    vnet_sig_hold hold;
    vnet_host_ice_signal_fn send_signal;
    vnet_host_ice_op_fn send_op;
    void *user;
    char stun_host[128];
    int32_t stun_fixed; // 1 when the input named a STUN host or VNET_HOST_ICE_NO_STUN is set
    uint16_t stun_port;
    char bind_endpoint[64];
    char expected_host_id[64]; // guest mode only
    int32_t rejected;
    int32_t path_reports_sent;
    char last_path_report[8];
    int32_t reported;
};

struct vnet_host_ice_peer {
    const char *id;
    int32_t seat_slot;
};

struct vnet_host_ice_input {
    int32_t active;
    int32_t host;
    int32_t own_slot;
    const vnet_host_ice_peer *peers; // at most 8 are read
    int32_t peer_count;
    const char *stun_host;
    uint16_t stun_port;
    const char *bind_endpoint;
    vnet_host_ice_signal_fn send_signal;
    vnet_host_ice_op_fn send_op;
    void *user;
};

struct vnet_host_ice_peer_row {
    char peer_id[64];
    int32_t seat_slot;
    int32_t ice_state;
    char path[16];
};

struct vnet_host_ice_report {
    int32_t mode;
    int32_t peer_rows; // always 0
    vnet_host_ice_peer_row peers[VNET_HOST_ICE_PEERS];
    int32_t hold_overflow;
    int32_t rejected;
    int32_t path_reports_sent;
    char last_path_report[8];
};

// 0: no ICE agent is part of the program.
int vnet_host_ice_available(void);
// A zeroed hub, or null.
vnet_host_ice *vnet_host_ice_create(void);
// Drops every held signal, frees *hub and nulls it.
void vnet_host_ice_destroy(vnet_host_ice **hub);
// One step with this pump's input (null or inactive: everything reset, mode 0).
void vnet_host_ice_update(vnet_host_ice *hub, const vnet_host_ice_input *input);
// 1 for signal types 131..136.
int vnet_host_ice_sig_is_ours(int type);
// Holds a signal from a peer: 0 held, -1 refused (counted unless hub is null).
int vnet_host_ice_push_signal(vnet_host_ice *hub, const char *peer_id, int seat_slot, int type, int generation,
                              const char *text);
// -1 (not measured).
int vnet_host_ice_peer_rtt_ms(const vnet_host_ice *hub, int seat_slot);
// Copies the report; null hub: all zero.
void vnet_host_ice_status(const vnet_host_ice *hub, vnet_host_ice_report *out);
// Signals held for the peer.
int vnet_host_ice_held_count(const vnet_host_ice *hub, const char *peer_id);
// 0: no peer ever completes.
int vnet_host_ice_peer_completed(const vnet_host_ice *hub, const char *peer_id);
// Null: no completed agent.
void *vnet_host_ice_take_completed(vnet_host_ice *hub, const char *peer_id);
// Nothing.
void vnet_host_ice_destroy_agent(void *agent);
