#!/usr/bin/env python3
"""Seeds of the game sections' fuzz target: a switch byte, then a section's bytes."""
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def seat(on, held, request, changes):
    return b"Z4W2" + bytes([on, held, request, 0]) + struct.pack("<Q", changes)


def coop(on, roster=0, wait_both=0, wait=0, dirs=(0, 0)):
    image = bytearray(47656)
    image[0:4] = b"Z4D2"
    image[4] = on
    image[11] = 255
    image[12] = roster
    image[47591] = wait_both
    image[47592] = wait
    image[47593:47595] = bytes(dirs)
    for s in range(2):
        if wait >> s & 1:
            image[47546 + s] = 2
    return bytes(image)


def brak(on, mode, character=1, swap=0, reflected=(0, 0, 0), magic=b"Z4P3"):
    record = magic + bytes([on, mode, character, swap, 0x12, 0x34]) + bytes(reflected) + bytes(3)
    return record + struct.pack("<QQQQQ", 1, 2, 3, 4, 5)


def view_record(rain=False, owner_at=None, owner=None):
    record = bytearray(6304)
    record[0:4] = b"ZV04"
    record[5:69] = bytes([255]) * 64
    if rain:
        record[5:35] = bytes([254]) * 30
    if owner_at is not None:
        record[5 + owner_at] = owner
    return bytes(record)


def wide_state(on, no_flicker, count=3, owner=2, pixel=3):
    image = bytearray(211992)
    image[0:4] = b"ZX06"
    image[4] = on
    image[5] = no_flicker
    image[211860] = 255
    for picture in (40, 105950):
        image[picture] = 1
        image[picture + 28:picture + 30] = struct.pack("<H", count)
        image[picture + 30:picture + 32] = struct.pack("<H", 426)
        for e in range(min(count, 1512)):
            entry = picture + 70 + 70 * e
            image[entry + 4] = owner
            image[entry + 6:entry + 70] = bytes([pixel]) * 64
    return bytes(image)


def menu_state(template_ok=1, cursor=3, table=0x1000, palette=0x30):
    image = bytearray(38758)
    image[0:4] = b"Z4M2"
    image[4] = template_ok
    for p in range(4):
        base = 1030 + 9432 * p
        image[base] = 1
        image[base + 1] = cursor
        image[base + 9388:base + 9420] = bytes([palette]) * 32
        image[base + 9428:base + 9432] = struct.pack("<HH", table, table)
    return bytes(image)


def hud_record(value=5, third=11, palette=0x16):
    record = bytearray(2268)
    record[0:4] = b"Z4H1"
    record[4] = 1
    record[5] = 1
    record[8:1800] = bytes([value]) * 1792
    record[1800:2248] = bytes([third]) * 448
    record[2248:2268] = bytes([palette]) * 20
    return bytes(record)


def coop_picture(count=1, slot=0, pixel=3):
    image = bytearray(coop(1))
    for picture in (792, 24136):
        image[picture] = 1
        image[picture + 2:picture + 4] = struct.pack("<H", count)
        for e in range(min(count, 315)):
            sprite = picture + 34 + 74 * e
            image[sprite + 4] = slot
            image[sprite + 10:sprite + 74] = bytes([pixel]) * 64
    return bytes(image)


seeds = {
    "menu_on": b"\x02" + menu_state(),
    "menu_table_0800": b"\x02" + menu_state(table=0x0800),
    "menu_cursor_16": b"\x02" + menu_state(cursor=16),
    "menu_palette_64": b"\x02" + menu_state(palette=64),
    "menu_short": b"\x02" + menu_state()[:-1],
    "hud_on": b"\x02" + hud_record() + hud_record(),
    "hud_value_8": b"\x02" + hud_record(value=8) + hud_record(),
    "hud_third_12": b"\x02" + hud_record() + hud_record(third=12),
    "hud_absent_off": b"\x00",
    "coop_picture": b"\x02" + coop_picture(),
    "coop_picture_316": b"\x02" + coop_picture(count=316),
    "coop_picture_slot_5": b"\x02" + coop_picture(slot=5),
    "view_off": b"\x00" + view_record() + view_record(),
    "view_rain_noflicker": b"\x80" + view_record(rain=True) + view_record(),
    "view_owner_24": b"\x80" + view_record(owner_at=3, owner=24) + view_record(),
    "view_absent_on": b"\x80",
    "view_short": b"\x00" + (view_record() + view_record())[:-1],
    "wide_off": b"\x00" + wide_state(0, 0),
    "wide_on": b"\x40" + wide_state(1, 0),
    "wide_noflicker": b"\x80" + wide_state(0, 1),
    "wide_on_mismatch": b"\x00" + wide_state(1, 0),
    "wide_count_1513": b"\x40" + wide_state(1, 0, count=1513),
    "wide_pixel_4": b"\x40" + wide_state(1, 0, pixel=4),
    "wide_absent_on": b"\x40",
    "coop_off": b"\x00" + coop(0),
    "coop_on": b"\x02" + coop(1),
    "coop_wait": b"\x0a" + coop(1, 0, 1, 1, (8, 0)),
    "coop_wait_dir5": b"\x0a" + coop(1, 0, 1, 1, (5, 0)),
    "coop_truncated": b"\x02" + coop(1)[:-1],
    "coop_absent_on": b"\x02",
    "coop_target": b"\x02" + b"Z4AT" + bytes([1, 0, 1, 0xF0]) + bytes(8) + struct.pack("<QQ", 1, 2),
    "coop_warp": b"\x02" + b"Z4WT" + bytes([2, 5, 0, 0]) + struct.pack("<QQ", 3, 4),
    "coop_effects": b"\x00" + b"Z4EF" + bytes([1, 0, 0, 0]) + struct.pack("<i", 65535),
    "controls_on": b"\x01" + seat(1, 1, 2, 7) + seat(1, 0, 0, 3),
    "controls_off": b"\x00" + seat(0, 3, 0, 1) + seat(0, 0, 1, 0),
    "absent_off": b"\x00",
    "absent_on": b"\x01",
    "short": b"\x01" + seat(1, 0, 0, 0) + seat(1, 0, 0, 0)[:15],
    "held_4": b"\x01" + seat(1, 4, 0, 0) + seat(1, 0, 0, 0),
    "brak_on": b"\x30" + brak(1, 1) + brak(1, 1, 0, 32),
    "brak_reskin": b"\x10" + brak(1, 0) + brak(1, 0),
    "brak_swap_33": b"\x30" + brak(1, 1, 1, 33) + brak(1, 1),
    "brak_flag_2": b"\x30" + brak(1, 1, reflected=(0, 2, 0)) + brak(1, 1),
    "brak_magic": b"\x30" + brak(1, 1, magic=b"Z4P4") + brak(1, 1),
    "brak_short": b"\x30" + (brak(1, 1) + brak(1, 1))[:-1],
    "brak_long": b"\x30" + brak(1, 1) + brak(1, 1) + b"\x00",
    "brak_character_2": b"\x30" + brak(1, 1) + brak(1, 1, 2),
    "brak_on_2": b"\x30" + brak(2, 1) + brak(1, 1),
    "brak_mode_2": b"\x30" + brak(1, 2) + brak(1, 1),
    "brak_off_saved_on": b"\x00" + brak(1, 1) + brak(1, 1),
    "brak_absent_on": b"\x30",
    # Session values for the "timing" and "vw" parsers (the body up to its first NUL).
    "timing_262": b"\x00" + b"0:262",
    "timing_0": b"\x00" + b"0:0\x00",
    "timing_pal": b"\x00" + b"1:262",
    "timing_blank": b"\x00" + b" 0: -0",
    "timing_long": b"\x00" + b"0:0262",
    "vw_426": b"\x00" + b"426",
    "vw_864": b"\x00" + b"0864",
    "vw_odd": b"\x00" + b"257",
    "vw_unit": b"\x00" + b"512px",
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
