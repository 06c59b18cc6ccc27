"""The namespace fixture: its topology carries unicast, broadcast and the 239/8 route, it
leaves nothing in the initial namespace, and its namespaces vanish with it, also when the
process holding it is killed. Skips (exit 77) where "unshare -n" is refused."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "netpeers"))
import harness  # noqa: E402
import netns_fixture as nf  # noqa: E402
import np_common  # noqa: E402

RECV = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 47001))
s.settimeout(5)
print("READY", flush=True)
data, addr = s.recvfrom(100)
print(data.decode(), addr[0], flush=True)
"""
SEND = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.sendto(sys.argv[2].encode(), (sys.argv[1], 47001))
"""

GET = """
import sys, urllib.error, urllib.request
try:
    with urllib.request.urlopen(sys.argv[1], timeout=5) as r:
        print(r.status, r.read().decode())
except urllib.error.HTTPError as e:
    print(e.code)
"""


def gone(pid):
    return not os.path.exists("/proc/%d" % pid)


class NetnsTest(unittest.TestCase):
    def exchange(self, fx, src, dst, to):
        recv = subprocess.Popen(fx.prefix(dst) + [harness.PYTHON, "-c", RECV], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(recv.stdout.readline().strip(), "READY")
            fx.run(src, [harness.PYTHON, "-c", SEND, to, "hello-" + src])
            out, _ = recv.communicate(timeout=10)
        finally:
            if recv.poll() is None:
                recv.kill()
                recv.wait()
        return out.split()

    def test_topology_carries_unicast_broadcast_and_the_multicast_route(self):
        with nf.NetnsFixture() as fx:
            self.assertEqual(self.exchange(fx, "host", "gw", nf.ADDR["gw"]), ["hello-host", nf.ADDR["host"]])
            self.assertEqual(self.exchange(fx, "lan1", "lan2", nf.ADDR["lan_broadcast"]),
                             ["hello-lan1", nf.ADDR["lan1"]])
            route = fx.run("host", ["ip", "-4", "route", "get", "239.255.255.250"]).stdout
            self.assertIn("dev host-gw", route)
            self.assertIn("default via %s" % nf.ADDR["gw"], fx.run("host", ["ip", "-4", "route"]).stdout)
            self.assertIn(nf.ADDR["gw_alt"], fx.run("gw", ["ip", "-4", "addr"]).stdout)
            initial = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
            self.assertNotIn("host-gw", initial)
            self.assertNotIn("gw-host", initial)
            pids = [p.pid for p in fx.holders.values()]
        self.assertTrue(all(gone(p) for p in pids))

    def test_namespaces_vanish_when_the_holding_process_is_killed(self):
        peer = harness.Peer("netns_fixture.py")
        paths = [peer.ports[n] for n in nf.NAMES]
        pids = [int(p.split("/")[2]) for p in paths]
        self.assertTrue(all(not gone(p) for p in pids))
        peer.proc.kill()
        peer.proc.wait()
        for _ in range(500):
            if all(gone(p) for p in pids):
                break
            time.sleep(0.01)
        self.assertTrue(all(gone(p) for p in pids))

    def test_lobby_control_api_refuses_callers_outside_loopback(self):
        with nf.NetnsFixture() as fx:
            peer = harness.Peer("lobby_server.py", ["--bind", "127.0.0.1", "--bind", nf.ADDR["gw"]],
                                prefix=fx.prefix("gw"))
            try:
                url = "http://%s:%d/test/" % (nf.ADDR["gw"], peer.port)
                self.assertEqual(fx.run("host", [harness.PYTHON, "-c", GET, url + "state"]).stdout.strip(), "403")
                local = "http://127.0.0.1:%d/test/records/violation" % peer.port
                out = fx.run("gw", [harness.PYTHON, "-c", GET, local]).stdout
                self.assertTrue(out.startswith("200 "), out)
                self.assertIn("control call from %s refused" % nf.ADDR["host"], out)
            finally:
                self.assertEqual(peer.stop(), 0)

    def test_a_peer_refuses_a_fixture_address_outside_the_namespaces(self):
        out = subprocess.run([harness.PYTHON, os.path.join(harness.HERE, "stun_responder.py"),
                              "--bind", nf.ADDR["gw"]], stdin=subprocess.DEVNULL, env=np_common.home_netns_env(),
                             capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 2)
        self.assertIn("outside a test namespace", out.stderr)


if __name__ == "__main__":
    nf.test_main()
