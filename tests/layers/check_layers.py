#!/usr/bin/env python3
"""Fails when a source file includes a header across a forbidden layer edge.

Usage: check_layers.py ROOT [RULES]   (RULES defaults to tests/layers/layers.txt under ROOT)
Reads every C/C++ source and header below the folders the rules name, resolves each quoted
#include (project-root form "runtime/x.h", or relative to the including file) and prints one
line per include that lands in a folder its own folder may not reach. Exit 1 when any is
found, 2 on unusable rules, 0 otherwise. Build-file references (CMake sources from a
forbidden folder) are checked the same way for CMakeLists.txt and *.cmake files.
Only platform/ knows the operating system: a preprocessor test of _WIN32 in a source
anywhere else in the tree is reported too.
"""
import os
import re
import sys

SOURCE_EXT = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inc')
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_RE = re.compile(r'^\s*#\s*(?:if|ifdef|ifndef|elif)\b.*\b_WIN32\b')
SYSTEM_FOLDER = 'platform'
SKIP_DIRS = ('.git', 'build')
CMAKE_RE = re.compile(r'\$\{CMAKE_SOURCE_DIR\}/([A-Za-z0-9_./-]+)')


def read_rules(path):
    rules = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            if ':' not in line:
                raise ValueError(f'{path}:{number}: expected "folder: forbidden ..."')
            folder, targets = line.split(':', 1)
            folder = folder.strip().strip('/')
            targets = [t.strip('/') for t in targets.split()]
            if not folder or not targets:
                raise ValueError(f'{path}:{number}: a rule needs a folder and a forbidden folder')
            rules.append((folder, targets))
    return rules


def under(path, folder):
    return path == folder or path.startswith(folder + '/')


def check(root, rules):
    problems = []
    for folder, targets in rules:
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, '/')
                if name.endswith(SOURCE_EXT):
                    pattern, kind = INCLUDE_RE, 'includes'
                elif name == 'CMakeLists.txt' or name.endswith('.cmake'):
                    pattern, kind = CMAKE_RE, 'builds from'
                else:
                    continue
                try:
                    with open(full, encoding='utf-8', errors='replace') as f:
                        lines = f.readlines()
                except OSError as e:
                    problems.append(f'{rel}: cannot read ({e.strerror})')
                    continue
                for number, line in enumerate(lines, 1):
                    for match in pattern.finditer(line) if kind == 'builds from' else [pattern.match(line)]:
                        if not match:
                            continue
                        target = match.group(1)
                        candidates = [os.path.normpath(target).replace(os.sep, '/')]
                        if kind == 'includes':
                            local = os.path.normpath(os.path.join(os.path.dirname(rel), target))
                            local = local.replace(os.sep, '/')
                            if os.path.exists(os.path.join(root, local)):
                                candidates = [local]
                        for resolved in candidates:
                            for forbidden in targets:
                                if under(resolved, forbidden) and not under(resolved, folder):
                                    problems.append(f'{rel}:{number}: {folder}/ {kind} '
                                                    f'"{target}" from {forbidden}/, a layer it may not reach')
    return problems


def check_system_tests(root):
    """Lines outside platform/ that test for Windows."""
    problems = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, '/')
        dirnames[:] = sorted(d for d in dirnames
                             if not d.startswith(SKIP_DIRS) and not (rel_dir == '.' and d == SYSTEM_FOLDER))
        for name in sorted(filenames):
            if not name.endswith(SOURCE_EXT):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root).replace(os.sep, '/')
            try:
                with open(full, encoding='utf-8', errors='replace') as f:
                    lines = f.readlines()
            except OSError:
                continue
            for number, line in enumerate(lines, 1):
                if SYSTEM_RE.match(line):
                    problems.append(f'{rel}:{number}: tests for _WIN32 outside {SYSTEM_FOLDER}/, '
                                    f'the only layer that knows the operating system')
    return problems


def main(argv):
    if len(argv) < 2:
        print('usage: check_layers.py ROOT [RULES]', file=sys.stderr)
        return 2
    root = argv[1]
    rules_path = argv[2] if len(argv) > 2 else os.path.join(root, 'tests', 'layers', 'layers.txt')
    try:
        rules = read_rules(rules_path)
    except (OSError, ValueError) as e:
        print(f'layer rules unusable: {e}', file=sys.stderr)
        return 2
    problems = check(root, rules) + check_system_tests(root)
    for p in problems:
        print(p)
    print(f'layer check: {len(problems)} forbidden edge(s) in {len(rules)} rule(s)')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
