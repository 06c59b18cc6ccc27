#!/usr/bin/env python3
"""The layer check itself: it must fail on every kind of edge the table does not allow, refuse an
unusable table, and pass a clean tree."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'check_layers.py')
PROJECT_TABLE = os.path.join(HERE, '..', '..', 'docs', 'ARCHITECTURE.md')

# A small table of the project's form: folder, library, holds, may depend on.
TABLE = '''# Architecture

| folder | library | holds | may depend on |
|---|---|---|---|
| `platform/` | `platform` | the system | - |
| `core/` | `machine` | the machine | `platform` |
| `mods/` | `mods` | mods; `mods/x/provider.h` | `platform` |
| `runtime/` | `runtime` | frames | `core`, `platform` |
| `launcher/` | `launcher` | screens | `platform`, `mods/provider.h` |
| `host/` | `host` | the program | every folder above except `launcher` |
| `tools/` | programs | generators | `core` |
| `tests/` | tests | tests | every folder |
| `cmake/` | - | helpers | - (build support) |
| `docs/` | - | documents | - (build support) |
'''

ROOT_CMAKE = '''rez_folder_library(platform DIRS platform DEPS Threads::Threads)
rez_folder_library(machine DIRS core DEPS platform)
rez_folder_library(mods DIRS mods DEPS platform)
rez_folder_library(runtime DIRS runtime
  DEPS machine platform)
rez_folder_library(launcher DIRS launcher DEPS platform)
rez_folder_library(host DIRS host DEPS runtime mods machine)
'''

BASE = {
    'docs/ARCHITECTURE.md': TABLE,
    'CMakeLists.txt': ROOT_CMAKE,
    'cmake/Helpers.cmake': 'add_library(helper_lib INTERFACE)\n',
    'platform/pl.h': '#pragma once\n',
    'core/cpu.h': '#pragma once\n#include "platform/pl.h"\n',
    'mods/x/provider.h': '#pragma once\n',
    'mods/runtime.h': '#pragma once\n',
    'runtime/run.h': '#include "core/cpu.h"\n',
    'runtime/library.cmake': 'target_link_libraries(${name} PUBLIC helper_lib SDL2::SDL2)\n',
    'launcher/model.cpp': '#include "mods/x/provider.h"\n#include "platform/pl.h"\n#include "launcher/model.h"\n',
    'launcher/model.h': '#pragma once\n',
    'host/main.cpp': '#include "runtime/run.h"\n#include "core/cpu.h"\n#include "mods/runtime.h"\n',
    'tests/support/png.cpp': '#include "launcher/model.h"\n#include "host/main.cpp"\n',
    'tools/CMakeLists.txt': 'add_executable(t t.cpp)\ntarget_link_libraries(t PRIVATE machine)\n',
}


def make_tree(files):
    root = tempfile.mkdtemp(prefix='layers_')
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    return root


def run(root, table=None):
    args = [sys.executable, CHECK, root] + ([table] if table else [])
    p = subprocess.run(args, capture_output=True, text=True, timeout=60)
    shutil.rmtree(root, ignore_errors=True)
    return p.returncode, p.stdout, p.stderr


class LayerCheck(unittest.TestCase):
    def check_fails(self, changes, where, words):
        files = dict(BASE)
        files.update(changes)
        code, out, err = run(make_tree(files))
        self.assertEqual(code, 1, f'{changes}: {out}{err}')
        line = next((l for l in out.splitlines() if l.startswith(where + ':')), None)
        self.assertIsNotNone(line, f'no problem at {where}: {out}')
        for word in words:
            self.assertIn(word, line)

    def test_clean_tree_passes(self):
        code, out, err = run(make_tree(BASE))
        self.assertEqual(code, 0, out + err)
        self.assertIn('0 problem(s) against 10 folder(s)', out)

    def test_include_edges_outside_the_table_fail(self):
        cases = [
            # (file, text, where, words of the message)
            ('core/bus.cpp', '#include "runtime/run.h"\n', 'core/bus.cpp:1', ['core/', '"runtime/run.h"', 'runtime/']),
            ('core/deep/bus.h', '\n#  include "runtime/run.h"\n', 'core/deep/bus.h:2', ['runtime/']),
            ('core/bus.cpp', '#include "../runtime/run.h"\n', 'core/bus.cpp:1', ['"../runtime/run.h"', 'runtime/']),
            ('runtime/replay.cpp', 'int a;\n#include "host/main.cpp"\n', 'runtime/replay.cpp:2', ['host/']),
            ('host/window.cpp', '#include "launcher/model.h"\n', 'host/window.cpp:1', ['launcher/']),
            ('platform/x.cpp', '#include "core/cpu.h"\n', 'platform/x.cpp:1', ['allowed: nothing']),
            ('tools/gen.cpp', '#include "tests/support/png.cpp"\n', 'tools/gen.cpp:1', ['tests/']),
        ]
        for rel, text, where, words in cases:
            with self.subTest(rel=rel, text=text):
                self.check_fails({rel: text}, where, words)

    def test_a_single_header_allows_that_header_only(self):
        # The allowed header passes wherever it sits below its folder; another header of the
        # folder fails, and so does a link to the folder's library.
        files = dict(BASE)
        files['launcher/other.cpp'] = '#include "mods/y/z/provider.h"\n'
        files['mods/y/z/provider.h'] = '#pragma once\n'
        code, out, err = run(make_tree(files))
        self.assertEqual(code, 0, out + err)
        self.check_fails({'launcher/other.cpp': '#include "mods/runtime.h"\n'}, 'launcher/other.cpp:1',
                         ['"mods/runtime.h"', 'mods/provider.h'])
        self.check_fails({'CMakeLists.txt': ROOT_CMAKE.replace('launcher DIRS launcher DEPS platform',
                                                               'launcher DIRS launcher DEPS platform mods')},
                         'CMakeLists.txt:6', ['library launcher', 'links mods', 'mods/'])

    def test_cmake_link_edges_outside_the_table_fail(self):
        cases = [
            # DEPS of the root's folder library, on a continuation line.
            ({'CMakeLists.txt': ROOT_CMAKE.replace('DEPS machine platform', 'DEPS machine platform host')},
             'CMakeLists.txt:5', ['library runtime (runtime/)', 'links host (host/)']),
            # target_link_libraries in a folder's library.cmake.
            ({'runtime/library.cmake': '# links\ntarget_link_libraries(${name} PUBLIC\n  launcher)\n'},
             'runtime/library.cmake:3', ['library runtime (runtime/)', 'links launcher']),
            # A generator expression naming a library.
            ({'core/library.cmake': 'target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,runtime>")\n'},
             'core/library.cmake:1', ['links runtime']),
            # A library a folder defines itself counts as that folder's.
            ({'host/library.cmake': 'add_library(host_art STATIC a.cpp)\n',
              'core/library.cmake': 'target_link_libraries(${name} PUBLIC host_art)\n'},
             'core/library.cmake:1', ['links host_art (host/)']),
            # A program of tools/ linking a folder it may not use.
            ({'tools/CMakeLists.txt': 'add_executable(t t.cpp)\ntarget_link_libraries(t PRIVATE machine runtime)\n'},
             'tools/CMakeLists.txt:2', ['library t (tools/)', 'links runtime (runtime/)']),
            # A source taken from another folder.
            ({'tools/CMakeLists.txt': 'add_executable(t ${CMAKE_SOURCE_DIR}/tests/support/png.cpp)\n'},
             'tools/CMakeLists.txt:1', ['builds from "tests/support/png.cpp"']),
        ]
        for changes, where, words in cases:
            with self.subTest(where=where):
                self.check_fails(changes, where, words)

    def test_commented_links_and_outside_libraries_pass(self):
        files = dict(BASE)
        files['core/library.cmake'] = ('# target_link_libraries(${name} PUBLIC runtime)\n'
                                       'target_link_libraries(${name} PUBLIC ZLIB::ZLIB -ldl m helper_lib)\n')
        code, out, err = run(make_tree(files))
        self.assertEqual(code, 0, out + err)

    def test_unknown_folder_fails(self):
        self.check_fails({'extras/thing.cpp': '#include "core/cpu.h"\n'}, 'extras/',
                         ['the architecture table does not list'])

    def test_unusable_tables_are_refused(self):
        cases = [
            ('names a folder it has no row for', TABLE.replace('`core`, `platform` |', '`core`, `engine` |'),
             '"engine" is not a folder of the table'),
            ('a single header of an unknown folder', TABLE.replace('`mods/provider.h`', '`engine/provider.h`'),
             '"engine" is not a folder of the table'),
            ('an exception that is no folder', TABLE.replace('except `launcher`', 'except `shell`'),
             '"shell" is not a folder of the table'),
            ('two rows of one folder', TABLE + '| `core/` | `machine` | again | `platform` |\n', 'second row'),
            ('a dependency cell without folders', TABLE.replace('| `platform` |\n| `mods/', '| platform |\n| `mods/'),
             'names no folder'),
            ('no rows at all', '# Architecture\n\nNothing here.\n', 'no table rows'),
        ]
        for name, table, message in cases:
            with self.subTest(name):
                files = dict(BASE)
                files['docs/ARCHITECTURE.md'] = table
                code, out, err = run(make_tree(files))
                self.assertEqual(code, 2, out + err)
                self.assertIn('layer table unusable', err)
                self.assertIn(message, err)

    def test_windows_tests_outside_platform_fail(self):
        self.check_fails({'runtime/io.cpp': 'int a;\n#ifdef _WIN32\n#endif\n'}, 'runtime/io.cpp:2', ['_WIN32'])
        self.check_fails({'tests/support/x.h': '# if defined(_WIN32) && 1\n#endif\n'}, 'tests/support/x.h:1',
                         ['_WIN32'])
        files = dict(BASE)
        files['platform/pl_os_win.cpp'] = '#ifdef _WIN32\n#endif\n'
        files['platform/pl_os.cpp'] = '#ifndef _WIN32\n#endif\n'
        code, out, err = run(make_tree(files))
        self.assertEqual(code, 0, out + err)

    def test_environment_reads_outside_platform_fail(self):
        for text in ('const char *v = getenv("X");\n', 'if (std::getenv("X")) {}\n', 'SDL_getenv("X");\n',
                     'x = _wgetenv(L"X");\n', 'GetEnvironmentVariableW(L"X", b, n);\n'):
            with self.subTest(text=text):
                self.check_fails({'runtime/io.cpp': 'int a;\n' + text}, 'runtime/io.cpp:2',
                                 ['reads the environment outside platform/'])
        files = dict(BASE)
        files['platform/pl_env.cpp'] = 'const char *v = getenv(name);\n'
        files['runtime/io.cpp'] = ('// getenv("X") is not called here\nint n = vorel_diag_getenv("X", b, 1);\n'
                                   'int m = my_getenv_count;\n')
        files['tests/support/env.cpp'] = 'const char *d = getenv("DISPLAY");\n'
        code, out, err = run(make_tree(files))
        self.assertEqual(code, 0, out + err)


class ProjectTable(unittest.TestCase):
    """The project's own table (docs/ARCHITECTURE.md) on small trees of the project's shape."""

    def tree(self, files):
        with open(PROJECT_TABLE, encoding='utf-8') as f:
            table = f.read()
        files = dict(files)
        files['docs/ARCHITECTURE.md'] = table
        files.setdefault('CMakeLists.txt', ('rez_folder_library(game DIRS game DEPS runtime mods netplay)\n'
                                            'rez_folder_library(netplay DIRS netplay DEPS net runtime)\n'
                                            'rez_folder_library(host DIRS host host/window DEPS netplay ui)\n'))
        return make_tree(files)

    def test_layout_passes_before_and_after_the_subfolder_moves(self):
        for mods, lan in (('mods', 'netplay'), ('mods/nes', 'netplay/lan')):
            with self.subTest(mods=mods):
                files = {
                    f'{mods}/mod_launcher_provider.h': '#pragma once\n',
                    'netplay/netplay_launcher_types.h': '#pragma once\n',
                    f'{lan}/vnet_lan_room.cpp': '#include "net/rollback/vnet_rb.h"\n#include "runtime/rez_run.h"\n',
                    'launcher/screens/mods/list.cpp': (f'#include "{mods}/mod_launcher_provider.h"\n'
                                                       '#include "netplay/netplay_launcher_types.h"\n'),
                    'game/zv4_host.cpp': '#include "runtime/rez_session.h"\n#include "netplay/nes_netplay_identity.h"\n',
                    'host/window/rez_window.cpp': '#include "ui/rez_ui_host.h"\n#include "game/zv4_host.h"\n',
                }
                code, out, err = run(self.tree(files))
                self.assertEqual(code, 0, out + err)

    def test_planted_upward_include_in_game_fails(self):
        code, out, err = run(self.tree({'game/zv4_host.cpp': '#include "runtime/rez_session.h"\n'
                                                             '#include "host/window/rez_tcp.h"\n'}))
        self.assertEqual(code, 1, out + err)
        self.assertIn('game/zv4_host.cpp:2: game/ includes "host/window/rez_tcp.h" from host/', out)

    def test_planted_upward_include_in_netplay_fails(self):
        code, out, err = run(self.tree({'netplay/lan/vnet_lan_room.cpp': '#include "net/vnet_session.h"\n'
                                                                         '#include "launcher/launcher_api.h"\n'}))
        self.assertEqual(code, 1, out + err)
        self.assertIn('netplay/lan/vnet_lan_room.cpp:2: netplay/ includes "launcher/launcher_api.h" from launcher/',
                      out)

    def test_the_match_calls_are_out_of_reach_below_netplay(self):
        # The calls of one online match live in netplay/: a file of runtime/ or ui/ that would call
        # one has to include netplay/rez_net.h and is reported; the start record alone is ui's.
        for rel in ('runtime/rez_run.cpp', 'ui/rez_ui_launcher.cpp'):
            with self.subTest(rel=rel):
                code, out, err = run(self.tree({rel: '#include "runtime/rez_session.h"\n'
                                                     '#include "netplay/rez_net.h"\n'}))
                self.assertEqual(code, 1, out + err)
                self.assertIn(f'{rel}:2: {rel.split("/")[0]}/ includes "netplay/rez_net.h" from netplay/', out)
        code, out, err = run(self.tree({'ui/rez_ui_launcher.cpp': '#include "netplay/nes_netplay_config.h"\n',
                                        'host/rez_start.cpp': '#include "netplay/rez_net.h"\n'}))
        self.assertEqual(code, 0, out + err)
        code, out, err = run(self.tree({'runtime/rez_run.cpp': '#include "netplay/nes_netplay_config.h"\n'}))
        self.assertEqual(code, 1, out + err)

    def test_planted_upward_links_of_game_and_ui_fail(self):
        cmake = ('rez_folder_library(game DIRS game DEPS runtime mods netplay)\n'
                 'rez_folder_library(netplay DIRS netplay DEPS net runtime)\n'
                 'rez_folder_library(ui DIRS ui DEPS launcher runtime netplay)\n'
                 'rez_folder_library(host DIRS host DEPS netplay ui)\n')
        code, out, err = run(self.tree({'CMakeLists.txt': cmake,
                                        'game/library.cmake': 'target_link_libraries(${name} PUBLIC host)\n',
                                        'game/a.cpp': '', 'ui/a.cpp': ''}))
        self.assertEqual(code, 1, out + err)
        self.assertIn('game/library.cmake:1: library game (game/) links host (host/)', out)
        self.assertIn('CMakeLists.txt:3: library ui (ui/) links netplay (netplay/)', out)


if __name__ == '__main__':
    unittest.main()
