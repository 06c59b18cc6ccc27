#!/usr/bin/env python3
"""Keeps what a board does in the board layer: no test of a board number outside hw/boards/.

Usage: check_board_numbers.py ROOT [--count]

A rule that holds for some boards only is a field of the board's row of the board table or a
slot of its operations record (hw/boards/), and the rest of the machine asks the record. This
check reads every C/C++ source of the tree outside hw/boards/, tests/, bench/ and the build
folders and reports, one line "file:line: ..." each:
- a comparison of a board number with a number (`hw_cart.mapper == 5`, `4 != c.mapper`,
  `p.mapper >= 200`), a board number being any name ending in "mapper" (`mapper`,
  `submapper`, `header_mapper`, `hw_board_mapper`) or a local name given one
  (`const unsigned m = p.mapper;` ... `m == 19`);
- a comparison of a board number with the board layer's own numbers (`hw_board_a12_mapper`,
  any name starting "hw_board_": the board layer offers a question for it) or with a named
  constant or its field (`kCorrectedImage.header_mapper`, or a local name given a constant:
  `const auto &fix = kFix;` ... `p.mapper == fix.header_mapper`);
- a `switch` over a board number, and every `case` label inside it.
Comparing the numbers of two records (a row's number with the header's) is no per-board rule
and passes.
Exit 1 when anything is found, 0 otherwise; --count prints the number of lines found instead.
"""
import os
import re
import sys

SOURCE_EXT = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inc')
SKIP_TOP = {'tests', 'bench', 'build'}
BOARD_FOLDER = os.path.join('hw', 'boards')
NUMBER = r'(?:0[xX][0-9A-Fa-f]+|\d+)[uUlL]*'
BOARD = r'[\w.>\[\]-]*mapper'
COMPARE = r'(?:==|!=|<=|>=|<|>)'
CONSTANT = r'(?:hw_board_\w+|k[A-Z]\w*(?:\.\w+)?)'
CONSTANT_ALIAS_RE = re.compile(r'\b(\w+)\s*=\s*k[A-Z]\w*\s*;')
ALIAS_RE = re.compile(r'\b(\w+)\s*=\s*(?:\(\w+\)\s*)?' + BOARD + r'\s*;')
SWITCH_RE = re.compile(r'\bswitch\s*\(\s*(?:\(\w+\)\s*)?(' + BOARD + r'|\w+)\s*\)')
CASE_RE = re.compile(r'^\s*case\b')
COMMENT_RE = re.compile(r'//.*$')
STRING_RE = re.compile(r'"(?:\\.|[^"\\])*"')


def board_name(name, aliases):
    return name.endswith('mapper') or name in aliases


def compare_res(name, other=NUMBER):
    return (re.compile(r'(?<![\w.>])' + name + r'\s*' + COMPARE + r'\s*' + other + r'\b'),
            re.compile(r'(?<![\w.>])' + other + r'\s*' + COMPARE + r'\s*' + name + r'\b'))


BOARD_COMPARE = compare_res(BOARD)


def compares(line, aliases, constants):
    other = CONSTANT
    if constants:
        other = r'(?:' + CONSTANT + '|' + '|'.join(re.escape(c) + r'(?:\.\w+)?' for c in constants) + ')'
    if 'mapper' in line and any(r.search(line) for r in BOARD_COMPARE + compare_res(BOARD, other)):
        return True
    return any(r.search(line) for res in aliases.values() for r in res)


def check_file(path, rel):
    found = []
    aliases = {}  # local name given a board number -> its comparison patterns
    constants = set()  # local names given a named constant
    switch_depth = []  # brace depths at which a switch over a board number opened
    depth = 0
    pending_switch = False
    with open(path, encoding='utf-8', errors='replace') as f:
        lines = f.read().split('\n')
    for number, raw in enumerate(lines, 1):
        line = STRING_RE.sub('""', COMMENT_RE.sub('', raw))
        for m in ALIAS_RE.finditer(line):
            aliases.setdefault(m.group(1), compare_res(re.escape(m.group(1))))
        for m in CONSTANT_ALIAS_RE.finditer(line):
            constants.add(m.group(1))
        hit = compares(line, aliases, constants)
        s = SWITCH_RE.search(line)
        if s and board_name(s.group(1).split('.')[-1].split('>')[-1], aliases):
            hit = True
            pending_switch = True
        if switch_depth and CASE_RE.match(line) and depth == switch_depth[-1] + 1:
            hit = True
        for ch in line:
            if ch == '{':
                if pending_switch:
                    switch_depth.append(depth)
                    pending_switch = False
                depth += 1
            elif ch == '}':
                depth -= 1
                if switch_depth and depth == switch_depth[-1]:
                    switch_depth.pop()
        if hit:
            found.append('%s:%d: a board-number test outside %s/ (make it a field of the board\'s row or a '
                         'slot of its operations record and ask that): %s' % (rel, number, BOARD_FOLDER,
                                                                              raw.strip()))
    return found


def scan(root):
    found = []
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        top = rel_folder.split(os.sep)[0]
        if rel_folder != '.' and (top.startswith('.') or top in SKIP_TOP or top.startswith('build')):
            dirs[:] = []
            continue
        if rel_folder == BOARD_FOLDER or rel_folder.startswith(BOARD_FOLDER + os.sep):
            dirs[:] = []
            continue
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_EXT):
                path = os.path.join(folder, name)
                found += check_file(path, os.path.relpath(path, root))
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().split('\n\n')[1], file=sys.stderr)
        return 2
    found = scan(argv[1])
    if '--count' in argv[2:]:
        print(len(found))
        return 0
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
