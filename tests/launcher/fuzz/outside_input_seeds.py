#!/usr/bin/env python3
"""Seeds for fuzz_launcher_outside_input: a PNG and JPEGs for the picture check (first byte 0),
moderation.ini texts (1) and endpoint texts (2). Usage: outside_input_seeds.py CORPUS_DIR"""
import os
import struct
import sys


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + b'\0\0\0\0'


def segment(marker, data):
    return bytes([0xFF, marker]) + struct.pack('>H', len(data) + 2) + data


png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 200, 300, 8, 2, 0, 0, 0)) +
       chunk(b'IDAT', b'p' * 1200) + chunk(b'IEND', b''))
frame = bytes([8, 0, 80, 0, 100, 3]) + b'\x01\x11\x00' * 3
jpeg = (b'\xFF\xD8' + segment(0xE0, b'JFIF' + b'j' * 1100) + segment(0xC4, b'huff') + b'\xFF\xD0\xFF\xFF' +
        segment(0xC2, frame) + segment(0xDA, b's' * 10) + b'\xFF\xD9')
moderation = (b'# comment\n\n[ignored]\nacc-1 = Alice\nacc-3 = \n  lonely  \n[Ignored]\nx = y\n'
              b'[blocked]\r\nacc-2 = Bob = the \xc3\xa9lite\r\nacc-1 = dup\n; note\n' + b'k' * 40 + b' = long\n')
seeds = {
    'png': b'\0' + png,
    'jpeg': b'\0' + jpeg,
    'moderation': b'\1' + moderation,
    'endpoint6': b'\2[::1]:9000',
    'endpoint': b'\2lobby.example:7777',
    'bare': b'\2:5000',
}
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
        f.write(data)
