"""Starting and stopping the test peers from Python tests: the same contract as
tests/support/netpeer_process.h (LISTENING line, stop by closing stdin, then by process id)."""
import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import np_common  # noqa: E402
PYTHON = "/usr/bin/python3"


class Peer:
    def __init__(self, script, args=(), prefix=(), timeout=10.0, env=None):
        self.proc = subprocess.Popen(list(prefix) + [PYTHON, os.path.join(HERE, script)] + list(args),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env or np_common.home_netns_env())
        self.ports = {}
        text = self._line(timeout)
        if not text.startswith("LISTENING "):
            self.stop()
            raise RuntimeError("%s did not start (said %r)" % (script, text))
        for field in text.split()[1:]:
            k, _, v = field.partition("=")
            self.ports[k] = int(v) if v.isdigit() else v
        self.port = self.ports.get("port", 0)

    def command(self, line, timeout=30.0):
        """Sends one command line and waits for the peer's acknowledgement; returns it."""
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        reply = self._line(timeout)
        if reply != "OK":
            raise RuntimeError("command %r: %r" % (line, reply))
        return reply

    def _line(self, timeout):
        deadline = time.monotonic() + timeout
        line = b""
        while time.monotonic() < deadline and not line.endswith(b"\n"):
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if ready:
                ch = os.read(self.proc.stdout.fileno(), 1)
                if not ch:
                    break
                line += ch
        return line.decode(errors="replace").strip()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(3)
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def http_json(url, body=None, timeout=30.0):
    """GET (body None) or POST a JSON body; returns (status, parsed body or text)."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method="GET" if body is None else "POST",
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            raw, status = resp.read(), resp.status
    except urllib.error.HTTPError as exc:
        raw, status = exc.read(), exc.code
    try:
        return status, json.loads(raw)
    except ValueError:
        return status, raw.decode(errors="replace")


def read_records(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


class UdpPeerCase(unittest.TestCase):
    """One UDP responder per test with a record file, and one loopback socket to talk to it."""
    script, args = None, ()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.record = os.path.join(self.tmp.name, "record.jsonl")
        self.peer = Peer(self.script, list(self.args) + ["--record", self.record])
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(2)

    def tearDown(self):
        self.sock.close()
        self.assertEqual(self.peer.stop(), 0)
        self.tmp.cleanup()

    def records(self, kind):
        return [r for r in read_records(self.record) if r["kind"] == kind]
