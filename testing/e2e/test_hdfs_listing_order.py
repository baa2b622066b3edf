#!/usr/bin/python3
"""E2E: an "Hdfs" source whose NameNode lists as a real one does, migrated by the real agent into
the kov sink.

A NameNode keeps a directory's children sorted as Java byte arrays, whose bytes are signed: a
name starting with a UTF-8 byte (0x80 and up) comes before every ASCII name. The fake NameNode
lists in that order, two entries a page, so that the next page's startAfter is a non-ASCII name
followed by ASCII ones ("été.txt", "报告.txt", then "a.txt"). The tree mixes such names in the
root, in a subdirectory and in a directory name. Every file must land once under its key with
its size and CRC-64 (every directory as an empty "dir/" object), and the service must see all
of them succeeded and none failed. A second task resumes the listing of the root after
"报告.txt" (as the service does for a later lease): it must store exactly the names after it in
the NameNode's order ("a.txt", "b.txt", the directory "mixed" with all it holds, "z.txt").
Usage: test_hdfs_listing_order.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import random
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TIMEOUT = 60  # an upper bound for a loaded machine; a normal run takes a few seconds

# The names of a directory: ASCII ones and ones whose first byte is 0x80 or more, some sharing
# an ASCII start with an ASCII name. "mixed/目录" holds DEEPER and a directory "日本" of MIXED.
MIXED = ["a.txt", "b.txt", "été.txt", "报告.txt", "z.txt"]
DEEPER = ["Zeta", "zz", "Ärger.log", "ärger.log", "x\u00e9", "xa", "x", "~tilde"]
RESUME_AFTER = "报告.txt"


def name_order(name):
    """A NameNode's order: names as Java byte arrays (signed bytes)."""
    return [b - 256 if b >= 0x80 else b for b in name.encode()]


def make_tree(root, seed=93):
    rng = random.Random(seed)

    def put(*parts):
        path = os.path.join(root, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rng.randbytes(rng.choice((0, 1, 700, 70000))))

    for name in MIXED:
        put(name)
        put("mixed", name)
        put("mixed", "目录", "日本", name)
    for name in DEEPER:
        put("mixed", "目录", name)


def check_resumed(h, src, fails):
    """Task 8 resumed after RESUME_AFTER stored the names after it, each with its bytes."""
    files = harness.source_files(src)
    after = name_order(RESUME_AFTER)
    want = {k: p for k, p in files.items() if name_order(k.split("/")[0]) > after}
    state = h.wait_task(8, TIMEOUT, expect_objects=len(want), bucket="resumed")
    if state["status"] != "Finished":
        fails.append("resumed: task ended %s: %s" % (state["status"], state.get("failed")))
    stored = h.objects("resumed")
    if set(stored) != set(want):
        fails.append("resumed: stored %s, want %s" % (sorted(stored), sorted(want)))
    for key, path in want.items():
        obj = stored.get(key)
        if obj is None or key.endswith("/"):
            continue
        if obj["size"] != os.path.getsize(path) or obj["crc64"] != harness.crc64_file(path, h.agent_bin):
            fails.append("resumed: %s stored with other bytes" % key)
    print("hdfs listing resumed after %s: %d of %d objects" %
          (RESUME_AFTER, len(set(stored) & set(want)), len(want)))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else (os.environ.get("ZELM_BUILD") or os.path.join(REPO, "build"))
    work = tempfile.mkdtemp(prefix="zelm_e2e_hdfs_order_")
    fails = []
    fake = None
    try:
        src = os.path.join(work, "tree", "data")
        make_tree(src)
        want = len(harness.source_files(src))
        fake, namenodes = peers.start_fake_hdfs(
            build, os.path.join(work, "tree"), os.path.join(work, "ports.json"),
            os.path.join(work, "fake_hdfs.log"), ["--page", "2", "--lifetime", str(TIMEOUT + 30)])
        with harness.Harness(build) as h:
            h.add_task_address(7, peers.hdfs_address(namenodes[0]))
            h.add_task_address(8, peers.hdfs_address(namenodes[0]), bucket="resumed",
                               machine={"resume": {"StartAfter": RESUME_AFTER}})
            h.start_agent()
            state = h.wait_task(7, TIMEOUT, expect_objects=want)
            v = peers.check_migrated(h, state, src, want, fails)
            print("hdfs listing in the NameNode's order: %s" % v.summary())
            check_resumed(h, src, fails)
            if fails:
                print(h.agent_log_tail())
    except harness.HarnessError as e:
        fails.append(str(e))
    finally:
        if fake is not None:
            fake.stop()
        shutil.rmtree(work, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
