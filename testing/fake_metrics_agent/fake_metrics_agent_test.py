#!/usr/bin/python3
"""Checks of the fake metrics agent's sequenced-packet socket (fake_metrics_agent.py), as a real
agent behaves:
  - more clients than a small accept backlog connect at once, each sends one datagram while all
    stay connected, and every datagram is received;
  - connections their clients closed are let go: the fake holds no descriptor for them;
  - out of descriptors (a low RLIMIT_NOFILE), the fake refuses the connections it cannot hold
    and goes on: it still runs, and takes a new client's datagram once the others closed.
Usage: fake_metrics_agent_test.py    (exit 0 when every check passed)
"""

import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import msgpack

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENTS = 200
TIMEOUT = 10


def sync(proc, out, token):
    """Lines of the output once the fake wrote everything received before the sync."""
    proc.stdin.write(("sync %s\n" % token).encode())
    proc.stdin.flush()
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        with open(out) as f:
            lines = [json.loads(l) for l in f if l.endswith("\n")]
        if {"sync": token} in lines:
            return [l for l in lines if "sync" not in l]
        time.sleep(0.02)
    raise RuntimeError("no sync %s from the fake" % token)


def socket_count(pid):
    n = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                n += 1
        except OSError:
            pass
    return n


def start_fake(path, out, preexec_fn=None):
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_metrics_agent.py"),
                             "--seqpacket", path, "--out", out, "--lifetime", "60"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=preexec_fn)
    if not proc.stdout.readline().startswith(b"PORT "):
        raise RuntimeError("the fake did not start")
    return proc


def stop_fake(proc):
    proc.stdin.close()
    try:
        proc.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def check_out_of_descriptors(d, fails):
    """More clients than the fake has descriptors for: it refuses the rest and goes on."""
    path, out = os.path.join(d, "few.sock"), os.path.join(d, "few.jsonl")
    limit = 32
    proc = start_fake(path, out, lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
    clients = []
    try:
        for i in range(2 * limit):
            c = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            c.settimeout(TIMEOUT)
            try:
                c.connect(path)
            except OSError:
                c.close()
                continue
            clients.append(c)
        sync(proc, out, "flood")
        if proc.poll() is not None:
            fails.append("out of descriptors, the fake ended (status %s)" % proc.returncode)
            return
        for c in clients:
            c.close()
        clients = []
        sync(proc, out, "closed")
        deadline = time.monotonic() + TIMEOUT
        while True:  # the held connections are let go as the fake reads their end
            c = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            c.settimeout(TIMEOUT)
            c.connect(path)
            c.send(msgpack.packb([b"n", b"counter", b"after", b"", b"", b""]))
            got = sync(proc, out, "after-%f" % time.monotonic())
            c.close()
            if any(e.get("form") == "single" and e["records"][0][2] == "after" for e in got):
                break
            if time.monotonic() > deadline:
                fails.append("out of descriptors, the fake took no new client after the others closed")
                break
            time.sleep(0.05)
    except (OSError, RuntimeError) as e:
        fails.append("out of descriptors: %s (the fake %s)"
                     % (e, "runs" if proc.poll() is None else "ended with %s" % proc.returncode))
    finally:
        for c in clients:
            c.close()
        stop_fake(proc)


def main():
    d = tempfile.mkdtemp(prefix="fake_metrics_agent_test_")
    fails = []
    proc = None
    try:
        path, out = os.path.join(d, "seqpacket.sock"), os.path.join(d, "out.jsonl")
        try:
            proc = start_fake(path, out)
        except RuntimeError as e:
            fails.append(str(e))
            return 1
        idle = socket_count(proc.pid)
        clients = []
        for i in range(CLIENTS):
            c = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            c.settimeout(TIMEOUT)
            try:
                c.connect(path)
                c.send(msgpack.packb([b"n", b"counter", str(i).encode(), b"", b"", b""]))
            except OSError as e:
                c.close()
                fails.append("client %d of %d could not connect and send: %s" % (i + 1, CLIENTS, e))
                break
            clients.append(c)
        got = sync(proc, out, "1")
        values = sorted(int(e["records"][0][2]) for e in got if e.get("form") == "single")
        if values != list(range(len(clients))):
            fails.append("%d datagrams received from %d clients" % (len(values), len(clients)))
        for c in clients:
            c.close()
        sync(proc, out, "2")
        deadline = time.monotonic() + TIMEOUT
        while socket_count(proc.pid) > idle and time.monotonic() < deadline:
            sync(proc, out, "3")
            time.sleep(0.05)
        if socket_count(proc.pid) > idle:
            fails.append("the fake still holds %d sockets for closed connections"
                         % (socket_count(proc.pid) - idle))
        check_out_of_descriptors(d, fails)
    finally:
        if proc is not None:
            stop_fake(proc)
        shutil.rmtree(d, ignore_errors=True)
        for f in fails:
            print("FAIL " + f)
        print("ok" if not fails else "FAILED")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
