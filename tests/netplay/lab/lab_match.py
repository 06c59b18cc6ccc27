#!/usr/bin/python3
"""One or more matches between two copies of the program over one lab link (netlab.py), and
the figures of each.

    lab_match.py --program ZORVAN4 --rom ROM --index N --rtt MS --jitter MS --loss PCT
                 [--matches K] [--ticks T] [--seed S] [--env NAME=VALUE]... [--env-host NAME=VALUE]...
                 [--json FILE] [--keep]

For each match: the round trip of the link is measured with UDP echoes first; the host (seat
0, side a) and the guest (seat 1, side b) play T ticks headless over Direct IP, each with a
scripted pad of its own (different per seat and per match); both logs are read line by line
as they come, each line stamped with the time it arrived. Then:

  in step    both copies exit 0 with desyncs 0, the rows both settled are equal on every tick
             both ran, and each side's final image equals the image an offline run makes from
             that side's settled rows (and the two final images are equal when both stopped
             at one tick)
  span       real time from tick 0 to the last tick, over the match's length at 60.0988 ticks/s
  stall      the longest real time in which a side's simulation did not advance, and how much
             of that time its main thread waited on the machine's run queue (/proc schedstat);
             and what the side's log says it stood for: "episode" (a correction episode was
             open on it), "peer" (it was frozen at the prediction limit: the peer's rows did
             not come), "timesync" (time sync held it), else "machine" when its main thread
             waited on the run queue for half of it or more, else "other"
  episodes   correction episodes (the driver's summary), episodes aborted, and of these the
             ones aborted waiting for a POST
  D, P       the largest input delay and prediction limit the scheduler logged
  rtt        the echoes' median, and the last round trip each driver logged

Prints one JSON object per match (to --json, else to standard output) and exits 0 when every
match ran in step, 1 otherwise, 77 (skipped) where the lab cannot be built. Every process,
namespace, switch and rule is removed before it returns, also on failure and on SIGINT/SIGTERM.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "online"))
import netlab  # noqa: E402
import online_match  # noqa: E402

TICKS_PER_SECOND = 60.0988
LIVE_ROW = re.compile(r"RB_ROWS tick=(\d+) replay=0 ")
D_OR_P = re.compile(r"\b([DP])=(\d+)")
EPISODE_OPEN = re.compile(r"rbe: RESIM episode #|RB tip-extend epoch=\d+ ")
EPISODE_CLOSE = re.compile(r"RB committed epoch=|RB abort epoch=|RB episode dropped by peer|RB follow released|"
                           r"RB follow switched")


class Interrupted(Exception):
    pass


def _interrupt(signum, frame):
    raise Interrupted("signal %d" % signum)


def write_pad(path, seed, ticks):
    """A scripted pad: a new controller byte every 3..19 ticks from tick 30, seeded."""
    rows = []
    x = (seed * 2654435761 + 0x9E3779B9) & 0xFFFFFFFF
    tick = 30
    while tick < ticks + 600 and len(rows) < 4000:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        byte = (x >> 8) & 0xFF
        if (x >> 20) & 3 == 0:
            byte = 0
        rows.append("%d %x 0" % (tick, byte))
        tick += 3 + (x >> 16) % 17
    with open(path, "w") as f:
        f.write("# scripted pad, seed %d\n" % seed + "\n".join(rows) + "\n")


class Copy:
    """One copy of the program in one side of the link. Its standard error goes to a file
    (which never holds the program up, as a pipe whose reader fell behind would) that a thread
    reads as it grows, stamping each line with the time it read it; another thread samples the
    main thread's run-queue wait and where it sleeps."""

    def __init__(self, link, side, argv, env, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.err_path = os.path.join(folder, "stderr.txt")
        self.raw_path = os.path.join(folder, "stderr.raw")
        self.lines = []        # (time, text)
        self.live = []         # (time, tick) of each tick simulated live for the first time
        self.sched = []        # (time, run-queue wait in ns, kernel function it sleeps in)
        self.out = open(os.path.join(folder, "stdout.txt"), "wb")
        self.raw = open(self.raw_path, "wb")
        self.proc = link.start(side, argv, env=env, cwd=folder, stdin=subprocess.DEVNULL, stdout=self.out,
                               stderr=self.raw)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.sampler = threading.Thread(target=self._sample, daemon=True)
        self.sampler.start()

    def _line(self, text, t, top):
        self.lines.append((t, text))
        m = LIVE_ROW.match(text)
        if m and int(m.group(1)) > top:
            top = int(m.group(1))
            self.live.append((t, top))
        return top

    def _read(self):
        top = -1
        rest = b""
        with open(self.raw_path, "rb") as src, open(self.err_path, "w") as log:
            while True:
                ended = self.proc.poll() is not None
                chunk = src.read(65536)
                if not chunk:
                    if ended:
                        break
                    time.sleep(0.002)
                    continue
                t = time.monotonic()
                rest += chunk
                *whole, rest = rest.split(b"\n")
                for raw in whole:
                    text = raw.decode("utf-8", "replace")
                    log.write("%.3f %s\n" % (t, text))
                    top = self._line(text, t, top)
            if rest:
                text = rest.decode("utf-8", "replace")
                log.write("%.3f %s\n" % (time.monotonic(), text))
                self._line(text, time.monotonic(), top)

    def _sample(self):
        task = "/proc/%d/task/%d/" % (self.proc.pid, self.proc.pid)
        while self.proc.poll() is None:
            try:
                with open(task + "schedstat") as f:
                    wait = int(f.read().split()[1])
                with open(task + "wchan") as f:
                    where = f.read().strip()
                    where = "runnable" if where in ("", "0") else where
                self.sched.append((time.monotonic(), wait, where))
            except (OSError, ValueError, IndexError):
                pass
            time.sleep(0.01)

    def wait(self, deadline):
        try:
            code = self.proc.wait(max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
            code = "timeout"
        self.reader.join(10)
        self.sampler.join(2)
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.raw.close()

    def text(self):
        return "\n".join(t for _, t in self.lines) + "\n"

    def queued_ms(self, t0, t1):
        """Run-queue wait of the main thread between the samples around t0 and t1, and the
        time between those samples (both ms)."""
        before = [(t, v) for t, v, _ in self.sched if t <= t0]
        after = [(t, v) for t, v, _ in self.sched if t >= t1]
        if not before or not after:
            return None, None
        return (after[0][1] - before[-1][1]) / 1e6, (after[0][0] - before[-1][0]) * 1000.0

    def slept_in(self, t0, t1):
        """The kernel function the main thread was found in most often between t0 and t1."""
        seen = {}
        for t, _, where in self.sched:
            if t0 <= t <= t1:
                seen[where] = seen.get(where, 0) + 1
        return max(seen, key=seen.get) if seen else None

    def stood_for(self, t0, t1, queued):
        """What the side's log says it stood for between t0 and t1 (see "stall" above), with
        the time the correction episodes open in it took."""
        open_at, spans = None, []
        for t, text in self.lines:
            if t > t1:
                break
            if EPISODE_OPEN.search(text):
                open_at = t if open_at is None else open_at
            elif open_at is not None and EPISODE_CLOSE.search(text):
                if t >= t0:
                    spans.append((t - open_at) * 1000.0)
                open_at = None
        if open_at is not None:
            spans.append((t1 - open_at) * 1000.0)
        if spans:
            return "episode %.0f ms" % max(spans)
        window = [text for t, text in self.lines if t0 <= t <= t1]
        if any("pcap FREEZE enter" in text for text in window):
            return "peer"
        if any("timesync pacing" in text for text in window):
            return "timesync"
        if queued is not None and queued >= 0.5 * (t1 - t0) * 1000.0:
            return "machine"
        return "other"

    def worst_stall(self):
        """(ms, start time, tick before it) of the longest gap between two live ticks."""
        worst, at, tick = 0.0, None, None
        for (t0, k0), (t1, _) in zip(self.live, self.live[1:]):
            if t1 - t0 > worst:
                worst, at, tick = t1 - t0, t0, k0
        return worst * 1000.0, at, tick


def driver_fields(log):
    lines = online_match.last_lines(log, "NETPLAY_DRIVER ")
    if not lines:
        return {}
    return dict(kv.split("=", 1) for kv in lines[-1].split()[1:] if "=" in kv)


def reached(log):
    d = p = 0
    for line in log.splitlines():
        if "D=" not in line:
            continue
        for name, value in D_OR_P.findall(line):
            if name == "D":
                d = max(d, int(value))
            else:
                p = max(p, int(value))
    return d, p


def logged_rtt(log):
    m = re.findall(r"rbe: runway .* rtt=(\d+) ", log)
    return int(m[-1]) if m else None


def judge(args, work, sides, codes, ticks):
    """The match's verdict and figures."""
    logs = [c.text() for c in sides]
    fig = {"exit": codes, "problems": []}
    problems = fig["problems"]
    fields = [driver_fields(l) for l in logs]
    for name, log, code, f in zip(("host", "guest"), logs, codes, fields):
        if code != 0:
            ended = re.findall(r"match ended: (\w+)", log)
            problems.append("%s exit %s%s" % (name, code, (" (" + ended[-1] + ")") if ended else ""))
        if not f:
            problems.append("%s: no driver summary" % name)
        elif f.get("desyncs") != "0":
            problems.append("%s: desyncs %s" % (name, f.get("desyncs")))
    # A correction that could no longer be replayed is a fork the match may not show yet.
    fig["lost"] = [l.count("RB correction LOST") for l in logs]
    for name, n in zip(("host", "guest"), fig["lost"]):
        if n:
            problems.append("%s: %d correction(s) LOST" % (name, n))
    fig["episodes"] = [int(f.get("episodes", 0)) for f in fields]
    fig["aborted"] = [len(re.findall(r"\bRB abort ", l)) for l in logs]
    fig["aborted_post"] = [len(re.findall(r"\bRB abort [^\n]*POST", l)) for l in logs]
    reasons = {}
    for l in logs:
        for reason in re.findall(r"\bRB abort [^\n]*? \u2014 ([^\n]*)", l):
            reason = re.sub(r"\d+", "N", reason)
            reasons[reason] = reasons.get(reason, 0) + 1
    fig["abort_reasons"] = reasons
    fig["differ"] = sum("game_states_differ" in l for l in logs)
    fig["disconnected"] = sum("peer_disconnected" in l for l in logs)
    dp = [reached(l) for l in logs]
    fig["D"] = max(x[0] for x in dp)
    fig["P"] = max(x[1] for x in dp)
    fig["rtt_logged"] = [f.get("rtt_ms") for f in fields]
    fig["rtt_runway"] = [logged_rtt(l) for l in logs]
    fig["sim"] = [int(f.get("sim", 0)) for f in fields]
    # Real time against the match's length, from each side's tick 0 to its last live tick.
    spans = []
    for c in sides:
        if len(c.live) >= 2:
            ticks_run = c.live[-1][1] - c.live[0][1]
            spans.append((c.live[-1][0] - c.live[0][0]) / (ticks_run / TICKS_PER_SECOND) if ticks_run else None)
    fig["span"] = max((s for s in spans if s), default=None)
    stalls = []
    for name, c in zip(("host", "guest"), sides):
        ms, at, tick = c.worst_stall()
        queued, bracket = c.queued_ms(at, at + ms / 1000.0) if at is not None else (None, None)
        where = c.slept_in(at, at + ms / 1000.0) if at is not None else None
        cause = c.stood_for(at, at + ms / 1000.0, queued) if at is not None else None
        stalls.append((ms, queued, tick, name, where, bracket, cause))
    worst = max(stalls, key=lambda s: s[0]) if stalls else (0.0, None, None, None, None, None, None)
    fig["stall_ms"] = round(worst[0], 1)
    # Measured between the schedstat samples around the stall (10 ms apart when the sampler
    # itself is not held up), so it can exceed the stall by up to the bracket less the stall.
    fig["stall_queued_ms"] = None if worst[1] is None else round(worst[1], 1)
    fig["stall_tick"], fig["stall_side"], fig["stall_slept_in"] = worst[2], worst[3], worst[4]
    fig["stall_bracket_ms"] = None if worst[5] is None else round(worst[5], 1)
    fig["stall_cause"] = worst[6]
    # A side that stands because its peer was held up by the machine: the peer's run-queue
    # wait in the same time.
    at = next((c.worst_stall()[1] for n, c in zip(("host", "guest"), sides) if n == worst[3]), None)
    other = [c for n, c in zip(("host", "guest"), sides) if n != worst[3]]
    peer_q = other[0].queued_ms(at, at + worst[0] / 1000.0)[0] if at is not None and other else None
    fig["stall_peer_queued_ms"] = None if peer_q is None else round(peer_q, 1)
    # Rows both sides settled, and the final images against an offline run of them.
    rows = [online_match.rows_by_tick(l) for l in logs]
    both = sorted(set(rows[0]) & set(rows[1]))
    diff = [t for t in both if rows[0][t] != rows[1][t]]
    fig["rows_common"] = len(both)
    if diff:
        problems.append("rows differ at %d ticks from %d" % (len(diff), diff[0]))
    if len(both) < ticks:
        problems.append("only %d ticks settled on both sides" % len(both))
    finals = []
    offline = {}  # (ticks, rows) -> the offline run's chunks: one run serves both sides when they agree
    for name, side, r, f in zip(("host", "guest"), ("a", "b"), rows, fields):
        path = os.path.join(work, side + ".final")
        n = int(f.get("sim", 0))
        if not os.path.exists(path) or not n or any(t not in r for t in range(n)):
            problems.append("%s: no final image or rows missing below tick %d" % (name, n))
            finals.append(None)
            continue
        key = (n, tuple(r[t] for t in range(n)))
        try:
            if key not in offline:
                state = online_match.offline_image(args.program, args.rom, r, n,
                                                   os.path.join(work, "offline_" + side))
                offline[key] = online_match.read_image(state)[0]
            off = offline[key]
            mine, _ = online_match.read_image(path)
        except online_match.Failure as exc:
            problems.append("%s: %s" % (name, exc))
            finals.append(None)
            continue
        bad = [tag.decode().strip() for tag in online_match.COMPARED if mine.get(tag) != off.get(tag)]
        if bad:
            problems.append("%s final image differs from the offline run in %s" % (name, ",".join(bad)))
        finals.append((n, {tag: mine.get(tag) for tag in online_match.COMPARED}))
    if all(finals) and finals[0][0] == finals[1][0] and finals[0][1] != finals[1][1]:
        problems.append("the final images of the two sides differ")
    fig["in_step"] = not problems
    return fig


class SentSampler(threading.Thread):
    """What each side of the link has sent, read every second while a match runs."""

    def __init__(self, link):
        super().__init__(daemon=True)
        self.link, self.samples, self.stop = link, [], threading.Event()
        self.start()

    def run(self):
        while not self.stop.wait(1.0):
            try:
                self.samples.append((time.monotonic(), [self.link.sent(s) for s in ("a", "b")]))
            except (OSError, subprocess.SubprocessError):
                pass

    def rates(self):
        """([datagrams/s a, b], [bytes/s a, b]) over the middle of the samples, or Nones."""
        if len(self.samples) < 4:
            return [None, None], [None, None]
        first = self.samples[len(self.samples) // 3]
        last = self.samples[(len(self.samples) * 9) // 10 - 1]
        dt = last[0] - first[0]
        if dt <= 0:
            return [None, None], [None, None]
        return ([round((last[1][i][0] - first[1][i][0]) / dt, 1) for i in range(2)],
                [round((last[1][i][1] - first[1][i][1]) / dt) for i in range(2)])


def play(args, link, work, match):
    """One match in the link: returns its figures."""
    os.makedirs(work, exist_ok=True)
    fig = {"rtt": args.rtt, "jitter": args.jitter, "loss": args.loss, "match": match,
           "rtt_measured": link.measure_rtt()}
    sides = []
    started = time.monotonic()
    counted = SentSampler(link)
    try:
        for seat, side in ((0, "a"), (1, "b")):
            pad = os.path.join(work, "pad_%s.txt" % side)
            write_pad(pad, args.seed * 1000 + match * 10 + seat + 1, args.ticks)
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("NES_", "VNET_")) or k == "VNET_NO_PUBLIC_HOSTS"}
            other = "b" if side == "a" else "a"
            env.update({"NES_NETPLAY": "1", "NES_NET_SLOT": str(seat),
                        "NES_NET_BIND": "%s:%d" % (link.addr[side], link.game_port),
                        "NES_NET_PEER": "%s:%d" % (link.addr[other], link.game_port),
                        "NES_NET_CONNECT_TIMEOUT_MS": "30000", "NES_RB_DEBUG_ROWS": "1", "RBE_RB_LOG": "1",
                        "NES_NET_TEST_INPUT": pad, "NES_NET_FINAL_STATE": os.path.join(work, side + ".final")})
            for item in args.env + (args.env_host if seat == 0 else []):
                name, _, value = item.partition("=")
                env[name] = value
            # Paced by the frame clock as a window is by its display (--realtime).
            sides.append(Copy(link, side, [args.program, args.rom, "--frames", str(args.ticks), "--realtime"], env,
                              os.path.join(work, side)))
        deadline = started + args.timeout
        codes = [c.wait(deadline) for c in sides]
    finally:
        for c in sides:
            c.stop()
    fig["wall_s"] = round(time.monotonic() - started, 1)
    fig["dropped"] = [link.counters(s)[1] for s in ("a", "b")]
    # What each side sent per second, over the middle of the match (from a third of its wall
    # time to nine tenths: after the boot's state transfer, before the end).
    counted.stop.set()
    counted.join()
    fig["sent_datagrams_s"], fig["sent_bytes_s"] = counted.rates()
    fig["sent_by_type"] = [link.sent_by_type(s) for s in ("a", "b")]
    fig["kbit_s"], fig["queue"] = args.kbit, args.queue
    fig.update(judge(args, work, sides, codes, args.ticks))
    # The lab checks itself: a link that neither delays nor drops as asked proves nothing.
    if fig["rtt_measured"] is None or fig["rtt_measured"] < 0.5 * args.rtt:
        fig["problems"].append("the link's round trip measured %s ms, asked %g" % (fig["rtt_measured"], args.rtt))
    if args.loss > 0 and not all(fig["dropped"]):
        fig["problems"].append("the link dropped %s datagrams at %g%% loss" % (fig["dropped"], args.loss))
    fig["in_step"] = not fig["problems"]
    return fig


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--rom", required=True)
    ap.add_argument("--index", type=int, default=0)
    ap.add_argument("--rtt", type=float, default=80)
    ap.add_argument("--jitter", type=float, default=0)
    ap.add_argument("--loss", type=float, default=0)
    ap.add_argument("--kbit", type=float, default=0, help="bandwidth of each direction in kbit/s (0: none)")
    ap.add_argument("--queue", type=int, default=0, help="datagrams the link's queue holds (0: wirefilter's own)")
    ap.add_argument("--matches", type=int, default=1)
    ap.add_argument("--ticks", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=900)
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for both copies")
    ap.add_argument("--env-host", action="append", default=[], help="NAME=VALUE for seat 0 only")
    ap.add_argument("--json", default="")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    args.program = os.path.abspath(args.program)
    args.rom = os.path.abspath(args.rom)
    if args.matches < 1 or args.matches > 50 or args.ticks < 60 or args.ticks > 20000:
        print("matches must be 1..50 and ticks 60..20000")
        return 2
    reason = netlab.available()
    if reason:
        print("[  SKIPPED ] %s" % reason)
        return 77
    signal.signal(signal.SIGTERM, _interrupt)
    signal.signal(signal.SIGINT, _interrupt)
    work = tempfile.mkdtemp(prefix="lab_match_")
    results = []
    ok = True
    out = open(args.json, "a") if args.json else sys.stdout
    try:
        with netlab.Link(args.index, args.rtt, args.jitter, args.loss, kbit_s=args.kbit, queue=args.queue) as link:
            for match in range(args.matches):
                fig = play(args, link, os.path.join(work, "m%d" % match), match)
                fig["work"] = work
                results.append(fig)
                ok = ok and fig["in_step"]
                out.write(json.dumps(fig) + "\n")
                out.flush()
    except Interrupted as exc:
        print("interrupted (%s): everything removed" % exc)
        ok = False
    except (RuntimeError, netlab.Unavailable) as exc:
        print("FAILED: the lab link: %s" % exc)
        ok = False
    finally:
        if out is not sys.stdout:
            out.close()
        if ok and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        elif not ok:
            print("work folder kept: %s" % work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
