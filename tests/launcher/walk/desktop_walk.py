#!/usr/bin/env python3
"""The launcher with the desktop's dialogs and fonts, in the real program (zorvan4) on a
virtual X screen of its own (Xvfb, its frame buffer in a file).

dialog: "Browse For ROM" through Debian's real zenity found on PATH. The test waits for
zenity's window, takes a picture of the whole screen (the dialog over the launcher), types the
stand-in's path into the dialog (xdotool: Ctrl+L, the path, Return) and checks that the
launcher took the file: the remembered ROM (rom.cfg) is the stand-in.

text: the stand-in under a Japanese name ("ゲーム.nes") and a player name typed with emoji
("Zorvan 🎮✨", one text event): the shots show the name in the game panel's File row and the
emoji in colour on the player-name button of the netplay view.

Usage: desktop_walk.py dialog|text PROGRAM CARTRIDGE WORK_FOLDER
Exits 77 (skipped) when Xvfb, xdotool or zenity is missing.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from png_read import png_read  # noqa: E402
from xwd_png import xwd_png  # noqa: E402

MODE = sys.argv[1]
PROGRAM, CARTRIDGE, WORK = (os.path.abspath(a) for a in sys.argv[2:5])
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print('FAIL: ' + text, flush=True)
    return condition


def main():
    for tool in ('Xvfb', 'xdotool', 'zenity'):
        if not shutil.which(tool):
            print('skipped: %s is missing' % tool)
            return 77
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    home = os.path.join(WORK, 'home')
    fb = os.path.join(WORK, 'fb')
    os.makedirs(home)
    os.makedirs(fb)
    rom = os.path.join(home, 'standin.nes')
    shutil.copyfile(CARTRIDGE, rom)

    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1280x1024x24', '-fbdir', fb,
                             '-nolisten', 'tcp'], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b''
    deadline = time.time() + 20
    while time.time() < deadline and not number.endswith(b'\n'):
        part = os.read(read_end, 16)
        if not part:
            break
        number += part
    os.close(read_end)
    program = None
    try:
        check(number.strip() != b'', 'Xvfb reported no display')
        if failures:
            return 1
        display = ':' + number.decode().strip()
        after = os.path.join(WORK, 'after_dialog.png')
        # Click "Browse For ROM" (the 1100 x 880 layout); the script goes on when the dialog ends.
        script = 'wait:10;click:223,555;wait:10;shot:%s;quit' % after
        env = dict(os.environ, DISPLAY=display, HOME=home, SDL_AUDIODRIVER='dummy', ZOD_SCRIPT=script,
                   VOREL_UI_DESKTOP_DIALOGS='1', PELNOR_REPLAY_RECORD='0', PATH='/usr/bin:/bin',
                   NO_AT_BRIDGE='1', GTK_A11Y='none')
        env.pop('PELNOR_NO_LAUNCHER', None)
        log = open(os.path.join(WORK, 'program.out'), 'wb')
        program = subprocess.Popen([PROGRAM, '--config', os.path.join(home, 'config.ini')], cwd=home, env=env,
                                   stdout=log, stderr=subprocess.STDOUT)
        xenv = dict(os.environ, DISPLAY=display)

        def xdotool(*args):
            return subprocess.run(['xdotool'] + list(args), env=xenv, capture_output=True, timeout=30)
        # zenity's window, named by the launcher's title (bounded wait).
        window = b''
        deadline = time.time() + 120
        while time.time() < deadline and not window and program.poll() is None:
            window = xdotool('search', '--onlyvisible', '--name', '^Select ROM$').stdout.split(b'\n')[0]
            if not window:
                time.sleep(0.5)
        if not check(window != b'', 'no desktop dialog titled "Select ROM" appeared'):
            return 1
        # The dialog drawn: the screen stops changing (bounded).
        screen = os.path.join(fb, 'Xvfb_screen0')
        last, steady = None, 0
        deadline = time.time() + 60
        while time.time() < deadline and steady < 3:
            time.sleep(0.5)
            now = open(screen, 'rb').read()
            steady = steady + 1 if now == last else 0
            last = now
        shot = os.path.join(WORK, 'desktop_dialog.png')
        width, height, rows = xwd_png(screen, shot)
        print('screen with the dialog: %s (%dx%d)' % (shot, width, height))
        geometry = xdotool('getwindowgeometry', window.decode()).stdout.decode()
        print(geometry.strip())
        # Type the path the way a person does in the GTK file chooser.
        xdotool('windowfocus', '--sync', window.decode())
        xdotool('key', '--window', window.decode(), 'ctrl+l')
        time.sleep(1)
        xdotool('type', '--window', window.decode(), '--delay', '20', rom)
        time.sleep(1)
        xdotool('key', '--window', window.decode(), 'Return')
        try:
            code = program.wait(timeout=120)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, 'the program did not end well: %r' % code)
        out = open(os.path.join(WORK, 'program.out'), 'rb').read().decode(errors='replace')
        check('[launcher] desktop dialogs: zenity' in out, 'the launcher did not take zenity:\n' + out)
        check(os.path.exists(after), 'no shot after the dialog')
        remembered = open(os.path.join(home, 'rom.cfg')).read().strip() if os.path.exists(
            os.path.join(home, 'rom.cfg')) else ''
        check(remembered == rom, 'rom.cfg holds %r, not the stand-in' % remembered)
        print('launcher after the dialog: %s' % after)
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        xvfb.terminate()
        xvfb.wait()
    return 1 if failures else 0


def count(path, box, test):
    """Pixels of the box (x0, y0, x1, y1) of a shot that pass test((r, g, b))."""
    width, height, channels, rows = png_read(path)
    x0, y0, x1, y1 = box
    n = 0
    for y in range(y0, y1):
        row = rows[y]
        for x in range(x0, x1):
            if test(tuple(row[x * channels:x * channels + 3])):
                n += 1
    return n


def text_walk():
    if not shutil.which('Xvfb'):
        print('skipped: Xvfb is missing')
        return 77
    shutil.rmtree(WORK, ignore_errors=True)
    home = os.path.join(WORK, 'home')
    os.makedirs(home)
    rom = os.path.join(home, '\u30b2\u30fc\u30e0.nes')
    shutil.copyfile(CARTRIDGE, rom)
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b''
    deadline = time.time() + 20
    while time.time() < deadline and not number.endswith(b'\n'):
        part = os.read(read_end, 16)
        if not part:
            break
        number += part
    os.close(read_end)
    try:
        if not check(number.strip() != b'', 'Xvfb reported no display'):
            return 1
        name_shot = os.path.join(WORK, 'japanese_name.png')
        emoji_shot = os.path.join(WORK, 'emoji_name.png')
        # The dashboard; NETPLAY; "Set player name"; the field; the name typed; Save.
        script = ('wait:10;shot:%s;click:768,811;wait:10;click:868,41;wait:5;click:537,496;wait:2;'
                  'text:Zorvan \U0001F3AE\u2728;wait:3;click:573,538;wait:10;shot:%s;quit') % (name_shot, emoji_shot)
        env = dict(os.environ, DISPLAY=':' + number.decode().strip(), HOME=home, SDL_AUDIODRIVER='dummy',
                   ZOD_SCRIPT=script, PELNOR_REPLAY_RECORD='0')
        env.pop('PELNOR_NO_LAUNCHER', None)
        with open(os.path.join(WORK, 'program.out'), 'wb') as log:
            program = subprocess.Popen([PROGRAM, rom, '--config', os.path.join(home, 'config.ini')], cwd=home,
                                       env=env, stdout=log, stderr=subprocess.STDOUT)
            try:
                code = program.wait(timeout=180)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
                code = None
        out = open(os.path.join(WORK, 'program.out'), 'rb').read().decode(errors='replace')
        check(code == 0, 'the program did not end well: %r\n%s' % (code, out))
        check('color emoji backend: freetype' in out, 'no colour emoji renderer:\n' + out)
        if not check(os.path.exists(name_shot) and os.path.exists(emoji_shot), 'shots missing'):
            return 1
        # The File row: the Japanese name drawn (light glyph pixels where "ゲーム" stands),
        # not the missing-glyph boxes alone.
        light = count(name_shot, (130, 490, 215, 516), lambda p: min(p) > 170)
        check(light > 60, 'the File row shows no name (%d light pixels)' % light)
        # The player-name button: the sparkles' yellow and the gamepad's coloured buttons.
        yellow = count(emoji_shot, (815, 24, 940, 58), lambda p: p[0] > 200 and p[1] > 150 and p[2] < 90)
        check(yellow > 15, 'no colour emoji on the name button (%d yellow pixels)' % yellow)
        print('shots: %s %s' % (name_shot, emoji_shot))
    finally:
        xvfb.terminate()
        xvfb.wait()
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main() if MODE == 'dialog' else text_walk())
