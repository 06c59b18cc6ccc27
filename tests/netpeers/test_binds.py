"""Every peer outside a namespace binds loopback addresses only: the local address of each
socket the peer process holds, read from /proc, is in 127.0.0.0/8."""
import os
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "netpeers"))
import harness  # noqa: E402

PEERS = [
    ("lobby_server.py", []),
    ("stun_responder.py", []),
    ("natpmp_responder.py", ["--alt-bind", "127.0.0.2"]),
    ("igd_responder.py", ["--no-ssdp", "--alt", "127.0.0.2"]),
    ("link_proxy.py", ["--target", "127.0.0.1:9"]),
]


def socket_addresses(pid):
    """Local IPv4/IPv6 addresses of the sockets process pid holds."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    found = []
    for table in ("tcp", "udp", "tcp6", "udp6"):
        with open("/proc/%d/net/%s" % (pid, table)) as f:
            for line in f.readlines()[1:]:
                cols = line.split()
                if cols[9] not in inodes:
                    continue
                hexaddr = cols[1].split(":")[0]
                if len(hexaddr) == 8:
                    found.append(socket.inet_ntoa(struct.pack("<I", int(hexaddr, 16))))
                else:
                    found.append(socket.inet_ntop(socket.AF_INET6, struct.pack("<4I", *(
                        int(hexaddr[i:i + 8], 16) for i in range(0, 32, 8)))))
    return found


class BindTest(unittest.TestCase):
    def test_every_peer_binds_loopback_only(self):
        for script, args in PEERS:
            with self.subTest(script):
                with harness.Peer(script, args) as peer:
                    addrs = socket_addresses(peer.proc.pid)
                    self.assertTrue(addrs)
                    self.assertTrue(all(a.startswith("127.") for a in addrs), addrs)


if __name__ == "__main__":
    unittest.main()
