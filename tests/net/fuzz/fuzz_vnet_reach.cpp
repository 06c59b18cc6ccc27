// libFuzzer target over the reachability parsers of outside input: STUN answers, NAT-PMP
// answers, SSDP LOCATION, the HTTP header scan and status line, the device description's
// control URL, XML element text, URL splitting and joining, and route-file text. The first
// byte picks the parser; the rest is the input (made a terminated text where one is read).
#include "net/link/vnet_host_relay.h"
#include "net/link/vnet_stun.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int pick = data[0] % 9;
    data++;
    size--;
    std::string text((const char *)data, size);
    const char *t = text.c_str();
    char out[512];
    switch (pick) {
    case 0: {
        static const uint8_t txid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        uint32_t a = 0;
        uint16_t p = 0;
        int r = vnet_stun_parse_binding_response_ex(data, size, size >= 20 ? data + 8 : txid, &a, &p);
        if (r == 0 && (p == 0 || (a >> 24) == 0 || (a >> 24) >= 224))
            abort();
        break;
    }
    case 1: {
        uint16_t ext = 0, code = 0;
        vnet_hr_natpmp_parse_mapping(data, size, &ext, &code);
        vnet_hr_natpmp_parse_address(data, size, out, 16);
        break;
    }
    case 2:
        if (vnet_hr_ssdp_location(t, out, 64) && strlen(out) > 63)
            abort();
        break;
    case 3: {
        // The header scan over a buffer laid out as the client keeps it.
        char *buf = (char *)malloc(VNET_HTTP_BUFFER);
        size_t n = size < VNET_HTTP_BUFFER - 1 ? size : VNET_HTTP_BUFFER - 1;
        memcpy(buf, data, n);
        buf[n] = 0;
        vnet_http_request r{};
        r.sock = VNET_SOCKET_NONE;
        r.response = buf;
        r.received = n;
        http_scan_headers(&r);
        if (r.header_len > n)
            abort();
        int code = 0;
        http_status_line(buf, n, &code);
        const char *body = nullptr;
        size_t body_len = 0;
        if (vnet_hr_http_split(buf, n, &code, &body, &body_len) && (body < buf || body + body_len != buf + n))
            abort();
        free(buf);
        break;
    }
    case 4: {
        char service[96];
        vnet_hr_igd_control_url(t, "http://10.0.0.1:5000/dev/desc.xml", out, sizeof out, service, sizeof service);
        break;
    }
    case 5:
        vnet_hr_xml_text(t, "NewExternalIPAddress", out, 32);
        vnet_hr_xml_text(t, "URLBase", out, sizeof out);
        break;
    case 6: {
        char host[128], path[512];
        uint16_t port = 0;
        if (url_parts(t, host, sizeof host, &port, path, sizeof path) && (port == 0 || !host[0]))
            abort();
        vnet_hr_url_host_is(t, 0x0A000001u);
        break;
    }
    case 7: {
        size_t half = text.size() / 2;
        std::string url = text.substr(0, half), base = text.substr(half);
        vnet_hr_absolute_url(url.c_str(), base.c_str(), out, 64);
        vnet_hr_absolute_url(url.c_str(), base.c_str(), out, sizeof out);
        break;
    }
    default:
        vnet_hr_gateway_from_route(t, out, 16);
        break;
    }
    return 0;
}
