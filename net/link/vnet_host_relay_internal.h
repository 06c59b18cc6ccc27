// Internal header shared by the host relay's files (the port-opening job, the UPnP gateway
// client and the relay itself). Not for callers outside net/ except tests.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/link/vnet_platform.h"

inline constexpr size_t VNET_HTTP_BUFFER = 65536; // answers longer than 65,535 bytes are cut

enum {
    VNET_HTTP_IDLE = 0,
    VNET_HTTP_CONNECTING = 1,
    VNET_HTTP_SENDING = 2,
    VNET_HTTP_RECEIVING = 3,
    VNET_HTTP_DONE = 4, // status holds the code
    VNET_HTTP_FAILED = 5,
};

// One HTTP/1.1 exchange at a time; the response buffer is kept across requests.
struct vnet_http_request {
    int32_t state;
    vnet_socket sock;
    char *request; // allocated per request
    size_t request_len;
    size_t sent;
    char *response; // VNET_HTTP_BUFFER bytes, allocated on first use
    size_t received;
    size_t content_length; // 0 = not given
    size_t header_len;     // 0 = end of headers not seen yet
    uint64_t deadline;     // monotonic ms
    int32_t status;
};

// Resets a zeroed or used record (socket closed, request text freed; buffer kept).
void http_reset(vnet_http_request *r);
// Frees everything, the response buffer included.
void http_free(vnet_http_request *r);
// Starts a GET (action and body null) or a SOAP POST to url. 0 started, -1 failed (reset).
int http_begin(vnet_http_request *r, const char *url, const char *action, const char *body, int timeout_ms);
// Steps a running request once (states 1..3); ends in 4 or 5.
void http_step(vnet_http_request *r);
// Finds the end of headers and Content-Length in the received bytes (overflow-checked;
// a value too large for the buffer reads until the buffer is full or the peer closes).
void http_scan_headers(vnet_http_request *r);
// Reads the status code of a response: at least 12 bytes starting "HTTP/", the decimal
// after the first space with at least three characters after it. 1 and *code, or 0.
int http_status_line(const char *data, size_t length, int *code);
// Splits an http:// URL. host 128 bytes, path 512 bytes. 1 when usable.
int url_parts(const char *url, char *host, size_t host_size, uint16_t *port, char *path, size_t path_size);
