#!/usr/bin/python3
"""A stand-in for the host's metrics agent, for tests of the legacy metrics client.

Listens on a Unix datagram socket, a Unix sequenced-packet socket and UDP on 127.0.0.1, decodes
every datagram with python3-msgpack (independently of the client's encoder) and appends one JSON
line per datagram to the output file:

  {"via": "unixgram", "size": 812, "form": "batch", "records": [[...six texts...]], "hex": "..."}

"form" is "batch" (an array of six-element records), "single" (one record) or "bad" (with
"error"); a batch above 32767 bytes carries "oversize": true.

Prints "PORT <udp port>" (0 without UDP) once it listens. Commands on standard input, one per line: "stall"
stops reading (the client's sends back up), "resume" reads again, "sync <token>" appends
{"sync": token} once everything received before has been written. It ends on end of input,
on "quit", or after --lifetime seconds.
"""
import argparse
import json
import os
import select
import socket
import sys
import time

import msgpack

MAX_BATCH = 32767


def decode(data):
    try:
        obj = msgpack.unpackb(data, raw=True)
    except Exception as e:  # noqa: BLE001 - any decode failure is reported
        return {"form": "bad", "error": repr(e)}
    if isinstance(obj, list) and len(obj) == 6 and all(isinstance(x, bytes) for x in obj):
        return {"form": "single", "records": [[x.decode("latin-1") for x in obj]]}
    if isinstance(obj, list) and all(isinstance(r, list) for r in obj):
        records = []
        for r in obj:
            if len(r) != 6 or not all(isinstance(x, bytes) for x in r):
                return {"form": "bad", "error": "record is not six texts"}
            records.append([x.decode("latin-1") for x in r])
        out = {"form": "batch", "records": records}
        if len(data) > MAX_BATCH:
            out["oversize"] = True
        return out
    return {"form": "bad", "error": "unexpected shape"}


def bind_unix(path, kind):
    if os.path.exists(path):
        os.unlink(path)
    s = socket.socket(socket.AF_UNIX, kind)
    s.bind(path)
    s.setblocking(False)
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unixgram")
    ap.add_argument("--seqpacket")
    ap.add_argument("--udp", action="store_true")
    ap.add_argument("--out", required=True)
    ap.add_argument("--lifetime", type=float, default=120)
    args = ap.parse_args()

    readers = {}  # socket -> listener name
    listeners = []
    if args.unixgram:
        s = bind_unix(args.unixgram, socket.SOCK_DGRAM)
        readers[s] = "unixgram"
    seq = None
    if args.seqpacket:
        seq = bind_unix(args.seqpacket, socket.SOCK_SEQPACKET)
        seq.listen(16)
        listeners.append(seq)
    udp_port = 0
    if args.udp:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.setblocking(False)
        udp_port = s.getsockname()[1]
        readers[s] = "udp"

    out = open(args.out, "a", buffering=1)
    print("PORT %d" % udp_port, flush=True)
    deadline = time.monotonic() + args.lifetime
    stalled = False
    stdin = sys.stdin.buffer
    pending = b""
    while time.monotonic() < deadline:
        watch = [stdin] + ([] if stalled else list(readers) + listeners)
        ready, _, _ = select.select(watch, [], [], 0.05)
        for r in ready:
            if r is stdin:
                chunk = os.read(stdin.fileno(), 4096)
                if not chunk:
                    return
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    cmd = line.decode().strip().split(" ", 1)
                    if cmd[0] == "stall":
                        stalled = True
                    elif cmd[0] == "resume":
                        stalled = False
                    elif cmd[0] == "quit":
                        return
                    elif cmd[0] == "sync":
                        drain(readers, out)
                        out.write(json.dumps({"sync": cmd[1] if len(cmd) > 1 else ""}) + "\n")
                continue
            if r in listeners:
                try:
                    conn, _ = r.accept()
                except BlockingIOError:
                    continue
                conn.setblocking(False)
                readers[conn] = "seqpacket"
                continue
            if r in readers:  # a drain may have closed it
                receive(r, readers, out)


def receive(sock, readers, out):
    try:
        data = sock.recv(1 << 17)
    except BlockingIOError:
        return  # already read by a drain
    except OSError:
        data = b""
    if not data and readers[sock] == "seqpacket":
        del readers[sock]
        sock.close()
        return
    entry = {"via": readers[sock], "size": len(data), "hex": data.hex()}
    entry.update(decode(data))
    out.write(json.dumps(entry) + "\n")


def drain(readers, out):
    """Reads whatever is already queued on every socket."""
    while True:
        ready, _, _ = select.select(list(readers), [], [], 0)
        if not ready:
            return
        for r in ready:
            if r in readers:
                receive(r, readers, out)


if __name__ == "__main__":
    main()
