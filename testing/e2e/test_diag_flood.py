#!/usr/bin/python3
"""E2E: thousands of idle connections to the agent's debug and profiling servers.

The agent runs with both servers on. The test opens FLOOD connections to each, every one sending
one kept-alive request and then nothing more, and holds them. The agent's thread count and
resident memory stay within a bound of their values before (each server serves a few dozen
connections at once and closes the rest), /health on the control socket still answers, a new
request to the debug server is answered once the flood is gone, and `zelm-agent stop` ends the
agent. The debug server listens on 127.0.0.1 only.
Usage: test_diag_flood.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import resource
import socket
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

FLOOD = 2000                  # connections per server
MAX_EXTRA_THREADS = 120       # two servers of 32 connections each, and room for the engines
MAX_EXTRA_RSS = 96 << 20
STOP_TIMEOUT = 30


def proc_status(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            k, _, v = line.partition(":")
            out[k] = v.strip()
    return int(out["Threads"]), int(out["VmRSS"].split()[0]) << 10


def listen_hosts(port):
    """The local addresses (hex, as /proc/net/tcp{,6} print them) listening on port."""
    hosts = []
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            host, _, p = cols[1].partition(":")
            if int(p, 16) == port and cols[3] == "0A":
                hosts.append(host)
    return hosts


def flood(port, n):
    """n connections to 127.0.0.1:port, each with one kept-alive request sent; some may be
    refused or closed by the agent, which is what a cap does."""
    socks = []
    req = b"GET /debug/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(req)
        except OSError:
            s.close()
            continue
        socks.append(s)
    return socks


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want_fds = 2 * FLOOD + 256
    if soft < want_fds:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, want_fds), hard))
    fails = []
    held = []
    with harness.Harness(build) as h:
        debug_port, pprof_port = peers.free_port(), peers.free_port()
        h.start_agent(debug_port=debug_port, pprof_port=pprof_port)
        pid = h.agent_pids()["agent"]
        if pid is None:
            return harness.report(["no agent process"])
        time.sleep(1)
        threads0, rss0 = proc_status(pid)
        hosts = listen_hosts(debug_port)
        if hosts != ["0100007F"]:
            fails.append("debug server listens on %s, not 127.0.0.1 only" % hosts)
        try:
            held += flood(debug_port, FLOOD)
            held += flood(pprof_port, FLOOD)
            time.sleep(3)  # the agent takes its share of them
            threads, rss = proc_status(pid)
            print("agent before: %d threads, %d MiB; with %d connections held: %d threads, "
                  "%d MiB" % (threads0, rss0 >> 20, len(held), threads, rss >> 20))
            if threads > threads0 + MAX_EXTRA_THREADS:
                fails.append("%d threads with the flood held (%d before)" % (threads, threads0))
            if rss > rss0 + MAX_EXTRA_RSS:
                fails.append("%d MiB resident with the flood held (%d before)" %
                             (rss >> 20, rss0 >> 20))
            if not h.healthy("agent"):
                fails.append("/health on the control socket does not answer during the flood")
        finally:
            for s in held:
                s.close()
        # Freed slots serve new clients again.
        deadline = time.monotonic() + 20
        answered = False
        while time.monotonic() < deadline and not answered:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/debug/tasks" % debug_port,
                                            timeout=5) as r:
                    answered = r.status == 200
            except OSError:
                time.sleep(0.2)
        if not answered:
            fails.append("the debug server does not answer after the flood")
        t0 = time.monotonic()
        r = h._agent_cmd("stop", timeout=STOP_TIMEOUT + 10)
        while h.agent_pids()["agent"] is not None and time.monotonic() - t0 < STOP_TIMEOUT:
            time.sleep(0.2)
        if r.returncode != 0:
            fails.append("stop failed (%d): %s" % (r.returncode, r.output))
        if h.agent_pids()["agent"] is not None:
            fails.append("the agent still runs %d s after stop" % STOP_TIMEOUT)
        print("stop took %.1f s" % (time.monotonic() - t0))
        if fails:
            print(h.agent_log_tail())
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
