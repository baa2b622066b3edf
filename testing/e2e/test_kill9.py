#!/usr/bin/python3
"""E2E: `kill -9` of the agent in the middle of a pack; the watchdog restarts it and the task ends
complete, with nothing missing and nothing migrated twice.

The transfer is slowed by the agent's bandwidth limit (enable_rate_limiter and the service's
bandwidth quota) so that the kill lands while one pack is partly uploaded. The task's overwrite
policy is "Mtime": the restarted agent heads every object of the reassigned pack and skips the
ones already stored with the source's modification time, so each key is stored exactly once
(the sink counts the stores of every key).
Usage: test_kill9.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import signal
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FILES = 160
FILE_SIZE = 256 << 10        # 40 MiB in all
QUOTA = 4 << 20              # bytes per second: about 10 s of transfer
TIMEOUT = 45                 # seconds for the rest of the task after the restart


def wait_restarted(h, old_pid, timeout=15):
    """The new agent's pid once the watchdog has restarted it and it answers, else None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pid = h.agent_pids()["agent"]
        if pid not in (None, old_pid) and h.healthy("agent"):
            return pid
        time.sleep(0.2)
    return None


def check_complete(h, src, want, fails):
    state = h.wait_task(7, TIMEOUT, expect_objects=want)
    if state["status"] != "Finished":
        fails.append("task ended %s: %s" % (state["status"], state.get("failed")))
    failed = sum(c["FailedCount"] for c in state["finished"].values())
    if failed:
        fails.append("the service saw %d failed objects" % failed)
    v = h.verify(src)
    if not v.ok:
        fails.append("verification: " + v.summary())
    print("after the restart: " + v.summary())
    objs = h.objects()
    twice = sorted(k for k, o in objs.items() if o["stores"] != 1)
    if twice:
        fails.append("%d objects stored more than once (first %s: %d times)" %
                     (len(twice), twice[0], objs[twice[0]]["stores"]))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    src = tempfile.mkdtemp(prefix="zelm_e2e_kill9_")
    fails = []
    try:
        harness.write_blobs(src, FILES, FILE_SIZE)
        want = len(harness.source_files(src))
        with harness.Harness(build) as h:
            h.add_task(src, task_id=7, overwrite="Mtime", running_config={"BandwidthQuota": QUOTA})
            h.start_agent(enable_rate_limiter=True)
            first = h.agent_pids()
            try:
                done = h.wait_mid_transfer(7, FILES)
                # The agent found before the transfer began, if it still runs: one that ended
                # meanwhile left a pid another process may hold now.
                if not h.signal_agent_process(first["agent"], signal.SIGKILL):
                    raise harness.HarnessError("agent %d ended before it was killed" % first["agent"])
                print("killed agent %d with %d of %d files stored" % (first["agent"], done, FILES))
                pid = wait_restarted(h, first["agent"])
                if pid is None:
                    fails.append("the watchdog did not restart the agent")
                else:
                    print("watchdog %d restarted the agent as %d" % (first["watchdog"], pid))
                    check_complete(h, src, want, fails)
            except harness.HarnessError as e:
                fails.append(str(e))
            if fails:
                print(h.agent_log_tail())
    finally:
        shutil.rmtree(src, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
