#!/usr/bin/python3
"""E2E: a local tree of 10,000 small files in nested directories migrated by the real agent.

Every file must land once in the target bucket with its size and CRC-64 (every directory as
an empty "dir/" object), the service must see every pack finished with that many successes and
no failure, and nothing else may be stored.
Usage: test_local_tree.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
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

FILES = 10000
TIMEOUT = 80


def make_tree(root, n, seed=24):
    rng = random.Random(seed)
    for i in range(n):
        # 3 levels: 20 top directories, 10 below each, files spread over them
        d = os.path.join(root, "top%02d" % (i % 20), "mid%d" % (i // 20 % 10))
        os.makedirs(d, exist_ok=True)
        size = rng.choice((0, 1, 100, 700, 1500, 4096))
        with open(os.path.join(d, "file%05d.dat" % i), "wb") as f:
            f.write(rng.randbytes(size))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    src = tempfile.mkdtemp(prefix="zelm_e2e_tree_")
    fails = []
    try:
        make_tree(src, FILES)
        want = len(harness.source_files(src))  # the files and their 220 directories
        with harness.Harness(build) as h:
            h.add_task(src, task_id=7)
            h.start_agent()
            state = h.wait_task(7, TIMEOUT, expect_objects=want)
            v = peers.check_migrated(h, state, src, want, fails)
            if not state["list_finished"] or state["open_file_packs"]:
                fails.append("listing finished %s, open packs %s" %
                             (state["list_finished"], state["open_file_packs"]))
            print("local tree: %s, %d packs" % (v.summary(), len(state["file_packs"])))
            if fails:
                print(h.agent_log_tail())
    finally:
        shutil.rmtree(src, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
