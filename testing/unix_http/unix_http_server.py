"""A tiny HTTP/1.1 server on a Unix-domain socket for the health client's tests.

Usage: unix_http_server.py SOCKET MODE
  MODE "ok":     GET /health answers 200 "ok" JSON; POST /close and /stop answer 200; else 404.
  MODE "404":    every request answers 404.
  MODE "silent": accepts connections and never answers.
Ends by itself after 60 s.
"""
import http.server
import os
import socket
import socketserver
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def address_string(self):
        return "unix"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b""):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if MODE == "ok" and self.path == "/health":
            return self.reply(200, b'"ok"')
        self.reply(404, b"404 page not found")

    def do_POST(self):
        if MODE == "ok" and self.path in ("/close", "/stop"):
            return self.reply(200)
        self.reply(404, b"404 page not found")


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


MODE = "ok"


def main():
    global MODE
    path, mode = sys.argv[1], sys.argv[2]
    MODE = mode
    if os.path.exists(path):
        os.unlink(path)
    threading.Timer(60, lambda: os._exit(0)).start()
    if mode == "silent":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(path)
        s.listen(16)
        print("ready", flush=True)
        held = []
        while True:
            conn, _ = s.accept()
            held.append(conn)
    srv = Server(path, Handler)
    print("ready", flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
