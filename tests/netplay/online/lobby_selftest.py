#!/usr/bin/python3
"""The lobby self-test of the program: copies of it agree a match through the netplay host's
callback table only (NES_LOBBY_SELFTEST), play it headless and come back to their room.

    lobby_selftest.py --program ZORVAN4 --rom ROM --netpeers DIR --scenario NAME

Scenarios:
  online     host and guest against the test lobby server: connect without an account is
             refused with "login_required", both sign in through the server's automatic consent,
             meet in "nes-selftest", fill launches of one session (slots 0 and 1), play and are
             back in the room after the match.
  rematch    the same with NES_LOBBY_SELFTEST_ROUNDS=2: a second match in the same room.
  spectate   a third copy moves to spectator place 0 and the host waits for it; the room is
             launched over the server's input relay and the watcher plays the match through.
  lan        in a network namespace of its own (loopback only): a LAN room with
             NES_LOBBY_SELFTEST_BAD_JOIN=1; the malformed join is refused, the match is played.
  lan_mods   a LAN room whose host plays with a mod feature that the guest has switched off:
             the guest adopts the host's set for each of two matches, and after them its own
             selection is back (a fresh offline start in the same process saves it).
Every scenario runs inside a user and network namespace that this script makes (loopback only;
skipped where none can be made); every child runs in a scratch folder with its own home; every
child and peer is stopped by this script; every wait is bounded.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

FRAMES = 240


class Failure(Exception):
    pass


def check(cond, text):
    if not cond:
        raise Failure(text)


class Child:
    def __init__(self, name, args, env, folder):
        self.name = name
        os.makedirs(folder, exist_ok=True)
        self.err_path = os.path.join(folder, "stderr.txt")
        self.out = open(os.path.join(folder, "stdout.txt"), "wb")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(args, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=self.err)

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise Failure("%s did not end within %d s:\n%s" % (self.name, timeout, self.log()[-3000:]))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()

    def log(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


def child_env(work, name, extra):
    home = os.path.join(work, name, "home")
    os.makedirs(home, exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("NES_", "VNET_", "XDG_", "DBUS_", "PELNOR_")) or k == "VNET_NO_PUBLIC_HOSTS"}
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "PATH": os.path.join(work, "bin") + ":/usr/bin:/bin",
                "NES_NET_CONNECT_TIMEOUT_MS": "30000", "NES_LOBBY_SELFTEST_TIMEOUT_MS": "90000",
                # No router traffic: the host relay takes its public endpoint from here.
                "VNET_HOST_RELAY_ENDPOINT": "127.0.0.1:7777", "VNET_HOST_RELAY_NO_ROUTER": "1"})
    env.update(extra)
    return env


def fake_browser(work):
    """The sign-in page 'opens': the server consents on its own (auto_consent)."""
    folder = os.path.join(work, "bin")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "xdg-open")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(path, 0o755)


def start_server(netpeers):
    p = subprocess.Popen([sys.executable, os.path.join(netpeers, "lobby_server.py"), "--bind", "127.0.0.1",
                          "--port", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = p.stdout.readline().decode()
    m = re.search(r"LISTENING port=(\d+)", line)
    if not m:
        p.kill()
        p.wait()
        raise Failure("lobby server did not start: %r" % line)
    port = int(m.group(1))
    req = urllib.request.Request("http://127.0.0.1:%d/test/mode" % port, data=b'{"auto_consent": true}',
                                 headers={"Content-Type": "application/json"}, method="POST")
    urllib.request.urlopen(req, timeout=5).read()
    return p, port


def stop_server(p):
    p.stdin.close()
    try:
        p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def server_records(port, kind):
    with urllib.request.urlopen("http://127.0.0.1:%d/test/records/%s" % (port, kind), timeout=5) as r:
        return json.loads(r.read().decode())


def wait_for_spectator(port, children, seconds=120):
    """Waits until a member of a room holds a spectator place (slot 64 and up), failing when a
    child ends first or the bound passes."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        for c in children:
            check(c.proc.poll() is None, "%s ended before the watcher moved:\n%s" % (c.name, c.log()[-3000:]))
        with urllib.request.urlopen("http://127.0.0.1:%d/test/state" % port, timeout=5) as r:
            rooms = json.loads(r.read().decode())["rooms"]
        if any(slot >= 64 for room in rooms.values() for slot, _ in room["members"]):
            return
        time.sleep(0.1)
    raise Failure("no member moved to a spectator place within %d s:\n%s" % (
        seconds, "\n".join(c.log()[-1500:] for c in children)))


def fill_lines(log):
    out = []
    for m in re.finditer(r"\[lobby-selftest\] (\w+) round=(\d+) fill_launch=(\d+) slot=(-?\d+) players=(\d+) "
                         r"session=(\d+) relay=(\d+) bind=(\S*) peer=(\S*)", log):
        out.append({"role": m.group(1), "round": int(m.group(2)), "fill": int(m.group(3)),
                    "slot": int(m.group(4)), "session": int(m.group(6)), "relay": int(m.group(7)),
                    "bind": m.group(8), "peer": m.group(9)})
    return out


def run(args, work, roles, extra_common, per_role=None, role_args=None):
    children = []
    try:
        for i, (name, role) in enumerate(roles):
            wait_before = (per_role or {}).get("_after", {}).get(name)
            if wait_before:
                # A copy that must come after the others reached a point: wait for it (bounded),
                # never for a fixed time, which a loaded machine outlasts.
                wait_before(children)
            extra = dict(extra_common, NES_LOBBY_SELFTEST=role, NES_LOBBY_SELFTEST_NAME=name)
            if role == "host":
                # The host keeps the room open while the others report after the match.
                extra["NES_LOBBY_SELFTEST_LINGER_MS"] = "4000"
            extra.update((per_role or {}).get(name, {}))
            children.append(Child(name, [args.program, args.rom, "--headless", "--frames", str(FRAMES)] +
                                  list((role_args or {}).get(name, ())),
                                  child_env(work, name, extra), os.path.join(work, name)))
        codes = [c.wait(240) for c in children]
        return codes, [c.log() for c in children]
    finally:
        for c in children:
            c.stop()


def check_pair(name_a, la, ca, name_b, lb, cb, rounds=1, guest_back=True, relay=False):
    check(ca == 0, "%s exited %d:\n%s" % (name_a, ca, la[-4000:]))
    check(cb == 0, "%s exited %d:\n%s" % (name_b, cb, lb[-4000:]))
    fa, fb = fill_lines(la), fill_lines(lb)
    check(len(fa) == rounds and len(fb) == rounds, "fill lines: %r / %r" % (fa, fb))
    for a, b in zip(fa, fb):
        check(a["fill"] == 1 and b["fill"] == 1, "a launch was refused: %r %r" % (a, b))
        check(a["session"] == b["session"], "sessions differ: %r %r" % (a, b))
        check(a["slot"] == 0 and b["slot"] == 1, "slots: %r %r" % (a, b))
        if relay:
            # Both send to the server's input relay.
            check(a["relay"] == 1 and b["relay"] == 1 and a["peer"] and a["peer"] == b["peer"],
                  "the players do not both go through one relay: %r %r" % (a, b))
        else:
            check(b["peer"].endswith(":" + a["bind"].rsplit(":", 1)[1]),
                  "guest peer does not reach the host bind: %r %r" % (a, b))
    for r in range(1, rounds + 1):
        for n, l in ((name_a, la), (name_b, lb)) if guest_back else ((name_a, la),):
            check(re.search(r"after match %d back in the room: in_lobby=1" % r, l),
                  "%s not back in the room after match %d:\n%s" % (n, r, l[-3000:]))
            check("boot barrier passed" in l, "%s: no boot barrier line" % n)
    return fa, fb


def scenario_online(args, work, rounds):
    fake_browser(work)
    server, port = start_server(args.netpeers)
    try:
        url = "ws://127.0.0.1:%d/lobby" % port
        extra = {"VNET_LOBBY_URL": url, "NES_LOBBY_SELFTEST_ROUNDS": str(rounds)}
        codes, logs = run(args, work, [("host", "host"), ("guest", "guest")], extra)
        for n, l in zip(("host", "guest"), logs):
            check("connect refused: login_required; signing in" in l, "%s: no login_required first" % n)
            check("account state=2" in l, "%s did not sign in" % n)
        fa, _ = check_pair("host", logs[0], codes[0], "guest", logs[1], codes[1], rounds)
        print("host: %s" % "\n".join(l for l in logs[0].splitlines() if "[lobby-selftest]" in l))
    finally:
        stop_server(server)


def scenario_spectate(args, work):
    fake_browser(work)
    server, port = start_server(args.netpeers)
    try:
        url = "ws://127.0.0.1:%d/lobby" % port
        extra = {"VNET_LOBBY_URL": url}
        final = {n: os.path.join(work, n + ".final") for n in ("host", "guest", "watcher")}
        per = {"host": {"NES_LOBBY_SELFTEST_EXPECT_SPECTATORS": "1", "NES_LOBBY_SELFTEST_ALLOW_SPECTATORS": "1",
                        "NES_NET_FINAL_STATE": final["host"]},
               "guest": {"NES_NET_FINAL_STATE": final["guest"]},
               "watcher": {"NES_LOBBY_SELFTEST_SPECTATE": "1", "NES_NET_FINAL_STATE": final["watcher"]}}
        # The watcher sits down first and moves to the gallery; only then does the guest come,
        # to the seat the watcher left (were it earlier, the room would seat the guest and
        # send the watcher to the gallery without a move).
        per["_after"] = {"guest": lambda started: wait_for_spectator(port, started)}
        codes, logs = run(args, work, [("host", "host"), ("watcher", "guest"), ("guest", "guest")], extra, per)
        logs = [logs[0], logs[2], logs[1]]
        codes = [codes[0], codes[2], codes[1]]
        # A room with a spectator is launched over the server's input relay, and the watcher
        # plays the match through: its own exit, its boot barrier, and the players' final state.
        check_pair("host", logs[0], codes[0], "guest", logs[1], codes[1], relay=True)
        check(codes[2] == 0, "watcher exited %d:\n%s" % (codes[2], logs[2][-4000:]))
        check("nes_netplay: boot barrier passed" in logs[2], "the watcher never passed the boot barrier:\n%s"
              % logs[2][-3000:])
        check(re.search(r"nes_netplay: 1 of 1 spectator\(s\) linked after \d+ ms", logs[0]),
              "the host did not hear the spectator before tick 0:\n%s" % logs[0][-3000:])
        states = {}
        for n, l in (("host", logs[0]), ("guest", logs[1])):
            lines = re.findall(r"NET_FINAL_STATE bytes=\d+ master=([0-9a-f]{8})", l)
            check(lines, "%s wrote no final state:\n%s" % (n, l[-3000:]))
            states[n] = lines[-1]
            with open(final[n], "rb") as f:
                check(len(f.read()) > 0, "%s's final state file is empty" % n)
        check(states["host"] == states["guest"], "the players' final digests differ: %r" % states)
        print("final digests: %r" % states)
        moves = [r for r in server_records(port, "request") if r.get("op") == "seat_move"]
        check(moves and all('"to_slot":64' in r.get("text", "").replace(" ", "") for r in moves),
              "no move to spectator place 0 was recorded: %r" % moves)
        check(re.search(r"guest round=1 fill_launch=1 slot=64 ", logs[2]), "the watcher did not launch as spectator "
              "place 0:\n%s" % logs[2][-3000:])
        check(re.search(r"host round=1 start=0 members=3", logs[0]), "the host did not wait for the spectator:\n%s"
              % logs[0][-3000:])
    finally:
        stop_server(server)


def scenario_lan(args, work):
    extra = {"NES_LOBBY_SELFTEST_LAN": "1", "NES_LOBBY_SELFTEST_BAD_JOIN": "1"}
    shared = os.path.join(work, "shared-config")  # one machine: both copies see one lobby file
    per = {"host": {"XDG_CONFIG_HOME": shared}, "guest": {"XDG_CONFIG_HOME": shared}}
    codes, logs = run(args, work, [("host", "host"), ("guest", "guest")], extra, per)
    check(re.search(r"malformed direct join rc=-\d+ in_lobby=0", logs[1]), "the malformed join was not refused:\n%s"
          % logs[1][-3000:])
    check_pair("host", logs[0], codes[0], "guest", logs[1], codes[1])


def mods_root(args, folder, enabled):
    """A mods root with one package for the cartridge (a feature without a plugin), the same
    files on every side; its feature on or off in the saved selection."""
    with open(args.rom, "rb") as f:
        rom = f.read()
    crc = "%08x" % (zlib.crc32(rom[16:]) & 0xFFFFFFFF)
    pkg = os.path.join(folder, "packages", "test.netplay.extra", "1.0")
    os.makedirs(pkg, exist_ok=True)
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write('format_version = 1\nid = "test.netplay.extra"\nversion = "1.0"\nname = "Extra"\n'
                '\n[[target]]\ngame_id = "zorvan-4-usa"\nrom_crc32 = "%s"\n'
                '\n[[feature]]\nid = "extra"\nname = "Extra"\ndefault_enabled = false\n' % crc)
    with open(os.path.join(folder, "state.toml"), "w") as f:
        f.write(saved_selection(enabled))
    return folder


def saved_selection(enabled):
    return ('format_version = 1\n\n[[package]]\nid = "test.netplay.extra"\nversion = "1.0"\n\n[[feature]]\n'
            'package_id = "test.netplay.extra"\nid = "extra"\nenabled = %s\n' % ("true" if enabled else "false"))


def scenario_lan_mods(args, work):
    extra = {"NES_LOBBY_SELFTEST_LAN": "1", "NES_LOBBY_SELFTEST_ROUNDS": "2"}
    shared = os.path.join(work, "shared-config")
    per = {"host": {"XDG_CONFIG_HOME": shared},
           "guest": {"XDG_CONFIG_HOME": shared, "NES_LOBBY_SELFTEST_THEN_OFFLINE": "1"}}
    roots = {"host": mods_root(args, os.path.join(work, "mods_host"), True),
             "guest": mods_root(args, os.path.join(work, "mods_guest"), False)}
    codes, logs = run(args, work, [("host", "host"), ("guest", "guest")], extra, per,
                      {n: ["--mods-root", r] for n, r in roots.items()})
    check_pair("host", logs[0], codes[0], "guest", logs[1], codes[1], rounds=2)
    guest = logs[1]
    m = re.search(r'session_config="[^"]*;mods=([0-9a-f]{64});', logs[0])
    check(m, "the host's session text carries no mod-set identity")
    host_set = m.group(1)
    # Each match: the guest adopts the host's set in the room, plays it and ends it afterwards.
    adopt = "netplay: matched the host's mod configuration:\ntest.netplay.extra@1.0/extra\n"
    back = re.compile(r"nes_netplay: the host's mods end with the match; this peer's own selection is back "
                      r"\(([0-9a-f]{16}|none)\)\n")
    at = 0
    for r in (1, 2):
        a = guest.find(adopt, at)
        p = guest.find("boot barrier passed", a)
        e = back.search(guest, p)
        done = guest.find("after match %d back in the room" % r, p)
        check(a >= 0 and p > a and e and e.start() < done, "match %d: the guest did not adopt, play and end the "
              "host's set:\n%s" % (r, guest[at:][-4000:]))
        check(e.group(1) != host_set[:16], "match %d: the set that came back is the host's" % r)
        at = e.end()
    check("mods differ" not in guest, "the guest refused the host's mods")
    check("starting fresh offline" in guest, "the guest did not start offline after the matches")
    # The offline start commits and saves the selection in force: the guest's own.
    with open(os.path.join(roots["guest"], "state.toml")) as f:
        saved = f.read()
    check(saved == saved_selection(False), "after the matches the guest saved:\n%s" % saved)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--rom", required=True)
    ap.add_argument("--netpeers", required=True)
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    args.program = os.path.abspath(args.program)
    args.rom = os.path.abspath(args.rom)
    if os.environ.get("LOBBY_SELFTEST_IN_NETNS") != "1":
        # The host binds the fixed port 7777 and LAN rooms listen for beacons: every scenario
        # runs inside a user and network namespace of its own with only a loopback link.
        probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True, timeout=20)
        if probe.returncode != 0:
            print("no user and network namespace here: skipped")
            return 77
        r = subprocess.run(["unshare", "-rn", "sh", "-c",
                            "PATH=/usr/sbin:/sbin:/usr/bin:/bin ip link set lo up && exec \"$@\"", "sh",
                            sys.executable] + sys.argv, env=dict(os.environ, LOBBY_SELFTEST_IN_NETNS="1"),
                           timeout=600)
        return r.returncode
    work = tempfile.mkdtemp(prefix="lobby_selftest_")
    try:
        if args.scenario == "online":
            scenario_online(args, work, 1)
        elif args.scenario == "rematch":
            scenario_online(args, work, 2)
        elif args.scenario == "spectate":
            scenario_spectate(args, work)
        elif args.scenario == "lan":
            scenario_lan(args, work)
        elif args.scenario == "lan_mods":
            scenario_lan_mods(args, work)
        else:
            raise Failure("unknown scenario " + args.scenario)
    except Failure as e:
        print("FAILED: %s (work folder %s)" % (e, work))
        return 1
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
