#!/usr/bin/python3
"""Two copies of the program in one online match on 127.0.0.1, and the checks of its outcome.

    online_match.py --program ZORVAN4 --rom ROM --scenario NAME [--work DIR] [--netpeers DIR]

Scenarios:
  scripted   both sides play NES_NET_TEST_INPUT files over the link simulator (latency, jitter,
             loss); equal digests, equal rows, final images equal to an offline run's.
  testpad    the same with NES_NET_TEST_PAD seeds 3 and 5.
  proxy      the scripted match through the UDP link proxy (duplication, reordering).
  mismatch   a guest whose executable differs by one byte: the host refuses its capabilities.
  fork       FORCE_BOOT_FORK=1 on one side: both sides refuse the boot digests.
  kill       the guest is killed with SIGKILL: the host notices the silent peer.
  forged     one forged INPUT datagram per direction through the proxy: both sides end the
             match with "the game states differ" and exit 2.
  replayed   the guest dies while the proxy replays its last datagrams: the host exits 2.
  heavy      (by hand) 1,800 ticks of the scripted match through 15% loss, 110 ms jitter and
             bursts of lost datagrams: equal rows and final images.
  spectator_first, spectator_late
             both players and a spectator through the test relay; the spectator starts first,
             or 0.3 s after the host started (the host waits for it before tick 0).
  mods_differ  host and guest commit different mod sets (one feature each of the same package):
             the guest refuses the host's session text with the mods message; no tick runs.
  mods_equal   both commit the same mod set: the session text carries its identity and the
             match plays.
  mods_empty   the host's mods folder enables nothing, the guest has none: no mods either side,
             the match plays.
Every child runs in a scratch folder, binds only 127.0.0.1 ports the system chose, and is
stopped by this script; every wait is bounded.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

FNV_BASIS = 0x811C9DC5
FNV_PRIME = 16777619
BUTTONS = (("A", 0x80), ("B", 0x40), ("SELECT", 0x20), ("START", 0x10), ("UP", 0x08), ("DOWN", 0x04),
           ("LEFT", 0x02), ("RIGHT", 0x01))
COMPARED = (b"CPU ", b"HW  ", b"CART", b"PPU ", b"CHRR")
FRAMES = 1200
SHOT_TICK = 1000


class Failure(Exception):
    pass


def check(cond, text):
    if not cond:
        raise Failure(text)


def fnv1a(data, h=FNV_BASIS):
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & 0xFFFFFFFF
    return h


def read_image(path):
    """The chunks of a rollback state image (or a plain save state): {tag: bytes}, and the four
    partition digests computed here from the layout (header 32 bytes, chunks of tag + length,
    a 16-byte trailer when the image ends with one)."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"CYCSTATE", "%s is not a state image" % path)
    trailer = len(data) >= 48 and data[-16:-8] == b"CYCRBIN2"
    end = len(data) - 16 if trailer else len(data)
    chunks = {}
    master = fnv1a(data[:32])
    parts = [master, FNV_BASIS, FNV_BASIS]
    at = 32
    while end - at >= 8:
        tag = data[at:at + 4]
        (length,) = struct.unpack_from("<I", data, at + 4)
        if length > end - at - 8:
            break
        whole = data[at:at + 8 + length]
        chunks.setdefault(tag, data[at + 8:at + 8 + length])
        if not (tag in (b"AOUT", b"MOUT") or tag.startswith(b"PIC")):
            master = fnv1a(whole, master)
            if tag in (b"CPU ", b"HW  ", b"CART", b"TIME", b"REGN"):
                parts[0] = fnv1a(whole, parts[0])
            elif tag in (b"PPU ", b"CHRR"):
                parts[1] = fnv1a(whole, parts[1])
            else:
                parts[2] = fnv1a(whole, parts[2])
        at += 8 + length
    if at < end:
        master = fnv1a(data[at:end], master)
    if trailer:
        master = fnv1a(data[end:], master)
        parts[2] = fnv1a(data[end:], parts[2])
    return chunks, (master, parts[0], parts[1], parts[2])


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def pad_names(byte):
    names = [n for n, m in BUTTONS if byte & m]
    return "+".join(names) if names else "-"


def write_test_input(path, seed):
    """A scripted pad: a new controller byte every few ticks, different per seed."""
    rows = []
    x = seed * 2654435761 & 0xFFFFFFFF
    tick = 30
    while tick < FRAMES + 800:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        byte = (x >> 8) & 0xFF
        if (x >> 20) & 3 == 0:
            byte = 0
        rows.append("%d %x 0" % (tick, byte))
        tick += 3 + (x >> 16) % 17
    with open(path, "w") as f:
        f.write("# scripted pad, seed %d\n" % seed + "\n".join(rows) + "\n")


class Side:
    def __init__(self, name, program, args, env, folder):
        self.name = name
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.out = open(os.path.join(folder, "stdout.txt"), "wb")
        self.err_path = os.path.join(folder, "stderr.txt")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([program] + args, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=self.err)

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("%s did not end within %d s" % (self.name, timeout))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()

    def log(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


def base_env(slot, bind, peer, extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("NES_", "VNET_")) or k == "VNET_NO_PUBLIC_HOSTS"}
    env.update({"NES_NETPLAY": "1", "NES_NET_SLOT": str(slot), "NES_NET_BIND": "127.0.0.1:%d" % bind,
                "NES_NET_PEER": "127.0.0.1:%d" % peer, "NES_NET_CONNECT_TIMEOUT_MS": "30000"})
    env.update(extra)
    return env


def last_lines(log, prefix):
    return [l for l in log.splitlines() if l.startswith(prefix)]


def rows_by_tick(log):
    rows = {}
    for line in last_lines(log, "RB_ROWS "):
        m = re.match(r"RB_ROWS tick=(\d+) replay=\d rows=(.*)$", line)
        if m:
            rows[int(m.group(1))] = m.group(2)
    return rows


def check_played(name, log, code):
    check(code == 0, "%s exited %d:\n%s" % (name, code, log[-3000:]))
    check("boot barrier passed" in log, "%s: no boot barrier line" % name)
    check("NET_PROFILE_SEALED" in log, "%s: no sealed profile" % name)
    check("RB quiesced" in log, "%s: the match did not quiesce" % name)
    check("RB correction LOST" not in log, "%s: a correction was lost" % name)
    drv = last_lines(log, "NETPLAY_DRIVER ")
    check(drv, "%s: no driver summary" % name)
    fields = dict(kv.split("=") for kv in drv[-1].split()[1:])
    check(fields["desyncs"] == "0", "%s: desyncs %s" % (name, fields["desyncs"]))
    check(int(fields["episodes"]) > 0, "%s: no rollback episode ran" % name)
    check(int(fields["resim_ticks"]) > 0, "%s: nothing was re-simulated" % name)
    return fields


def offline_image(program, rom, rows, ticks, folder):
    """The image an offline run makes when fed the agreed rows as an input script."""
    os.makedirs(folder, exist_ok=True)
    lines = []
    prev = None
    for tick in range(ticks):
        vals = rows[tick].split()
        p1, p2 = int(vals[0], 16) & 0xFF, int(vals[1], 16) & 0xFF
        if (p1, p2) != prev:
            lines.append("%d 1:%s" % (tick, pad_names(p1)))
            lines.append("%d 2:%s" % (tick, pad_names(p2)))
            prev = (p1, p2)
    script = os.path.join(folder, "agreed.txt")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("NES_", "VNET_")) or k == "VNET_NO_PUBLIC_HOSTS"}
    state = os.path.join(folder, "offline.state")
    r = subprocess.run([program, rom, "--frames", str(ticks), "--input", script, "--wav-out",
                        os.path.join(folder, "offline.wav"), "--save-state", "%d:%s" % (ticks - 1, state)],
                       cwd=folder, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    check(r.returncode == 0, "offline run failed: %s" % r.stderr.decode()[-2000:])
    return state


def play(args, work, extra_a, extra_b, proxy=None, args_a=(), args_b=(), frames=FRAMES):
    pa, pb = free_udp_port(), free_udp_port()
    peer_of_a, peer_of_b = pb, pa
    peers = []
    if proxy:
        # A talks to the proxy's front port; the proxy's back port talks to B.
        sys.path.insert(0, args.netpeers)
        px = subprocess.Popen([sys.executable, os.path.join(args.netpeers, "link_proxy.py"), "--target",
                               "127.0.0.1:%d" % pb, "--seed", "7", "--a2b", proxy, "--b2a", proxy],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        peers.append(px)
        line = px.stdout.readline().decode()
        m = re.search(r"LISTENING port=(\d+) back_port=(\d+)", line)
        check(m, "link proxy did not start: %r" % line)
        peer_of_a, peer_of_b = int(m.group(1)), int(m.group(2))
    common = ["--frames", str(frames)]
    a = Side("host", args.program, [args.rom] + common + list(args_a), base_env(0, pa, peer_of_a, extra_a),
             os.path.join(work, "a"))
    b = Side("guest", args.program_b or args.program, [args.rom] + common + list(args_b),
             base_env(1, pb, peer_of_b, extra_b), os.path.join(work, "b"))
    try:
        ca = a.wait(240)
        cb = b.wait(240)
        return a, b, ca, cb
    finally:
        a.stop()
        b.stop()
        for p in peers:
            p.stdin.close()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def sim(seed):
    return {"VNET_SIM_LATENCY_MS": "100", "VNET_SIM_JITTER_MS": "100", "VNET_SIM_LOSS_PCT": "10",
            "VNET_SIM_SEED": str(seed)}


def scenario_match(args, work, inputs, proxy=None, frames=FRAMES):
    extra = {"NES_RB_DEBUG_ROWS": "1", "NES_NET_SHOT_TICK": str(SHOT_TICK)}
    ea = dict(extra, NES_NET_FINAL_STATE=os.path.join(work, "a.final"), **({} if proxy else sim(11)))
    eb = dict(extra, NES_NET_FINAL_STATE=os.path.join(work, "b.final"), **({} if proxy else sim(29)))
    ea.update(inputs[0])
    eb.update(inputs[1])
    started = time.time()
    a, b, ca, cb = play(args, work, ea, eb, proxy, frames=frames)
    seconds = time.time() - started
    la, lb = a.log(), b.log()
    fa = check_played("host", la, ca)
    check_played("guest", lb, cb)
    check("sram=none" in la and "sram=none" in lb, "a cartridge without battery passes with sram=none")
    da = [l for l in last_lines(la, "NET_TICK_DIGEST tick=%d " % SHOT_TICK)]
    db = [l for l in last_lines(lb, "NET_TICK_DIGEST tick=%d " % SHOT_TICK)]
    check(da and db, "no digest line of tick %d" % SHOT_TICK)
    strip = lambda l: re.sub(r" (live|replay) ", " ", l)
    check(strip(da[-1]) == strip(db[-1]), "digests of tick %d differ:\n%s\n%s" % (SHOT_TICK, da[-1], db[-1]))
    ra, rb = rows_by_tick(la), rows_by_tick(lb)
    both = sorted(set(ra) & set(rb))
    check(len(both) >= frames, "only %d ticks ran on both sides" % len(both))
    # Both sides stop at the drain's common stop tick, and every tick either ran was settled
    # on the same rows before either promised quiet.
    diff = [t for t in both if ra[t] != rb[t]]
    check(not diff, "rows differ at ticks %s" % diff[:10])
    fb = dict(kv.split("=") for kv in last_lines(lb, "NETPLAY_DRIVER ")[-1].split()[1:])
    for side, log, rows, fields in (("a", la, ra, fa), ("b", lb, rb, fb)):
        # Each side stopped at its own tick; the offline run plays that side's agreed rows.
        ticks = int(fields["sim"])
        check(all(t in rows for t in range(ticks)), "%s: rows missing below tick %d" % (side, ticks))
        state = offline_image(args.program, args.rom, rows, ticks, os.path.join(work, "offline_" + side))
        off_chunks, _ = read_image(state)
        chunks, digests = read_image(os.path.join(work, side + ".final"))
        for tag in COMPARED:
            if tag in chunks or tag in off_chunks:
                check(chunks.get(tag) == off_chunks.get(tag), "%s final image chunk %r differs from the offline run's" %
                      (side, tag))
        # The reader's own partition digests equal the ones the program logged for this image.
        logged = last_lines(log, "NET_FINAL_STATE ")
        check(logged, "%s logged no final state" % side)
        f = dict(kv.split("=") for kv in logged[-1].split()[1:])
        ours = tuple(int(f[k], 16) for k in ("master", "cpu_wram", "ppu", "apu_io_mods"))
        check(ours == digests, "%s: reader digests %s, logged %s" % (side, ["%08x" % d for d in digests], logged[-1]))
    print("match: host %s ticks, guest %s ticks, episodes=%s resim_ticks=%s" % (fa["sim"], fb["sim"], fa["episodes"],
                                                                              fa["resim_ticks"]))
    print("figures: %d ticks on both sides with equal rows and equal final images in %.1f s; host driver %s; "
          "guest driver %s" % (len(both), seconds, " ".join("%s=%s" % kv for kv in sorted(fa.items())),
                               " ".join("%s=%s" % kv for kv in sorted(fb.items()))))


def scenario_battery(args, work):
    """A battery cartridge: the host's save reaches the guest, which writes none of its own."""
    os.makedirs(os.path.join(work, "a"), exist_ok=True)
    seed = bytes((i * 37 + 11) & 0xFF for i in range(8192))
    with open(os.path.join(work, "a", "host.sav"), "wb") as f:
        f.write(seed)
    extra = {"NES_NET_TEST_PAD": "3:10"}
    a, b, ca, cb = play(args, work, dict(extra, NES_NET_FINAL_STATE=os.path.join(work, "a.final")),
                        dict(extra, NES_NET_TEST_PAD="5:10", NES_NET_FINAL_STATE=os.path.join(work, "b.final")),
                        args_a=["--save-file", "host.sav"], args_b=["--save-file", "guest.sav"], frames=300)
    la, lb = a.log(), b.log()
    check(ca == 0 and cb == 0, "exits %d %d:\n%s\n%s" % (ca, cb, la[-1500:], lb[-1500:]))
    check("sram=host-authoritative" in la and "sram=host-authoritative" in lb, "battery sync was not on")
    check(" desyncs=0 " in last_lines(la, "NETPLAY_DRIVER ")[-1], "host desynced")
    check(not os.path.exists(os.path.join(work, "b", "guest.sav")), "the guest wrote a save file")
    with open(os.path.join(work, "a", "host.sav"), "rb") as f:
        host_save = f.read()
    check(host_save != seed and len(host_save) == 8192, "the host's save did not move")
    check(seed[0x200:0x1000] == host_save[0x200:0x1000], "the host did not start from its save")
    for side in ("a", "b"):
        chunks, _ = read_image(os.path.join(work, side + ".final"))
        check(host_save in chunks.get(b"CART", b""), "%s: the battery RAM is not the host's save" % side)


def start_relay(args):
    px = subprocess.Popen([sys.executable, os.path.join(args.netpeers, "lobby_server.py"), "--bind", "127.0.0.1",
                           "--port", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = px.stdout.readline().decode()
    m = re.search(r"relay_port=(\d+)", line)
    if not m:
        px.kill()
        px.wait()
        raise Failure("lobby server did not start: %r" % line)
    return px, int(m.group(1))


def scenario_spectator(args, work, late):
    """Both players and a spectator through the test peers' UDP relay; the spectator starts
    first, or 0.3 s after the host has started the match (the host, told of one spectator,
    waits for it before tick 0)."""
    px, relay = start_relay(args)
    sides = []
    try:
        def env(slot, extra):
            e = base_env(slot, free_udp_port(), relay, dict(extra, NES_NET_RELAY="1", NES_NET_SHOT_TICK="600"))
            return e
        spectator_env = env(0, {"NES_NET_SPECTATOR": "1", "NES_NET_SPECTATOR_SLOT": "8"})
        frames = ["--frames", "700"]
        if not late:
            sides.append(Side("spectator", args.program, [args.rom] + frames, spectator_env, os.path.join(work, "s")))
            time.sleep(0.5)
        # The launch names one spectator: the host waits for it (bounded) before tick 0.
        sides.append(Side("host", args.program, [args.rom] + frames,
                          env(0, {"NES_NET_TEST_PAD": "3", "NES_NET_SPECTATORS": "1"}), os.path.join(work, "a")))
        sides.append(Side("guest", args.program, [args.rom] + frames, env(1, {"NES_NET_TEST_PAD": "5"}),
                          os.path.join(work, "b")))
        if late:
            deadline = time.time() + 30
            while time.time() < deadline and "nes_netplay: started" not in sides[0].log():
                time.sleep(0.05)
            time.sleep(0.3)
            sides.append(Side("spectator", args.program, [args.rom] + frames, spectator_env, os.path.join(work, "s")))
        codes = [x.wait(240) for x in sides]
        logs = {x.name: x.log() for x in sides}
        for x, c in zip(sides, codes):
            check(c == 0, "%s exited %d:\n%s" % (x.name, c, logs[x.name][-2500:]))
        digest = lambda log: re.sub(r" (live|replay) ", " ", (last_lines(log, "NET_TICK_DIGEST tick=600 ") or [""])[-1])
        d = {n: digest(l) for n, l in logs.items()}
        check(d["host"] and d["host"] == d["guest"] == d["spectator"], "digests differ: %s" % d)
    finally:
        for x in sides:
            x.stop()
        px.stdin.close()
        try:
            px.wait(timeout=5)
        except subprocess.TimeoutExpired:
            px.kill()
            px.wait()


def scenario_window(args, work):
    """A hidden window as host against a headless guest: NES_NET_MATCH_TICKS ends the match."""
    pa, pb = free_udp_port(), free_udp_port()
    os.makedirs(os.path.join(work, "a"), exist_ok=True)
    ticks = {"NES_NET_MATCH_TICKS": "300", "NES_NET_TEST_PAD": "3"}
    a = Side("window", args.program, [args.rom, "--hidden", "--config", os.path.join(work, "a", "config.ini")],
             base_env(0, pa, pb, dict(ticks, PELNOR_NO_LAUNCHER="1")), os.path.join(work, "a"))
    b = Side("guest", args.program, [args.rom, "--frames", "100000"], base_env(1, pb, pa, dict(ticks, NES_NET_TEST_PAD="5")),
             os.path.join(work, "b"))
    try:
        ca, cb = a.wait(240), b.wait(240)
        la, lb = a.log(), b.log()
        check(ca == 0, "window exited %d:\n%s" % (ca, la[-2500:]))
        check(cb == 0, "guest exited %d:\n%s" % (cb, lb[-2500:]))
        for name, log in (("window", la), ("guest", lb)):
            check("boot barrier passed" in log and "RB quiesced" in log, "%s did not play and drain" % name)
        # Whichever side reaches the limit first drains; the other follows its QUIESCE.
        check("match tick limit" in la + lb, "neither side drained at the tick limit")
        check("match tick limit" in la or "the peer is draining" in la, "the window did not drain with the match")
    finally:
        a.stop()
        b.stop()


def scenario_mismatch(args, work):
    copy = os.path.join(work, "other_build")
    shutil.copy2(args.program, copy)
    with open(copy, "ab") as f:
        f.write(b"\0")
    args.program_b = copy
    a, b, ca, cb = play(args, work, {"NES_NET_CONNECT_TIMEOUT_MS": "4000"}, {"NES_NET_CONNECT_TIMEOUT_MS": "4000"})
    la, lb = a.log(), b.log()
    check(ca == 2 and "peer_capability_mismatch" in la, "host: %d\n%s" % (ca, la[-2000:]))
    check(cb == 2 and "connect_timeout" in lb, "guest: %d\n%s" % (cb, lb[-2000:]))


def scenario_fork(args, work):
    a, b, ca, cb = play(args, work, {"NES_RB_FORCE_BOOT_FORK": "1"}, {})
    la, lb = a.log(), b.log()
    check(ca == 2 and "boot_digest_mismatch" in la, "host: %d\n%s" % (ca, la[-2000:]))
    check(cb == 2 and "boot_digest_mismatch" in lb, "guest: %d\n%s" % (cb, lb[-2000:]))


def scenario_forged(args, work):
    """One forged INPUT datagram per direction, sent by the proxy with the sender's own slot and
    rows for the ticks after its last: each side holds a forged row of the other, refuses the
    real one and forks. Both end the match with "the game states differ" and exit 2."""
    extra = {"NES_RB_FORK_LIMIT_MS": "2000"}
    a, b, ca, cb = play(args, work, dict(extra, NES_NET_TEST_PAD="3"), dict(extra, NES_NET_TEST_PAD="5"),
                        "forge=300,forgerows=3")
    la, lb = a.log(), b.log()
    for name, log, code in (("host", la, ca), ("guest", lb, cb)):
        check(code == 2, "%s exited %d after a fork:\n%s" % (name, code, log[-3000:]))
        check("RB the game states differ" in log and "match ended: game_states_differ" in log,
              "%s did not end with the verdict:\n%s" % (name, log[-3000:]))
    check("INPUT row refused" in la + lb, "no side refused the real rows:\n%s\n%s" % (la[-2000:], lb[-2000:]))


def scenario_replayed(args, work):
    """The guest dies while the proxy sends its last 64 datagrams to the host again and again.
    They carry nothing new: the host lets the peer go (silent, or its simulation stood) and
    exits 2 within bounded time."""
    pa, pb = free_udp_port(), free_udp_port()
    px = subprocess.Popen([sys.executable, os.path.join(args.netpeers, "link_proxy.py"), "--target",
                           "127.0.0.1:%d" % pb, "--seed", "7"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = px.stdout.readline().decode()
    m = re.search(r"LISTENING port=(\d+) back_port=(\d+)", line)
    a = b = None
    try:
        check(m, "link proxy did not start: %r" % line)
        front, back = int(m.group(1)), int(m.group(2))
        a = Side("host", args.program, [args.rom, "--frames", "100000"], base_env(0, pa, front, {}),
                 os.path.join(work, "a"))
        b = Side("guest", args.program, [args.rom, "--frames", "100000"], base_env(1, pb, back, {}),
                 os.path.join(work, "b"))
        deadline = time.time() + 60
        while time.time() < deadline and "boot barrier passed" not in b.log():
            time.sleep(0.1)
        check("boot barrier passed" in b.log(), "the guest did not boot:\n" + b.log()[-2000:])
        time.sleep(1.0)
        px.stdin.write(b"replay b2a 64\n")
        px.stdin.flush()
        check(px.stdout.readline().decode().strip() == "OK", "the proxy did not start replaying")
        b.proc.send_signal(signal.SIGKILL)
        b.proc.wait()
        started = time.time()
        ca = a.wait(60)
        la = a.log()
        check(ca == 2 and ("peer_disconnected" in la or "peer_stopped_input" in la),
              "host exit %d:\n%s" % (ca, la[-2000:]))
        print("figures: the host let the replayed peer go after %.1f s" % (time.time() - started))
    finally:
        for x in (a, b):
            if x:
                x.stop()
        px.stdin.close()
        try:
            px.wait(timeout=5)
        except subprocess.TimeoutExpired:
            px.kill()
            px.wait()


def scenario_kill(args, work):
    pa, pb = free_udp_port(), free_udp_port()
    a = Side("host", args.program, [args.rom, "--frames", "100000"], base_env(0, pa, pb, {}), os.path.join(work, "a"))
    b = Side("guest", args.program, [args.rom, "--frames", "100000"], base_env(1, pb, pa, {}), os.path.join(work, "b"))
    try:
        deadline = time.time() + 60
        while time.time() < deadline and "boot barrier passed" not in b.log():
            time.sleep(0.1)
        check("boot barrier passed" in b.log(), "the guest did not boot:\n" + b.log()[-2000:])
        time.sleep(1.0)
        b.proc.send_signal(signal.SIGKILL)
        b.proc.wait()
        ca = a.wait(60)
        la = a.log()
        check("peer gone (silent 1.5 s" in la, "host did not notice:\n" + la[-2000:])
        check(ca == 2 and "peer_disconnected" in la, "host exit %d:\n%s" % (ca, la[-2000:]))
    finally:
        a.stop()
        b.stop()


MOD_PACKAGE = "test.netplay.extra"


def mods_root(args, folder, enabled):
    """A mods root holding one package for the cartridge (two features without a plugin), the
    named one on in the saved selection and the other off (None: both off); the same package
    files on every side."""
    with open(args.rom, "rb") as f:
        rom = f.read()
    crc = "%08x" % (zlib.crc32(rom[16:]) & 0xFFFFFFFF)
    pkg = os.path.join(folder, "packages", MOD_PACKAGE, "1.0")
    os.makedirs(pkg, exist_ok=True)
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write('format_version = 1\nid = "%s"\nversion = "1.0"\nname = "Extra"\n'
                '\n[[target]]\ngame_id = "zorvan-4-usa"\nrom_crc32 = "%s"\n'
                '\n[[feature]]\nid = "extra"\nname = "Extra"\ndefault_enabled = false\n'
                '\n[[feature]]\nid = "other"\nname = "Other"\ndefault_enabled = false\n' % (MOD_PACKAGE, crc))
    with open(os.path.join(folder, "state.toml"), "w") as f:
        f.write('format_version = 1\n\n[[package]]\nid = "%s"\nversion = "1.0"\n' % MOD_PACKAGE)
        for feature in ("extra", "other"):
            f.write('\n[[feature]]\npackage_id = "%s"\nid = "%s"\nenabled = %s\n' %
                    (MOD_PACKAGE, feature, "true" if feature == enabled else "false"))
    return folder


def host_mods_value(log):
    """The "mods" value of the host's session text (its start line carries it in wire form)."""
    m = re.search(r'nes_netplay: started .* session_config="[^"]*;mods=([^;"]*)', log)
    return m.group(1) if m else None


def cpu_features():
    """The capability record's feature bits of this processor from /proc/cpuinfo, or None."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key.strip() in ("flags", "Features"):
                    words = set(rest.split())
                    names = ("sse2", "pni", "sse4_1", "sse4_2", "avx", "avx2", "asimd")
                    return sum(1 << i for i, n in enumerate(names) if n in words)
    except OSError:
        pass
    return None


def scenario_mods(args, work, mode):
    ra = mods_root(args, os.path.join(work, "mods_a"), None if mode == "empty" else "extra")
    rb = mods_root(args, os.path.join(work, "mods_b"), "extra" if mode == "equal" else "other")
    timeout = {"NES_NET_CONNECT_TIMEOUT_MS": "8000"}
    a, b, ca, cb = play(args, work, dict(timeout, NES_NET_TEST_PAD="3"), dict(timeout, NES_NET_TEST_PAD="5"),
                        args_a=["--mods-root", ra], args_b=[] if mode == "empty" else ["--mods-root", rb],
                        frames=300)
    la, lb = a.log(), b.log()
    mods = host_mods_value(la)
    if mode == "empty":
        check(mods == "none", "the host's empty mod set reads %s:\n%s" % (mods, la[-2000:]))
    else:
        check(mods and re.fullmatch(r"[0-9a-f]{64}", mods), "the host's session text carries no mod-set identity:\n%s"
              % la[-2000:])
    if mode != "differ":
        for name, log, code in (("host", la, ca), ("guest", lb, cb)):
            check(code == 0, "%s exited %d:\n%s" % (name, code, log[-2500:]))
            check("boot barrier passed" in log and "RB quiesced" in log, "%s did not play and drain" % name)
            check(" desyncs=0 " in last_lines(log, "NETPLAY_DRIVER ")[-1], "%s desynced" % name)
            check("mods differ" not in log, "%s refused the mods" % name)
            # Both seats' capability records carry this processor's features.
            want = cpu_features()
            seen = re.findall(r"NET_HOST_CAPS seat=\d .*cpu_features=([0-9a-f]{8}) ", log)
            check(len(seen) >= 2, "%s logged no seat capabilities" % name)
            check(want is None or all(int(x, 16) == want for x in seen), "%s: cpu_features %s, this processor %s" %
                  (name, seen, want))
        return
    m = re.search(r"nes_netplay: this peer's mods differ from the host's \(host (\w+), here (\w+)\); match the "
                  r"host's mods in the lobby\n", lb)
    check(m, "the guest did not refuse the host's mods:\n%s" % lb[-2500:])
    check(m.group(1) == mods[:16] and m.group(2) != m.group(1) and re.fullmatch(r"[0-9a-f]{16}", m.group(2)),
          "the refusal names the wrong sets: %s (host %s)" % (m.group(0), mods))
    check(cb == 2 and "mod_set_mismatch" in lb, "guest: %d\n%s" % (cb, lb[-2000:]))
    check("boot barrier passed" not in lb, "the guest passed the boot barrier")
    # The host's record reached the guest before it refused: the host sees it leave, no tick ran.
    drv = last_lines(la, "NETPLAY_DRIVER ")
    check(ca == 2 and drv and drv[-1].startswith("NETPLAY_DRIVER sim=0 "), "host: %d\n%s" % (ca, la[-2000:]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--rom", required=True)
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--netpeers", default="")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    args.program = os.path.abspath(args.program)
    args.rom = os.path.abspath(args.rom)
    args.program_b = None
    work = tempfile.mkdtemp(prefix="online_match_")
    try:
        if args.scenario in ("scripted", "proxy"):
            ia, ib = os.path.join(work, "a_input.txt"), os.path.join(work, "b_input.txt")
            write_test_input(ia, 1)
            write_test_input(ib, 2)
            proxy = "dup=0.1,reorder=0.1,delay=20,jitter=15" if args.scenario == "proxy" else None
            scenario_match(args, work, ({"NES_NET_TEST_INPUT": ia}, {"NES_NET_TEST_INPUT": ib}), proxy)
        elif args.scenario == "heavy":
            # By hand (about a minute): 1,800 ticks through 15% loss, +/-110 ms jitter and bursts
            # of ten lost datagrams in each direction still end in step.
            ia, ib = os.path.join(work, "a_input.txt"), os.path.join(work, "b_input.txt")
            write_test_input(ia, 1)
            write_test_input(ib, 2)
            scenario_match(args, work, ({"NES_NET_TEST_INPUT": ia}, {"NES_NET_TEST_INPUT": ib}),
                           "drop=0.15,delay=120,jitter=110,burst=0.01,burstlen=10", frames=1800)
        elif args.scenario == "forged":
            scenario_forged(args, work)
        elif args.scenario == "replayed":
            scenario_replayed(args, work)
        elif args.scenario == "testpad":
            scenario_match(args, work, ({"NES_NET_TEST_PAD": "3"}, {"NES_NET_TEST_PAD": "5"}))
        elif args.scenario in ("spectator_first", "spectator_late"):
            scenario_spectator(args, work, args.scenario == "spectator_late")
        elif args.scenario == "window":
            if not os.environ.get("DISPLAY"):
                print("no display: skipped")
                return 77
            scenario_window(args, work)
        elif args.scenario == "battery":
            scenario_battery(args, work)
        elif args.scenario == "mismatch":
            scenario_mismatch(args, work)
        elif args.scenario == "fork":
            scenario_fork(args, work)
        elif args.scenario == "kill":
            scenario_kill(args, work)
        elif args.scenario in ("mods_differ", "mods_equal", "mods_empty"):
            scenario_mods(args, work, args.scenario[5:])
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
