#!/usr/bin/python3
"""E2E: faults at the TARGET store (the kov sink's fault rules) while the real agent migrates
a local tree: every object ends migrated or reported failed, never silently lost, and nothing
reported done is stored without its CRC-64.

Per-file rules, each a fixed number of times below the agent's retries: 503 answers, 429
throttling with Retry-After, connections dropped without an answer and a stored body whose
CRC-64 differs from the one sent; on two files of 10 MiB (uploaded in 4 MiB parts) one part is
dropped and one part is corrupted. Two groups fail for good: "dead/" (503 on every request,
never stored) and "corrupt/" (stored with a wrong CRC-64 on every attempt). The task must end
"Finished" with exactly those counted failed and listed in its failed packs, every other file
stored with its size and CRC-64, and every transient rule used as often as it was set.
Usage: test_faults.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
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
# group: (files, the rule of each of its files without "match", or None)
GROUPS = {
    "ok": (20, None),
    "e503": (5, {"status": 503, "count": 2}),
    "slow": (5, {"status": 429, "code": "SlowDown", "retry_after": 1, "count": 1}),
    "reset": (5, {"reset": True, "count": 2}),
    "crc": (5, {"bad_crc": True, "count": 2}),
    "dead": (3, {"status": 503, "count": -1}),
    "corrupt": (3, {"bad_crc": True, "count": -1}),
}
BIG = {  # 10 MiB files, one fault on a part upload each
    "big/reset.bin": {"method": "PUT", "reset": True, "count": 1},
    "big/crc.bin": {"bad_crc": True, "count": 1},
}
BIG_SIZE = 10 << 20
FAILING = ("dead", "corrupt")


def make_tree(root, seed=25):
    """Writes the files; returns [(key, rule or None)] of the files (not directories)."""
    rng = random.Random(seed)
    out = []
    for group, (n, rule) in GROUPS.items():
        os.makedirs(os.path.join(root, group))
        for i in range(n):
            key = "%s/f%03d.bin" % (group, i)
            with open(os.path.join(root, key), "wb") as f:
                f.write(rng.randbytes(rng.choice((1, 700, 5000, 70000))))
            out.append((key, rule))
    os.makedirs(os.path.join(root, "big"))
    for key, rule in BIG.items():
        with open(os.path.join(root, key), "wb") as f:
            f.write(rng.randbytes(BIG_SIZE))
        out.append((key, rule))
    return out


def check_rules(h, fails):
    """Every transient rule applied exactly its count; every permanent one at least once."""
    for rule in h.sink_admin("GET", "/__admin/faults")["faults"]:
        permanent = rule["count"] < 0
        if permanent and rule["hits"] < 1:
            fails.append("rule %s never applied" % rule["match"])
        if not permanent and rule["count"] != 0:
            fails.append("rule %s applied %d times, %d left unused" %
                         (rule["match"], rule["hits"], rule["count"]))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    src = tempfile.mkdtemp(prefix="zelm_e2e_faults_")
    fails = []
    try:
        files = make_tree(src)
        failing = sorted(k for k, _ in files if k.split("/")[0] in FAILING)
        dead = [k for k in failing if k.startswith("dead/")]
        corrupt = [k for k in failing if k.startswith("corrupt/")]
        want = len(harness.source_files(src))  # the files and their directories
        with harness.Harness(build) as h:
            for key, rule in files:
                if rule is not None:
                    h.sink_admin("POST", "/__admin/faults", dict(rule, match=key))
            h.add_task(src, task_id=7)
            h.start_agent(multi_upload_threshold=8 << 20, multipart_upload_part_size=4 << 20)
            try:
                state = h.wait_task(7, TIMEOUT)
            except harness.HarnessError as e:
                fails.append(str(e))
                state = None
            if state is not None:
                if state["status"] != "Finished":
                    fails.append("task ended %s: %s" % (state["status"], state.get("failed")))
                c = peers.pack_counters(state)
                if c["FailedCount"] != len(failing) or c["SucceedCount"] != want - len(failing):
                    fails.append("the service saw %d succeeded and %d failed, want %d and %d" %
                                 (c["SucceedCount"], c["FailedCount"], want - len(failing),
                                  len(failing)))
            v = h.verify(src)
            if v.missing != dead:
                fails.append("missing %s, want exactly the dead files %s" % (v.missing, dead))
            bad = sorted(k for k, _why in v.mismatched)
            if bad != corrupt:
                fails.append("stored with a wrong size or CRC-64: %s, want exactly %s" %
                             (v.mismatched, corrupt))
            if v.extra:
                fails.append("unexpected objects: %s" % v.extra)
            listed = peers.failed_keys(h, 7)
            if listed != set(failing):
                fails.append("the failed packs list %s, want %s" % (sorted(listed), failing))
            check_rules(h, fails)
            if "retry after 1 seconds" not in h.agent_log_tail(1000000):
                fails.append("the agent did not wait for the Retry-After of the throttled files")
            print("faults: %d of %d objects verified, %d reported failed and listed" %
                  (v.objects, v.files, len(listed)))
            if fails:
                print(h.agent_log_tail())
    finally:
        shutil.rmtree(src, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
