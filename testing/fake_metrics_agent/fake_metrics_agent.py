#!/usr/bin/python3
"""A stand-in for the host's metrics agent, for tests of the legacy metrics client.

Listens on a Unix datagram socket, a Unix sequenced-packet socket and UDP on 127.0.0.1, decodes
every datagram with python3-msgpack (independently of the client's encoder) and appends one JSON
line per datagram to the output file:

  {"via": "unixgram", "size": 812, "form": "batch", "records": [[...six texts...]], "hex": "..."}

"form" is "batch" (an array of six-element records), "single" (one record) or "bad" (with
"error"); a batch above 32767 bytes carries "oversize": true.

Like a real agent it takes every connection to the sequenced-packet socket (a backlog of the
system's maximum, all pending ones accepted at once) and lets go of each one its client closed.
Prints "PORT <udp port>" (0 without UDP) once it listens. Commands on standard input, one per line: "stall"
stops reading (the client's sends back up), "resume" reads again, "sync <token>" appends
{"sync": token} once everything received before has been written. It ends on end of input,
on "quit", or after --lifetime seconds.
"""
import argparse
import errno
import json
import os
import selectors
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

    state = Sockets()
    if args.unixgram:
        state.add(bind_unix(args.unixgram, socket.SOCK_DGRAM), "unixgram")
    if args.seqpacket:
        seq = bind_unix(args.seqpacket, socket.SOCK_SEQPACKET)
        seq.listen(socket.SOMAXCONN)
        state.add(seq, "listener")
    udp_port = 0
    if args.udp:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.setblocking(False)
        udp_port = s.getsockname()[1]
        state.add(s, "udp")

    out = open(args.out, "a", buffering=1)
    print("PORT %d" % udp_port, flush=True)
    deadline = time.monotonic() + args.lifetime
    stalled = False
    stdin = sys.stdin.buffer
    commands = selectors.DefaultSelector()
    commands.register(stdin, selectors.EVENT_READ)
    pending = b""
    while time.monotonic() < deadline:
        if commands.select(0 if not stalled else 0.05):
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
                    state.drain(out)
                    out.write(json.dumps({"sync": cmd[1] if len(cmd) > 1 else ""}) + "\n")
            continue
        if not stalled:
            state.serve(out, 0.05)


class Sockets:
    """The listening and connected sockets, watched by an epoll selector (no descriptor bound)."""

    def __init__(self):
        self.sel = selectors.DefaultSelector()
        # Given up to take a connection and close it when the process is out of descriptors.
        self.spare = os.open(os.devnull, os.O_RDONLY)

    def add(self, sock, kind):
        sock.setblocking(False)
        self.sel.register(sock, selectors.EVENT_READ, kind)

    def serve(self, out, timeout):
        """Handles what is ready within timeout; the number of events handled."""
        events = self.sel.select(timeout)
        for key, _ in events:
            if key.fileobj.fileno() < 0:  # closed earlier in this round
                continue
            if key.data == "listener":
                self.accept_all(key.fileobj)
            else:
                self.receive(key.fileobj, key.data, out)
        return len(events)

    def accept_all(self, listener):
        while True:
            try:
                conn, _ = listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError as e:
                # Out of descriptors (EMFILE, ENFILE) or of memory: a real agent refuses the
                # connection and goes on serving the ones it holds.
                if e.errno not in (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM):
                    raise
                if not self.refuse(listener):
                    return
                continue
            self.add(conn, "seqpacket")

    def refuse(self, listener):
        """Takes the pending connection with the spare descriptor and closes it at once (its
        client reads the end); False when none was pending (the kernel tells EMFILE before it
        looks at the queue) or there is no spare descriptor to give up."""
        if self.spare is None:
            return False
        os.close(self.spare)
        self.spare = None
        refused = False
        try:
            conn, _ = listener.accept()
            conn.close()
            refused = True
        except OSError:
            pass
        try:
            self.spare = os.open(os.devnull, os.O_RDONLY)
        except OSError:
            pass
        return refused

    def receive(self, sock, kind, out):
        try:
            data = sock.recv(1 << 17)
        except (BlockingIOError, InterruptedError):
            return  # already read by a drain
        except OSError:
            if kind == "seqpacket":  # reset by its client: gone
                self.drop(sock)
            return
        if not data and kind == "seqpacket":  # closed by its client
            self.drop(sock)
            return
        entry = {"via": kind, "size": len(data), "hex": data.hex()}
        entry.update(decode(data))
        out.write(json.dumps(entry) + "\n")

    def drop(self, sock):
        self.sel.unregister(sock)
        sock.close()

    def drain(self, out):
        """Takes every pending connection and reads whatever is already queued on every socket."""
        while self.serve(out, 0):
            pass


if __name__ == "__main__":
    main()
