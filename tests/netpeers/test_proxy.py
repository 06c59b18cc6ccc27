"""The UDP link proxy between two raw sockets: each impairment per direction, and one seed
giving one outcome."""
import os
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "netpeers"))
import harness  # noqa: E402


def udp(timeout=2.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(timeout)
    return s


class ProxyTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.record = os.path.join(self.tmp.name, "proxy.jsonl")
        self.a, self.b = udp(), udp()
        self.peer = harness.Peer("link_proxy.py", ["--target", "127.0.0.1:%d" % self.b.getsockname()[1],
                                                   "--seed", "7", "--record", self.record])
        self.front = ("127.0.0.1", self.peer.port)
        self.back_port = self.peer.ports["back_port"]

    def tearDown(self):
        self.a.close()
        self.b.close()
        self.assertEqual(self.peer.stop(), 0)
        self.tmp.cleanup()

    def send(self, n, tag=b"d"):
        sent = [tag + b"%03d-payload" % i for i in range(n)]
        for d in sent:
            self.a.sendto(d, self.front)
        return sent

    def receive(self, sock, count, quiet=0.3):
        """Reads until count datagrams came, then until quiet seconds pass without one."""
        got = []
        sock.settimeout(2.0)
        for _ in range(count + 64):
            try:
                got.append(sock.recvfrom(2048))
            except socket.timeout:
                break
            if len(got) >= count:
                sock.settimeout(quiet)
        return got

    def records(self, kind):
        return [r for r in harness.read_records(self.record) if r["kind"] == kind]

    def test_clean_link_both_ways(self):
        sent = self.send(5)
        got = self.receive(self.b, 5)
        self.assertEqual([d for d, _ in got], sent)
        self.assertEqual({addr[1] for _, addr in got}, {self.back_port})
        self.b.sendto(b"reply", ("127.0.0.1", self.back_port))
        data, addr = self.a.recvfrom(2048)
        self.assertEqual((data, addr[1]), (b"reply", self.peer.port))

    def test_each_impairment_in_one_direction_only(self):
        cases = [
            ("drop=1", lambda sent, got: got == []),
            ("dup=1", lambda sent, got: got == [d for d in sent for _ in range(2)]),
            ("corrupt=1", lambda sent, got: len(got) == len(sent) and all(
                len(g) == len(s) and sum(bin(x ^ y).count("1") for x, y in zip(g, s)) == 1
                for s, g in zip(sent, got))),
            ("truncate=1", lambda sent, got: len(got) == len(sent) and all(
                0 < len(g) < len(s) and s.startswith(g) for s, g in zip(sent, got))),
            ("reorder=1", lambda sent, got: got == [sent[1], sent[0], sent[3], sent[2]]),
            ("delay=30,jitter=20", lambda sent, got: sorted(got) == sorted(sent)),  # jitter may reorder
        ]
        for spec, ok in cases:
            with self.subTest(spec):
                self.peer.command("set a2b " + spec)
                sent = self.send(4, spec[:3].encode())
                got = [d for d, _ in self.receive(self.b, 4 if spec != "dup=1" else 8)]
                self.assertTrue(ok(sent, got), (sent, got))
                self.b.sendto(b"back", ("127.0.0.1", self.back_port))  # the other way stays clean
                self.assertEqual(self.a.recvfrom(2048)[0], b"back")
                self.peer.command("set a2b ")
        delays = [r["delay_ms"] for r in self.records("pass") if r["dir"] == "a2b" and r["delay_ms"] > 0]
        self.assertEqual(len(delays), 4)
        self.assertTrue(all(10 <= d <= 50 for d in delays), delays)

    def test_one_seed_one_outcome(self):
        outcomes = []
        for seed in (3, 3, 4):
            self.peer.command("seed %d" % seed)
            self.peer.command("set a2b drop=0.5,dup=0.2")
            sent = self.send(40, b"s")
            outcomes.append([d for d, _ in self.receive(self.b, 1)])
            self.assertTrue(set(outcomes[-1]) <= set(sent))
        self.assertEqual(outcomes[0], outcomes[1])
        self.assertNotEqual(outcomes[0], outcomes[2])
        self.assertTrue(0 < len(set(outcomes[0])) < 40)

    def test_bad_settings_are_refused(self):
        for spec in ("drop=2", "delay=-1", "loss=0.1", "drop=x"):
            with self.subTest(spec):
                with self.assertRaises(RuntimeError):
                    self.peer.command("set a2b " + spec)
        with self.assertRaises(RuntimeError):
            self.peer.command("set sideways drop=0")
        self.assertEqual(self.send(1), [d for d, _ in self.receive(self.b, 1)])


if __name__ == "__main__":
    unittest.main()
