"""The window tests' virtual X screen: an Xvfb of the test's own (its number reported through a
pipe, no TCP), optionally with its frame buffer in a file, and the frame buffer as a PNG; and
the walks' check, which counts and prints a failure and lets the walk go on.

Import it from a test script with
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), <up>, 'support'))
"""
import os
import struct
import subprocess
import time
import zlib


failures = []


def check(condition, text):
    """Records and prints a failure when condition is false; returns condition."""
    if not condition:
        failures.append(text)
        print('FAIL: ' + text, flush=True)
    return condition


def start_xvfb(fbdir=None, no_repeat=False, size='1280x1024x24'):
    """Starts Xvfb; returns (process, display text such as ':5'), the display None when it
    reported none within 20 s. fbdir: the folder of its frame buffer file (Xvfb_screen0);
    no_repeat: keys held down do not repeat."""
    read_end, write_end = os.pipe()
    # -noreset: a server that resets when its last client leaves refuses clients for a moment,
    # and a program opens its next window right after closing one.
    args = ['Xvfb', '-displayfd', str(write_end), '-noreset', '-screen', '0', size, '-nolisten', 'tcp']
    if fbdir:
        args += ['-fbdir', fbdir]
    if no_repeat:
        args.append('-r')
    xvfb = subprocess.Popen(args, pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b''
    deadline = time.time() + 20
    while time.time() < deadline and not number.endswith(b'\n'):
        part = os.read(read_end, 16)
        if not part:
            break
        number += part
    os.close(read_end)
    return xvfb, (':' + number.decode().strip()) if number.strip() else None


def stop_xvfb(xvfb):
    xvfb.terminate()
    try:
        xvfb.wait(10)
    except subprocess.TimeoutExpired:
        xvfb.kill()
        xvfb.wait()


def write_png(path, width, height, rgb_rows):
    """An 8-bit RGB PNG of the rows (bytes of width * 3 each)."""
    raw = b''.join(b'\x00' + row for row in rgb_rows)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def screen_png(xwd_path, png_path):
    """An X screen picture (the Xvfb frame buffer file, or what `xwd` writes: an XWD image of
    24- or 32-bit pixels) as an RGB PNG; returns its width, height and RGB rows."""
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
