// Direct IP rooms: a two-seat room hosted on a UDP port (7777 unless the caller picks another)
// that a guest joins by the host's address and port, without the lobby server. This is the room
// protocol between the two programs up to the start of the match; both sides then open the peer
// session with the settings agreed here.
//
// Messages: one UDP datagram of at most 2047 bytes of LF-ended ASCII lines; line 1 "VNETDJ1",
// line 2 the kind, then the kind's lines:
//   JOIN_REQ (guest)  game; version; password (may be empty); player name ("Player" when empty)
//   JOIN_OK  (host)   endpoint; host name; guest name; host slot is 1 ("1"/"0"); title; game;
//                     version; delay (2..20); rollback ("1"/"0"); prediction (below 2 sent as
//                     4, above 16 as 16); session variant; mod set
//   JOIN_NAK (host)   "identity", "password", "started" or "full"
//   PING / PONG       the sender's monotonic ms / the PING's line echoed ("0" when none)
//   ROOM     (host)   host slot is 1; host name; guest name; started
//   CAPS     (host)   delay; rollback; prediction; session variant; mod set
//   START    (host)   delay; rollback; prediction; session id; session variant; mod set
//   KICK, CLOSE (host), SWAPREQ, LEAVE (guest)   no lines
//   SWAPRES  (host)   "1" accepted or "0" refused
//   CHATREQ  (guest)  sender id; text          CHAT (host) sender id; sender name; text
// Every text field is written with CR and LF as spaces; chat text is sanitized (below). The
// room password is never sent. Readers strip trailing CRs; a missing line reads as absent.
//
// Security of the join: while joining, the guest takes JOIN_OK and JOIN_NAK only from the
// address and port it dialled; once joined it takes messages only from that host. The host
// counts wrong passwords per sender address: after VNET_LAN_DIRECT_FREE_GUESSES of them,
// each further wrong one makes that address wait before its next JOIN_REQ is read at all
// (1 s, doubling up to 60 s; requests inside the wait get no answer), and the host's room is
// told in its chat ring (sender name "Room") when an address starts waiting and each time
// its count doubles. A correct join from that address forgets its count.
//
// Result codes: -1 failure or an unknown refusal, -2 "full", -3 "password", -4 "identity",
// -5 "started", -6 join timeout, -7 bad argument or message too long.
//
// Main thread only; sockets are non-blocking except the blocking join, which waits in steps of
// at most 400 ms. Times are the network OS layer's monotonic milliseconds.
#pragma once

#include "net/link/vnet_platform.h"
#include "netplay/lan/vnet_lan_lobby.h"

#include <stdint.h>

inline constexpr uint16_t VNET_LAN_DIRECT_DEFAULT_PORT = 7777;
inline constexpr int VNET_LAN_DIRECT_MAX_DATAGRAM = 2047;
inline constexpr int VNET_LAN_DIRECT_CHAT_LINES = 16;
inline constexpr int VNET_LAN_DIRECT_JOIN_TIMEOUT_MS = 2000;
inline constexpr uint64_t VNET_LAN_DIRECT_RESEND_MS = 400;
inline constexpr int VNET_LAN_DIRECT_FREE_GUESSES = 3;          // wrong passwords answered at once
inline constexpr uint64_t VNET_LAN_DIRECT_GUESS_WAIT_MS = 1000; // the first wait after those
inline constexpr uint64_t VNET_LAN_DIRECT_GUESS_WAIT_MAX_MS = 60000;
inline constexpr uint64_t VNET_LAN_DIRECT_GUESS_FORGET_MS = 600000; // a count this old is dropped
inline constexpr int VNET_LAN_DIRECT_GUESS_ADDRESSES = 16;

enum {
    VNET_LAN_DIRECT_FAILED = -1,
    VNET_LAN_DIRECT_FULL = -2,
    VNET_LAN_DIRECT_PASSWORD = -3,
    VNET_LAN_DIRECT_IDENTITY = -4,
    VNET_LAN_DIRECT_STARTED = -5,
    VNET_LAN_DIRECT_TIMEOUT = -6,
    VNET_LAN_DIRECT_BAD = -7,
};

struct vnet_lan_direct_chat_line {
    char sender_id[64];
    char sender_name[64];
    char text[256];
};

// Wrong passwords of one sender address (host side).
struct vnet_lan_direct_guesses {
    uint32_t address;       // IPv4, host order; 0 when the entry is free
    int32_t wrong;          // wrong passwords counted
    uint64_t last_ms;       // the last wrong one
    uint64_t wait_until_ms; // JOIN_REQs before this time are not read
    uint64_t ignored;       // JOIN_REQs dropped while waiting
};

struct vnet_lan_direct_host {
    vnet_socket sock;
    vnet_sockaddr guest_addr; // the seated guest's address
    int32_t seated;
    char bind_endpoint[64];
    vnet_lan_direct_chat_line chat[VNET_LAN_DIRECT_CHAT_LINES];
    int32_t chat_head; // index of the oldest line
    int32_t chat_count;
    int32_t swap_requested;
    vnet_lan_direct_guesses guesses[VNET_LAN_DIRECT_GUESS_ADDRESSES];
};

struct vnet_lan_direct_guest {
    vnet_socket sock;
    vnet_sockaddr host_addr; // the dialled address; the only source taken
    char host_endpoint[64];  // as given
    vnet_lan_direct_chat_line chat[VNET_LAN_DIRECT_CHAT_LINES];
    int32_t chat_head;
    int32_t chat_count;
    int32_t swap_answer_pending;
    int32_t swap_answer;
    int32_t joining;
    int32_t refusal;       // stored refusal code, 0 none
    uint64_t join_sent_ms; // last JOIN_REQ send time
    char join_req[2048];   // the JOIN_REQ datagram text
    char game[64];
    char version[32];
    char player_name[64];
};

// ---- host ----

// Opens the host: bind_endpoint is "host:port" (empty host means 0.0.0.0; port required);
// room is not read. A UDP socket with address reuse, bound, non-blocking. 0; -7 bad endpoint;
// -1 resolve, socket, bind or memory failure.
int vnet_lan_direct_host_open(vnet_lan_direct_host **out, const char *bind_endpoint, const vnet_lan_lobby_room *room);
// Closes, frees and nulls *h; null is ignored.
void vnet_lan_direct_host_close(vnet_lan_direct_host **h);
// Reads every waiting datagram and answers it (join, ping, swap, chat, leave). 1 when a guest
// was seated or left (room changed: guest_name, started), else 0 (also for null arguments or an
// invalid socket). rtt_ms (may be null) receives the round trip of a PONG.
int vnet_lan_direct_host_pump(vnet_lan_direct_host *h, vnet_lan_lobby_room *room, int32_t *rtt_ms);
// Sends PING to the seated guest: 0, or -1 without one or on a send error.
int vnet_lan_direct_host_ping(vnet_lan_direct_host *h);
// ROOM to the seated guest: 0 (also with no guest: nothing sent); -7 null arguments or too
// long; -1 send error.
int vnet_lan_direct_host_notify_room(vnet_lan_direct_host *h, const vnet_lan_lobby_room *room);
// CAPS / START to the seated guest (a null room sends delay 2, rollback 0, prediction 4,
// session id 0, variant 0, no mod set): 0; -1 no guest or a send error; -7 null host or too long.
int vnet_lan_direct_host_notify_caps(vnet_lan_direct_host *h, const vnet_lan_lobby_room *room);
int vnet_lan_direct_host_notify_start(vnet_lan_direct_host *h, const vnet_lan_lobby_room *room);
// KICK: -1 with no guest; otherwise sends it and unseats the guest, 0. The caller empties
// guest_name.
int vnet_lan_direct_host_notify_kick(vnet_lan_direct_host *h);
// CLOSE: -7 null; 0 with no guest; otherwise sends it and unseats the guest, 0.
int vnet_lan_direct_host_notify_close(vnet_lan_direct_host *h);
// Queues a chat line in the host's ring and sends it as CHAT to a seated guest. -7 when the
// sanitized text is empty (nothing queued or sent); else 0, or -1 / -7 from the send.
int vnet_lan_direct_host_send_chat(vnet_lan_direct_host *h, const char *sender_id, const char *sender_name,
                                   const char *text);
// Copies out and removes the oldest chat line: 1, or 0 when none.
int vnet_lan_direct_host_take_chat(vnet_lan_direct_host *h, vnet_lan_direct_chat_line *out);
// 1 (and clears it) when the guest asked to swap seats, else 0.
int vnet_lan_direct_host_take_swap_request(vnet_lan_direct_host *h);
// SWAPRES "1"/"0" to the seated guest; 0 with no guest; -1 send error.
int vnet_lan_direct_host_send_swap_result(vnet_lan_direct_host *h, int accepted);

// ---- guest ----

// Starts a join: host_endpoint "host:port" (host and a nonzero port required); game required;
// version, password and player name may be null; bind_endpoint optional (default any port on
// 0.0.0.0). Sends JOIN_REQ. 0; -7 bad argument or text too long; -1 resolve, socket, bind or
// memory failure.
int vnet_lan_direct_guest_join_begin(const char *host_endpoint, const char *game, const char *version,
                                     const char *password, const char *player_name, const char *bind_endpoint,
                                     vnet_lan_direct_guest **out);
// One non-blocking step of a pending join: 1 still waiting (JOIN_REQ resent every 400 ms), 0
// joined (room filled) or not joining, a refusal code (kept and returned again), -1 invalid
// socket, -7 null arguments.
int vnet_lan_direct_guest_join_poll(vnet_lan_direct_guest *g, vnet_lan_lobby_room *room);
// Blocking join (timeout_ms <= 0 means 2000): 0 with *out joined and room filled, or the
// failure code with the guest closed and room zeroed; -6 when the time runs out.
int vnet_lan_direct_guest_join(const char *host_endpoint, const char *game, const char *version, const char *password,
                               const char *player_name, const char *bind_endpoint, int timeout_ms,
                               vnet_lan_lobby_room *room, vnet_lan_direct_guest **out);
// Closes, frees and nulls *g; null is ignored.
void vnet_lan_direct_guest_close(vnet_lan_direct_guest **g);
// Reads at most one datagram from the host: -1 invalid socket or receive error; 0 nothing
// waiting, no action needed, or still joining; 1 START arrived (room updated); 2 KICK or CLOSE
// (the caller closes the guest); 3 PONG arrived and *rtt_ms (may be null) was written.
int vnet_lan_direct_guest_pump(vnet_lan_direct_guest *g, vnet_lan_lobby_room *room, int32_t *rtt_ms);
// PING to the host; -1 while joining or on error.
int vnet_lan_direct_guest_ping(vnet_lan_direct_guest *g);
// CHATREQ: -7 when the sanitized text is empty, -1 while joining or on error, else 0.
int vnet_lan_direct_guest_send_chat(vnet_lan_direct_guest *g, const char *sender_id, const char *text);
// As the host's.
int vnet_lan_direct_guest_take_chat(vnet_lan_direct_guest *g, vnet_lan_direct_chat_line *out);
// SWAPREQ; -1 while joining or on error.
int vnet_lan_direct_guest_send_swap_request(vnet_lan_direct_guest *g);
// 1 (and clears it) when the host answered a swap request, with *accepted 0/1; else 0.
int vnet_lan_direct_guest_take_swap_result(vnet_lan_direct_guest *g, int *accepted);
// LEAVE: while joining returns 0 and sends nothing; -1 invalid socket or send error; else 0.
int vnet_lan_direct_guest_leave(vnet_lan_direct_guest *g);

// Chat text as both sides send and keep it: at most 255 bytes, CR and LF as spaces, other
// bytes below 32 dropped, everything else (bytes of 128 and above too) kept. out holds 256.
void vnet_lan_direct_sanitize_chat(const char *text, char out[256]);

// The datagram readers of the pumps without sockets (the fuzz target drives these): the host
// reader answers to `from` through its socket when it is valid; the guest reader applies a
// datagram as if it came from the host (joining or joined).
int vnet_lan_direct_host_receive(vnet_lan_direct_host *h, vnet_lan_lobby_room *room, const void *data, size_t size,
                                 const vnet_sockaddr *from, int32_t *rtt_ms);
int vnet_lan_direct_guest_receive(vnet_lan_direct_guest *g, vnet_lan_lobby_room *room, const void *data, size_t size,
                                  int32_t *rtt_ms);
