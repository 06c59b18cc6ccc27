#!/usr/bin/env python3
"""The game's control-port command "zv4_state" in the window program: zv4_fixture with a real
window on an X display and its control port on 127.0.0.1. Each view word switches the view and
the presented width (the game picture's screenshot), bad requests are refused and change
nothing, and every reply parses with json. A run without co-op refuses every view.

With widescreen on the wide stage the game picture's screenshot is compared with the golden
that the headless --present-out run of the same start is compared with
(tests/game/golden/wide_stage6_16_9.png); a differing shot is written beside it
("wide_stage6_16_9.window.png").

Usage: zv4_window_port.py PROGRAM CARTRIDGE WORK_DIR
Exits 77 (skipped) without a display.
"""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from png_read import png_read  # noqa: E402

PROGRAM, CARTRIDGE, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'golden', 'wide_stage6_16_9.png')
VIEW_ERROR = 'view needs active co-op and shared|split|player1|player2'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def png_size(path):
    data = open(path, 'rb').read(24)
    assert data[:8] == b'\x89PNG\r\n\x1a\n' and data[12:16] == b'IHDR', 'not a PNG'
    return struct.unpack('>II', data[16:24])


def png_rgb(path):
    """The pixels of an 8-bit RGB or RGBA PNG as rows of (r, g, b)."""
    width, _, n, rows = png_read(path)
    return [[tuple(row[x * n:x * n + 3]) for x in range(width)] for row in rows]


class Program:
    """One run of the window program with a client on its control port (bounded waits)."""

    def __init__(self, name, options):
        self.dir = os.path.join(WORK, name)
        os.makedirs(self.dir)
        port = free_port()
        env = dict(os.environ, SDL_AUDIODRIVER='dummy', PELNOR_REPLAY_RECORD='0', PELNOR_NO_LAUNCHER='1')
        self.log = open(os.path.join(self.dir, 'program.log'), 'wb')
        self.process = subprocess.Popen(
            [PROGRAM, CARTRIDGE, '--exit-after', '7200', '--config', os.path.join(self.dir, 'config.ini'),
             '--tcp', str(port)] + options,
            cwd=self.dir, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.client = None
        deadline = time.time() + 120  # generous: a loaded machine starts the program slowly
        while time.time() < deadline:
            if self.process.poll() is not None:
                break
            try:
                self.client = socket.create_connection(('127.0.0.1', port), timeout=1)
                break
            except OSError:
                time.sleep(0.1)
        if self.client is None:
            raise AssertionError('the control port never accepted a connection')
        self.client.settimeout(30)
        self.reader = self.client.makefile('rb')
        self.next_id = 0

    def ask(self, body, raw=None):
        """Sends a request (a dict, given an id, or a raw line) and returns the parsed reply."""
        self.next_id += 1
        line = raw if raw is not None else json.dumps(dict(body, id=self.next_id))
        self.client.sendall(line.encode() + b'\n')
        reply = self.reader.readline()
        assert reply, 'the port closed'
        return json.loads(reply)

    def shot(self, width):
        """Asks for the game picture until it is the width wanted (the width waits for the next
        frame boundary): the width seen last."""
        path = os.path.join(self.dir, 'shot_%d.png' % self.next_id)
        seen = None
        deadline = time.time() + 120
        while time.time() < deadline:
            reply = self.ask({'cmd': 'screenshot', 'path': path})
            assert reply.get('ok'), reply
            seen = png_size(path)[0]
            if seen == width:
                break
            time.sleep(0.1)
        return seen

    def close(self):
        failures = []
        try:
            reply = self.ask({'cmd': 'quit'})
            if not reply.get('ok'):
                failures.append('quit refused: %r' % reply)
            self.client.close()
            code = self.process.wait(timeout=60)
            if code != 0:
                failures.append('the program exited with %d' % code)
        except Exception as e:  # noqa: BLE001 - reported with the log below
            failures.append('closing: %r' % e)
        finally:
            if self.process.poll() is None:
                self.process.kill()  # our own child, stuck: end it
                self.process.wait()
            self.log.close()
        return failures


def check(failures, condition, what):
    if not condition:
        failures.append(what)


def coop_run(failures):
    run = Program('coop', ['--coop', 'on'])
    try:
        first = run.ask({'cmd': 'zv4_state'})
        check(failures, first.get('ok') and first['view'] == 0 and first['coop']['on'] == 1, first)
        # Each view word switches the view and its presented width.
        for word, view, width in (('split', 1, 512), ('player1', 2, 256), ('player2', 3, 256),
                                  ('split', 1, 512), ('shared', 0, 256)):
            reply = run.ask({'cmd': 'zv4_state', 'view': word})
            check(failures, reply.get('ok') and reply['view'] == view, (word, reply))
            seen = run.shot(width)
            check(failures, seen == width, '%s: picture %s wide, not %d' % (word, seen, width))
        # The shared view shows the width mode's own width; the split view overrides it.
        reply = run.ask({'cmd': 'video', 'mode': '16:9'})
        check(failures, reply.get('ok'), reply)
        check(failures, run.shot(426) == 426, 'shared under 16:9 is not 426 wide')
        run.ask({'cmd': 'zv4_state', 'view': 'split'})
        check(failures, run.shot(512) == 512, 'split under 16:9 is not 512 wide')
        # Bad views change nothing.
        bad = [{'cmd': 'zv4_state', 'view': 'player3'}, {'cmd': 'zv4_state', 'view': 2},
               {'cmd': 'zv4_state', 'view': 's' * 40}, {'cmd': 'zv4_state', 'view': ''},
               {'cmd': 'zv4_state', 'view': None}]
        for body in bad:
            reply = run.ask(body)
            check(failures, reply == {'id': run.next_id, 'ok': False, 'err': VIEW_ERROR}, (body, reply))
        reply = run.ask(None, raw='{"cmd":"zv4_state","id":77,"view":}')
        check(failures, reply.get('ok') is False, reply)
        reply = run.ask({'cmd': 'zv4_state'})
        check(failures, reply.get('ok') and reply['view'] == 1, ('after the bad views', reply))
        check(failures, run.shot(512) == 512, 'a bad view changed the width')
        shown = os.path.join(run.dir, 'shown.png')
        reply = run.ask({'cmd': 'screenshot', 'layer': 'ui', 'path': shown})
        check(failures, reply.get('ok'), reply)
        print('window picture:', png_size(shown), shown)
    finally:
        failures += run.close()


def solo_run(failures):
    run = Program('solo', [])
    try:
        for word in ('split', 'player1', 'player2', 'shared'):
            reply = run.ask({'cmd': 'zv4_state', 'view': word})
            check(failures, reply == {'id': run.next_id, 'ok': False, 'err': VIEW_ERROR}, (word, reply))
        reply = run.ask({'cmd': 'zv4_state'})
        check(failures, reply.get('ok') and reply['view'] == 0 and reply['coop']['on'] == 0, reply)
        check(failures, run.shot(256) == 256, 'the width changed without co-op')
    finally:
        failures += run.close()


def wide_run(failures):
    """Widescreen on the wide stage: once the picture has settled, the window's shot of the game
    picture equals the golden of the headless run."""
    run = Program('wide', ['--wide', 'on', '--aspect', '16-9', '--zv4-qa-entry', '6,0,0,0,0,0'])
    try:
        want = png_rgb(GOLDEN)
        path = os.path.join(run.dir, 'wide.png')
        got = None
        deadline = time.time() + 120  # the stage entry, then a still picture
        while time.time() < deadline:
            reply = run.ask({'cmd': 'screenshot', 'path': path})
            assert reply.get('ok'), reply
            if png_size(path)[0] == 426:
                got = png_rgb(path)
                if got == want:
                    break
            time.sleep(0.1)
        if got != want:
            shutil.copyfile(path, GOLDEN.replace('.png', '.window.png'))
            check(failures, False, 'the window picture differs from %s' % GOLDEN)
    finally:
        failures += run.close()


def main():
    if not os.environ.get('DISPLAY'):
        print('skipped: no X display (run under xvfb-run)')
        return 77
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    failures = []
    for run in (coop_run, solo_run, wide_run):
        try:
            run(failures)
        except Exception as e:  # noqa: BLE001 - every failure is listed
            failures.append('%s: %r' % (run.__name__, e))
    for f in failures:
        print('FAIL:', f)
    print('ok' if not failures else '%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
