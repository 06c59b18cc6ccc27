// A control-port client's wait for the answer to one of its requests.
#pragma once

#include "tests/diagnostics/test_line_server_client.h"

#include <string>

// Waits (bounded) for the reply line that begins with {"id":<id>, on c; "" when none came.
inline std::string reply_of(linetest::Client &c, int id, int limit_ms = 20000)
{
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (int waited = 0; waited <= limit_ms; waited += 5) {
        c.drain();
        for (const std::string &l : c.lines())
            if (l.rfind(prefix, 0) == 0)
                return l;
        if (c.closed())
            return "";
        pl_socket_wait(c.socket(), 1, 0, 5);
    }
    return "";
}
