// UDP port checks against ports the test itself holds on 127.0.0.1 (a bind of the wildcard
// address collides with them), and the endpoint texts. Nothing is ever sent.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/launcher_udp_port.h"
#include "platform/pl_socket.h"

namespace {

// UDP sockets bound to 127.0.0.1 on a range of ports, closed at the end.
struct HeldPorts {
  // The two vectors run in parallel: sockets[i] is the socket that holds ports[i].
  std::vector<pl_socket> sockets;
  std::vector<int> ports;
  // Released sockets have left the vector by now, so none is closed twice. This also runs when a
  // test skips or fails halfway.
  ~HeldPorts() {
    for (pl_socket s : sockets) pl_socket_close(s);
  }
  // Holds every port of first..last; false when one of them is taken by someone else.
  bool hold(int first, int last) {
    // When a port fails, those taken before it stay in the vectors and are closed by the
    // destructor.
    for (int port = first; port <= last; port++) {
      pl_socket s = pl_socket_open_udp();
      if (s == PL_SOCKET_INVALID) return false;
      if (!pl_socket_bind_ipv4(s, PL_IPV4_LOOPBACK, (uint16_t)port)) {
        // This socket is not in the vector yet, so the destructor would not know of it.
        pl_socket_close(s);
        return false;
      }
      sockets.push_back(s);
      ports.push_back(port);
    }
    return true;
  }
  // Closing the socket makes the port free for the code under test. A port that is not held is
  // ignored.
  void release(int port) {
    for (size_t i = 0; i < ports.size(); i++) {
      if (ports[i] != port) continue;
      pl_socket_close(sockets[i]);
      // The same index leaves both vectors, or later ports would be paired with the wrong sockets.
      // The loop ends right after, since the indexes have shifted.
      sockets.erase(sockets.begin() + (long)i);
      ports.erase(ports.begin() + (long)i);
      return;
    }
  }
};

TEST(LauncherUdpPort, StartupAnswersZeroOnceThenOne) {
  int first = zod_net_startup();
  EXPECT_TRUE(first == 0 || first == 1);  // another test of this process may have started it
  EXPECT_EQ(zod_net_startup(), 1);
  EXPECT_EQ(zod_net_startup(), 1);
}

TEST(LauncherUdpPort, GuestBindSkipsHeldPorts) {
  HeldPorts held;
  // The guest bind tries 32 ports, 7778 to 7778 + 31 = 7809. All of them must be held by the test,
  // or the -1 below could not be expected.
  if (!held.hold(7778, 7809)) GTEST_SKIP() << "another program holds a port of 7778..7809";
  // The text makes it visible that a failed call leaves the buffer as it was.
  char buffer[32] = "untouched";
  EXPECT_EQ(launcher_udp_prepare_guest_bind(buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(launcher_udp_port_available(7790), 0);
  EXPECT_EQ(launcher_udp_find_free_port(7778, 32), -1);

  held.release(7790);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "0.0.0.0:7790");
  // Still available after the call above, so preparing the bind text does not keep the port bound.
  EXPECT_EQ(launcher_udp_port_available(7790), 1);
  EXPECT_EQ(launcher_udp_find_free_port(7778, 32), 7790);
  // 7790 is the thirteenth port of the range, so a search of 12 ends one short of it.
  EXPECT_EQ(launcher_udp_find_free_port(7778, 12), -1);  // 7778..7789 only

  char small[15] = "small";
  EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
  EXPECT_STREQ(small, "small");
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
}

// The search never goes past 65535 (nor wraps to port 0, which would always bind).
TEST(LauncherUdpPort, SearchStopsAtTheLastPort) {
  HeldPorts held;
  if (!held.hold(65530, 65535)) GTEST_SKIP() << "another program holds a port of 65530..65535";
  // 32 ports from 65530 would run to 65561, so the search has to be cut at 65535, after six ports.
  EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
  held.release(65535);
  EXPECT_EQ(launcher_udp_find_free_port(65530, 32), 65535);
  EXPECT_EQ(launcher_udp_find_free_port(65530, 5), -1);  // 65530..65534
}

TEST(LauncherUdpPort, AvailabilityOfPortsOutOfRange) {
  // Cut down to 16 bits, 65536 would become port 0, which lets the system pick any port, and 70000
  // would become 4464. The range therefore has to be checked on the full int.
  const int refused[] = {0, -1, 65536, 70000};
  for (int port : refused) EXPECT_EQ(launcher_udp_port_available(port), 0) << port;
  // A start outside 1..65535 searches from 7777; the answer is a port of 7777..7808.
  int found = launcher_udp_find_free_port(0, 0);
  // -1 is a valid answer when other programs hold all 32 ports, so the range is checked only for a
  // port that was found.
  if (found != -1) {
    EXPECT_GE(found, 7777);
    EXPECT_LE(found, 7808);
  }
}

TEST(LauncherUdpPort, EndpointPort) {
  // The port is read after the last colon, which is why "[::1]:9000" and "a:b:12" work. Anything
  // but a plain number of 1..65535 gives 7777. "host:0000080" is refused although its value would
  // be 80, so the number of digits counts too.
  struct Case {
    const char *text;
    int port;
  } cases[] = {
      {"[::1]:9000", 9000},
      {"host:1", 1},
      {"host:65535", 65535},
      {"127.0.0.1:7790", 7790},
      {"host:0", 7777},
      {"host:65536", 7777},
      {"host:70000", 7777},
      {"host:80x", 7777},
      {"host:+80", 7777},
      {"host: 80", 7777},
      {"host:", 7777},
      {"host", 7777},
      {"", 7777},
      {nullptr, 7777},
      {":5000", 5000},
      {"a:b:12", 12},
      {"host:0000080", 7777},
      {"host:99999999999999999999", 7777},
  };
  for (const Case &c : cases) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "(null)");
}

TEST(LauncherUdpPort, EndpointSetPort) {
  struct Case {
    const char *text;
    size_t size;
    int port;
    int result;
    const char *after;
  } cases[] = {
      {":5000", 64, 6000, 0, "0.0.0.0:6000"},
      {"lobbyhost", 64, 6000, 0, "lobbyhost:6000"},
      {"[::1]:9000", 64, 6000, 0, "[::1]:6000"},
      {"", 64, 7777, 0, "0.0.0.0:7777"},
      {"h:1", 64, 65535, 0, "h:65535"},
      {"h:1", 7, 65535, -1, "h:1"},  // "h:65535" needs 8 bytes
      {"h:1", 8, 65535, 0, "h:65535"},
      {"h:1", 3, 80, -1, "h:1"},  // size under 4
      {"h:1", 64, 0, -1, "h:1"},
      {"h:1", 64, 65536, -1, "h:1"},
      {"h:1", 64, 70000, -1, "h:1"},
  };
  for (const Case &c : cases) {
    char buffer[64];
    strcpy(buffer, c.text);
    EXPECT_EQ(launcher_endpoint_set_port(buffer, c.size, c.port), c.result) << c.text << " " << c.port;
    // On refusal the old text must still be there in full, with no half-written port.
    EXPECT_STREQ(buffer, c.after) << c.text << " " << c.port;
  }
  // The host part may have 63 characters. One of 64 is refused although "host:2" would take 67 of
  // the 128 bytes, so the limit is on the host and not on the buffer.
  std::string host63(63, 'h'), host64(64, 'h');
  char buffer[128];
  strcpy(buffer, (host63 + ":1").c_str());
  EXPECT_EQ(launcher_endpoint_set_port(buffer, sizeof buffer, 2), 0);
  EXPECT_EQ(std::string(buffer), host63 + ":2");
  strcpy(buffer, host64.c_str());
  EXPECT_EQ(launcher_endpoint_set_port(buffer, sizeof buffer, 2), -1);
  EXPECT_EQ(std::string(buffer), host64);
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 80), -1);
}

}  // namespace
