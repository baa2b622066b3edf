#!/usr/bin/python3
"""A static-file HTTP/1.1 server on 127.0.0.1 for the behaviours of real HTTP sources that nginx
does not show: it prints "PORT <n>" on standard output once listening, serves GET and HEAD of
the files under --root (one byte range per request, 206 with Content-Range, 416 past the end),
and ends by itself when standard input closes or after --max-lifetime seconds.

Each answer carries Date, Last-Modified (the file's modification time, to the second), an ETag
made as nginx makes it ("<mtime hex>-<size hex>"), Content-Length and Accept-Ranges. Modes:
  --stamp              Last-Modified is the answer's own Date, as servers that generate their
                       answers stamp them: it moves with every second while the file stays.
  --no-etag            no answer carries an ETag, as servers with entity tags switched off and
                       many that generate their answers send none.
  --rewrite-after N    once per file, after N bytes of a GET body went out, the file is
                       rewritten in place with other bytes of another length and its
                       modification time is kept (a rewrite within the same second); the body
                       goes on from the rewritten file at the same offset, as a server reading
                       an open file does, up to the length it announced.
  --same-length        the rewrite keeps the file's length (other bytes, as many as before).
  --moving-mtime       the file's modification time follows its writes, as a file system's
                       does, instead of being kept: the file is written once more with its own
                       bytes as its first GET begins (a writer that has just finished it, in
                       the second of that GET's Date), and the rewrite waits for the next
                       second to begin and takes that second as the modification time.
  --clock-step S       the server's clock is set S seconds on (negative: back) before each
                       answer after its first, as a clock stepped between answers: each answer's
                       Date, and with --stamp its Last-Modified, is S seconds past the one
                       before it, besides the time between them. Files keep their times.
  --rate B             each body is sent at about B bytes per second (0: at once).
Every request is logged to standard error as "<method> <path> <status>".
python3 standard library only.
"""

import argparse
import email.utils
import http.server
import os
import random
import sys
import threading
import time
import urllib.parse

ARGS = None
REWRITTEN = set()
REWRITTEN_LOCK = threading.Lock()
WRITTEN = set()
WRITTEN_LOCK = threading.Lock()
CLOCK_LOCK = threading.Lock()
ANSWERS = 0  # answers dated so far
PIECE = 16 << 10


def http_date(t):
    return email.utils.formatdate(t, usegmt=True)


def clock():
    """The server's time for the next answer: the real time, set on by --clock-step once per
    answer dated before it."""
    global ANSWERS
    with CLOCK_LOCK:
        steps = ANSWERS
        ANSWERS += 1
    return time.time() + ARGS.clock_step * steps


def parse_range(value, size):
    """(first, last) of a single "bytes=" range over size bytes; None when absent or not one
    range (the whole file is served then); "bad" when it starts past the end."""
    if not value or not value.startswith("bytes=") or "," in value:
        return None
    first, _, last = value[len("bytes="):].strip().partition("-")
    try:
        if first == "":
            n = int(last)
            return (max(0, size - n), size - 1) if n > 0 else "bad"
        a = int(first)
        b = int(last) if last else size - 1
    except ValueError:
        return None
    if a >= size or b < a:
        return "bad"
    return a, min(b, size - 1)


def rewrite(path):
    """Writes other bytes over the file: as many as before with --same-length, else 4099 more.
    The modification time is kept, or with --moving-mtime becomes the time of the write, made
    just after a second began."""
    st = os.stat(path)
    if ARGS.moving_mtime:
        time.sleep(1.02 - time.time() % 1)
    length = st.st_size if ARGS.same_length else st.st_size + 4099
    with open(path, "r+b") as f:
        f.write(random.Random(st.st_size + 1).randbytes(length))
    if not ARGS.moving_mtime:
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


def written_now(path):
    """With --moving-mtime, once per file: the file is written again with its own bytes, so that
    its modification time is now."""
    if not ARGS.moving_mtime:
        return
    with WRITTEN_LOCK:
        if path in WRITTEN:
            return
        WRITTEN.add(path)
    with open(path, "r+b") as f:
        data = f.read()
        f.seek(0)
        f.write(data)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_HEAD(self):
        self.serve(False)

    def do_GET(self):
        self.serve(True)

    def serve(self, with_body):
        rel = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        path = os.path.realpath(os.path.join(ARGS.root, rel))
        if not path.startswith(ARGS.root + os.sep) or not os.path.isfile(path):
            return self.finish_empty(404)
        if with_body:
            written_now(path)
        f = open(path, "rb")
        try:
            st = os.fstat(f.fileno())
            size = st.st_size
            now = clock()
            modified = http_date(now if ARGS.stamp else int(st.st_mtime))
            rng = parse_range(self.headers.get("Range"), size)
            if rng == "bad":
                return self.finish_empty(416, [("Content-Range", "bytes */%d" % size)])
            first, last = rng if rng else (0, size - 1)
            status = 206 if rng else 200
            self.send_response_only(status)
            self.send_header("Date", http_date(now))
            self.send_header("Last-Modified", modified)
            if not ARGS.no_etag:
                self.send_header("ETag", '"%x-%x"' % (int(st.st_mtime), size))
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(last - first + 1))
            if rng:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
            self.end_headers()
            sys.stderr.write("%s %s %d\n" % (self.command, self.path, status))
            if with_body:
                self.send_body(f, path, first, last - first + 1)
        finally:
            f.close()

    def send_body(self, f, path, offset, length):
        sent = 0
        start = time.monotonic()
        while sent < length:
            if ARGS.rewrite_after and sent >= ARGS.rewrite_after:
                with REWRITTEN_LOCK:
                    fresh = path not in REWRITTEN
                    REWRITTEN.add(path)
                if fresh:
                    rewrite(path)
            f.seek(offset + sent)
            piece = f.read(min(PIECE, length - sent))
            if not piece:  # the file is shorter now: the answer ends short, as a server's does
                self.close_connection = True
                return
            self.wfile.write(piece)
            sent += len(piece)
            if ARGS.rate:
                ahead = start + sent / ARGS.rate - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)

    def finish_empty(self, status, headers=()):
        self.send_response_only(status)
        self.send_header("Date", http_date(clock()))
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", "0")
        self.end_headers()
        sys.stderr.write("%s %s %d\n" % (self.command, self.path, status))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except (OSError, ValueError):
        pass
    os._exit(0)


def main():
    global ARGS
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--root", required=True)
    p.add_argument("--stamp", action="store_true")
    p.add_argument("--no-etag", action="store_true")
    p.add_argument("--rewrite-after", type=int, default=0)
    p.add_argument("--same-length", action="store_true")
    p.add_argument("--moving-mtime", action="store_true")
    p.add_argument("--clock-step", type=float, default=0)
    p.add_argument("--rate", type=float, default=0)
    p.add_argument("--max-lifetime", type=float, default=600)
    ARGS = p.parse_args()
    ARGS.root = os.path.realpath(ARGS.root)
    httpd = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % httpd.server_address[1], flush=True)
    timer = threading.Timer(ARGS.max_lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    threading.Thread(target=watch_stdin, daemon=True).start()
    httpd.serve_forever()


if __name__ == "__main__":
    main()
