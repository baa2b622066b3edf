#!/usr/bin/python3
"""E2E: the TARGET answers 404 while the real agent migrates local trees: task 7 writes into a
bucket where every write under "gone/" gets 404 NoSuchBucket (a fault rule of the kov sink),
task 8 writes into a bucket the sink does not have at all.

A not-found answer of the target is no missing source: those objects must be reported failed
with their reason (counted as failed, listed in the failed packs), never skipped as "source
does not exist", and every other object must be stored with its size and CRC-64.
Usage: test_target_not_found.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import random
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

TIMEOUT = 50


def make_tree(root, groups, seed=33):
    rng = random.Random(seed)
    for group, n in groups.items():
        os.makedirs(os.path.join(root, group))
        for i in range(n):
            with open(os.path.join(root, group, "f%02d.bin" % i), "wb") as f:
                f.write(rng.randbytes(rng.choice((1, 900, 20000))))


def check(h, task_id, src, failing, fails, bucket):
    """The task's end state: Finished, exactly `failing` counted failed and listed, no object
    counted as nonexistent, and the rest stored."""
    want = harness.source_files(src)
    state = h.wait_task_into(task_id, TIMEOUT, fails)
    if state is None:
        return
    if state["status"] != "Finished":
        fails.append("task %d ended %s: %s" % (task_id, state["status"], state.get("failed")))
    c = peers.pack_counters(state)
    if c["FailedCount"] != len(failing) or c["SucceedCount"] != len(want) - len(failing) or \
            c["NonexistentCount"] != 0:
        fails.append("task %d: the service saw %d succeeded, %d failed, %d nonexistent; want "
                     "%d, %d, 0" % (task_id, c["SucceedCount"], c["FailedCount"],
                                    c["NonexistentCount"], len(want) - len(failing), len(failing)))
    listed = peers.failed_keys(h, task_id)
    if listed != set(failing):
        fails.append("task %d: the failed packs list %s, want %s" %
                     (task_id, sorted(listed), sorted(failing)))
    v = h.verify(src, bucket=bucket)
    if sorted(v.missing) != sorted(failing) or v.mismatched or v.extra:
        fails.append("task %d: %s; want exactly %s missing" % (task_id, v.summary(), sorted(failing)))
    print("task %d: %s, %d reported failed" % (task_id, v.summary(), len(listed)))


def scenario(h, src, fails):
    partly, nobucket = os.path.join(src, "partly"), os.path.join(src, "nobucket")
    make_tree(partly, {"ok": 10, "gone": 5})
    make_tree(nobucket, {"a": 4})
    gone = sorted(k for k in harness.source_files(partly) if k.startswith("gone/"))
    every = sorted(harness.source_files(nobucket))
    h.sink_admin("POST", "/__admin/faults", {"match": "gone/", "method": "PUT", "status": 404,
                                              "code": "NoSuchBucket", "count": -1})
    h.add_task(partly, task_id=7, bucket="dst")
    h.add_task(nobucket, task_id=8, bucket="missing", create_bucket=False)
    h.start_agent()
    check(h, 7, partly, gone, fails, "dst")
    check(h, 8, nobucket, every, fails, "missing")
    if "bucket does not exist" not in h.agent_log_tail(1000000):
        fails.append("the agent log does not name the missing bucket")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, "zelm_e2e_404_",
                                  sys.argv[1] if len(sys.argv) > 1 else None))
