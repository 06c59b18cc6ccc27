// Shared by the tests that start the window or the program with its control port: the stand-in
// cartridge, booting a cartridge file in-process, and a free loopback port.
#pragma once

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "platform/pl_socket.h"
#include "runtime/rez_run.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace window_test {

inline std::string standin_path() { return std::string(REZ_BINARY_DIR) + "/standin/standin.nes"; }

// Loads the cartridge file and powers the machine on; false with the reason otherwise.
inline bool boot(const std::string &path, std::string *why)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *why = "cannot read " + path;
        return false;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    char msg[256] = "";
    if (!rez_load_ines_msg(image.data(), image.size(), msg, sizeof msg)) {
        *why = msg;
        return false;
    }
    rez_power_on(0);
    rez_run_power_on();
    return true;
}

// A loopback port that was free a moment ago (bound once, then released); 0 when none.
inline uint16_t free_port()
{
    pl_socket s = pl_socket_open_tcp();
    uint16_t port = 0;
    uint32_t address = 0;
    if (s != PL_SOCKET_INVALID && pl_socket_bind_ipv4(s, PL_IPV4_LOOPBACK, 0))
        pl_socket_local_address(s, &address, &port);
    pl_socket_close(s);
    return port;
}

} // namespace window_test
