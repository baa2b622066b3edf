#!/usr/bin/python3
"""E2E: both control sockets held full of idle connections, then `zelm-agent stop`.

The agent and its watchdog run. The test opens FLOOD connections to each control socket (half
send one kept-alive GET /health and then nothing, half send nothing at all) and holds them while
`zelm-agent stop` runs. Either both processes are gone afterwards, or stop exits non-zero and
its output names each process still running as not reached: it never reports success while a
process it did not reach goes on.
Usage: test_control_flood.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import socket
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FLOOD = 40           # connections per control socket, past its cap
STOP_TIMEOUT = 40    # the stop command's own bound
GONE_TIMEOUT = 15    # after stop, for the processes to end


def flood(path, n):
    socks = []
    for i in range(n):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(2)
        try:
            s.connect(path)
            if i % 2 == 0:
                s.sendall(b"GET /health HTTP/1.1\r\nHost: unix\r\n\r\n")
        except OSError:
            s.close()
            continue
        socks.append(s)
    return socks


def body(h, _src, fails):
    h.start_agent()
    pids = h.agent_pids()
    if None in pids.values():
        fails.append("not both processes run: %s" % pids)
        return
    held = []
    try:
        for name in (".zelm_agent.unix_domain", ".zelm_agent_daemon.unix_domain"):
            held += flood(os.path.join(h.home, name), FLOOD)
        print("holding %d connections" % len(held))
        t0 = time.monotonic()
        r = h._agent_cmd("stop", timeout=STOP_TIMEOUT)
        print("stop exited %d after %.1f s:\n%s" % (r.returncode, time.monotonic() - t0, r.output))
    finally:
        for s in held:
            s.close()
    deadline = time.monotonic() + GONE_TIMEOUT
    left = {}
    while time.monotonic() < deadline:
        now = h.agent_pids()
        # Only the two processes this test started count; a new one would be a restart.
        left = {k: v for k, v in now.items() if v is not None and v == pids[k]}
        if not left:
            break
        time.sleep(0.2)
    if r.returncode == 0 and left:
        fails.append("stop exited 0 while %s still run" % sorted(left))
    for which in left:
        name = "daemon" if which == "watchdog" else "agent"
        if r.returncode != 0 and (name + " still running, not reached") not in r.output:
            fails.append("stop failed without naming the %s it did not reach: %s" % (name, r.output))
    if not left and r.returncode != 0:
        fails.append("stop exited %d although both processes ended: %s" % (r.returncode, r.output))


if __name__ == "__main__":
    sys.exit(harness.run_scenario(body, build_dir=sys.argv[1] if len(sys.argv) > 1 else None))
