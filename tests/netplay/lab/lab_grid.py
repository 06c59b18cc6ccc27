#!/usr/bin/python3
"""A grid of lab matches (lab_match.py) and its table.

    lab_grid.py --program ZORVAN4 --rom ROM [--rtt 20,80,160] [--jitter 0,30,80] [--loss 0,5,15,30]
                [--matches 3] [--ticks 3000] [--parallel 6] [--env NAME=VALUE]... [--stress]
                [--stress-cpus N] [--keep]
                [--title TEXT] [--out DIR] [--base-index 0]

Each match of each cell (round trip x jitter x loss) runs over a link of its own; up to
--parallel matches run side by side, each in its own pair of namespaces. With --stress,
"stress-ng --cpu N" runs beside the grid from its start to its end, N from --stress-cpus, by
default the processors this script may run on (nproc, as taskset leaves them). With --keep,
the work folder of every match (both logs) is kept, its path in the match's figures. The machine's load
average is sampled every 5 s and printed with the table. Each match's figures are kept as
JSON lines in DIR/matches.jsonl, the table in DIR/table.txt.

Columns: rtt/jit/loss as asked; "echo" the round trip measured before the matches (median of
the cell); "in step" matches in step of matches run; "span" median and largest real time over
the match's length; "stall" the worst time a side's simulation stood, with "(q N)" the part
of it its main thread waited on the run queue (the machine's own scheduling); "stood for" what
that side's log says it stood for (lab_match.py: an open correction episode and how long it
took, the peer's rows, time sync, the machine, other); "episodes" the
correction episodes (median of the matches, host side); "abort" episodes aborted (of these on
a lost POST); "D/P" the largest input delay and prediction limit logged; "drv rtt" the range
of the round trips the drivers logged at the end; "differ/disc" the matches that ended as
"game_states_differ" / "peer_disconnected"; "ends" the exits other than 0, if any.
Exit 0 when every match ran in step.
"""
import argparse
import itertools
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import netlab  # noqa: E402


class Interrupted(Exception):
    pass


def _interrupt(signum, frame):
    raise Interrupted("signal %d" % signum)


def numbers(text):
    return [float(x) if "." in x else int(x) for x in text.split(",") if x]


def runnable_on(cpus):
    """Threads of the whole machine that are runnable (state R) and last ran on one of cpus."""
    n = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            tasks = os.listdir("/proc/%s/task" % pid)
        except OSError:
            continue
        for tid in tasks:
            try:
                with open("/proc/%s/task/%s/stat" % (pid, tid)) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if len(fields) > 36 and fields[0] == "R" and int(fields[36]) in cpus:
                n += 1
    return n


class LoadSampler:
    """The machine's load average, and the runnable threads on the processors this grid runs
    on (its own load, when the grid is held to some processors with taskset), every 5 s."""

    def __init__(self):
        self.cpus = os.sched_getaffinity(0)
        self.samples = [os.getloadavg()[0]]
        self.runnable = [runnable_on(self.cpus)]
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.wait(5.0):
            self.samples.append(os.getloadavg()[0])
            self.runnable.append(runnable_on(self.cpus))

    def text(self):
        self.stop.set()
        s = self.samples + [os.getloadavg()[0]]
        r = self.runnable
        return ("load average (1 min) of the whole machine (%d cores): start %.1f, median %.1f, max %.1f, end %.1f; "
                "runnable threads on the grid's %d processor(s) %s: median %.1f, max %d (%.1f per processor)" % (
                    os.cpu_count(), s[0], statistics.median(s), max(s), s[-1], len(self.cpus),
                    ",".join(str(c) for c in sorted(self.cpus)), statistics.median(r), max(r),
                    statistics.median(r) / len(self.cpus)))


def fmt(x, spec="%.2f"):
    return "-" if x is None else spec % x


def cell_row(cell, figs):
    rtt, jitter, loss = cell
    n = len(figs)
    ok = sum(1 for f in figs if f["in_step"])
    echo = [f["rtt_measured"] for f in figs if f.get("rtt_measured") is not None]
    spans = [f["span"] for f in figs if f.get("span")]
    worst = max(figs, key=lambda f: f.get("stall_ms", 0)) if figs else {}
    eps = [f["episodes"][0] for f in figs if f.get("episodes")]
    aborted = sum(sum(f.get("aborted", [])) for f in figs)
    aborted_post = sum(sum(f.get("aborted_post", [])) for f in figs)
    drv = [int(x) for f in figs for x in f.get("rtt_logged", []) if x is not None]
    ends = sorted({"%s" % e for f in figs for e in f.get("exit", []) if e != 0})
    return ["%g" % rtt, "%g" % jitter, "%g" % loss, fmt(statistics.median(echo) if echo else None, "%.0f"),
            "%d/%d" % (ok, n),
            "%s/%s" % (fmt(statistics.median(spans) if spans else None), fmt(max(spans) if spans else None)),
            "%s (q %s)" % (fmt(worst.get("stall_ms"), "%.0f"), fmt(worst.get("stall_queued_ms"), "%.0f")),
            worst.get("stall_cause") or "-",
            fmt(statistics.median(eps) if eps else None, "%.0f"), "%d (%d)" % (aborted, aborted_post),
            "%s/%s" % (max((f.get("D", 0) for f in figs), default=0), max((f.get("P", 0) for f in figs), default=0)),
            ("%d-%d" % (min(drv), max(drv))) if drv else "-",
            "%d/%d" % (sum(f.get("differ", 0) > 0 for f in figs), sum(f.get("disconnected", 0) > 0 for f in figs)),
            ",".join(ends) or "", sent_text(figs, "sent_datagrams_s", "%.0f"), sent_text(figs, "sent_bytes_s", "%.0f")]


def thin_text(args):
    if not args.kbit and not args.queue:
        return ""
    return "; link %s kbit/s each way, queue %s datagrams" % (fmt(args.kbit or None, "%g"), args.queue or "default")


def sent_text(figs, key, spec):
    """The median over the matches of what side a and side b sent per second, "a/b"."""
    per = [[f[key][i] for f in figs if f.get(key) and f[key][i] is not None] for i in range(2)]
    return "/".join(fmt(statistics.median(p) if p else None, spec) for p in per)


HEADER = ["rtt", "jit", "loss", "echo", "in step", "span med/max", "stall ms", "stood for", "episodes",
          "abort (POST)", "D/P", "drv rtt", "differ/disc", "ends", "dgram/s a/b", "byte/s a/b"]


def table(rows):
    widths = [max(len(str(r[i])) for r in [HEADER] + rows) for i in range(len(HEADER))]
    line = lambda r: " | ".join(str(v).ljust(w) for v, w in zip(r, widths)).rstrip()  # noqa: E731
    return "\n".join([line(HEADER), "-+-".join("-" * w for w in widths)] + [line(r) for r in rows])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--rom", required=True)
    ap.add_argument("--rtt", default="20,80,160")
    ap.add_argument("--jitter", default="0,30,80")
    ap.add_argument("--loss", default="0,5,15,30")
    ap.add_argument("--kbit", type=float, default=0, help="bandwidth of each direction in kbit/s (0: none)")
    ap.add_argument("--queue", type=int, default=0, help="datagrams the link's queue holds (0: wirefilter's own)")
    ap.add_argument("--matches", type=int, default=3)
    ap.add_argument("--ticks", type=int, default=3000)
    ap.add_argument("--parallel", type=int, default=6)
    ap.add_argument("--base-index", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--stress", action="store_true")
    ap.add_argument("--stress-cpus", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--keep", action="store_true", help="keep every match's work folder")
    ap.add_argument("--title", default="")
    ap.add_argument("--out", default="")
    args = ap.parse_args()
    reason = netlab.available()
    if reason:
        print("[  SKIPPED ] %s" % reason)
        return 77
    if not 1 <= args.parallel <= 32 or args.base_index + args.parallel > 250:
        print("parallel must be 1..32 and base-index + parallel at most 250")
        return 2
    signal.signal(signal.SIGTERM, _interrupt)
    signal.signal(signal.SIGINT, _interrupt)
    out = args.out or tempfile.mkdtemp(prefix="lab_grid_")
    os.makedirs(out, exist_ok=True)
    cells = list(itertools.product(numbers(args.rtt), numbers(args.jitter), numbers(args.loss)))
    # One job per match, each over a link of its own, so that a cell's matches run side by side
    # too; its pads differ per cell, match and seat (the seed).
    pending = [(number * 100 + k, cell) for number, cell in enumerate(cells) for k in range(args.matches)]
    free = list(range(args.base_index, args.base_index + args.parallel))
    running = {}
    results = {}
    stress = None
    load = LoadSampler()
    started = time.time()
    try:
        if args.stress:
            stress = netlab.spawn(["stress-ng", "--cpu", str(args.stress_cpus), "--timeout", "3600"])
        while pending or running:
            while pending and free:
                number, cell = pending.pop(0)
                index = free.pop(0)
                path = os.path.join(out, "job%05d.jsonl" % number)
                argv = [sys.executable, os.path.join(HERE, "lab_match.py"), "--program", args.program, "--rom",
                        args.rom, "--index", str(index), "--rtt", str(cell[0]), "--jitter", str(cell[1]), "--loss",
                        str(cell[2]), "--kbit", str(args.kbit), "--queue", str(args.queue), "--matches", "1", "--ticks", str(args.ticks), "--seed",
                        str(args.seed * 100000 + number), "--json", path]
                for e in args.env:
                    argv += ["--env", e]
                if args.keep:
                    argv.append("--keep")
                log = open(os.path.join(out, "job%05d.log" % number), "w")
                running[number] = (netlab.spawn(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log), index, cell,
                                   path, log)
            time.sleep(0.5)
            for number in list(running):
                proc, index, cell, path, log = running[number]
                if proc.poll() is None:
                    continue
                log.close()
                figs = []
                if os.path.exists(path):
                    with open(path) as f:
                        figs = [json.loads(l) for l in f if l.strip()]
                results.setdefault(number // 100, (cell, []))[1].extend(figs)
                del running[number]
                free.append(index)
                print("cell %g/%g/%g match %d: %s (%.0f s)" % (cell + (number % 100, "in step" if figs and all(
                    f["in_step"] for f in figs) else "NOT in step", time.time() - started)), flush=True)
    except Interrupted as exc:
        print("interrupted (%s)" % exc)
    finally:
        for proc, *_ in running.values():
            proc.terminate()
        for proc, *_ in running.values():
            netlab.end_process(proc, grace=20)
        if stress is not None:
            stress.terminate()
            netlab.end_process(stress)
    rows = [cell_row(*results[n]) for n in sorted(results)]
    figs = [f for n in sorted(results) for f in results[n][1]]
    with open(os.path.join(out, "matches.jsonl"), "w") as f:
        for fig in figs:
            f.write(json.dumps(fig) + "\n")
    ok = sum(1 for f in figs if f["in_step"])
    spans = [f["span"] for f in figs if f.get("span")]
    worst = max(figs, key=lambda f: f.get("stall_ms", 0)) if figs else {}
    text = [args.title or "lab grid", "%d ticks per match, %d match(es) per cell, up to %d matches at once%s%s%s" % (
        args.ticks, args.matches, args.parallel, thin_text(args), "; stress-ng --cpu %d beside" % args.stress_cpus if args.stress else "",
        ("; env " + " ".join(args.env)) if args.env else ""), load.text(), "", table(rows), "",
        "matches: %d, in step %d; span over 1.10x: %d, over 1.30x: %d, over 1.50x: %d, largest %s; "
        "worst stall %s ms (run-queue wait in it %s ms); game_states_differ %d, peer_disconnected %d; "
        "wall %.0f s" % (len(figs), ok, sum(s > 1.10 for s in spans), sum(s > 1.30 for s in spans),
                         sum(s > 1.50 for s in spans), fmt(max(spans) if spans else None), fmt(worst.get("stall_ms"), "%.0f"),
                         fmt(worst.get("stall_queued_ms"), "%.0f"), sum(f.get("differ", 0) > 0 for f in figs),
                         sum(f.get("disconnected", 0) > 0 for f in figs), time.time() - started)]
    if worst:
        text.append("worst stall: %s ms on the %s at tick %s (cell %g/%g/%g), its main thread waiting on the run queue "
                    "%s ms and found mostly in %s; the other side's main thread waited %s ms on the run queue then" % (
                        fmt(worst.get("stall_ms"), "%.0f"), worst.get("stall_side"), worst.get("stall_tick"),
                        worst["rtt"], worst["jitter"], worst["loss"], fmt(worst.get("stall_queued_ms"), "%.0f"),
                        worst.get("stall_slept_in"), fmt(worst.get("stall_peer_queued_ms"), "%.0f")))
        over = [f for f in figs if f.get("stall_ms", 0) >= 400]
        held = [f for f in over if max(f.get("stall_queued_ms") or 0, f.get("stall_peer_queued_ms") or 0) >=
                0.5 * f["stall_ms"]]
        text.append("matches whose worst stall is 400 ms or more: %d; in %d of them one side's main thread waited "
                    "on the run queue for half the stall or more" % (len(over), len(held)))
    reasons = {}
    for fig in figs:
        for reason, n in fig.get("abort_reasons", {}).items():
            reasons[reason] = reasons.get(reason, 0) + n
    text.append("aborted episodes by reason (both sides): %s" % (
        "; ".join("%s: %d" % kv for kv in sorted(reasons.items(), key=lambda kv: -kv[1])) or "none"))
    with open(os.path.join(out, "table.txt"), "w") as f:
        f.write("\n".join(text) + "\n")
    print("\n".join(text))
    print("figures in %s" % out)
    return 0 if figs and ok == len(figs) == len(cells) * args.matches else 1


if __name__ == "__main__":
    sys.exit(main())
