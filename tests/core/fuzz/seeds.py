#!/usr/bin/env python3
"""Writes a small seed corpus of iNES / NES 2.0 headers for the cartridge loader fuzzer."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def image(mapper, prg_units, chr_units, flags6=0, nes2=False, b8=0, b9=0, b10=0, b11=0, b12=0):
    h = bytearray(b"NES\x1a" + bytes(12))
    h[4], h[5] = prg_units, chr_units
    h[6] = flags6 | ((mapper & 0x0F) << 4)
    h[7] = (mapper & 0xF0) | (0x08 if nes2 else 0)
    if nes2:
        h[8], h[9], h[10], h[11], h[12] = ((mapper >> 8) & 0x0F) | b8, b9, b10, b11, b12
    else:
        h[8] = b8
    prg = bytes((i * 7) & 0xFF for i in range(prg_units * 16384 if not (nes2 and b9 & 0x0F) else 4096))
    chrb = bytes((i >> 10) & 0xFF for i in range(chr_units * 8192))
    return bytes(h) + prg + chrb


seeds = {
    "nrom": image(0, 1, 1),
    "uxrom": image(2, 2, 0),
    "mmc3": image(4, 2, 1, flags6=2),
    "mmc1": image(1, 2, 0),
    "rambo": image(64, 1, 1),
    "tqrom_nes2": image(119, 1, 1, nes2=True, b11=7),
    "mmc5_nes2": image(5, 1, 1, nes2=True, b10=0x97),
    "exponent": image(0, 0x30, 0, nes2=True, b9=0x0F, b11=7),
    "namco": image(154, 1, 1),
}
for name, data in seeds.items():
    with open(os.path.join(out, name + ".nes"), "wb") as f:
        f.write(data)
