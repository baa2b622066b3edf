#!/usr/bin/python3
"""E2E: a local task with a modification-time window (ListIncludeBeginTime/EndTime).

The window holds the files last changed in 2015. The tree puts such files inside directories
whose own time lies outside the window: an old directory (2001) and directories changed after
the window (a file was added there today). The bounds must apply to files only: every file of
2015 is stored with its size and CRC-64 wherever it lies, the files of 2001 and of today are
not, every directory is descended (and stored as its empty "dir/" object), and the task ends
"Finished" with nothing failed.
Usage: test_time_filter.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import calendar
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
OLD = calendar.timegm((2001, 3, 1, 0, 0, 0))
IN_WINDOW = calendar.timegm((2015, 6, 1, 0, 0, 0))
BEGIN_MS = calendar.timegm((2010, 1, 1, 0, 0, 0)) * 1000
END_MS = calendar.timegm((2020, 1, 1, 0, 0, 0)) * 1000

# relative path: its modification time (None: now)
FILES = {
    "kept.txt": IN_WINDOW,
    "too_old.txt": OLD,
    "too_new.txt": None,
    "old_dir/kept.bin": IN_WINDOW,
    "old_dir/too_old.bin": OLD,
    "old_dir/older/deep/kept.dat": IN_WINDOW,
    "touched_dir/kept.log": IN_WINDOW,
    "touched_dir/too_new.log": None,
    "touched_dir/sub/kept.csv": IN_WINDOW,
}
# directories: their modification time, set after the files were written (None: now)
DIRS = {"old_dir": OLD, "old_dir/older": OLD, "old_dir/older/deep": OLD,
        "touched_dir": None, "touched_dir/sub": None}


def make_tree(root, seed=31):
    rng = random.Random(seed)
    expected = {}
    for rel, mtime in FILES.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = rng.randbytes(rng.choice((1, 900, 20000)))
        with open(path, "wb") as f:
            f.write(data)
        if mtime is not None:
            os.utime(path, (mtime, mtime))
        if mtime == IN_WINDOW:
            expected[rel] = (len(data), peers.crc64_data(data))
    for rel in sorted(DIRS, key=len, reverse=True):  # the deepest first
        mtime = DIRS[rel]
        if mtime is not None:
            os.utime(os.path.join(root, rel), (mtime, mtime))
    for rel in DIRS:
        expected[rel + "/"] = (0, 0)
    return expected


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    src = tempfile.mkdtemp(prefix="zelm_e2e_time_")
    fails = []
    try:
        expected = make_tree(src)
        with harness.Harness(build) as h:
            h.add_task(src, task_id=7, task_config={"ListConfig": {
                "GenerateReport": False, "ListIncludeBeginTime": str(BEGIN_MS),
                "ListIncludeEndTime": str(END_MS)}})
            h.start_agent()
            peers.check_finished(h, 7, TIMEOUT, len(expected), 0, fails)
            v = peers.verify_expected(h, expected)
            if not v.ok:
                fails.append("verification: " + v.summary())
            print("time filter: %s" % v.summary())
            if fails:
                print(h.agent_log_tail())
    finally:
        shutil.rmtree(src, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
