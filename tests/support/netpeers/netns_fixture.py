#!/usr/bin/python3
"""Network namespaces for the tests that need more than loopback (SSDP, NAT-PMP gateways,
LAN broadcasts). Topology:

    gw   gw-host 10.77.0.1/24 (also 10.77.0.3) ---veth--- host-gw 10.77.0.2/24   host
                                                         default route and 239.0.0.0/8 via gw
    lan1 lan0 10.78.0.1/24 ---------------------veth--------------------- lan0 10.78.0.2/24 lan2

Each namespace is held by one process of its own ("unshare -n" running "timeout 120 cat" on a
pipe from the fixture): when the fixture closes the pipe, or dies however it dies, the holders
exit and the kernel frees the namespaces with everything in them. No namespace is named in
/run/netns, so nothing is left behind to clean up.

As a module: NetnsFixture() builds it (raises Unavailable when "unshare -n" is refused), then
prefix(name) gives the nsenter command prefix for a namespace. As a program it builds the
fixture and prints "LISTENING port=0 gw=PATH host=PATH lan1=PATH lan2=PATH" (the namespace
files to setns() into), and tears it down at end of standard input.
"""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

NAMES = ("gw", "host", "lan1", "lan2")
ADDR = {"gw": "10.77.0.1", "gw_alt": "10.77.0.3", "host": "10.77.0.2", "lan1": "10.78.0.1",
        "lan2": "10.78.0.2", "lan_broadcast": "10.78.0.255"}
IFACE = {"gw": "gw-host", "host": "host-gw", "lan1": "lan0", "lan2": "lan0"}


class Unavailable(Exception):
    pass


def available():
    """None when namespaces can be made here, else the reason."""
    try:
        out = subprocess.run(["unshare", "-n", "true"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as exc:
        return "unshare -n cannot run: %s" % exc
    if out.returncode != 0:
        return "unshare -n is refused here: %s" % out.stderr.strip()
    return None


def test_main():
    """Entry point of a namespace test module: exit 77 (CTest's skip) with a message where
    namespaces cannot be made, else run the module's unittest cases."""
    import unittest
    reason = available()
    if reason:
        print("SKIP: %s" % reason)
        sys.exit(77)
    unittest.main(module="__main__")


class NetnsFixture:
    def __init__(self):
        reason = available()
        if reason:
            raise Unavailable(reason)
        self.holders = {}
        try:
            for name in NAMES:
                self.holders[name] = subprocess.Popen(
                    ["unshare", "-n", "timeout", "120", "cat"], stdin=subprocess.PIPE,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._wait_entered()
            self._build()
        except Exception:
            self.close()
            raise

    def path(self, name):
        return "/proc/%d/ns/net" % self.holders[name].pid

    def prefix(self, name):
        return ["nsenter", "--net=" + self.path(name), "--"]

    def run(self, name, argv, check=True, **kw):
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        kw.setdefault("timeout", 20)
        out = subprocess.run(self.prefix(name) + list(argv), **kw)
        if check and out.returncode != 0:
            raise RuntimeError("%s in %s: %s" % (" ".join(argv), name, out.stderr.strip()))
        return out

    def _wait_entered(self):
        """Waits (bounded) until every holder runs inside its new namespace."""
        initial = os.readlink("/proc/self/ns/net")
        for name, proc in self.holders.items():
            for _ in range(500):
                try:
                    if os.readlink(self.path(name)) != initial:
                        break
                except OSError:
                    pass
                if proc.poll() is not None:
                    raise Unavailable("the holder of %s exited" % name)
                time.sleep(0.01)
            else:
                raise Unavailable("%s never entered its namespace" % name)

    def _build(self):
        ip = lambda ns, *a: self.run(ns, ["ip"] + list(a))  # noqa: E731
        for name in NAMES:
            ip(name, "link", "set", "lo", "up")
        ip("gw", "link", "add", "gw-host", "type", "veth", "peer", "name", "host-gw",
           "netns", str(self.holders["host"].pid))
        ip("gw", "addr", "add", ADDR["gw"] + "/24", "dev", "gw-host")
        ip("gw", "addr", "add", ADDR["gw_alt"] + "/24", "dev", "gw-host")
        ip("gw", "link", "set", "gw-host", "up")
        ip("host", "addr", "add", ADDR["host"] + "/24", "dev", "host-gw")
        ip("host", "link", "set", "host-gw", "up")
        ip("host", "route", "add", "default", "via", ADDR["gw"])
        ip("host", "route", "add", "239.0.0.0/8", "via", ADDR["gw"])
        ip("lan1", "link", "add", "lan0", "type", "veth", "peer", "name", "lan0-b",
           "netns", str(self.holders["lan2"].pid))
        ip("lan2", "link", "set", "lan0-b", "name", "lan0")
        ip("lan1", "addr", "add", ADDR["lan1"] + "/24", "broadcast", ADDR["lan_broadcast"], "dev", "lan0")
        ip("lan2", "addr", "add", ADDR["lan2"] + "/24", "broadcast", ADDR["lan_broadcast"], "dev", "lan0")
        ip("lan1", "link", "set", "lan0", "up")
        ip("lan2", "link", "set", "lan0", "up")

    def close(self):
        """Ends every holder; the namespaces go with the last process inside them."""
        for proc in getattr(self, "holders", {}).values():
            try:
                proc.stdin.close()
            except OSError:
                pass
        for proc in getattr(self, "holders", {}).values():
            try:
                proc.wait(3)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(3)
        self.holders = {}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main():
    import np_common
    try:
        fx = NetnsFixture()
    except Unavailable as exc:
        sys.stdout.write("UNAVAILABLE %s\n" % str(exc).replace("\n", " "))
        sys.stdout.flush()
        return 0
    np_common.run_control(None)  # end of input or 120 s: exiting closes the holders' pipes
    np_common.announce(port=0, **{name: fx.path(name) for name in NAMES})
    threading.Event().wait(np_common.LIFETIME_S + 10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
