#!/usr/bin/python3
"""A fake log agent on a Unix-domain sequenced-packet socket, for the log-shipping tests.

Every packet is decoded as one MsgBatch by python3-protobuf classes that protoc generates from
lib/log_yard/wexsdk/msg.proto at start (a decoder independent of the agent's own codec).

Usage: fake_log_agent.py SOCKET MODE [--out FILE] [--max-lifetime SECONDS]
  MODE "decode": accepts connections and decodes every packet; each packet becomes one JSON line
                 in FILE: {"records": [{"len": N, "head": first 64 bytes, "tags": {...}}]}, or
                 {"error": text} when it does not decode.
  MODE "stall":  accepts the first connection and never reads from it, then hangs: it accepts
                 nothing more (a backlog of 1), so later connections wait in the backlog or
                 time out, as with an agent that stopped working.
Writes "ready" on standard output once listening; ends (removing its socket) when its standard
input closes or after --max-lifetime seconds (default 60).
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROTO_DIR = os.path.join(REPO, "lib", "log_yard", "wexsdk")
MAX_PACKET = 1 << 20


def load_messages():
    out = tempfile.mkdtemp(prefix="fake_log_agent_")
    try:
        subprocess.run(["protoc", "-I", PROTO_DIR, "--python_out", out,
                        os.path.join(PROTO_DIR, "msg.proto")], check=True)
        sys.path.insert(0, out)
        import msg_pb2  # noqa: E402
    finally:
        # Loaded (or failed): the generated source is not needed again.
        if out in sys.path:
            sys.path.remove(out)
        shutil.rmtree(out, ignore_errors=True)
    return msg_pb2


class Journal:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.f = open(path, "a", buffering=1) if path else None

    def write(self, obj):
        if self.f is None:
            return
        with self.lock:
            self.f.write(json.dumps(obj) + "\n")


def decode_connection(conn, pb, journal):
    with conn:
        while True:
            try:
                packet = conn.recv(MAX_PACKET)
            except OSError:
                return
            if not packet:
                return
            batch = pb.MsgBatch()
            try:
                batch.ParseFromString(packet)
            except Exception as e:  # a packet our decoder refuses
                journal.write({"error": str(e), "size": len(packet)})
                continue
            journal.write({"size": len(packet), "records": [
                {"len": len(m.msg), "head": m.msg[:64].decode(errors="replace"),
                 "tags": dict(m.tags)} for m in batch.msgs]})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("socket")
    ap.add_argument("mode", choices=("decode", "stall"))
    ap.add_argument("--out")
    ap.add_argument("--max-lifetime", type=float, default=60)
    args = ap.parse_args()
    pb = load_messages() if args.mode == "decode" else None
    journal = Journal(args.out)

    def finish():
        try:
            os.unlink(args.socket)
        except OSError:
            pass
        os._exit(0)

    threading.Timer(args.max_lifetime, finish).start()

    def watch_stdin():
        while sys.stdin.buffer.read(4096):
            pass
        finish()

    threading.Thread(target=watch_stdin, daemon=True).start()
    if os.path.exists(args.socket):
        os.unlink(args.socket)
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    srv.bind(args.socket)
    srv.listen(1 if args.mode == "stall" else 64)
    print("ready", flush=True)
    held = []  # stalled connections stay open, unread
    while True:
        conn, _ = srv.accept()
        if args.mode == "stall":
            held.append(conn)
            threading.Event().wait()  # hung: no more accepts, nothing read
        threading.Thread(target=decode_connection, args=(conn, pb, journal), daemon=True).start()


if __name__ == "__main__":
    main()
