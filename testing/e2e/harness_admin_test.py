#!/usr/bin/python3
"""The harness's kept-alive admin GETs (_Admin) against a local HTTP server that keeps, refuses
to keep, or silently drops its connections: every GET answers, a dropped connection is made
again once, error statuses and a missing server are raised. Standard library only; ends within
a few seconds."""

import http.server
import json
import os
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CONNECTIONS = []  # one entry per accepted connection


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        CONNECTIONS.append(self.client_address)
        super().setup()

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        status = 404 if self.path == "/missing" else 200
        body = json.dumps({"path": self.path}).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        if self.path == "/close":  # says so
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        if self.path == "/drop":  # closes without saying so
            self.close_connection = True


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    watchdog = threading.Timer(30, lambda: os._exit(3))  # never hangs
    watchdog.daemon = True
    watchdog.start()
    port = server.server_address[1]
    fails = []
    admin = harness._Admin(port, timeout=5)

    cases = [  # (paths asked in order, connections they may take)
        (["/a", "/b", "/c"], 1),            # kept alive
        (["/close", "/close", "/a"], 3),    # the server says close each time
        (["/drop", "/a", "/drop", "/b"], 3),  # a silently dropped connection is made again
    ]
    for paths, want in cases:
        admin.close()
        del CONNECTIONS[:]
        for p in paths:
            try:
                got = admin.get(p)
            except Exception as e:  # noqa: BLE001 - any failure is this case's failure
                fails.append("%s in %s: %r" % (p, paths, e))
                continue
            if got != {"path": p}:
                fails.append("%s in %s answered %r" % (p, paths, got))
        if len(CONNECTIONS) != want:
            fails.append("%s took %d connections, want %d" % (paths, len(CONNECTIONS), want))

    try:
        admin.get("/missing")
        fails.append("a 404 was not raised")
    except harness.HarnessError as e:
        if ": 404 " not in str(e):
            fails.append("the 404 error says %r" % str(e))
    if admin.get("/a") != {"path": "/a"}:  # the connection survives an error status
        fails.append("no answer after the 404")

    admin.close()
    server.shutdown()
    server.server_close()
    try:
        admin.get("/a")
        fails.append("a GET without a server answered")
    except OSError:
        pass
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
