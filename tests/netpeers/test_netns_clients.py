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

MSEARCH = """
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(b"M-SEARCH * HTTP/1.1\\r\\nHOST: 239.255.255.250:1900\\r\\nMAN: \\"ssdp:discover\\"\\r\\nMX: 2\\r\\n"
         b"ST: urn:schemas-upnp-org:service:WANIPConnection:1\\r\\n\\r\\n", ("239.255.255.250", 1900))
data, addr = s.recvfrom(2048)
print(addr[0], addr[1])
print(data.decode())
"""
# upnpc accepts no external address in a reserved range; this one never leaves the fixture
# (its gateway has no route out) and only ever appears as text in a SOAP answer.
GLOBAL_TEXT_ADDRESS = "1.2.3.4"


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

    def test_upnpc_discovers_the_igd_maps_a_port_and_reads_the_address(self):
        peer, record = self.start("igd_responder.py", "--bind", nf.ADDR["gw"], "--alt", nf.ADDR["gw_alt"],
                                  "--external", GLOBAL_TEXT_ADDRESS)
        self.assertEqual(peer.ports["ssdp_port"], 1900)
        out = self.fx.run("host", ["upnpc", "-s"]).stdout
        self.assertIn("Found valid IGD : http://%s:%d/ctl/WANIPConnection1" % (nf.ADDR["gw"], peer.port), out)
        self.assertIn("ExternalIPAddress = %s" % GLOBAL_TEXT_ADDRESS, out)
        out = self.fx.run("host", ["upnpc", "-a", nf.ADDR["host"], "7777", "7788", "UDP"]).stdout
        self.assertRegex(out, r"external %s:7788 UDP is redirected to internal %s:7777" % (
            re.escape(GLOBAL_TEXT_ADDRESS), re.escape(nf.ADDR["host"])))
        self.fx.run("host", ["upnpc", "-d", "7788", "UDP"])
        calls = [(c["action"], c["args"]) for c in self.records(record, "soap")]
        adds = [a for name, a in calls if name == "AddPortMapping"]
        self.assertEqual([(a["NewExternalPort"], a["NewInternalPort"], a["NewInternalClient"], a["NewProtocol"])
                          for a in adds], [("7788", "7777", nf.ADDR["host"], "UDP")])
        self.assertIn(("DeletePortMapping", {"NewRemoteHost": "", "NewExternalPort": "7788", "NewProtocol": "UDP"}),
                      calls)
        searches = self.records(record, "ssdp")
        self.assertTrue(searches and all(s["src"].startswith(nf.ADDR["host"] + ":") for s in searches))

    def test_ssdp_answer_with_a_location_on_another_host(self):
        peer, record = self.start("igd_responder.py", "--bind", nf.ADDR["gw"], "--alt", nf.ADDR["gw_alt"],
                                  "--fault", "location_other")
        out = self.fx.run("host", [harness.PYTHON, "-c", MSEARCH]).stdout
        self.assertTrue(out.startswith("%s 1900" % nf.ADDR["gw"]), out)
        self.assertIn("LOCATION: http://%s:%d/rootDesc.xml" % (nf.ADDR["gw_alt"], peer.port), out)
        self.assertIn("ST: urn:schemas-upnp-org:service:WANIPConnection:1", out)


if __name__ == "__main__":
    nf.test_main()
