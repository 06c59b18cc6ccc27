#!/usr/bin/env python3
"""Writes the crafted inputs of the save-state harness (see state_fuzz.h) into a folder.

Edit records are (chunk, offset, value); chunk 255 is the header. Chunk indexes of the base
image: 0 CPU, 1 HW, 2 TIME, 3 ZAPP, 4 CART, 5 CHRR, 6 PPU, 7 PICI, 8 PICL, 9 PICB, 10 PICR,
11 APU, 12 AOUT, 13 TRAC, 14 HOST, 15 MOD fuzz.seat, 16 MOUT fuzz.view, 17 END. Offsets inside a
chunk count its 8-byte head. The folder's files are the committed corpus; run this script to
write them again after changing a case.
"""
import os
import struct
import sys

HEAD = 255
CART_MAPPER = 168   # offsetof(hw_cart_state, mapper)
CART_PRG_OFF = 44   # offsetof(hw_cart_state, prg_off)


def rec(chunk, offset, value):
    return struct.pack('<B', chunk) + struct.pack('<I', offset)[:3] + struct.pack('<B', value)


def tag(chunk, text):
    return b''.join(rec(chunk, i, ord(c)) for i, c in enumerate(text))


CASES = {
    'base': b'',
    'raw_short': b'CYCSTATE' + b'\0' * 4,
    'raw_header_only': b'CYCSTATE' + b'\0' * 24,
    'magic': rec(HEAD, 0, ord('X')),
    'version_0': rec(HEAD, 8, 0),
    'version_9': rec(HEAD, 8, 9),
    'version_1': rec(HEAD, 8, 1),
    'version_2_with_zapper': rec(HEAD, 8, 2),
    'version_4_without_region': rec(HEAD, 8, 4),
    'prg_hash': rec(HEAD, 12, 0x55),
    'cart_hash': rec(HEAD, 17, 0x55),
    'layout': rec(HEAD, 22, 0x55),
    'program_name': rec(HEAD, 27, 0x55),
    'one_byte_short': b'\x01',
    'one_trailing_byte': b'\x02',
    'chunk_past_end': rec(0, 7, 0x7F),
    'chunk_length_misaligned': rec(1, 4, 0x19),
    'no_cpu': tag(0, 'XPU '),
    'no_chr_ram': tag(5, 'XHRR'),
    'no_picture_raster': tag(10, 'XICR'),
    'cart_board': rec(4, 8 + CART_MAPPER, 0),
    'cart_slot': rec(4, 8 + CART_PRG_OFF + 2, 0x10),
    'ppu_scanline': rec(6, 8 + 1, 0x40),
    'ppu_dot': rec(6, 8 + 3, 0x10),
    'picr_row': rec(10, 8 + 9, 84),   # the tile-cache row selector
    'picr_pipe_offset': rec(10, 8 + 14, 200),
    'apu_record': b''.join(rec(11, 8 + i, 0xFF) for i in range(0, 132, 4)),
    'output_blob': rec(12, 8, 0xEE),
    'hw_tick': rec(1, 8, 0xC8),
    'apu_odd_dmc_timer': rec(11, 8 + 52, 0xFF),
    'time_active': rec(2, 8 + 4, 2),
    'time_spare': rec(2, 8 + 7, 1),
    'time_lines': rec(2, 8 + 1, 2),
    'zapper_port': rec(3, 8 + 20, 3),
    'zapper_trigger': rec(3, 8 + 21, 2),
    'zapper_aim': rec(3, 8 + 17, 1),
    'zapper_light': rec(3, 8 + 13, 1),
    'disk_media': tag(16, 'FDSM'),
    'disk_record': tag(16, 'FDSH'),
    'host_section': rec(14, 8, ord('X')),
    'host_missing': tag(14, 'XOST'),
    'mod_veto': rec(15, 8 + 64, 0xFF),
    'mod_too_long': rec(15, 4, 0x60) + b'\x03\x0f',
    'unknown_chunk': tag(16, 'XTRA'),
    'repeated_mod_chunk': rec(15, 8 + 64, 0x01) + b'\x03\x0f',
    'repeated_cpu': b'\x03\x00',
    'dropped_trace': b'\x04\x0d',
    'dropped_end': b'\x04\x11',
    'cpu_carry_two': rec(0, 8 + 6, 2),
    'cpu_negative_ff': rec(0, 8 + 11, 0xFF),
    'cpu_jammed_two': rec(0, 8 + 17, 2),
    'cpu_spare': rec(0, 8 + 19, 1),
    'hw_reading_two': rec(1, 8 + 18, 2),
    'hw_driven_ff': rec(1, 8 + 21, 0xFF),
    'hw_irq_line_two': rec(1, 8 + 22, 2),
    'header_frame': rec(HEAD, 28, 0x77),
    'host_frame': rec(14, 8 + 8, 0x77),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus')
    os.makedirs(folder, exist_ok=True)
    for name, data in CASES.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
