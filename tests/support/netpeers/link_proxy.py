#!/usr/bin/python3
"""UDP link proxy between two peers, with seeded impairments per direction.

    link_proxy.py [--bind 127.0.0.1] [--target HOST:PORT] [--seed N]
                  [--a2b SPEC] [--b2a SPEC] [--record FILE]

Prints "LISTENING port=A back_port=B". Peer A sends to port A; the proxy forwards from port B to
the target (peer B), or, without --target, to the address that last sent to port B. What
arrives at port B goes out of port A to the address that last sent to port A. So each peer
sees the other behind one proxy port.

SPEC is a comma list of key=value, all optional:
  drop=P dup=P reorder=P corrupt=P truncate=P   probabilities 0..1
  delay=MS jitter=MS                             each datagram waits delay +- jitter (>= 0) ms
  burst=P burstlen=N                             a datagram starts a burst of N lost ones with P
  forge=K forgerows=R                            after the K-th INPUT datagram of the direction,
                                                 one forged INPUT goes out first: the sender's
                                                 slot, rows for the R ticks after its last row,
                                                 each with the last row's bytes flipped
A reordered datagram is held back and sent right after the next one of its direction (or
after 50 ms when none follows). Every datagram draws the same random numbers in the same
order from its direction's generator (seeded with seed and the direction), so one seed gives
one outcome. Commands on stdin: "set a2b SPEC", "set b2a SPEC" (replaces that direction's
settings), "seed N" (restarts both generators), "replay DIR N" (from now on the direction's
real datagrams are dropped and its last N datagrams are sent again in a loop, one every 10 ms:
a dead peer whose last words are replayed).

Forged datagrams are written with the peer datagram layout (magic, type, session id, slot,
then the INPUT body: row count, epoch, ack tick, rows of tick + length + bytes) and end with
the FNV-1a 32-bit hash of the bytes before it, as a real peer's do.
"""
import argparse
import asyncio
import collections
import os
import random
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import np_common  # noqa: E402

KEYS = ("drop", "dup", "reorder", "corrupt", "truncate", "delay", "jitter", "burst", "burstlen", "forge",
        "forgerows")
COUNTS = ("burstlen", "forge", "forgerows")
MSG_INPUT = 4
FNV_BASIS = 0x811C9DC5
FNV_PRIME = 16777619
REPLAY_KEEP = 256
REPLAY_EVERY_S = 0.01
MAX_PENDING = 4096
HOLD_MS = 50


def parse_spec(text):
    spec = {k: 0.0 for k in KEYS}
    for item in filter(None, (text or "").split(",")):
        k, _, v = item.partition("=")
        if k not in KEYS:
            raise ValueError("unknown impairment %r" % k)
        value = float(v)
        if k in ("delay", "jitter"):
            if not 0 <= value <= 10000:
                raise ValueError("%s out of range" % k)
        elif k in COUNTS:
            if not 0 <= value <= 100000 or value != int(value):
                raise ValueError("%s is no count" % k)
        elif not 0 <= value <= 1:
            raise ValueError("%s is no probability" % k)
        spec[k] = value
    return spec


def fnv1a(data):
    h = FNV_BASIS
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & 0xFFFFFFFF
    return h


def parse_input(data):
    """(head bytes 0..17, [(tick, row bytes)]) of a well-formed INPUT datagram, else None."""
    if len(data) < 32 or fnv1a(data[:-4]) != struct.unpack_from("<I", data, len(data) - 4)[0]:
        return None
    if struct.unpack_from("<H", data, 4)[0] != MSG_INPUT:
        return None
    count = data[11]
    rows, at = [], 18
    for _ in range(count):
        if at + 6 > len(data) - 4:
            return None
        tick, length = struct.unpack_from("<IH", data, at)
        if length > 32 or at + 6 + length > len(data) - 4:
            return None
        rows.append((tick, bytes(data[at + 6:at + 6 + length])))
        at += 6 + length
    return (bytes(data[:18]), rows) if rows else None


def forge_input(data, count):
    """A forged INPUT from the same sender: rows for the count ticks after the datagram's last
    row, each carrying the last row's bytes with every bit of the first byte flipped."""
    parsed = parse_input(data)
    if parsed is None:
        return None
    head, rows = parsed
    last_tick, last_bytes = max(rows)
    body = bytearray(head)
    body[11] = count
    for i in range(count):
        forged = bytes([last_bytes[0] ^ 0xFF]) + last_bytes[1:] if last_bytes else b"\x01"
        body += struct.pack("<IH", (last_tick + 1 + i) & 0xFFFFFFFF, len(forged)) + forged
    body += struct.pack("<I", fnv1a(body))
    return bytes(body)


class Direction:
    def __init__(self, name, spec, seed, rec):
        self.name = name
        self.spec = spec
        self.rec = rec
        self.reseed(seed)
        self.held = None  # (data, handle) of a reordered datagram
        self.pending = 0
        self.seq = 0
        self.burst_left = 0
        self.inputs = 0
        self.forged = False
        self.recent = collections.deque(maxlen=REPLAY_KEEP)
        self.replaying = None  # the datagrams sent again in a loop, once replay began

    def reseed(self, seed):
        self.rng = random.Random("%s:%s" % (seed, self.name))

    def start_replay(self, loop, count, send):
        self.replaying = list(self.recent)[-count:]
        self.rec.add("replay", dir=self.name, count=len(self.replaying))
        if not self.replaying:
            return
        index = [0]

        def tick():
            send(self.replaying[index[0] % len(self.replaying)])
            index[0] += 1
            loop.call_later(REPLAY_EVERY_S, tick)

        tick()

    def handle(self, loop, data, send):
        if self.replaying is not None:
            self.rec.add("dead", dir=self.name)
            return
        self.recent.append(bytes(data))
        s, r = self.spec, self.rng
        draws = [r.random() for _ in range(5)]  # drop, dup, reorder, corrupt, truncate
        where, bit, cut, jit = r.random(), r.randrange(8), r.random(), r.uniform(-1.0, 1.0)
        burst = r.random()
        seq = self.seq
        self.seq += 1
        if s["forge"] and not self.forged and parse_input(data) is not None:
            self.inputs += 1
            if self.inputs >= s["forge"]:
                forged = forge_input(data, max(1, int(s["forgerows"]) or 3))
                if forged is not None:
                    self.forged = True
                    self.rec.add("forge", dir=self.name, seq=seq)
                    send(forged)
        if self.burst_left > 0:
            self.burst_left -= 1
            self.rec.add("burst_drop", dir=self.name, seq=seq)
            return
        if burst < s["burst"] and s["burstlen"] >= 1:
            self.burst_left = int(s["burstlen"]) - 1
            self.rec.add("burst_drop", dir=self.name, seq=seq)
            return
        if draws[0] < s["drop"]:
            self.rec.add("drop", dir=self.name, seq=seq)
            return
        out = bytearray(data)
        if draws[3] < s["corrupt"] and out:
            i = int(where * len(out))
            out[i] ^= 1 << bit
            self.rec.add("corrupt", dir=self.name, seq=seq, index=i, bit=bit)
        if draws[4] < s["truncate"] and len(out) > 1:
            n = 1 + int(cut * (len(out) - 1))
            del out[n:]
            self.rec.add("truncate", dir=self.name, seq=seq, size=n)
        copies = 2 if draws[1] < s["dup"] else 1
        if copies == 2:
            self.rec.add("dup", dir=self.name, seq=seq)
        delay = max(0.0, s["delay"] + jit * s["jitter"])
        reorder = draws[2] < s["reorder"]
        payload = bytes(out)
        self.rec.add("pass", dir=self.name, seq=seq, delay_ms=round(delay, 3), reorder=reorder)

        def emit():
            self.pending -= 1
            if reorder and self.held is None:
                handle = loop.call_later(HOLD_MS / 1000.0, self.flush_held, send)
                self.held = (payload, copies, handle)
                return
            for _ in range(copies):
                send(payload)
            self.flush_held(send)

        if self.pending >= MAX_PENDING:
            self.rec.add("overflow", dir=self.name, seq=seq)
            return
        self.pending += 1
        if delay > 0:
            loop.call_later(delay / 1000.0, emit)
        else:
            emit()

    def flush_held(self, send):
        if self.held is None:
            return
        payload, copies, handle = self.held
        self.held = None
        handle.cancel()
        for _ in range(copies):
            send(payload)


class Proxy:
    def __init__(self, args, loop):
        self.loop = loop
        self.rec = np_common.Recorder(args.record)
        self.dirs = {"a2b": Direction("a2b", parse_spec(args.a2b), args.seed, self.rec),
                     "b2a": Direction("b2a", parse_spec(args.b2a), args.seed, self.rec)}
        np_common.check_bind_address(args.bind)
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind((args.bind, 0))
        self.back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.back.bind((args.bind, 0))
        for s in (self.front, self.back):
            s.setblocking(False)
        self.peer_a = None
        self.peer_b = np_common.split_endpoint(args.target) if args.target else None
        self.target_fixed = self.peer_b is not None
        loop.add_reader(self.front.fileno(), self.read, self.front, "a2b")
        loop.add_reader(self.back.fileno(), self.read, self.back, "b2a")

    def read(self, sock, dname):
        for _ in range(256):
            try:
                data, addr = sock.recvfrom(65535)
            except BlockingIOError:
                return
            if dname == "a2b":
                self.peer_a = addr
                if self.peer_b is None:
                    self.rec.add("no_peer", dir=dname)
                    continue
                self.dirs[dname].handle(self.loop, data, lambda d: self.back.sendto(d, self.peer_b))
            else:
                if not self.target_fixed:
                    self.peer_b = addr
                if self.peer_a is None:
                    self.rec.add("no_peer", dir=dname)
                    continue
                target = self.peer_a
                self.dirs[dname].handle(self.loop, data, lambda d: self.front.sendto(d, target))

    def sender(self, dname):
        """Sends as the proxy forwards that direction, to the peer currently known for it."""
        if dname == "a2b":
            return lambda d: self.peer_b and self.back.sendto(d, self.peer_b)
        return lambda d: self.peer_a and self.front.sendto(d, self.peer_a)

    def command(self, line):
        """Runs on the stdin thread; the change is made on the loop before the OK goes out."""
        word, _, rest = line.partition(" ")
        if word == "set":
            name, _, spec = rest.partition(" ")
            if name not in self.dirs:
                raise ValueError("no direction %r" % name)
            parsed = parse_spec(spec)
            self.on_loop(lambda: setattr(self.dirs[name], "spec", parsed))
        elif word == "replay":
            name, _, count = rest.partition(" ")
            if name not in self.dirs:
                raise ValueError("no direction %r" % name)
            n = int(count)
            if not 1 <= n <= REPLAY_KEEP:
                raise ValueError("replay count out of range")
            self.on_loop(lambda: self.dirs[name].start_replay(self.loop, n, self.sender(name)))
        elif word == "seed":
            seed = int(rest)
            self.on_loop(lambda: [d.reseed(seed) for d in self.dirs.values()])
        else:
            raise ValueError("unknown command")

    def on_loop(self, fn):
        async def run():
            fn()
        asyncio.run_coroutine_threadsafe(run(), self.loop).result(5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--target")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--a2b", default="")
    ap.add_argument("--b2a", default="")
    ap.add_argument("--record")
    args = ap.parse_args()
    loop = asyncio.new_event_loop()
    proxy = Proxy(args, loop)
    np_common.run_control(proxy.command)
    np_common.announce(port=proxy.front.getsockname()[1], back_port=proxy.back.getsockname()[1])
    loop.run_forever()


if __name__ == "__main__":
    main()
