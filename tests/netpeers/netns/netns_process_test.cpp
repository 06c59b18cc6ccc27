// The C++ side of namespace tests: the namespace fixture started as a peer, a peer started
// inside its gateway namespace, and a forked child talking to it from the host namespace.
// Skipped where network namespaces cannot be made.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/netpeer_process.h"

namespace {

// In a forked child: from inside netns_path, asks the STUN peer at ip:port for the mapped
// address and exits 0 when it is expect_ip, 1 when it differs, 2 when nothing came back.
[[noreturn]] void stun_from(const std::string &netns_path, const char *ip, int port, const char *expect_ip)
{
    if (!netpeer_enter_netns(netns_path))
        _exit(3);
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    ::inet_pton(AF_INET, ip, &to.sin_addr);
    uint8_t req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    ::sendto(fd, req, sizeof req, 0, (sockaddr *)&to, sizeof to);
    uint8_t ans[512];
    ssize_t n = ::recv(fd, ans, sizeof ans, 0);
    if (n < 32)
        _exit(2);
    uint32_t xored;
    std::memcpy(&xored, ans + 28, 4);
    in_addr mapped{xored ^ htonl(0x2112A442u)};
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &mapped, text, sizeof text);
    _exit(std::strcmp(text, expect_ip) == 0 ? 0 : 1);
}

} // namespace

TEST(NetpeerNetns, PeerInTheGatewayAnswersTheHostNamespace)
{
    netpeer_process fx;
    std::string error;
    if (!netpeer_start(&fx, "netns_fixture.py", {}, 20000, &error)) {
        if (error.find("UNAVAILABLE") != std::string::npos)
            GTEST_SKIP() << error;
        FAIL() << error;
    }
    const std::string gw = fx.fields["gw"], host = fx.fields["host"];
    netpeer_process stun;
    ASSERT_TRUE(
        netpeer_start_in(&stun, gw, "stun_responder.py", {"--bind", "10.77.0.1", "--attrs", "xor"}, 10000, &error))
        << error;
    pid_t child = ::fork();
    if (child == 0)
        stun_from(host, "10.77.0.1", stun.port, "10.77.0.2");
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(netpeer_stop(&stun), 0);
    EXPECT_EQ(netpeer_stop(&fx), 0);
    bool gone = false; // the namespace goes with its holder, which sees its input end
    for (int i = 0; i < 500 && !gone; i++) {
        gone = ::access(gw.c_str(), F_OK) != 0;
        if (!gone)
            usleep(10000);
    }
    EXPECT_TRUE(gone);
}

TEST(NetpeerNetns, AnUnknownNamespaceFileIsRefused)
{
    netpeer_process p;
    std::string error;
    EXPECT_FALSE(netpeer_start_in(&p, "/nonexistent/ns/net", "stun_responder.py", {}, 5000, &error));
    EXPECT_EQ(p.pid, -1);
    EXPECT_FALSE(netpeer_enter_netns("/nonexistent/ns/net"));
}
