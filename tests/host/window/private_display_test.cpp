// The window tests' own X server takes a new client at once after its last one left, again and
// again: a program that closes one window and opens the next (the launcher handing over to the
// game and back) never finds the server busy resetting itself and refusing it. Each client is
// a bare connection setup over the server's local socket (no X library); without Xvfb the
// test skips.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "tests/support/private_display.h"

namespace {

// One X connection setup (little-endian, protocol 11.0, no authorisation) to the display ":N"
// over its local socket: true when the server answered it with success.
bool x_connection_accepted(const std::string &display)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", display.c_str() + 1);
    bool accepted = false;
    if (connect(fd, (sockaddr *)&address, sizeof address) == 0) {
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        timeval bound = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        unsigned char status = 0xff;
        accepted = send(fd, setup, sizeof setup, MSG_NOSIGNAL) == (ssize_t)sizeof setup && read(fd, &status, 1) == 1 &&
                   status == 1;
    }
    close(fd);
    return accepted;
}

TEST(PrivateDisplay, TakesANewClientAtOnceAfterTheLastOneLeft)
{
    test_support::PrivateDisplay display;
    if (display.name.empty())
        GTEST_SKIP() << "Xvfb could not be started";
    // Without -noreset about one connection in four made at such a moment was refused.
    int accepted = 0;
    while (accepted < 1000 && x_connection_accepted(display.name))
        accepted++;
    EXPECT_EQ(accepted, 1000) << "the server refused client " << accepted + 1 << " on " << display.name;
}

} // namespace
