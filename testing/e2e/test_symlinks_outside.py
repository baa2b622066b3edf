#!/usr/bin/python3
"""E2E: the "Follow" and "Link" symlink policies over a tree whose links lead in and out of it.

One local tree, migrated by two tasks at once: task 7 with "Follow" into bucket "dst", task 8
with "Link" into "dst8". Links that stay inside the base path (relative, absolute, to a file,
to a directory) are followed: their objects hold the target's bytes, and a linked directory
is descended. Links that resolve outside it (to a file, to a directory, climbing out through
"..") are never followed: each fails with its reason, nothing of the outside directory is
stored, and both tasks end "Finished".
Usage: test_symlinks_outside.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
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

TIMEOUT = 50
OUTSIDE_LINKS = ("out_file", "out_dir", "climb_out")
TASKS = {7: ("Follow", "dst"), 8: ("Link", "dst8")}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_tree(work, rng):
    """Returns the base path, the expected objects {key: (size, crc64)} and the CRC-64s of
    the outside files."""
    src = os.path.join(work, "src")
    outside = os.path.join(work, "outside")
    data = {"data/a.txt": rng.randbytes(2000), "data/b.bin": rng.randbytes(50000)}
    for rel, d in data.items():
        write(os.path.join(src, rel), d)
    secrets = [rng.randbytes(700), rng.randbytes(900)]
    write(os.path.join(outside, "secret.txt"), secrets[0])
    write(os.path.join(outside, "deeper", "key.pem"), secrets[1])
    os.symlink("data/a.txt", os.path.join(src, "in_rel"))
    os.symlink(os.path.join(src, "data", "b.bin"), os.path.join(src, "in_abs"))
    os.symlink("data", os.path.join(src, "in_dir"))
    os.symlink(os.path.join(outside, "secret.txt"), os.path.join(src, "out_file"))
    os.symlink(outside, os.path.join(src, "out_dir"))
    os.symlink("data/../../outside/secret.txt", os.path.join(src, "climb_out"))
    crc = {rel: (len(d), peers.crc64_data(d)) for rel, d in data.items()}
    expected = dict(crc)
    expected["data/"] = (0, 0)
    expected["in_rel"] = crc["data/a.txt"]
    expected["in_abs"] = crc["data/b.bin"]
    expected["in_dir/"] = (0, 0)
    expected["in_dir/a.txt"] = crc["data/a.txt"]
    expected["in_dir/b.bin"] = crc["data/b.bin"]
    return src, expected, {peers.crc64_data(s) for s in secrets}


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    work = tempfile.mkdtemp(prefix="zelm_e2e_links_")
    fails = []
    try:
        src, expected, secret_crcs = make_tree(work, random.Random(34))
        with harness.Harness(build) as h:
            for task_id, (policy, bucket) in TASKS.items():
                h.add_task(src, task_id=task_id, bucket=bucket,
                           task_config={"SymlinkPolicy": policy})
            h.start_agent()
            for task_id, (policy, bucket) in TASKS.items():
                peers.check_finished(h, task_id, TIMEOUT, len(expected), len(OUTSIDE_LINKS),
                                     fails, bucket=bucket, name=policy)
                stored = h.objects(bucket)
                leaked = sorted(k for k, o in stored.items()
                                if o["crc64"] in secret_crcs or k.startswith("out_dir/"))
                if leaked:
                    fails.append("%s: stored what lies outside the base path: %s" %
                                 (policy, leaked))
                v = peers.verify_expected(h, expected, bucket=bucket)
                v.extra = [k for k in v.extra if k not in leaked]
                if not v.ok:
                    fails.append("%s: verification: %s" % (policy, v.summary()))
                for key in OUTSIDE_LINKS:
                    e = h.failed_entry(task_id, key)
                    if e is None or "resolves outside the base path" not in e.get("err_msg", ""):
                        fails.append("%s: %s is not failed with its reason: %s" %
                                     (policy, key, e))
                print("%s: %s" % (policy, v.summary()))
            if fails:
                print(h.agent_log_tail())
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
