/*
 * Answers JSON command lines received over TCP, looking each command up by name in one table.
 * Callers register handlers, start the server and then poll it; the server hands lines to on_line,
 * which checks them and runs the matching handler with the request's id. Handlers answer through
 * the ok and err functions, which build the reply text and pass it to the server. The table is
 * separate from the server, so commands can be registered before a start and remain after a stop.
 * Without a running server, replies are dropped.
 */
#include "host/window/rez_tcp.h"

#include "diagnostics/diagnostics_server.h"
#include "platform/pl_clock.h"
#include "runtime/rez_session.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

vorel_json_command s_rows[REZ_TCP_MAX_COMMANDS];
vorel_json_table s_table = {s_rows, 0, REZ_TCP_MAX_COMMANDS};
diag_server *s_server = nullptr;
// True only while rez_tcp_stop flushes output. That flush still polls, so lines and framing errors
// arriving then are ignored rather than adding new replies to the output being drained.
bool s_stopping = false;

// Takes ownership of text and frees it even when nothing is sent; null, as from a failed
// allocation, is accepted.
void send_line(char *text)
{
    if (text && s_server)
        diag_server_reply(s_server, text);
    free(text);
}

void help_command(int32_t id, const char *)
{
    char *fields = vorel_json_help_fields(&s_table);
    if (!fields) {
        rez_tcp_err(id, "out of memory");
        return;
    }
    // After the list, so that a reply still begins as it always has.
    char serving[400];
    // Starts with a comma because it is appended directly to the field list.
    snprintf(serving, sizeof serving,
             ",\"clients\":\"up to %d connections are served at once, each answered in the order it asked; "
             "while all are taken and another connection waits, the one silent longest (at least %u s) is "
             "closed to make room; a connection that sends no complete line within %u s of connecting is "
             "closed\"",
             (int)REZ_TCP_MAX_CLIENTS, (unsigned)(REZ_TCP_IDLE_MS / 1000), (unsigned)(REZ_TCP_FIRST_LINE_MS / 1000));
    size_t length = strlen(serving) + strlen(fields) + 1;
    char *all = (char *)malloc(length);
    if (!all) {
        free(fields);
        rez_tcp_err(id, "out of memory");
        return;
    }
    snprintf(all, length, "%s%s", fields, serving);
    rez_tcp_ok(id, all);
    free(all);
    free(fields);
}

// Takes ownership of text like send_line. A client of 0, which rez_tcp_client gives without a
// server, falls back to the plain reply.
void send_line_to(uint64_t client, char *text)
{
    if (text && s_server) {
        if (client)
            diag_server_reply_to(s_server, client, text);
        else
            diag_server_reply(s_server, text);
    }
    free(text);
}

bool upper(char c) { return c >= 'A' && c <= 'Z'; }

// "METHOD target HTTP/d[.d]": what a browser sends first. No command looks like this.
bool http_request_line(const char *line)
{
    const char *p = line;
    int method = 0;
    // The count may reach 21 before the loop ends, which is how a word of more than 20 capitals is
    // told apart and refused below.
    while (upper(*p) && method <= 20) {
        p++;
        method++;
    }
    if (method == 0 || method > 20 || *p != ' ')
        return false;
    p++;
    const char *target = p;
    while (*p && *p != ' ')
        p++;
    if (p == target || *p != ' ')
        return false;
    p++;
    if (strncmp(p, "HTTP/", 5) != 0)
        return false;
    p += 5;
    if (*p < '0' || *p > '9')
        return false;
    p++;
    if (*p == '.') {
        p++;
        if (*p < '0' || *p > '9')
            return false;
        p++;
    }
    // A carriage return may still end the line: "GET / HTTP/1.1\r" matches, while "GET / HTTP/1.1
    // x" does not.
    while (*p == '\r' || *p == ' ')
        p++;
    return *p == 0;
}

uint64_t s_requests; // request lines taken

void on_line(void *, diag_server *server, char *line)
{
    if (s_stopping)
        return;
    // Counted before any check, so HTTP, overlong and malformed lines are included.
    s_requests++;
    if (http_request_line(line)) {
        fprintf(stderr, "[rez tcp] closed a connection that sent an HTTP request\n");
        diag_server_disconnect(server);
        return;
    }
    size_t length = strlen(line);
    if (length > (size_t)REZ_TCP_LINE_LIMIT) {
        // The id is 0 because the request has not been parsed yet.
        rez_tcp_err(0, "command line is too long");
        return;
    }
    char request[REZ_TCP_LINE_LIMIT + 1];
    // Copies the terminator too; the length check above guarantees that it fits.
    memcpy(request, line, length + 1);
    char name[64];
    int32_t id = 0;
    if (!vorel_json_request(request, name, sizeof name, &id))
        return;
    char bad[160];
    // Checked before the lookup, so no handler runs on a request whose strings were refused.
    if (!vorel_json_strings_check(request, bad, sizeof bad)) {
        rez_tcp_err(id, bad);
        return;
    }
    const vorel_json_command *command = vorel_json_find(&s_table, name);
    if (!command) {
        rez_tcp_err(id, "unknown command (try help)");
        return;
    }
    command->handler(id, request);
}

void on_framing(void *, diag_server *, const char *message)
{
    if (!s_stopping)
        rez_tcp_err(0, message);
}

void report_full(const char *name) { fprintf(stderr, "[rez tcp] command table full: %s is not served\n", name); }

} // namespace

void rez_tcp_register(const char *name, const char *summary, vorel_json_handler handler)
{
    // The first registration of a name wins; later ones are silently ignored.
    if (!name || !handler || vorel_json_find(&s_table, name))
        return;
    if (!vorel_json_register(&s_table, name, summary, handler))
        report_full(name);
}

const rez_command_registrar *rez_tcp_registrar(void)
{
    static const rez_command_registrar registrar = {rez_tcp_register, rez_tcp_ok, rez_tcp_err};
    return &registrar;
}

int rez_tcp_forget_commands(void)
{
    // Refused while a server exists, since incoming lines are looked up in this table.
    if (s_server)
        return 0;
    s_table.count = 0;
    return 1;
}

int rez_tcp_start(int port)
{
    if (s_server || port < 0 || port > 65535)
        return 0;
    s_stopping = false;
    diag_server *server = diag_server_create((uint16_t)port);
    if (!server)
        return 0;
    // Every setting must succeed before s_server is set, so a failed start leaves no server behind
    // and can be tried again.
    if (!diag_server_client_limit(server, REZ_TCP_MAX_CLIENTS) || !diag_server_idle_limit(server, REZ_TCP_IDLE_MS) ||
        !diag_server_first_line_limit(server, REZ_TCP_FIRST_LINE_MS) ||
        !diag_server_protocol(server, REZ_TCP_LINE_LIMIT, REZ_TCP_OUTPUT_LIMIT, on_framing, nullptr) ||
        !diag_server_raw_handler(server, on_line, nullptr)) {
        diag_server_destroy(server);
        return 0;
    }
    // Added only when absent, so a caller's own "help" takes precedence and a restart does not add
    // a second row.
    if (!vorel_json_find(&s_table, "help") && !vorel_json_register(&s_table, "help", "list the commands", help_command))
        report_full("help");
    s_server = server;
    return 1;
}

void rez_tcp_poll(void)
{
    if (s_server)
        diag_server_poll(s_server);
}

uint64_t rez_tcp_requests(void) { return s_requests; }

int rez_tcp_port(void) { return s_server ? (int)diag_server_port(s_server) : 0; }

void rez_tcp_stop(void)
{
    if (!s_server)
        return;
    s_stopping = true;
    // Bounds the flush, so a client that does not read its replies cannot hold up the stop for
    // ever.
    uint64_t deadline = pl_clock_now() + pl_clock_us_to_ticks((uint64_t)REZ_TCP_STOP_WAIT_MS * 1000);
    while (diag_server_pending_output(s_server) > 0 && pl_clock_now() < deadline) {
        diag_server_poll(s_server);
        // Checked again after the poll to avoid a needless sleep once everything has gone out.
        if (diag_server_pending_output(s_server) == 0)
            break;
        pl_clock_sleep_ms(1);
    }
    diag_server_destroy(s_server);
    s_server = nullptr;
    s_stopping = false;
}

void rez_tcp_ok(int32_t id, const char *fields)
{
    if (s_server)
        send_line(vorel_json_ok(id, fields));
}

void rez_tcp_err(int32_t id, const char *message)
{
    if (s_server)
        send_line(vorel_json_err(id, message ? message : ""));
}

uint64_t rez_tcp_client(void) { return s_server ? diag_server_client_token(s_server) : 0; }

void rez_tcp_ok_to(uint64_t client, int32_t id, const char *fields)
{
    if (s_server)
        send_line_to(client, vorel_json_ok(id, fields));
}

void rez_tcp_err_to(uint64_t client, int32_t id, const char *message)
{
    if (s_server)
        send_line_to(client, vorel_json_err(id, message ? message : ""));
}

// Formats a complete reply object, then takes it apart and sends its id and fields through
// rez_tcp_ok. A result of 0 means the text was formatted, not that a reply went out; -1 means a
// null format, a formatting error or no memory.
int rez_tcp_reply_fmt(const char *format, ...)
{
    if (!format)
        return -1;
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring consumes an argument list, so it uses a copy and leaves args for the real
    // formatting.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        va_end(args);
        return -1;
    }
    char *text = (char *)malloc((size_t)length + 1);
    if (!text) {
        va_end(args);
        return -1;
    }
    vsnprintf(text, (size_t)length + 1, format, args);
    va_end(args);

    int id = 0;
    int used = 0;
    const char *comma = strchr(text, ',');
    const char *brace = strrchr(text, '}');
    if (strncmp(text, "{\"id\":", 6) == 0 && sscanf(text + 6, "%d%n", &id, &used) == 1 && comma && brace &&
        brace > comma) {
        // Keeps what lies between the first comma and the last brace. For {"id":7,"a":1} the comma
        // is at 7 and the brace at 13, so n is 5 and the fields are "a":1 with id 7.
        size_t n = (size_t)(brace - comma - 1);
        char *fields = (char *)malloc(n + 1);
        if (fields) {
            memcpy(fields, comma + 1, n);
            fields[n] = 0;
            rez_tcp_ok(id, fields);
            free(fields);
        }
    }
    free(text);
    return 0;
}
