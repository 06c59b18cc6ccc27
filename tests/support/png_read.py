"""The tests' one PNG reader: non-interlaced 8-bit RGB or RGBA, every filter undone.

Import it from a test script with
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), <up>, 'support'))
"""
import struct
import zlib

PNG_MAGIC = b'\x89PNG\r\n\x1a\n'


def png_chunks(data):
    """(kind, body, crc, offset) of every chunk, in file order."""
    assert data[:8] == PNG_MAGIC, 'not a PNG'
    at = 8
    while at < len(data):
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        crc, = struct.unpack('>I', data[at + 8 + size:at + 12 + size])
        yield kind, body, crc, at
        at += 12 + size


def png_decode(data):
    """Width, height, channels (3 or 4) and the rows as bytes of width * channels."""
    idat, width, height, channels = b'', 0, 0, 0
    for kind, body, _, _ in png_chunks(data):
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and colour in (2, 6) and body[12] == 0, 'unsupported PNG (%d, %d)' % (depth, colour)
            channels = 3 if colour == 2 else 4
        elif kind == b'IDAT':
            idat += body
    assert channels, 'PNG without IHDR'
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        assert kind <= 4 and len(row) == stride, 'bad scanline %d' % y
        for i in range(stride):
            a = row[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, channels, rows


def png_read(path):
    """png_decode of a file."""
    with open(path, 'rb') as f:
        return png_decode(f.read())
