#!/usr/bin/python3
"""E2E: a source file that grows in the middle of its multipart upload. The real agent
uploads a 20 MiB file in parts of 4 MiB, one part at a time and slowed by the task's byte-rate
limit; while its last part is read, the test appends 3 MiB to the file.

The parts were cut from the listed 20 MiB: storing them would keep the file's first 20 MiB as
the object. The upload must instead be aborted with nothing completed and the object reported
failed with its reason (a source that changed while it was read); the other files, a steady
12 MiB multipart file among them, are stored with their sizes and CRC-64s.
Usage: test_grown_source.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

TIMEOUT = 60
MiB = 1 << 20
GROWN = "big/growing.bin"


def write_file(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def wait_parts(h, key, parts, timeout=40):
    """True once the sink holds the given number of parts of the upload of key."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for u in h.sink_admin("GET", "/__admin/uploads")["uploads"]:
            if u["key"] == key and u["parts"] >= parts:
                return True
        time.sleep(0.05)
    return False


def scenario(h, src, fails):
    write_file(os.path.join(src, GROWN), 20 * MiB)
    write_file(os.path.join(src, "big/steady.bin"), 12 * MiB)
    for i in range(5):
        write_file(os.path.join(src, "small/f%d.bin" % i), 3000 + i)
    want = harness.source_files(src)
    h.add_task(src, task_id=7, running_config={"BandwidthQuota": 4 * MiB})
    h.start_agent(multi_upload_threshold=8 * MiB, multipart_upload_part_size=4 * MiB,
                  part_pool_size=1, enable_rate_limiter=True)
    # Four parts stored: the last one is open and being read (about a second at the rate limit).
    if not wait_parts(h, GROWN, 4):
        fails.append("the upload of %s never stored four parts" % GROWN)
    time.sleep(0.3)
    with open(os.path.join(src, GROWN), "ab") as f:
        f.write(os.urandom(3 * MiB))
    state = h.wait_task_into(7, TIMEOUT, fails)
    if state is not None:
        if state["status"] != "Finished":
            fails.append("task ended %s: %s" % (state["status"], state.get("failed")))
        c = peers.pack_counters(state)
        if c["FailedCount"] != 1 or c["SucceedCount"] != len(want) - 1:
            fails.append("the service saw %d succeeded and %d failed, want %d and 1" %
                         (c["SucceedCount"], c["FailedCount"], len(want) - 1))
    stored = h.objects().get(GROWN)
    if stored is not None:
        fails.append("%s stored with %d bytes (grown from %d to %d)" %
                     (GROWN, stored["size"], 20 * MiB, 23 * MiB))
    listed = peers.failed_keys(h, 7)
    if listed != {GROWN}:
        fails.append("the failed packs list %s, want only %s" % (sorted(listed), GROWN))
    v = h.verify(src)
    if v.missing != [GROWN] or v.mismatched or v.extra:
        fails.append("verification: %s; want only %s missing" % (v.summary(), GROWN))
    log = h.agent_log_tail(1000000)
    if "source changed during the upload" not in log and "source grew past" not in log:
        fails.append("the agent log does not give the reason of the failed object")
    left = h.sink_admin("GET", "/__admin/uploads")["uploads"]
    if left:
        fails.append("uploads left open: %s" % left)
    print("grown source: %s" % v.summary())


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, "zelm_e2e_grown_",
                                  sys.argv[1] if len(sys.argv) > 1 else None))
