"""Seed corpora of the LAN room fuzz targets: a few well-formed inputs per target."""
import os
import struct
import sys


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def room_datagram(kind, room_id, member, seq, rev, arg, body):
    head = b"VNETLR4\x01" + struct.pack("<IIIIIiI", kind, room_id, member, seq, rev, arg, 0)
    d = head + body
    return d[:32] + struct.pack("<I", fnv1a(d)) + d[36:]


def s(text):
    b = text.encode()
    return struct.pack("<I", len(b)) + b


def seeds(target):
    if target == "lan_beacon":
        yield b"VNETBC1\nANNOUNCE\nlan:10.0.0.1:7777\n10.0.0.1:7777\nZorvan 4\n1.2.0\nRoom\npw=0 players=1 max=2 started=0\n"
        yield b"VNETBC1\nANNOUNCE\na\n192.168.1.5:7777\n\xffVNETBC1\nANNOUNCE\nb\n172.16.0.1:1\n"
    elif target == "lan_lobby":
        base = b"Title\nZorvan 4\n1.2.0\n10.0.0.2:7777\nHost\n\n\n0\n1\n"
        yield b"VNET_LAN_LOBBY_1\n" + base
        yield b"VNET_LAN_LOBBY_2\n" + base + b"5\n"
        yield b"VNET_LAN_LOBBY_3\n" + base + b"5\n1\n8\n123\n2\nm;n\n"
    elif target == "lan_direct":
        yield b"\x00VNETDJ1\nJOIN_REQ\nZorvan 4\n1.2.0\n\nBo\n"
        yield b"\x04VNETDJ1\nCHATREQ\nlan:1\nhello\n"
        yield b"\x01VNETDJ1\nJOIN_OK\n10.0.0.1:7777\nAda\nBo\n1\nT\nZorvan 4\n1.2.0\n3\n1\n6\n2\nm\n"
        yield b"\x02VNETDJ1\nSTART\n3\n1\n6\n77\n2\nm\n"
        yield b"\x02VNETDJ1\nCHAT\nlan:1\nAda\nhi\n"
    elif target == "lan_room":
        join = s("Zorvan 4") + s("1.2.0") + s("") + s("Raw") + struct.pack("<I", 4)
        d = room_datagram(1, 0, 0x1234, 0, 0, 0, join)
        req = room_datagram(4, 0, 0x1234, 1, 2, 0, struct.pack("<III", 1, 1, 2))
        yield bytes([0]) + struct.pack("<H", len(d)) + d + bytes([4 | 8]) + struct.pack("<H", len(req)) + req
        ping = room_datagram(10, 0, 0, 0, 1, 0, b"")
        yield bytes([1 | 2 | 8]) + struct.pack("<H", len(ping)) + ping
    elif target == "nphost_texts":
        yield b"VNET_LAN_ROOM_4\r\n192.168.1.5:7777\nZorvan 4\n1.2.0\nFriday\n2 3 1\n"
        yield b"pkg.a@1.0/catalog;pkg.b@2/import:b.zip extra;;bad;@x/y"
        yield b"(none)\n\n\npkg.a@1.0/catalog\n"


def main():
    target, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    for i, data in enumerate(seeds(target)):
        with open(os.path.join(folder, "seed%d" % i), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
