#!/usr/bin/env python3
"""The Windows launcher under Wine with the desktop's file dialog and a typed emoji, on the X
display the Wine run was started with.

dialog: "Browse For ROM" opens the Windows file dialog (the common item dialog, Wine's own).
The test waits for the window titled "Select ROM", takes a picture of the whole screen (xwd:
the dialog over the launcher), types the stand-in's Windows path into the dialog's name field
and presses Return, and checks that the launcher took the file: the remembered ROM (rom.cfg)
names the stand-in.

text: a player name typed with an emoji above U+FFFF and a thumbs-up with a skin tone
("Zorvan 😀👍🏽", one text event, which a build with 16-bit characters turns into U+FFFD): the
launcher's own shots show the grinning face in colour, drawn by FreeType, and the thumb in its
skin tone (the font's one picture for the sequence, which HarfBuzz finds; a renderer of first
characters draws it yellow) in the name field as it is typed, the face on the player-name
button of the netplay view, and the name read back from the settings file the program kept
holds the emoji's own UTF-8 bytes.

Usage: launcher_walk_under_wine.py WINE_RUNNER PROGRAM CARTRIDGE WORK_DIR
Exits 77 (skipped) without a display, xdotool or xwd.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from png_read import png_read  # noqa: E402
from x_screen import check, failures, screen_png, write_png  # noqa: E402

WINE, PROGRAM, CARTRIDGE, WORK = (os.path.abspath(a) for a in sys.argv[1:5])


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def program_env(script, **extra):
    env = dict(os.environ, SDL_AUDIODRIVER='dummy', PELNOR_REPLAY_RECORD='0', ZOD_SCRIPT=script, **extra)
    env.pop('PELNOR_NO_LAUNCHER', None)
    return env


def xdotool(*args):
    return subprocess.run(['xdotool'] + list(args), capture_output=True, timeout=30)


def screen_shot(path, window=None, at=(0, 0)):
    """The whole X screen as a PNG (through xwd), with the window's own picture laid over it at
    its place (the root picture of this X server leaves a Wine dialog black); its width,
    height and RGB rows."""
    raw = path + '.xwd'
    subprocess.run(['xwd', '-root', '-silent', '-out', raw], check=True, timeout=30)
    width, height, rows = screen_png(raw, path)
    if window:
        subprocess.run(['xwd', '-id', window, '-silent', '-out', raw], check=True, timeout=30)
        w, h, own = screen_png(raw, path)
        rows = list(rows)
        for y in range(max(0, -at[1]), min(h, height - at[1])):
            x0, x1 = max(0, at[0]), min(width, at[0] + w)
            if x1 > x0:
                line = bytearray(rows[at[1] + y])
                line[x0 * 3:x1 * 3] = own[y][(x0 - at[0]) * 3:(x1 - at[0]) * 3]
                rows[at[1] + y] = bytes(line)
        write_png(path, width, height, rows)
    return width, height, rows


def settings_value(path, section, key):
    """The raw bytes of "key = value" in [section] of the settings file; None when absent."""
    if not os.path.exists(path):
        return None
    current = None
    for line in open(path, 'rb').read().splitlines():
        line = line.strip()
        if line.startswith(b'[') and line.endswith(b']'):
            current = line[1:-1].decode(errors='replace')
        elif current == section and b'=' in line:
            k, v = line.split(b'=', 1)
            if k.strip().decode(errors='replace') == key:
                return v.strip()
    return None


def count(rows, channels, box, test):
    """Pixels of the box (x0, y0, x1, y1) that pass test((r, g, b))."""
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1)
               if test(tuple(rows[y][x * channels:x * channels + 3])))


def dialog_walk():
    work = os.path.join(WORK, 'dialog')
    os.makedirs(work)
    rom = os.path.join(work, 'standin.nes')
    shutil.copyfile(CARTRIDGE, rom)
    after = os.path.join(work, 'after_dialog.png')
    # Click "Browse For ROM" (the 1100 x 880 layout); the script goes on when the dialog ends.
    script = 'wait:10;click:223,555;wait:10;shot:%s;quit' % windows_path(after)
    log_path = os.path.join(work, 'program.log')
    with open(log_path, 'wb') as log:
        program = subprocess.Popen([WINE, PROGRAM, '--config', windows_path(os.path.join(work, 'config.ini'))],
                                   cwd=work, env=program_env(script, VOREL_UI_DESKTOP_DIALOGS='1'),
                                   stdout=log, stderr=subprocess.STDOUT)
    try:
        window = b''
        deadline = time.time() + 150
        while time.time() < deadline and not window and program.poll() is None:
            window = xdotool('search', '--onlyvisible', '--name', '^Select ROM$').stdout.split(b'\n')[0]
            if not window:
                time.sleep(0.5)
        if not check(window != b'', 'no desktop dialog titled "Select ROM" appeared'):
            return
        window = window.decode()
        geometry = xdotool('getwindowgeometry', window).stdout.decode()
        fields = dict(line.strip().split(': ', 1) for line in geometry.splitlines()[1:] if ': ' in line)
        x, y = (int(v) for v in fields.get('Position', '0,0 ').split()[0].split(','))
        w, h = (int(v) for v in fields.get('Geometry', '0x0').split('x'))
        # The dialog drawn: its picture stops changing (bounded).
        shot = os.path.join(work, 'desktop_dialog.png')
        last, steady = None, 0
        deadline = time.time() + 60
        while time.time() < deadline and steady < 3:
            time.sleep(0.5)
            _, _, rows = screen_shot(shot, window, (x, y))
            steady = steady + 1 if rows == last else 0
            last = rows
        width, height, rows = screen_shot(shot, window, (x, y))
        print('screen with the dialog: %s (%dx%d); %s' % (shot, width, height, ' '.join(geometry.split())))
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(width, x + w), min(height, y + h)
        # Wine's dialog is light grey and white over the launcher's dark body, with dark text
        # (the folder tree, "File name:", the buttons) on it.
        if check(x1 - x0 > 200 and y1 - y0 > 150, 'the dialog is too small: %s' % geometry):
            area = (x1 - x0) * (y1 - y0)
            light = count(rows, 3, (x0, y0, x1, y1), lambda p: min(p) > 150)
            dark = count(rows, 3, (x0, y0, x1, y1), lambda p: max(p) < 100)
            print('dialog area: %d light and %d dark pixels of %d' % (light, dark, area))
            check(light > area // 2, 'the dialog area is not drawn light: %d of %d pixels' % (light, area))
            check(dark > 200, 'the dialog shows no text: %d dark pixels' % dark)
        # The name field has the focus: the stand-in's path, then Return.
        xdotool('windowfocus', '--sync', window)
        time.sleep(1)
        xdotool('type', '--window', window, '--delay', '20', windows_path(rom))
        time.sleep(1)
        xdotool('key', '--window', window, 'Return')
        try:
            code = program.wait(timeout=120)
        except subprocess.TimeoutExpired:
            code = None
        out = open(log_path, 'rb').read().decode(errors='replace')
        check(code == 0, 'the program did not end well: %r\n%s' % (code, out))
        check('[launcher] desktop dialogs: windows' in out, 'the launcher did not take the Windows dialogs:\n' + out)
        check(os.path.exists(after), 'no shot after the dialog')
        cfg = os.path.join(work, 'rom.cfg')
        remembered = open(cfg, encoding='utf-8', errors='replace').read().strip() if os.path.exists(cfg) else ''
        check(remembered.lower() == windows_path(rom).lower(), 'rom.cfg holds %r, not the stand-in' % remembered)
        print('launcher after the dialog: %s' % after)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def text_walk():
    work = os.path.join(WORK, 'text')
    os.makedirs(work)
    field = os.path.join(work, 'emoji_field.png')
    shot = os.path.join(work, 'emoji_name.png')
    # The dashboard; NETPLAY; "Set player name"; the field; the name typed (shot); Save (shot).
    script = ('wait:10;click:768,811;wait:10;click:868,41;wait:5;click:537,496;wait:2;'
              'text:Zorvan \U0001F600\U0001F44D\U0001F3FD;wait:3;shot:%s;click:573,538;wait:10;shot:%s;quit') % (
                  windows_path(field), windows_path(shot))
    log_path = os.path.join(work, 'program.log')
    with open(log_path, 'wb') as log:
        try:
            code = subprocess.run([WINE, PROGRAM, windows_path(CARTRIDGE), '--config',
                                   windows_path(os.path.join(work, 'config.ini'))],
                                  cwd=work, env=program_env(script), stdout=log, stderr=subprocess.STDOUT,
                                  timeout=180).returncode
        except subprocess.TimeoutExpired:
            code = None
    out = open(log_path, 'rb').read().decode(errors='replace')
    check(code == 0, 'the program did not end well: %r\n%s' % (code, out))
    check('color emoji backend: freetype' in out, 'no colour emoji renderer:\n' + out)
    # The name read back from the settings the program kept: the emoji's four UTF-8 bytes,
    # not U+FFFD's three.
    name = settings_value(os.path.join(work, 'config.ini'), 'Netplay', 'PlayerName')
    print('player name kept: %r' % name)
    check(name == 'Zorvan \U0001F600\U0001F44D\U0001F3FD'.encode('utf-8'), 'the kept player name is %r' % name)
    if not check(os.path.exists(field) and os.path.exists(shot), 'no shot of the name field or the named button'):
        return
    # While typed: the name field shows the grinning face's picture, not the "?" of a glyph
    # the font lacks.
    width, height, channels, rows = png_read(field)
    yellow = count(rows, channels, (378, 479, min(width, 698), min(height, 513)),
                   lambda p: p[0] > 200 and p[1] > 150 and p[2] < 90)
    # The medium skin tone of the thumb (the default thumb is yellow, its blue below 60).
    tone = count(rows, channels, (378, 479, min(width, 698), min(height, 513)),
                 lambda p: 150 <= p[0] <= 235 and 100 <= p[1] <= 175 and 60 <= p[2] <= 135 and p[0] - p[2] > 60)
    print('field shot: %s, %d yellow and %d skin-tone pixels in the name field' % (field, yellow, tone))
    check(yellow > 15, 'no colour emoji in the name field (%d yellow pixels)' % yellow)
    check(tone > 15, 'the thumb is not drawn in its skin tone (%d pixels)' % tone)
    width, height, channels, rows = png_read(shot)
    # The grinning face's yellow on the player-name button (a U+FFFD box has none).
    yellow = count(rows, channels, (815, 24, min(width, 940), min(height, 58)),
                   lambda p: p[0] > 200 and p[1] > 150 and p[2] < 90)
    print('emoji shot: %s, %d yellow pixels on the name button' % (shot, yellow))
    check(yellow > 15, 'no colour emoji on the name button (%d yellow pixels)' % yellow)


def main():
    if not os.environ.get('DISPLAY'):
        print('skipped: no X display')
        return 77
    for tool in ('xdotool', 'xwd'):
        if not shutil.which(tool):
            print('skipped: %s is missing' % tool)
            return 77
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    text_walk()
    dialog_walk()
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
