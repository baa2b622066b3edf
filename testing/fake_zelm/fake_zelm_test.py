#!/usr/bin/python3
"""Checks of the fake management service's connection handling (fake_zelm.py):
  - connections that never finish their TLS handshake hold up no other client;
  - more clients than a small accept backlog connect at once and all get answers;
  - a reply leaves in one TLS record (head and body together), so a client never waits
    for its delayed ACK of the head before the body comes.
Usage: fake_zelm_test.py    (exit 0 when every check passed)
"""

import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 10


def make_cert(d):
    cmd = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "k.pem",
           "-out", "c.pem", "-days", "1", "-subj", "/CN=127.0.0.1",
           "-addext", "subjectAltName=IP:127.0.0.1"]
    subprocess.run(cmd, cwd=d, check=True, capture_output=True, timeout=60)
    return os.path.join(d, "c.pem"), os.path.join(d, "k.pem")


def start_fake(cert, key):
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_zelm.py"),
                             "--tls-cert", cert, "--tls-key", key, "--max-lifetime", "60"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = proc.stdout.readline().decode().strip()
    if not line.startswith("PORT "):
        proc.kill()
        raise RuntimeError("fake_zelm did not start: %r" % line)
    return proc, int(line.split()[1])


def client_context(cert):
    ctx = ssl.create_default_context(cafile=cert)
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2  # no session tickets after the handshake
    return ctx


def get_tasks(port, ctx):
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as raw:
        with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
            s.sendall(b"GET /__admin/tasks HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0], json.loads(body)


def check_silent_clients(port, ctx):
    """Clients that connect and never say a word must not hold up the next one."""
    silent = []
    try:
        for _ in range(8):
            silent.append(socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT))
        status, doc = get_tasks(port, ctx)
        if status != b"HTTP/1.1 200 OK" or "tasks" not in doc:
            return ["silent clients: unexpected answer %r %r" % (status, doc)]
    except OSError as e:
        return ["silent clients: a normal request failed behind them: %s" % e]
    finally:
        for s in silent:
            s.close()
    return []


def check_many_at_once(port, ctx):
    """Forty clients at once, more than a backlog of five: every one is answered."""
    results, lock = [], threading.Lock()

    def one():
        try:
            status, _ = get_tasks(port, ctx)
        except OSError as e:
            status = str(e).encode()
        with lock:
            results.append(status)

    threads = [threading.Thread(target=one) for _ in range(40)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(TIMEOUT * 2)
    bad = [r for r in results if r != b"HTTP/1.1 200 OK"]
    if len(results) != 40 or bad:
        return ["many clients: %d answers, failures %r" % (len(results), bad[:3])]
    return []


def records_of_reply(port, ctx):
    """The number of TLS application-data records that carried the second of two replies on one
    connection, read below TLS (the first reply warms the connection up)."""
    raw = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing, server_hostname="127.0.0.1")
    pending = b""  # raw bytes received and not yet split into records

    def flush():
        data = outgoing.read()
        if data:
            raw.sendall(data)

    def feed():
        """Reads raw bytes, hands them to TLS, returns the number of application-data records."""
        nonlocal pending
        chunk = raw.recv(65536)
        if not chunk:
            raise OSError("connection closed")
        incoming.write(chunk)
        pending += chunk
        records = 0
        while len(pending) >= 5:
            size = int.from_bytes(pending[3:5], "big")
            if len(pending) < 5 + size:
                break
            records += pending[0] == 23
            pending = pending[5 + size:]
        return records

    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            flush()
            feed()
    flush()

    def exchange():
        tls.write(b"GET /__admin/tasks HTTP/1.1\r\nHost: x\r\n\r\n")
        flush()
        data, records = b"", 0
        while True:
            head, sep, body = data.partition(b"\r\n\r\n")
            if sep:
                length = [int(line.split(b":")[1]) for line in head.split(b"\r\n")
                          if line.lower().startswith(b"content-length:")][0]
                if len(body) >= length:
                    return records
            records += feed()
            try:
                while True:
                    data += tls.read(65536)
            except ssl.SSLWantReadError:
                pass

    try:
        exchange()
        return exchange()
    finally:
        raw.close()


def check_one_record(port, ctx):
    n = records_of_reply(port, ctx)
    return [] if n == 1 else ["a reply came in %d TLS records, not one" % n]


def main():
    with tempfile.TemporaryDirectory(prefix="fake_zelm_test_") as d:
        cert, key = make_cert(d)
        proc, port = start_fake(cert, key)
        try:
            ctx = client_context(cert)
            fails = check_silent_clients(port, ctx)
            fails += check_many_at_once(port, ctx)
            fails += check_one_record(port, ctx)
        finally:
            proc.stdin.close()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(5)
    for f in fails:
        print("FAIL " + f)
    print("ok" if not fails else "FAILED")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
