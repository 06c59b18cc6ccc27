"""Shared plumbing of the test peers: the LISTENING line, the stdin command channel and its
end-of-file stop, the 120-second lifetime, the record file and the bind-address guard.

Every peer is started by a test (tests/support/netpeer_process.h or harness.py), prints one
line "LISTENING port=N [name=M ...]" once its sockets are bound, then runs until its standard
input reaches end of file, a "quit" line arrives, or 120 seconds have passed.
"""
import ipaddress
import json
import os
import sys
import threading
import time

# A test of the lifetime itself may shorten it with NETPEERS_LIFETIME_S; it never grows.
try:
    LIFETIME_S = min(120.0, max(0.1, float(os.environ.get("NETPEERS_LIFETIME_S", "120"))))
except ValueError:
    LIFETIME_S = 120.0


def announce(**ports):
    """Prints the LISTENING line the starter waits for (first key is the main port)."""
    text = " ".join("%s=%s" % (k, v) for k, v in ports.items())
    sys.stdout.write("LISTENING %s\n" % text)
    sys.stdout.flush()


HOME_NETNS_ENV = "NETPEERS_HOME_NETNS"


def _netns(path):
    try:
        return os.readlink(path)
    except OSError:
        return ""


def home_netns_env():
    """The environment a starter gives its peers: the network namespace the test runs in
    (kept when already set, so that a peer started inside a fixture namespace still knows it)."""
    env = dict(os.environ)
    env.setdefault(HOME_NETNS_ENV, _netns("/proc/self/ns/net"))
    return env


def in_private_namespace():
    """True when this process runs in a network namespace other than the test's own (named by
    the starter in NETPEERS_HOME_NETNS; without it, the namespace of process 1)."""
    home = os.environ.get(HOME_NETNS_ENV) or _netns("/proc/1/ns/net")
    mine = _netns("/proc/self/ns/net")
    return bool(home) and bool(mine) and home != mine


def check_bind_address(addr):
    """Refuses to bind anything but loopback outside a namespace the test created."""
    ip = ipaddress.ip_address(addr)
    if ip.is_loopback:
        return
    if not in_private_namespace():
        sys.stderr.write("netpeer: refusing to bind %s outside a test namespace\n" % addr)
        sys.exit(2)


class Recorder:
    """Appends one JSON object per line to the record file (when given) and keeps them all."""

    def __init__(self, path=None):
        self._lock = threading.Lock()
        self._items = []
        self._file = open(path, "a", encoding="utf-8") if path else None

    def add(self, kind, **fields):
        item = {"kind": kind, "t": round(time.monotonic(), 3)}
        item.update(fields)
        with self._lock:
            self._items.append(item)
            if self._file:
                self._file.write(json.dumps(item) + "\n")
                self._file.flush()
        return item

    def items(self, kind=None):
        with self._lock:
            return [i for i in self._items if kind is None or i["kind"] == kind]

    def clear(self):
        with self._lock:
            self._items.clear()


def _hard_exit(code=0):
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    finally:
        os._exit(code)


def run_control(on_line=None, lifetime=LIFETIME_S):
    """Starts the stop conditions: a thread reading stdin lines (each handed to on_line and
    acknowledged with "OK" or "ERR reason" on stdout; "quit" stops) that exits the process at end
    of file, and a timer that exits after lifetime."""

    def reader():
        for line in sys.stdin:
            line = line.strip()
            if line == "quit":
                break
            if not line:
                continue
            try:
                if on_line is None:
                    raise ValueError("this peer takes no commands")
                on_line(line)
                reply = "OK"
            except Exception as exc:  # a bad command must not stop the peer
                reply = "ERR %s" % exc
            sys.stdout.write(reply + "\n")  # every command line is acknowledged once applied
            sys.stdout.flush()
        _hard_exit(0)

    threading.Thread(target=reader, daemon=True).start()
    timer = threading.Timer(lifetime, lambda: _hard_exit(0))
    timer.daemon = True
    timer.start()


def external_address(bind, given):
    """The public address a gateway responder claims. On loopback it defaults to 127.0.0.1, so
    that a client sending to it stays on this machine; inside a namespace to 203.0.113.7, which
    the fixture routes nowhere. A global address (some clients accept no other) is allowed only
    inside a test namespace."""
    if not given:
        return "127.0.0.1" if ipaddress.ip_address(bind).is_loopback else "203.0.113.7"
    ip = ipaddress.ip_address(given)
    if ip.is_global and not in_private_namespace():
        sys.stderr.write("netpeer: refusing to claim the global address %s outside a test namespace\n" % given)
        sys.exit(2)
    return given


def split_endpoint(text):
    host, _, port = text.rpartition(":")
    return host, int(port)
