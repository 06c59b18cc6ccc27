/*
 * Runs one datagram link whose behaviour hangs on a single mode field: plain UDP, UDP hub, or one
 * or more external agents. The start functions wipe the old link before they fill in the new one,
 * and a transport must have been through init first because that wipe reads its fields. Receiving
 * goes through raw_recv, which filters, relays for hubs and leaves the datagram in the shared
 * scratch buffer, and then either through the simulator or straight to the caller. Learning a peer
 * takes two steps: a receive notes the source, and the session's later accept call turns it into
 * the peer that sends need.
 */
#include "net/link/vnet_transport.h"

#include <string.h>

namespace {

// Reads available datagrams of one receive call at most this many times (discarded ones
// included) so a flood of foreign traffic cannot hold the caller.
constexpr int kMaxReadsPerCall = 256;

// Returns the transport to mode NONE but carries the magic and session id across, so a session set
// before a start call still holds after it. The agents are not owned: their pointers are just
// forgotten.
void reset(vnet_transport *t)
{
    if (t->mode == VNET_TRANSPORT_UDP)
        vnet_os_socket_destroy(&t->sock);
    vnet_netsim_destroy(t->sim);
    uint32_t magic = t->magic, session_id = t->session_id;
    memset(t, 0, sizeof *t);
    // The memset leaves plain zero in sock, so the "no socket" value has to be written after it.
    t->sock = VNET_SOCKET_NONE;
    t->magic = magic;
    t->session_id = session_id;
}

// Sock and mode are stored only once every step has succeeded. On failure the transport is
// therefore left reset with mode NONE, and whatever link ran before is already gone.
int bind_udp(vnet_transport *t, const char *bind_text)
{
    reset(t);
    char host[128];
    uint16_t port = 0;
    vnet_sockaddr local;
    if (!bind_text || vnet_os_parse_hostport(bind_text, host, sizeof host, &port) != 0 ||
        vnet_os_resolve_sockaddr(host, port, &local) != 0)
        return -1;
    vnet_socket s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s))
        return -1;
    // Address reuse has to be set before the bind to have an effect on it. Non-blocking mode is
    // what lets raw_recv read until the socket is empty instead of stalling its caller. The
    // receive buffer asked for is 0x40000 = 262144 bytes.
    if (vnet_os_setsockopt_reuseaddr(s, 1) != 0 || vnet_os_setsockopt_recvbuf(s, 0x40000) != 0 ||
        vnet_os_bind(s, &local) != 0 || vnet_os_set_nonblocking(s) != 0) {
        vnet_os_socket_destroy(&s);
        return -1;
    }
    t->sock = s;
    t->mode = VNET_TRANSPORT_UDP;
    return 0;
}

// 1 when the datagram decodes with the session's magic and id; its type and slot byte out.
int session_datagram(const vnet_transport *t, const uint8_t *d, size_t n, uint16_t *type)
{
    // One decode buffer per thread, overwritten by the next call, so the type is copied out rather
    // than pointed to.
    static thread_local vnet_proto_msg msg;
    if (vnet_proto_decode(d, n, t->magic, &msg) != 0 || msg.session_id != t->session_id)
        return 0;
    *type = msg.type;
    return 1;
}

// Hub handling of one datagram from src: learning and relaying. 0 when it must be dropped.
int hub_offer(vnet_transport *t, const uint8_t *d, size_t n, const vnet_sockaddr *src)
{
    // Shorter datagrams go up without being learned from or relayed. The check also keeps the read
    // of d[10] below within the data.
    if (n < 14)
        return 1;
    uint16_t type = 0;
    if (!session_datagram(t, d, n, &type))
        return 1; // returned as it is; the session drops it
    int relay = 0;
    // These two types are judged by slot 0's address alone, so they are dropped until slot 0 has
    // been learned.
    if (type == VNET_MSG_START || type == VNET_MSG_DELAY_SYNC) {
        // Only the host's learned address speaks for the match's start and delay.
        if (!t->slot_known[0] || !vnet_sockaddr_equal(&t->slot_addr[0], src)) {
            ++t->dropped_foreign;
            return 0;
        }
        relay = 1;
    } else {
        uint8_t slot = d[10];
        // A slot byte of 8 or more would index past the tables. Such a datagram is neither learned
        // from nor relayed, yet is still returned to the caller.
        if (slot < 8) {
            // One address speaks for one slot: an address learned for another slot is refused.
            for (int i = 0; i < 8; ++i) {
                if (i != slot && t->slot_known[i] && vnet_sockaddr_equal(&t->slot_addr[i], src)) {
                    ++t->dropped_foreign;
                    return 0;
                }
            }
            if (!t->slot_known[slot]) {
                // A slot's address is learned from its handshake only; anything else from an
                // address no slot owns (a mod set, a delay, a quiesce) is dropped.
                if (type != VNET_MSG_HELLO && type != VNET_MSG_READY) {
                    ++t->dropped_foreign;
                    return 0;
                }
                // The datagram that teaches the address is relayed as well, so the slots already
                // known see the newcomer's handshake.
                t->slot_addr[slot] = *src;
                t->slot_known[slot] = 1;
                t->peer_known = 1;
            } else if (!vnet_sockaddr_equal(&t->slot_addr[slot], src)) {
                ++t->dropped_foreign;
                return 0; // someone else claims a slot we already know
            }
            relay = 1;
        }
    }
    // The sender's own address is skipped to avoid an echo: with slots 0, 1 and 2 known, a
    // datagram from slot 1 goes to 0 and 2. Send results are ignored, so one unreachable slot does
    // not stop the rest.
    if (relay) {
        for (int i = 0; i < 8; ++i)
            if (t->slot_known[i] && !vnet_sockaddr_equal(&t->slot_addr[i], src))
                vnet_os_sendto(t->sock, d, n, &t->slot_addr[i]);
    }
    return 1;
}

// One raw datagram into t->scratch: its length (1..1200), 0 none, -1 error.
int raw_recv(vnet_transport *t, vnet_sockaddr *src, int *have_src)
{
    *have_src = 0;
    // Once 256 reads have all been discarded the function reports 0, as if nothing waited; what is
    // left is read by a later call.
    for (int reads = 0; reads < kMaxReadsPerCall; ++reads) {
        if (t->mode == VNET_TRANSPORT_UDP) {
            // Cleared for each read so that the flag describes the datagram being returned and not
            // one discarded before it.
            t->from_other = 0;
            int would_block = 0;
            int n = vnet_os_recvfrom(t->sock, t->scratch, sizeof t->scratch, src, &would_block);
            if (n < 0)
                return would_block ? 0 : -1;
            // Scratch is one byte larger than the protocol maximum. An oversized datagram
            // therefore shows up as maximum + 1 and is discarded, instead of passing as a
            // full-size one with its tail cut off.
            if (n == 0 || n > (int)VNET_PROTO_MAX_DATAGRAM)
                continue; // empty, or longer than any datagram of ours
            if (t->hub) {
                if (!hub_offer(t, t->scratch, (size_t)n, src))
                    continue;
            } else if (t->peer_known && !vnet_sockaddr_equal(&t->peer, src)) {
                // The count rises here although the datagram is still handed up; from_other and
                // other give the session what it needs to decide.
                ++t->dropped_foreign;
                t->from_other = 1;
                t->other = *src;
            }
            *have_src = 1;
            return n;
        }
        if (t->mode == VNET_TRANSPORT_ICE) {
            size_t len = 0;
            // Any non-zero result from the callback reads as "none waiting", so this mode does not
            // report receive errors.
            if (t->ice_recv(t->agent, t->scratch, sizeof t->scratch, &len) != 0)
                return 0;
            if (len == 0 || len > VNET_PROTO_MAX_DATAGRAM)
                continue;
            return (int)len;
        }
        if (t->mode == VNET_TRANSPORT_ICE_HUB) {
            // Agents are polled in rotation so that a busy one cannot starve the others. After
            // agent 3 delivers, poll_index is 4 and the next call asks 4, 5, 6, 7, 0, 1, 2 and
            // then 3.
            for (int k = 0; k < 8; ++k) {
                int i = (t->poll_index + k) % 8;
                void *agent = t->agents[i];
                if (!agent)
                    continue;
                for (int tries = 0; tries < kMaxReadsPerCall; ++tries) {
                    size_t len = 0;
                    if (t->ice_recv(agent, t->scratch, sizeof t->scratch, &len) != 0)
                        break;
                    if (len < 14 || len > VNET_PROTO_MAX_DATAGRAM)
                        continue;
                    // In this mode the mark only says that agent i has delivered something; no
                    // address goes with it.
                    t->slot_known[i] = 1;
                    t->peer_known = 1;
                    // Starts at 1 because slot 0 is the hub's own, and leaves out the agent the
                    // datagram came from.
                    for (int j = 1; j < 8; ++j)
                        if (j != i && t->agents[j])
                            t->ice_send(t->agents[j], t->scratch, len);
                    t->poll_index = (i + 1) % 8;
                    return (int)len;
                }
            }
            return 0;
        }
        return -1;
    }
    return 0;
}

// Called only for a datagram that has just been copied to the caller, so pending names the source
// of what the session is about to check. Each such datagram overwrites it until a peer is
// accepted.
void capture_pending(vnet_transport *t, const vnet_sockaddr *src, int have_src)
{
    if (have_src && t->learn_peer && !t->hub && !t->peer_known) {
        t->pending = *src;
        t->pending_captured = 1;
    }
}

} // namespace

void vnet_transport_init(vnet_transport *t)
{
    if (!t)
        return;
    memset(t, 0, sizeof *t);
    t->sock = VNET_SOCKET_NONE;
}

void vnet_transport_shutdown(vnet_transport *t)
{
    if (!t)
        return;
    reset(t);
    // Reset keeps these two on purpose, so a full shutdown has to clear them itself.
    t->magic = 0;
    t->session_id = 0;
}

void vnet_transport_set_session(vnet_transport *t, uint32_t magic, uint32_t session_id)
{
    if (!t)
        return;
    t->magic = magic;
    t->session_id = session_id;
}

int vnet_transport_start_lan(vnet_transport *t, const char *bind_text, const char *peer_text)
{
    if (!t || bind_udp(t, bind_text) != 0)
        return -1;
    if (!peer_text || !*peer_text) {
        // Until vnet_transport_accept_pending_peer succeeds there is no address to send to, and
        // sends return -1.
        t->learn_peer = 1;
        return 0;
    }
    char host[128];
    uint16_t port = 0;
    // Port 0 is fine for binding, where the system picks one, but is no destination, so it is
    // refused for a peer.
    if (vnet_os_parse_hostport(peer_text, host, sizeof host, &port) != 0 || port == 0 ||
        vnet_os_resolve_sockaddr(host, port, &t->peer) != 0) {
        vnet_os_socket_destroy(&t->sock);
        // With the mode back at NONE, a later reset leaves the socket destroyed here alone.
        t->mode = VNET_TRANSPORT_NONE;
        return -1;
    }
    t->peer_known = 1;
    return 0;
}

int vnet_transport_start_lan_hub(vnet_transport *t, const char *bind_text)
{
    if (!t || bind_udp(t, bind_text) != 0)
        return -1;
    // Must follow bind_udp, whose reset would clear the flag.
    t->hub = 1;
    return 0;
}

int vnet_transport_start_ice(vnet_transport *t, vnet_ice_send_fn send, vnet_ice_recv_fn recv, void *agent)
{
    // Arguments are checked before the reset, so a refused call leaves a running link as it was,
    // unlike the LAN starts.
    if (!t || !send || !recv || !agent)
        return -1;
    reset(t);
    t->ice_send = send;
    t->ice_recv = recv;
    t->agent = agent;
    t->mode = VNET_TRANSPORT_ICE;
    // The agent stands for the only peer, so there is nothing to learn.
    t->peer_known = 1;
    return 0;
}

int vnet_transport_start_ice_hub(vnet_transport *t, vnet_ice_send_fn send, vnet_ice_recv_fn recv, void *const agents[8])
{
    if (!t || !send || !recv || !agents)
        return -1;
    int any = 0;
    for (int i = 0; i < 8; ++i)
        any |= agents[i] != nullptr;
    if (!any)
        return -1;
    reset(t);
    t->ice_send = send;
    t->ice_recv = recv;
    for (int i = 0; i < 8; ++i)
        t->agents[i] = agents[i];
    t->mode = VNET_TRANSPORT_ICE_HUB;
    t->hub = 1;
    return 0;
}

int vnet_transport_send(vnet_transport *t, const void *data, size_t length)
{
    if (!t || !data || length == 0)
        return -1;
    switch (t->mode) {
    case VNET_TRANSPORT_UDP: {
        if (!vnet_os_socket_valid(t->sock))
            return -1;
        if (t->hub) {
            // A fan-out returns the size of the last send that worked: results of 60, 60 and -1
            // give 60. Failed slots are passed over.
            int last = 0;
            for (int i = 0; i < 8; ++i) {
                if (!t->slot_known[i])
                    continue;
                int n = vnet_os_sendto(t->sock, data, length, &t->slot_addr[i]);
                if (n >= 0)
                    last = n;
            }
            return last;
        }
        if (!t->peer_known)
            return -1;
        return vnet_os_sendto(t->sock, data, length, &t->peer);
    }
    case VNET_TRANSPORT_ICE:
        return t->ice_send(t->agent, data, length);
    case VNET_TRANSPORT_ICE_HUB: {
        int last = 0;
        for (int i = 1; i < 8; ++i) {
            if (!t->agents[i])
                continue;
            int n = t->ice_send(t->agents[i], data, length);
            if (n >= 0)
                last = n;
        }
        return last;
    }
    default:
        return -1;
    }
}

int vnet_transport_recv(vnet_transport *t, void *buffer, size_t capacity)
{
    if (!t || !buffer || capacity == 0)
        return -1;
    t->from_other = 0;
    if (t->mode == VNET_TRANSPORT_NONE)
        return -1;
    vnet_sockaddr src;
    memset(&src, 0, sizeof src);
    int have_src = 0;
    // The simulator is created on the first receive. The flag stops a null result from being
    // retried on every call; reset clears it, so a restarted link tries again.
    if (t->mode != VNET_TRANSPORT_ICE_HUB && !t->sim_tried) {
        t->sim_tried = 1;
        t->sim = vnet_netsim_create();
    }
    if (!t->sim || t->mode == VNET_TRANSPORT_ICE_HUB) {
        for (int reads = 0; reads < kMaxReadsPerCall; ++reads) {
            int n = raw_recv(t, &src, &have_src);
            if (n <= 0)
                return n;
            if ((size_t)n > capacity)
                continue; // never cut a datagram
            memcpy(buffer, t->scratch, (size_t)n);
            capture_pending(t, &src, have_src);
            return n;
        }
        return 0;
    }
    vnet_netsim_heartbeat(t->sim);
    int error = 0;
    // Reads on while the simulator keeps what it is given. The first datagram it does not hold
    // goes straight to the caller.
    for (int reads = 0; reads < kMaxReadsPerCall; ++reads) {
        int n = raw_recv(t, &src, &have_src);
        // The error is only noted, so that a datagram already due is still delivered; -1 is
        // returned when there is none.
        if (n < 0)
            error = 1;
        if (n <= 0)
            break;
        if (vnet_netsim_hold(t->sim, t->scratch, (size_t)n, have_src ? &src : nullptr))
            continue;
        if ((size_t)n <= capacity) {
            memcpy(buffer, t->scratch, (size_t)n);
            capture_pending(t, &src, have_src);
            return n;
        }
        break; // too long for the caller: dropped; try the due queue
    }
    // Wipes the source left by the last socket read, which would otherwise be taken for that of
    // the due datagram.
    memset(&src, 0, sizeof src);
    size_t n = vnet_netsim_due(t->sim, t->scratch, sizeof t->scratch, &src);
    if (n > 0) {
        if (n > capacity)
            return 0;
        memcpy(buffer, t->scratch, n);
        have_src = src.family == VNET_AF_INET;
        // Worked out afresh, since the flag raw_recv set belongs to another datagram and the peer
        // may have changed while this one was held.
        t->from_other = have_src && t->mode == VNET_TRANSPORT_UDP && !t->hub && t->peer_known &&
                        !vnet_sockaddr_equal(&t->peer, &src);
        if (t->from_other)
            t->other = src;
        capture_pending(t, &src, have_src);
        return (int)n;
    }
    return error ? -1 : 0;
}

void vnet_transport_accept_pending_peer(vnet_transport *t)
{
    // Once a peer is known further calls do nothing, so the session may call this after every
    // valid datagram.
    if (!t || t->hub || !t->learn_peer || t->peer_known || !t->pending_captured)
        return;
    t->peer = t->pending;
    t->peer_known = 1;
}

int vnet_transport_follow(vnet_transport *t, const vnet_sockaddr *address)
{
    // A transport still learning is refused: its first peer has to come through the accept call.
    if (!t || !address || t->mode != VNET_TRANSPORT_UDP || t->hub || !t->peer_known)
        return -1;
    t->peer = *address;
    return 0;
}

int vnet_transport_local_address(const vnet_transport *t, vnet_sockaddr *out)
{
    if (!t || t->mode != VNET_TRANSPORT_UDP)
        return -1;
    return vnet_os_local_sockaddr(t->sock, out);
}
