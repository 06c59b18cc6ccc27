#!/usr/bin/env python3
"""Seeds for fuzz_boot_records: a capability record and a boot record in their layouts."""
import os
import struct
import sys

corpus = sys.argv[1]
os.makedirs(corpus, exist_ok=True)


def caps(players=1):
    return (b"NESCAP3\0" + struct.pack("<IIIII", 2, 1, 1 | 16, 256 | 128, 1 | players << 8)
            + struct.pack("<I", 8) + bytes(64))


text = b"nes-session/1\n\0"
boot = (b"NESBOOT2" + struct.pack("<IIIIII", 2, 2, 3, 384, len(text), 0) + bytes(32)
        + caps() + caps() + bytes(192) + text)
seeds = {"caps": b"\x02" + caps(), "caps_raw": b"\x00" + caps(2), "boot": b"\x03" + boot,
         "boot_guest": b"\x07" + boot, "boot_spectator": b"\x0b" + boot}
for name, data in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)
