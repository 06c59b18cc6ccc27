#!/usr/bin/env python3
"""Seeds of the game sections' fuzz target: a switch byte, then a section's bytes."""
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def seat(on, held, request, changes):
    return b"Z4W2" + bytes([on, held, request, 0]) + struct.pack("<Q", changes)


seeds = {
    "controls_on": b"\x01" + seat(1, 1, 2, 7) + seat(1, 0, 0, 3),
    "controls_off": b"\x00" + seat(0, 3, 0, 1) + seat(0, 0, 1, 0),
    "absent_off": b"\x00",
    "absent_on": b"\x01",
    "short": b"\x01" + seat(1, 0, 0, 0) + seat(1, 0, 0, 0)[:15],
    "held_4": b"\x01" + seat(1, 4, 0, 0) + seat(1, 0, 0, 0),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
