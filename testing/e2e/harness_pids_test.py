#!/usr/bin/python3
"""The harness signals an agent process by its pid only while that pid is still an agent process
of its configuration: not a pid a scan of /proc listed before its process ended and another took
it, not a process that ended. Standard library only; ends within a few seconds."""

import os
import signal
import subprocess
import sys
import time
import uuid

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SLEEP = "/bin/sleep"


def argv_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [a.decode() for a in f.read().split(b"\0") if a]
    except OSError:
        return None


def running(proc):
    return proc.poll() is None


def started(argv, procs):
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL)
    procs.append(proc)
    deadline = time.monotonic() + 5
    while argv_of(proc.pid) != argv and time.monotonic() < deadline:
        time.sleep(0.01)  # until the exec is done
    return proc


def main():
    fails = []

    def fail(what):
        print("FAIL " + what, flush=True)
        fails.append(what)

    # A stand-in for an agent: its own executable and a "configuration" no other process names.
    conf = "600.%d" % (uuid.uuid4().int % 10**9)
    procs = []
    own = started([SLEEP, conf], procs)
    stranger = started([SLEEP, "600"], procs)
    try:
        # A listing as old as its scan: the pid went to a stranger since.
        real_scan = harness.own_processes
        scans = [[(stranger.pid, [SLEEP, conf])]]
        harness.own_processes = lambda b, c: scans.pop(0) if scans else []
        try:
            harness.kill_own_processes(SLEEP, conf)
        finally:
            harness.own_processes = real_scan
        time.sleep(0.2)
        if not running(stranger):
            fail("the stranger holding a listed pid was killed")

        if harness.signal_own_process(stranger.pid, SLEEP, conf, signal.SIGKILL):
            fail("a process of another command line was signalled")
        if not harness.signal_own_process(own.pid, SLEEP, conf, signal.SIGTERM):
            fail("the own process was not signalled")
        own.wait(5)
        if harness.signal_own_process(own.pid, SLEEP, conf, signal.SIGTERM):
            fail("a process that ended and was reaped was signalled")
        if harness.signal_own_process(None, SLEEP, conf, signal.SIGTERM):
            fail("no pid was taken for one")

        again = started([SLEEP, conf], procs)
        if not harness.kill_own_processes(SLEEP, conf):
            fail("kill_own_processes left its own process running")
        again.wait(5)
        if again.returncode != -signal.SIGKILL:
            fail("the own process ended with %r, not by SIGKILL" % again.returncode)
    finally:
        for proc in procs:
            if running(proc):
                proc.kill()
                proc.wait()
    print("FAILED" if fails else "PASSED")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
