#!/usr/bin/python3
"""A stand-in for the monitoring configuration service and its router, for tests.

Answers GET requests on 127.0.0.1 from a routes file (JSON): {"<path>": {"status": 200,
"body": "<text>", "delay": <seconds>}}; the path is matched without its query, other paths get
404. Every request's path and query is appended to the journal file, one line each. Prints
"PORT <n>" once it listens; ends on end of standard input or after --lifetime seconds.
"""
import argparse
import http.server
import json
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--journal", required=True)
    ap.add_argument("--lifetime", type=float, default=60)
    args = ap.parse_args()
    with open(args.routes) as f:
        routes = json.load(f)
    journal = open(args.journal, "a", buffering=1)
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            with lock:
                journal.write(self.path + "\n")
            route = routes.get(self.path.split("?", 1)[0])
            if route is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            time.sleep(route.get("delay", 0))
            body = route.get("body", "").encode()
            self.send_response(route.get("status", 200))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    deadline = time.monotonic() + args.lifetime

    stdin_closed = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        stdin_closed.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    while time.monotonic() < deadline and not stdin_closed.wait(0.1):
        pass
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
