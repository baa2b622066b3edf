#!/usr/bin/python3
"""E2E: an "Hdfs" source (the fake NameNode and DataNodes of testing/fake_hdfs) migrated by the
real agent into the kov sink.

The fake serves a generated local tree below "/data": 300 small files in nested directories,
one directory of 1,200 entries (more than one listing page of the NameNode) and a 6 MiB file cut
into 1 MiB blocks that the agent uploads in parts. The first DataNode sends data that does not
match its checksums, so every block read must move on to the next DataNode. Every file must land
once under its key with its size and CRC-64 (every directory as an empty "dir/" object), the
service must see all of them succeeded and none failed, and nothing else may be stored.
Usage: test_hdfs_source.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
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
TIMEOUT = 90  # an upper bound for a loaded machine; a normal run takes about 20 s


def make_tree(root, seed=45):
    rng = random.Random(seed)
    for i in range(300):
        d = os.path.join(root, "logs%d" % (i % 4), "day%02d" % (i % 7))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "part-%05d.log" % i), "wb") as f:
            f.write(rng.randbytes(rng.choice((0, 1, 511, 513, 4096, 70000))))
    many = os.path.join(root, "many")
    os.makedirs(many)
    for i in range(1200):
        with open(os.path.join(many, "m%04d" % i), "wb") as f:
            f.write(b"%d" % i)
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.write(rng.randbytes(6 << 20))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else (os.environ.get("ZELM_BUILD") or os.path.join(REPO, "build"))
    work = tempfile.mkdtemp(prefix="zelm_e2e_hdfs_")
    fails = []
    fake = None
    try:
        src = os.path.join(work, "tree", "data")
        make_tree(src)
        want = len(harness.source_files(src))
        fake, namenodes = peers.start_fake_hdfs(
            build, os.path.join(work, "tree"), os.path.join(work, "ports.json"),
            os.path.join(work, "fake_hdfs.log"),
            ["--block-size", str(1 << 20), "--corrupt", "0", "--lifetime", "110"])
        with harness.Harness(build) as h:
            h.add_task_address(7, peers.hdfs_address(namenodes[0]))
            h.start_agent(multi_upload_threshold=4 << 20, multipart_upload_part_size=2 << 20)
            state = h.wait_task(7, TIMEOUT, expect_objects=want)
            v = peers.check_migrated(h, state, src, want, fails)
            print("hdfs source: %s, %.1f MiB" % (v.summary(), v.bytes / 1048576.0))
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
