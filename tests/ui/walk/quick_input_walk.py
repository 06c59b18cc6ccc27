#!/usr/bin/env python3
"""Quick key presses and clicks in the real program (zorvan4 on the stand-in cartridge), on a
virtual X screen the test starts (Xvfb with its frame buffer in a file), with real X input
(xdotool), as a person gives it: a key pressed and released at once, a click whose press and
release are 5 ms apart.

launcher: the launcher with nobody touching it rests: over 10 seconds it takes a small share
of a core (it drew sixty frames a second before). Then, on the resting launcher: a 5 ms click
on "Browse For ROM" opens the built-in browser, a 5 ms click puts the cursor into its path
field, the stand-in's path is typed with one letter too many, one quick BackSpace (press and
release in one X request) takes it back, a 5 ms click on "Use" chooses the file; NETPLAY's
Player Name dialog takes a typed name, ten BackSpace taps at twelve a second take ten letters
of it back, and a 5 ms click on Save saves it, and the Host Lobby and Join Direct dialogs of
the LAN page open (in Host Lobby, quick BackSpace taps empty the Port field and the greyed
Create Lobby says why, for an empty port and for one out of range); each dialog's title bar has the launcher's colour, not
Dear ImGui's blue. The window is closed (SIGTERM: the window's quit), the remembered
cartridge (rom.cfg) is the stand-in and the settings hold the name. The screens are kept as
pictures.

game: the game window without the launcher; a quick Escape (press and release in one X
request) opens the in-game menu and another closes it, three times over; a 5 ms click on
Resume closes it; a quick F7 opens the save-state browser, whose title bar and buttons have
the launcher's colours, and after a quick Escape a quick F8 the rewind history, whose title
bar has them too. The control port reports the menu's and the browser's state.

verdict: the program's launcher on the image the program was translated from (the game
fixture program on its fixture image) shows "ROM verified" in green.

Usage: quick_input_walk.py launcher|game|verdict PROGRAM CARTRIDGE WORK_FOLDER
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from x_screen import check, failures, screen_png, start_xvfb, stop_xvfb  # noqa: E402

MODE = sys.argv[1]
PROGRAM, CARTRIDGE, WORK = (os.path.abspath(a) for a in sys.argv[2:5])
IDLE_SECONDS = 10
IDLE_SHARE_MAX = 0.20  # of one core; the launcher drew flat out before (60-78 % under Xvfb)
# Dear ImGui's own dark style: the blue of an active title bar (0.16, 0.29, 0.48).
IMGUI_BLUE_TITLE = (41, 74, 122)


def pixels(rows, box, test):
    """Pixels of the box (x0, y0, x1, y1) of an RGB picture that pass test((r, g, b))."""
    x0, y0, x1, y1 = box
    n = 0
    for y in range(y0, y1):
        row = rows[y]
        for x in range(x0, x1):
            if test(tuple(row[x * 3:x * 3 + 3])):
                n += 1
    return n


def near(colour, want, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, want))


def title_colours(rows, origin, title_box):
    """Pixels of the theme's red in the box (x0, y0, x1, y1, window coordinates) where a
    dialog's title bar lies, and of Dear ImGui's title blue anywhere on the screen."""
    ox, oy = origin
    x0, y0, x1, y1 = title_box
    red = pixels(rows, (ox + x0, oy + y0, ox + x1, oy + y1), lambda p: p[0] > p[1] + 60 and p[0] > p[2] + 60)
    blue = pixels(rows, (0, 0, len(rows[0]) // 3, len(rows)), lambda p: near(p, IMGUI_BLUE_TITLE))
    return red, blue


def titled(origin, title_box):
    """A shot_when test: a title bar, in either look, fills the box."""
    ox, oy = origin
    x0, y0, x1, y1 = title_box
    box = (ox + x0, oy + y0, ox + x1, oy + y1)
    return lambda rows: pixels(rows, box, lambda p: (p[0] > p[1] + 60 and p[0] > p[2] + 60) or
                               near(p, IMGUI_BLUE_TITLE)) > 2000


def in_theme(rows, origin, title_box, name):
    """A dialog's title bar in the launcher's theme: the theme's red bar in its box and none of
    Dear ImGui's blue on the screen."""
    red, blue = title_colours(rows, origin, title_box)
    return check(blue == 0 and red > 2000, 'the %s title bar is not in the theme (%d blue, %d red pixels)'
                 % (name, blue, red))


def cpu_seconds(pid):
    """User and system time of the process (all its threads) in seconds."""
    fields = open('/proc/%d/stat' % pid).read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


class Screen:
    def __init__(self):
        self.fb = os.path.join(WORK, 'fb')
        os.makedirs(self.fb)
        # Without auto-repeat: a key is down exactly as long as xdotool holds it.
        self.xvfb, self.display = start_xvfb(fbdir=self.fb, no_repeat=True)
        if not self.display:
            raise RuntimeError('Xvfb reported no display')

    def env(self, **extra):
        env = dict(os.environ, DISPLAY=self.display, SDL_AUDIODRIVER='dummy', PELNOR_REPLAY_RECORD='0')
        env.pop('ZOD_SCRIPT', None)  # only a script the walk names itself
        env.update(extra)
        return env

    def x(self, *args):
        return subprocess.run(['xdotool'] + list(args), env=self.env(), capture_output=True, timeout=60).stdout.decode()

    def window_of(self, pid, deadline_s=120):
        deadline = time.time() + deadline_s
        while time.time() < deadline:
            found = self.x('search', '--onlyvisible', '--pid', str(pid)).split()
            if found:
                return found[0]
            time.sleep(0.2)
        return None

    def steady(self, seconds=0.6, bound=60):
        """Waits until the screen has not changed for the given time (bounded)."""
        screen = os.path.join(self.fb, 'Xvfb_screen0')
        last, since = None, time.time()
        deadline = time.time() + bound
        while time.time() < deadline:
            now = open(screen, 'rb').read()
            if now != last:
                last, since = now, time.time()
            elif time.time() - since >= seconds:
                return True
            time.sleep(0.1)
        return False

    def shot(self, name):
        """The whole screen once it is steady, as a PNG; returns its RGB rows."""
        self.steady()
        path = os.path.join(WORK, name + '.png')
        rows = screen_png(os.path.join(self.fb, 'Xvfb_screen0'), path)[2]
        print('shot: ' + path, flush=True)
        return rows

    def shot_when(self, name, ready, bound=60):
        """The whole screen as a PNG once ready(rgb rows) holds (checked about five times a
        second, at most for the bound) and the screen then settled (a dialog sizes itself over
        its first frames; at most 3 s, as the online pages' buttons glow all the time); returns
        its RGB rows, the last ones seen when the bound passed."""
        path = os.path.join(WORK, name + '.png')
        deadline = time.time() + bound
        while True:
            rows = screen_png(os.path.join(self.fb, 'Xvfb_screen0'), path)[2]
            if ready(rows):
                self.steady(bound=3)
                rows = screen_png(os.path.join(self.fb, 'Xvfb_screen0'), path)[2]
                if ready(rows):
                    break
            if time.time() > deadline:
                break
            time.sleep(0.2)
        print('shot: ' + path, flush=True)
        return rows

    def origin(self, window):
        """The window's top left corner on the screen."""
        out = self.x('getwindowgeometry', window)
        position = out.split('Position:')[1].split()[0]
        x, y = position.split(',')
        return int(x), int(y)

    def click(self, window, x, y):
        """A left click 5 ms long at window coordinates (x, y)."""
        self.x('mousemove', '--window', window, str(x), str(y))
        time.sleep(0.2)  # the pointer's arrival is a frame of its own, as with a hand
        self.x('mousedown', '1', 'sleep', '0.005', 'mouseup', '1')

    def click_until_changed(self, window, x, y, tries=3):
        """A navigation click whose effect the walk does not test: clicked again (at most
        tries times) while the screen stays as it was."""
        screen = os.path.join(self.fb, 'Xvfb_screen0')
        self.x('mousemove', '--window', window, str(x), str(y))
        self.steady()  # the pointer's hover drawn
        before = open(screen, 'rb').read()
        for _ in range(tries):
            self.x('mousedown', '1', 'sleep', '0.005', 'mouseup', '1')
            self.steady()
            if open(screen, 'rb').read() != before:
                return True
        return False

    def quick_key(self, name):
        """Press and release in one xdotool run (XTEST, to the focused window): both reach the
        window within one frame."""
        self.x('keydown', name, 'keyup', name)

    def close(self):
        stop_xvfb(self.xvfb)


def end_program(program, log):
    """Ends the program when it still runs; after a failure its output's end is shown."""
    if program.poll() is None:
        program.kill()
        program.wait()
    log.close()
    if failures:
        print(open(os.path.join(WORK, 'program.out'), 'rb').read().decode(errors='replace')[-4000:])


def launcher_walk(screen):
    home = os.path.join(WORK, 'home')
    os.makedirs(home)
    rom = os.path.join(home, 'standin.nes')
    shutil.copyfile(CARTRIDGE, rom)
    # No desktop dialog programs on PATH: "Browse For ROM" opens the built-in browser.
    empty_bin = os.path.join(WORK, 'bin')
    os.makedirs(empty_bin)
    env = screen.env(HOME=home, PATH=empty_bin)
    env.pop('PELNOR_NO_LAUNCHER', None)
    log = open(os.path.join(WORK, 'program.out'), 'wb')
    program = subprocess.Popen([PROGRAM, '--config', os.path.join(home, 'config.ini')], cwd=home, env=env,
                               stdout=log, stderr=subprocess.STDOUT)
    try:
        window = screen.window_of(program.pid)
        if not check(window, 'the launcher window never appeared'):
            return
        screen.x('windowfocus', '--sync', window)
        screen.shot_when('launcher_1_first_start', lambda rows: any(any(row) for row in rows))
        # Resting: nothing happens for the measured time.
        time.sleep(1.0)
        before, t0 = cpu_seconds(program.pid), time.time()
        time.sleep(IDLE_SECONDS)
        share = (cpu_seconds(program.pid) - before) / (time.time() - t0)
        print('idle launcher: %.1f %% of a core over %d s' % (100 * share, IDLE_SECONDS), flush=True)
        check(share < IDLE_SHARE_MAX, 'the idle launcher took %.0f %% of a core' % (100 * share))
        # The resting launcher takes a 5 ms click on "Browse For ROM (built-in)" (no desktop
        # dialog program on PATH): the built-in browser.
        screen.click(window, 222, 607)
        screen.shot('launcher_2_browser')
        screen.click(window, 569, 633)  # its path field
        screen.x('type', '--delay', '30', rom + 'x')
        typed = screen.shot('launcher_3_typed')
        screen.quick_key('BackSpace')
        if not check(screen.shot_when('launcher_4_backspace', lambda rows: rows != typed, bound=20) != typed,
                     'a quick BackSpace was lost (the typed path is unchanged)'):
            return  # the rest of the walk clicks where the browser no longer is
        screen.click(window, 302, 689)  # "Use selected file"
        screen.shot('launcher_5_chosen')
        # A dialog in the launcher's look: NETPLAY, then the player-name button opens "Player
        # Name"; its title bar has the theme's colour, not Dear ImGui's blue.
        screen.click_until_changed(window, 768, 811)
        screen.click_until_changed(window, 868, 41)
        origin = screen.origin(window)
        rows = screen.shot_when('launcher_6_player_name_dialog', titled(origin, (360, 300, 740, 336)))
        in_theme(rows, origin, (360, 300, 740, 336), 'Player Name')
        # A name typed and saved with 5 ms clicks; on the LAN page the Host Lobby and Join
        # Direct dialogs (their title bars in the dialog's middle, 230-300 px down the window).
        screen.click(window, 537, 495)  # the name field
        screen.x('type', '--delay', '30', 'WalkerABCDEFGHIJ')
        screen.steady()
        # Ten BackSpace taps as a hand gives them, about twelve a second (40 ms down, 43 ms up):
        # each one takes a letter, also when a frame sees one tap's release and the next one's
        # press together.
        screen.x('key', '--delay', '83', *(['BackSpace'] * 10))
        screen.steady()
        screen.click(window, 573, 538)  # "Save"
        untitled = lambda box: lambda rows: not titled(origin, box)(rows)  # noqa: E731
        screen.shot_when('launcher_6_name_saved', untitled((360, 300, 740, 336)))
        screen.click(window, 300, 230)  # "LAN / Direct IP": the red Host Lobby button appears
        ox, oy = origin
        footer = (ox + 30, oy + 795, ox + 190, oy + 830)
        screen.shot_when('launcher_7_lan_page',
                         lambda rows: pixels(rows, footer, lambda p: p[0] > p[1] + 60 and p[0] > p[2] + 60) > 1000)
        screen.click(window, 108, 811)  # "Host Lobby"
        box = (400, 230, 740, 300)
        rows = screen.shot_when('launcher_7_host_lobby_dialog', titled(origin, box))
        in_theme(rows, origin, box, 'Host Lobby')
        # The Port field ("7777") empties with quick BackSpace taps; the greyed Create Lobby
        # then says why in the line under it, and says it again for a port out of range.
        port_box = (ox + 626, oy + 464, ox + 736, oy + 490)
        why_box = (ox + 300, oy + 612, ox + 800, oy + 640)
        light = lambda p: p[0] > 150 and p[1] > 150 and p[2] > 150  # noqa: E731
        check(pixels(rows, port_box, light) > 60, 'the Port field does not show 7777')
        screen.click(window, 680, 477)
        screen.steady()
        screen.x('key', '--delay', '83', 'End', *(['BackSpace'] * 6))
        screen.x('mousemove', '--window', window, '900', '700')  # the pointer off the field
        emptied = screen.shot('launcher_7_port_emptied')
        check(pixels(emptied, port_box, light) < 40, 'the Port field could not be emptied')
        said = pixels(emptied, why_box, lambda p: max(p) > 110)
        check(said > 150, 'the greyed Create Lobby does not say why (%d pixels of text under it)' % said)
        screen.x('type', '--delay', '30', '70000')
        wide = screen.shot_when('launcher_7_port_out_of_range', lambda rows: rows != emptied, bound=20)
        check(pixels(wide, why_box, lambda p: max(p) > 110) > 150 and wide != emptied,
              'a port out of range does not say why Create Lobby is greyed')
        screen.x('key', '--delay', '83', *(['BackSpace'] * 5))
        screen.x('type', '--delay', '30', '7777')
        screen.shot('launcher_7_port_again')
        screen.click(window, 373, 597)  # its "Cancel"
        screen.shot_when('launcher_7_host_lobby_closed', untitled(box))
        screen.click(window, 971, 811)  # "Join Direct"
        rows = screen.shot_when('launcher_8_join_direct_dialog', titled(origin, box))
        in_theme(rows, origin, box, 'Join Direct')
        screen.click(window, 348, 578)  # its "Cancel"
        screen.shot_when('launcher_8_join_direct_closed', untitled(box))
        program.send_signal(signal.SIGTERM)  # the window's quit: the launcher closes and saves
        try:
            code = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, 'the launcher did not close well: %r' % code)
        settings = open(os.path.join(home, 'config.ini')).read()
        check('PlayerName = Walker\n' in settings, 'the typed player name was not saved:\n' + settings)
        remembered_path = os.path.join(home, 'rom.cfg')
        remembered = open(remembered_path).read().strip() if os.path.exists(remembered_path) else ''
        check(remembered == rom, 'rom.cfg holds %r, not the stand-in (BackSpace or a click was lost)' % remembered)
    finally:
        end_program(program, log)


def game_walk(screen):
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        port = s.getsockname()[1]
    env = screen.env(PELNOR_NO_LAUNCHER='1')
    log = open(os.path.join(WORK, 'program.out'), 'wb')
    program = subprocess.Popen([PROGRAM, CARTRIDGE, '--config', os.path.join(WORK, 'config.ini'), '--tcp', str(port)],
                               cwd=WORK, env=env, stdout=log, stderr=subprocess.STDOUT)
    client = None
    try:
        deadline = time.time() + 120
        while time.time() < deadline and program.poll() is None and not client:
            try:
                client = socket.create_connection(('127.0.0.1', port), timeout=1)
            except OSError:
                time.sleep(0.1)
        if not check(client, 'the control port never answered'):
            return
        client.settimeout(60)
        reader = client.makefile('rb')
        ids = [0]

        def state():
            ids[0] += 1
            client.sendall((json.dumps({'id': ids[0], 'cmd': 'state'}) + '\n').encode())
            return json.loads(reader.readline())

        window = screen.window_of(program.pid)
        if not check(window, 'the game window never appeared'):
            return
        screen.x('windowfocus', '--sync', window)

        def menu_becomes(open_, bound=10):
            deadline = time.time() + bound
            while time.time() < deadline:
                if state().get('menu_open') == open_:
                    return True
                time.sleep(0.05)
            return False
        check(menu_becomes(False), 'the menu is open at the start')
        for round_ in range(3):
            screen.quick_key('Escape')
            if not check(menu_becomes(True), 'round %d: a quick Escape did not open the menu' % round_):
                break
            if round_ == 0:
                screen.shot('game_menu_open')
            screen.quick_key('Escape')
            if not check(menu_becomes(False), 'round %d: a quick Escape did not close the menu' % round_):
                break
        # A 5 ms click on the menu's Resume button (the 768 x 720 window at three times the
        # picture) closes it.
        screen.quick_key('Escape')
        check(menu_becomes(True), 'a quick Escape did not open the menu for the click')
        screen.steady()
        screen.click(window, 665, 659)
        check(menu_becomes(False), 'a 5 ms click on Resume did not close the menu')
        # The save-state browser (a quick F7) in the launcher's look: no Dear ImGui blue in its
        # title bar or buttons.
        screen.quick_key('F7')
        deadline = time.time() + 10
        while time.time() < deadline and state().get('state_panel') != 'states':
            time.sleep(0.05)
        check(state().get('state_panel') == 'states', 'a quick F7 did not open the save-state browser')
        rows = screen.shot('game_save_states')
        blue = pixels(rows, (0, 0, len(rows[0]) // 3, len(rows)), lambda p: near(p, IMGUI_BLUE_TITLE, 10))
        check(blue < 50, 'the save-state browser shows Dear ImGui blue (%d pixels)' % blue)
        # The rewind history (a quick Escape closes the browser, a quick F8 opens the history)
        # in the same look: its title bar in the theme's red.
        screen.quick_key('Escape')
        deadline = time.time() + 10
        while time.time() < deadline and state().get('state_panel') != 'closed':
            time.sleep(0.05)
        screen.quick_key('F8')
        deadline = time.time() + 10
        while time.time() < deadline and state().get('state_panel') != 'rewind':
            time.sleep(0.05)
        check(state().get('state_panel') == 'rewind', 'a quick F8 did not open the rewind history')
        origin = screen.origin(window)
        rows = screen.shot_when('game_rewind', titled(origin, (40, 20, 720, 60)))
        in_theme(rows, origin, (40, 20, 720, 60), 'Rewind')
    finally:
        if client:
            client.close()
        end_program(program, log)


def verdict_walk(screen):
    """The program's launcher on the image it was translated from: the verdict headline reads
    "ROM verified" in the theme's green (not "ROM not verified" in its warning yellow)."""
    home = os.path.join(WORK, 'home')
    os.makedirs(home)
    rom = os.path.join(home, os.path.basename(CARTRIDGE))
    shutil.copyfile(CARTRIDGE, rom)
    shot = os.path.join(WORK, 'verdict.png')
    env = screen.env(HOME=home, ZOD_SCRIPT='wait:20;shot:%s;quit' % shot)
    env.pop('PELNOR_NO_LAUNCHER', None)
    with open(os.path.join(WORK, 'program.out'), 'wb') as log:
        program = subprocess.Popen([PROGRAM, rom, '--config', os.path.join(home, 'config.ini')], cwd=home, env=env,
                                   stdout=log, stderr=subprocess.STDOUT)
        try:
            code = program.wait(timeout=120)
        except subprocess.TimeoutExpired:
            code = None
        end_program(program, log)
    if not check(code == 0 and os.path.exists(shot), 'no launcher picture (exit %r)' % code):
        return
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
    from png_read import png_read
    width, height, channels, rows = png_read(shot)
    rgb = [bytes(b for i, b in enumerate(row) if i % channels < 3) for row in rows]
    box = (120, 462, 330, 490)  # the headline under the picture, in the 1100 x 880 layout
    green = pixels(rgb, box, lambda p: p[1] > 150 and p[1] > p[0] + 60 and p[1] > p[2] + 20)
    yellow = pixels(rgb, box, lambda p: p[0] > 180 and p[1] > 130 and p[2] < 100)
    print('verdict headline: %d green, %d yellow pixels' % (green, yellow), flush=True)
    check(green > 100 and yellow < 20, 'the headline is not the green "ROM verified" (%d green, %d yellow pixels)'
          % (green, yellow))


def main():
    for tool in ('Xvfb', 'xdotool'):
        if not shutil.which(tool):
            print('skipped: %s is missing' % tool)
            return 77
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    screen = Screen()
    try:
        {'launcher': launcher_walk, 'game': game_walk, 'verdict': verdict_walk}[MODE](screen)
    finally:
        screen.close()
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
