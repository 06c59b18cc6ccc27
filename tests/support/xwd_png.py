"""The tests' one XWD reader and PNG writer: a picture of a whole X screen (the Xvfb frame
buffer file, or what `xwd -root` writes) turned into an RGB PNG.

Import it from a test script with
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), <up>, 'support'))
"""
import struct
import zlib


def write_png(path, width, height, rgb_rows):
    """An 8-bit RGB PNG of the rows (bytes of width * 3 each)."""
    raw = b''.join(b'\x00' + row for row in rgb_rows)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def xwd_png(xwd_path, png_path):
    """An XWD image of 24- or 32-bit pixels as an RGB PNG; its width, height and RGB rows."""
    data = open(xwd_path, 'rb').read()
    fields = struct.unpack('>25I', data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    assert bits_per_pixel in (24, 32), bits_per_pixel
    step = bits_per_pixel // 8
    start = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        if byte_order == 0:  # least significant byte first: B G R (X)
            b, g, r = line[0::step], line[1::step], line[2::step]
        else:
            r, g, b = line[step - 3::step], line[step - 2::step], line[step - 1::step]
        row = bytearray(width * 3)
        row[0::3], row[1::3], row[2::3] = r, g, b
        rows.append(bytes(row))
    write_png(png_path, width, height, rows)
    return width, height, rows
