#!/usr/bin/python3
"""E2E: `zelm-agent start`, then `zelm-agent stop` before the spawned agent holds its lock.

`start` returns once the agent process is spawned, before that process has read its
configuration and taken its instance lock; an operator's `stop` right after it then finds no
process to call. The agent is held at its lock (its first flock delayed by strace's fault
injection, as a loaded host or a slow disk would hold it) and `stop` runs once `start` has
returned: stop exits 0, and the agent, once it runs on, must end without serving or starting a
watchdog.
Skipped (77) where strace is not installed or cannot trace.
Usage: test_stop_after_start.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

DELAY_S = 3       # each traced process's first flock waits this long
SETTLE = 2 * DELAY_S + 4  # the agent takes its lock, and a watchdog it started would come up


def body(h, fails):
    h.write_config()
    env = h._env()
    start = subprocess.Popen(
        ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=flock",
         "-e", "inject=flock:delay_enter=%d:when=1" % (DELAY_S * 1000000),
         h.agent_bin, "start", "--conf", h.conf],
        cwd=h.home, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    try:
        # `start` has returned and its agent waits at its lock.
        deadline = time.monotonic() + 4 * DELAY_S
        spawned = None
        while time.monotonic() < deadline:
            procs = h._own_processes()
            names = [argv[1] for _, argv in procs if len(argv) > 1]
            if "start" not in names and "_start" in names:
                spawned = [pid for pid, argv in procs if len(argv) > 1 and argv[1] == "_start"][0]
                break
            time.sleep(0.05)
        if spawned is None:
            fails.append("start did not return with its agent spawned within %d s" % (4 * DELAY_S))
            return
        stop = subprocess.run([h.agent_bin, "stop"], cwd=h.home, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        print("stop exited %d" % stop.returncode)
        time.sleep(SETTLE)
        later = h.agent_pids()
        running = {k: v for k, v in later.items() if v is not None}
        if stop.returncode == 0 and running:
            fails.append("stop exited 0, and afterwards %s run (the agent spawned by start: %d)"
                         % (running, spawned))
        if h.healthy("agent") or h.healthy("watchdog"):
            fails.append("an agent or watchdog answers after the stop")
        if stop.returncode != 0 and not running:
            fails.append("stop exited %d although nothing runs: %s" % (stop.returncode, stop.stdout))
    finally:
        harness.kill_own_processes(h.agent_bin, h.conf)
        start.kill()
        start.wait()


def main():
    if shutil.which("strace") is None:
        print("skipped: strace is not installed")
        return 77
    probe = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    if probe.returncode != 0:  # tracing is not allowed here (a container without ptrace)
        print("skipped: strace cannot trace here: %s" % probe.stderr.decode(errors="replace")[-300:])
        return 77
    fails = []
    with harness.Harness(sys.argv[1] if len(sys.argv) > 1 else None) as h:
        body(h, fails)
        if fails:
            print(h.agent_log_tail())
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
