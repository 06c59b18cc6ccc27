"""Independent real clients inside the namespace fixture: natpmpc against the NAT-PMP
responder on the gateway's port 5351, upnpc discovering and driving the IGD responder.
Skips (exit 77) where "unshare -n" is refused."""
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "netpeers"))
import harness  # noqa: E402
import netns_fixture as nf  # noqa: E402


class NetnsClientsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.fx = nf.NetnsFixture()
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            self.assertEqual(p.stop(), 0)
        self.fx.close()
        self.tmp.cleanup()

    def start(self, script, *args):
        record = os.path.join(self.tmp.name, script + ".jsonl")
        peer = harness.Peer(script, list(args) + ["--record", record], prefix=self.fx.prefix("gw"))
        self.peers.append(peer)
        return peer, record

    def records(self, record, kind):
        return [r for r in harness.read_records(record) if r["kind"] == kind]

    def test_natpmpc_gets_the_address_and_a_mapping(self):
        peer, record = self.start("natpmp_responder.py", "--bind", nf.ADDR["gw"])
        self.assertEqual(peer.port, 5351)
        out = self.fx.run("host", ["natpmpc"]).stdout  # the gateway from the default route
        self.assertIn("using gateway : %s" % nf.ADDR["gw"], out)
        self.assertIn("Public IP address : 203.0.113.7", out)
        out = self.fx.run("host", ["natpmpc", "-g", nf.ADDR["gw"], "-a", "6000", "6001", "udp", "3600"]).stdout
        self.assertRegex(out, r"Mapped public port 6000 protocol UDP to local port 6001 li[f]e?time 3600")
        self.fx.run("host", ["natpmpc", "-g", nf.ADDR["gw"], "-a", "0", "6001", "udp", "0"])
        maps = self.records(record, "map")
        self.assertEqual([(m["internal"], m["external"], m["src"].split(":")[0]) for m in maps],
                         [(6001, 6000, nf.ADDR["host"])])
        self.assertEqual([(d["internal"], d["lifetime"]) for d in self.records(record, "delete")], [(6001, 0)])


if __name__ == "__main__":
    reason = nf.available()
    if reason:
        print("SKIP: %s" % reason)
        sys.exit(77)
    unittest.main()
