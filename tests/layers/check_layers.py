#!/usr/bin/env python3
"""Holds the tree to the architecture table: an allow-list of the folders each folder may use.

Usage: check_layers.py ROOT [TABLE]   (TABLE defaults to docs/ARCHITECTURE.md under ROOT)

The table is the Markdown table of TABLE whose rows start with a folder in backticks
("| `game/` | ..."); its last column lists what the folder may depend on: folders in backticks
(`runtime`), single headers of a folder (`netplay/netplay_launcher_types.h`: that header,
wherever it sits below the folder, and no link), "-" for nothing, "every folder", or "every
folder above except `x`" / "every folder except `x`" ("above": the rows before this one).
A folder's rule covers its subfolders.

Checked, each failure one line "file:line: message":
- every quoted #include in a folder's C/C++ sources (project-root form "runtime/x.h", or
  relative to the including file) must land in the folder itself or one it may depend on;
- every library a folder links: the DEPS of rez_folder_library() in the root CMakeLists.txt and
  target_link_libraries() in the folder's own CMake files (library.cmake, CMakeLists.txt,
  *.cmake), and every source a folder's CMake files take from another folder
  (${CMAKE_SOURCE_DIR}/x/...), against the same allow-list (single headers allow no link);
- every top-level folder of the tree must be a row of the table;
- only platform/ knows the operating system: a preprocessor test of _WIN32 anywhere else is
  reported;
- only platform/ reads the environment (platform/pl_env.h): a call of getenv, SDL_getenv or the
  system's own readers in another folder's sources is reported (the tests and benchmarks, which
  set up and inspect their own runs, are not held to it).
Exit 1 when anything is found, 2 when the table is unusable, 0 otherwise.
"""
import os
import re
import sys

SOURCE_EXT = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inc')
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_RE = re.compile(r'^\s*#\s*(?:if|ifdef|ifndef|elif)\b.*\b_WIN32\b')
SYSTEM_FOLDER = 'platform'
ENV_RE = re.compile(r'(?<![A-Za-z0-9_])(?:std::)?(?:getenv|secure_getenv|SDL_getenv|_wgetenv|_dupenv_s|_wdupenv_s|'
                    r'GetEnvironmentVariable[AW]?)\s*\(')
ENV_FREE = ('tests', 'bench')  # the test programs and benchmarks read their own set-up
SKIP_DIRS = ('.', 'build')
ROW_RE = re.compile(r'^\|\s*`([A-Za-z0-9_.-]+)/?`\s*\|')
NAME_RE = re.compile(r'`([^`]+)`')
SOURCE_REF_RE = re.compile(r'\$\{CMAKE_SOURCE_DIR\}/([A-Za-z0-9_./-]+)')
CALL_RE = re.compile(r'\b(rez_folder_library|target_link_libraries|add_library|add_executable)\s*\(',
                     re.IGNORECASE)
TABLE_DEFAULT = os.path.join('docs', 'ARCHITECTURE.md')
LINK_KEYWORDS = {'PUBLIC', 'PRIVATE', 'INTERFACE', 'LINK_PUBLIC', 'LINK_PRIVATE', 'LINK_INTERFACE_LIBRARIES',
                 'STATIC', 'SHARED', 'OBJECT', 'MODULE', 'IMPORTED', 'GLOBAL', 'ALIAS', 'EXCLUDE_FROM_ALL',
                 'DIRS', 'DEPS', 'WIN32', 'MACOSX_BUNDLE', 'debug', 'optimized', 'general'}


class TableError(ValueError):
    pass


class Rule:
    def __init__(self, folder, line, support):
        self.folder = folder
        self.line = line
        self.support = support  # a build-support folder (no library): not a layer
        self.folders = set()  # whole folders: includes and links
        self.headers = {}     # folder -> header file names allowed from it (no link)
        self.free = set()     # the build-support folders, which any folder may use

    def allows_include(self, folder, path):
        return (folder == self.folder or folder in self.folders or folder in self.free
                or os.path.basename(path) in self.headers.get(folder, ()))

    def allows_link(self, folder):
        return folder == self.folder or folder in self.folders or folder in self.free

    def describe(self):
        names = sorted(self.folders) + sorted(f'{f}/{h}' for f, hs in self.headers.items() for h in hs)
        return ', '.join(names) if names else 'nothing'


def read_table(path):
    """The rules of the table in path, in row order: {folder: Rule}."""
    rows = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            match = ROW_RE.match(line)
            if not match:
                continue
            cells = [c.strip() for c in line.strip().strip('|').split('|')]
            if len(cells) < 2:
                raise TableError(f'{path}:{number}: a row needs a folder and what it may depend on')
            if len(cells) < 4:
                raise TableError(f'{path}:{number}: a row needs folder, library, holds and may depend on')
            rows.append((match.group(1).strip('/'), cells[-1], number, cells[1].strip() == '-'))
    if not rows:
        raise TableError(f'{path}: no table rows ("| `folder/` | ... |")')
    rules = {}
    order = []
    for folder, allowed, number, support in rows:
        if folder in rules:
            raise TableError(f'{path}:{number}: folder "{folder}/" has a second row')
        rules[folder] = Rule(folder, number, support)
        order.append(folder)
    for index, (folder, allowed, number, support) in enumerate(rows):
        rule = rules[folder]
        text = allowed.strip()
        names = [n.strip().strip('/') for n in NAME_RE.findall(text)]
        if text.startswith('every folder'):
            pool = order[:index] if text.startswith('every folder above') else order
            excluded = set(names) if 'except' in text else set()
            unknown = [n for n in excluded if n not in rules]
            if unknown:
                raise TableError(f'{path}:{number}: "{unknown[0]}" is not a folder of the table')
            rule.folders = {f for f in pool if f not in excluded and f != folder and not rules[f].support}
            continue
        if text in ('-', '') or text.startswith('- '):
            continue
        if not names:
            raise TableError(f'{path}:{number}: "{text}" names no folder (use `folder` or -)')
        for name in names:
            if '/' in name:
                target, header = name.split('/', 1)
                if target not in rules:
                    raise TableError(f'{path}:{number}: "{target}" is not a folder of the table')
                rule.headers.setdefault(target, set()).add(os.path.basename(header))
            elif name in rules:
                rule.folders.add(name)
            else:
                raise TableError(f'{path}:{number}: "{name}" is not a folder of the table')
    support = {f for f, r in rules.items() if r.support}
    for rule in rules.values():
        rule.free = support
    return rules


def top(path):
    return path.split('/', 1)[0]


def walk(root, folder):
    """Files below root/folder as root-relative paths, in a stable order."""
    base = os.path.join(root, folder)
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(SKIP_DIRS))
        for name in sorted(filenames):
            yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, '/')


def read_lines(root, rel, problems):
    try:
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            return f.read().split('\n')
    except OSError as e:
        problems.append(f'{rel}: cannot read ({e.strerror})')
        return []


def resolve_include(root, rel, target):
    local = os.path.normpath(os.path.join(os.path.dirname(rel), target)).replace(os.sep, '/')
    if not local.startswith('..') and os.path.exists(os.path.join(root, local)):
        return local
    return os.path.normpath(target).replace(os.sep, '/')


def check_includes(root, rules, problems):
    for folder, rule in rules.items():
        if rule.support or not os.path.isdir(os.path.join(root, folder)):
            continue
        for rel in walk(root, folder):
            if not rel.endswith(SOURCE_EXT):
                continue
            for number, line in enumerate(read_lines(root, rel, problems), 1):
                match = INCLUDE_RE.match(line)
                if not match:
                    continue
                target = match.group(1)
                resolved = resolve_include(root, rel, target)
                landed = top(resolved)
                if landed not in rules or rule.allows_include(landed, resolved):
                    continue
                problems.append(f'{rel}:{number}: {folder}/ includes "{target}" from {landed}/, which '
                                f'{folder}/ may not depend on (allowed: {rule.describe()})')


def cmake_calls(text):
    """(command, [(token, line)], line) for every call CALL_RE finds, comments removed."""
    lines = [re.sub(r'#.*', '', l) for l in text.split('\n')]
    flat = '\n'.join(lines)
    for match in CALL_RE.finditer(flat):
        depth, i = 1, match.end()
        while i < len(flat) and depth:
            depth += {'(': 1, ')': -1}.get(flat[i], 0)
            i += 1
        body = flat[match.end():i - 1]
        start_line = flat.count('\n', 0, match.start()) + 1
        tokens = []
        for token in re.finditer(r'"[^"]*"|[^\s()]+', body):
            tokens.append((token.group(0).strip('"'), start_line + flat.count('\n', match.start(), match.end() + token.start())))
        yield match.group(1).lower(), tokens, start_line


def link_names(token):
    """Library names a target_link_libraries item names: plain names and $<LINK_LIBRARY:...,x>."""
    if token.startswith('$<'):
        inner = token[2:].rstrip('>')
        return [n for n in re.split(r'[:,]', inner)[1:] if re.fullmatch(r'[A-Za-z0-9_]+', n)]
    if token.startswith('$') or '::' in token or token.startswith('-') or token in LINK_KEYWORDS:
        return []
    return [token] if re.fullmatch(r'[A-Za-z0-9_]+', token) else []


def cmake_files(root, rules):
    yield 'CMakeLists.txt', None
    for folder, rule in rules.items():
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for rel in walk(root, folder):
            name = rel.rsplit('/', 1)[-1]
            if name == 'CMakeLists.txt' or name.endswith('.cmake'):
                yield rel, folder


def check_cmake(root, rules, problems):
    texts = {}
    for rel, folder in cmake_files(root, rules):
        if os.path.exists(os.path.join(root, rel)):
            texts[rel] = (folder, '\n'.join(read_lines(root, rel, problems)))
    # The project's libraries and the folder each belongs to.
    owner = {}
    folder_libs = []
    for rel, (folder, text) in texts.items():
        for command, tokens, line in cmake_calls(text):
            names = [t for t, _ in tokens]
            if command == 'rez_folder_library' and names:
                dirs, deps, mode = [], [], None
                for token, token_line in tokens[1:]:
                    if token in ('DIRS', 'DEPS'):
                        mode = token
                    elif mode == 'DIRS':
                        dirs.append(token)
                    elif mode == 'DEPS':
                        deps.append((token, token_line))
                home = top(dirs[0]) if dirs else None
                if home in rules:
                    owner[names[0]] = home
                    folder_libs.append((rel, names[0], home, deps))
            elif command == 'add_library' and names and folder in rules and not names[0].startswith('$'):
                owner[names[0]] = folder
    edges = []  # (file, line, from folder, library, what)
    for rel, name, home, deps in folder_libs:
        for dep, line in deps:
            edges.append((rel, line, home, dep, f'library {name} ({home}/) links'))
    for rel, (folder, text) in texts.items():
        if folder is None or rules[folder].support:
            continue
        for command, tokens, line in cmake_calls(text):
            if command != 'target_link_libraries' or len(tokens) < 2:
                continue
            target = tokens[0][0]
            label = f'library {owner_name(folder, target)} ({folder}/) links'
            for token, token_line in tokens[1:]:
                for dep in link_names(token):
                    edges.append((rel, token_line, folder, dep, label))
        for number, line_text in enumerate(text.split('\n'), 1):
            for match in SOURCE_REF_RE.finditer(re.sub(r'#.*', '', line_text)):
                landed = top(match.group(1))
                if landed in rules and not rules[folder].allows_link(landed):
                    problems.append(f'{rel}:{number}: {folder}/ builds from "{match.group(1)}" in {landed}/, '
                                    f'which {folder}/ may not depend on (allowed: {rules[folder].describe()})')
    for rel, line, folder, dep, label in edges:
        landed = owner.get(dep)
        if landed is None or rules[folder].allows_link(landed):
            continue
        problems.append(f'{rel}:{line}: {label} {dep} ({landed}/), which {folder}/ may not depend on '
                        f'(allowed: {rules[folder].describe()})')


def owner_name(folder, target):
    return folder if target == '${name}' else target


def check_folders(root, rules, problems):
    for name in sorted(os.listdir(root)):
        if name.startswith(SKIP_DIRS) or not os.path.isdir(os.path.join(root, name)):
            continue
        if name not in rules:
            problems.append(f'{name}/: a top-level folder the architecture table does not list '
                            f'(add its row: what it holds and what it may depend on)')


def check_system_tests(root, problems):
    """Lines outside platform/ that test for Windows."""
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, '/')
        dirnames[:] = sorted(d for d in dirnames
                             if not d.startswith(SKIP_DIRS) and not (rel_dir == '.' and d == SYSTEM_FOLDER))
        for name in sorted(filenames):
            if not name.endswith(SOURCE_EXT):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, '/')
            for number, line in enumerate(read_lines(root, rel, []), 1):
                if SYSTEM_RE.match(line):
                    problems.append(f'{rel}:{number}: tests for _WIN32 outside {SYSTEM_FOLDER}/, '
                                    f'the only layer that knows the operating system')


def check_env_readers(root, rules, problems):
    """Calls that read the environment outside platform/ (comments are not code)."""
    for folder, rule in rules.items():
        if (rule.support or folder == SYSTEM_FOLDER or folder in ENV_FREE
                or not os.path.isdir(os.path.join(root, folder))):
            continue
        for rel in walk(root, folder):
            if not rel.endswith(SOURCE_EXT):
                continue
            for number, line in enumerate(read_lines(root, rel, problems), 1):
                if ENV_RE.search(line.split('//', 1)[0]):
                    problems.append(f'{rel}:{number}: reads the environment outside {SYSTEM_FOLDER}/; '
                                    f'use platform/pl_env.h')


def main(argv):
    if len(argv) < 2:
        print('usage: check_layers.py ROOT [TABLE]', file=sys.stderr)
        return 2
    root = argv[1]
    table = argv[2] if len(argv) > 2 else os.path.join(root, TABLE_DEFAULT)
    try:
        rules = read_table(table)
    except (OSError, TableError) as e:
        print(f'layer table unusable: {e}', file=sys.stderr)
        return 2
    problems = []
    check_folders(root, rules, problems)
    check_includes(root, rules, problems)
    check_cmake(root, rules, problems)
    check_system_tests(root, problems)
    check_env_readers(root, rules, problems)
    for p in problems:
        print(p)
    print(f'layer check: {len(problems)} problem(s) against {len(rules)} folder(s) of {table}')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
