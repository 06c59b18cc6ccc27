#!/usr/bin/env python3
"""HTTPS test source of cover pictures for the cover download tests.

Usage: cover_server.py FOLDER

Makes a self-signed certificate for 127.0.0.1 with openssl in FOLDER (cert.pem, key.pem),
binds 127.0.0.1:443 (the cover URL rules allow no port), writes the pictures it serves into
FOLDER so that the test can compare bytes, and prints "LISTENING port=443" (or
"UNAVAILABLE reason" and exits 0 when the port or the certificate cannot be had).

What it answers depends on the four letters of the serial in the path "/<serial>.png":
  PNGS  200, a 200 x 300 PNG (FOLDER/PNGS.png)
  SMAL  200, a 32 x 32 PNG (FOLDER/SMAL.png)
  TINY  200, 500 bytes that are no picture
  MISS  404
  HTML  500 with an HTML page
  HUGE  200, 9 MiB announced with Content-Length
  HUGC  200, 9 MiB without a length (the body ends when the connection closes)
  REDI  302 to /PNGS-00001.png on the same https host
  REDH  302 to the same path over plain http
  SLOW  accepts and never answers (for 40 seconds)
Every loop is bounded; the server ends itself 150 seconds after it started and when its
parent dies.
"""
import ctypes
import http.server
import os
import random
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import zlib


def png(width, height, seed):
    """A real RGB PNG of noise (noise does not compress, so the file stays large)."""
    rng = random.Random(seed)
    rows = b''.join(b'\x00' + bytes(rng.getrandbits(8) for _ in range(width * 3)) for _ in range(height))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def main():
    folder = sys.argv[1]
    try:
        libc = ctypes.CDLL(None)
        libc.prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
    except (OSError, AttributeError):
        pass
    threading.Timer(150, lambda: os._exit(0)).start()
    cert, key = os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem')
    made = subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', key,
                           '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1',
                           '-addext', 'subjectAltName=IP:127.0.0.1'],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=60)
    if made.returncode != 0:
        print('UNAVAILABLE openssl could not make a certificate', flush=True)
        return
    pictures = {'PNGS': png(200, 300, 1), 'SMAL': png(32, 32, 2)}
    for name, data in pictures.items():
        with open(os.path.join(folder, name + '.png'), 'wb') as f:
            f.write(data)
    huge = b'\x89PNG' + bytes(9 * 1024 * 1024 - 4)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.0'

        def log_message(self, *args):
            pass

        def answer(self, status, body, kind='image/png', length=True, extra=()):
            self.send_response(status)
            self.send_header('Content-Type', kind)
            if length:
                self.send_header('Content-Length', str(len(body)))
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

        def do_GET(self):
            kind = self.path.lstrip('/')[:4]
            if kind in pictures:
                self.answer(200, pictures[kind])
            elif kind == 'TINY':
                self.answer(200, b'x' * 500)
            elif kind == 'MISS':
                self.answer(404, b'<html><body>not here</body></html>', 'text/html')
            elif kind == 'HTML':
                self.answer(500, b'<html><body>' + b'oops ' * 400 + b'</body></html>', 'text/html')
            elif kind == 'HUGE':
                self.answer(200, huge)
            elif kind == 'HUGC':
                self.answer(200, huge, length=False)
            elif kind == 'REDI':
                self.answer(302, b'', 'text/plain', extra=[('Location', 'https://127.0.0.1/PNGS-00001.png')])
            elif kind == 'REDH':
                self.answer(302, b'', 'text/plain', extra=[('Location', 'http://127.0.0.1' + self.path)])
            elif kind == 'SLOW':
                time.sleep(40)
            else:
                self.answer(404, b'', 'text/plain')

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def get_request(self):
            connection, address = self.socket.accept()
            connection.settimeout(60)
            return context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address

        def handle_error(self, request, client_address):
            pass

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    try:
        server = Server(('127.0.0.1', 443), Handler)
    except OSError as e:
        print('UNAVAILABLE cannot bind 127.0.0.1:443: %s' % e, flush=True)
        return
    print('LISTENING port=443', flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
