"""A plain web server that is not the lobby: it answers every request, whatever its method and
path, with one fixed status, content type and body (a mistyped lobby address, a proxy's error
page, a server without the account endpoints). Commands: "answer STATUS TYPE BODY" changes the
answer (BODY runs to the end of the line, "\\n" in it stands for a line feed)."""
import argparse
import http.server
import threading

import np_common


class Answer:
    def __init__(self, status, kind, body):
        self.lock = threading.Lock()
        self.status, self.kind, self.body = status, kind, body


def handler_for(answer):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def respond(self):
            length = min(int(self.headers.get("Content-Length") or 0), 65536)
            if length > 0:
                self.rfile.read(length)
            with answer.lock:
                status, kind, body = answer.status, answer.kind, answer.body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True

        do_GET = do_POST = do_PUT = do_DELETE = respond

    return Handler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--status", type=int, default=404)
    ap.add_argument("--type", default="text/html")
    ap.add_argument("--body", default="<html><body><h1>404 Not Found</h1></body></html>\n")
    args = ap.parse_args()
    np_common.check_bind_address(args.bind)
    answer = Answer(args.status, args.type, args.body)
    server = http.server.ThreadingHTTPServer((args.bind, args.port), handler_for(answer))
    server.daemon_threads = True

    def command(line):
        word, _, rest = line.partition(" ")
        if word == "answer":
            status, kind, body = rest.split(" ", 2)
            with answer.lock:
                answer.status, answer.kind, answer.body = int(status), kind, body.replace("\\n", "\n")
        else:
            raise ValueError("unknown command %s" % word)

    np_common.run_control(command)
    np_common.announce(port=server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
