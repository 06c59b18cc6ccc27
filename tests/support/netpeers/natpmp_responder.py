#!/usr/bin/python3
"""NAT-PMP responder (RFC 6886): public address and port mapping answers, with faults.

    natpmp_responder.py [--bind 10.77.0.1] [--port 5351 (0 on loopback)] [--alt-bind 10.77.0.3]
                        [--external 203.0.113.7] [--fault NAME] [--record FILE]

Prints "LISTENING port=N". Requests: version 0 and opcode 0 (2 bytes: public address) or
opcode 1/2 (12 bytes: UDP/TCP mapping with internal port, suggested external port and
lifetime). A suggested port is granted unless another internal port holds it, else the next
free one from 40000; lifetime 0 deletes (the answer carries port 0 and lifetime 0) and is
recorded as a deletion. Other versions get result 1, other opcodes result 5, short requests
nothing (recorded).

Faults (--fault, or "fault NAME" on stdin; "fault none" ends it):
  result      every answer carries result code 3 (network failure)
  short       answers lose their last byte
  opcode      answers carry opcode 128 + request opcode + 1
  port0       mapping answers carry external port 0
  other_addr  answers come from --alt-bind (same port)
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import np_common  # noqa: E402

FAULTS = ("none", "result", "short", "opcode", "port0", "other_addr")


class Responder:
    def __init__(self, args):
        self.rec = np_common.Recorder(args.record)
        self.external = socket.inet_aton(args.external)
        self.start = time.monotonic()
        self.fault = args.fault
        if self.fault not in FAULTS:
            raise SystemExit("unknown fault %r" % self.fault)
        self.lock = threading.Lock()
        self.mappings = {}  # (proto, external port) -> (client address, internal port, lifetime)
        np_common.check_bind_address(args.bind)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((args.bind, args.port))
        self.port = self.sock.getsockname()[1]
        self.alt = None
        if args.alt_bind:
            np_common.check_bind_address(args.alt_bind)
            self.alt = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.alt.bind((args.alt_bind, self.port))

    def command(self, line):
        word, _, rest = line.partition(" ")
        if word != "fault" or rest.strip() not in FAULTS:
            raise ValueError("unknown command")
        if rest.strip() == "other_addr" and self.alt is None:
            raise ValueError("other_addr needs --alt-bind")
        with self.lock:
            self.fault = rest.strip()

    def epoch(self):
        return int(time.monotonic() - self.start) & 0xFFFFFFFF

    def map_port(self, client, proto, internal, suggested, lifetime):
        for key, (who, inner, _) in list(self.mappings.items()):
            # A deletion of internal port 0 removes every mapping of the client (RFC 6886 3.4).
            if key[0] == proto and who == client and (inner == internal or (lifetime == 0 and internal == 0)):
                del self.mappings[key]
        if lifetime == 0:
            return 0, 0
        port = suggested
        if not port or (proto, port) in self.mappings:
            port = next(p for p in range(40000, 65536) if (proto, p) not in self.mappings)
        self.mappings[(proto, port)] = (client, internal, lifetime)
        return port, lifetime

    def answer(self, data, addr):
        if len(data) < 2:
            self.rec.add("bad", src="%s:%d" % addr, reason="short", size=len(data))
            return None
        version, op = data[0], data[1]
        if version != 0:
            self.rec.add("bad", src="%s:%d" % addr, reason="version %d" % version)
            return struct.pack(">BBHI", 0, 128 + (op & 0x7F), 1, self.epoch())
        if op == 0:
            self.rec.add("address", src="%s:%d" % addr)
            return struct.pack(">BBHI", 0, 128, 0, self.epoch()) + self.external
        if op in (1, 2):
            if len(data) < 12:
                self.rec.add("bad", src="%s:%d" % addr, reason="short", size=len(data))
                return None
            internal, suggested, lifetime = struct.unpack_from(">HHI", data, 4)
            with self.lock:
                port, granted = self.map_port(addr[0], op, internal, suggested, lifetime)
            self.rec.add("delete" if lifetime == 0 else "map", src="%s:%d" % addr, proto=op,
                         internal=internal, suggested=suggested, lifetime=lifetime, external=port)
            return struct.pack(">BBHIHHI", 0, 128 + op, 0, self.epoch(), internal, port, granted)
        self.rec.add("bad", src="%s:%d" % addr, reason="opcode %d" % op)
        return struct.pack(">BBHI", 0, 128 + (op & 0x7F), 5, self.epoch())

    def apply_fault(self, reply, fault):
        out = bytearray(reply)
        if fault == "result":
            out[2:4] = struct.pack(">H", 3)
        elif fault == "short":
            del out[-1:]
        elif fault == "opcode":
            out[1] = (out[1] + 1) & 0xFF
        elif fault == "port0" and len(out) >= 16 and out[1] in (129, 130):
            out[10:12] = b"\0\0"
        return bytes(out)

    def serve(self):
        for _ in range(1000000):
            data, addr = self.sock.recvfrom(1100)
            reply = self.answer(data, addr)
            if reply is None:
                continue
            with self.lock:
                fault = self.fault
            reply = self.apply_fault(reply, fault)
            (self.alt if fault == "other_addr" else self.sock).sendto(reply, addr)
            self.rec.add("answer", dst="%s:%d" % addr, fault=fault, size=len(reply))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=None, help="default: 0 on loopback, else 5351")
    ap.add_argument("--alt-bind")
    ap.add_argument("--external", help="default: 127.0.0.1 on loopback, else 203.0.113.7")
    ap.add_argument("--fault", default="none")
    ap.add_argument("--record")
    args = ap.parse_args()
    args.external = np_common.external_address(args.bind, args.external)
    if args.port is None:
        args.port = 0 if args.bind.startswith("127.") else 5351
    r = Responder(args)
    np_common.run_control(r.command)
    np_common.announce(port=r.port)
    r.serve()


if __name__ == "__main__":
    main()
