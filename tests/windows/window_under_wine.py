#!/usr/bin/env python3
"""The Windows window program under Wine on an X display: it starts on the stand-in, presents
frames, answers control-port commands and writes a screenshot of what it shows. Then the same
program opens its launcher first, draws the home view (a scripted screenshot) and quits.

Usage: window_under_wine.py WINE_RUNNER PROGRAM CARTRIDGE WORK_DIR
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from png_read import png_read  # noqa: E402

WINE, PROGRAM, CARTRIDGE, WORK = (os.path.abspath(a) for a in sys.argv[1:5])


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def png_pixels(path):
    """Width, height and the RGB(A) rows of a non-interlaced 8-bit PNG (filters undone)."""
    return png_read(path)


def launcher_run(failures):
    """The launcher's home view, shot by its script driver, and a scripted quit."""
    work = os.path.join(WORK, 'launcher')
    os.makedirs(work)
    shot = os.path.join(work, 'home.png')
    env = dict(os.environ, SDL_AUDIODRIVER='dummy', PELNOR_REPLAY_RECORD='0',
               ZOD_SCRIPT='wait:10;shot:%s;quit' % windows_path(shot))
    env.pop('PELNOR_NO_LAUNCHER', None)
    with open(os.path.join(work, 'program.log'), 'wb') as log:
        try:
            code = subprocess.run(
                [WINE, PROGRAM, windows_path(CARTRIDGE), '--config',
                 windows_path(os.path.join(work, 'config.ini'))],
                cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT, timeout=180).returncode
        except subprocess.TimeoutExpired:
            failures.append('the launcher did not quit on its script')
            return
    if code != 0:
        failures.append('the launcher run exited with %d' % code)
    if not os.path.exists(shot):
        failures.append('the launcher wrote no screenshot')
        return
    width, height, channels, rows = png_pixels(shot)
    colours = {row[i:i + 3] for row in rows for i in range(0, len(row), channels)}
    print('launcher home.png: %dx%d, %d colours' % (width, height, len(colours)))
    if (width, height) != (1100, 880):
        failures.append('the launcher window is %dx%d, not 1100x880' % (width, height))
        return
    # The footer's PLAY button, bottom right, is the theme's red; the body above it is dark.
    def pixel(x, y):
        return tuple(rows[y][x * channels:x * channels + 3])
    r, g, b = pixel(width - 60, height - 60)
    if not (r > 150 and g < 80 and b < 80):
        failures.append('no red PLAY button at the bottom right: %r' % ((r, g, b),))
    if max(pixel(width // 2, height // 2)) > 60:
        failures.append('the launcher body is not dark: %r' % (pixel(width // 2, height // 2),))
    if len(colours) < 50:
        failures.append('the launcher shot has only %d colours' % len(colours))


def main():
    if not os.environ.get('DISPLAY'):
        print('skipped: no X display (run under xvfb-run)')
        return 77
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    failures = []
    code = game_run(failures)
    if code == 0:
        launcher_run(failures)
    for f in failures:
        print('FAIL:', f)
    return 1 if failures else 0


def game_run(failures):
    port = free_port()
    # The launcher is not under test here: the start goes straight to the game.
    env = dict(os.environ, SDL_AUDIODRIVER='dummy', PELNOR_REPLAY_RECORD='0', PELNOR_NO_LAUNCHER='1')
    log = open(os.path.join(WORK, 'program.log'), 'wb')
    program = subprocess.Popen(
        [WINE, PROGRAM, windows_path(CARTRIDGE), '--hidden', '--exit-after', '3600', '--config',
         windows_path(os.path.join(WORK, 'config.ini')), '--tcp', str(port)],
        cwd=WORK, env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        client = None
        for _ in range(600):  # about 60 s: Wine's first start of a program is slow
            if program.poll() is not None:
                break
            try:
                client = socket.create_connection(('127.0.0.1', port), timeout=1)
                break
            except OSError:
                time.sleep(0.1)
        if client is None:
            failures.append('the control port never accepted a connection')
            return 1
        client.settimeout(30)
        reader = client.makefile('rb')

        def call(request_id, body):
            client.sendall((json.dumps(dict(body, id=request_id)) + '\n').encode())
            while True:
                line = reader.readline()
                if not line:
                    return None
                reply = json.loads(line)
                if reply.get('id') == request_id:
                    return reply

        # The stand-in draws its pattern after a few blank frames: ask until a picture shows
        # (bounded), first the game picture, then what the window presents (the picture scaled
        # into the window, with any overlay).
        request = [0]

        def shot(layer, name, wanted):
            path = os.path.join(WORK, name)
            body = {'cmd': 'screenshot', 'path': windows_path(path)}
            if layer:
                body['layer'] = layer
            found = None
            deadline = time.time() + 120
            while time.time() < deadline:
                request[0] += 1
                reply = call(request[0], body)
                if not reply or not reply.get('ok'):
                    failures.append('%s screenshot refused: %r' % (name, reply))
                    return
                width, height, channels, rows = png_pixels(path)
                colours = {row[i:i + 3] for row in rows for i in range(0, len(row), channels)}
                found = (width, height, len(colours))
                if len(colours) >= 2:
                    break
                time.sleep(0.3)
            print('%s: %dx%d, %d colours' % ((name,) + found))
            if not wanted(found[0], found[1]):
                failures.append('%s is %dx%d' % ((name,) + found[:2]))
            if found[2] < 2:
                failures.append('%s is one flat colour: nothing was drawn' % name)

        shot(None, 'shot.png', lambda w, h: (w, h) == (256, 240))
        shot('ui', 'shown.png', lambda w, h: w >= 256 and h >= 240)
        request[0] += 1
        reply = call(request[0], {'cmd': 'quit'})
        if not reply or not reply.get('ok'):
            failures.append('quit refused: %r' % (reply,))
        client.close()
        try:
            code = program.wait(timeout=60)
            if code != 0:
                failures.append('the program exited with %d' % code)
        except subprocess.TimeoutExpired:
            failures.append('the program did not end after quit')
    finally:
        if program.poll() is None:
            program.kill()  # our own child, stuck: end it
            program.wait()
        log.close()
        text = open(os.path.join(WORK, 'program.log'), 'rb').read().decode('utf-8', 'replace')
        if failures:
            print(text[-4000:])
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
