// The account client's HTTP exchange with the sign-in server and the readers of what it sends:
// the URL's authority, the response's status and body, and the redacted body for the log.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "net/lobby/vnet_auth_internal.h"
#include "net/lobby/vnet_lobby_client.h"
#include "net/lobby/vnet_log_text.h"
#include "net/link/vnet_platform.h"

// An empty text with length 0 empties an output, which the functions below do first so that an
// early return still leaves a terminated string. The text is not searched for a NUL, so the bytes
// copied must be readable.
void auth_copy_cut(char *out, size_t capacity, const char *text, size_t length)
{
    if (!out || capacity == 0)
        return;
    if (length > capacity - 1)
        length = capacity - 1;
    memcpy(out, text, length);
    out[length] = 0;
}

void auth_wipe(void *p, size_t n)
{
    // Writes through a volatile pointer count as visible effects, so they are not dropped as dead
    // stores before the buffer leaves scope.
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    for (size_t i = 0; p && i < n; ++i)
        v[i] = 0;
}

namespace {

int cancelled(const std::atomic<int> *cancel) { return cancel && cancel->load(std::memory_order_acquire) != 0; }

// Zero stands for VNET_AUTH_REQUEST_DEADLINE_MS. auth_http_post reads it once at its start, so a
// change affects later requests only.
std::atomic<int> g_request_deadline_ms{0};

// Waits for the socket in 50 ms slices up to timeout_ms, ending early on a cancel or at the
// request's deadline (monotonic ms). 1 ready, 0 timed out or cancelled, -1 failure.
int wait_ready(vnet_socket s, int send_side, int timeout_ms, const std::atomic<int> *cancel, uint64_t deadline)
{
    // A timeout of 5000 ms makes at most 100 slices, and a cancel is noticed between two slices,
    // not during one.
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (cancelled(cancel) || vnet_os_monotonic_ms() >= deadline)
            return 0;
        int r = send_side ? vnet_os_poll_send(s, 50) : vnet_os_poll_recv(s, 50);
        if (r != 0)
            return r;
    }
    return 0;
}

// A strict reader of one JSON text (RFC 8259), used only to tell the account service's own
// answers from anything else that may sit at its address. It remembers the raw text of the
// top-level string member "error" when that string holds no escape.
struct json_reader {
    // Moves forward over NUL-terminated text. After a failed read it stays where the failure was
    // and depth is not restored, so a reader is not reused.
    const char *p;
    // Objects and arrays now open; 1 means directly inside the outermost one.
    int depth = 0;
    // Points into the parsed text without a NUL of its own, so it is valid only with error_length
    // and while that text lives.
    const char *error_value = nullptr; // start of the top-level "error" string's text
    size_t error_length = 0;

    void blanks()
    {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
    }
    static int hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    // A string at p; its raw text (between the quotes) in *start / *length; *escaped when it has one.
    bool string(const char **start, size_t *length, bool *escaped)
    {
        if (*p != '"')
            return false;
        const char *begin = ++p;
        *escaped = false;
        while (*p != '"') {
            unsigned char c = (unsigned char)*p;
            if (c < 0x20)
                return false; // also the terminating NUL: a cut string
            if (c == '\\') {
                *escaped = true;
                ++p;
                if (*p == 'u') {
                    // p stands on the "u". The digits are tested in order and a NUL is no hex
                    // digit, so a cut escape fails before anything past the end is read. The step
                    // of 5 then passes the "u" and its four digits.
                    for (int i = 1; i <= 4; ++i)
                        if (!hex(p[i]))
                            return false;
                    p += 5;
                    continue;
                }
                // strchr also finds the terminating NUL of its list, so the end of the text has to
                // be ruled out first.
                if (!*p || !strchr("\"\\/bfnrt", *p))
                    return false;
            }
            ++p;
        }
        *start = begin;
        *length = (size_t)(p - begin);
        ++p;
        return true;
    }
    bool number()
    {
        if (*p == '-')
            ++p;
        // A leading zero stands alone: for "012" this reads the 0 and leaves "12", which the
        // caller rejects because it expects a comma, a closing bracket or the end.
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            while (*p >= '0' && *p <= '9')
                ++p;
        } else {
            return false;
        }
        if (*p == '.') {
            ++p;
            if (!(*p >= '0' && *p <= '9'))
                return false;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        if (*p == 'e' || *p == 'E') {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            if (!(*p >= '0' && *p <= '9'))
                return false;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        return true;
    }
    bool word(const char *w)
    {
        size_t n = strlen(w);
        if (strncmp(p, w, n) != 0)
            return false;
        p += n;
        return true;
    }
    // Recurses through object() and array(). Only object() passes top_level_error, and only for a
    // member name it has already matched.
    bool value(bool top_level_error = false)
    {
        blanks();
        const char *s;
        size_t n;
        bool escaped;
        switch (*p) {
        case '{':
            return object();
        case '[':
            return array();
        case '"':
            if (!string(&s, &n, &escaped))
                return false;
            // If the member occurs twice, the later string without an escape replaces the earlier
            // one.
            if (top_level_error && !escaped) {
                error_value = s;
                error_length = n;
            }
            return true;
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        // Anything else, the terminating NUL included, is tried as a number and fails there.
        default:
            return number();
        }
    }
    bool object()
    {
        // Bounds the recursion, and with it the stack a hostile or broken body can use: the 33rd
        // open level fails the whole text.
        if (++depth > 32)
            return false;
        ++p; // {
        blanks();
        if (*p == '}') {
            ++p;
            --depth;
            return true;
        }
        for (;;) {
            blanks();
            const char *name;
            size_t n;
            bool escaped;
            if (!string(&name, &n, &escaped))
                return false;
            blanks();
            if (*p != ':')
                return false;
            ++p;
            // Taken before value() reads the member, while depth still belongs to this object. In
            // {"a":{"error":"x"}} the inner name is met at depth 2 and is ignored.
            const bool is_error = depth == 1 && !escaped && n == 5 && memcmp(name, "error", 5) == 0;
            if (!value(is_error))
                return false;
            blanks();
            // After a comma the loop demands another name, so {"a":1,} fails at the brace.
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p != '}')
                return false;
            ++p;
            --depth;
            return true;
        }
    }
    bool array()
    {
        if (++depth > 32)
            return false;
        ++p; // [
        blanks();
        if (*p == ']') {
            ++p;
            --depth;
            return true;
        }
        for (;;) {
            if (!value())
                return false;
            blanks();
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p != ']')
                return false;
            ++p;
            --depth;
            return true;
        }
    }
};

} // namespace

void auth_parse_url(const char *url, char *host, size_t host_size, int *port)
{
    // The defaults go in first, so a null URL or an unusable port leaves them standing.
    if (port)
        *port = VNET_AUTH_DEFAULT_PORT;
    auth_copy_cut(host, host_size, "", 0);
    if (!url)
        return;
    if (strncmp(url, "ws://", 5) == 0)
        url += 5;
    else if (strncmp(url, "wss://", 6) == 0)
        url += 6;
    char authority[192];
    size_t n = strcspn(url, "/");
    auth_copy_cut(authority, sizeof authority, url, n);
    char *colon = strrchr(authority, ':');
    // A "]" after the last colon means the colon is inside an IPv6 literal: "[::1]" is all host,
    // while "[::1]:9000" gives host "[::1]" and port 9000. The brackets stay here; auth_http_post
    // takes them off for the lookup.
    if (colon && !strchr(colon, ']')) {
        *colon = 0;
        const char *digits = colon + 1;
        long value = 0;
        size_t i = 0;
        // Stopping at six digits keeps value at 999999 or less, so it cannot overflow. With a
        // seventh digit, digits[i] is not the NUL and the port is ignored.
        for (; digits[i] >= '0' && digits[i] <= '9' && i < 6; ++i)
            value = value * 10 + (digits[i] - '0');
        if (port && i > 0 && digits[i] == 0 && value >= 1 && value <= 65535)
            *port = (int)value;
    }
    auth_copy_cut(host, host_size, authority, strlen(authority));
}

int auth_parse_response(const char *response, size_t length, char *body, size_t capacity)
{
    auth_copy_cut(body, capacity, "", 0);
    if (!response || length < 12)
        return -4;
    if (length > VNET_AUTH_RESPONSE_MAX)
        length = VNET_AUTH_RESPONSE_MAX;
    int status = 0, digits = 0;
    // In "HTTP/1.1 200 OK" bytes 0 to 8 are the version and a blank, and bytes 9 to 11 hold "200".
    for (size_t i = 9; i < length && i < 12 && response[i] >= '0' && response[i] <= '9'; ++i, ++digits)
        status = status * 10 + (response[i] - '0');
    if (digits == 0)
        return -4;
    // Writing the bound as i + 4 <= length avoids a subtraction and keeps memcmp inside the bytes
    // received. Without a blank line the status is still returned, with the body left empty.
    for (size_t i = 0; i + 4 <= length; ++i) {
        if (memcmp(response + i, "\r\n\r\n", 4) == 0) {
            auth_copy_cut(body, capacity, response + i + 4, length - i - 4);
            break;
        }
    }
    return status;
}

size_t auth_log_error_member(const char *body, char *out, size_t capacity)
{
    if (!out || capacity == 0)
        return 0;
    char error[65];
    if (!body || !vnet_lobby_json_get_str(body, "error", error, sizeof error)) {
        auth_copy_cut(out, capacity, "(no error member)", 17);
        return strlen(out);
    }
    char sealed[65];
    vnet_log_seal(error, strlen(error), sealed, sizeof sealed);
    int n = snprintf(out, capacity, "error=\"%s\"", sealed);
    // snprintf returns the length it wanted, not what fitted: a line of 15 characters into a
    // capacity of 10 returns 9 here.
    return n < 0 ? 0 : (size_t)n < capacity ? (size_t)n : capacity - 1;
}

void auth_set_request_deadline_ms(int ms) { g_request_deadline_ms.store(ms > 0 ? ms : 0); }

int auth_account_refused(int status, const char *body)
{
    if ((status != 401 && status != 403 && status != 404) || !body)
        return 0;
    json_reader r{body};
    r.blanks();
    // value() accepts any JSON value, so the opening brace is checked first to allow only an
    // object.
    if (*r.p != '{' || !r.value())
        return 0;
    r.blanks();
    // Text left after the object, such as markup behind {"error":"revoked"}, makes the whole
    // answer no refusal.
    if (*r.p != 0 || !r.error_value)
        return 0;
    const std::string code(r.error_value, r.error_length);
    return code == "unknown_account" || code == "revoked";
}

// Resolves, connects, sends and receives in turn on one socket, with wait_ready doing the waiting.
// Each return after the socket exists must destroy it first.
int auth_http_post(const char *host, int port, const char *path, const char *body, char *out, size_t capacity,
                   const std::atomic<int> *cancel)
{
    auth_copy_cut(out, capacity, "", 0);
    if (!host || !path || !body)
        return -1;
    if (vnet_os_startup() != 0)
        return -1;
    int limit = g_request_deadline_ms.load();
    // The clock starts before the name lookup, so time spent there is taken from the later steps.
    const uint64_t deadline = vnet_os_monotonic_ms() + (uint64_t)(limit > 0 ? limit : VNET_AUTH_REQUEST_DEADLINE_MS);
    // The address: brackets of an IPv6 literal are not part of the name looked up.
    char name[192];
    size_t n = strlen(host);
    if (n >= 2 && host[0] == '[' && host[n - 1] == ']')
        auth_copy_cut(name, sizeof name, host + 1, n - 2);
    else
        auth_copy_cut(name, sizeof name, host, n);
    vnet_sockaddr addr;
    // The range check comes before the cast, which would otherwise turn port 65536 into 0.
    if (!name[0] || port < 1 || port > 65535 || vnet_os_resolve_sockaddr(name, (uint16_t)port, &addr) != 0)
        return -1;
    vnet_socket s = vnet_os_socket_create_stream();
    if (!vnet_os_socket_valid(s))
        return -2;
    int c = vnet_os_connect_start(s, &addr);
    // 1 means the connect is still under way. If the wait fails, c stays 1 and takes the failure
    // path below together with real errors.
    if (c == 1 && wait_ready(s, 1, VNET_AUTH_CONNECT_TIMEOUT_MS, cancel, deadline) == 1)
        c = vnet_os_connect_poll(s) == 1 ? 0 : -1;
    if (c != 0) {
        vnet_os_socket_destroy(&s);
        return -2;
    }
    char request[2048];
    int len = snprintf(request, sizeof request,
                       "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\nContent-Length: "
                       "%d\r\nConnection: close\r\n\r\n%s",
                       path, host, port, (int)strlen(body), body);
    // A request that does not fit is given up before any byte is sent, since a cut body would not
    // match its Content-Length.
    if (len < 0 || (size_t)len >= sizeof request) {
        vnet_os_socket_destroy(&s);
        return -3;
    }
    // A send may take only part of the request, so the loop goes on from the first unsent byte. -1
    // is handled as "not ready yet"; 0 or any other negative result fails.
    for (size_t sent = 0; sent < (size_t)len;) {
        long long w = vnet_os_stream_send(s, request + sent, (size_t)len - sent);
        if (w > 0) {
            sent += (size_t)w;
        } else if (w == -1 && wait_ready(s, 1, VNET_AUTH_IO_TIMEOUT_MS, cancel, deadline) == 1) {
            continue;
        } else {
            vnet_os_socket_destroy(&s);
            return -3;
        }
    }
    char response[VNET_AUTH_RESPONSE_MAX + 1];
    size_t got = 0;
    int timed_out = 0;
    // Content-Length is not looked at: "Connection: close" has the server end the stream, so
    // reading goes on until the close or a full buffer.
    while (got < VNET_AUTH_RESPONSE_MAX) {
        // While bytes keep arriving wait_ready is not called, so the deadline has to be tested
        // here as well.
        if (vnet_os_monotonic_ms() >= deadline) {
            timed_out = 1;
            break;
        }
        long long r = vnet_os_stream_recv(s, response + got, VNET_AUTH_RESPONSE_MAX - got);
        if (r > 0) {
            got += (size_t)r;
        } else if (r == -1 && wait_ready(s, 0, VNET_AUTH_IO_TIMEOUT_MS, cancel, deadline) == 1) {
            continue;
        } else {
            break; // closed, failed, timed out or cancelled
        }
    }
    vnet_os_socket_destroy(&s);
    // wait_ready returns 0 for a timeout, a cancel and the deadline alike, so the clock is read
    // again to tell whether the deadline has passed.
    if (!timed_out && vnet_os_monotonic_ms() >= deadline)
        timed_out = 1;
    // A cancel or a passed deadline discards even a complete response, and out stays empty. Bytes
    // received before a silence or a close are still parsed.
    int status = cancelled(cancel) || timed_out ? -4 : auth_parse_response(response, got, out, capacity);
    // The response may hold the secret and the session: wipe the local copy.
    auth_wipe(response, got);
    return status;
}
