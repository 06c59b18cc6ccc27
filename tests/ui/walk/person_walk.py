#!/usr/bin/env python3
"""What a person meets in the game window, on a virtual X screen the test starts (Xvfb), with
real X key input (xdotool) and the control port, on a machine whose sound device cannot be
opened (SDL's disk driver writing into a folder that does not exist):

- the window says once that there is no sound, and the menu's Audio page says it for good;
- the menu's Controls page lists the game's buttons with their keys and points to the
  launcher's Configure;
- with the menu open and nobody touching anything the window stops drawing (its pacing log,
  PELNOR_PACING_LOG, shows the passes going on and the last presentation time standing still),
  a key draws again, and a closed menu draws every frame;
- F12 says in the window where the picture went, and the file is there;
- a minimised (unmapped) window goes on playing without drawing.

Screenshots of what the window presents are kept with REZ_KEEP_WALK=1.

Usage: person_walk.py PROGRAM CARTRIDGE WORK_PARENT
Exits 77 (skipped) when Xvfb or xdotool is missing.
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

PROGRAM, CARTRIDGE, WORK_PARENT = (os.path.abspath(a) for a in sys.argv[1:4])


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Window:
    def __init__(self, work):
        self.work = work
        self.request = 0
        self.xvfb = self.display = self.program = self.client = self.window = None
        self.out_path = os.path.join(work, 'program.out')
        self.csv = os.path.join(work, 'pacing.csv')

    def env(self):
        return dict(os.environ, DISPLAY=self.display, SDL_AUDIODRIVER='disk',
                    SDL_DISKAUDIOFILE=os.path.join(self.work, 'missing', 'out.raw'), PELNOR_REPLAY_RECORD='0',
                    PELNOR_NO_LAUNCHER='1', PELNOR_PACING_LOG=self.csv)

    def start(self, rom, config):
        self.xvfb, self.display = start_xvfb(no_repeat=True)
        if not self.display:
            raise RuntimeError('Xvfb did not report a display')
        port = free_port()
        self.out = open(self.out_path, 'wb')
        self.program = subprocess.Popen([PROGRAM, rom, '--config', config, '--tcp', str(port)], cwd=self.work,
                                        env=self.env(), stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.time() + 120
        while time.time() < deadline and not self.client:
            if self.program.poll() is not None:
                raise RuntimeError('the program ended at start: ' + open(self.out_path, 'rb').read().decode())
            try:
                self.client = socket.create_connection(('127.0.0.1', port), timeout=1)
            except OSError:
                time.sleep(0.1)
        if not self.client:
            raise RuntimeError('the control port never accepted a connection')
        self.client.settimeout(120)
        self.reader = self.client.makefile('rb')
        self.window = self.x(['search', '--sync', '--onlyvisible', '--pid', str(self.program.pid)]).split()[0]
        self.x(['windowfocus', '--sync', self.window])

    def stop(self):
        if self.client:
            try:
                self.call({'cmd': 'quit'})
            except (OSError, RuntimeError):
                pass
            self.client.close()
        if self.program:
            try:
                self.program.wait(30)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        if self.xvfb:
            stop_xvfb(self.xvfb)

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
        check(test(s), '%s (state: %s)' % (what, {k: s.get(k) for k in ('frame', 'menu_open', 'menu', 'toast')}))
        return s

    def shot(self, name):
        """What the window presents (a request the window answers at its next presentation)."""
        path = os.path.join(self.work, name)
        reply = self.call({'cmd': 'screenshot', 'layer': 'ui', 'path': path})
        check(reply.get('ok'), 'screenshot %s refused: %r' % (name, reply))
        print('shot %s' % path, flush=True)

    def key(self, name, times=1):
        """A key down for at least one pass and up for at least one (a screenshot request is
        answered only after a pass has presented)."""
        for _ in range(times):
            self.x(['keydown', name, 'getmouselocation'])
            self.shot('barrier.png')
            self.x(['keyup', name, 'getmouselocation'])
            self.shot('barrier.png')

    # ---- The pacing log -------------------------------------------------------------------
    def passes(self):
        """(frame counter, last presentation time) of every pass logged so far."""
        rows = []
        with open(self.csv) as f:
            for line in f:
                parts = line.strip().split(',')
                if len(parts) == 3 and parts[0].isdigit():
                    rows.append((int(parts[0]), int(parts[2])))
        return rows

    def quiet_passes(self, count, what):
        """Waits without a word to the window until it has logged count more passes; returns
        them."""
        start = len(self.passes())
        deadline = time.time() + 120
        rows = self.passes()
        while len(rows) < start + count and time.time() < deadline:
            time.sleep(0.2)
            rows = self.passes()
        check(len(rows) >= start + count, '%s: %d passes logged (%d wanted)' % (what, len(rows) - start, count))
        return rows[start:start + count]


def main():
    for tool in ('Xvfb', 'xdotool'):
        if not shutil.which(tool):
            print('skipped: %s is not installed' % tool)
            return 77
    os.makedirs(WORK_PARENT, exist_ok=True)
    work = tempfile.mkdtemp(prefix='person_walk_', dir=WORK_PARENT)
    rom = os.path.join(work, 'walk.nes')
    shutil.copyfile(CARTRIDGE, rom)
    config = os.path.join(work, 'config.ini')
    with open(config, 'w') as f:
        f.write('[Display]\nWindowScale = 3\n[Launcher]\nSkipLauncher = 1\n')
    w = Window(work)
    try:
        w.start(rom, config)
        # No sound device: said once in the window, in words.
        s = w.wait_state(lambda s: s['toast']['visible'] and s['toast']['title'] == 'NO SOUND',
                         'the window says there is no sound', seconds=20)
        body = s['toast']['body']
        check('silent' in body and 'restart' in body, 'the no-sound note says what happened and what to do: ' + body)
        w.shot('01_no_sound_notice.png')
        out = open(w.out_path, 'rb').read().decode(errors='replace')
        check('(continuing without sound)' in out, 'standard error keeps its line')

        # The menu's Audio page says it too; its sound rows cannot be changed.
        w.key('Escape')
        w.wait_state(lambda s: s['menu_open'], 'Escape opens the menu')
        w.key('Down', 2)
        w.key('Return')
        w.key('Down', 2)
        s = w.wait_state(lambda s: s['menu']['in_page'] and s['menu']['label'] == 'Sound device',
                         'the Audio page has the sound device row')
        check(s['menu']['text'] == 'None: the game is silent', 'the Audio page says: %r' % s['menu']['text'])
        w.shot('02_audio_page.png')

        # Resting: nobody touches the window; the passes go on, nothing is drawn once the
        # menu has settled (and the note, which ends by time, has ended).
        w.wait_state(lambda s: not s['toast']['visible'], 'the no-sound note ends', seconds=30)
        rest = w.quiet_passes(150, 'the menu open')
        presents = sorted({p for _, p in rest})
        frames = {f for f, _ in rest}
        check(len(frames) == 1, 'no frame runs under the menu (%s)' % sorted(frames)[:5])
        check(len({p for _, p in rest[-90:]}) == 1, 'the resting window draws nothing (%d presentation times in '
              'the last 90 passes)' % len({p for _, p in rest[-90:]}))
        print('menu open, 150 passes: %d presentations' % (len(presents) - 1), flush=True)
        # A key draws again.
        last = rest[-1][1]
        w.x(['key', 'Down'])
        after = w.quiet_passes(30, 'after a key')
        check(any(p != last for _, p in after), 'a key press is drawn')

        # Controls: the game's buttons with their keys, and where the launcher changes them.
        w.key('BackSpace')
        w.key('Down', 2)            # Controls (Display, Graphics, Audio, System, Controls)
        w.key('Return')
        s = w.wait_state(lambda s: s['menu']['in_page'] and s['menu']['label'] == 'Change controls',
                         'Controls opens on where to change them')
        w.shot('03_controls_page.png')
        w.key('Down')
        w.key('Return')             # Player 1
        labels = []
        for row in range(10):
            s = w.wait_state(lambda s: s['menu']['row'] == row, 'Player 1 row %d' % row, seconds=20)
            labels.append(s['menu']['label'])
            w.key('Down')
        print('Player 1: %s' % labels, flush=True)
        check([l.split(':')[0] for l in labels[:8]] == ['A', 'B', 'Select', 'Start', 'Up', 'Down', 'Left', 'Right'],
              'Player 1 lists the NES buttons (%s)' % labels)
        check(all(':' in l and not l.endswith(': ') for l in labels), 'every button names its binding')
        check(s['menu']['text'] == '', 'a control row promises nothing to open (%r)' % s['menu']['text'])
        w.key('Up', 10)
        w.shot('04_controls_player1.png')

        # Closed menu: every pass draws.
        w.key('Escape')
        w.wait_state(lambda s: not s['menu_open'], 'Escape closes the menu')
        playing = w.quiet_passes(60, 'playing')
        check(len({p for _, p in playing}) >= 50, 'a playing window draws every frame (%d of 60)' %
              len({p for _, p in playing}))

        # F12: the window says where the picture went.
        w.key('F12')
        s = w.wait_state(lambda s: s['toast']['visible'] and s['toast']['title'] == 'SCREENSHOT SAVED',
                         'F12 says where the picture went', seconds=20)
        path = s['toast']['body']
        print('F12 note: %s' % path, flush=True)
        check(os.path.isabs(path) and os.path.isfile(path), 'the note names the file: %r' % path)
        w.shot('05_f12_notice.png')

        # Minimised: the game goes on without drawing.
        w.x(['windowunmap', '--sync', w.window])
        hidden = w.quiet_passes(120, 'minimised')
        check(hidden[-1][0] > hidden[0][0], 'a minimised game goes on (frames %d to %d)' % (hidden[0][0],
                                                                                           hidden[-1][0]))
        check(len({p for _, p in hidden[30:]}) == 1, 'a minimised window draws nothing (%d presentation times)' %
              len({p for _, p in hidden[30:]}))
        w.x(['windowmap', '--sync', w.window])
        shown = w.quiet_passes(60, 'shown again')
        check(len({p for _, p in shown}) > 30, 'shown again, the window draws')
    except Exception as error:  # a broken walk is a failure, with what the program said
        failures.append('walk stopped: %r' % (error,))
        if os.path.exists(w.out_path):
            print(open(w.out_path, 'rb').read().decode(errors='replace')[-3000:])
    finally:
        w.stop()
    print('screenshots in %s' % work)
    for f in failures:
        print('FAIL: ' + f)
    if not failures and not os.environ.get('REZ_KEEP_WALK'):
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
