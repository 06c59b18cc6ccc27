// Shared fixtures of the LAN room tests: a driven clock, a sample room record and a raw UDP
// socket on 127.0.0.1 that plays a peer byte by byte.
#pragma once

#include "net/link/vnet_platform.h"
#include "netplay/lan/vnet_lan_lobby.h"

#include <stdio.h>

#include <string>

inline constexpr uint32_t k_lan_loopback = 0x7F000001;

// While alive, the OS layer's monotonic clock reads lan_now.
inline uint64_t lan_now = 0;
struct LanClock {
    explicit LanClock(uint64_t start = 1000000)
    {
        lan_now = start;
        vnet_os_set_clock_hook([](void *) { return lan_now; }, nullptr);
    }
    ~LanClock() { vnet_os_set_clock_hook(nullptr, nullptr); }
};

// A room record with every field set: Ada hosts "Friday" of Zorvan 4 1.2.0 at
// 192.168.1.5:7777, delay 3, rollback on, prediction 6, variant 2, two mod packages.
inline vnet_lan_lobby_room lan_sample_room(const char *password = "")
{
    vnet_lan_lobby_room r{};
    snprintf(r.title, sizeof r.title, "Friday");
    snprintf(r.game, sizeof r.game, "Zorvan 4");
    snprintf(r.version, sizeof r.version, "1.2.0");
    snprintf(r.endpoint, sizeof r.endpoint, "192.168.1.5:7777");
    snprintf(r.host_name, sizeof r.host_name, "Ada");
    snprintf(r.password, sizeof r.password, "%s", password);
    r.input_delay = 3;
    r.rollback = 1;
    r.input_prediction = 6;
    r.session_variant = 2;
    snprintf(r.mod_set, sizeof r.mod_set, "pkg.a@1;pkg.b@2");
    return r;
}

// The 127.0.0.1 address of a bound socket.
inline vnet_sockaddr lan_loopback_addr(vnet_socket s)
{
    vnet_sockaddr a{};
    vnet_os_local_sockaddr(s, &a);
    return vnet_sockaddr_ipv4(k_lan_loopback, vnet_sockaddr_port(&a));
}

// A non-blocking UDP socket on 127.0.0.1 with a port from the system.
struct LanRaw {
    vnet_socket s = VNET_SOCKET_NONE;
    vnet_sockaddr addr{};
    LanRaw()
    {
        s = vnet_os_socket_create_dgram();
        vnet_sockaddr at = vnet_sockaddr_ipv4(k_lan_loopback, 0);
        vnet_os_bind(s, &at);
        vnet_os_set_nonblocking(s);
        addr = lan_loopback_addr(s);
    }
    ~LanRaw() { vnet_os_socket_destroy(&s); }
    LanRaw(const LanRaw &) = delete;
    LanRaw &operator=(const LanRaw &) = delete;
    uint16_t port() const { return vnet_sockaddr_port(&addr); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port()); }
    bool send(const void *data, size_t size, const vnet_sockaddr &to) const
    {
        return vnet_os_sendto(s, data, size, &to) == (int)size;
    }
    // The next datagram, waiting up to wait_ms; false when none came.
    bool recv(std::string *out, vnet_sockaddr *from = nullptr, int wait_ms = 2000) const
    {
        if (vnet_os_poll_recv(s, wait_ms) != 1)
            return false;
        char buf[4096];
        int would_block = 0;
        int n = vnet_os_recvfrom(s, buf, sizeof buf, from, &would_block);
        if (n < 0)
            return false;
        out->assign(buf, (size_t)n);
        return true;
    }
};

// A port the system hands out now (free until someone else takes it).
inline uint16_t lan_free_port()
{
    LanRaw probe;
    return probe.port();
}
