#!/usr/bin/env python3
"""The Windows build against the Linux build of the same sources, on the same inputs.

Usage: cross_build_check.py NATIVE_PROGRAM WINDOWS_PROGRAM WINE_RUNNER ROMS_DIR WORK_DIR STANDIN

NATIVE_PROGRAM and WINDOWS_PROGRAM are the two builds' rez_interp; WINE_RUNNER runs the
Windows one; STANDIN is the project's stand-in cartridge, used where the public test ROMs
are absent. Checks, one unittest case each: the frame-hash logs of the same run are equal;
a save state written by either build loads in the other and saves again byte for byte; the
AccuracyCoin totals are equal; a table of bad command lines and bad files gets the same
refusal (exit code, standard output and standard error) from both.
"""
import os
import shutil
import subprocess
import sys
import unittest

NATIVE, WINDOWS, WINE, ROMS, WORK, STANDIN = sys.argv[1:7] if len(sys.argv) >= 7 else [''] * 6
TIMEOUT = 900


def windows_path(path):
    """The path as the Windows program sees it (Wine maps Z: to the root)."""
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def run(build, args, files=()):
    """Runs one build; paths named in `files` are given in that build's form."""
    if build == 'windows':
        mapped = [windows_path(a) if a in files else a for a in args]
        command = [WINE, WINDOWS] + mapped
    else:
        command = [NATIVE] + list(args)
    p = subprocess.run(command, capture_output=True, timeout=TIMEOUT, cwd=WORK)
    return p.returncode, p.stdout, p.stderr


def read(path):
    with open(path, 'rb') as f:
        return f.read()


class CrossBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)

    def path(self, name):
        return os.path.join(WORK, name)

    def test_frame_hash_logs_are_equal(self):
        roms = [STANDIN, os.path.join(ROMS, 'nestest', 'nestest.nes'),
                os.path.join(ROMS, 'instr_test-v5', 'official_only.nes')]
        for rom in roms:
            if not os.path.exists(rom):
                continue
            logs = {}
            for build in ('native', 'windows'):
                out = self.path(f'{os.path.basename(rom)}.{build}.hash')
                code, _, err = run(build, [rom, '--frames', '600', '--hash-out', out], files=(rom, out))
                self.assertEqual(code, 0, f'{build} {rom}: {err!r}')
                logs[build] = read(out)
            self.assertGreater(len(logs['native']), 0)
            self.assertEqual(logs['native'], logs['windows'], rom)

    def test_save_states_cross_load_and_resave_identically(self):
        rom = os.path.join(ROMS, 'nestest', 'nestest.nes')
        if not os.path.exists(rom):
            rom = STANDIN
        first = {}
        for build in ('native', 'windows'):
            out = self.path(f'first.{build}.state')
            code, _, err = run(build, [rom, '--frames', '200', '--save-state', f'120:{out}'], files=(rom, out))
            self.assertEqual(code, 0, f'{build}: {err!r}')
            first[build] = out
        self.assertEqual(read(first['native']), read(first['windows']))
        # Each build loads the other's state, runs on and saves again: the same bytes.
        again = {}
        for build, source in (('native', first['windows']), ('windows', first['native'])):
            out = self.path(f'again.{build}.state')
            # A loaded state goes on at the frame after its own (121 here).
            code, _, err = run(build, [rom, '--load-state', source, '--frames', '300',
                                       '--save-state', f'200:{out}'], files=(rom, source, out))
            self.assertEqual(code, 0, f'{build}: {err!r}')
            again[build] = read(out)
        self.assertEqual(again['native'], again['windows'])

    def test_accuracycoin_totals_are_equal(self):
        rom = os.path.join(ROMS, 'AccuracyCoin', 'AccuracyCoin.nes')
        if not os.path.exists(rom):
            self.skipTest('no AccuracyCoin image')
        totals = {}
        for build in ('native', 'windows'):
            code, out, err = run(build, [rom, '--acccoin', '--frames', '40000'], files=(rom,))
            lines = [l for l in out.decode(errors='replace').splitlines() if l.startswith('AccuracyCoin:')]
            self.assertEqual(len(lines), 1, f'{build}: {out!r} {err!r}')
            totals[build] = (code, lines[0])
        print('AccuracyCoin native:', totals['native'][1], '| windows:', totals['windows'][1])
        self.assertEqual(totals['native'], totals['windows'])

    def test_bad_input_gets_the_same_refusal(self):
        empty = self.path('empty.nes')
        open(empty, 'wb').close()
        short = self.path('short.nes')
        with open(short, 'wb') as f:
            f.write(b'NES\x1a\x02\x01' + b'\x00' * 10)
        bad_state = self.path('bad.state')
        with open(bad_state, 'wb') as f:
            f.write(b'not a state at all')
        rom = os.path.join(ROMS, 'nestest', 'nestest.nes')
        if not os.path.exists(rom):
            rom = STANDIN
        missing = self.path('missing.nes')
        cases = [
            ['--frames'],
            ['--no-such-option', rom],
            ['--save-state', 'x', rom],
            [empty, '--frames', '1'],
            [short, '--frames', '1'],
            [missing, '--frames', '1'],
            [rom, '--load-state', bad_state, '--frames', '1'],
        ]
        files = (empty, short, bad_state, rom, missing)
        for args in cases:
            native = run('native', args, files)
            windows = run('windows', args, files)
            # Paths appear in messages in each system's own form.
            fix = lambda text: text.replace(b'\r\n', b'\n')
            mapped = native[2]
            for f in files:
                mapped = mapped.replace(f.encode(), windows_path(f).encode())
            self.assertNotEqual(native[0], 0, args)
            self.assertEqual(native[0], windows[0], args)
            self.assertEqual(native[1], windows[1], args)
            self.assertEqual(mapped, fix(windows[2]), args)


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0], '-v'])
