#!/usr/bin/python3
"""Robustness checks of the HTTP server engine over raw sockets.

Starts the control server (GET /health, POST /close, POST /stop) on a Unix
socket in a temporary directory and drives it with hand-made requests:
pipelining, a byte-at-a-time head, HTTP/1.0 with and without keep-alive,
100-continue, chunked bodies with trailers, an oversized body (413),
malformed heads (400), a client closing mid-head, clients that shut their
sending side after whole requests, the idle time-out, and a
graceful shutdown that an idle keep-alive client does not delay.

usage: robust.py --server PATH/tamber_control_server [--transport standard|ioloom]
                 [--skip-emfile] [--rss-scale F]
"""
import argparse
import atexit
import os
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

TIMEOUT = 5.0
RSS_SCALE = [1.0]  # the memory bounds are multiplied by it (sanitizer builds keep shadow memory)
TRANSPORT = []  # extra server arguments naming the transport (default: the poller)
HEALTH = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"


class Conn:
    def __init__(self, path):
        """path: a Unix socket's path, or a (host, port) pair for TCP."""
        family = socket.AF_INET if isinstance(path, tuple) else socket.AF_UNIX
        self.s = socket.socket(family, socket.SOCK_STREAM)
        self.s.settimeout(TIMEOUT)
        self.s.connect(path)
        self.buf = b""

    def send(self, data):
        self.s.sendall(data)

    def _fill(self):
        chunk = self.s.recv(65536)
        if not chunk:
            raise EOFError("connection closed by the server")
        self.buf += chunk

    def response(self):
        """One response: (status, headers dict lower-cased, body)."""
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
        n = int(headers.get("content-length", "0"))
        while len(self.buf) < n:
            self._fill()
        body, self.buf = self.buf[:n], self.buf[n:]
        return status, headers, body

    def closed_by_peer(self, wait=TIMEOUT):
        self.s.settimeout(wait)
        try:
            return self.s.recv(1) == b""
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True

    def close(self):
        self.s.close()


def stderr_all(p):
    """What the server logged (into a file: a pipe nobody reads would stop a
    server that logs much)."""
    p.errlog.seek(0)
    return p.errlog.read().decode("latin-1")


def stderr_tail(p):
    """The end of the server's stderr, or, when a sanitizer reported, its first report whole
    (its racing stacks come before the tail)."""
    log = stderr_all(p)
    for marker in ("WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:",
                   "ERROR: LeakSanitizer"):
        at = log.find(marker)
        if at >= 0:
            return log[max(0, at - 200):at + 20000]
    return log[-3000:]


STARTED = []  # every server this run started, ended by its pid at exit if still running


def end_started():
    for p in STARTED:
        if p.poll() is None:
            p.kill()
            p.wait()


atexit.register(end_started)


def start(server, path, *extra, prefix=()):
    """path: a Unix socket's path, or a (host, port) pair to listen on over TCP."""
    errlog = tempfile.TemporaryFile()
    network, addr = ("tcp", "%s:%d" % path) if isinstance(path, tuple) else ("unix", path)
    p = subprocess.Popen([*prefix, server, "--network", network, "--addr", addr, *TRANSPORT, *extra],
                         stdout=subprocess.PIPE, stderr=errlog)
    p.errlog = errlog
    STARTED.append(p)
    line = p.stdout.readline()
    if not line.startswith(b"listening"):
        p.kill()
        p.wait()
        raise RuntimeError("server did not start: %r %r" % (line, stderr_tail(p)))
    return p


def stop(p, path):
    try:
        c = Conn(path)
        c.send(b"POST /close HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
        c.response()
        c.close()
        rc = p.wait(timeout=10)
    except Exception:
        p.kill()
        p.wait()
        raise
    if rc != 0:
        raise AssertionError("server exited with %d: %s" % (rc, stderr_tail(p)))


def stop_timed(p, path):
    """stop, and the seconds it took."""
    t0 = time.monotonic()
    stop(p, path)
    return time.monotonic() - t0


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def proc_status(pid):
    """The server's resident memory in bytes and its thread count, from /proc."""
    rss = threads = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) * 1024
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, threads


# How long the server may take to let go of threads after hostile clients left: pooled request
# tasks retire after a second idle, later on a loaded machine, and later still in a sanitizer
# build (run with --rss-scale above 1), whose threads are several times slower.
SETTLE_SECONDS = [6]

# Threads a sanitizer build (run with --rss-scale above 1) may list beyond a scenario's bound
# while it runs: its threads take long to end on a loaded machine, so a pooled worker that
# already left its pool is still listed when the next task starts another (seen: four pool
# threads at once beside one slow handler and five health requests made one after another; and
# seven beyond the base while 40 never-reading file clients waited, against a bound of six).
# It widens the peak and every count taken while clients wait; release builds keep the bounds.
EXIT_SLACK = [0]


def settled_slack():
    """Threads a server may keep beyond its count before the hostile clients came: some pooled
    task threads, and on the poller transport the watchdog, up to two threads standing by for
    the poller's role beside the one holding it (after handlers ran long) and two workers of the
    request tasks' pool."""
    return 4 if "standard" in TRANSPORT else 8


def thread_names(pid):
    """The server's threads by name, for the message of a failed thread bound."""
    names = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
        except OSError:
            continue
        names[name] = names.get(name, 0) + 1
    return ", ".join("%s x%d" % kv for kv in sorted(names.items()))


def health_at_once(path, within=1.0):
    """GET /health on a new connection answers within the given seconds."""
    t0 = time.monotonic()
    c = Conn(path)
    c.s.settimeout(within)
    c.send(HEALTH)
    st, _, body = c.response()
    c.close()
    took = time.monotonic() - t0
    check(st == 200 and body == b'"ok"', "health afterwards: %r" % st)
    check(took < within, "health took %.2fs afterwards" % took)


class Bounded:
    """Samples the server's RSS and threads while a hostile client runs; at the
    end checks both stayed within bounds of where they started and that the
    server still answers GET /health at once."""

    def __init__(self, server, path, rss_mb=64, threads=16):
        self.pid, self.path = server.pid, path
        self.rss_mb, self.threads = rss_mb, threads
        self.peak_rss = self.peak_threads = 0
        self.peak_names = ""
        self.stop = threading.Event()

    def _sample(self):
        while not self.stop.is_set():
            rss, threads = proc_status(self.pid)
            self.peak_rss = max(self.peak_rss, rss)
            if threads > self.peak_threads:
                # Who they were, for the message of a bound that failed.
                self.peak_threads = threads
                try:
                    self.peak_names = thread_names(self.pid)
                except OSError:
                    pass
            self.stop.wait(0.01)

    def __enter__(self):
        self.base_rss, self.base_threads = proc_status(self.pid)
        self.t = threading.Thread(target=self._sample, daemon=True)
        self.t.start()
        return self

    def __exit__(self, kind, value, tb):
        self.stop.set()
        self.t.join()
        if kind is not None:
            return False
        grew = (self.peak_rss - self.base_rss) / 2**20
        check(grew < self.rss_mb * RSS_SCALE[0], "server RSS grew by %.0f MiB" % grew)
        check(self.peak_threads <= self.base_threads + self.threads + EXIT_SLACK[0],
              "server threads went from %d to %d (at the peak: %s)" %
              (self.base_threads, self.peak_threads, self.peak_names))
        health_at_once(self.path)
        return False


def send_until_stalled(c, data, limit, stall=0.5):
    """Sends data repeatedly without reading until limit bytes went out or the
    peer took nothing for stall seconds; the bytes sent."""
    c.s.setblocking(False)
    sent = 0
    view = memoryview(data)
    off = 0
    while sent < limit:
        _, w, _ = select.select([], [c.s], [], stall)
        if not w:
            break
        try:
            n = c.s.send(view[off:])
        except BlockingIOError:
            continue
        sent += n
        off = (off + n) % len(data)
    c.s.setblocking(True)
    return sent


# ---- the cases -------------------------------------------------------------

def case_pipelining(path):
    c = Conn(path)
    c.send(HEALTH * 3 + b"POST /stop HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
    for _ in range(3):
        st, h, body = c.response()
        check(st == 200 and body == b'"ok"', "pipelined health: %r %r" % (st, body))
    st, _, body = c.response()
    check(st == 200 and body == b"", "pipelined stop: %r" % st)
    c.close()


def case_one_parser(path):
    # Every transport judges a request with the one parser: empty lines
    # before a request line are skipped, and a request whose rest is still on
    # its way (a few bytes of it, or a head without its body) is served once
    # it is here.
    c = Conn(path)
    c.send(b"\r\n" + HEALTH)
    st, _, body = c.response()
    check(st == 200 and body == b'"ok"', "leading empty line: %r" % st)
    c.send(b"\r\n\r\n")
    time.sleep(0.05)
    c.send(HEALTH)
    st, _, body = c.response()
    check(st == 200 and body == b'"ok"', "empty lines ahead of a later request: %r" % st)
    c.send(HEALTH + b"GE")
    st, _, _ = c.response()
    check(st == 200, "first of two: %r" % st)
    time.sleep(0.05)
    c.send(HEALTH[2:])
    st, _, _ = c.response()
    check(st == 200, "the rest of the second: %r" % st)
    c.send(b"POST /stop HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab")
    time.sleep(0.05)
    c.send(b"cd" + HEALTH)
    for what in ("body in two pieces", "after it"):
        st, _, _ = c.response()
        check(st == 200, "%s: %r" % (what, st))
    c.close()


def case_byte_at_a_time(path):
    c = Conn(path)
    for i in range(len(HEALTH)):
        c.send(HEALTH[i:i + 1])
        time.sleep(0.002)
    st, h, body = c.response()
    check(st == 200 and body == b'"ok"', "slow head: %r" % st)
    check(h["content-type"] == "application/json; charset=utf-8", "content type")
    c.close()


def case_http10_close(path):
    c = Conn(path)
    c.send(b"GET /health HTTP/1.0\r\n\r\n")
    st, h, body = c.response()
    check(st == 200 and body == b'"ok"', "1.0: %r" % st)
    check(h.get("connection") == "close", "1.0 without keep-alive must close: %r" % h)
    check(c.closed_by_peer(), "server did not close the 1.0 connection")
    c.close()


def case_http10_keepalive(path):
    c = Conn(path)
    for _ in range(2):
        c.send(b"GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
        st, h, body = c.response()
        check(st == 200 and body == b'"ok"', "1.0 keep-alive: %r" % st)
        check(h.get("connection") == "keep-alive", "keep-alive echoed: %r" % h)
    c.close()


def case_continue(path):
    c = Conn(path)
    c.send(b"POST /stop HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n")
    while b"\r\n\r\n" not in c.buf:
        c._fill()
    check(c.buf.startswith(b"HTTP/1.1 100 Continue\r\n\r\n"), "no 100 Continue: %r" % c.buf)
    c.buf = c.buf[len(b"HTTP/1.1 100 Continue\r\n\r\n"):]
    c.send(b"hello")
    st, _, _ = c.response()
    check(st == 200, "after continue: %r" % st)
    c.close()


def case_continue_too_large(path):
    # A body too large by its length is refused with 413 and no 100 Continue.
    c = Conn(path)
    c.send(b"POST /stop HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5000000\r\n\r\n")
    st, h, _ = c.response()
    check(st == 413, "expected 413 without 100 Continue: %r" % st)
    check(h.get("connection") == "close", "413 must close")
    c.close()


def case_chunked_trailers(path):
    c = Conn(path)
    c.send(b"POST /stop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
           b"5\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 11\r\n\r\n")
    st, _, _ = c.response()
    check(st == 200, "chunked: %r" % st)
    c.send(HEALTH)
    st, _, body = c.response()
    check(st == 200 and body == b'"ok"', "request after a chunked body: %r" % st)
    # A trailer field whose name begins with "0", then a pipelined request.
    c.send(b"POST /stop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTrailer: 0-Sum\r\n\r\n"
           b"1\r\na\r\n0\r\n0-Sum: 7\r\n\r\n" + HEALTH)
    for what in ("chunked with a 0- trailer", "the request after it"):
        st, _, _ = c.response()
        check(st == 200, "%s: %r" % (what, st))
    c.close()


def case_oversized(path):
    c = Conn(path)
    c.send(b"POST /stop HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n")
    st, h, body = c.response()
    check(st == 413 and body == b"Request Entity Too Large", "oversized: %r %r" % (st, body))
    check(h.get("connection") == "close", "413 must close")
    c.close()


MALFORMED = [
    b"GARBAGE\r\n\r\n",
    b"GET /health HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
    b"POST /stop HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    b"G(T /health HTTP/1.1\r\nHost: x\r\n\r\n",
    b"GE\x01T /health HTTP/1.1\r\nHost: x\r\n\r\n",
    b"GET  HTTP/1.1\r\nHost: x\r\n\r\n",
    b"GET /health HTTP/1.1\r\nHost: x\r\n: novalue\r\n\r\n",
    b"GET /health HTTP/1.1\r\nHo st: x\r\n\r\n",
    # Not HTTP/1.x.
    b"GET /health FOO\r\nHost: x\r\n\r\n",
    # A last line with no colon: once the blank line is here nothing can mend it.
    b"GET /health HTTP/1.1\r\nHost: x\r\nFoo\r\n\r\n",
    b"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
    b"POST /stop HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
    b"POST /stop HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
    b"POST /stop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    b"POST /stop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n",
    # A request line inside a trailer is no request of its own.
    b"POST /stop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTrailer: 0\r\n\r\n1\r\na\r\n0\r\n"
    b"0:\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n",
]


def case_malformed(path):
    for raw in MALFORMED:
        c = Conn(path)
        c.send(raw)
        st, h, body = c.response()
        check(st == 400, "malformed %r: %r" % (raw, st))
        check(body == b"Error when parsing request", "400 body: %r" % body)
        check(h.get("connection") == "close", "400 must close")
        c.close()


def case_coding_not_implemented(path):
    # A transfer coding the server does not know is not implemented (RFC 9112, 6.1), on one
    # line or over several; chunked twice is a bad request.
    for fields, want in (([b"gzip, chunked"], 501), ([b"foo"], 501), ([b"gzip"], 501),
                         ([b"gzip", b"chunked"], 501),
                         ([b"chunked", b"gzip"], 501), ([b"chunked", b"chunked"], 400)):
        c = Conn(path)
        te = b"".join(b"Transfer-Encoding: %s\r\n" % f for f in fields)
        c.send(b"POST /stop HTTP/1.1\r\nHost: x\r\n" + te + b"\r\n0\r\n\r\n")
        st, h, _ = c.response()
        check(st == want and h.get("connection") == "close", "%r: %r" % (fields, st))
        c.close()


def case_missing_host(path):
    c = Conn(path)
    c.send(b"GET /health HTTP/1.1\r\n\r\n")
    st, _, body = c.response()
    check(st == 400 and body == b"missing required Host header", "no host: %r %r" % (st, body))
    c.close()


def case_close_mid_head(path):
    # A peer that goes away mid-head leaves the server serving everybody
    # else. Over standard sockets a half-closed peer still reads its 400, as
    # it does where the poller transport serves every request on a task
    # (TAMBER_IOLOOM_INLINE=0); a head that waits for its rest in the poller,
    # with no handler, ends at the peer's close with no reply.
    c = Conn(path)
    c.send(b"GET /hea")
    c.s.shutdown(socket.SHUT_WR)
    tasks = os.environ.get("TAMBER_IOLOOM_INLINE", "") in ("0", "f", "F", "false", "FALSE", "False")
    if ("ioloom" in TRANSPORT or not TRANSPORT) and not tasks:
        check(c.closed_by_peer(), "half-closed connection left open")
    else:
        st, _, _ = c.response()
        check(st == 400, "half-closed mid-head: %r" % st)
        check(c.closed_by_peer(), "half-closed connection left open after its 400")
    c.close()
    c = Conn(path)
    c.send(b"GET /health HTTP/1.1\r\nHo")
    c.close()
    c = Conn(path)
    c.close()
    c = Conn(path)
    c.send(HEALTH)
    st, _, _ = c.response()
    check(st == 200, "server still serving: %r" % st)
    c.close()


def half_closed_answered(c, request, what, answers=1):
    """Sends whole requests, shuts the sending side: every answer comes whole, then the
    close; the last body."""
    c.send(request)
    c.s.shutdown(socket.SHUT_WR)
    body = b""
    for _ in range(answers):
        st, _, body = c.response()
        check(st == 200, "half-closed %s: %r" % (what, st))
    check(c.buf == b"" and c.closed_by_peer(), "half-closed %s: not closed after the answer" % what)
    return body


def case_half_closed_request(path):
    # A client that sends its requests and shuts its sending side still reads the answers.
    c = Conn(path)
    body = half_closed_answered(c, HEALTH, "request")
    check(body == b'"ok"', "half-closed request: %r" % body)
    c.close()
    c = Conn(path)
    half_closed_answered(c, HEALTH * 20, "pipeline", answers=20)
    c.close()


# ---- hostile clients: each keeps the server's memory and threads bounded ----

def hostile_never_reading_pipeliner(server, path):
    # Pipelines requests and never reads an answer: the server stops taking
    # input once enough of it waits, instead of buffering all of it.
    with Bounded(server, path, rss_mb=96):
        c = Conn(path)
        send_until_stalled(c, HEALTH * 4096, 256 << 20)
        # No thread waits for this peer in a way that keeps the others waiting.
        health_at_once(path)
        c.close()


def hostile_never_reading_pipeliners(server, path):
    # Several such peers at once: the input each leaves unconsumed in the server is capped at
    # a few hundred KiB, so a crowd of them costs the server little memory.
    with Bounded(server, path, rss_mb=10, threads=16):
        conns = [Conn(path) for _ in range(12)]
        for c in conns:
            send_until_stalled(c, HEALTH * 4096, 64 << 20, stall=0.3)
        health_at_once(path)
        for c in conns:
            c.close()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def serve_pipelined(server, path, total, depth):
    """Sends total health requests, depth of them at a time (the next batch
    once the last is answered), reads every answer; the server CPU seconds it
    cost."""
    c = Conn(path)
    c.s.settimeout(30)
    cpu0 = cpu_seconds(server.pid)
    got = [0]
    cv = threading.Condition()

    def read_all():
        tail = b""
        while got[0] < total:
            chunk = c.s.recv(1 << 20)
            if not chunk:
                break
            # A status line cut by the chunk's end is counted with the next.
            data = tail + chunk
            n = data.count(b"HTTP/1.1 200")
            tail = data[-11:]
            with cv:
                got[0] += n
                cv.notify()
        with cv:
            cv.notify()

    reader = threading.Thread(target=read_all, daemon=True)
    reader.start()
    sent = 0
    while sent < total:
        n = min(depth, total - sent)
        c.send(HEALTH * n)
        sent += n
        with cv:
            cv.wait_for(lambda: got[0] >= sent or not reader.is_alive(), 30)
    reader.join(30)
    c.close()
    check(got[0] == total, "pipelined answers: %d of %d" % (got[0], total))
    return cpu_seconds(server.pid) - cpu0


def hostile_deep_pipeline(server, path):
    # The cost of a request does not grow with the depth of the pipeline
    # behind it: 60,000 requests sent at once cost about what they cost when
    # sent 64 at a time.
    with Bounded(server, path, rss_mb=96):
        total = 60000
        shallow = serve_pipelined(server, path, total, 64)
        deep = serve_pipelined(server, path, total, total)
        check(deep < 3 * shallow + 0.3,
              "deep pipeline cost %.2fs of CPU against %.2fs in batches" % (deep, shallow))


def big_head(size):
    """A GET /health head of about size bytes in lines of under 1 KiB."""
    head = b"GET /health HTTP/1.1\r\nHost: x\r\n"
    i = 0
    while len(head) < size - 1100:
        head += b"X-Pad-%d: %s\r\n" % (i, b"a" * 1000)
        i += 1
    return head + b"\r\n"


def hostile_trickled_head(server, path):
    # A head of 59 KB in 4-byte pieces: each piece read costs neither a new
    # copy of the head nor a new search of it.
    head = big_head(59000)
    with Bounded(server, path, rss_mb=48):
        c = Conn(path)
        t0 = time.monotonic()
        for i in range(0, len(head), 4):
            c.send(head[i:i + 4])
            if i % 64 == 0:
                time.sleep(0.0002)  # let the server read the pieces one by one
        st, _, body = c.response()
        check(st == 200 and body == b'"ok"', "trickled head: %r" % st)
        check(time.monotonic() - t0 < 30, "trickled head took too long")
        c.close()


def send_ignoring_close(c, data):
    """Sends data; the server may answer and close before it took it all."""
    try:
        c.send(data)
    except (BrokenPipeError, ConnectionResetError):
        pass


def hostile_big_trailers(server, path):
    # Trailers are bounded like a head (431 past 64 KiB or a 16 KiB line) and
    # count against the body limit (413).
    chunked = b"POST /stop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
    with Bounded(server, path, rss_mb=48):
        for trailer, want in [
                (b"X-Big: " + b"a" * (2 << 20) + b"\r\n\r\n", 431),
                (b"".join(b"X-%d: %s\r\n" % (i, b"b" * 1000) for i in range(200)) + b"\r\n", 431),
        ]:
            c = Conn(path)
            send_ignoring_close(c, chunked + b"1\r\na\r\n0\r\n" + trailer)
            st, h, _ = c.response()
            check(st == want and h.get("connection") == "close", "trailer: %r, want %d" % (st, want))
            c.close()
        # A body 10 bytes under the limit of 4 MiB leaves no room for a 40-byte trailer.
        size = (4 << 20) - 10
        c = Conn(path)
        send_ignoring_close(c, chunked + b"%x\r\n" % size + b"c" * size + b"\r\n0\r\n" +
                            b"X-Sum: 0123456789012345678901234567890\r\n\r\n")
        st, _, _ = c.response()
        check(st == 413, "trailer past the body limit: %r" % st)
        c.close()


HOSTILE = [hostile_never_reading_pipeliner, hostile_never_reading_pipeliners, hostile_deep_pipeline,
           hostile_trickled_head,
           hostile_big_trailers]


def slow_heads(server, tmp):
    """Clients that send a piece of a head and stop are answered 408 at the
    head's deadline (here the read time-out), each on its own."""
    path = os.path.join(tmp, "slow.sock")
    p = start(server, path, "--read-timeout", "400ms")
    try:
        # A first head that is not all here holds no thread (it waits in the poller, or in the
        # standard transport's watch of new connections); with a task per connection
        # (TAMBER_IOLOOM_INLINE=0) it holds its task.
        tasks = ("0", "f", "F", "false", "FALSE", "False")
        hold_none = os.environ.get("TAMBER_IOLOOM_INLINE", "") not in tasks
        with Bounded(p, path, rss_mb=32, threads=70) as b:
            clients = []
            silent = [Conn(path) for _ in range(20)]
            for piece in [b"G", b"GET /health HTTP/1.1\r\nHo"]:
                for _ in range(20):
                    c = Conn(path)
                    c.send(piece)
                    clients.append(c)
            time.sleep(0.2)  # the server has seen every piece
            if hold_none:
                waiting = proc_status(p.pid)[1]
                check(waiting <= b.base_threads + 4 + EXIT_SLACK[0],
                      "threads went from %d to %d while heads wait" % (b.base_threads, waiting))
            t0 = time.monotonic()
            for c in silent:  # a peer that sent nothing is closed without an answer
                check(c.closed_by_peer(3.0), "silent client left open")
                c.close()
            for c in clients:
                st, h, body = c.response()
                check(st == 408 and body == b"Request timeout", "slow head: %r %r" % (st, body))
                check(h.get("connection") == "close", "408 must close")
            took = time.monotonic() - t0
            check(took < 3.0, "slow heads answered after %.2fs" % took)
            for c in clients:
                c.close()
            deadline = time.monotonic() + SETTLE_SECONDS[0]
            while proc_status(p.pid)[1] > b.base_threads + settled_slack() and time.monotonic() < deadline:
                time.sleep(0.05)
            check(proc_status(p.pid)[1] <= b.base_threads + settled_slack(),
                  "threads left behind: " + thread_names(p.pid))
        # Bad requests from peers are no errors of the server: Debug, and a rare Warn.
        log = stderr_all(p)
        check(log.count("[Error]") == 0, "bad requests logged as errors: %s" % log[-500:])
        check(log.count("[Warn]") <= 2, "bad requests logged as warnings: %d" % log.count("[Warn]"))
        # A head that keeps trickling is bounded by one deadline for the whole head.
        c = Conn(path)
        t0 = time.monotonic()
        st = None
        try:
            for ch in HEALTH[:-2] * 10:
                c.send(bytes([ch]))
                time.sleep(0.05)
                if time.monotonic() - t0 > 3:
                    break
        except (BrokenPipeError, ConnectionResetError):
            pass
        st, _, _ = c.response()
        check(st == 408 and time.monotonic() - t0 < 2.0, "trickling head: %r" % st)
        c.close()
    finally:
        stop(p, path)


def shutdown_with_hostile_clients(server, tmp):
    """A graceful shutdown ends at its exit wait however the remaining
    clients behave: a half-sent head, a pipeliner that never reads."""
    path = os.path.join(tmp, "hold.sock")
    p = start(server, path, "--exit-wait", "1s")
    half = Conn(path)
    half.send(b"GET /hea")
    pipeliner = Conn(path)
    send_until_stalled(pipeliner, HEALTH * 4096, 64 << 20, stall=0.3)
    time.sleep(0.1)
    took = stop_timed(p, path)
    check(took < 3.0, "shutdown took %.2fs with hostile clients" % took)
    check(half.closed_by_peer(1.0), "half-sent head left open")
    half.close()
    pipeliner.close()


def never_reading_closed(server, tmp):
    """A peer that never reads its answers is closed at the write time-out."""
    path = os.path.join(tmp, "wto.sock")
    p = start(server, path, "--write-timeout", "500ms")
    try:
        with Bounded(p, path, rss_mb=64):
            c = Conn(path)
            send_until_stalled(c, HEALTH * 4096, 64 << 20, stall=0.3)
            time.sleep(1.5)  # three times the write time-out, reading nothing
            # What the server sent before it gave up, then the close.
            c.s.settimeout(1.0)
            closed = False
            try:
                while c.s.recv(1 << 20):
                    pass
                closed = True
            except (ConnectionResetError, BrokenPipeError):
                closed = True
            except socket.timeout:
                pass
            check(closed, "never-reading peer not closed")
            c.close()
    finally:
        stop(p, path)


def never_reading_file_clients(server, tmp):
    """Clients that ask for a large file and never read it hold no thread while the server
    waits for them to take the rest (where the transport parks blocked writes), and are
    closed at the write time-out; a client that reads the file slowly gets all of it and is
    served its next request on the same connection."""
    root = os.path.join(tmp, "static")  # GET /files/NAME is served from root/files/NAME
    files = os.path.join(root, "files")
    os.makedirs(files, exist_ok=True)
    size = 8 << 20
    data = bytes(range(256)) * (size // 256)
    with open(os.path.join(files, "big.bin"), "wb") as f:
        f.write(data)
    path = os.path.join(tmp, "files.sock")
    p = start(server, path, "--static", root, "--write-timeout", "1s")
    parks = "standard" in TRANSPORT
    get = b"GET /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"
    try:
        with Bounded(p, path, rss_mb=64, threads=50) as b:
            clients = []
            for _ in range(40):
                c = Conn(path)
                c.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                c.send(get)
                clients.append(c)
            time.sleep(0.6)  # every answer has filled its socket
            waiting = proc_status(p.pid)[1]
            print("  never_reading_file_clients: threads %d -> %d while 40 never read" %
                  (b.base_threads, waiting))
            if parks:
                check(waiting <= b.base_threads + 6 + EXIT_SLACK[0],
                      "threads went from %d to %d while never-reading clients wait" %
                      (b.base_threads, waiting))
            # A slow reader, with pauses longer than a thread waits for it: all of the file,
            # then the next request on the same connection.
            r = Conn(path)
            r.send(get)
            while b"\r\n\r\n" not in r.buf:
                r._fill()
            head, r.buf = r.buf.split(b"\r\n\r\n", 1)
            check(head.startswith(b"HTTP/1.1 200"), "file: %r" % head[:40])
            got = [r.buf]
            n = len(r.buf)
            r.buf = b""
            pauses = 0
            while n < size:
                chunk = r.s.recv(min(1 << 20, size - n))
                if not chunk:
                    raise EOFError("file cut off after %d bytes" % n)
                got.append(chunk)
                n += len(chunk)
                if pauses < 3 and n > (pauses + 1) * (size // 4):
                    pauses += 1
                    time.sleep(0.3)
            check(b"".join(got) == data, "file bytes differ")
            r.send(HEALTH)
            st, _, body = r.response()
            check(st == 200 and body == b'"ok"', "next request after the file: %r" % st)
            r.close()
            time.sleep(1.5)  # past the write time-out
            for c in clients:
                c.s.settimeout(2.0)
                n = 0
                try:
                    while True:
                        chunk = c.s.recv(1 << 20)
                        if not chunk:
                            break
                        n += len(chunk)
                except (ConnectionResetError, BrokenPipeError):
                    pass
                except socket.timeout:
                    raise AssertionError("never-reading client left open (%d bytes)" % n)
                check(n < size, "never-reading client got all of the file")
                c.close()
            deadline = time.monotonic() + SETTLE_SECONDS[0]
            while proc_status(p.pid)[1] > b.base_threads + settled_slack() and time.monotonic() < deadline:
                time.sleep(0.05)
            check(proc_status(p.pid)[1] <= b.base_threads + settled_slack(),
                  "threads left behind: " + thread_names(p.pid))
    finally:
        stop(p, path)


def free_tcp_address():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    addr = s.getsockname()
    s.close()
    return addr


def start_tcp(server, *extra):
    """start on a free loopback port: (the process, its address). A port found free may be
    taken by another test before the server binds it; another one is tried then."""
    for attempt in range(5):
        addr = free_tcp_address()
        try:
            return start(server, addr, *extra), addr
        except RuntimeError as e:
            if "Address already in use" not in str(e) or attempt == 4:
                raise


def kernel_output_queues(port):
    """The bytes each established server-side connection on port has in its
    kernel send queue (sent but not acknowledged, or not sent yet)."""
    queues = []
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local, state, queue = fields[1], fields[3], fields[4]
            if state == "01" and int(local.split(":")[1], 16) == port:
                queues.append(int(queue.split(":")[0], 16))
    return queues


def never_reading_pipeliners_tcp(server, tmp):
    """Pipeliners over TCP that never read. Each leaves a bounded part of the
    server's output in the kernel (a send buffer grows to megabytes on
    loopback), so the server stops serving it early: on the standard
    transport its thread then rests; the poller stops writing to it. Both
    keep answering /health at once."""
    p, addr = start_tcp(server)
    try:
        with Bounded(p, addr, rss_mb=64, threads=16):
            conns = [Conn(addr) for _ in range(8)]
            for c in conns:
                send_until_stalled(c, HEALTH * 4096, 64 << 20, stall=0.3)
            time.sleep(0.2)
            queues = kernel_output_queues(addr[1])
            check(len(queues) >= len(conns), "server connections not found: %r" % queues)
            # The unsent limit and at most one send's overshoot: each response the peer does
            # not take is one the server made for nothing.
            check(max(queues) <= 64 << 10,
                  "a never-reading peer holds %d KiB of output" % (max(queues) >> 10))
            if "standard" in TRANSPORT:
                # The server may still be answering what it took before the stall (slowly
                # in sanitizer builds); then its threads rest.
                deadline = time.monotonic() + 10
                while True:
                    cpu = cpu_seconds(p.pid)
                    time.sleep(0.5)
                    spent = cpu_seconds(p.pid) - cpu
                    if spent < 0.1 or time.monotonic() > deadline:
                        break
                check(spent < 0.1, "stalled pipeliners still cost %.2fs of CPU in 0.5s" % spent)
            for c in conns:
                c.close()
    finally:
        stop(p, addr)


CASES = [case_pipelining, case_one_parser, case_byte_at_a_time, case_http10_close, case_http10_keepalive,
         case_continue, case_continue_too_large, case_chunked_trailers, case_oversized, case_malformed,
         case_missing_host, case_coding_not_implemented, case_close_mid_head,
         case_half_closed_request]


def slow_handler(server, tmp):
    """A handler that takes 2 s delays no other connection: GET /health on
    others is answered at once meanwhile (unless handlers were asked to run
    on the poller thread, TAMBER_IOLOOM_INLINE=1, which accepts that)."""
    path = os.path.join(tmp, "slowh.sock")
    p = start(server, path, "--test-routes", "on")
    inline = os.environ.get("TAMBER_IOLOOM_INLINE", "") in ("1", "t", "T", "true", "TRUE", "True")
    try:
        with Bounded(p, path, rss_mb=16, threads=8) as b:
            slow = Conn(path)
            t0 = time.monotonic()
            slow.send(b"GET /slow?ms=2000 HTTP/1.1\r\nHost: x\r\n\r\n")
            time.sleep(0.2)  # the slow handler runs
            worst = 0.0
            for _ in range(5):
                t1 = time.monotonic()
                c = Conn(path)
                c.send(HEALTH)
                st, _, _ = c.response()
                c.close()
                check(st == 200, "health beside the slow handler: %r" % st)
                worst = max(worst, time.monotonic() - t1)
            st, _, body = slow.response()
            check(st == 200 and body == b'"slept"', "slow handler: %r %r" % (st, body))
            check(time.monotonic() - t0 >= 1.9, "the slow handler did not sleep")
            slow.close()
            if not inline:
                check(worst < 0.5, "health took %.2fs beside a slow handler" % worst)
        print("  slow_handler: health worst %.3fs, threads %d->%d, RSS +%.1f MiB" % (
            worst, b.base_threads, b.peak_threads, (b.peak_rss - b.base_rss) / 2**20))
    finally:
        stop(p, path)


def half_closed_clients(server, tmp):
    """Clients over TCP that shut their sending side after a whole request are answered
    once handlers ran long (on the poller transport its requests are then served on tasks),
    also when the close arrives while the handler runs."""
    p, addr = start_tcp(server, "--test-routes", "on")
    try:
        # Long runs back to back: the poller transport moves the next requests to tasks.
        c = Conn(addr)
        c.send(b"GET /slow?ms=2 HTTP/1.1\r\nHost: x\r\n\r\n" * 4)
        for _ in range(4):
            st, _, _ = c.response()
            check(st == 200, "slow before: %r" % st)
        c.close()
        for request, what in ((HEALTH, "health"),
                              (b"GET /slow?ms=100 HTTP/1.1\r\nHost: x\r\n\r\n", "slow")):
            c = Conn(addr)
            half_closed_answered(c, request, what)
            c.close()
        # After slow handlers in a row the task that served the last one waits a moment for
        # the next request on the socket itself: a fast request and the close that come then
        # are answered, and the connection closes after the answer.
        slow = b"GET /slow?us=400&spin=1 HTTP/1.1\r\nHost: x\r\n\r\n"
        for _ in range(40):
            c = Conn(addr)
            for _ in range(3):
                c.send(slow)
                st, _, _ = c.response()
                check(st == 200, "slow before the close: %r" % st)
            time.sleep(0.001)
            half_closed_answered(c, HEALTH, "health after slow ones")
            c.close()
    finally:
        stop(p, addr)


def mixed_handlers(server, tmp):
    """Handlers of a millisecond or two, shorter than any budget a poller may give a handler
    before it hands its role on, mixed with fast ones on many connections, some pipelined: every
    answer comes in its request's order, and the short sleepers run side by side (unless
    handlers were asked to run on the poller thread, TAMBER_IOLOOM_INLINE=1, which accepts
    that they run one after another)."""
    import random
    path = os.path.join(tmp, "mixed.sock")
    p = start(server, path, "--test-routes", "on")
    inline = os.environ.get("TAMBER_IOLOOM_INLINE", "") in ("1", "t", "T", "true", "TRUE", "True")
    errors = []

    def request(rng, slow):
        if slow:
            return b"GET /slow?ms=%d HTTP/1.1\r\nHost: x\r\n\r\n" % rng.choice((0, 1, 1, 2))
        return HEALTH

    def client(index):
        rng = random.Random(index)
        try:
            c = Conn(path)
            c.s.settimeout(30)
            for _ in range(12):
                kinds = [rng.random() < 0.5 for _ in range(rng.choice((1, 1, 3, 6)))]
                if index % 2:
                    c.send(b"".join(request(rng, k) for k in kinds))
                    answers = [c.response() for _ in kinds]
                else:
                    answers = []
                    for k in kinds:
                        c.send(request(rng, k))
                        answers.append(c.response())
                for k, (st, _, body) in zip(kinds, answers):
                    want = b'"slept"' if k else b'"ok"'
                    if st != 200 or body != want:
                        errors.append("connection %d: %r %r where %r was due" % (index, st, body, want))
                        return
            c.close()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append("connection %d: %s" % (index, e))

    try:
        with Bounded(p, path, rss_mb=48, threads=80) as b:
            threads = [threading.Thread(target=client, args=(i,)) for i in range(16)]
            t0 = time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            took = time.monotonic() - t0
            check(not errors, "; ".join(errors[:3]))
            c = Conn(path)
            c.send(b"GET /slow-peak HTTP/1.1\r\nHost: x\r\n\r\n")
            st, _, body = c.response()
            c.close()
            peak = int(body.strip(b'"'))
            if not inline:
                check(peak >= 4, "short handlers ran one after another (at most %d at once)" % peak)
        print("  mixed_handlers: %.2fs, at most %d short sleepers at once, threads %d->%d" % (
            took, peak, b.base_threads, b.peak_threads))
    finally:
        stop(p, path)


def handlers_around_the_switch(server, tmp):
    """Handlers of random length around the times at which the poller transport moves requests
    off its poller thread (tens of microseconds to about a millisecond, sleeping or spinning),
    fast ones among them, on several hundred connections, most of them pipelining: every
    request is answered, each connection's answers in its requests' order."""
    import random
    path = os.path.join(tmp, "switch.sock")
    p = start(server, path, "--test-routes", "on")
    errors = []
    conns = 300
    answered = [0]
    lock = threading.Lock()

    def request(rng, n):
        """The n-th request of a connection and the body its answer is due to carry."""
        if rng.random() < 0.25:
            return HEALTH, b'"ok"'
        us = rng.choice((0, 10, 30, 45, 55, 80, 100, 150, 250, 400, 490, 510, 700, 1000))
        spin = b"&spin=1" if rng.random() < 0.5 else b""
        req = b"GET /slow?us=%d%s&id=%d HTTP/1.1\r\nHost: x\r\n\r\n" % (us, spin, n)
        return req, b'"slept %d"' % n

    def client(index):
        rng = random.Random(1000 + index)
        n = 0
        try:
            c = Conn(path)
            c.s.settimeout(60)
            for _ in range(6):
                depth = rng.choice((1, 2, 4, 8, 16)) if index % 4 else 1
                batch = []
                for _ in range(depth):
                    batch.append(request(rng, n))
                    n += 1
                c.send(b"".join(req for req, _ in batch))
                for i, (_, want) in enumerate(batch):
                    st, _, body = c.response()
                    if st != 200 or body != want:
                        errors.append("connection %d, answer %d of %d: %r %r where %r was due" % (
                            index, i + 1, depth, st, body, want))
                        return
                with lock:
                    answered[0] += depth
                time.sleep(rng.random() * 0.01)
            c.close()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append("connection %d: %s" % (index, e))

    try:
        with Bounded(p, path, rss_mb=96, threads=conns + 64) as b:
            threads = [threading.Thread(target=client, args=(i,)) for i in range(conns)]
            t0 = time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join(90)
            took = time.monotonic() - t0
            check(not any(t.is_alive() for t in threads), "clients still waiting after 90 s")
            check(not errors, "%d error(s): %s" % (len(errors), "; ".join(errors[:3])))
        print("  handlers_around_the_switch: %d answers in order on %d connections in %.2fs, "
              "threads %d->%d" % (answered[0], conns, took, b.base_threads, b.peak_threads))
    finally:
        stop(p, path)


def pipelined_answers_match_requests(server, tmp):
    """Every connection pipelines requests whose handlers run for random times on both sides of
    the poller transport's switches (none; up to a millisecond; 0.3 to 0.6 ms; a few of 2 to
    5 ms; sleeping or spinning), each request named by an id its answer echoes, on several
    hundred keep-alive connections at once: each connection gets exactly one answer per
    request, its own, in its requests' order (an answer lost, repeated, reordered or sent to
    another connection fails), within bounded time."""
    import random
    path = os.path.join(tmp, "ids.sock")
    p = start(server, path, "--test-routes", "on")
    errors = []
    conns, rounds = 300, 4
    answered = [0]
    lock = threading.Lock()

    def handler_us(rng):
        r = rng.random()
        if r < 0.25:
            return 0
        if r < 0.55:
            return rng.randint(0, 1000)
        if r < 0.92:
            return rng.randint(300, 600)
        return rng.randint(2000, 5000)

    def request(rng, rid):
        """A request named rid and the body its answer is due to carry."""
        spin = b"&spin=1" if rng.random() < 0.5 else b""
        req = b"GET /slow?us=%d%s&id=%s HTTP/1.1\r\nHost: x\r\n\r\n" % (handler_us(rng), spin, rid)
        return req, b'"slept %s"' % rid

    def expect(c, index, want, what):
        st, _, body = c.response()
        check(st == 200 and body == want,
              "connection %d, %s: %r %r where %r was due" % (index, what, st, body, want))

    def client(index):
        rng = random.Random(5000 + index)
        n = 0
        try:
            c = Conn(path)
            c.s.settimeout(20)  # an answer lost ends the wait
            for r in range(rounds):
                batch = []
                for _ in range(rng.choice((2, 3, 4, 6, 8))):
                    batch.append(request(rng, b"%d-%d" % (index, n)))
                    n += 1
                data = b"".join(req for req, _ in batch)
                if rng.random() < 0.25:
                    # In two writes cut anywhere: a request whose rest comes a moment later.
                    cut = rng.randint(1, len(data) - 1)
                    c.send(data[:cut])
                    time.sleep(0.001)
                    data = data[cut:]
                c.send(data)
                for i, (_, want) in enumerate(batch):
                    expect(c, index, want, "round %d, answer %d of %d" % (r + 1, i + 1, len(batch)))
                with lock:
                    answered[0] += len(batch)
                time.sleep(rng.random() * 0.005)
            # Nothing more was due: an answer repeated late would come before this one's.
            last = b"%d-last" % index
            c.send(b"GET /slow?us=0&id=%s HTTP/1.1\r\nHost: x\r\n\r\n" % last)
            expect(c, index, b'"slept %s"' % last, "the last answer")
            check(c.buf == b"", "connection %d: %d bytes after the last answer" % (index, len(c.buf)))
            c.close()
        except Exception as e:  # noqa: BLE001 - reported below
            with lock:
                errors.append("connection %d: %s" % (index, e))

    try:
        with Bounded(p, path, rss_mb=96, threads=conns + 64) as b:
            threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(conns)]
            t0 = time.monotonic()
            for t in threads:
                t.start()
            deadline = t0 + 60
            for t in threads:
                t.join(max(0, deadline - time.monotonic()))
            took = time.monotonic() - t0
            check(not any(t.is_alive() for t in threads), "clients still waiting after 60 s")
            check(not errors, "%d error(s): %s" % (len(errors), "; ".join(errors[:3])))
        print("  pipelined_answers_match_requests: %d answers, each its request's, in order on %d "
              "connections in %.2fs, threads %d->%d" % (answered[0], conns, took, b.base_threads,
                                                        b.peak_threads))
    finally:
        stop(p, path)


def stalled_later_heads(server, tmp):
    """Kept-alive clients that send a second head in part and stop hold no
    thread while they wait, and get 408 at the head's deadline (the read
    time-out)."""
    path = os.path.join(tmp, "later.sock")
    p = start(server, path, "--read-timeout", "1s")
    # The poller parks them, the standard transport's watch of waiting connections too; with a
    # task per connection (TAMBER_IOLOOM_INLINE=0) each still holds its thread.
    tasks = ("0", "f", "F", "false", "FALSE", "False")
    poller = "standard" in TRANSPORT or os.environ.get("TAMBER_IOLOOM_INLINE", "") not in tasks
    try:
        with Bounded(p, path, rss_mb=32, threads=70) as b:
            clients = []
            for _ in range(50):
                c = Conn(path)
                c.send(HEALTH)
                st, _, _ = c.response()
                check(st == 200, "first request: %r" % st)
                c.send(b"GET /health HTTP/1.1\r\nHo")
                clients.append(c)
            time.sleep(0.3)
            waiting = proc_status(p.pid)[1]
            if poller:
                check(waiting <= b.base_threads + 6 + EXIT_SLACK[0],
                      "threads went from %d to %d while later heads wait" % (b.base_threads, waiting))
            for c in clients:
                st, _, body = c.response()
                check(st == 408, "stalled later head: %r %r" % (st, body))
                c.close()
        print("  stalled_later_heads: threads %d -> %d while 50 wait, peak %d" % (
            b.base_threads, waiting, b.peak_threads))
    finally:
        stop(p, path)


def slow_bodies(server, tmp):
    """Clients that send a head with a Content-Length and then only a part of the body (on a
    new connection, or as the second request of a kept-alive one) hold no thread while they
    wait where the transport parks waiting connections, and get 408 at the read time-out; one
    that trickles its whole body is served; one that asks for 100 Continue still gets it
    before it sends its body."""
    path = os.path.join(tmp, "bodies.sock")
    p = start(server, path, "--read-timeout", "1s")
    tasks = ("0", "f", "F", "false", "FALSE", "False")
    parks = "standard" in TRANSPORT or os.environ.get("TAMBER_IOLOOM_INLINE", "") not in tasks
    post = b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"
    try:
        with Bounded(p, path, rss_mb=32, threads=90) as b:
            clients = []
            for i in range(60):
                c = Conn(path)
                if i % 2:
                    c.send(HEALTH)
                    st, _, _ = c.response()
                    check(st == 200, "first request: %r" % st)
                c.send(post + b"x" * 10)
                clients.append(c)
            time.sleep(0.3)  # the server has seen every piece
            waiting = proc_status(p.pid)[1]
            print("  slow_bodies: threads %d -> %d while 60 bodies wait" %
                  (b.base_threads, waiting))
            if parks:
                check(waiting <= b.base_threads + 6 + EXIT_SLACK[0],
                      "threads went from %d to %d while bodies wait" % (b.base_threads, waiting))
            # A body that keeps coming is taken whole and served.
            t = Conn(path)
            t.send(post)
            for _ in range(10):
                t.send(b"y" * 100)
                time.sleep(0.05)
            st, _, _ = t.response()
            check(st not in (408, 400, 413), "trickled whole body: %r" % st)
            t.close()
            # 100 Continue is sent before the client sends its body.
            e = Conn(path)
            e.send(b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                   b"Expect: 100-continue\r\n\r\n")
            while b"\r\n\r\n" not in e.buf:
                e._fill()
            check(e.buf.startswith(b"HTTP/1.1 100 Continue\r\n\r\n"), "no 100 Continue: %r" % e.buf)
            e.buf = e.buf[len(b"HTTP/1.1 100 Continue\r\n\r\n"):]
            e.send(b"hello")
            st, _, _ = e.response()
            check(st not in (408, 400, 413), "continued body: %r" % st)
            e.close()
            t0 = time.monotonic()
            for c in clients:
                st, h, body = c.response()
                check(st == 408 and h.get("connection") == "close",
                      "stalled body: %r %r" % (st, body))
                c.close()
            took = time.monotonic() - t0
            check(took < 3.0, "stalled bodies answered after %.2fs" % took)
            deadline = time.monotonic() + SETTLE_SECONDS[0]
            while proc_status(p.pid)[1] > b.base_threads + settled_slack() and time.monotonic() < deadline:
                time.sleep(0.05)
            check(proc_status(p.pid)[1] <= b.base_threads + settled_slack(),
                  "threads left behind: " + thread_names(p.pid))
    finally:
        stop(p, path)


def slow_uploader(server, tmp):
    """A client whose body keeps coming, a little at a time, for several read time-outs in all
    is served: each arrival moves the body's deadline, also while handlers of a few
    milliseconds run on another connection (where the poller hands whole requests to tasks).
    One that stops for longer than the read time-out gets 408."""
    path = os.path.join(tmp, "upload.sock")
    p = start(server, path, "--read-timeout", "500ms", "--test-routes", "on")
    stop_busy = threading.Event()

    def busy():
        b = Conn(path)
        while not stop_busy.is_set():
            b.send(b"GET /slow?ms=2 HTTP/1.1\r\nHost: x\r\n\r\n")
            b.response()
        b.close()

    def post(size):
        return b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % size
    try:
        # (a request before it on the same connection, bytes per piece, long handlers meanwhile):
        # a small body, and one larger than the part a poller may wait for without a task.
        for kept, piece, busy_meanwhile in ((False, 400, False), (True, 400, False),
                                            (False, 16 << 10, False), (False, 16 << 10, True)):
            stop_busy.clear()
            busy_thread = threading.Thread(target=busy) if busy_meanwhile else None
            if busy_thread:
                busy_thread.start()
                time.sleep(0.2)
            c = Conn(path)
            if kept:
                c.send(HEALTH)
                st, _, _ = c.response()
                check(st == 200, "first request: %r" % st)
            t0 = time.monotonic()
            c.send(post(13 * piece))
            try:
                for _ in range(13):
                    time.sleep(0.15)
                    c.send(b"u" * piece)
            except OSError:
                pass  # answered and closed early: the answer tells why
            st, _, body = c.response()
            took = time.monotonic() - t0
            stop_busy.set()
            if busy_thread:
                busy_thread.join(10)
            check(st not in (408, 400, 413), "slow upload of %d bytes (%.1fs%s) answered %r %r" % (
                13 * piece, took, ", long handlers meanwhile" if busy_meanwhile else "", st, body))
            c.close()
        c = Conn(path)
        c.send(post(4000) + b"u" * 400)
        st, h, _ = c.response()
        check(st == 408 and h.get("connection") == "close", "stalled upload: %r" % st)
        c.close()
    finally:
        stop_busy.set()
        stop(p, path)


def kept_alive_pauses(server, tmp):
    """Kept-alive clients that pause between their requests (and send one in two pieces)
    are served every request; while they pause they hold no thread where the transport parks
    waiting connections."""
    path = os.path.join(tmp, "pauses.sock")
    p = start(server, path, "--read-timeout", "5s")
    tasks = ("0", "f", "F", "false", "FALSE", "False")
    parks = "standard" in TRANSPORT or os.environ.get("TAMBER_IOLOOM_INLINE", "") not in tasks
    try:
        with Bounded(p, path, rss_mb=32, threads=40) as b:
            clients = [Conn(path) for _ in range(20)]
            for round in range(3):
                for c in clients:
                    if round == 1:
                        c.send(HEALTH[:10])
                    else:
                        c.send(HEALTH)
                if round == 1:
                    time.sleep(0.1)
                    for c in clients:
                        c.send(HEALTH[10:])
                for c in clients:
                    st, _, body = c.response()
                    check(st == 200 and body == b'"ok"', "round %d: %r %r" % (round, st, body))
                time.sleep(0.3)
                waiting = proc_status(p.pid)[1]
                if parks:
                    # Pooled workers that served requests on tasks (a handler that ran slow,
                    # as under a sanitizer) retire within the pool's age limit of a second;
                    # a thread that a pausing connection held would stay until its read
                    # time-out (5 s).
                    settle = time.monotonic() + 1.5
                    while waiting > b.base_threads + 4 and time.monotonic() < settle:
                        time.sleep(0.05)
                        waiting = proc_status(p.pid)[1]
                    check(waiting <= b.base_threads + 4,
                          "threads went from %d to %d while clients pause" %
                          (b.base_threads, waiting))
            for c in clients:
                c.close()
    finally:
        stop(p, path)


def peer_faults_logged_quietly(server, tmp):
    """Bad chunked bodies and broken multipart forms are the peers' faults:
    logged at Debug with a rare Warn, never once per connection at Error."""
    path = os.path.join(tmp, "faults.sock")
    p = start(server, path)
    bad = [
        b"POST /stop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhi\r\n0\r\n\r\n",
        b"POST /stop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhiXX0\r\n\r\n",
        b"POST /stop HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
        b"Content-Length: 20\r\n\r\nnot a multipart body",
    ]
    try:
        for i in range(60):
            c = Conn(path)
            c.send(bad[i % len(bad)])
            st, _, _ = c.response()
            check(st == 400, "bad body %d: %r" % (i % len(bad), st))
            c.close()
        health_at_once(path)
        log = stderr_all(p)
        check(log.count("[Error]") == 0, "peer faults logged as errors: %s" % log[-400:])
        check(log.count("[Warn]") <= 2, "peer faults logged as warnings: %d" % log.count("[Warn]"))
    finally:
        stop(p, path)


def busy_port_reported(server, tmp):
    """A server whose port is taken exits at once with the bind error."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    port = s.getsockname()[1]
    try:
        p = subprocess.run([server, "--network", "tcp", "--addr", "127.0.0.1:%d" % port, *TRANSPORT],
                           capture_output=True, timeout=20)
        err = p.stderr.decode(errors="replace")
        check(p.returncode != 0, "server on a busy port exited with 0")
        check("address already in use" in err.lower(), "busy port: %r" % err[-300:])
        check("engine is not running" not in err, "busy port reported as: %r" % err[-300:])
    finally:
        s.close()


def idle_and_shutdown(server, tmp):
    """The idle time-out closes a kept-alive connection; an idle client does
    not delay a graceful shutdown."""
    path = os.path.join(tmp, "idle.sock")
    p = start(server, path, "--idle-timeout", "300ms")
    try:
        c = Conn(path)
        c.send(HEALTH)
        c.response()
        t0 = time.monotonic()
        check(c.closed_by_peer(3.0), "idle connection not closed")
        waited = time.monotonic() - t0
        check(0.2 < waited < 2.5, "idle time-out after %.2fs" % waited)
        c.close()
    finally:
        stop(p, path)

    path = os.path.join(tmp, "shut.sock")
    p = start(server, path)  # idle time-out 180 s, exit wait 5 s
    idle = Conn(path)
    idle.send(HEALTH)
    idle.response()
    took = stop_timed(p, path)
    check(took < 3.0, "shutdown waited %.2fs for an idle keep-alive client" % took)
    check(idle.closed_by_peer(1.0), "idle client not closed at shutdown")
    idle.close()
    check(not os.path.exists(path), "socket file left behind")


def emfile_backoff(server, tmp):
    """Out of descriptors, the accept loop backs off and serves again once
    descriptors are free, instead of ending."""
    path = os.path.join(tmp, "emfile.sock")
    p = start(server, path, prefix=("prlimit", "--nofile=40:40"))
    try:
        conns = []
        for _ in range(80):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(TIMEOUT)
            try:
                s.connect(path)
            except OSError:
                s.close()
                break
            conns.append(s)
        time.sleep(0.3)
        for s in conns:
            s.close()
        deadline = time.monotonic() + 5
        served = False
        while not served and time.monotonic() < deadline:
            try:
                c = Conn(path)
                c.send(HEALTH)
                served = c.response()[0] == 200
                c.close()
            except (OSError, EOFError):
                time.sleep(0.1)
        check(served, "not serving after running out of descriptors")
        check(p.poll() is None, "server ended")
    finally:
        stop(p, path)


def tls_files(tmp):
    """A throw-away self-signed certificate and its key (PEM) in tmp."""
    cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=localhost"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def tls_client_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def client_hello():
    """The first flight of a TLS client: its ClientHello record."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = tls_client_context().wrap_bio(incoming, outgoing)
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def stalled_tls_handshakes(server, tmp):
    """TLS clients that stall their handshake (nothing sent, or a part of the ClientHello)
    hold no thread each while they wait, and are closed at the read time-out; a client that
    completes its handshake meanwhile is served at once."""
    cert, key = tls_files(tmp)
    path = os.path.join(tmp, "tls.sock")
    p = start(server, path, "--read-timeout", "2s", "--tls-cert", cert, "--tls-key", key)
    try:
        base_threads = proc_status(p.pid)[1]
        hello = client_hello()
        check(len(hello) > 10 and hello[0] == 0x16, "no ClientHello made: %r" % hello[:8])
        t0 = time.monotonic()
        stalled = []
        for i in range(500):
            c = Conn(path)
            if i % 2:
                c.send(hello[: len(hello) // 2])
            stalled.append(c)
        time.sleep(0.5)  # the server has seen every connection and piece
        threads = proc_status(p.pid)[1]
        print("  %d stalled TLS handshakes: server threads %d -> %d" %
              (len(stalled), base_threads, threads))
        check(threads <= base_threads + 8 + EXIT_SLACK[0],
              "threads went from %d to %d with 500 stalled handshakes" % (base_threads, threads))
        c = Conn(path)
        c.s = tls_client_context().wrap_socket(c.s)
        c.send(HEALTH)
        st, _, body = c.response()
        check(st == 200 and body == b'"ok"', "TLS health beside stalled handshakes: %r" % st)
        c.close()
        for c in stalled:
            check(c.closed_by_peer(max(0.5, t0 + 6 - time.monotonic())),
                  "stalled handshake left open after %.1fs" % (time.monotonic() - t0))
            c.close()
        deadline = time.monotonic() + 3
        while proc_status(p.pid)[1] > base_threads + settled_slack() and time.monotonic() < deadline:
            time.sleep(0.05)
        check(proc_status(p.pid)[1] <= base_threads + settled_slack(),
              "threads left behind: " + thread_names(p.pid))
        log = stderr_all(p)
        check(log.count("[Error]") == 0, "stalled handshakes logged as errors: %s" % log[-500:])
    finally:
        # The control routes speak TLS here: the server is stopped by its signal.
        p.terminate()
        rc = p.wait(timeout=10)
    check(rc == 0, "server exited with %d: %s" % (rc, stderr_tail(p)))


def ended_by_peer(c, by):
    """Reads (and drops) what the peer sends until it ends the stream: true when it did
    before the monotonic time by."""
    while True:
        c.s.settimeout(max(0.5, by - time.monotonic()))
        try:
            if not c.s.recv(65536):
                return True
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True


def stalled_tls_after_hello(server, tmp):
    """TLS clients that send their whole ClientHello and then stall (the server's answer
    unread, no Finished sent) hold no thread each while the handshake waits for them, and are
    closed at the read time-out; a client that completes its handshake meanwhile is served."""
    cert, key = tls_files(tmp)
    path = os.path.join(tmp, "tls-hello.sock")
    p = start(server, path, "--read-timeout", "2s", "--tls-cert", cert, "--tls-key", key)
    try:
        base_threads = proc_status(p.pid)[1]
        t0 = time.monotonic()
        stalled = []
        for _ in range(200):
            c = Conn(path)
            c.send(client_hello())
            stalled.append(c)
        time.sleep(0.5)  # the server has answered every hello
        threads = proc_status(p.pid)[1]
        print("  %d handshakes stalled after the ClientHello: server threads %d -> %d" %
              (len(stalled), base_threads, threads))
        check(threads <= base_threads + 8 + EXIT_SLACK[0],
              "threads went from %d to %d with 200 handshakes stalled after the hello" %
              (base_threads, threads))
        c = Conn(path)
        c.s = tls_client_context().wrap_socket(c.s)
        c.send(HEALTH)
        st, _, body = c.response()
        check(st == 200 and body == b'"ok"', "TLS health beside stalled handshakes: %r" % st)
        c.close()
        for c in stalled:  # what the server answered the hello is read first
            check(ended_by_peer(c, t0 + 6), "stalled handshake left open after %.1fs" %
                  (time.monotonic() - t0))
            c.close()
        deadline = time.monotonic() + 3
        while proc_status(p.pid)[1] > base_threads + settled_slack() and time.monotonic() < deadline:
            time.sleep(0.05)
        check(proc_status(p.pid)[1] <= base_threads + settled_slack(),
              "threads left behind: " + thread_names(p.pid))
        log = stderr_all(p)
        check(log.count("[Error]") == 0, "stalled handshakes logged as errors: %s" % log[-500:])
    finally:
        p.terminate()
        rc = p.wait(timeout=10)
    check(rc == 0, "server exited with %d: %s" % (rc, stderr_tail(p)))


# Each starts a server of its own.
SCENARIOS = (idle_and_shutdown, busy_port_reported, slow_handler, half_closed_clients,
             mixed_handlers, handlers_around_the_switch, pipelined_answers_match_requests,
             stalled_later_heads, slow_bodies, slow_uploader,
             kept_alive_pauses, peer_faults_logged_quietly, slow_heads,
             shutdown_with_hostile_clients, never_reading_closed, never_reading_file_clients,
             never_reading_pipeliners_tcp, stalled_tls_handshakes, stalled_tls_after_hello,
             emfile_backoff)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--transport", choices=["standard", "ioloom"])
    ap.add_argument("--rss-scale", type=float, default=1.0,
                    help="widen the memory bounds (sanitizer builds)")
    ap.add_argument("--inline", action="store_true",
                    help="handlers run on the poller thread (TAMBER_IOLOOM_INLINE=1 is set)")
    ap.add_argument("--skip-emfile", action="store_true",
                    help="leave out the descriptor-exhaustion scenario (sanitizer builds)")
    ap.add_argument("--shard", default="1/1",
                    help="K/N: run the K-th of N shares of the work (the cases against one "
                         "server count as one item, each scenario as one)")
    args = ap.parse_args()
    shard, shards = (int(x) for x in args.shard.split("/"))
    if not 1 <= shard <= shards:
        ap.error("--shard wants K/N with 1 <= K <= N")

    def mine(index):
        return index % shards == shard - 1

    RSS_SCALE[0] = args.rss_scale
    if args.rss_scale > 1:
        SETTLE_SECONDS[0] *= 2
        EXIT_SLACK[0] = 4
    if args.transport:
        TRANSPORT.extend(["--transport", args.transport])
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "ctl.sock")
        p = start(args.server, path) if mine(0) else None
        try:
            for case in (CASES + HOSTILE if p else []):
                try:
                    case(p, path) if case in HOSTILE else case(path)
                    print("PASS", case.__name__.split("_", 1)[1])
                except Exception as e:  # noqa: BLE001 - report every case
                    failures += 1
                    print("FAIL", case.__name__.split("_", 1)[1], e)
        finally:
            if p:
                stop(p, path)
        for index, scenario in enumerate(SCENARIOS, 1):
            if not mine(index):
                continue
            tls = (stalled_tls_handshakes, stalled_tls_after_hello)
            if scenario in tls and args.transport != "standard":
                print("SKIP %s (TLS is served by the standard transport)" % scenario.__name__)
                continue
            if scenario is never_reading_file_clients and args.inline:
                # A file handler run inline writes on the poller thread, which a client that
                # does not read then stalls for every connection.
                print("SKIP never_reading_file_clients (inline file handlers block the poller)")
                continue
            if scenario is emfile_backoff and args.skip_emfile:
                print("SKIP emfile_backoff (asked)")
                continue
            try:
                scenario(args.server, tmp)
                print("PASS", scenario.__name__)
            except Exception as e:  # noqa: BLE001
                failures += 1
                print("FAIL", scenario.__name__, e)
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
