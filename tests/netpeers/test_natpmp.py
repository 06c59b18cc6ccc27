"""The NAT-PMP responder on loopback read by raw sockets: the RFC 6886 answers, refusals,
deletions and every fault. (natpmpc drives it inside namespaces in test_netns_clients.py.)"""
import os
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "netpeers"))
import harness  # noqa: E402

ADDRESS = b"\x00\x00"


def mapping(internal, suggested, lifetime, op=1):
    return struct.pack(">BBHHHI", 0, op, 0, internal, suggested, lifetime)


class NatPmpTest(harness.UdpPeerCase):
    script, args = "natpmp_responder.py", ("--bind", "127.0.0.1", "--alt-bind", "127.0.0.2")

    def ask(self, data):
        self.sock.sendto(data, ("127.0.0.1", self.peer.port))
        return self.sock.recvfrom(64)

    def test_address_mapping_and_deletion(self):
        reply, src = self.ask(ADDRESS)
        self.assertEqual(len(reply), 12)
        self.assertEqual(struct.unpack_from(">BBH", reply), (0, 128, 0))
        self.assertEqual(socket.inet_ntoa(reply[8:12]), "127.0.0.1")  # on loopback
        self.assertEqual(src, ("127.0.0.1", self.peer.port))
        reply, _ = self.ask(mapping(7777, 7777, 7200))
        self.assertEqual(len(reply), 16)
        ver, op, result, _, internal, external, life = struct.unpack(">BBHIHHI", reply)
        self.assertEqual((ver, op, result, internal, external, life), (0, 129, 0, 7777, 7777, 7200))
        reply, _ = self.ask(mapping(7778, 0, 60, op=2))
        _, op, _, _, internal, external, _ = struct.unpack(">BBHIHHI", reply)
        self.assertEqual((op, internal, external), (130, 7778, 40000))  # no port suggested
        reply, _ = self.ask(mapping(7777, 0, 0))
        self.assertEqual(struct.unpack(">BBHIHHI", reply)[4:], (7777, 0, 0))
        deletions = self.records("delete")
        self.assertEqual([(d["internal"], d["lifetime"]) for d in deletions], [(7777, 0)])

    def test_refusals(self):
        reply, _ = self.ask(b"\x01\x00")
        self.assertEqual(struct.unpack_from(">BBH", reply), (0, 128, 1))
        reply, _ = self.ask(b"\x00\x07")
        self.assertEqual(struct.unpack_from(">BBH", reply), (0, 135, 5))
        self.sock.settimeout(0.3)
        for short in (b"\x00", mapping(1, 1, 1)[:11]):
            self.sock.sendto(short, ("127.0.0.1", self.peer.port))
        with self.assertRaises(socket.timeout):
            self.sock.recvfrom(64)
        bad = [r["reason"] for r in self.records("bad")]
        self.assertEqual(bad, ["version 1", "opcode 7", "short", "short"])

    def test_each_fault_emits_what_it_claims(self):
        for fault in ("result", "short", "opcode", "port0", "other_addr"):
            with self.subTest(fault):
                self.peer.command("fault " + fault)
                a, a_src = self.ask(ADDRESS)
                m, m_src = self.ask(mapping(9000, 9000, 100))
                if fault == "short":
                    self.assertEqual((len(a), len(m)), (11, 15))
                    continue
                self.assertEqual((len(a), len(m)), (12, 16))
                self.assertEqual(struct.unpack_from(">H", m, 2)[0], 3 if fault == "result" else 0)
                self.assertEqual(a[1], 129 if fault == "opcode" else 128)
                self.assertEqual(m[1], 130 if fault == "opcode" else 129)
                self.assertEqual(struct.unpack_from(">H", m, 10)[0], 0 if fault == "port0" else 9000)
                expect = "127.0.0.2" if fault == "other_addr" else "127.0.0.1"
                self.assertEqual((a_src, m_src), ((expect, self.peer.port),) * 2)
        with self.assertRaises(RuntimeError):
            self.peer.command("fault sideways")


if __name__ == "__main__":
    unittest.main()
