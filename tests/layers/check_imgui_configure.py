#!/usr/bin/env python3
"""A configure of the project never links a Dear ImGui with 16-bit characters: a plain configure
builds (or finds) the 32-bit library of scripts/build-imgui, one given a 16-bit library stops
with a message, one whose library cannot be built stops naming scripts/build-imgui, and a
Windows configure without the libraries of scripts/build-windows stops naming it.

Usage: check_imgui_configure.py SOURCE_DIR WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys

SOURCE, WORK = (os.path.abspath(a) for a in sys.argv[1:3])
QUICK = ['-DREZ_FUZZ=OFF', '-DREZ_SHELL_ASAN=OFF', '-DREZ_BUILD_BENCH=OFF', '-DREZ_TESTROM_GRID=OFF']
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print('FAIL: ' + what)
    return ok


def configure(name, *args, env=None):
    build = os.path.join(WORK, name)
    shutil.rmtree(build, ignore_errors=True)
    run = subprocess.run(['cmake', '-S', SOURCE, '-B', build, '-G', 'Ninja'] + QUICK + list(args),
                         capture_output=True, text=True, timeout=600, env=dict(os.environ, **(env or {})))
    # CMake wraps long messages: compare with the lines joined.
    return run.returncode, ' '.join((run.stdout + run.stderr).split()), build


def cache_value(build, key):
    with open(os.path.join(build, 'CMakeCache.txt'), encoding='utf-8') as f:
        for line in f:
            m = re.match(r'%s:[A-Z]+=(.*)$' % re.escape(key), line.rstrip('\n'))
            if m:
                return m.group(1)
    return None


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    # 1. A plain configure: the library of scripts/build-imgui, with 32-bit characters.
    code, out, build = configure('plain')
    if check(code == 0, 'a plain configure failed:\n' + out):
        prefix = cache_value(build, 'REZ_IMGUI_PREFIX')
        config = os.path.join(prefix or '', 'include', 'imgui', 'imconfig.h')
        check(bool(prefix) and os.path.isfile(os.path.join(prefix, 'lib', 'libimgui.a')),
              'the plain configure names no built Dear ImGui: %r' % prefix)
        check(os.path.isfile(config) and '#define IMGUI_USE_WCHAR32' in open(config, encoding='utf-8').read(),
              'the Dear ImGui of the plain configure has 16-bit characters: %s' % config)
    # 2. A library with 16-bit characters given: the configure stops and says why.
    narrow = os.path.join(WORK, 'narrow')
    os.makedirs(os.path.join(narrow, 'lib'))
    os.makedirs(os.path.join(narrow, 'include', 'imgui'))
    open(os.path.join(narrow, 'lib', 'libimgui.a'), 'wb').close()
    with open(os.path.join(narrow, 'include', 'imgui', 'imconfig.h'), 'w', encoding='utf-8') as f:
        f.write('#pragma once\n')
    code, out, _ = configure('given_narrow', '-DREZ_IMGUI_PREFIX=' + narrow)
    check(code != 0, 'a configure with a 16-bit Dear ImGui went on')
    check('not built with 32-bit characters' in out and 'scripts/build-imgui' in out,
          'the 16-bit library is refused without a word naming scripts/build-imgui:\n' + out)
    # 3. No library and none can be built (its cache folder cannot be made): the configure stops
    #    and names scripts/build-imgui.
    blocker = os.path.join(WORK, 'not_a_folder')
    open(blocker, 'w').close()
    code, out, _ = configure('cannot_build', env={'REZ_IMGUI_CACHE': os.path.join(blocker, 'imgui')})
    check(code != 0, 'a configure went on without a 32-bit Dear ImGui')
    check('Run scripts/build-imgui' in out, 'the stop does not name scripts/build-imgui:\n' + out)
    # 4. A Windows configure without the libraries scripts/build-windows makes.
    toolchain = os.path.join(SOURCE, 'cmake', 'mingw-w64-x86_64.cmake')
    if shutil.which('x86_64-w64-mingw32-g++-posix'):
        code, out, _ = configure('windows', '-DCMAKE_TOOLCHAIN_FILE=' + toolchain)
        check(code != 0, 'a Windows configure went on without the libraries built for Windows')
        check('scripts/build-windows builds them' in out, 'the Windows stop does not name scripts/build-windows:\n' + out)
    shutil.rmtree(WORK, ignore_errors=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
