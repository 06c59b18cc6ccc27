// Four-seat LAN room: two to four players on the local network gather before a match without a
// server. One player hosts and keeps the authoritative room (title, game identity, seats and
// members, ready flags, match settings, mod-set text) and pushes it every 200 ms to every member
// until they acknowledge it; members ask to change their ready flag or seat, chat, and leave;
// the host starts the match when every seat is ready and every member holds the final room, and
// each side then reports that it may launch.
//
// One non-blocking UDP socket per player, pumped by the owner (every UI frame; all timing
// assumes it). Times come from the network OS layer's monotonic clock. Single-threaded.
//
// Datagram (little-endian), 36..2047 bytes: magic "VNETLR4" 0x01 (8), type (4), room id (4),
// member id (4: the guest's id in both directions), sequence (4), revision (4), argument (4,
// signed), FNV-1a 32 checksum over the whole datagram with this field zero (4), body. Body
// integers are 4 bytes; strings are a 4-byte length and that many bytes (no terminator, no byte
// below 32 nor 127). A datagram with any fault, or bytes left over, is ignored.
#pragma once

#include "net/link/vnet_platform.h"

#include <stddef.h>
#include <stdint.h>

inline constexpr int VNET_LAN_ROOM_SEATS = 4;
inline constexpr size_t VNET_LAN_ROOM_HEADER = 36;
inline constexpr size_t VNET_LAN_ROOM_MAX_DATAGRAM = 2047;
inline constexpr uint64_t VNET_LAN_ROOM_TICK_MS = 200;      // resend, ping and ack interval
inline constexpr uint64_t VNET_LAN_ROOM_SILENCE_MS = 10000; // a peer silent longer is gone
inline constexpr uint64_t VNET_LAN_ROOM_LAUNCH_MS = 800;    // guest: start noted this long ago

// Message types.
enum {
    VNET_LR_JOIN = 1,
    VNET_LR_STATE = 2,
    VNET_LR_STATE_ACK = 3,
    VNET_LR_REQUEST = 4,
    VNET_LR_LEAVE = 5,
    VNET_LR_STATE_STARTED = 6,
    VNET_LR_START_ACK = 7,
    VNET_LR_REFUSE = 8,
    VNET_LR_REMOVED = 9,
    VNET_LR_PING = 10,
    VNET_LR_PONG = 11,
    VNET_LR_CHAT_UP = 12,
    VNET_LR_CHAT = 13,
};

// Error and reason codes (status, results, refusal and removal reasons).
enum {
    VNET_LR_FAILED = -1,    // socket, bind or random source failure; no distinct launch token
    VNET_LR_FULL = -2,      // room full
    VNET_LR_PASSWORD = -3,  // wrong password
    VNET_LR_MISMATCH = -4,  // game, version or seat count differ; address or id conflict; a
                            // record contradicting the held one; a refusal without a code
    VNET_LR_STARTED = -5,   // the room has started
    VNET_LR_TIMEOUT = -6,   // a silent host or member, or no acknowledgement of the start
    VNET_LR_BAD = -7,       // bad arguments or state
    VNET_LR_STALE = -8,     // recently removed from this room; stale request
    VNET_LR_NOT_READY = -9, // start refused: not everyone is ready
    VNET_LR_KICKED = -10,   // kicked; or the accepted record does not list this member
    VNET_LR_CLOSED = -11,   // room closed or left; revision counter exhausted
    VNET_LR_OCCUPIED = -12, // target seat occupied
};

struct vnet_lan_room_member {
    uint32_t id; // 0 = empty seat
    char name[64];
};

// The room record: the host's authoritative copy; guests keep the last accepted one.
struct vnet_lan_room_info {
    char title[96];
    char game[64];            // non-empty
    char version[32];         // non-empty
    char endpoint[64];        // the host's advertised address:port; non-empty
    char mod_set[512];        // the host's mod set in wire form
    uint32_t room_id;         // the host's member id
    uint32_t revision;        // raised by every change; nonzero
    uint32_t roster_revision; // last change of membership, seats or settings; 1..revision
    uint32_t launch_token;    // random, chosen at start; nonzero while started
    uint32_t ready_mask;      // bit n = seat n ready; occupied seats only
    int32_t seats;            // 2..4
    int32_t host_seat;        // seat of the host, occupied
    int32_t delay;            // input delay 2..20
    int32_t rollback;         // 0 or 1
    int32_t prediction;       // 2..16
    int32_t variant;          // session variant, 0 or more
    int32_t started;          // 0 or 1
    vnet_lan_room_member members[VNET_LAN_ROOM_SEATS];
};
static_assert(sizeof(vnet_lan_room_info) == 1088, "the four-seat room record is 1088 bytes");

struct vnet_lan_room_chat {
    char key[64]; // "lan:%08x" of the sender's member id
    char name[64];
    char text[256];
};

typedef struct vnet_lan_room vnet_lan_room;

// Opens the host's room on bind ("host:port"). info gives the title, game, version, endpoint,
// mod-set text, settings, seats, host seat and the host's name (members[host_seat].name);
// password may be null (empty). 0, or -7 (bad arguments, *room_out not empty, an invalid
// record, unprintable or over-long texts) or -1 (socket, bind or random source). On success
// the room is joined with status 0.
int vnet_lan_room_host_open(vnet_lan_room **room_out, const char *bind, const vnet_lan_room_info *info,
                            const char *password);

// Opens a guest joining host ("address:port") from bind. game, version and name non-empty and
// printable (below 64, 32, 64 bytes), password printable below 64 (null = empty), max_seats
// 2..4: the largest room it accepts. 0 (status 1, joining), -7 or -1.
int vnet_lan_room_guest_open(vnet_lan_room **room_out, const char *bind, const char *host, const char *game,
                             const char *version, const char *password, const char *name, int max_seats);

// Receives waiting datagrams (up to 256) and runs the timers. 0 joined, 1 still joining, or
// the negative status (sticky: returned at once from then on; the owner closes the room). -7
// for null.
int vnet_lan_room_pump(vnet_lan_room *room);

// Sends the goodbye messages (none once the start has gone through), closes the socket, frees
// the room and clears *room_ptr. Null is ignored.
void vnet_lan_room_close(vnet_lan_room **room_ptr);

// The room record (owned by the room), null for null.
const vnet_lan_room_info *vnet_lan_room_state(const vnet_lan_room *room);
// The seat holding this player's member id; -1 when none or not joined.
int vnet_lan_room_local_slot(const vnet_lan_room *room);
// This player's member id (nonzero).
uint32_t vnet_lan_room_member_id(const vnet_lan_room *room);
int vnet_lan_room_is_host(const vnet_lan_room *room);
// Joined, at least two seats occupied, every occupied seat ready.
int vnet_lan_room_all_ready(const vnet_lan_room *room);

// 0 or -7 (not joined, started, failed status, counter exhausted). The host sets its own bit;
// a guest queues a ready request for the roster it holds.
int vnet_lan_room_set_ready(vnet_lan_room *room, int ready);
// Host: moves any member; guest: asks to move from its own seat to an empty one. 0, -5 after
// the start, -12 target occupied, -7 otherwise refused.
int vnet_lan_room_move(vnet_lan_room *room, int from, int to);
// Host only: removes the member of seat (not the host's, occupied, not started) with reason
// -10. 0 or -7.
int vnet_lan_room_kick(vnet_lan_room *room, int seat);
// Host only, not started: new match settings and mod-set text (null = empty; printable, below
// 512 bytes). The changed record must be valid. An identical record changes nothing; otherwise
// the revision and roster revision are raised and every ready flag cleared. 0 or -7.
int vnet_lan_room_set_caps(vnet_lan_room *room, int delay, int rollback, int prediction, int variant,
                           const char *mod_set_text);
// Host only: joined, not started, at least two seats occupied, all ready: requests the start
// (the pump starts the match once every member holds the current record). 0 or -9.
int vnet_lan_room_start(vnet_lan_room *room);
// Joined, good status and started; host: every member acknowledged the start; guest: the start
// was noted at least 800 ms ago.
int vnet_lan_room_launch_ready(const vnet_lan_room *room);
// Round trip of the seat's member in ms; -1 unknown, not host, or an empty seat.
int vnet_lan_room_member_rtt(const vnet_lan_room *room, int seat);
// Text non-empty, printable, below 256 bytes, room joined with a good status, else -7. Host:
// into its own ring and to every member. Guest: one chat-up to the host; 1 when the send
// failed, else 0.
int vnet_lan_room_send_chat(vnet_lan_room *room, const char *text);
// Pops the oldest chat entry: 1, or 0 when none.
int vnet_lan_room_take_chat(vnet_lan_room *room, vnet_lan_room_chat *out);

// ---- wire helpers (also used by tests and the fuzz target) ----

struct vnet_lan_room_header {
    uint32_t type;
    uint32_t room_id;
    uint32_t member_id;
    uint32_t sequence;
    uint32_t revision;
    int32_t argument;
};

// Builds a datagram: the length, or -1 when it would not fit cap or 2047 bytes.
int vnet_lan_room_encode(const vnet_lan_room_header *h, const void *body, size_t body_size, uint8_t *out, size_t cap);
// Checks length, magic and checksum: 1 with the header and body (pointing into data), else 0.
int vnet_lan_room_decode(const uint8_t *data, size_t size, vnet_lan_room_header *h, const uint8_t **body,
                         size_t *body_size);
// The record's wire body (room id and revision travel in the header): its length or -1.
int vnet_lan_room_info_write(const vnet_lan_room_info *info, uint8_t *out, size_t cap);
// Reads a record body exactly (nothing left over): 1, else 0. Room id and revision untouched.
int vnet_lan_room_info_read(const uint8_t *body, size_t size, vnet_lan_room_info *out);
// 1 when the record satisfies every validity rule of a room.
int vnet_lan_room_info_valid(const vnet_lan_room_info *info);

// Takes one datagram as if it had arrived from `from` (the fuzz target drives rooms with this).
void vnet_lan_room_receive(vnet_lan_room *room, const uint8_t *data, size_t size, const vnet_sockaddr *from);
