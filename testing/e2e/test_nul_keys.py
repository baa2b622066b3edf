#!/usr/bin/python3
"""E2E: key-list keys that would reach files outside a local task's base path.

Two LocalFS tasks are prepared from key-list files in the checkpoint bucket and their packs
transferred by the real agent:
  task 7, base path src/: good keys, plus the escaped key "../secret.txt%00/../src/a.txt",
      which stays inside src/ when cleaned as a whole while the system call, stopping at the
      NUL byte, would open the secret file next to src/;
  task 8, an empty base path: a relative key and the absolute path of the secret file.
The good keys must be stored with their size and CRC-64; the NUL key and the absolute key
must end failed with their reason in the task's packs; nothing with the secret's bytes may be
stored; both tasks end "Finished".
Usage: test_nul_keys.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import random
import shutil
import sys
import tempfile
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

TIMEOUT = 50
PREPARED = {"prepare": True, "list": False}


def quote(key):
    return urllib.parse.quote(key, safe="")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    work = tempfile.mkdtemp(prefix="zelm_e2e_nul_")
    src = os.path.join(work, "src")
    rng = random.Random(32)
    fails = []
    try:
        files = {"a.txt": rng.randbytes(3000), "sub/b.bin": rng.randbytes(70000)}
        for rel, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            with open(os.path.join(src, rel), "wb") as f:
                f.write(data)
        secret = os.path.join(work, "secret.txt")
        secret_data = b"outside the base path " + rng.randbytes(500)
        with open(secret, "wb") as f:
            f.write(secret_data)
        secret_crc = peers.crc64_data(secret_data)

        nul_key = "../secret.txt\0/../src/a.txt"
        with harness.Harness(build) as h:
            # Task 8 runs without a base path: relative keys name files of the agent's
            # working directory (its home).
            rel_key, rel_data = "rel.txt", rng.randbytes(1234)
            with open(os.path.join(h.home, rel_key), "wb") as f:
                f.write(rel_data)
            h.put_checkpoint_object("keys/list7.txt", "\n".join(
                [quote("a.txt"), quote("sub/b.bin"), quote(nul_key)]) + "\n")
            h.put_checkpoint_object("keys/list8.txt", "\n".join([quote(rel_key),
                                                                  quote(secret)]) + "\n")
            for task_id, bucket in ((7, "dst"), (8, "dst8")):
                h.add_task(src, task_id=task_id, bucket=bucket, machine=PREPARED, task_config={
                    "ListConfig": {"GenerateReport": False,
                                   "ListIncludeFileKeys": ["keys/list%d.txt" % task_id]}})
            # An empty base path (add_task makes paths absolute).
            h.task_infos[8]["TaskSource"]["AddressAccessConfig"]["LocalFs"]["BasePath"] = ""
            h._script_checkout()
            h.start_agent()
            want = {7: ({k: (len(d), peers.crc64_data(d)) for k, d in files.items()}, nul_key),
                    8: ({rel_key: (len(rel_data), peers.crc64_data(rel_data))}, secret)}
            for task_id, (expected, bad) in want.items():
                bucket = "dst" if task_id == 7 else "dst8"
                peers.check_finished(h, task_id, TIMEOUT, len(expected), 1, fails,
                                     bucket=bucket)
                stored = h.objects(bucket)
                leaked = [k for k, o in stored.items() if o["crc64"] == secret_crc]
                if leaked:
                    fails.append("task %d stored the secret file under %r" % (task_id, leaked))
                v = peers.verify_expected(h, expected, bucket=bucket)
                v.extra = [k for k in v.extra if k not in leaked]
                if not v.ok:
                    fails.append("task %d: verification: %s" % (task_id, v.summary()))
                entry = h.failed_entry(task_id, bad)
                if entry is None:
                    fails.append("task %d: the key %r is not failed in its pack" % (task_id, bad))
                elif not entry.get("err_msg"):
                    fails.append("task %d: the failed key %r has no reason" % (task_id, bad))
                else:
                    print("task %d: %r failed: %s" % (task_id, bad, entry["err_msg"]))
            if fails:
                print(h.agent_log_tail())
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
