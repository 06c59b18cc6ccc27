#!/usr/bin/env python3
"""What an untouched launcher costs: the real program (zorvan4, no cartridge) on a virtual X
screen of its own (Xvfb), left alone after its window appears; prints the CPU time it takes
(all its threads, the software OpenGL renderer's included) as a share of one core over each
of three periods of the given length, and their median.

Usage: launcher_idle.py PROGRAM [SECONDS]   (SECONDS per period, default 30)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'ui', 'walk'))


def main():
    program = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    work = tempfile.mkdtemp(prefix='launcher_idle_')
    sys.argv = [sys.argv[0], 'idle', program, program, work]
    import quick_input_walk as walk  # noqa: E402 (its X screen and process helpers)
    screen = walk.Screen()
    home = os.path.join(work, 'home')
    os.makedirs(home)
    env = screen.env(HOME=home)
    env.pop('PELNOR_NO_LAUNCHER', None)
    program_run = subprocess.Popen([program, '--config', os.path.join(home, 'config.ini')], cwd=home, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not screen.window_of(program_run.pid):
            print('the launcher window never appeared')
            return 1
        time.sleep(2.0)
        shares = []
        for _ in range(3):
            before, t0 = walk.cpu_seconds(program_run.pid), time.time()
            time.sleep(seconds)
            shares.append(100.0 * (walk.cpu_seconds(program_run.pid) - before) / (time.time() - t0))
        print('idle launcher over %g s: %s %% of a core; median %.1f %%' %
              (seconds, ' '.join('%.1f' % s for s in shares), statistics.median(shares)))
    finally:
        program_run.kill()
        program_run.wait()
        screen.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
