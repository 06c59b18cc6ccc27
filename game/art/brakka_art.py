#!/usr/bin/env python3
"""Draws the project's own art of the rival character brakka: the sprite sheet brakka.png
(466 x 602, 8-bit RGB, exactly 44,372 bytes) and the jump sheet brakka_jump.png (26 x 29, 8-bit
RGB, exactly 515 bytes). The game cuts 33 pose frames from fixed rectangles of the sheet and a
16 x 16 portrait at (274, 197); the sheet's background holds two key colours, at (465, 269) and
(60, 270). Every figure uses the same six colours. Both files are padded to their sizes with a
tEXt chunk. Running it again writes the same bytes.

Usage: brakka_art.py OUTPUT_DIR
"""
import os
import struct
import sys
import zlib

SHEET_SIZE, JUMP_SIZE = 44372, 515
WIDTH, HEIGHT = 466, 602
KEY1 = (255, 0, 255)  # the sheet's background
KEY2 = (0, 160, 160)  # the frames' background
PALETTE = [(24, 16, 40), (120, 40, 160), (200, 96, 232), (232, 200, 72), (248, 248, 240), (64, 200, 120)]
OUTLINE, ARMOUR, LIGHT, GOLD, WHITE, EYE = range(6)

# x, y, w, h of the 33 frames (the jump sheet holds frame 15).
RECTS = [
    (60, 270, 24, 32), (85, 270, 24, 32), (110, 270, 24, 32), (135, 270, 24, 32), (160, 270, 32, 32),
    (51, 336, 32, 32), (193, 270, 32, 32), (226, 270, 24, 32), (251, 278, 32, 24), (317, 270, 32, 32),
    (350, 270, 32, 32), (383, 278, 32, 24), (416, 270, 32, 32), (284, 270, 32, 32), (284, 270, 32, 32),
    None, (67, 303, 24, 32), (67, 303, 24, 32), (99, 303, 26, 32), (132, 303, 26, 32),
    (1, 311, 32, 24), (2, 270, 6, 32), (35, 270, 24, 32), (9, 270, 25, 32), (165, 303, 24, 32),
    (165, 303, 24, 32), (193, 303, 30, 32), (223, 303, 32, 29), (256, 303, 32, 32), (289, 303, 32, 32),
    (322, 303, 32, 32), (110, 270, 24, 32), (135, 270, 24, 32),
]


def figure(pixels, x0, y0, w, h, k):
    """A small armoured figure inside the frame's rectangle, its stride set by the frame number."""
    def put(x, y, colour):
        if 0 <= x < w and 0 <= y < h:
            pixels[y0 + y][x0 + x] = PALETTE[colour]
    cx = w // 2
    top = max(0, h - 30)
    for y in range(top, top + 7):                     # the helmet
        for x in range(cx - 4, cx + 4):
            put(x, y, OUTLINE if y in (top, top + 6) or x in (cx - 4, cx + 3) else ARMOUR)
    put(cx + 1, top + 3, EYE)
    put(cx + 2, top + 3, WHITE)
    for y in range(top + 7, min(h, top + 19)):        # the body with a gold belt
        for x in range(cx - 5, cx + 5):
            edge = x in (cx - 5, cx + 4)
            put(x, y, OUTLINE if edge else GOLD if y == top + 15 else LIGHT if x < cx else ARMOUR)
    stride = (k * 3) % 7 - 3
    for y in range(top + 19, h):                      # the legs
        for dx in (-3, 2):
            x = cx + dx + (stride if dx < 0 else -stride) * (y - top - 19) // 6
            put(x, y, OUTLINE)
            put(x + 1, y, ARMOUR)
    if k % 4 == 1 and w >= 26:                        # an arm cannon on some poses
        for x in range(cx + 5, min(w, cx + 11)):
            put(x, top + 10, WHITE if x == cx + 10 else GOLD)


def png(width, height, rows, size):
    raw = b''.join(b'\0' + bytes(v for p in row for v in p) for row in rows)
    body = zlib.compress(raw, 9)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    head = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
    tail = chunk(b'IDAT', body) + chunk(b'IEND', b'')
    pad = size - len(head) - len(tail) - 12 - len(b'Comment\0')
    assert pad >= 0, 'the picture does not fit its size'
    text = chunk(b'tEXt', b'Comment\0' + (b'Zorvan 4 rival art by this project ' * 2000)[:pad])
    data = head + text + tail
    assert len(data) == size, len(data)
    return data


def sheet_pixels():
    """The sprite sheet's rows of RGB pixels."""
    pixels = [[KEY1] * WIDTH for _ in range(HEIGHT)]
    for k, rect in enumerate(RECTS):
        if rect is None or (k in (14, 17, 25, 31, 32)):
            continue  # frames that share another frame's rectangle
        x0, y0, w, h = rect
        for y in range(h):
            for x in range(w):
                pixels[y0 + y][x0 + x] = KEY2
        figure(pixels, x0, y0, w, h, k)
    for y in range(16):                               # the portrait: helmet and visor
        for x in range(16):
            d = (x - 7.5) ** 2 + (y - 8) ** 2
            colour = None if d > 56 else OUTLINE if d > 42 else EYE if 6 <= y <= 8 and x >= 8 else ARMOUR
            pixels[197 + y][274 + x] = KEY1 if colour is None else PALETTE[colour]
    pixels[270][60] = KEY2
    pixels[269][465] = KEY1
    return pixels


def sheet():
    return png(WIDTH, HEIGHT, sheet_pixels(), SHEET_SIZE)


def jump_pixels():
    """The jump sheet's rows of RGB pixels."""
    pixels = [[KEY1] * 26 for _ in range(29)]
    figure(pixels, 0, 0, 26, 29, 15)
    # The jump sheet is drawn a shade off the palette: the game matches it to the nearest colour.
    return [[p if p == KEY1 else (min(255, p[0] + 1), p[1], max(0, p[2] - 1)) for p in row] for row in pixels]


def jump():
    return png(26, 29, jump_pixels(), JUMP_SIZE)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, data in (('brakka.png', sheet()), ('brakka_jump.png', jump())):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
