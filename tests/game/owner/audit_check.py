#!/usr/bin/env python3
"""Checks a world-audit CSV of the owner's run: the exact header, and every mismatch a native
edge attribute pixel (the last column equals the one before)."""
import csv
import sys

with open(sys.argv[1], newline="") as f:
    rows = list(csv.reader(f))
assert rows and rows[0] == ["frame", "stage", "camera", "compared", "mismatched",
                            "native_edge_attribute_pixels"], rows[:1]
data = [[int(v) for v in row] for row in rows[1:]]
assert data, "the run audited no frame"
bad = [r for r in data if r[4] != r[5]]
assert not bad, bad[:5]
print("audited frames:", len(data))
