// One request on the control port from a loopback test client: sends the line and polls the
// port until the reply line arrives (bounded).
#pragma once

#include <string>

#include "diagnostics/test_line_server_client.h"
#include "host/window/rez_tcp.h"

namespace tcptest {

// The reply line to request, or "" when none came within the bound.
inline std::string ask(linetest::Client &client, const std::string &request)
{
    const size_t before = client.lines().size();
    if (!client.send(request + "\n"))
        return "";
    for (int i = 0; i < 3000; i++) {
        rez_tcp_poll();
        client.drain();
        const auto lines = client.lines();
        if (lines.size() > before)
            return lines[before];
        pl_socket_wait(client.socket(), 1, 0, 2);
    }
    return "";
}

} // namespace tcptest
