#!/usr/bin/python3
"""STUN Binding responder (RFC 5389, IPv4) with faults on command.

    stun_responder.py [--bind 127.0.0.1] [--port 0] [--attrs xor,mapped] [--fault NAME[=N]] [--record FILE]

Prints "LISTENING port=N other_port=M". A Binding request (20-byte head, type 0x0001, magic
cookie, length equal to the attribute bytes that follow) is answered with a Binding success
carrying the source address and port in the attributes chosen with --attrs (xor: XOR-MAPPED-
ADDRESS, mapped: MAPPED-ADDRESS). Anything else is recorded and not answered.

Faults (--fault, or a "fault NAME[=N]" line on stdin; "fault none" ends it):
  txid        the answer carries another transaction id
  ipv6        XOR-MAPPED-ADDRESS of family 2 (20-byte value)
  port0       XOR-MAPPED-ADDRESS decodes to port 0
  octet0      XOR-MAPPED-ADDRESS decodes to an address with first octet 0
  octet224    XOR-MAPPED-ADDRESS decodes to an address with first octet 224
  badlen      the head's message length is 2 more than the attribute bytes
  overrun     the last attribute's length runs 8 bytes past the end of the message
  other_port  the answer comes from the second socket (other_port)
  silent=N    the first N requests after the command get no answer
"""
import argparse
import os
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import np_common  # noqa: E402

COOKIE = 0x2112A442
FAULTS = ("none", "txid", "ipv6", "port0", "octet0", "octet224", "badlen", "overrun", "other_port", "silent")


class Responder:
    def __init__(self, args):
        self.rec = np_common.Recorder(args.record)
        self.attrs = args.attrs.split(",")
        self.lock = threading.Lock()
        self.fault, self.silent_left = "none", 0
        self.set_fault(args.fault)
        np_common.check_bind_address(args.bind)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((args.bind, args.port))
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind((args.bind, 0))

    def set_fault(self, text):
        name, _, n = text.partition("=")
        if name not in FAULTS:
            raise ValueError("unknown fault %r" % name)
        with self.lock:
            self.fault = name
            self.silent_left = int(n or 1) if name == "silent" else 0

    def command(self, line):
        word, _, rest = line.partition(" ")
        if word == "fault":
            self.set_fault(rest.strip())
        elif word == "attrs":
            self.attrs = rest.strip().split(",")
        else:
            raise ValueError("unknown command")

    @staticmethod
    def check_request(data):
        if len(data) < 20:
            return "short"
        mtype, mlen, cookie = struct.unpack_from(">HHI", data, 0)
        if mtype != 0x0001:
            return "type 0x%04x" % mtype
        if cookie != COOKIE:
            return "cookie"
        if mlen % 4 or mlen != len(data) - 20:
            return "length"
        return None

    def answer(self, data, addr, fault):
        txid = data[8:20]
        if fault == "txid":
            txid = bytes(b ^ 0xFF for b in txid)
        ip = socket.inet_aton(addr[0])
        port = addr[1]
        attrs = b""
        if "xor" in self.attrs:
            xport, xip = port, ip
            if fault == "port0":
                xport = 0
            elif fault == "octet0":
                xip = b"\x00" + ip[1:]
            elif fault == "octet224":
                xip = b"\xe0" + ip[1:]
            if fault == "ipv6":
                value = struct.pack(">BBH", 0, 2, xport ^ 0x2112) + bytes(16)
            else:
                x = struct.unpack(">I", xip)[0] ^ COOKIE
                value = struct.pack(">BBHI", 0, 1, xport ^ 0x2112, x)
            attrs += struct.pack(">HH", 0x0020, len(value)) + value
        if "mapped" in self.attrs:
            attrs += struct.pack(">HHBBH", 0x0001, 8, 0, 1, port) + ip
        if fault == "overrun":
            attrs += struct.pack(">HH", 0x8022, 12) + b"test"
        mlen = len(attrs) + (2 if fault == "badlen" else 0)
        return struct.pack(">HHI", 0x0101, mlen, COOKIE) + txid + attrs

    def serve(self):
        for _ in range(1000000):
            data, addr = self.sock.recvfrom(2048)
            bad = self.check_request(data)
            self.rec.add("request", src="%s:%d" % addr, size=len(data), txid=data[8:20].hex(),
                         invalid=bad or "")
            if bad:
                continue
            with self.lock:
                fault = self.fault
                if fault == "silent":
                    if self.silent_left > 0:
                        self.silent_left -= 1
                        self.rec.add("silent", src="%s:%d" % addr)
                        continue
                    fault = "none"
            reply = self.answer(data, addr, fault)
            (self.other if fault == "other_port" else self.sock).sendto(reply, addr)
            self.rec.add("answer", dst="%s:%d" % addr, fault=fault, size=len(reply))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--attrs", default="xor,mapped")
    ap.add_argument("--fault", default="none")
    ap.add_argument("--record")
    args = ap.parse_args()
    r = Responder(args)
    np_common.run_control(r.command)
    np_common.announce(port=r.sock.getsockname()[1], other_port=r.other.getsockname()[1])
    r.serve()


if __name__ == "__main__":
    main()
