// Loopback line server (see diagnostics_server.h).
#include "diagnostics/diagnostics_server.h"

#include "platform/pl_clock.h"
#include "platform/pl_socket.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kBacklog = 8;
constexpr size_t kReadChunk = 4096;
constexpr size_t kSendChunk = 65536;
constexpr uint64_t kFirstInputAllocation = 8192;

// One client's input line and output queue.
struct vb_stream {
    char *input;              // the line being assembled
    uint64_t input_length;    // bytes in the current line
    uint64_t input_capacity;  // allocated size of input
    char *output;             // queued bytes not yet fully sent
    uint64_t output_length;   // bytes queued in output
    uint64_t output_sent;     // bytes of output already sent
    uint64_t output_capacity; // allocated size of output (grows by doubling, up to the limit)
    uint64_t total_queued;    // bytes ever queued on this connection
    uint64_t total_sent;      // bytes ever sent on this connection
    uint32_t failed;          // queueing or buffer failure: drop at the next service
    uint32_t discarding;      // after a framing error: skip up to the next newline
    uint64_t line_limit;      // most bytes a line may hold (0 = default)
    uint64_t output_limit;    // most bytes output may hold (0 = default)
    void (*framing)(void *context, const char *message); // null: framing errors drop the client
    void *framing_context;
};

} // namespace

struct diag_server_client {
    pl_socket socket; // PL_SOCKET_INVALID: free slot
    vb_stream stream;
    uint32_t closing;           // close at the next opportunity
    uint32_t close_after_reply; // accept no more lines, close once output is empty
    diag_server_action_fn after_reply;
    void *after_reply_context;
    uint64_t after_reply_mark; // total_queued when the action was registered
    uint64_t token;            // names this connection for diag_server_reply_to; never reused
    uint64_t last_heard;       // pl_clock_now at accept or when bytes last arrived
    uint64_t accepted;         // pl_clock_now at accept
    uint32_t spoken;           // a complete line has arrived on this connection
};

struct diag_server {
    pl_socket listener; // PL_SOCKET_INVALID when absent
    uint16_t port;      // the port actually bound
    diag_server_client clients[DIAG_SERVER_MAX_CLIENTS];
    uint32_t client_limit;       // 1..8, default 1
    diag_server_client *serving; // set only while a poll serves that slot
    diag_server_line_fn raw_handler;
    void *raw_context;
    uint64_t line_limit;   // 0 = default 8191
    uint64_t output_limit; // 0 = default 64 MiB
    diag_server_framing_fn framing;
    void *framing_context;
    uint32_t socket_use;    // pl_socket_startup succeeded
    uint64_t next_token;    // token of the next accepted connection (from 1)
    uint32_t idle_limit_ms; // 0: a silent client keeps its slot
    uint32_t first_line_ms; // 0: no deadline for a connection's first line
};

namespace {

uint64_t effective_line_limit(const vb_stream &s)
{
    return s.line_limit ? s.line_limit : DIAG_SERVER_DEFAULT_LINE_LIMIT;
}

uint64_t effective_output_limit(const vb_stream &s)
{
    return s.output_limit ? s.output_limit : DIAG_SERVER_DEFAULT_OUTPUT_LIMIT;
}

void stream_free(vb_stream &s)
{
    free(s.input);
    free(s.output);
    memset(&s, 0, sizeof s);
}

int stream_queue_bytes(vb_stream &s, const void *data, uint64_t n)
{
    if (s.failed)
        return 0;
    if (n == 0)
        return 1;
    uint64_t limit = effective_output_limit(s);
    uint64_t unsent = s.output_length - s.output_sent;
    if (!data || n > limit || unsent > limit - n) {
        s.failed = 1;
        return 0;
    }
    uint64_t needed = s.output_length + n;
    if (needed > s.output_capacity && s.output_sent > 0) {
        // Drop the part already sent before growing: the limit counts what still waits for
        // the peer, so a peer that keeps reading is never dropped for a long stream.
        memmove(s.output, s.output + s.output_sent, (size_t)unsent);
        s.output_length = unsent;
        s.output_sent = 0;
        needed = unsent + n;
    }
    if (needed > s.output_capacity) {
        // Doubling keeps a long run of small replies linear in the bytes queued.
        uint64_t cap = s.output_capacity ? s.output_capacity : 256;
        while (cap < needed)
            cap *= 2;
        if (cap > limit)
            cap = limit;
        char *grown = (char *)realloc(s.output, (size_t)cap);
        if (!grown) {
            s.failed = 1;
            return 0;
        }
        s.output = grown;
        s.output_capacity = cap;
    }
    memcpy(s.output + s.output_length, data, (size_t)n);
    s.output_length += n;
    s.total_queued += n;
    return 1;
}

// Sends what is queued. 1: all sent or the socket would block; 0: the client is gone.
int stream_flush(vb_stream &s, pl_socket sock)
{
    while (s.output_sent < s.output_length) {
        uint64_t left = s.output_length - s.output_sent;
        size_t piece = (size_t)(left < kSendChunk ? left : kSendChunk);
        long long n = pl_socket_send(sock, s.output + s.output_sent, piece);
        if (n == PL_SOCKET_WOULD_BLOCK)
            return 1;
        if (n <= 0)
            return 0;
        s.output_sent += (uint64_t)n;
        s.total_sent += (uint64_t)n;
    }
    if (s.output) {
        free(s.output);
        s.output = nullptr;
    }
    s.output_capacity = 0;
    s.output_length = 0;
    s.output_sent = 0;
    return 1;
}

int stream_ensure_input(vb_stream &s, uint64_t needed)
{
    if (needed <= s.input_capacity)
        return 1;
    uint64_t most = effective_line_limit(s) + 1;
    if (needed > most)
        return 0;
    uint64_t cap = s.input_capacity;
    if (cap == 0)
        cap = kFirstInputAllocation < most ? kFirstInputAllocation : most;
    while (cap < needed)
        cap = cap * 2 < most ? cap * 2 : most;
    char *grown = (char *)realloc(s.input, (size_t)cap);
    if (!grown)
        return 0;
    s.input = grown;
    s.input_capacity = cap;
    return 1;
}

bool client_live(const diag_server_client *c) { return c && c->socket != PL_SOCKET_INVALID && !c->closing; }

diag_server_client *target_client(diag_server *server)
{
    if (!server)
        return nullptr;
    if (server->serving)
        return server->serving;
    for (uint32_t i = 0; i < server->client_limit; ++i)
        if (server->clients[i].socket != PL_SOCKET_INVALID)
            return &server->clients[i];
    return nullptr;
}

bool any_live_client(diag_server *server)
{
    if (server->serving)
        return client_live(server->serving);
    for (uint32_t i = 0; i < server->client_limit; ++i)
        if (client_live(&server->clients[i]))
            return true;
    return false;
}

void reset_slot(diag_server_client &c)
{
    stream_free(c.stream);
    c.socket = PL_SOCKET_INVALID;
    c.closing = 0;
    c.close_after_reply = 0;
    c.after_reply = nullptr;
    c.after_reply_context = nullptr;
    c.after_reply_mark = 0;
    c.token = 0;
    c.last_heard = 0;
    c.accepted = 0;
    c.spoken = 0;
}

void close_client(diag_server_client &c)
{
    pl_socket_close(c.socket);
    reset_slot(c);
}

void framing_error(void *context, const char *message)
{
    diag_server *server = (diag_server *)context;
    if (server && server->framing)
        server->framing(server->framing_context, server, message);
}

void dispatch_line(diag_server *server, char *line)
{
    diag_server_client *c = server->serving;
    if (!c || c->closing || c->close_after_reply)
        return;
    if (server->raw_handler) {
        server->raw_handler(server->raw_context, server, line);
        return;
    }
    diag_server_reply(server, "{\"error\":\"unsupported command\"}");
}

// One client's service: flush, read once, frame and dispatch, flush. 0 drops the client.
int stream_poll(diag_server *server, diag_server_client &c)
{
    vb_stream &s = c.stream;
    if (s.failed)
        return 0;
    if (!stream_flush(s, c.socket))
        return 0;
    if (s.output_sent < s.output_length)
        return 1; // the peer has not taken its replies yet: read nothing more
    char chunk[kReadChunk];
    long long got = pl_socket_recv(c.socket, chunk, sizeof chunk);
    if (got == PL_SOCKET_WOULD_BLOCK)
        return 1;
    if (got <= 0)
        return 0;
    c.last_heard = pl_clock_now();
    uint64_t limit = effective_line_limit(s);
    for (long long i = 0; i < got; ++i) {
        char ch = chunk[i];
        const char *framing_message = nullptr;
        if (ch == '\n') {
            if (s.discarding) {
                s.discarding = 0;
                s.input_length = 0;
                continue;
            }
            if (s.input_length > 0 && s.input[s.input_length - 1] == '\r')
                --s.input_length;
            if (!stream_ensure_input(s, s.input_length + 1))
                return 0;
            s.input[s.input_length] = '\0';
            c.spoken = 1;
            if (s.input_length > 0)
                dispatch_line(server, s.input);
            s.input_length = 0;
            continue;
        }
        if (s.discarding)
            continue;
        if (ch == '\0')
            framing_message = "NUL byte in command line";
        else if (s.input_length >= limit)
            framing_message = "command line too long";
        if (framing_message) {
            if (!s.framing)
                return 0;
            s.framing(s.framing_context, framing_message);
            s.input_length = 0;
            s.discarding = 1;
            continue;
        }
        if (!stream_ensure_input(s, s.input_length + 1))
            return 0;
        s.input[s.input_length++] = ch;
    }
    if (s.failed)
        return 0;
    return stream_flush(s, c.socket);
}

bool accept_into(diag_server *server, diag_server_client &slot, int &result)
{
    pl_socket sock = PL_SOCKET_INVALID;
    uint32_t peer = 0;
    int r = pl_socket_accept(server->listener, &sock, &peer, nullptr);
    if (r == (int)PL_SOCKET_WOULD_BLOCK)
        return false;
    if (r != 1) {
        result = 0;
        return false;
    }
    if (!pl_ipv4_is_loopback(peer)) {
        // Only local tools may drive the program.
        pl_socket_close(sock);
        return true;
    }
    if (!pl_socket_set_nonblocking(sock, 1)) {
        pl_socket_close(sock);
        result = 0;
        return false;
    }
    reset_slot(slot);
    slot.socket = sock;
    slot.token = ++server->next_token;
    slot.last_heard = pl_clock_now();
    slot.accepted = slot.last_heard;
    slot.stream.line_limit = server->line_limit;
    slot.stream.output_limit = server->output_limit;
    if (server->framing) {
        slot.stream.framing = framing_error;
        slot.stream.framing_context = server;
    }
    return true;
}

// Every slot is taken: when another connection waits, the client silent longest gives up its
// slot, provided nothing arrived from it for the idle limit. Otherwise the newcomer waits.
void make_room(diag_server *server, int &result)
{
    if (server->idle_limit_ms == 0 || pl_socket_wait(server->listener, 1, 0, 0) != 1)
        return;
    const uint64_t now = pl_clock_now();
    const uint64_t idle = pl_clock_us_to_ticks((uint64_t)server->idle_limit_ms * 1000);
    diag_server_client *quietest = nullptr;
    for (uint32_t i = 0; i < server->client_limit; ++i) {
        diag_server_client &c = server->clients[i];
        if (c.socket == PL_SOCKET_INVALID || now - c.last_heard < idle)
            continue;
        if (!quietest || c.last_heard < quietest->last_heard)
            quietest = &c;
    }
    if (!quietest)
        return;
    close_client(*quietest);
    accept_into(server, *quietest, result);
}

} // namespace

diag_server *diag_server_create(uint16_t port)
{
    if (!pl_socket_startup())
        return nullptr;
    diag_server *server = (diag_server *)calloc(1, sizeof(diag_server));
    if (!server) {
        pl_socket_cleanup();
        return nullptr;
    }
    server->socket_use = 1;
    server->listener = PL_SOCKET_INVALID;
    for (diag_server_client &c : server->clients)
        reset_slot(c);
    server->client_limit = 1;

    server->listener = pl_socket_open_tcp();
    if (server->listener == PL_SOCKET_INVALID || !pl_socket_set_exclusive_address(server->listener) ||
        !pl_socket_set_nonblocking(server->listener, 1) ||
        !pl_socket_bind_ipv4(server->listener, PL_IPV4_LOOPBACK, port) ||
        !pl_socket_listen(server->listener, (int)kBacklog) ||
        !pl_socket_local_address(server->listener, nullptr, &server->port)) {
        diag_server_destroy(server);
        return nullptr;
    }
    return server;
}

void diag_server_destroy(diag_server *server)
{
    if (!server)
        return;
    pl_socket_close(server->listener);
    for (diag_server_client &c : server->clients) {
        if (c.socket != PL_SOCKET_INVALID)
            close_client(c);
        else
            stream_free(c.stream);
    }
    if (server->socket_use)
        pl_socket_cleanup();
    free(server);
}

uint16_t diag_server_port(diag_server *server) { return server ? server->port : 0; }

int diag_server_client_limit(diag_server *server, uint32_t limit)
{
    if (!server || limit < 1 || limit > DIAG_SERVER_MAX_CLIENTS || any_live_client(server))
        return 0;
    server->client_limit = limit;
    return 1;
}

int diag_server_idle_limit(diag_server *server, uint32_t ms)
{
    if (!server)
        return 0;
    server->idle_limit_ms = ms;
    return 1;
}

int diag_server_first_line_limit(diag_server *server, uint32_t ms)
{
    if (!server)
        return 0;
    server->first_line_ms = ms;
    return 1;
}

uint64_t diag_server_client_token(diag_server *server)
{
    return server && server->serving ? server->serving->token : 0;
}

int diag_server_reply_to(diag_server *server, uint64_t token, const char *text)
{
    if (!server || token == 0 || !text)
        return 0;
    for (uint32_t i = 0; i < server->client_limit; ++i) {
        diag_server_client &c = server->clients[i];
        if (c.socket == PL_SOCKET_INVALID || c.token != token)
            continue;
        if (c.closing || c.stream.failed)
            return 0;
        return stream_queue_bytes(c.stream, text, strlen(text)) && stream_queue_bytes(c.stream, "\n", 1);
    }
    return 0;
}

int diag_server_protocol(diag_server *server, uint64_t line_limit, uint64_t output_limit,
                         diag_server_framing_fn framing, void *framing_context)
{
    if (!server || any_live_client(server))
        return 0;
    if (line_limit < 1 || line_limit > DIAG_SERVER_MAX_LINE_LIMIT)
        return 0;
    if (output_limit < 1 || output_limit > DIAG_SERVER_MAX_OUTPUT_LIMIT)
        return 0;
    server->line_limit = line_limit;
    server->output_limit = output_limit;
    server->framing = framing;
    server->framing_context = framing_context;
    return 1;
}

int diag_server_raw_handler(diag_server *server, diag_server_line_fn handler, void *context)
{
    if (!server || !handler)
        return 0;
    server->raw_handler = handler;
    server->raw_context = context;
    return 1;
}

int diag_server_reply(diag_server *server, const char *text)
{
    diag_server_client *c = target_client(server);
    if (!c || c->closing || !text || c->stream.failed)
        return 0;
    if (!stream_queue_bytes(c->stream, text, strlen(text)))
        return 0;
    return stream_queue_bytes(c->stream, "\n", 1);
}

int diag_server_write(diag_server *server, const void *data, size_t length)
{
    diag_server_client *c = target_client(server);
    if (!c || c->closing || (!data && length > 0) || c->stream.failed)
        return 0;
    return stream_queue_bytes(c->stream, data, length);
}

int diag_server_connected(diag_server *server) { return server && any_live_client(server) ? 1 : 0; }

int diag_server_disconnect(diag_server *server)
{
    diag_server_client *c = target_client(server);
    if (!c)
        return 0;
    c->closing = 1;
    return 1;
}

int diag_server_close_after_reply(diag_server *server)
{
    diag_server_client *c = target_client(server);
    if (!c)
        return 0;
    c->close_after_reply = 1;
    return 1;
}

int diag_server_after_reply(diag_server *server, diag_server_action_fn callback, void *context)
{
    if (!server || !server->serving || !callback || server->serving->after_reply)
        return 0;
    diag_server_client *c = server->serving;
    c->after_reply = callback;
    c->after_reply_context = context;
    c->after_reply_mark = c->stream.total_queued;
    return 1;
}

uint64_t diag_server_pending_output(diag_server *server)
{
    if (!server)
        return 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < server->client_limit; ++i)
        sum += server->clients[i].stream.total_queued - server->clients[i].stream.total_sent;
    return sum;
}

int diag_server_poll(diag_server *server)
{
    if (!server || server->serving)
        return 0;
    int result = 1;
    bool full = true;
    for (uint32_t i = 0; i < server->client_limit && result; ++i) {
        if (server->clients[i].socket != PL_SOCKET_INVALID)
            continue;
        accept_into(server, server->clients[i], result);
        full = full && server->clients[i].socket != PL_SOCKET_INVALID;
    }
    if (result && full)
        make_room(server, result);
    if (!result)
        return 0;
    for (uint32_t i = 0; i < server->client_limit; ++i) {
        diag_server_client &c = server->clients[i];
        if (c.socket == PL_SOCKET_INVALID)
            continue;
        server->serving = &c;
        if (c.closing) {
            close_client(c);
            server->serving = nullptr;
            continue;
        }
        if (!stream_poll(server, c) || c.closing) {
            close_client(c);
            server->serving = nullptr;
            continue;
        }
        if (c.after_reply && c.stream.total_sent >= c.after_reply_mark) {
            diag_server_action_fn action = c.after_reply;
            void *context = c.after_reply_context;
            c.after_reply = nullptr;
            c.after_reply_context = nullptr;
            action(context);
            if (c.closing) {
                close_client(c);
                server->serving = nullptr;
                continue;
            }
        }
        if (c.close_after_reply && c.stream.output_sent == c.stream.output_length)
            close_client(c);
        server->serving = nullptr;
    }
    if (server->first_line_ms) {
        // A connection that has not finished one line in its first moments gives its slot back
        // (judged after its bytes were read above, so a line that waited through a slow poll
        // counts).
        const uint64_t now = pl_clock_now();
        const uint64_t wait = pl_clock_us_to_ticks((uint64_t)server->first_line_ms * 1000);
        for (uint32_t i = 0; i < server->client_limit; ++i) {
            diag_server_client &c = server->clients[i];
            if (c.socket != PL_SOCKET_INVALID && !c.spoken && now - c.accepted >= wait)
                close_client(c);
        }
    }
    return 1;
}
