#!/usr/bin/env python3
"""A player's walk through the in-game overlays of the window program, on a virtual X screen
the test starts (Xvfb, 1280x1024x24), with real X key input (xdotool) and the control port.

Play with input; Escape opens the pause menu; a click on each row of Graphics acts once;
Display > Window scale down shows the menu at two and one times the picture, up grows the window;
System > Save states opens the browser; S saves slot 1; close, play on; F7 and Return load
slot 1 (the 2 KB of RAM equal what they were at the save); play; F8 opens Rewind; Left ten
times and Return resume about 40 frames back; Quit twice leaves with the new scale written.
The slot files are then checked from outside: the thumbnail's size, its SHA-1 against the
state file (hashlib), and its pixels written out as a PNG. A second run at one time the picture
shows the save-state browser and Rewind at 256x240.

Usage: overlay_walk.py PROGRAM CARTRIDGE WORK_PARENT
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from png_read import png_read  # noqa: E402
from window_walk import WindowWalk, finish, stopped, work_folder  # noqa: E402
from x_screen import check  # noqa: E402

PROGRAM, CARTRIDGE, WORK_PARENT = (os.path.abspath(a) for a in sys.argv[1:4])
SAVES = os.path.join(os.path.dirname(PROGRAM), 'saves')
THUMB_W, THUMB_H = 192, 108


def read_png(path):
    """Width, height and the RGB rows of a PNG as the program writes it (8-bit RGB)."""
    width, height, channels, rows = png_read(path)
    assert channels == 3, channels
    return width, height, rows


def write_png(path, width, height, rgb_rows):
    """An 8-bit RGB PNG through zlib (Python's own writer)."""
    raw = b''.join(b'\x00' + row for row in rgb_rows)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    ihdr = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(raw)) +
                chunk(b'IEND', b''))


def colours(rows, x0=0, y0=0, x1=None, y1=None):
    found = set()
    for row in rows[y0:y1]:
        end = len(row) // 3 if x1 is None else x1
        for x in range(x0, end):
            found.add(row[x * 3:x * 3 + 3])
    return found


def mean_level(rows):
    total = count = 0
    for row in rows[::4]:
        total += sum(row[::7])
        count += len(row[::7])
    return total / max(count, 1)


class Walk(WindowWalk):
    state_keys = ('frame', 'menu_open', 'menu', 'state_panel', 'state_slot', 'rewind_count', 'rewind_frame')

    def presented(self):
        """Returns once the window has presented a frame after this call: a picture of what the
        window presents is written only then. A pass of the program takes the X events that
        had arrived, then samples the keys, then presents."""
        reply = self.call({'cmd': 'screenshot', 'layer': 'ui', 'path': os.path.join(self.work, 'barrier.png')})
        assert reply.get('ok'), reply

    def key(self, name, times=1):
        """Presses a key as a player does: down for at least one pass of the program (its
        shortcuts are read from the keyboard's state once a pass), then up for at least one.
        xdotool asks the X server for the pointer after each event, so the event has been sent
        on to the window when it returns."""
        for _ in range(times):
            self.x(['keydown', name, 'getmouselocation'])
            self.presented()
            self.x(['keyup', name, 'getmouselocation'])
            self.presented()

    def keys_at_once(self, names):
        """Several key presses in one xdotool run: they reach the window 40 ms apart however
        slowly the next xdotool would start."""
        self.x(['key', '--delay', '40'] + names)

    def hold(self, names, seconds):
        """Holds the keys while the game runs as many frames as it runs at 60 per second in the
        given time: a slowed-down program plays just as much (bounded at 180 s)."""
        frames = int(seconds * 60)
        start = self.state()['frame']
        for n in names:
            self.x(['keydown', n])
        deadline = time.time() + 180
        played = 0
        while time.time() < deadline:
            played = self.state()['frame'] - start
            if played >= frames:
                break
            time.sleep(0.05)
        for n in names:
            self.x(['keyup', n])
        check(played >= frames, 'the game ran %d frames with %s held (%d)' % (frames, '+'.join(names), played))

    def click(self, x, y):
        """Moves the pointer to (x, y) in the window and clicks there in one xdotool run: the
        motion, the press and the release reach the program together."""
        self.x(['mousemove', '--window', self.window, str(x), str(y), 'click', '1'])
        self.presented()
        self.presented()

    def click_graphics_rows(self):
        """At three times the picture (768x720: scale 1, two panes) clicks the Graphics
        section, then Integer scaling, VSync, Scaling filter and Integer scaling again, each
        once, coming from another row each time: each click selects its row and changes its
        value once (toggles flip, the filter steps)."""
        self.click(100, 163)        # Graphics in the section list
        s = self.wait_state(lambda s: s['menu']['section'] == 1, 'a click on Graphics shows its page')
        # The rows' values first, read with the keys (the pointer rests, so hover changes nothing).
        values = {}
        self.key('Return')          # into the page: row 0
        for row in range(3):
            if row:
                self.key('Down')
            s = self.wait_state(lambda s: s['menu']['in_page'] and s['menu']['row'] == row, 'key to row %d' % row,
                                seconds=20)
            values[row] = s['menu']['value']
            check(values[row] != -1, 'row %d has a value' % row)
        self.key('BackSpace')       # back to the section list, Graphics still shown
        rows = [(0, 160), (2, 315), (1, 230), (0, 160)]
        for row, y in rows:
            before = self.state()['menu']
            self.click(480, y)
            after = self.wait_state(lambda s: s['menu']['in_page'] and s['menu']['row'] == row and
                                    s['menu']['value'] != values[row],
                                    'a click on row %d selects it and changes it' % row, seconds=20)
            menu = after['menu']
            print('clicked row %d (from row %d): value %s -> %d' % (row, before['row'], values.get(row, '?'),
                                                                      menu['value']), flush=True)
            values[row] = menu['value']
        self.x(['mousemove', '--window', self.window, '4', '4'])  # off the menu: hover changes nothing
        self.presented()
        self.shot('02a_graphics_clicked.png')

    def ram(self):
        reply = self.call({'cmd': 'read_ram', 'addr': 0, 'len': 2048})
        assert reply.get('ok'), reply
        return reply

    def shot(self, name, until=None, seconds=60):
        """A screenshot of what the window presents. With until, shots are taken again (bounded)
        until until(width, height) holds: a key's effect on the window reaches the program by
        the X server, which the control port does not wait for."""
        path = os.path.join(self.work, name)
        deadline = time.time() + seconds
        while True:
            time.sleep(0.3)  # a few presented frames
            reply = self.call({'cmd': 'screenshot', 'layer': 'ui', 'path': path})
            check(reply.get('ok'), 'screenshot %s refused: %r' % (name, reply))
            width, height, rows = read_png(path)
            if until is None or until(width, height) or time.time() > deadline:
                break
        print('shot %s: %dx%d, %d colours, mean level %.1f' % (name, width, height, len(colours(rows[::8])),
                                                               mean_level(rows)), flush=True)
        return width, height, rows


def ram_bytes(reply):
    for key in ('bytes', 'data', 'hex'):
        if key in reply:
            value = reply[key]
            return bytes(value) if isinstance(value, list) else bytes.fromhex(value)
    raise RuntimeError('read_ram reply without bytes: %r' % reply)


def main():
    work = work_folder(WORK_PARENT, 'overlay_walk_')
    if not work:
        return 77
    name = 'walk%d' % os.getpid()
    rom = os.path.join(work, name + '.nes')
    shutil.copyfile(CARTRIDGE, rom)
    config = os.path.join(work, 'config.ini')
    with open(config, 'w') as f:
        f.write('[Display]\nWindowScale = 3\n[Launcher]\nSkipLauncher = 1\n[Rewind]\nEnabled = 1\nDepth = 100\n'
                'Interval = 4\n')
    slot1 = os.path.join(SAVES, name + '.slot01.cycstate')
    walk = Walk(PROGRAM, work)
    try:
        walk.start_x()
        walk.start_program(rom, config)
        # Play 5 s with input.
        walk.hold(['Right'], 2.5)
        walk.hold(['z', 'Left'], 2.5)
        game_w, game_h, game_rows = walk.shot('01_game.png')

        # Escape opens the pause menu: the game dimmed behind two panes.
        walk.key('Escape')
        s = walk.wait_state(lambda s: s['menu_open'], 'Escape opens the pause menu')
        _, _, menu_rows = walk.shot('02_pause_menu.png')
        check(mean_level(menu_rows) < mean_level(game_rows), 'the game behind the menu is dimmed')

        # A click on each row of Graphics acts once, the first click on a row included (the
        # pointer arrives from another row and presses at once, as a hand does).
        walk.click_graphics_rows()
        walk.key('BackSpace')       # back to the section list (Graphics)

        # Controls names the shortcuts' bindings in the launcher's words ("r1", "select + l3").
        walk.key('Down', 3)         # Controls
        walk.key('Return')
        labels = []
        for row in range(9):        # where to change them, the two players' folders, the shortcuts
            s = walk.wait_state(lambda s: s['menu']['section'] == 4 and s['menu']['in_page'] and
                                s['menu']['row'] == row, 'Controls row %d' % row, seconds=20)
            labels.append(s['menu']['label'])
            walk.key('Down')
        print('Controls: %s' % labels, flush=True)
        check('Menu: Escape / r1' in labels, 'the menu shortcut reads "Escape / r1" (%s)' % labels)
        check('Save-state menu: F7 / select + l3' in labels, 'a chord reads "select + l3" (%s)' % labels)
        check(not any(word in label for label in labels for word in ('LEFTSTICK', 'BACK', 'ESCAPE', 'RB')),
              'no row spells a binding in capitals (%s)' % labels)
        walk.key('BackSpace')       # the section list (Controls)
        walk.key('Up', 4)           # Display
        walk.wait_state(lambda s: s['menu'] == dict(s['menu'], section=0, in_page=False), 'Up selects Display')

        # Display > Window scale down to two and one times the picture: the menu is laid out
        # for 512x480 and 256x240 (every section row, header, hint and Resume in the window).
        walk.key('Return')          # enter Display (the first section)
        walk.key('Down')            # Fullscreen -> Window scale
        walk.key('Left')            # scale 3 -> 2
        walk.shot('03a_pause_menu_2x.png', until=lambda w, h: (w, h) == (512, 480))
        walk.key('Left')            # scale 2 -> 1
        w1, h1, rows_1x = walk.shot('03b_pause_menu_1x.png', until=lambda w, h: (w, h) == (256, 240))
        check((w1, h1) == (256, 240), 'window scale 1 gives a 256x240 window (%dx%d)' % (w1, h1))
        walk.key('BackSpace')       # the section list at 1x: all five sections whole
        walk.wait_state(lambda s: not s['menu']['in_page'], 'Backspace shows the section list at 1x')
        walk.shot('03c_sections_1x.png')
        walk.key('Return')          # Display again
        walk.key('Down')            # Window scale
        walk.wait_state(lambda s: s['menu']['in_page'] and s['menu']['row'] == 1, 'Display > Window scale at 1x')

        # Display > Window scale up grows the window.
        walk.key('Right', 3)        # scale 1 -> 4
        grown_w, grown_h, _ = walk.shot('03_window_scale.png', until=lambda w, h: w > game_w and h > game_h)
        check(grown_w > game_w and grown_h > game_h,
              'window scale up grows the window (%dx%d -> %dx%d)' % (game_w, game_h, grown_w, grown_h))

        # System > Save states opens the browser with twelve empty slots.
        walk.key('BackSpace')       # back to the section list
        walk.key('Down', 3)         # Display, Graphics, Audio, System
        walk.key('Return')          # System: Resume, Quit, Save states, Rewind
        walk.key('Down', 2)
        walk.key('Return')
        s = walk.wait_state(lambda s: s['state_panel'] == 'states', 'System > Save states opens the browser')
        walk.shot('04_browser_empty.png')

        # S saves slot 1; its thumbnail shows the game.
        walk.key('s')
        s = walk.wait_state(lambda s: os.path.exists(slot1), 'S writes slot 1')
        saved_ram = ram_bytes(walk.ram())
        walk.shot('05_browser_saved.png')
        walk.key('Escape')
        walk.wait_state(lambda s: s['state_panel'] == 'closed' and not s['menu_open'], 'Escape closes the browser')

        # Play on with other input, then F7 and Return load slot 1 (paused so no frame runs after).
        walk.hold(['x', 'Up'], 2.0)
        check(ram_bytes(walk.ram()) != saved_ram, 'the RAM changed while playing on')
        walk.call({'cmd': 'pause'})
        walk.key('F7')
        walk.wait_state(lambda s: s['state_panel'] == 'states', 'F7 opens the slots page')
        walk.key('Return')
        walk.wait_state(lambda s: s['state_panel'] == 'closed', 'Return loads slot 1 and closes the browser')
        check(ram_bytes(walk.ram()) == saved_ram, 'the 2 KB of RAM after loading slot 1 equal those at the save')
        walk.call({'cmd': 'resume'})

        # Play 4 s; F8 opens Rewind with five thumbnails and the age of the moment.
        walk.hold(['Right'], 4.0)
        walk.call({'cmd': 'pause'})
        walk.key('F8')
        before = walk.wait_state(lambda s: s['state_panel'] == 'rewind' and s['rewind_count'] > 20,
                                 'F8 opens Rewind with history')
        walk.key('Left', 10)
        chosen = walk.wait_state(lambda s: s['rewind_frame'] <= before['rewind_frame'] - 40,
                                 'Left ten times moves ten entries back')
        walk.shot('06_rewind.png')  # five thumbnails around the chosen moment
        walk.key('Return')
        after = walk.wait_state(lambda s: s['state_panel'] == 'closed', 'Return resumes and closes Rewind')
        check(after['rewind_count'] < before['rewind_count'], 'resuming drops the newer history entries')
        back = before['frame'] - after['frame']
        check(36 <= back <= 48, 'the frame counter is back by about 40 (%d)' % back)
        check(after['frame'] == chosen['rewind_frame'], 'the frame is the chosen moment')
        walk.call({'cmd': 'resume'})

        # Quit twice within 3 s leaves; the new scale is in config.ini.
        walk.key('Escape')
        walk.wait_state(lambda s: s['menu_open'], 'Escape opens the menu again')
        walk.key('Return')          # the section kept: System
        walk.key('Down')            # Resume -> Quit
        walk.keys_at_once(['Return', 'Return'])  # the second within 3 s of the first
        try:
            code = walk.program.wait(120)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, 'Quit twice exits 0 (%r)' % code)
        text = open(config).read()
        check('WindowScale = 4' in text, 'config.ini holds the new scale')
        out = open(walk.out_path, 'rb').read().decode(errors='replace')
        ui_at, states_at = out.find('[rez ui]'), out.find('[rez states]')
        check(ui_at >= 0 and states_at > ui_at, 'the [rez ui] line comes before the [rez states] lines')
        print(''.join(line + '\n' for line in out.splitlines() if line.startswith('[rez ')), flush=True)

        # From outside: the slot files.
        state = open(slot1, 'rb').read()
        thumb = open(slot1 + '.thumb', 'rb').read()
        print('slot 1: state file %d bytes, thumbnail %d bytes' % (len(state), len(thumb)), flush=True)
        check(len(thumb) == 20 + THUMB_W * THUMB_H * 4, 'the thumbnail has 82,964 bytes (%d)' % len(thumb))
        check(thumb[:20] == hashlib.sha1(state).digest(), "the thumbnail's digest is the state file's SHA-1")
        rows = []
        for y in range(THUMB_H):
            row = bytearray()
            for x in range(THUMB_W):
                b, g, r, a = thumb[20 + (y * THUMB_W + x) * 4:24 + (y * THUMB_W + x) * 4]
                row += bytes((r, g, b))
            rows.append(bytes(row))
        write_png(os.path.join(work, '07_slot01_thumb.png'), THUMB_W, THUMB_H, rows)
        inside = colours(rows, 40, 0, 150, THUMB_H)
        check(len(inside) >= 2, 'the thumbnail shows a picture (%d colours)' % len(inside))
        check(rows[50][:3] == bytes((0x11, 0x17, 0x22)), 'the thumbnail keeps its background beside the picture')

        # Once more at one time the picture (256x240): the save-state browser shows whole slots
        # with their labels and times and a whole row of buttons, and no scroll bar of its own;
        # Rewind shows its moments and buttons.
        with open(config, 'w') as f:
            f.write('[Display]\nWindowScale = 1\n[Launcher]\nSkipLauncher = 1\n[Rewind]\nEnabled = 1\n'
                    'Depth = 100\nInterval = 4\n')
        walk.start_program(rom, config)
        walk.hold(['Right'], 1.0)
        walk.key('F7')
        walk.wait_state(lambda s: s['state_panel'] == 'states', 'F7 opens the slots page at 1x')
        w1, h1, _ = walk.shot('08_browser_1x.png')
        check((w1, h1) == (256, 240), 'the second run has a 256x240 window (%dx%d)' % (w1, h1))
        walk.key('Escape')
        walk.wait_state(lambda s: s['state_panel'] == 'closed', 'Escape closes the browser at 1x')
        walk.hold(['Left'], 1.0)
        walk.call({'cmd': 'pause'})
        walk.key('F8')
        walk.wait_state(lambda s: s['state_panel'] == 'rewind', 'F8 opens Rewind at 1x')
        walk.shot('09_rewind_1x.png')
        walk.key('Escape')
        walk.call({'cmd': 'resume'})
    except Exception as error:  # a broken walk is a failure, with what the program said
        stopped(walk, error)
    finally:
        walk.stop()
        for suffix in ('', '.thumb'):
            for i in range(1, 13):
                path = os.path.join(SAVES, '%s.slot%02d.cycstate%s' % (name, i, suffix))
                if os.path.exists(path):
                    os.remove(path)
    return finish(work)


if __name__ == '__main__':
    sys.exit(main())
