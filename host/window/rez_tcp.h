// The control port: local tools drive the running window program with one JSON request per
// line over a loopback TCP connection and get one JSON reply line per request.
//
// Requests: {"cmd":"name","id":N,...}, or a bare line taken whole as the command name with
// id 0 (so "help" works from a plain terminal). Replies:
//   {"id":N,"ok":true[,fields]}            {"id":N,"ok":false,"err":"message"}
// Unknown names get "unknown command (try help)"; a line the transport cannot frame (too
// long, a NUL byte) gets an error reply with id 0 and the server keeps serving; blank lines
// get nothing. The built-in "help" lists every command with its summary in registration
// order.
//
// Safety: the transport listens on 127.0.0.1 and serves loopback peers only. A connection
// that sends a line of the form of an HTTP request line ("GET / HTTP/1.1") is closed at
// once without running anything it sent, so a web page in a local browser cannot drive the
// port. Stopping delivers queued replies but never waits longer than
// REZ_TCP_STOP_WAIT_MS for a client that does not read them.
//
// Clients: up to REZ_TCP_MAX_CLIENTS connections are served at once, each one's requests in
// the order it sent them and its replies in that order (a reply a handler sends later goes where
// the handler says, see rez_tcp_client). While every slot is taken and another connection waits,
// the client silent longest is closed to make room once nothing came from it for
// REZ_TCP_IDLE_MS, so silent clients never lock the port (and "quit") away; a connection that
// has sent no complete line REZ_TCP_FIRST_LINE_MS after connecting is closed whether or not
// another waits. "help" says so.
//
// Commands are registered by their owners (window, chat, game) before or after the port
// opens; the table holds 128 and registrations outlive a stop. Everything runs on the main
// thread: handlers run inside rez_tcp_poll.
#pragma once

#include "diagnostics/json_command.h"

#include <stdint.h>

struct rez_command_registrar; // runtime/rez_session.h

inline constexpr int REZ_TCP_MAX_COMMANDS = 128;
inline constexpr int REZ_TCP_LINE_LIMIT = 8191;            // characters of one request line
inline constexpr uint64_t REZ_TCP_OUTPUT_LIMIT = 67108864; // bytes of queued replies (64 MiB)
inline constexpr uint32_t REZ_TCP_STOP_WAIT_MS = 2000;     // longest wait for queued replies at stop
inline constexpr uint32_t REZ_TCP_MAX_CLIENTS = 8;         // connections served at once
inline constexpr uint32_t REZ_TCP_IDLE_MS = 30000;         // silence after which a client may be closed
inline constexpr uint32_t REZ_TCP_FIRST_LINE_MS = 5000;    // a new connection's time for its first line

// Adds a command. name and summary are kept by reference and must outlive the program's
// use of the port. A full table writes "[rez tcp] command table full: <name> is not served"
// to standard error; the command is then not served. Null name or handler, or a name already
// registered: ignored (a second registration adds nothing).
void rez_tcp_register(const char *name, const char *summary, vorel_json_handler handler);

// The port's registrar for the game's extras (runtime/rez_session.h): rez_tcp_register,
// rez_tcp_ok and rez_tcp_err. The record lives for the process.
const rez_command_registrar *rez_tcp_registrar(void);

// Empties the command table (registrations otherwise outlive a stop; "help" comes back at the
// next start). Only while the port is closed: 1, or 0 when it is open.
int rez_tcp_forget_commands(void);

// Opens the port on 127.0.0.1 (0: any free port; see rez_tcp_port). 1 on success; 0 when
// it is already open or cannot be opened (nothing is left behind).
int rez_tcp_start(int port);

// One non-blocking turn: accepts a waiting connection, runs the handlers of complete
// request lines and sends queued replies. Nothing when the port is closed.
void rez_tcp_poll(void);
// Request lines taken since the start of the program (the window rests between them).
uint64_t rez_tcp_requests(void);

// The port listened on, or 0 when closed.
int rez_tcp_port(void);

// Closes the port after delivering what is queued (bounded by REZ_TCP_STOP_WAIT_MS).
// Lines arriving meanwhile are ignored. Nothing when closed.
void rez_tcp_stop(void);

// Success reply for request id, with extra fields (comma-separated JSON members without
// braces; null or "" for none). Sent to the client whose request is being handled or, from
// outside a handler, to the first connected client; dropped when there is none.
void rez_tcp_ok(int32_t id, const char *fields);

// Error reply for request id with message (quoted; cut to fit 512 characters).
void rez_tcp_err(int32_t id, const char *message);

// Inside a handler: the client whose request is being handled, for a reply sent later with
// rez_tcp_ok_to / rez_tcp_err_to (never 0 there); 0 outside a handler or when closed.
uint64_t rez_tcp_client(void);

// Success and error replies for a client kept from rez_tcp_client: dropped when that client
// has gone. client 0 sends as rez_tcp_ok / rez_tcp_err do.
void rez_tcp_ok_to(uint64_t client, int32_t id, const char *fields);
void rez_tcp_err_to(uint64_t client, int32_t id, const char *message);

// Formats a whole reply object {"id":N,<fields>} and sends it as the success reply for N
// with those fields. Text of any other shape sends nothing. Returns 0, or a negative value
// when the format cannot be expanded.
int rez_tcp_reply_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
