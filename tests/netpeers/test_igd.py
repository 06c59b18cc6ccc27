"""The IGD responder's HTTP side on loopback, read by a raw socket client: the description,
each SOAP call and refusal, and every HTTP fault. (SSDP and upnpc run in the namespace
fixture, test_netns_clients.py.)"""
import os
import re
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "netpeers"))
import harness  # noqa: E402

WANIP1 = "urn:schemas-upnp-org:service:WANIPConnection:1"


def soap_body(service, action, args):
    inner = "".join("<%s>%s</%s>" % (k, v, k) for k, v in args)
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>\r\n' % (action, service, inner, action))


class IgdHttpTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.record = os.path.join(self.tmp.name, "igd.jsonl")
        self.start()

    def start(self, *extra):
        self.peer = harness.Peer("igd_responder.py", ["--bind", "127.0.0.1", "--alt", "127.0.0.2", "--no-ssdp",
                                                      "--record", self.record] + list(extra))

    def tearDown(self):
        self.assertEqual(self.peer.stop(), 0)
        self.tmp.cleanup()

    def http(self, request, timeout=5.0):
        """Sends one request; returns (status, headers, body) read until the server closes."""
        with socket.create_connection(("127.0.0.1", self.peer.port), timeout=timeout) as s:
            s.sendall(request.encode())
            data = b""
            for _ in range(10000):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode().split("\r\n")
        headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
        return int(lines[0].split(" ")[1]), headers, body.decode()

    def get_description(self):
        return self.http("GET /rootDesc.xml HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % self.peer.port)

    def soap(self, action, args=(), service=WANIP1, path="/ctl/WANIPConnection1", soapaction=None):
        body = soap_body(service, action, args)
        req = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
               "SOAPAction: \"%s\"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
               % (path, self.peer.port, soapaction or "%s#%s" % (service, action), len(body.encode()), body))
        return self.http(req)

    def add(self, port=7777):
        return self.soap("AddPortMapping", [("NewRemoteHost", ""), ("NewExternalPort", port), ("NewProtocol", "UDP"),
                                            ("NewInternalPort", port), ("NewInternalClient", "127.0.0.1"),
                                            ("NewEnabled", "1"), ("NewPortMappingDescription", "test"),
                                            ("NewLeaseDuration", "7200")])

    def test_description_lists_the_services_in_order(self):
        self.peer.stop()
        self.start("--services", "WANPPPConnection:1,WANIPConnection:1,WANIPConnection:2", "--urlbase")
        status, headers, body = self.get_description()
        self.assertEqual((status, int(headers["content-length"])), (200, len(body.encode())))
        types = re.findall(r"<serviceType>urn:schemas-upnp-org:service:(WAN\w+:\d)</serviceType>", body)
        self.assertEqual(types, ["WANCommonInterfaceConfig:1", "WANPPPConnection:1", "WANIPConnection:1",
                                 "WANIPConnection:2"])
        self.assertIn("<controlURL>/ctl/WANIPConnection2</controlURL>", body)
        self.assertIn("<URLBase>http://127.0.0.1:%d/</URLBase>" % self.peer.port, body)

    def test_soap_calls_are_answered_and_recorded(self):
        status, _, body = self.add()
        self.assertEqual(status, 200)
        self.assertIn("AddPortMappingResponse", body)
        status, _, body = self.soap("GetExternalIPAddress")
        self.assertIn("<NewExternalIPAddress>127.0.0.1</NewExternalIPAddress>", body)
        self.assertEqual(self.soap("DeletePortMapping", [("NewRemoteHost", ""), ("NewExternalPort", 7777),
                                                         ("NewProtocol", "UDP")])[0], 200)
        refusals = [
            (("DeletePortMapping", [("NewRemoteHost", ""), ("NewExternalPort", 7777), ("NewProtocol", "UDP")]), {}, 714),
            (("AddPortMapping", [("NewExternalPort", 0), ("NewProtocol", "UDP")]), {}, 402),
            (("Reboot", []), {}, 401),
            (("GetExternalIPAddress", []), {"soapaction": "urn:x#GetExternalIPAddress"}, 401),
        ]
        for (action, args), kw, code in refusals:
            with self.subTest(action, code=code):
                status, _, body = self.soap(action, args, **kw)
                self.assertEqual(status, 500)
                self.assertIn("<errorCode>%d</errorCode>" % code, body)
        calls = [r for r in harness.read_records(self.record) if r["kind"] == "soap"]
        self.assertEqual([c["action"] for c in calls][:3], ["AddPortMapping", "GetExternalIPAddress", "DeletePortMapping"])
        self.assertEqual(calls[0]["args"]["NewInternalClient"], "127.0.0.1")
        self.assertEqual(calls[0]["soapaction"], WANIP1 + "#AddPortMapping")
        status, _, _ = self.http("BROKEN\r\n\r\n")
        self.assertEqual(status, 400)

    def test_each_fault_emits_what_it_claims(self):
        self.peer.command("fault soap500")
        status, _, body = self.add()
        self.assertEqual(status, 500)
        self.assertIn("<errorCode>501</errorCode>", body)
        self.peer.command("fault zero_ip")
        self.assertIn("<NewExternalIPAddress>0.0.0.0</NewExternalIPAddress>", self.soap("GetExternalIPAddress")[2])
        self.peer.command("fault no_length")
        status, headers, body = self.get_description()
        self.assertNotIn("content-length", headers)
        self.assertTrue(body.endswith("</root>\r\n"))
        self.peer.command("fault big_body")
        status, headers, body = self.get_description()
        raw = body.encode()
        self.assertGreater(len(raw), 65536)
        self.assertGreater(raw.find(b"<serviceList>"), 65536)
        self.peer.command("fault control_other")
        self.assertIn("<controlURL>http://127.0.0.2:%d/ctl/WANIPConnection1</controlURL>" % self.peer.port,
                      self.get_description()[2])
        self.peer.command("fault slow=600")
        with socket.create_connection(("127.0.0.1", self.peer.port), timeout=5) as s:
            s.sendall(b"GET /rootDesc.xml HTTP/1.1\r\nHost: x\r\n\r\n")
            s.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                s.recv(1)
            s.settimeout(5)
            self.assertEqual(s.recv(12), b"HTTP/1.1 200")
        with self.assertRaises(RuntimeError):
            self.peer.command("fault nonsense")


if __name__ == "__main__":
    unittest.main()
