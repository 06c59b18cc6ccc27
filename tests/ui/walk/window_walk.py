"""The walks' window program: the program under test on a virtual X screen of its own (Xvfb,
keys without auto-repeat), driven by X input (xdotool) and its control port.

A walk makes a WindowWalk (or a class of its own on it, with its own environment in env()),
starts the X server and the program, and talks to it with call(), state() and wait_state().
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from x_screen import check, failures, start_xvfb, stop_xvfb  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class WindowWalk:
    # The state fields a failed wait_state prints.
    state_keys = ('frame', 'menu_open', 'menu')

    def __init__(self, program, work):
        self.program_path = program
        self.work = work
        self.request = 0
        self.display = None
        self.xvfb = None
        self.program = None
        self.client = None
        self.window = None
        self.out_path = os.path.join(work, 'program.out')

    # ---- Processes ------------------------------------------------------------------------
    def start_x(self):
        # Without auto-repeat: a key held down until the program has seen it (however long a
        # loaded machine takes) stays one press.
        self.xvfb, self.display = start_xvfb(no_repeat=True)
        if not self.display:
            raise RuntimeError('Xvfb did not report a display')

    def env(self):
        return dict(os.environ, DISPLAY=self.display, SDL_AUDIODRIVER='dummy', PELNOR_REPLAY_RECORD='0',
                    PELNOR_NO_LAUNCHER='1')

    def start_program(self, rom, config):
        port = free_port()
        self.client = None
        self.out = open(self.out_path, 'wb')
        self.program = subprocess.Popen([self.program_path, rom, '--config', config, '--tcp', str(port)],
                                        cwd=self.work, env=self.env(), stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.time() + 120
        while time.time() < deadline:
            if self.program.poll() is not None:
                raise RuntimeError('the program ended at start: ' + open(self.out_path, 'rb').read().decode())
            try:
                self.client = socket.create_connection(('127.0.0.1', port), timeout=1)
                break
            except OSError:
                time.sleep(0.1)
        if not self.client:
            raise RuntimeError('the control port never accepted a connection')
        self.client.settimeout(120)
        self.reader = self.client.makefile('rb')
        found = self.x(['search', '--sync', '--onlyvisible', '--pid', str(self.program.pid)])
        self.window = found.split()[0]
        self.x(['windowfocus', '--sync', self.window])

    def stop(self):
        if self.client:
            self.client.close()
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        if self.xvfb:
            stop_xvfb(self.xvfb)

    # ---- Input and control port ------------------------------------------------------------
    def x(self, args):
        return subprocess.run(['xdotool'] + args, env=self.env(), check=True, capture_output=True,
                              timeout=120).stdout.decode()

    def call(self, body):
        self.request += 1
        self.client.sendall((json.dumps(dict(body, id=self.request)) + '\n').encode())
        while True:
            line = self.reader.readline()
            if not line:
                raise RuntimeError('the control port closed')
            reply = json.loads(line)
            if reply.get('id') == self.request:
                return reply

    def state(self):
        reply = self.call({'cmd': 'state'})
        assert reply.get('ok'), reply
        return reply

    def wait_state(self, test, what, seconds=60):
        deadline = time.time() + seconds
        s = self.state()
        while not test(s) and time.time() < deadline:
            time.sleep(0.1)
            s = self.state()
        check(test(s), '%s (state: %s)' % (what, {k: s.get(k) for k in self.state_keys}))
        return s


def stopped(walk, error):
    """A broken walk is a failure, with the end of what the program said."""
    failures.append('walk stopped: %r' % (error,))
    if os.path.exists(walk.out_path):
        print(open(walk.out_path, 'rb').read().decode(errors='replace')[-3000:])


def finish(work):
    """The walk's verdict: its failures printed, its folder removed when it passed (kept with
    REZ_KEEP_WALK=1); the exit code."""
    print('screenshots in %s' % work)
    for f in failures:
        print('FAIL: ' + f)
    if not failures and not os.environ.get('REZ_KEEP_WALK'):
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def work_folder(parent, prefix):
    """A fresh folder for the walk under parent, or None (the walk skips) when Xvfb or xdotool
    is missing."""
    for tool in ('Xvfb', 'xdotool'):
        if not shutil.which(tool):
            print('skipped: %s is not installed' % tool)
            return None
    os.makedirs(parent, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=parent)
