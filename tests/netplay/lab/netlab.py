#!/usr/bin/python3
"""A network lab for matches between copies of the program: two network namespaces per link,
each with a tap interface on a VDE switch of its own, the two switches joined by one
wirefilter that delays (and jitters) each direction, and an nftables table in each namespace
that drops a share of the game's datagrams on the receiving host's input hook.

    side a  tap "lab0" 10.79.N.1/24 -- vde_switch A --.
                                                       wirefilter (delay RTT/2 +- jitter/2 each way)
    side b  tap "lab0" 10.79.N.2/24 -- vde_switch B --'
    loss:   "table inet lab" in each namespace, input hook: udp dport GAME_PORT dropped at random
    thin:   optionally the wirefilter also limits each direction to a bandwidth and holds at most
            a queue of datagrams waiting for it (the rest is dropped, as a router's queue does)

N is the link's index, so that links run side by side. Every namespace is held by a process of
its own ("unshare -n" running "cat" on a pipe from here); the switches and the wirefilter read
a pipe from here too and every child gets a parent-death signal: when the link is closed, or
its owner dies however it dies, they all end and the kernel frees the namespaces with the
taps and the nftables tables inside them. Nothing is named in /run/netns and the switches'
socket folders are in a scratch folder removed by close(), so nothing is left behind. The
switches and the wirefilter run at a raised priority (NETWORK_NICE): they are the network, and a
load beside the matches is meant to hold up the copies of the program, not the link between them.

Addresses exist only inside the namespaces; nothing here can reach another host.
"""
import ctypes
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support", "netpeers"))
import netns_fixture  # noqa: E402

GAME_PORT = 7100
ECHO_PORT = 7200
IFACE = "lab0"
TOOLS = ("vde_switch", "wirefilter", "nft", "ip", "nsenter", "unshare")
_PR_SET_PDEATHSIG = 1


Unavailable = netns_fixture.Unavailable


def _die_with_parent():
    """In a child before exec: SIGKILL when the process that started it ends."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def available():
    """None when links can be built here, else the reason."""
    if os.geteuid() != 0:
        return "the lab needs root (taps and nftables inside the namespaces)"
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        return "missing tools: %s (scripts/setup installs vde2, nftables and iproute2)" % " ".join(missing)
    if not os.path.exists("/dev/net/tun"):
        return "no /dev/net/tun"
    return netns_fixture.available()


# The niceness of the link's own processes (switches and wirefilter): they stand for the
# network, which the load beside a grid does not hold up. At the default niceness a switch held
# off the processor for a second and more silences both sides of a match at once, which is the
# lab's fault, not the program's.
NETWORK_NICE = -10


def _network_child():
    _die_with_parent()
    try:
        os.setpriority(os.PRIO_PROCESS, 0, NETWORK_NICE)
    except OSError:
        pass


def spawn(argv, network=False, **kw):
    """A child that dies with us; stdin a pipe unless given. network: one of the link's own
    processes, run at NETWORK_NICE."""
    kw.setdefault("stdin", subprocess.PIPE)
    kw.setdefault("stdout", subprocess.DEVNULL)
    kw.setdefault("stderr", subprocess.DEVNULL)
    return subprocess.Popen(argv, preexec_fn=_network_child if network else _die_with_parent, **kw)


def end_process(proc, grace=3.0):
    """Closes the child's pipe, then TERM, then KILL; always reaps it."""
    if proc is None:
        return
    try:
        if proc.stdin:
            proc.stdin.close()
    except OSError:
        pass
    for sig, wait in ((None, grace), (signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        if proc.poll() is not None:
            return
        if sig is not None:
            try:
                proc.send_signal(sig)
            except OSError:
                pass
        try:
            proc.wait(wait)
            return
        except subprocess.TimeoutExpired:
            continue


# The message types whose datagrams are counted apart on their way out.
SENT_TYPES = {"hello": 1, "ready": 2, "input": 4, "input_confirm": 6, "rb_sync": 20, "rb_seal_rows": 21, "rb_post": 23,
              "rb_frame_commit": 24, "rb_resolved": 25}

# wirefilter counts its queue in bytes of Ethernet frames; a queue of N datagrams is N frames of
# this size (a game datagram with its Ethernet, IP and UDP headers is 80 to 90 bytes).
QUEUE_FRAME_BYTES = 90


def thin_spec(kbit_s, queue):
    """wirefilter's options for a bandwidth of kbit_s kbit/s per direction (0 = none) and a queue of
    that many datagrams (0 = wirefilter's own)."""
    argv = []
    if kbit_s > 0:
        argv += ["-b", "%d" % int(round(kbit_s * 1000 / 8))]
    if queue > 0:
        argv += ["-c", "%d" % (queue * QUEUE_FRAME_BYTES)]
    return argv


def delay_spec(rtt_ms, jitter_ms):
    """wirefilter's delay for one direction: half the round trip, varied by half the jitter
    (uniformly), so that a round trip spans RTT +- jitter."""
    one_way = rtt_ms / 2.0
    spread = min(jitter_ms / 2.0, one_way)
    if spread <= 0:
        return "%g" % one_way
    return "%g+%gU" % (one_way, spread)


class Link(netns_fixture.NetnsFixture):
    def __init__(self, index, rtt_ms=0, jitter_ms=0, loss_pct=0.0, game_port=GAME_PORT, kbit_s=0, queue=0):
        reason = available()
        if reason:
            raise Unavailable(reason)
        if not 0 <= index < 250:
            raise ValueError("link index out of range")
        self.index = index
        self.game_port = game_port
        self.rtt_ms, self.jitter_ms, self.loss_pct = rtt_ms, jitter_ms, loss_pct
        self.kbit_s, self.queue = kbit_s, queue
        self.addr = {"a": "10.79.%d.1" % index, "b": "10.79.%d.2" % index}
        self.holders = {}
        self.switches = {}
        self.wire = None
        self.folder = tempfile.mkdtemp(prefix="netlab%d_" % index)
        try:
            for side in ("a", "b"):
                self.holders[side] = spawn(["unshare", "-n", "cat"])
            self._wait_entered()
            for side in ("a", "b"):
                self._switch(side)
            self.wire = spawn(["wirefilter", "-v", "%s:%s" % (self._sock("a"), self._sock("b")),
                               "-d", delay_spec(rtt_ms, jitter_ms)] + thin_spec(kbit_s, queue), network=True)
            for side in ("a", "b"):
                self._address(side)
                self._loss(side)
            self._wait_reachable()
        except BaseException:
            self.close()
            raise

    # Namespaces: path(), prefix(), run() and _wait_entered() are the fixture's, over the
    # holders of sides "a" and "b".
    def start(self, side, argv, network=False, **kw):
        """A process inside the side's namespace (nsenter execs it: its pid is the program's)."""
        return spawn(self.prefix(side) + list(argv), network=network, **kw)

    # Switches, wire, addresses, loss ------------------------------------------------------
    def _sock(self, side):
        return os.path.join(self.folder, "sw_" + side)

    def _switch(self, side):
        sw = self.start(side, ["vde_switch", "-s", self._sock(side), "-t", IFACE], network=True)
        self.switches[side] = sw
        for _ in range(500):
            if self.run(side, ["ip", "link", "show", IFACE], check=False).returncode == 0 and \
                    os.path.exists(os.path.join(self._sock(side), "ctl")):
                return
            if sw.poll() is not None:
                raise RuntimeError("vde_switch of side %s exited %s" % (side, sw.returncode))
            time.sleep(0.02)
        raise RuntimeError("vde_switch of side %s made no tap" % side)

    def _address(self, side):
        self.run(side, ["ip", "link", "set", "lo", "up"])
        self.run(side, ["ip", "addr", "add", self.addr[side] + "/24", "dev", IFACE])
        self.run(side, ["ip", "link", "set", IFACE, "up"])

    def _loss(self, side):
        """The receiving host's input hook drops loss_pct of the game's datagrams (counted)."""
        per_mille = int(round(self.loss_pct * 10))
        rules = ["table inet lab {", " chain in {", "  type filter hook input priority 0; policy accept;",
                 "  udp dport %d counter" % self.game_port]
        if per_mille > 0:
            rules.append("  udp dport %d numgen random mod 1000 < %d counter drop" % (self.game_port, per_mille))
        # What this side sends to the game port, counted on its way out (datagrams and bytes).
        rules += [" }", " chain out {", "  type filter hook output priority 0; policy accept;",
                  "  udp dport %d counter" % self.game_port]
        # And by message type (the 16-bit little-endian word after the 32-bit magic).
        rules += ["  udp dport %d @th,96,16 0x%04x counter" % (self.game_port, ((t & 0xFF) << 8) | (t >> 8))
                  for t in SENT_TYPES.values()]
        rules += [" }", "}"]
        self.run(side, ["nft", "-f", "-"], input="\n".join(rules) + "\n")

    def _counted(self, side):
        """Each chain's counters in order: [(datagrams, bytes)] of the input chain, then the output's."""
        out = self.run(side, ["nft", "list", "table", "inet", "lab"], check=False).stdout
        chains = re.split(r"\bchain ", out)[1:]
        return [[(int(p), int(b)) for p, b in re.findall(r"counter packets (\d+) bytes (\d+)", c)] for c in chains]

    def counters(self, side):
        """(datagrams that reached the input hook, datagrams dropped) for the game port."""
        seen = self._counted(side)
        inp = seen[0] if seen else []
        return (inp[0][0] if inp else 0, inp[1][0] if len(inp) > 1 else 0)

    def sent(self, side):
        """(datagrams, bytes with IP and UDP headers) that side sent to the game port."""
        seen = self._counted(side)
        out = seen[1] if len(seen) > 1 and seen[1] else [(0, 0)]
        return out[0]

    def sent_by_type(self, side):
        """{type name: datagrams} that side sent, for the types of SENT_TYPES."""
        seen = self._counted(side)
        out = seen[1][1:] if len(seen) > 1 else []
        return {name: (out[i][0] if i < len(out) else 0) for i, name in enumerate(SENT_TYPES)}

    def _wait_reachable(self):
        """The taps answer ARP across the wire (bounded)."""
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.measure_rtt(count=1, timeout=1.0, quiet=True) is not None:
                return
        raise RuntimeError("the two sides of link %d never reached each other" % self.index)

    # Round trip ---------------------------------------------------------------------------
    def measure_rtt(self, count=20, gap=0.03, timeout=2.0, quiet=False):
        """Median round trip in ms of UDP echoes from side a to side b (a port without loss),
        or None when no echo came back."""
        echo = self.start("b", [sys.executable, "-c", ECHO_SERVER, self.addr["b"], str(ECHO_PORT),
                                str(int(timeout * count + 10))], stdout=subprocess.PIPE)
        try:
            if echo.stdout.readline().strip() != b"READY":
                return None
            client = self.run("a", [sys.executable, "-c", ECHO_CLIENT, self.addr["b"], str(ECHO_PORT), str(count),
                                    str(gap), str(timeout)], check=False, timeout=timeout * count + 20)
            samples = [float(x) for x in client.stdout.split()]
        finally:
            echo.kill()
            end_process(echo)
        if not samples:
            return None
        return statistics.median(samples)

    def close(self):
        for proc in [self.wire] + list(self.switches.values()):
            if proc is not None and proc.poll() is None:
                proc.terminate()
        for proc in [self.wire] + list(self.switches.values()) + list(self.holders.values()):
            end_process(proc)
        self.wire = None
        self.switches = {}
        self.holders = {}
        shutil.rmtree(self.folder, ignore_errors=True)


ECHO_SERVER = r"""
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
s.settimeout(0.5)
print("READY", flush=True)
end = time.time() + float(sys.argv[3])
while time.time() < end:
    try:
        data, peer = s.recvfrom(64)
    except socket.timeout:
        continue
    s.sendto(data, peer)
"""

ECHO_CLIENT = r"""
import socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
peer = (sys.argv[1], int(sys.argv[2]))
count, gap, timeout = int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
for i in range(count):
    sent = time.monotonic()
    s.sendto(struct.pack("<Id", i, sent), peer)
    s.settimeout(timeout)
    while True:
        try:
            data, _ = s.recvfrom(64)
        except socket.timeout:
            break
        n, t = struct.unpack("<Id", data[:12])
        if n == i:
            print("%.2f" % ((time.monotonic() - t) * 1000.0), flush=True)
            break
    time.sleep(gap)
"""


def main():
    """By hand: builds one link, prints its measured round trip and tears it down."""
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--index", type=int, default=0)
    ap.add_argument("--rtt", type=float, default=80)
    ap.add_argument("--jitter", type=float, default=0)
    ap.add_argument("--loss", type=float, default=0)
    args = ap.parse_args()
    try:
        with Link(args.index, args.rtt, args.jitter, args.loss) as link:
            print("rtt_ms=%.1f" % (link.measure_rtt() or -1))
    except Unavailable as exc:
        print("SKIPPED: %s" % exc)
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
