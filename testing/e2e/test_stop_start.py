#!/usr/bin/python3
"""E2E: `zelm-agent stop` and at once `zelm-agent start`, with a debug host that does not resolve.

The agent runs with its debug endpoint on "nonexistent.invalid" (which never resolves), so its
debug server never starts. `stop` must return only once both processes are gone, and the
`start` right after it must bring up a new agent and watchdog that keep running.
Usage: test_stop_start.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import socket
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

STOP_TIMEOUT = 40   # the stop command's own bound
UP_TIMEOUT = 15     # for the new agent to answer
STAY = 3            # the new agent must still run this long after it answered


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def body(h, _src, fails):
    h.write_config(debug_port=free_port(), debug_host="nonexistent.invalid")
    h.start_agent()
    first = h.agent_pids()
    if None in first.values():
        fails.append("not both processes run: %s" % first)
        return
    t0 = time.monotonic()
    r = h._agent_cmd("stop", timeout=STOP_TIMEOUT)
    print("stop exited %d after %.1f s: %s" % (r.returncode, time.monotonic() - t0, r.output))
    if r.returncode != 0:
        fails.append("stop exited %d: %s" % (r.returncode, r.output))
    left = {k: v for k, v in h.agent_pids().items() if v is not None and v == first[k]}
    if left:
        fails.append("stop returned while %s still run" % sorted(left))
    s = h._agent_cmd("start", "--conf", h.conf)
    if s.returncode != 0:
        fails.append("start right after stop exited %d: %s" % (s.returncode, s.output))
    deadline = time.monotonic() + UP_TIMEOUT
    while time.monotonic() < deadline and not (h.healthy("agent") and h.healthy("watchdog")):
        time.sleep(0.1)
    time.sleep(STAY)
    now = h.agent_pids()
    if now["agent"] is None or now["agent"] == first["agent"]:
        fails.append("no new agent runs after stop; start: %s (pids before %s, now %s)\n%s"
                     % (s.output, first, now, h.agent_log_tail()))
    elif not h.healthy("agent"):
        fails.append("the new agent does not answer")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(body, build_dir=sys.argv[1] if len(sys.argv) > 1 else None))
