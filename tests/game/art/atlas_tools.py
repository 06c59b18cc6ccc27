#!/usr/bin/env python3
"""Independent readers and bad sheets for the rival character's art tests (standard library only).

  atlas_tools.py check ART_DIR            every chunk's CRC, the sizes, dimensions and colours
  atlas_tools.py atlas SHEET JUMP OUT     the atlas cut by this script's own PNG reader
  atlas_tools.py variants ART_DIR REVISION OUT_DIR
                                          bad sheets; those that must pass the revision check carry
                                          4 bytes in their tEXt chunk that give the revision
"""
import importlib.util
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from png_read import PNG_MAGIC, png_chunks, png_decode  # noqa: E402

RECTS = [
    (60, 270, 24, 32, 0, 1), (85, 270, 24, 32, 0, 1), (110, 270, 24, 32, 0, 1), (135, 270, 24, 32, 0, 1),
    (160, 270, 32, 32, 0, 0), (51, 336, 32, 32, 0, 6), (193, 270, 32, 32, 0, 1), (226, 270, 24, 32, 0, 1),
    (251, 278, 32, 24, 0, 1), (317, 270, 32, 32, 20, 8), (350, 270, 32, 32, 0, 1), (383, 278, 32, 24, 0, 1),
    (416, 270, 32, 32, 0, 1), (284, 270, 32, 32, 21, 1), (284, 270, 32, 32, 21, 1), (0, 0, 26, 29, 13, 6),
    (67, 303, 24, 32, 0, 0), (67, 303, 24, 32, 0, 0), (99, 303, 26, 32, 19, 0), (132, 303, 26, 32, 19, 0),
    (1, 311, 32, 24, 0, 3), (2, 270, 6, 32, 0, 0), (35, 270, 24, 32, 0, 0), (9, 270, 25, 32, 0, 0),
    (165, 303, 24, 32, 0, 0), (165, 303, 24, 32, 0, 0), (193, 303, 30, 32, 15, 1), (223, 303, 32, 29, 17, 0),
    (256, 303, 32, 32, 15, 0), (289, 303, 32, 32, 15, 0), (322, 303, 32, 32, 15, 0), (110, 270, 24, 32, 0, 1),
    (135, 270, 24, 32, 0, 1),
]


def decode(data):
    """Width, height and rows of (r, g, b, a) of an 8-bit RGB or RGBA PNG (filters undone)."""
    width, height, n, rows = png_decode(data)
    return width, height, [[tuple(row[i:i + n]) + ((255,) if n == 3 else ()) for i in range(0, width * n, n)]
                           for row in rows]


def argb(p):
    return 0xFF000000 | p[0] << 16 | p[1] << 8 | p[2]


def atlas(sheet_data, jump_data):
    _, _, sheet = decode(sheet_data)
    _, _, jump = decode(jump_data)
    keys = (argb(sheet[269][465]), argb(sheet[270][60]))
    palette, out = [], bytearray(34972)
    for r in range(16):
        for c in range(16):
            v = argb(sheet[197 + r][274 + c])
            struct.pack_into('<I', out, 33948 + 4 * (16 * r + c), 0 if v in keys else v)
    for k, (x, y, w, h, ox, foot) in enumerate(RECTS):
        base = 24 + 1028 * k
        struct.pack_into('<BBbb', out, base, w, h, ox or w // 2, foot + 11 - h)
        for ty in range(0, h, 8):
            for tx in range(0, w, 8):
                for row in range(ty, min(ty + 8, h)):
                    for col in range(tx, min(tx + 8, w)):
                        if k == 15:
                            p = jump[row][col]
                            if p[3] == 0 or argb(p) in keys:
                                continue
                            d = [sum((((e >> s) & 255) - p[i]) ** 2 for i, s in enumerate((16, 8, 0))) for e in palette]
                            best = min(range(len(d)), key=lambda i: (d[i], i)) if d else None
                            assert best is not None and d[best] < 13, 'jump pixel off the palette'
                            index = best + 1
                        else:
                            sx, sy = (RECTS[0][0], RECTS[0][1]) if k <= 3 and row >= 20 else (x, y)
                            v = argb(sheet[sy + row][sx + col])
                            if v in keys:
                                continue
                            if v not in palette:
                                assert len(palette) < 6, 'a seventh colour'
                                palette.append(v)
                            index = palette.index(v) + 1
                        out[base + 4 + 32 * row + col] = index
    assert len(palette) == 6, palette
    for i, v in enumerate(palette):
        struct.pack_into('<I', out, 4 * i, v)
    return bytes(out)


def register(data, reg=0xFFFFFFFF):
    """The CRC-32 register (reflected, no final inversion) after data."""
    return zlib.crc32(data, reg ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


TABLE = [register(bytes([i]), 0) for i in range(256)]
TOP = {TABLE[i] >> 24: i for i in range(256)}


def forge(data, at, target):
    """Replaces data[at:at + 4] so that the register after all of data is target."""
    r = target
    for b in reversed(data[at + 4:]):
        i = TOP[r >> 24]
        r = (((r ^ TABLE[i]) << 8) | (i ^ b)) & 0xFFFFFFFF
    for _ in range(4):
        i = TOP[r >> 24]
        r = (((r ^ TABLE[i]) << 8) | i) & 0xFFFFFFFF
    x = r ^ register(data[:at])
    out = data[:at] + struct.pack('<I', x) + data[at + 4:]
    assert register(out) == target
    return out


def load_art(art_dir):
    source = importlib.util.spec_from_file_location('brakka_art', os.path.join(art_dir, 'brakka_art.py'))
    module = importlib.util.module_from_spec(source)
    source.loader.exec_module(module)
    return module


def variants(art_dir, revision, out_dir):
    art = load_art(art_dir)
    good = open(os.path.join(art_dir, 'brakka.png'), 'rb').read()
    text = next(at for kind, _, _, at in png_chunks(good) if kind == b'tEXt')
    made = {'short': good[:-1], 'changed': good[:text + 20] + bytes([good[text + 20] ^ 1]) + good[text + 21:]}

    def sheet(width, height, pixels):
        data = art.png(width, height, pixels, art.SHEET_SIZE)
        at = next(at for kind, _, _, at in png_chunks(data) if kind == b'tEXt') + 8 + len(b'Comment\0') + 8
        return forge(data, at, revision)

    rows = art.sheet_pixels()
    rows[280][170] = (1, 2, 3)  # inside frame 4's figure area: a seventh colour
    made['seventh'] = sheet(art.WIDTH, art.HEIGHT, rows)
    eye, armour = art.PALETTE[art.EYE], art.PALETTE[art.ARMOUR]
    rows = [[armour if p == eye else p for p in row] for row in art.sheet_pixels()]
    made['five'] = sheet(art.WIDTH, art.HEIGHT, rows)
    made['dims'] = sheet(art.WIDTH, art.HEIGHT - 1, art.sheet_pixels()[:-1])
    made['jump_dims'] = art.png(25, 29, [row[:25] for row in art.jump_pixels()], art.JUMP_SIZE)
    for name, data in made.items():
        with open(os.path.join(out_dir, name + '.png'), 'wb') as f:
            f.write(data)


def check(art_dir):
    for name, size, dims in (('brakka.png', 44372, (466, 602)), ('brakka_jump.png', 515, (26, 29))):
        data = open(os.path.join(art_dir, name), 'rb').read()
        assert len(data) == size, (name, len(data))
        kinds = []
        for kind, body, crc, _ in png_chunks(data):
            assert zlib.crc32(kind + body) == crc, (name, kind)
            kinds.append(kind)
        assert kinds[0] == b'IHDR' and kinds[-1] == b'IEND' and b'IDAT' in kinds, kinds
        width, height, rows = decode(data)
        assert (width, height) == dims, (name, width, height)
        colours = {p for row in rows for p in row}
        if name == 'brakka.png':
            assert len(colours) == 8, len(colours)  # six and the two key colours
    print('ok')


def main():
    command = sys.argv[1]
    if command == 'check':
        check(sys.argv[2])
    elif command == 'atlas':
        out = atlas(open(sys.argv[2], 'rb').read(), open(sys.argv[3], 'rb').read())
        open(sys.argv[4], 'wb').write(out)
        print('ok')
    elif command == 'variants':
        variants(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        print('ok')


if __name__ == '__main__':
    main()
