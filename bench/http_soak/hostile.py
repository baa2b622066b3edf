#!/usr/bin/python3
"""Hostile clients for the HTTP soak: slow clients that trickle a head one
byte a second, pipeliners that send requests and never read an answer, and
(with --tls-port) TLS clients that stall their handshake: a third send
nothing, a third a part of their ClientHello, a third all of it and then
nothing more. Runs until the given seconds passed, then closes every
connection.

usage: hostile.py --port N [--slow 2000] [--pipeliners 200]
                  [--tls-port N --handshakes 500] --seconds S
Prints "ready" once every connection is open."""
import argparse
import resource
import socket
import ssl
import sys
import time

HEAD = b"GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: "
PIPELINED = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n" * 2048


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setblocking(False)
    return s


def client_hello():
    """A TLS client's first flight: its ClientHello record."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = ctx.wrap_bio(incoming, outgoing)
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def stalled_handshakes(port, n):
    out = []
    for i in range(n):
        s = connect(port)
        if i % 3:
            hello = client_hello()
            s.send(hello if i % 3 == 2 else hello[: len(hello) // 2])
        out.append(s)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--slow", type=int, default=2000)
    ap.add_argument("--pipeliners", type=int, default=200)
    ap.add_argument("--tls-port", type=int, default=0)
    ap.add_argument("--handshakes", type=int, default=500)
    ap.add_argument("--seconds", type=float, required=True)
    a = ap.parse_args()
    need = a.slow + a.pipeliners + a.handshakes + 64
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))
    slow = []
    for _ in range(a.slow):
        s = connect(a.port)
        s.send(HEAD)
        slow.append(s)
    pipers = [connect(a.port) for _ in range(a.pipeliners)]
    stalled = stalled_handshakes(a.tls_port, a.handshakes) if a.tls_port else []
    print("ready", flush=True)
    end = time.monotonic() + a.seconds
    nxt = 0
    sent = 0
    while time.monotonic() < end:
        # One byte a second for every slow client, spread over the second.
        step = max(1, len(slow) // 20)
        for s in slow[nxt:nxt + step]:
            try:
                s.send(b"a")
            except (BlockingIOError, OSError):
                pass
        nxt = (nxt + step) % max(1, len(slow))
        for s in pipers:
            try:
                sent += s.send(PIPELINED)
            except (BlockingIOError, OSError):
                pass
        time.sleep(0.05)
    for s in slow + pipers + stalled:
        s.close()
    print("sent %d pipelined bytes" % sent, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
