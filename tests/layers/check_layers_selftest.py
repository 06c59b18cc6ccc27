#!/usr/bin/env python3
"""The layer check itself: it must fail on every kind of forbidden edge and pass a clean tree."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'check_layers.py')
RULES = 'core: runtime\nruntime: host\ntools: tests\n'


def make_tree(files):
    root = tempfile.mkdtemp(prefix='layers_')
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    return root


def run(root):
    rules = os.path.join(root, 'rules.txt')
    with open(rules, 'w', encoding='utf-8') as f:
        f.write(RULES)
    p = subprocess.run([sys.executable, CHECK, root, rules], capture_output=True, text=True,
                       timeout=60)
    return p.returncode, p.stdout


class LayerCheck(unittest.TestCase):
    BASE = {
        'core/cpu.h': '#pragma once\n',
        'runtime/run.h': '#include "core/cpu.h"\n',
        'host/main.cpp': '#include "runtime/run.h"\n#include "core/cpu.h"\n',
        'tests/support/png.cpp': '',
        'tools/CMakeLists.txt': 'add_executable(t t.cpp)\n',
    }

    def test_clean_tree_passes(self):
        code, out = run(make_tree(self.BASE))
        self.assertEqual(code, 0, out)
        self.assertIn('0 forbidden edge', out)

    def test_each_forbidden_edge_fails(self):
        cases = [
            ('core/bus.cpp', '#include "runtime/run.h"\n', 'core/bus.cpp:1'),
            ('core/deep/bus.h', '\n#  include "runtime/run.h"\n', 'core/deep/bus.h:2'),
            ('core/bus.cpp', '#include "../runtime/run.h"\n', 'core/bus.cpp:1'),
            ('runtime/replay.cpp', '#include "host/main.cpp"\n', 'runtime/replay.cpp:1'),
            ('tools/CMakeLists.txt', 'add_executable(t ${CMAKE_SOURCE_DIR}/tests/support/png.cpp)\n',
             'tools/CMakeLists.txt:1'),
            ('runtime/io.cpp', 'int a;\n#ifdef _WIN32\n#endif\n', 'runtime/io.cpp:2'),
            ('tests/support/x.h', '# if defined(_WIN32) && 1\n#endif\n', 'tests/support/x.h:1'),
        ]
        for rel, text, where in cases:
            files = dict(self.BASE)
            files[rel] = text
            code, out = run(make_tree(files))
            self.assertEqual(code, 1, f'{rel}: {out}')
            self.assertIn(where, out)

    def test_platform_may_test_for_windows(self):
        files = dict(self.BASE)
        files['platform/pl_os_win.cpp'] = '#ifdef _WIN32\n#endif\n'
        files['platform/pl_os.cpp'] = '#ifndef _WIN32\n#endif\n'
        code, out = run(make_tree(files))
        self.assertEqual(code, 0, out)

    def test_unusable_rules_are_refused(self):
        root = make_tree(self.BASE)
        rules = os.path.join(root, 'bad.txt')
        with open(rules, 'w', encoding='utf-8') as f:
            f.write('core runtime\n')
        p = subprocess.run([sys.executable, CHECK, root, rules], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(p.returncode, 2)
        self.assertIn('layer rules unusable', p.stderr)


if __name__ == '__main__':
    unittest.main()
