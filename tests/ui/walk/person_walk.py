#!/usr/bin/env python3
"""What a person meets in the game window, on a virtual X screen the test starts (Xvfb), with
real X key input (xdotool) and the control port, on a machine whose sound device cannot be
opened (SDL's disk driver writing into a folder that does not exist):

- the window says once that there is no sound, and the menu's Audio page says it for good;
- the menu's Controls page lists the game's buttons with their keys and points to the
  launcher's Configure;
- with the menu open and nobody touching anything the window stops drawing (its pacing log,
  PELNOR_PACING_LOG, shows the passes going on and the last presentation time standing still),
  a key draws again, and a closed menu draws every frame it is not late for;
- F12 says in the window where the picture went, and the file is there;
- a minimised (unmapped) window goes on playing without drawing.

Screenshots of what the window presents are kept with REZ_KEEP_WALK=1.

Usage: person_walk.py PROGRAM CARTRIDGE WORK_PARENT
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from window_walk import WindowWalk, finish, stopped, work_folder  # noqa: E402
from x_screen import check  # noqa: E402

PROGRAM, CARTRIDGE, WORK_PARENT = (os.path.abspath(a) for a in sys.argv[1:4])


class Window(WindowWalk):
    state_keys = ('frame', 'menu_open', 'menu', 'toast')

    def __init__(self, program, work):
        WindowWalk.__init__(self, program, work)
        self.csv = os.path.join(work, 'pacing.csv')

    def env(self):
        return dict(WindowWalk.env(self), SDL_AUDIODRIVER='disk',
                    SDL_DISKAUDIOFILE=os.path.join(self.work, 'missing', 'out.raw'), PELNOR_PACING_LOG=self.csv)

    def stop(self):
        """Quits through the control port (the settings written as a player's quit does)."""
        if self.client:
            try:
                self.call({'cmd': 'quit'})
                self.program.wait(30)
            except (OSError, RuntimeError, subprocess.TimeoutExpired):
                pass
        WindowWalk.stop(self)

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

    def late_drops(self, first, count):
        """The passes among count passes from the first-th that drew nothing although the last
        picture was more than twelve frame periods old when they were logged (six, and six for
        a pass slowed by a loaded machine): (frame counter, time since the last picture in
        periods). A playing window may
        leave out a picture only while it is a whole period late and pictures came in the last
        six periods, so a playing window has none, however loaded the machine."""
        period = None
        rows = []
        with open(self.csv) as f:
            for line in f:
                parts = line.strip().split(',')
                if len(parts) == 4 and parts[0] == 'frequency':
                    period = int(parts[1]) * float(parts[3])
                elif len(parts) == 3 and parts[0].isdigit():
                    rows.append((int(parts[0]), int(parts[1]), int(parts[2])))
        check(period, 'the pacing log names its clock')
        late = []
        for before, row in zip(rows[first:first + count - 1], rows[first + 1:first + count]):
            since = (row[1] - row[2]) / period
            if row[2] == before[2] and since > 12:
                late.append((row[0], round(since, 1)))
        return late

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
    work = work_folder(WORK_PARENT, 'person_walk_')
    if not work:
        return 77
    rom = os.path.join(work, 'walk.nes')
    shutil.copyfile(CARTRIDGE, rom)
    config = os.path.join(work, 'config.ini')
    with open(config, 'w') as f:
        f.write('[Display]\nWindowScale = 3\n[Launcher]\nSkipLauncher = 1\n')
    w = Window(PROGRAM, work)
    try:
        w.start_x()
        w.start_program(rom, config)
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
        first = len(w.passes())
        playing = w.quiet_passes(60, 'playing')
        late = w.late_drops(first, 60)
        print('playing, 60 passes: %d presentations' % len({p for _, p in playing}), flush=True)
        check(not late and len({p for _, p in playing}) > 1,
              'a playing window draws every frame it is not late for (passes without a picture twelve '
              'periods after the last: %s)' % late[:5])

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
        stopped(w, error)
    finally:
        w.stop()
    return finish(work)


if __name__ == '__main__':
    sys.exit(main())
