// Loopback line server: newline-terminated command lines from local tools in, reply lines out.
//
// A single-threaded, non-blocking TCP server bound to 127.0.0.1 only. It owns no thread: the
// owner calls diag_server_poll from its own loop, and every callback runs inside that call on
// the owner's thread. Each poll accepts waiting connections (up to the client limit, 1..8,
// default 1; later connections wait in the listen backlog of 8, see diag_server_idle_limit), flushes each client's
// queued output, reads at most 4096 bytes per client, frames the bytes into lines and dispatches each complete line to
// the owner's line handler (without one, each line is answered
// {"error":"unsupported command"}). The owner parses its own command lines: the control port
// keeps its command table in diagnostics/json_command.h.
//
// Framing: a line ends at "\n"; one carriage return before it is dropped; empty lines are
// ignored. A NUL byte, or a line longer than the line limit (default 8191 bytes; a carriage
// return counts until its newline arrives), is a framing error: with a framing callback the
// callback is told and the rest of that line is skipped; without one the client is dropped.
//
// Output: replies are queued per client up to the output limit (default 64 MiB of queued,
// not yet flushed bytes). A reply that would pass it marks the client failed; the client is
// dropped at its next service. A client whose output is pending is not read from, so a peer
// that does not read its replies is not fed new commands. A peer that closes or resets its
// connection drops only that client; sends never raise SIGPIPE.
//
// Peers: the listener is bound to 127.0.0.1; an accepted connection whose peer address is
// not in 127.0.0.0/8 is closed at once and never served.
//
// Texts are plain bytes. The server prints nothing. Results are 1 success / 0 failure.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct diag_server;

// Raw handler: receives every complete line. The line is the client's own buffer:
// NUL-terminated, without the newline and a trailing carriage return, never empty. The
// handler may change it in place but must not keep the pointer.
typedef void (*diag_server_line_fn)(void *context, diag_server *server, char *line);
// Framing error: message is "NUL byte in command line" or "command line too long".
typedef void (*diag_server_framing_fn)(void *context, diag_server *server, const char *message);
// After-reply action (see diag_server_after_reply).
typedef void (*diag_server_action_fn)(void *context);

// Limits of diag_server_protocol.
inline constexpr uint64_t DIAG_SERVER_DEFAULT_LINE_LIMIT = 8191;
inline constexpr uint64_t DIAG_SERVER_MAX_LINE_LIMIT = 16777216;       // 16 MiB
inline constexpr uint64_t DIAG_SERVER_DEFAULT_OUTPUT_LIMIT = 67108864; // 64 MiB
inline constexpr uint64_t DIAG_SERVER_MAX_OUTPUT_LIMIT = 67108864;     // 64 MiB
inline constexpr uint32_t DIAG_SERVER_MAX_CLIENTS = 8;

// Creates a server listening on 127.0.0.1:port (0 lets the system pick; read it back with
// diag_server_port). Returns null when sockets are unavailable, the port is taken or memory
// runs out. Free it with diag_server_destroy.
diag_server *diag_server_create(uint16_t port);
// Closes the listener and every client (unsent output is dropped, pending after-reply
// actions never run) and frees everything. Null is ignored. Not from inside a callback.
void diag_server_destroy(diag_server *server);
// The port actually bound (host order); 0 for null.
uint16_t diag_server_port(diag_server *server);

// Sets how many clients are served at once (1..8). Refused while a live client exists (from
// inside a callback: unless the serving client is closing) and for a null server.
int diag_server_client_limit(diag_server *server, uint32_t limit);
// Sets the idle limit (0, the default, switches it off): when every client slot is taken and
// another connection waits, the client from which nothing arrived for the longest time, if that
// is at least ms milliseconds, is closed (its queued output dropped) and the newcomer takes its
// slot. A client that keeps talking is never dropped for being idle. 0 for a null server.
int diag_server_idle_limit(diag_server *server, uint32_t ms);
// Sets the first-line limit (0, the default, switches it off): a connection from which no
// complete line arrived within ms milliseconds of its accept is closed at the next poll, so
// connections that never speak cannot hold the slots. Once a line has arrived only the idle
// limit applies. 0 for a null server.
int diag_server_first_line_limit(diag_server *server, uint32_t ms);
// Only from inside a callback: the token of the serving client (never 0, never reused by a
// later connection of this server), for replies sent later with diag_server_reply_to; 0
// outside a callback or for a null server.
uint64_t diag_server_client_token(diag_server *server);
// Queues text plus "\n" for the client named by token. 0 when that client is gone or closing,
// has failed, text is null, or the reply would pass the output limit (the client is then
// marked failed).
int diag_server_reply_to(diag_server *server, uint64_t token, const char *text);
// Sets the line limit (1..16 MiB), the output limit (1..64 MiB) and the framing callback
// (may be null) for clients accepted from now on. Refused under the same live-client rule.
int diag_server_protocol(diag_server *server, uint64_t line_limit, uint64_t output_limit,
                         diag_server_framing_fn framing, void *framing_context);
// Sends every line to handler. 0 for a null server or handler. It cannot be removed again.
int diag_server_raw_handler(diag_server *server, diag_server_line_fn handler, void *context);

// The target client of the calls below: during a poll the client whose line is being
// served; otherwise the first connected client (slot order). Outside a poll this lets the
// owner send deferred replies to a single-client server.
//
// Queues text plus "\n". 0 when there is no target, it is closing, text is null, the client
// has failed, or the reply would pass the output limit (the client is then marked failed).
int diag_server_reply(diag_server *server, const char *text);
// Queues raw bytes without a newline; same refusals (null data only with a length > 0).
int diag_server_write(diag_server *server, const void *data, size_t length);
// During a poll: whether the serving client is live (open and not closing); otherwise
// whether any client is live.
int diag_server_connected(diag_server *server);
// Closes the target client at the next opportunity (lines still in its input are dropped).
int diag_server_disconnect(diag_server *server);
// Accepts no more lines from the target client and closes it once its output is sent.
int diag_server_close_after_reply(diag_server *server);
// Only from inside a callback: runs callback(context) once everything queued so far for the
// serving client has been sent. One action per client; 0 when one is already pending or the
// callback is null. An action whose client closes first is never run.
int diag_server_after_reply(diag_server *server, diag_server_action_fn callback, void *context);
// Bytes queued but not yet sent, summed over the served slots; 0 for null.
uint64_t diag_server_pending_output(diag_server *server);

// One poll: accept, then serve each client once (flush, read, dispatch, flush). Never
// blocks. Returns 0 for a null server, a call from inside a callback, an accept failure
// other than "none pending" (the server stays usable), or an accepted socket that could not
// be made non-blocking (it is closed); else 1.
int diag_server_poll(diag_server *server);
