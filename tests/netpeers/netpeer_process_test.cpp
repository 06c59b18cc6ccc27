// The C++ side of the network test peers: starting a peer, reading its LISTENING line,
// talking to it on the announced ports and stopping it so that no process is left.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/netpeer_process.h"

namespace {

// Peer scripts are started as real child processes, spoken to over loopback TCP and UDP, and then
// checked to be gone. A test starts a peer with netpeer_start, uses the announced ports through a
// udp_socket or a plain TCP socket, and ends it with netpeer_stop. The pid has to be copied before
// the stop, because stopping resets it to -1 and process_gone needs the old value. The last test
// leaves out the stop and kills the peer's parent instead.
struct udp_socket {
    int fd = -1;
    udp_socket()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays zero, so the system picks a free one at bind; port() reads it back later.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, (sockaddr *)&a, sizeof a), 0) << "bind: errno " << errno;
        // Without this two-second limit a peer that stays silent would hang the test; recv fails
        // instead and stun_exchange returns an empty string.
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~udp_socket() { ::close(fd); }
    int port() const
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(fd, (sockaddr *)&a, &n);
        return ntohs(a.sin_port);
    }
};

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Gone, or a zombie waiting for a parent that is not this test.
bool process_gone(pid_t pid)
{
    // Signal 0 delivers nothing and only tests that the pid exists. Any other result goes on to
    // /proc, since an unreaped zombie still accepts signals.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    char path[64], state = 0;
    std::snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return true;
    // The starred fields are skipped and not counted, so success is 1: "123 (python3) S" stores
    // only 'S'.
    int got = std::fscanf(f, "%*d (%*[^)]) %c", &state);
    std::fclose(f);
    return got == 1 && state == 'Z';
}

// Sends a Binding request with transaction id 1..12 and returns the answer ("" on timeout).
std::string stun_exchange(const udp_socket &s, int port)
{
    // Type 0x0001, length 0 and the magic cookie fill the first 8 bytes; the loop puts the
    // transaction id in the remaining 12.
    uint8_t req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    for (int i = 0; i < 12; i++)
        req[8 + i] = (uint8_t)(i + 1);
    sockaddr_in to = loopback(port);
    ::sendto(s.fd, req, sizeof req, 0, (sockaddr *)&to, sizeof to);
    char buf[2048];
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

} // namespace

TEST(NetpeerProcess, LobbyPeerAnswersOnItsPortAndExitsAtEndOfInput)
{
    netpeer_process p;
    std::string error;
    ASSERT_TRUE(netpeer_start(&p, "lobby_server.py", {}, 10000, &error)) << error;
    EXPECT_GT(p.port, 0);
    EXPECT_GT(netpeer_field(&p, "probe_port"), 0);
    EXPECT_GT(netpeer_field(&p, "relay_port"), 0);
    EXPECT_EQ(netpeer_field(&p, "nothing"), -1);

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback(p.port);
    ASSERT_EQ(::connect(fd, (sockaddr *)&to, sizeof to), 0);
    // "Connection: close" lets the read loop below finish on end of stream. The sends use sizeof
    // req - 1 to leave out the terminating zero.
    const char req[] = "GET /test/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, req, sizeof req - 1, 0), (ssize_t)(sizeof req - 1));
    std::string reply;
    char buf[4096];
    for (int i = 0; i < 64; i++) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, (size_t)n);
    }
    ::close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"relay_port\": " + std::to_string(netpeer_field(&p, "relay_port"))), std::string::npos);

    const pid_t pid = p.pid;
    EXPECT_EQ(netpeer_stop(&p), 0); // a clean exit at end of input, not a kill
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(p.pid, -1);
    // A second stop finds no process and reports -1 instead of waiting on a stale pid.
    EXPECT_EQ(netpeer_stop(&p), -1);
}

TEST(NetpeerProcess, StunPeerMapsTheSourceAndTakesCommands)
{
    netpeer_process p;
    std::string error;
    ASSERT_TRUE(netpeer_start(&p, "stun_responder.py", {"--attrs", "xor"}, 10000, &error)) << error;
    udp_socket s;
    std::string answer = stun_exchange(s, p.port);
    // 32 bytes are the 20-byte header, a 4-byte attribute header and an 8-byte IPv4 value.
    ASSERT_EQ(answer.size(), 32u);
    const uint8_t *a = (const uint8_t *)answer.data();
    EXPECT_EQ((a[0] << 8) | a[1], 0x0101);
    EXPECT_EQ((a[2] << 8) | a[3], 12);
    EXPECT_EQ(a[8], 1);
    EXPECT_EQ(a[19], 12);
    EXPECT_EQ((a[20] << 8) | a[21], 0x0020);
    EXPECT_EQ(a[25], 1); // IPv4
    EXPECT_EQ(((a[26] << 8) | a[27]) ^ 0x2112, s.port());
    EXPECT_EQ(a[28] ^ 0x21, 127);
    EXPECT_EQ(a[31] ^ 0x42, 1);

    std::string reply;
    // A refused command returns false but still fills reply, and the peer goes on taking commands.
    EXPECT_FALSE(netpeer_command(&p, "fault nonsense", 5000, &reply));
    EXPECT_EQ(reply.rfind("ERR ", 0), 0u) << reply;
    ASSERT_TRUE(netpeer_command(&p, "fault txid", 5000, &reply)) << reply;
    std::string other = stun_exchange(s, p.port);
    ASSERT_EQ(other.size(), 32u);
    // Both requests carry the same id, so a difference in bytes 8 to 19 comes from the fault.
    EXPECT_NE(other.substr(8, 12), answer.substr(8, 12));
    const pid_t pid = p.pid;
    EXPECT_EQ(netpeer_stop(&p), 0);
    EXPECT_TRUE(process_gone(pid));
}

TEST(NetpeerProcess, APeerThatNeverAnnouncesIsRefusedAndReaped)
{
    netpeer_process p;
    std::string error;
    EXPECT_FALSE(netpeer_start(&p, "no_such_peer.py", {}, 5000, &error));
    EXPECT_NE(error.find("no_such_peer.py did not start"), std::string::npos) << error;
    EXPECT_EQ(p.pid, -1);
    EXPECT_EQ(p.stdin_fd, -1);
}

TEST(NetpeerProcess, APeerDoesNotOutliveAKilledTest)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t test = ::fork();
    if (test == 0) { // stands for a test that is killed while its peer runs
        ::close(fds[0]);
        netpeer_process p;
        // A failed start is sent as -1, so the parent fails at its check of the pid instead of
        // waiting for a number.
        int pid = netpeer_start(&p, "stun_responder.py", {}) ? p.pid : -1;
        (void)!::write(fds[1], &pid, sizeof pid);
        ::pause();
        _exit(0);
    }
    ::close(fds[1]);
    int peer = -1;
    ASSERT_EQ(::read(fds[0], &peer, sizeof peer), (ssize_t)sizeof peer);
    ::close(fds[0]);
    ASSERT_GT(peer, 0);
    EXPECT_FALSE(process_gone(peer));
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    bool gone = false;
    // SIGKILL gives the child no chance to call netpeer_stop, so the peer must end by itself; it
    // gets 500 polls of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !gone; i++) {
        gone = process_gone(peer);
        if (!gone)
            usleep(10000);
    }
    EXPECT_TRUE(gone);
}
