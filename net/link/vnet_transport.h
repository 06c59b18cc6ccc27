// Datagram transport: moves raw datagrams between this process and its peers over one
// non-blocking UDP socket (to one peer, or as a hub to every learned slot), or through
// external ICE agents (callback modes, which nothing in the program starts). Every received
// datagram passes through the link simulator when the environment configures one.
//
// Peer checks: a transport with a known peer only takes datagrams from that address (those
// from another address of a one-peer transport reach the session marked from_other, which
// decides; vnet_transport_follow moves the peer). A
// guest started without a peer adopts the source of the first datagram that the session
// found valid (vnet_transport_accept_pending_peer). A hub learns each slot's address from
// the first valid datagram that claims the slot and keeps it for the session; datagrams
// claiming a learned slot from another address are dropped, and only datagrams from their
// slot's learned address (START and DELAY_SYNC: slot 0's) are relayed to the other slots.
// The hash in each datagram is no authentication: see net/link/vnet_protocol.h.
//
// Main thread only; receiving never allocates except the simulator's one-time creation.
#pragma once

#include "net/link/vnet_netsim.h"
#include "net/link/vnet_platform.h"
#include "net/link/vnet_protocol.h"

#include <stddef.h>
#include <stdint.h>

enum vnet_transport_mode {
    VNET_TRANSPORT_NONE = 0,
    VNET_TRANSPORT_UDP = 1,
    VNET_TRANSPORT_ICE = 2,     // one external agent
    VNET_TRANSPORT_ICE_HUB = 3, // up to 8 external agents
};

// ICE agent seam. send returns the bytes sent or a negative value; recv returns 0 with a
// datagram (its length in *length) and non-zero when none is waiting.
typedef int (*vnet_ice_send_fn)(void *agent, const void *data, size_t length);
typedef int (*vnet_ice_recv_fn)(void *agent, void *buffer, size_t capacity, size_t *length);

struct vnet_transport {
    int mode;         // vnet_transport_mode
    vnet_socket sock; // VNET_SOCKET_NONE when none
    vnet_sockaddr peer;
    int peer_known;
    vnet_sockaddr pending; // source of the latest datagram while learning
    int pending_captured;
    int learn_peer;             // started without a peer address
    int hub;                    // forward and fan out
    vnet_sockaddr slot_addr[8]; // hub: learned address per slot
    uint8_t slot_known[8];
    uint32_t magic; // hub learning checks datagrams against these
    uint32_t session_id;
    vnet_ice_send_fn ice_send;
    vnet_ice_recv_fn ice_recv;
    void *agent;     // mode 2
    void *agents[8]; // mode 3; slot 0 is the hub's own and has none
    int poll_index;
    vnet_netsim *sim;
    int sim_tried;
    uint32_t dropped_foreign; // datagrams refused by the peer checks
    // A known peer's datagrams from another address (a NAT rebinding, a network switch) are
    // handed up with from_other set, so that the session can tell the peer's from a stranger's.
    int from_other; // the datagram just received came from other, not from peer
    vnet_sockaddr other;
    uint8_t scratch[VNET_PROTO_MAX_DATAGRAM + 1];
};

// Everything zero, socket none.
void vnet_transport_init(vnet_transport *t);
// Closes the socket, destroys the simulator and zeroes the transport.
void vnet_transport_shutdown(vnet_transport *t);
// Sets the magic and session id that hub learning checks datagrams against.
void vnet_transport_set_session(vnet_transport *t, uint32_t magic, uint32_t session_id);
// Binds "host:port" (empty host: any) and, with a non-empty peer text, sends to that peer
// only; without one it learns the peer. 0 / -1 (the socket is closed on failure).
int vnet_transport_start_lan(vnet_transport *t, const char *bind_text, const char *peer_text);
// Binds as a hub: learns slot addresses and relays between them. 0 / -1.
int vnet_transport_start_lan_hub(vnet_transport *t, const char *bind_text);
// External agents (modes 2 and 3). -1 for a null callback or agent (all eight null).
int vnet_transport_start_ice(vnet_transport *t, vnet_ice_send_fn send, vnet_ice_recv_fn recv, void *agent);
int vnet_transport_start_ice_hub(vnet_transport *t, vnet_ice_send_fn send, vnet_ice_recv_fn recv,
                                 void *const agents[8]);
// Sends one datagram: bytes sent, 0 when a fan-out reached nobody, -1 on failure.
int vnet_transport_send(vnet_transport *t, const void *data, size_t length);
// Receives one datagram into buffer: its length, 0 when none is waiting, -1 on an error.
// A datagram longer than capacity (or than 1200 bytes) is dropped, never cut.
int vnet_transport_recv(vnet_transport *t, void *buffer, size_t capacity);
// Adopts the captured source as the peer (learning transports without a peer only). The
// session calls it after a datagram decoded with the right magic and session id.
void vnet_transport_accept_pending_peer(vnet_transport *t);
// Sends to address from now on (the peer moved there). Non-hub UDP transports with a known
// peer only; 0 / -1.
int vnet_transport_follow(vnet_transport *t, const vnet_sockaddr *address);
// The socket's bound address (for tests that bind port 0). 0 / -1.
int vnet_transport_local_address(const vnet_transport *t, vnet_sockaddr *out);
