#!/usr/bin/python3
"""E2E: a local tree with entries that cannot be migrated, next to good ones.

The agent runs without the capabilities that let root ignore file permissions, so that
permissions hold for it. The tree holds good files, and:
  locked/         a directory without any permission (cannot be opened; its listing fails
                  as the one entry "locked/", while the directory object itself is stored);
  noexec/f        a file in a directory without search permission (cannot be stat-ed);
  unreadable.bin  a file without read permission;
  loop/self       a symbolic link to its own directory, under the default "Skip" policy and
                  without task.skip_cycle_symlink: never followed, so it is skipped as a link
                  (not failed as a cycle);
  deep/...        a file whose path is longer than PATH_MAX (about 5 KiB below the root).
Each bad entry must fail alone, with its reason in the task's pack, while everything else
(the deep file included) is stored with its size and CRC-64, and the task ends "Finished".
Usage: test_bad_entries.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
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
DEEP_NAME = "d" * 250
DEEP_LEVELS = 20
# The agent and its watchdog keep every capability but these two.
NO_DAC = ["/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
          "--bounding-set=-dac_override,-dac_read_search", "--"]
# failed key: a text its reason must hold
BAD = {"locked/": "permission denied", "noexec/f": "permission denied",
       "unreadable.bin": "permission denied"}


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_deep(root, data):
    """DEEP_LEVELS directories of DEEP_NAME below root/deep, made through directory
    descriptors (the whole path is too long for one call); returns the file's key and the
    directory keys."""
    os.mkdir(os.path.join(root, "deep"))
    fd = os.open(os.path.join(root, "deep"), os.O_RDONLY | os.O_DIRECTORY)
    key, dirs = "deep", ["deep/"]
    try:
        for _ in range(DEEP_LEVELS):
            os.mkdir(DEEP_NAME, dir_fd=fd)
            nxt = os.open(DEEP_NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nxt
            key += "/" + DEEP_NAME
            dirs.append(key + "/")
        out = os.open("bottom.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(out, data)
        os.close(out)
    finally:
        os.close(fd)
    return key + "/bottom.txt", dirs


def make_tree(root, rng):
    """Returns the expected objects {key: (size, crc64)}."""
    expected = {}
    for rel in ("ok/a.txt", "ok/b.bin", "top.txt", "loop/x.txt", "noexec_sibling.txt"):
        data = rng.randbytes(rng.choice((1, 800, 30000)))
        os.makedirs(os.path.dirname(os.path.join(root, rel)) or root, exist_ok=True)
        write(os.path.join(root, rel), data)
        expected[rel] = (len(data), peers.crc64_data(data))
    for d in ("ok", "loop", "locked", "noexec"):
        expected[d + "/"] = (0, 0)
    os.makedirs(os.path.join(root, "locked"))
    write(os.path.join(root, "locked", "inside.txt"), b"never read")
    os.makedirs(os.path.join(root, "noexec"))
    write(os.path.join(root, "noexec", "f"), b"never stat-ed")
    write(os.path.join(root, "unreadable.bin"), b"never read either")
    os.symlink(".", os.path.join(root, "loop", "self"))
    deep_data = rng.randbytes(4000)
    deep_key, deep_dirs = make_deep(root, deep_data)
    expected[deep_key] = (len(deep_data), peers.crc64_data(deep_data))
    for d in deep_dirs:
        expected[d] = (0, 0)
    os.chmod(os.path.join(root, "locked"), 0)
    os.chmod(os.path.join(root, "noexec"), 0o644)
    os.chmod(os.path.join(root, "unreadable.bin"), 0)
    return expected, deep_key


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    src = tempfile.mkdtemp(prefix="zelm_e2e_bad_")
    fails = []
    try:
        expected, deep_key = make_tree(src, random.Random(33))
        with harness.Harness(build, agent_prefix=NO_DAC) as h:
            h.add_task(src, task_id=7)
            h.start_agent()
            state = peers.check_finished(h, 7, TIMEOUT, len(expected), len(BAD), fails)
            if state is not None and peers.pack_counters(state)["SkippedCount"] != 1:
                fails.append("the service saw %d skipped, want 1 (loop/self)" %
                             peers.pack_counters(state)["SkippedCount"])
            if h.failed_entry(7, "loop/self") is not None:
                fails.append("loop/self failed although the Skip policy never follows it")
            v = peers.verify_expected(h, expected)
            if not v.ok:
                fails.append("verification: " + v.summary())
            for key, reason in BAD.items():
                e = h.failed_entry(7, key)
                if e is None or reason not in (e.get("err_msg") or ""):
                    fails.append("%s is not failed with %r in its pack: %s" % (key, reason, e))
            print("bad entries: %s; deep key of %d bytes %s" %
                  (v.summary(), len(deep_key), "stored" if deep_key not in v.missing else
                   "missing"))
            if fails:
                print(h.agent_log_tail())
    finally:
        # The test keeps its own capabilities: it can remove what the agent could not read.
        shutil.rmtree(src, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
