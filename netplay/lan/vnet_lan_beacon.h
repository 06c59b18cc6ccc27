// LAN beacon: a host of a LAN room announces it on the local network once a second by UDP
// broadcast (port 48777), and every copy of the game listens so that rooms of other machines
// appear in its room list. A listener keeps up to 32 rooms and forgets a room silent for 5000 ms.
// Only rooms whose endpoint is a private IPv4 address (10/8, 172.16/12, 192.168/16) are
// announced or accepted.
//
// What a listener believes of an announce: rooms are kept per sender; an announce is taken only
// when its endpoint's address is the address it came from and its id, after the prefix and its
// ":" (the host writes "lan:" or "lr4:" followed by the endpoint), names that same endpoint, so
// a sender can neither list a room at another machine nor take over another sender's room id;
// one sender holds at most VNET_LAN_BEACON_PER_SENDER rooms (a flood replaces only its own).
// A loopback sender is this machine itself: its endpoints need not be at 127.0.0.1.
//
// Datagram (ASCII, LF-ended lines; a listener considers at most 511 bytes):
//   "VNETBC1", "ANNOUNCE", id, endpoint, game, version, room name,
//   "pw=%d players=%d max=%d started=%d"
// CR and LF inside id, game, version and name are sent as spaces; id is cut to 39 characters,
// game and name to 63, version to 31.
//
// Sockets, the clock and start-up come from the network OS layer (net/link/vnet_platform.h); times
// are its monotonic milliseconds. Main thread only. Malformed or foreign datagrams are dropped
// without a message; callers log.
#pragma once

#include "net/link/vnet_platform.h"

#include <stddef.h>
#include <stdint.h>

inline constexpr uint16_t VNET_LAN_BEACON_PORT = 48777;
inline constexpr int VNET_LAN_BEACON_ROOMS = 32;            // listener table size
inline constexpr uint64_t VNET_LAN_BEACON_FRESH_MS = 5000;  // a room heard longer ago is gone
inline constexpr uint64_t VNET_LAN_BEACON_PERIOD_MS = 1000; // publisher send interval
inline constexpr size_t VNET_LAN_BEACON_MAX_DATAGRAM = 511; // bytes a listener considers
inline constexpr int VNET_LAN_BEACON_PER_SENDER = 4;        // rooms one sender address may hold

// Beacon room record (strings NUL-terminated).
struct vnet_lan_beacon_room {
    char id[40];       // the host uses "lan:" followed by the endpoint
    char endpoint[64]; // the room's Direct IP listener: dotted IPv4 address ":" port
    char game[64];     // game name
    char version[32];  // game version
    char name[64];     // room name
    int32_t password;  // password flag, 0/1
    int32_t players;   // players in the room
    int32_t seats;     // seats of the room
    int32_t started;   // started flag, 0/1
};
static_assert(sizeof(vnet_lan_beacon_room) == 280, "the beacon room record is 280 bytes");

struct vnet_lan_beacon_entry {
    vnet_lan_beacon_room room;
    uint64_t heard_ms; // last-heard time
    uint32_t sender;   // IPv4 address (host order) the announce came from
};

// One object for both roles, allocated zeroed by the open calls.
struct vnet_lan_beacon {
    vnet_socket sock;
    uint16_t port;
    int32_t publisher;                                    // 1 publisher, 0 listener
    vnet_lan_beacon_room room;                            // publisher: the room announced (empty id: silent)
    uint64_t next_send_ms;                                // publisher: next announce due
    vnet_lan_beacon_entry entries[VNET_LAN_BEACON_ROOMS]; // listener table
    int32_t filled;                                       // entries ever filled, at most 32
};

// 1 when text is exactly "a.b.c.d:port" (decimal octets up to 255, port 1..65535, nothing
// after) with the address in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
int vnet_lan_beacon_private_endpoint(const char *text);

// Creates a publisher (port 0 means 48777): a UDP socket allowed to broadcast, non-blocking,
// bound to any address and any local port. 0, or -1 (nothing kept, *out untouched).
int32_t vnet_lan_beacon_publish_open(vnet_lan_beacon **out, uint16_t port);

// Sets the announced room: 0 when it has a non-empty id and a private endpoint (copied; the
// next send is due at once). Otherwise the publisher falls silent (room cleared) and -1; also
// -1 for a listener or null.
int32_t vnet_lan_beacon_publish_set_room(vnet_lan_beacon *b, const vnet_lan_beacon_room *room);

// The same with a room built from three texts (other fields zero).
int32_t vnet_lan_beacon_publish_set(vnet_lan_beacon *b, const char *id, const char *endpoint, const char *game);

// Sends the announce to 255.255.255.255 on the publisher's port when one is due: 0 without a
// room, before the due time, or after a good send (the next is due 1000 ms later); -1 for a
// listener, a dead socket, or a format or send failure (the next tick tries again).
int32_t vnet_lan_beacon_publish_tick(vnet_lan_beacon *b);

// Writes the announce datagram of room into buf: its length, or -1 when size is below 32, the
// id is empty, the endpoint is not private, or the text does not fit.
int32_t vnet_lan_beacon_format_announce(const vnet_lan_beacon_room *room, char *buf, size_t size);

// Creates a listener (port 0 means 48777): a UDP socket with address reuse, allowed to
// broadcast, non-blocking, bound to any address on the port. 0 or -1 (*out untouched).
int32_t vnet_lan_beacon_listen_open(vnet_lan_beacon **out, uint16_t port);

// Receives every waiting datagram (up to 511 bytes each; at most 1024 per call) and injects
// each with its source address. The number accepted; 0 for a publisher, null or a dead socket.
int32_t vnet_lan_beacon_listen_pump(vnet_lan_beacon *b);

// Takes one datagram that came from sender (IPv4, host order): 1 when accepted and stored
// (heard now), else 0 (also for a publisher, and for an announce whose endpoint is not at the
// sender or whose id names another endpoint). The entry of the same sender and id is
// refreshed; a sender at VNET_LAN_BEACON_PER_SENDER rooms replaces its own oldest; else an
// empty or silent entry is used; with all 32 fresh, the oldest room of the sender holding the
// most is replaced.
int32_t vnet_lan_beacon_listen_inject_from(vnet_lan_beacon *b, const void *data, size_t length, uint32_t sender);

// vnet_lan_beacon_listen_inject_from as if the datagram came from its own endpoint's address
// (datagrams of this machine, tests and the fuzz target).
int32_t vnet_lan_beacon_listen_inject(vnet_lan_beacon *b, const void *data, size_t length);

// Rooms heard within the last 5000 ms.
int32_t vnet_lan_beacon_count(const vnet_lan_beacon *b);

// Copies the n-th such fresh room in table order: 1, or 0 when there is none.
int32_t vnet_lan_beacon_get(const vnet_lan_beacon *b, int32_t n, vnet_lan_beacon_room *out);

// Copies the endpoint of the fresh room with this id (ids name their endpoint, so every sender
// that could hold it gives the same): 1 when a non-empty endpoint was copied whole into
// out[size], else 0.
int32_t vnet_lan_beacon_lookup(const vnet_lan_beacon *b, const char *id, char *out, size_t size);

// Closes the socket, frees the object and nulls *handle; null is ignored.
void vnet_lan_beacon_close(vnet_lan_beacon **handle);
