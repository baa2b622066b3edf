#!/usr/bin/python3
"""E2E: `zelm-agent stop` while the agent (or the watchdog) does not answer for 13 to 28 s
(SIGSTOP, then SIGCONT).

The agent and its watchdog run. One of them is held stopped from just before `stop` until HOLD
seconds later, as a frozen cgroup, swap or a debugger would hold it. When stop exits, either
nothing of this home runs and it exited 0, or it exited 1 naming each process that still runs. No new watchdog or agent may appear once
the stop was asked.
The same for a SIGTERM to the agent (its own stop of both) while the watchdog is held stopped:
the agent ends, and once the watchdog runs again it starts nothing.
Usage: test_stop_frozen.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Which process is held stopped, and for how many seconds: around the end of stop's calls, and
# past its whole wait (stop then names the agent that still runs).
HOLDS = (("agent", 13.0), ("agent", 14.5), ("agent", 16.0), ("agent", 28.0), ("watchdog", 14.5))
STOP_TIMEOUT = 45           # the stop command's own bound is below this
SETTLE = 4                  # after stop, for a restart that would come late


def run_once(h, which, hold, fails):
    h.start_agent()
    first = h.agent_pids()
    if None in first.values():
        fails.append("%s %.1f: not both processes run: %s" % (which, hold, first))
        return
    out_path = os.path.join(h.work, "stop_frozen.out")
    if not h.signal_agent_process(first[which], signal.SIGSTOP):
        fails.append("%s %.1f: the %s could not be stopped" % (which, hold, which))
        return
    t0 = time.monotonic()
    at_end = None  # the processes of this home as stop exited
    try:
        with open(out_path, "wb") as out:
            stop = subprocess.Popen([h.agent_bin, "stop"], cwd=h.home, env=h._env(),
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT)
        while time.monotonic() < t0 + hold:
            if at_end is None and stop.poll() is not None:
                at_end = h.agent_pids()
            time.sleep(0.05)
    finally:
        h.signal_agent_process(first[which], signal.SIGCONT)
    try:
        rc = stop.wait(STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        stop.kill()
        stop.wait()
        fails.append("%s %.1f: stop did not end within %d s" % (which, hold, STOP_TIMEOUT))
        return
    if at_end is None:
        at_end = h.agent_pids()
    took = time.monotonic() - t0
    with open(out_path, "rb") as f:
        output = f.read().decode(errors="replace")
    print("%s held %.1f s: stop exited %d after %.1f s:\n%s" % (which, hold, rc, took, output))
    time.sleep(SETTLE)
    later = h.agent_pids()
    new = {k: v for k, v in later.items() if v is not None and v != first[k]}
    if new:
        fails.append("%s %.1f: a new %s started after the stop was asked (pids before %s, "
                     "now %s)" % (which, hold, sorted(new), first, later))
    running = {k for k, v in at_end.items() if v is not None}
    if rc == 0 and running:
        fails.append("%s %.1f: stop exited 0 while %s run" % (which, hold, sorted(running)))
    if rc != 0:
        if rc != 1:
            fails.append("%s %.1f: stop exited %d" % (which, hold, rc))
        if not running:
            fails.append("%s %.1f: stop exited %d although nothing runs: %s" % (which, hold, rc, output))
        for runs in running:
            name = "daemon" if runs == "watchdog" else "agent"
            if name + " still running" not in output:
                fails.append("%s %.1f: stop failed without naming the running %s: %s"
                             % (which, hold, name, output))
    # Whatever is left ends before the next round starts.
    h.stop_agent()


def signal_while_frozen(h, fails, hold=8.0):
    h.start_agent()
    first = h.agent_pids()
    if None in first.values():
        fails.append("SIGTERM: not both processes run: %s" % first)
        return
    if not h.signal_agent_process(first["watchdog"], signal.SIGSTOP):
        fails.append("SIGTERM: the watchdog could not be stopped")
        return
    try:
        h.signal_agent_process(first["agent"], signal.SIGTERM)
        time.sleep(hold)
        if h.agent_pids()["agent"] is not None:
            fails.append("SIGTERM: the agent still runs %.0f s after the signal" % hold)
    finally:
        h.signal_agent_process(first["watchdog"], signal.SIGCONT)
    time.sleep(SETTLE + 2)
    later = h.agent_pids()
    new = {k: v for k, v in later.items() if v is not None and v != first[k]}
    if new:
        fails.append("SIGTERM: a new %s started after the agent was told to stop (pids before %s, "
                     "now %s)" % (sorted(new), first, later))
    h.stop_agent()


def body(h, _src, fails):
    for which, hold in HOLDS:
        run_once(h, which, hold, fails)
    signal_while_frozen(h, fails)


if __name__ == "__main__":
    sys.exit(harness.run_scenario(body, build_dir=sys.argv[1] if len(sys.argv) > 1 else None))
