#!/usr/bin/python3
"""E2E: a source file rewritten in place while its single upload reads it, then a second pass.
The real agent uploads a 4 MiB file in one request, slowed by the task's byte-rate limit to
about 1 MiB/s; once the agent has read a quarter of it, the test writes new bytes of the same
size over the whole file.

What the first pass read is half old and half new bytes: neither version. It must be reported
failed with its reason, and nothing may be left at the target that a later pass takes for
done. Two more tasks over the same tree into the same bucket follow, with the overwrite policies
"Never" and "Mtime": after each the object holds the file's current bytes (or is absent and
reported failed again), never the mixed bytes. The small files beside it are stored as they are.
Usage: test_rewritten_source.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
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
SIZE = 4 * MiB
REWRITTEN = "big/rewritten.bin"


def write_file(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def read_offset(pid, path):
    """How far the process with this pid has read the file at path (None while not open)."""
    fd_dir = "/proc/%d/fd" % pid
    try:
        fds = os.listdir(fd_dir)
    except OSError:
        return None
    for fd in fds:
        try:
            if os.readlink(os.path.join(fd_dir, fd)) != path:
                continue
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                for line in f:
                    if line.startswith("pos:"):
                        return int(line.split()[1])
        except OSError:
            continue
    return None


def wait_read(h, path, offset, timeout=30):
    """True once the agent has read the file at path up to offset."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pid = h.agent_pids()["agent"]
        pos = read_offset(pid, path) if pid else None
        if pos is not None and pos >= offset:
            return True
        time.sleep(0.02)
    return False


def scenario(h, src, fails):
    path = os.path.realpath(os.path.join(src, REWRITTEN))
    write_file(path, SIZE)
    for i in range(5):
        write_file(os.path.join(src, "small/f%d.bin" % i), 3000 + i)
    want = harness.source_files(src)
    # Older than the rewrite by seconds: a stored mixed object is then newer than its source.
    time.sleep(1.1)
    h.add_task(src, task_id=7, running_config={"BandwidthQuota": 1 * MiB})
    h.start_agent(enable_rate_limiter=True)
    if not wait_read(h, path, SIZE // 4):
        fails.append("the agent never read a quarter of %s" % REWRITTEN)
    with open(path, "r+b") as f:
        f.write(os.urandom(SIZE))
    state = h.wait_task_into(7, TIMEOUT, fails)
    if state is not None:
        c = peers.pack_counters(state)
        if c["FailedCount"] != 1 or c["SucceedCount"] != len(want) - 1:
            fails.append("first pass: the service saw %d succeeded and %d failed, want %d and 1" %
                         (c["SucceedCount"], c["FailedCount"], len(want) - 1))
    if "source changed during the upload" not in h.agent_log_tail(1000000):
        fails.append("the agent log does not give the reason of the failed object")
    first = h.objects().get(REWRITTEN)
    current = harness.crc64_file(path, h.agent_bin)
    if first is not None and first["crc64"] != current:
        fails.append("after the first pass the target holds %d bytes of neither version" %
                     first["size"])

    # The later passes: nothing rewrites the file now. Each keeps a target it takes for done.
    for task_id, policy in ((8, "Never"), (9, "Mtime")):
        h.add_task(src, task_id=task_id, overwrite=policy)
        state = h.wait_task_into(task_id, TIMEOUT, fails)
        stored = h.objects().get(REWRITTEN)
        if stored is None:
            if state is None or peers.pack_counters(state)["FailedCount"] != 1:
                fails.append("after the %s pass %s is absent but not reported failed" %
                             (policy, REWRITTEN))
        elif stored["size"] != SIZE or stored["crc64"] != current:
            fails.append("after the %s pass %s holds bytes other than the file's (size %d)" %
                         (policy, REWRITTEN, stored["size"]))
    v = h.verify(src)
    if v.mismatched or v.extra or set(v.missing) - {REWRITTEN}:
        fails.append("verification: %s" % v.summary())
    left = h.sink_admin("GET", "/__admin/uploads")["uploads"]
    if left:
        fails.append("uploads left open: %s" % left)
    print("rewritten source: %s" % v.summary())


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, "zelm_e2e_rewritten_",
                                  sys.argv[1] if len(sys.argv) > 1 else None))
