#!/usr/bin/python3
"""Hostile clients for the HTTP soak: slow clients that trickle a head one
byte a second and pipeliners that send requests and never read an answer.
Runs until the given seconds passed, then closes every connection.

usage: hostile.py --port N [--slow 2000] [--pipeliners 200] --seconds S
Prints "ready" once every connection is open."""
import argparse
import resource
import selectors
import socket
import sys
import time

HEAD = b"GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: "
PIPELINED = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n" * 2048


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setblocking(False)
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--slow", type=int, default=2000)
    ap.add_argument("--pipeliners", type=int, default=200)
    ap.add_argument("--seconds", type=float, required=True)
    a = ap.parse_args()
    need = a.slow + a.pipeliners + 64
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))
    slow = []
    for _ in range(a.slow):
        s = connect(a.port)
        s.send(HEAD)
        slow.append(s)
    pipers = [connect(a.port) for _ in range(a.pipeliners)]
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
    for s in slow + pipers:
        s.close()
    print("sent %d pipelined bytes" % sent, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
