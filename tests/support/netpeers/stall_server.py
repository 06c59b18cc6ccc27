#!/usr/bin/python3
"""A TCP server that stalls its clients: the slow and silent lobby and account endpoint.

    stall_server.py [--bind 127.0.0.1] [--port 0] --mode MODE [--interval S] [--record FILE]

Prints "LISTENING port=N". Every connection is read up to the end of its request head (and
the body its Content-Length names), then answered by the mode:

  silent          nothing at all; the connection stays open
  trickle_upgrade a correct websocket 101 reply (RFC 6455 4.2.2, accept value of the client's
                  key), one byte every interval
  welcome_silent  the 101 and one text frame {"op":"welcome","player_id":"p0001"}, then
                  nothing: pings are read and left unanswered
  trickle_http    "HTTP/1.1 200 OK" with a JSON body {"url":...,"code":...,"session":...},
                  one byte every interval

Each connection and each byte sent is recorded ("connect", "sent" with the total). The
connections close when the peer stops (end of standard input, "quit", or 120 s).
"""
import argparse
import base64
import hashlib
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import np_common  # noqa: E402

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MODES = ("silent", "trickle_upgrade", "welcome_silent", "trickle_http")


def read_request(conn):
    """The request head and body as bytes (bounded: 64 KiB, 600 reads)."""
    data = b""
    for _ in range(600):
        head_end = data.find(b"\r\n\r\n")
        if head_end >= 0:
            length = 0
            for line in data[:head_end].split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip() or b"0")
            if len(data) >= head_end + 4 + length:
                return data
        if len(data) > 65536:
            return data
        chunk = conn.recv(4096)
        if not chunk:
            return data
        data += chunk
    return data


def header(request, name):
    for line in request.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name:
            return value.strip().decode("ascii", "replace")
    return ""


def upgrade_reply(request):
    key = header(request, b"sec-websocket-key")
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    return ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode()


def text_frame(text):
    payload = text.encode()
    assert len(payload) <= 125
    return bytes([0x81, len(payload)]) + payload


class Server:
    def __init__(self, args):
        self.args = args
        self.rec = np_common.Recorder(args.record)
        np_common.check_bind_address(args.bind)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((args.bind, args.port))
        self.sock.listen(16)
        self.ids = 0

    def trickle(self, conn, cid, data):
        for i in range(len(data)):
            conn.sendall(data[i:i + 1])
            self.rec.add("sent", conn=cid, total=i + 1)
            time.sleep(self.args.interval)

    def serve(self, conn, cid):
        try:
            request = read_request(conn)
            mode = self.args.mode
            if mode == "trickle_upgrade":
                self.trickle(conn, cid, upgrade_reply(request))
            elif mode == "welcome_silent":
                conn.sendall(upgrade_reply(request) + text_frame('{"op":"welcome","player_id":"p0001"}'))
                self.rec.add("sent", conn=cid, total=-1)
            elif mode == "trickle_http":
                body = json.dumps({"url": "http://127.0.0.1:1/consent", "code": "c0de",
                                   "session": "s" * 64}).encode()
                head = ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                        "Connection: close\r\n\r\n" % len(body)).encode()
                self.trickle(conn, cid, head + body)
            # Silent from here on: read (bounded) and never answer.
            conn.settimeout(1.0)
            for _ in range(200):
                try:
                    if not conn.recv(4096):
                        break
                except socket.timeout:
                    continue
        except OSError:
            pass
        finally:
            self.rec.add("closed", conn=cid)
            conn.close()

    def run(self):
        for _ in range(10000):
            conn, addr = self.sock.accept()
            self.ids += 1
            self.rec.add("connect", conn=self.ids, remote="%s:%d" % addr)
            threading.Thread(target=self.serve, args=(conn, self.ids), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--mode", choices=MODES, required=True)
    ap.add_argument("--interval", type=float, default=1.0)
    ap.add_argument("--record")
    args = ap.parse_args()
    server = Server(args)
    np_common.run_control()
    np_common.announce(port=server.sock.getsockname()[1])
    server.run()


if __name__ == "__main__":
    main()
