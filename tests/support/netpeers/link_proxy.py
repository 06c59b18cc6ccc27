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
A reordered datagram is held back and sent right after the next one of its direction (or
after 50 ms when none follows). Every datagram draws the same random numbers in the same
order from its direction's generator (seeded with seed and the direction), so one seed gives
one outcome. Commands on stdin: "set a2b SPEC", "set b2a SPEC" (replaces that direction's
settings), "seed N" (restarts both generators).
"""
import argparse
import asyncio
import os
import random
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import np_common  # noqa: E402

KEYS = ("drop", "dup", "reorder", "corrupt", "truncate", "delay", "jitter")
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
        elif not 0 <= value <= 1:
            raise ValueError("%s is no probability" % k)
        spec[k] = value
    return spec


class Direction:
    def __init__(self, name, spec, seed, rec):
        self.name = name
        self.spec = spec
        self.rec = rec
        self.reseed(seed)
        self.held = None  # (data, handle) of a reordered datagram
        self.pending = 0
        self.seq = 0

    def reseed(self, seed):
        self.rng = random.Random("%s:%s" % (seed, self.name))

    def handle(self, loop, data, send):
        s, r = self.spec, self.rng
        draws = [r.random() for _ in range(5)]  # drop, dup, reorder, corrupt, truncate
        where, bit, cut, jit = r.random(), r.randrange(8), r.random(), r.uniform(-1.0, 1.0)
        seq = self.seq
        self.seq += 1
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

    def command(self, line):
        """Runs on the stdin thread; the change is made on the loop before the OK goes out."""
        word, _, rest = line.partition(" ")
        if word == "set":
            name, _, spec = rest.partition(" ")
            if name not in self.dirs:
                raise ValueError("no direction %r" % name)
            parsed = parse_spec(spec)
            self.on_loop(lambda: setattr(self.dirs[name], "spec", parsed))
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
