// UPnP gateway client: SSDP answer reading, a small non-blocking HTTP/1.1 client, the device
// description's control URL and the SOAP bodies.
#include "net/link/vnet_host_relay.h"

#include "net/link/vnet_platform.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// Copies at most size - 1 bytes and always terminates: 6 bytes into a 4-byte buffer become 3 and a
// zero. The source needs no terminator, but must not overlap the output.
void cut_copy(char *out, size_t size, const char *src, size_t len)
{
    if (!out || size == 0)
        return;
    if (len > size - 1)
        len = size - 1;
    memcpy(out, src, len);
    out[len] = 0;
}

// Listed by preference: vnet_hr_igd_control_url searches the whole description for one entry
// before it tries the next.
const char *const k_wanted_services[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

} // namespace

int url_parts(const char *url, char *host, size_t host_size, uint16_t *port, char *path, size_t path_size)
{
    if (!url || !host || host_size == 0 || !port || !path || path_size == 0)
        return 0;
    if (!strstr(url, "://") || strncmp(url, "http://", 7) != 0)
        return 0;
    const char *h = url + 7;
    const char *slash = strchr(h, '/');
    size_t hostport_len = slash ? (size_t)(slash - h) : strlen(h);
    // The search stops at the first slash, so a colon inside the path is not mistaken for the port
    // separator.
    const char *colon = (const char *)memchr(h, ':', hostport_len);
    size_t host_len = colon ? (size_t)(colon - h) : hostport_len;
    if (host_len == 0 || host_len > 127 || host_len >= host_size)
        return 0;
    unsigned long p = 80;
    if (colon) {
        const char *ps = colon + 1;
        size_t plen = hostport_len - host_len - 1;
        // Five digits at most keep the sum below 100000, which cannot overflow; the range check
        // further down then turns away values such as 70000.
        if (plen == 0 || plen > 5)
            return 0;
        p = 0;
        for (size_t i = 0; i < plen; i++) {
            if (!isdigit((unsigned char)ps[i]))
                return 0;
            p = p * 10 + (unsigned long)(ps[i] - '0');
        }
    }
    if (p == 0 || p > 65535)
        return 0;
    memcpy(host, h, host_len);
    host[host_len] = 0;
    *port = (uint16_t)p;
    if (slash) {
        size_t len = strlen(slash);
        if (len > 511 || len >= path_size)
            return 0;
        memcpy(path, slash, len + 1);
    } else {
        cut_copy(path, path_size, "/", 1);
    }
    return 1;
}

int vnet_hr_url_host_is(const char *url, uint32_t address)
{
    char host[128], path[512];
    uint16_t port = 0;
    if (!url_parts(url, host, sizeof host, &port, path, sizeof path))
        return 0;
    char want[16];
    snprintf(want, sizeof want, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
             address & 0xFF);
    return strcmp(host, want) == 0;
}

// Drops the socket and request text but keeps the response buffer, so that consecutive requests
// share one allocation. The struct must already hold a valid or empty socket and valid or null
// pointers, as these are released without further checks.
void http_reset(vnet_http_request *r)
{
    if (!r)
        return;
    vnet_os_socket_destroy(&r->sock);
    free(r->request);
    char *keep = r->response;
    memset(r, 0, sizeof *r);
    r->sock = VNET_SOCKET_NONE;
    r->response = keep;
}

void http_free(vnet_http_request *r)
{
    if (!r)
        return;
    // Reset leaves the response buffer behind, so it is freed separately. A later http_begin
    // allocates a new one.
    http_reset(r);
    free(r->response);
    r->response = nullptr;
}

// Builds the whole request and only starts the connection; http_step does the rest over repeated
// calls. Any earlier request is abandoned first, even if this one then fails.
int http_begin(vnet_http_request *r, const char *url, const char *action, const char *body, int timeout_ms)
{
    if (!r)
        return -1;
    http_reset(r);
    char host[128], path[512];
    uint16_t port = 0;
    if (!url || !url_parts(url, host, sizeof host, &port, path, sizeof path))
        return -1;
    vnet_sockaddr to{};
    if (vnet_os_resolve_sockaddr(host, port, &to) != 0)
        return -1;
    if (!r->response) {
        r->response = (char *)malloc(VNET_HTTP_BUFFER);
        if (!r->response)
            return -1;
    }
    // The extra 1024 bytes cover the fixed header text, the host of at most 127 characters and the
    // numbers. The length check after formatting catches anything that still does not fit.
    size_t cap = strlen(path) + (body ? strlen(body) : 0) + (action ? strlen(action) : 0) + 1024;
    r->request = (char *)malloc(cap);
    if (!r->request) {
        http_reset(r);
        return -1;
    }
    int n;
    // A POST needs both action and body; with either missing the request becomes a GET.
    // "Connection: close" asks the server to close after its answer, which marks the end when no
    // length is given.
    if (!action || !body)
        n = snprintf(r->request, cap,
                     "GET %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: vorel-net\r\nAccept: text/xml\r\n"
                     "Connection: close\r\n\r\n",
                     path, host, (unsigned)port);
    else
        n = snprintf(r->request, cap,
                     "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: vorel-net\r\n"
                     "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"%s\"\r\nContent-Length: %u\r\n"
                     "Connection: close\r\n\r\n%s",
                     path, host, (unsigned)port, action, (unsigned)strlen(body), body);
    if (n < 0 || (size_t)n >= cap) {
        http_reset(r);
        return -1;
    }
    r->request_len = (size_t)n;
    r->sock = vnet_os_socket_create_stream();
    if (!vnet_os_socket_valid(r->sock) || vnet_os_connect_start(r->sock, &to) < 0) {
        http_reset(r);
        return -1;
    }
    r->state = VNET_HTTP_CONNECTING;
    // A timeout of zero or less puts the deadline at the present moment, so the first http_step
    // fails the request.
    r->deadline = vnet_os_monotonic_ms() + (uint64_t)(timeout_ms > 0 ? timeout_ms : 0);
    return 0;
}

// Looks for the blank line ending the headers and, once it is there, records the header size and
// the announced body length. It rescans from the start of the buffer because the four-byte
// terminator may arrive split over two reads. A header_len already set makes it return at once.
void http_scan_headers(vnet_http_request *r)
{
    if (!r || !r->response || r->header_len)
        return;
    const char *buf = r->response;
    size_t n = r->received;
    size_t end = 0;
    // Written as i + 4 <= n because n - 4 would wrap around for fewer than four bytes.
    for (size_t i = 0; i + 4 <= n; i++) {
        if (buf[i] == '\r' && buf[i + 1] == '\n' && buf[i + 2] == '\r' && buf[i + 3] == '\n') {
            end = i + 4;
            break;
        }
    }
    if (!end)
        return;
    r->header_len = end;
    static const char key[] = "content-length:";
    const size_t klen = sizeof key - 1;
    for (size_t i = 0; i + klen <= end; i++) {
        if (strncasecmp(buf + i, key, klen) != 0)
            continue;
        size_t j = i + klen;
        while (j < end && (buf[j] == ' ' || buf[j] == '\t'))
            j++;
        size_t value = 0;
        bool any = false;
        while (j < end && isdigit((unsigned char)buf[j])) {
            size_t d = (size_t)(buf[j] - '0');
            // A value past what the buffer can hold reads until the buffer is full or the
            // peer closes; the overflow check keeps the sum below from wrapping.
            if (value > (VNET_HTTP_BUFFER * 4 - d) / 10)
                value = VNET_HTTP_BUFFER * 4;
            else
                value = value * 10 + d;
            any = true;
            j++;
        }
        // Without digits the length stays 0, which http_step treats as unknown, just like an
        // announced 0.
        if (any)
            r->content_length = value;
        break;
    }
}

// The shortest accepted form is "HTTP/1.1 200", exactly 12 bytes. The data needs no terminator,
// because reads are bounded by length.
int http_status_line(const char *data, size_t length, int *code)
{
    if (!data || length < 12 || strncmp(data, "HTTP/", 5) != 0)
        return 0;
    const char *sp = (const char *)memchr(data, ' ', length);
    if (!sp || (size_t)(data + length - (sp + 1)) < 3)
        return 0;
    const char *p = sp + 1;
    const char *end = data + length;
    int value = 0;
    int digits = 0;
    // Nine digits are the most that surely fit an int, so a long run of digits cannot overflow
    // value.
    while (p < end && isdigit((unsigned char)*p) && digits < 9) {
        value = value * 10 + (*p - '0');
        p++;
        digits++;
    }
    if (!digits)
        return 0;
    if (code)
        *code = value;
    return 1;
}

// Finishes with whatever has arrived. DONE means only that a status line could be read: an answer
// of 500 is DONE too, and the body may be short, so callers have to look at status.
static void http_end(vnet_http_request *r)
{
    vnet_os_socket_destroy(&r->sock);
    // There is room for the terminator because http_step keeps received at or below
    // VNET_HTTP_BUFFER - 1.
    r->response[r->received] = 0;
    http_scan_headers(r);
    int code = 0;
    if (http_status_line(r->response, r->received, &code)) {
        r->status = code;
        r->state = VNET_HTTP_DONE;
    } else {
        r->state = VNET_HTTP_FAILED;
    }
}

// Closes the socket only; the buffers stay until http_reset or http_free.
static void http_fail(vnet_http_request *r)
{
    vnet_os_socket_destroy(&r->sock);
    r->state = VNET_HTTP_FAILED;
}

// Advances as far as it can without waiting. One call may pass from connecting through sending to
// receiving, and it returns as soon as the socket has nothing to offer. Call it repeatedly until
// the state is DONE or FAILED, after which further calls do nothing.
void http_step(vnet_http_request *r)
{
    if (!r || r->state < VNET_HTTP_CONNECTING || r->state > VNET_HTTP_RECEIVING)
        return;
    if (vnet_os_monotonic_ms() >= r->deadline) {
        // At the deadline an answer with complete headers is still used, since some servers keep
        // the connection open after the body.
        if (r->state == VNET_HTTP_RECEIVING && r->header_len)
            http_end(r);
        else
            http_fail(r);
        return;
    }
    if (r->state == VNET_HTTP_CONNECTING) {
        int c = vnet_os_connect_poll(r->sock);
        if (c < 0) {
            http_fail(r);
            return;
        }
        if (c == 0)
            return;
        r->state = VNET_HTTP_SENDING;
    }
    if (r->state == VNET_HTTP_SENDING) {
        // Sent remembers the position between calls: if 600 of 900 bytes went out, the next
        // attempt starts at byte 600. A result of -1 means try again later; 0 or any other
        // negative value ends the request.
        while (r->sent < r->request_len) {
            long long n = vnet_os_stream_send(r->sock, r->request + r->sent, r->request_len - r->sent);
            if (n == -1)
                return;
            if (n <= 0) {
                http_fail(r);
                return;
            }
            r->sent += (size_t)n;
        }
        r->state = VNET_HTTP_RECEIVING;
    }
    const size_t limit = VNET_HTTP_BUFFER - 1;
    while (r->received < limit) {
        long long n = vnet_os_stream_recv(r->sock, r->response + r->received, limit - r->received);
        if (n == -1)
            return;
        // A connection that breaks after the headers came in still counts as an answer; before
        // that there is nothing usable.
        if (n == -2) {
            if (r->header_len)
                http_end(r);
            else
                http_fail(r);
            return;
        }
        if (n == 0) {
            http_end(r);
            return;
        }
        r->received += (size_t)n;
        if (!r->header_len)
            http_scan_headers(r);
        // With 200 header bytes and an announced length of 300, the answer is complete at 500
        // received bytes. When the length is 0 the end has to come from the close, the deadline or
        // a full buffer.
        if (r->header_len && r->content_length && r->received - r->header_len >= r->content_length) {
            http_end(r);
            return;
        }
    }
    // The buffer is full: the answer is ended with its tail missing instead of being failed.
    http_end(r);
}

// Walks the answer line by line and copies the value of the first "location" header, in any letter
// case. The answer must be zero-terminated.
int vnet_hr_ssdp_location(const char *answer, char *out, size_t size)
{
    if (!answer || !out || size == 0)
        return 0;
    const char *line = answer;
    while (*line) {
        const char *eol = strchr(line, '\n');
        size_t len = eol ? (size_t)(eol - line) : strlen(line);
        const char *colon = (const char *)memchr(line, ':', len);
        // The colon has to sit at offset 8, directly after the name, so longer names beginning
        // with "location" do not match.
        if (colon && colon - line == 8 && strncasecmp(line, "location", 8) == 0) {
            const char *v = colon + 1;
            const char *end = line + len;
            while (v < end && (*v == ' ' || *v == '\t'))
                v++;
            // Lines are split at the line feed, so the carriage return is still at the end of the
            // value and goes with the trailing blanks.
            while (end > v && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
                end--;
            if (end == v)
                return 0;
            cut_copy(out, size, v, (size_t)(end - v));
            return 1;
        }
        if (!eol)
            break;
        line = eol + 1;
    }
    return 0;
}

// Finds the first opening tag with this name, with or without a prefix, and copies the text up to
// the next "</". It suits elements holding plain text: asked for "a" in "<a><b>x</b></a>" it gives
// "<b>x". Entities are copied undecoded.
int vnet_hr_xml_text(const char *xml, const char *name, char *out, size_t size)
{
    if (!xml || !name || !name[0] || !out || size == 0)
        return 0;
    size_t nlen = strlen(name);
    for (const char *p = strstr(xml, name); p; p = strstr(p + 1, name)) {
        // The name must end right at the bracket, which rules out longer names and also tags
        // carrying attributes.
        if (p[nlen] != '>')
            continue;
        // Walk back over an optional prefix (no blank, no bracket, ends with a colon).
        const char *q = p;
        if (q > xml && q[-1] == ':') {
            q--;
            while (q > xml && q[-1] != '<' && q[-1] != ' ' && q[-1] != '\t' && q[-1] != '\r' && q[-1] != '\n' &&
                   q[-1] != '>' && q[-1] != '/')
                q--;
            if (q == p - 1)
                continue; // an empty prefix
        }
        // For "<u:URLBase>" the walk stops at "u", whose left neighbour is the opening bracket. In
        // "</u:URLBase>" that neighbour is a slash, so the match is passed over.
        if (q == xml || q[-1] != '<')
            continue; // closing tags ("</") and other text do not count
        const char *text = p + nlen + 1;
        const char *close = strstr(text, "</");
        if (!close)
            return 0;
        cut_copy(out, size, text, (size_t)(close - text));
        return 1;
    }
    return 0;
}

// Resolves url against base. A url with its own scheme, or a base without one, yields url
// unchanged. A result too long for out is cut and still returns 1.
int vnet_hr_absolute_url(const char *url, const char *base, char *out, size_t size)
{
    if (!url || !base || !out || size == 0)
        return 0;
    const char *scheme = strstr(base, "://");
    if (strstr(url, "://") || !scheme) {
        cut_copy(out, size, url, strlen(url));
        return 1;
    }
    const char *slash = strchr(scheme + 3, '/');
    char origin[256], bpath[512];
    cut_copy(origin, sizeof origin, base, slash ? (size_t)(slash - base) : strlen(base));
    if (slash && slash[0])
        cut_copy(bpath, sizeof bpath, slash, strlen(slash));
    else
        cut_copy(bpath, sizeof bpath, "/", 1);
    if (url[0] == '/') {
        snprintf(out, size, "%s%s", origin, url);
    } else {
        const char *last = strrchr(bpath, '/');
        size_t dir_len = last ? (size_t)(last - bpath) + 1 : 0;
        snprintf(out, size, "%s%.*s%s", origin, (int)dir_len, bpath, url);
    }
    return 1;
}

int vnet_hr_igd_control_url(const char *description, const char *base_url, char *control, size_t control_size,
                            char *service, size_t service_size)
{
    if (!description || !control || control_size == 0 || !service || service_size == 0)
        return 0;
    char base[256];
    cut_copy(base, sizeof base, base_url ? base_url : "", base_url ? strlen(base_url) : 0);
    char url_base[256];
    // A non-empty URLBase in the description takes precedence over the address passed in.
    if (vnet_hr_xml_text(description, "URLBase", url_base, sizeof url_base) && url_base[0])
        cut_copy(base, sizeof base, url_base, strlen(url_base));
    // Preference is the outer loop, so a service of a preferred type wins even if a lesser one
    // stands earlier in the document.
    for (const char *wanted : k_wanted_services) {
        for (const char *b = strstr(description, "<service>"); b; b = strstr(b + 1, "<service>")) {
            const char *e = strstr(b, "</service>");
            if (!e)
                break;
            char block[2048];
            // Works on a copy of one service element so that a missing controlURL is not filled
            // from the next service. The 10 added bytes are the length of "</service>".
            cut_copy(block, sizeof block, b, (size_t)(e - b) + 10);
            char type[160], ctrl[512];
            if (!vnet_hr_xml_text(block, "serviceType", type, sizeof type) || strcmp(type, wanted) != 0)
                continue;
            if (!vnet_hr_xml_text(block, "controlURL", ctrl, sizeof ctrl) || !ctrl[0])
                continue;
            vnet_hr_absolute_url(ctrl, base, control, control_size);
            // The exact type is handed back because vnet_hr_soap_body needs it as the namespace of
            // the action.
            cut_copy(service, service_size, type, strlen(type));
            return 1;
        }
    }
    return 0;
}

// Pairs is a flat list of name, value, name, value, so it holds 2 * pair_count pointers. Names and
// values are written without escaping and must already be valid inside XML. On 0, out may hold an
// unfinished body.
int vnet_hr_soap_body(const char *service_type, const char *action, const char *const *pairs, int pair_count, char *out,
                      size_t size)
{
    if (!service_type || !action || !out || size == 0 || pair_count < 0 || (pair_count > 0 && !pairs))
        return 0;
    size_t used = 0;
    // Takes the length snprintf wanted to write, which exceeds the space left when the text was
    // cut. With size 400 and 390 used, 10 more are refused because the terminator needs a byte as
    // well.
    auto put = [&](int n) {
        if (n < 0 || used + (size_t)n >= size)
            return false;
        used += (size_t)n;
        return true;
    };
    if (!put(snprintf(out, size,
                      "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:%s xmlns:u=\"%s\">",
                      action, service_type)))
        return 0;
    for (int i = 0; i < pair_count; i++) {
        const char *k = pairs[2 * i] ? pairs[2 * i] : "";
        const char *v = pairs[2 * i + 1] ? pairs[2 * i + 1] : "";
        if (!put(snprintf(out + used, size - used, "<%s>%s</%s>", k, v, k)))
            return 0;
    }
    if (!put(snprintf(out + used, size - used, "</u:%s></s:Body></s:Envelope>\r\n", action)))
        return 0;
    return 1;
}

// Separates status and body without copying: body points into response and lasts only as long as
// it does. If the status line cannot be read, the outputs are left untouched.
int vnet_hr_http_split(const char *response, size_t length, int *status, const char **body, size_t *body_len)
{
    int code = 0;
    if (!http_status_line(response, length, &code))
        return 0;
    if (status)
        *status = code;
    size_t start = length;
    for (size_t i = 0; i + 4 <= length; i++)
        if (!memcmp(response + i, "\r\n\r\n", 4)) {
            // In a 200-byte response with the blank line's marker at offset 150, the body starts
            // at 154 and is 46 bytes long. With no marker start stays at length, which gives an
            // empty body.
            start = i + 4;
            break;
        }
    // Fallback for servers that end their header lines with a bare line feed.
    if (start == length)
        for (size_t i = 0; i + 2 <= length; i++)
            if (!memcmp(response + i, "\n\n", 2)) {
                start = i + 2;
                break;
            }
    if (body)
        *body = response + start;
    if (body_len)
        *body_len = length - start;
    return 1;
}
