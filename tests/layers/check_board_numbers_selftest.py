#!/usr/bin/env python3
"""The board-number check itself: it must report every form of a board-number test outside
hw/boards/, leave the board layer, the tests and comparisons of two board numbers alone, and
pass a clean tree."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'check_board_numbers.py')

# (name, file, source, lines reported)
CASES = [
    ('equal', 'core/a.cpp', 'bool f() { return hw_cart.mapper == 5; }\n', [1]),
    ('number first', 'runtime/a.cpp', 'bool f(const hw_cart_state *c) { return 4 != c->mapper; }\n', [1]),
    ('hex and suffix', 'core/a.cpp', 'bool f() { return hw_cart.mapper == 0x14u; }\n', [1]),
    ('order', 'hw/ppu/a.cpp', 'bool f() { return hw_cart.mapper >= 200; }\n', [1]),
    ('submapper', 'hw/a.cpp', 'bool f() { return hw_cart.header.submapper == 1; }\n', [1]),
    ('board global', 'hw/ppu/a.cpp', 'bool f() { return hw_board_mapper != 4; }\n', [1]),
    ('local name', 'core/a.cpp',
     'bool f(const parsed &p)\n{\n    const unsigned m = p.mapper;\n    return m == 19 || m == 18;\n}\n', [4]),
    ('switch and its cases', 'hw/ppu/a.cpp',
     'int f()\n{\n    switch (hw_cart.mapper) {\n    case 1:\n    case 155:\n        return 1;\n'
     '    default:\n        return 0;\n    }\n}\n', [3, 4, 5]),
    ('switch over a local name', 'core/a.cpp',
     'int f(unsigned v)\n{\n    const unsigned m = (unsigned)hw_cart.mapper;\n    switch (m) {\n    case 4: {\n'
     '        return v;\n    }\n    }\n    return 0;\n}\n', [4, 5]),
    ('board layer number', 'core/a.h', 'inline bool f() { return hw_cart.mapper != hw_board_quiet_ram_mapper; }\n',
     [1]),
    ('board layer number first', 'hw/ppu/a.cpp', 'bool f() { return hw_board_a12_mapper == hw_cart.mapper; }\n', [1]),
    ('named constant', 'core/a.cpp', 'bool f(const parsed &p) { return p.mapper == kFix.header_mapper; }\n', [1]),
    ('local name of a constant', 'core/a.cpp',
     'void f(parsed &p)\n{\n    const fixed &fix = kFix;\n    if (p.mapper == fix.header_mapper && p.nes2)\n'
     '        p.mapper = fix.mapper;\n}\n', [4]),
    ('a header', 'runtime/a.h', 'inline bool f() { return hw_cart.mapper == 20; }\n', [1]),
    # Not reported.
    ('board layer', 'hw/boards/a.cpp', 'bool f() { return hw_cart.mapper == 5; }\n', []),
    ('tests', 'tests/hw/a.cpp', 'bool f() { return hw_cart.mapper == 5; }\n', []),
    ('two board numbers', 'core/a.cpp', 'bool f(const row &r, unsigned header_mapper) '
     '{ return r.mapper == header_mapper; }\n', []),
    ('comment and string', 'core/a.cpp',
     '// hw_cart.mapper == 5 is MMC5\nconst char *s = "mapper == 5";\n', []),
    ('other switch', 'core/a.cpp',
     'int f(int x)\n{\n    switch (x) {\n    case 5:\n        return hw_cart.mapper;\n    }\n    return 0;\n}\n', []),
    ('switch over the row', 'hw/a.cpp',
     'int f()\n{\n    switch (hw_board_sound) {\n    case HW_SOUND_MMC5:\n        return 1;\n    }\n'
     '    return 0;\n}\n', []),
    ('record field', 'hw/ppu/a.cpp', 'bool f() { return hw_board_now().nt_pages != 0; }\n', []),
]


def run(root, *extra):
    return subprocess.run([sys.executable, CHECK, root] + list(extra), capture_output=True, text=True)


class BoardNumberCheck(unittest.TestCase):
    def test_cases(self):
        for name, path, source, lines in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full))
                with open(full, 'w') as f:
                    f.write(source)
                r = run(root)
                found = [int(line.split(':')[1]) for line in r.stdout.splitlines() if line]
                self.assertEqual(found, lines, r.stdout)
                self.assertEqual(r.returncode, 1 if lines else 0, r.stdout + r.stderr)
                for line in r.stdout.splitlines():
                    self.assertTrue(line.startswith(path + ':'), line)
                    self.assertIn('board-number test outside hw/boards/', line)
                count = run(root, '--count')
                self.assertEqual(count.returncode, 0)
                self.assertEqual(count.stdout.strip(), str(len(lines)))

    def test_build_folders_are_skipped(self):
        with tempfile.TemporaryDirectory() as root:
            for folder in ('build', 'build-rel', '.git'):
                os.makedirs(os.path.join(root, folder, 'core'))
                with open(os.path.join(root, folder, 'core', 'a.cpp'), 'w') as f:
                    f.write('bool f() { return hw_cart.mapper == 5; }\n')
            self.assertEqual(run(root).returncode, 0)

    def test_project_tree_is_clean(self):
        r = run(os.path.join(HERE, '..', '..'))
        self.assertEqual(r.returncode, 0, r.stdout)


if __name__ == '__main__':
    unittest.main()
