// The account client's HTTP exchange with the sign-in server and the readers of what it sends:
// the URL's authority, the response's status and body, and the redacted body for the log.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/vnet_auth_internal.h"
#include "net/vnet_lobby_client.h"
#include "net/vnet_log_text.h"
#include "net/vnet_platform.h"

// Copies at most capacity - 1 bytes and then terminates, so "abcdef" into a capacity of 4 leaves
// "abc". The source needs no terminator of its own, a null or zero-sized out is ignored, and a
// length of 0 is how the functions below empty their outputs.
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
    // Writing through volatile keeps the compiler from dropping the stores as dead when the buffer
    // is about to go out of scope.
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    for (size_t i = 0; p && i < n; ++i)
        v[i] = 0;
}

namespace {

int cancelled(const std::atomic<int> *cancel)
{
    // A null flag means the request cannot be cancelled.
    return cancel && cancel->load(std::memory_order_acquire) != 0;
}

std::atomic<int> g_request_deadline_ms{0};

// Waits for the socket in 50 ms slices up to timeout_ms, ending early on a cancel or at the
// request's deadline (monotonic ms). 1 ready, 0 timed out or cancelled, -1 failure.
int wait_ready(vnet_socket s, int send_side, int timeout_ms, const std::atomic<int> *cancel, uint64_t deadline)
{
    // The timeout is counted in whole slices, so 120 allows three polls. The cancel flag and the
    // deadline are looked at again before each one.
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (cancelled(cancel) || vnet_os_monotonic_ms() >= deadline)
            return 0;
        int r = send_side ? vnet_os_poll_send(s, 50) : vnet_os_poll_recv(s, 50);
        if (r != 0)
            return r;
    }
    return 0;
}


} // namespace

void auth_parse_url(const char *url, char *host, size_t host_size, int *port)
{
    if (port)
        *port = VNET_AUTH_DEFAULT_PORT;
    // Emptied first so that a null url yields an empty host together with the default port set
    // above.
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
    // A colon with a ']' after it lies inside an IPv6 literal: "[::1]" has no port, while
    // "[::1]:7000" splits at its last colon.
    if (colon && !strchr(colon, ']')) {
        *colon = 0;
        const char *digits = colon + 1;
        long value = 0;
        size_t i = 0;
        // Stopping at six digits keeps value from overflowing; a seventh leaves digits[i] nonzero
        // and the port is refused. With "name:70000" the host is still "name", but the default
        // port stays.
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
    // The status code follows the nine characters of "HTTP/1.1 ", so it is read from offsets 9 to
    // 11.
    for (size_t i = 9; i < length && i < 12 && response[i] >= '0' && response[i] <= '9'; ++i, ++digits)
        status = status * 10 + (response[i] - '0');
    if (digits == 0)
        return -4;
    // The body starts after the first blank line. Without one the status is still returned and
    // body stays empty.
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
    // snprintf returns the untruncated length, so it is clamped to what out really holds.
    return n < 0 ? 0 : (size_t)n < capacity ? (size_t)n : capacity - 1;
}

void auth_set_request_deadline_ms(int ms)
{
    // Zero or a negative value brings back the built-in deadline. auth_http_post reads this once
    // at its start, so a change affects later requests only.
    g_request_deadline_ms.store(ms > 0 ? ms : 0);
}

// Returns the HTTP status, whatever it is, or a negative stage code: -1 for arguments, startup or
// name lookup, -2 for connecting, -3 for sending, -4 when no usable response came in time. A
// cancel reports the stage it interrupted.
int auth_http_post(const char *host, int port, const char *path, const char *body, char *out, size_t capacity,
                   const std::atomic<int> *cancel)
{
    auth_copy_cut(out, capacity, "", 0);
    if (!host || !path || !body)
        return -1;
    if (vnet_os_startup() != 0)
        return -1;
    int limit = g_request_deadline_ms.load();
    // Fixed before the lookup, so resolving, connecting, sending and receiving all draw on one
    // time budget.
    const uint64_t deadline = vnet_os_monotonic_ms() + (uint64_t)(limit > 0 ? limit : VNET_AUTH_REQUEST_DEADLINE_MS);
    // The address: brackets of an IPv6 literal are not part of the name looked up.
    char name[192];
    size_t n = strlen(host);
    if (n >= 2 && host[0] == '[' && host[n - 1] == ']')
        auth_copy_cut(name, sizeof name, host + 1, n - 2);
    else
        auth_copy_cut(name, sizeof name, host, n);
    vnet_sockaddr addr;
    if (!name[0] || port < 1 || port > 65535 || vnet_os_resolve_sockaddr(name, (uint16_t)port, &addr) != 0)
        return -1;
    vnet_socket s = vnet_os_socket_create_stream();
    if (!vnet_os_socket_valid(s))
        return -2;
    int c = vnet_os_connect_start(s, &addr);
    // A result of 1 means the connect is still under way. A socket also turns writable when
    // connecting fails, so the outcome has to be asked for afterwards.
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
    // A request that does not fit is refused rather than sent cut, because Content-Length would
    // then promise more bytes than follow.
    if (len < 0 || (size_t)len >= sizeof request) {
        vnet_os_socket_destroy(&s);
        return -3;
    }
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
    while (got < VNET_AUTH_RESPONSE_MAX) {
        // Checked on each pass because a server that keeps sending small pieces would never let
        // the loop reach wait_ready, which has the only other deadline check.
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
    // wait_ready also returns 0 at the deadline, and the loop then ends just as it does on a
    // close. This second look tells the two apart.
    if (!timed_out && vnet_os_monotonic_ms() >= deadline)
        timed_out = 1;
    // After a cancel or a timeout nothing is parsed, so out keeps the empty string written at the
    // start.
    int status = cancelled(cancel) || timed_out ? -4 : auth_parse_response(response, got, out, capacity);
    // The response may hold the secret and the session: wipe the local copy.
    auth_wipe(response, got);
    return status;
}
