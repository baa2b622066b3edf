#!/usr/bin/python3
"""E2E: a heartbeat blackout in the middle of a transfer, then recovery, ending complete.

The service refuses the agent's heartbeats for the allowed number of rounds (PingActiveRounds,
2): the agent stops, cancels its engines and empties its task map; the next good heartbeat
makes it active again, the next task checkout rebuilds the engine and the reassigned pack is
finished. The agent process itself keeps running. The transfer is slowed by the agent's
bandwidth limit so that the blackout lands while a pack is partly uploaded.
Usage: test_blackout.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FILES = 160
FILE_SIZE = 256 << 10        # 40 MiB in all
QUOTA = 4 << 20              # bytes per second: about 10 s of transfer
ROUNDS = 2                   # PingActiveRounds of the scripted heartbeat replies
TIMEOUT = 45                 # seconds for the rest of the task after the blackout


def reports_task(entry, task_id):
    req = entry.get("request") or {}
    return any(s.get("TaskId") == task_id for s in req.get("ExecutingStatuses") or [])


def check_rebuilt(h, fault_from, fails):
    """The refused heartbeats came, and after them a checkout with the emptied task map and a
    later one with the rebuilt engine."""
    log = [e for e in h.zelm_log() if e["t"] >= fault_from]
    refused = [e for e in log if e["action"] == "Ping" and e["status"] == 400]
    if len(refused) != ROUNDS:
        fails.append("%d heartbeats refused, want %d" % (len(refused), ROUNDS))
        return
    after = [e for e in log if e["action"] == "CheckoutTask" and e["t"] > refused[-1]["t"]]
    empty = next((i for i, e in enumerate(after) if not reports_task(e, 7)), None)
    if empty is None:
        fails.append("no task checkout after the blackout came with an emptied task map")
    elif not any(reports_task(e, 7) for e in after[empty + 1:]):
        fails.append("no task checkout after the blackout reported a rebuilt engine")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    src = tempfile.mkdtemp(prefix="zelm_e2e_blackout_")
    fails = []
    try:
        harness.write_blobs(src, FILES, FILE_SIZE)
        want = len(harness.source_files(src))
        with harness.Harness(build) as h:
            h.add_task(src, task_id=7, running_config={"BandwidthQuota": QUOTA})
            h.start_agent(enable_rate_limiter=True)
            pid = h.agent_pids()["agent"]
            try:
                done = h.wait_mid_transfer(7, FILES)
                last = h.zelm_log()
                fault_from = last[-1]["t"] if last else 0
                h.add_zelm_fault({"action": "Ping", "count": ROUNDS, "status": 400,
                                  "thrift_error": {"Message": "blackout"}})
                print("heartbeat blackout of %d rounds with %d of %d files stored" %
                      (ROUNDS, done, FILES))
                state = h.wait_task(7, TIMEOUT, expect_objects=want)
                if state["status"] != "Finished":
                    fails.append("task ended %s: %s" % (state["status"], state.get("failed")))
                check_rebuilt(h, fault_from, fails)
                if h.agent_pids()["agent"] != pid:
                    fails.append("the agent process was restarted: the agent itself must "
                                 "survive a blackout")
                v = h.verify(src)
                if not v.ok:
                    fails.append("verification: " + v.summary())
                again = sum(1 for o in h.objects().values() if o["stores"] > 1)
                print("after the recovery: %s (%d stored again by the rebuilt engine)" %
                      (v.summary(), again))
            except harness.HarnessError as e:
                fails.append(str(e))
            if fails:
                print(h.agent_log_tail())
    finally:
        shutil.rmtree(src, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
