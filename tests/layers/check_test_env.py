#!/usr/bin/env python3
"""Fails when a test could reach the public hosts the build names.

Usage: check_test_env.py CTEST BUILD_DIR SOURCE_DIR
Every test that ctest lists for BUILD_DIR must run with VNET_NO_PUBLIC_HOSTS=1 in its
ENVIRONMENT_MODIFICATION (tests/CMakeLists.txt gives it to every test), and no Python test
script under SOURCE_DIR/tests may drop that variable when it filters the VNET_ variables out of
the environment it gives the copies of the program it starts. Exit 1 with one line per fault.
"""
import json
import os
import re
import subprocess
import sys

SWITCH = "VNET_NO_PUBLIC_HOSTS"
WANT = SWITCH + "=set:1"


def listed_tests(ctest, build):
    r = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", build], capture_output=True, timeout=300)
    if r.returncode != 0:
        raise SystemExit("ctest could not list the tests: %s" % r.stderr.decode(errors="replace")[-2000:])
    return json.loads(r.stdout.decode())["tests"]


def test_faults(tests):
    faults = []
    for t in tests:
        name = t.get("name", "")
        if name.endswith("_NOT_BUILT"):  # a program that was not built yet lists a placeholder
            continue
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        mods = props.get("ENVIRONMENT_MODIFICATION", [])
        if WANT not in mods:
            faults.append("%s: runs without %s" % (name, WANT))
        for entry in props.get("ENVIRONMENT", []):
            if entry.startswith(SWITCH + "="):
                faults.append("%s: sets %s itself" % (name, entry))
    return faults


def script_faults(source):
    faults = []
    drop = re.compile(r"startswith\(\(?[^)]*[\"']VNET_[\"']")
    for folder, dirs, files in os.walk(os.path.join(source, "tests")):
        for f in files:
            if not f.endswith(".py"):
                continue
            path = os.path.join(folder, f)
            with open(path, encoding="utf-8", errors="replace") as fh:
                for number, line in enumerate(fh, 1):
                    if drop.search(line) and SWITCH not in line:
                        faults.append("%s:%d: drops %s with the VNET_ variables" %
                                      (os.path.relpath(path, source), number, SWITCH))
    return faults


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    ctest, build, source = sys.argv[1:]
    tests = listed_tests(ctest, build)
    faults = test_faults(tests) + script_faults(source)
    for line in faults:
        print(line)
    print("%d tests listed, %d faults" % (len(tests), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
