#!/usr/bin/python3
"""E2E: a task whose BigFileThreshold is 0, with empty files, small files, directories and one
file of 6 MiB, migrated by the real agent.

A threshold of 0 must not send every object in parts (an empty object has no part to send, so
empty files and directories failed, and the large class let one object through at a time):
empty objects always go in one request and the threshold is never below the smallest part
(4 MiB). Every object must be stored with its size and CRC-64 and nothing may fail.
Usage: test_zero_threshold.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import random
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

TIMEOUT = 50


def make_tree(root, seed=34):
    rng = random.Random(seed)
    for d in ("empty", "small", "nested/deeper"):
        os.makedirs(os.path.join(root, d))
    for i in range(6):
        open(os.path.join(root, "empty", "e%d" % i), "wb").close()
    for i in range(20):
        with open(os.path.join(root, "small", "s%02d.bin" % i), "wb") as f:
            f.write(rng.randbytes(rng.choice((1, 100, 5000))))
    with open(os.path.join(root, "nested/deeper", "big.bin"), "wb") as f:
        f.write(rng.randbytes(6 << 20))


def scenario(h, src, fails):
    make_tree(src)
    want = len(harness.source_files(src))
    h.add_task(src, task_id=7, task_config={"BigFileThreshold": 0})
    h.start_agent(multipart_upload_part_size=4 << 20)
    state = h.wait_task_into(7, TIMEOUT, fails)
    if state is not None:
        if state["status"] != "Finished":
            fails.append("task ended %s: %s" % (state["status"], state.get("failed")))
        c = peers.pack_counters(state)
        if c["SucceedCount"] != want or c["FailedCount"] != 0:
            fails.append("the service saw %d succeeded and %d failed, want %d and 0" %
                         (c["SucceedCount"], c["FailedCount"], want))
    v = h.verify(src)
    if not v.ok or v.objects != want:
        fails.append("verification: " + v.summary())
    print("zero threshold: %s" % v.summary())


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, "zelm_e2e_zero_",
                                  sys.argv[1] if len(sys.argv) > 1 else None))
