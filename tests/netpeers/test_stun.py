"""The STUN responder against coturn's turnutils_stunclient and, for every fault, a raw
socket reading the answer with its own small parser."""
import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "netpeers"))
import harness  # noqa: E402

COOKIE = 0x2112A442
TXID = bytes(range(1, 13))


def request(txid=TXID, cookie=COOKIE):
    return struct.pack(">HHI", 1, 0, cookie) + txid


def parse(data):
    """Head fields and the attributes as (type, declared length, value) in order."""
    mtype, mlen, cookie = struct.unpack_from(">HHI", data, 0)
    attrs, pos = [], 20
    while pos + 4 <= len(data):
        t, n = struct.unpack_from(">HH", data, pos)
        attrs.append((t, n, data[pos + 4:pos + 4 + n]))
        pos += 4 + ((n + 3) & ~3)
    return {"type": mtype, "len": mlen, "cookie": cookie, "txid": data[8:20], "attrs": attrs,
            "size": len(data)}


def xor_address(value):
    family = value[1]
    port = struct.unpack_from(">H", value, 2)[0] ^ 0x2112
    ip = struct.unpack_from(">I", value, 4)[0] ^ COOKIE
    return family, socket.inet_ntoa(struct.pack(">I", ip)), port


class StunTest(harness.UdpPeerCase):
    script = "stun_responder.py"

    def exchange(self, data=None):
        self.sock.sendto(data or request(), ("127.0.0.1", self.peer.port))
        reply, addr = self.sock.recvfrom(2048)
        return parse(reply), addr

    def test_turnutils_stunclient_reads_its_own_address(self):
        out = subprocess.run(["turnutils_stunclient", "-p", str(self.peer.port), "127.0.0.1"],
                             capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        mapped = set(re.findall(r"UDP reflexive addr: (\d+\.\d+\.\d+\.\d+:\d+)", out.stdout))
        sources = {r["src"] for r in self.records("request")}
        self.assertEqual(len(mapped), 1, out.stdout)
        self.assertEqual(mapped, sources)

    def test_plain_answer_maps_the_source(self):
        me = self.sock.getsockname()
        for attrs, types in (("xor,mapped", [0x0020, 0x0001]), ("mapped", [0x0001]), ("xor", [0x0020])):
            with self.subTest(attrs):
                self.peer.command("attrs " + attrs)
                ans, src = self.exchange()
                self.assertEqual((ans["type"], ans["cookie"], ans["txid"]), (0x0101, COOKIE, TXID))
                self.assertEqual(ans["len"], ans["size"] - 20)
                self.assertEqual([a[0] for a in ans["attrs"]], types)
                self.assertEqual(src[1], self.peer.port)
                for t, n, v in ans["attrs"]:
                    if t == 0x0020:
                        self.assertEqual(xor_address(v), (1, me[0], me[1]))
                    else:
                        self.assertEqual((v[1], struct.unpack(">H", v[2:4])[0], socket.inet_ntoa(v[4:8])),
                                         (1, me[1], me[0]))

    def test_each_fault_emits_what_it_claims(self):
        me = self.sock.getsockname()
        for fault in ("txid", "ipv6", "port0", "octet0", "octet224", "badlen", "overrun", "other_port"):
            with self.subTest(fault):
                self.peer.command("fault " + fault)
                ans, src = self.exchange()
                xor = [a for a in ans["attrs"] if a[0] == 0x0020][0]
                mapped = [a for a in ans["attrs"] if a[0] == 0x0001]
                if fault == "txid":
                    self.assertNotEqual(ans["txid"], TXID)
                else:
                    self.assertEqual(ans["txid"], TXID)
                if fault == "ipv6":
                    self.assertEqual((xor[1], xor[2][1]), (20, 2))
                elif fault == "port0":
                    self.assertEqual(xor_address(xor[2])[2], 0)
                elif fault == "octet0":
                    self.assertTrue(xor_address(xor[2])[1].startswith("0."))
                elif fault == "octet224":
                    self.assertTrue(xor_address(xor[2])[1].startswith("224."))
                else:
                    self.assertEqual(xor_address(xor[2]), (1, me[0], me[1]))
                if fault in ("port0", "octet0", "octet224"):
                    self.assertEqual(mapped[0][2][2:4], struct.pack(">H", me[1]))  # still right
                if fault == "badlen":
                    self.assertEqual(ans["len"], ans["size"] - 20 + 2)
                else:
                    self.assertEqual(ans["len"], ans["size"] - 20)
                if fault == "overrun":
                    last = ans["attrs"][-1]
                    self.assertGreater(last[1], len(last[2]))
                self.assertEqual(src[1], self.peer.ports["other_port"] if fault == "other_port" else self.peer.port)

    def test_silence_then_answers_and_bad_requests_unanswered(self):
        self.peer.command("fault silent=2")
        self.sock.settimeout(0.3)
        for _ in range(2):
            self.sock.sendto(request(), ("127.0.0.1", self.peer.port))
            with self.assertRaises(socket.timeout):
                self.sock.recvfrom(2048)
        self.sock.settimeout(2)
        self.assertEqual(self.exchange()[0]["type"], 0x0101)
        self.sock.settimeout(0.3)
        for bad in (request(cookie=0x12345678), request()[:19], request() + b"\0\0", b"\x00\x02" + request()[2:]):
            self.sock.sendto(bad, ("127.0.0.1", self.peer.port))
        with self.assertRaises(socket.timeout):
            self.sock.recvfrom(2048)
        records = harness.read_records(self.record)
        self.assertEqual(len([r for r in records if r["kind"] == "silent"]), 2)
        self.assertEqual(sorted(r["invalid"] for r in records if r["kind"] == "request" and r["invalid"]),
                         ["cookie", "length", "short", "type 0x0002"])


STARTER = """
import sys, time
sys.path.insert(0, sys.argv[1])
import harness
peer = harness.Peer("stun_responder.py")
print(peer.proc.pid, flush=True)
time.sleep(60)
"""


class PeerLifetimeTest(unittest.TestCase):
    def test_a_peer_does_not_outlive_a_killed_starter(self):
        starter = subprocess.Popen([harness.PYTHON, "-c", STARTER, harness.HERE], stdout=subprocess.PIPE, text=True)
        pid = int(starter.stdout.readline())
        self.assertTrue(os.path.exists("/proc/%d" % pid))
        starter.kill()
        starter.wait()
        starter.stdout.close()
        for _ in range(500):
            if self.gone(pid):
                break
            time.sleep(0.01)
        self.assertTrue(self.gone(pid))

    def test_a_peer_ends_at_its_lifetime_with_its_input_still_open(self):
        env = dict(os.environ, NETPEERS_LIFETIME_S="0.5")
        peer = harness.Peer("stun_responder.py", env=env)
        try:
            self.assertEqual(peer.proc.wait(20), 0)
        finally:
            peer.stop()

    @staticmethod
    def gone(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True


if __name__ == "__main__":
    unittest.main()
