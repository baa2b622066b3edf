#!/usr/bin/python3
"""E2E: kov sources that do not list in byte order, migrated by the real agent.

A fake kov store of its own serves "S3" sources of vendor "KOV":
  - bucket "tokens": 5,000 keys whose continuation-token listing comes in a stable order that is
    not byte order (as directory buckets list), 5 pages of 1,000; its marker listing keeps byte
    order. Every key must be migrated, which `kov_check` then confirms (same CRC-64 for all);
  - bucket "gaps": 1,500 keys, the first page followed by 40 empty truncated pages with new
    tokens (a listing over a long run of delete markers), then the rest: every key migrated;
  - bucket "markers": 3,000 keys listed in that order by key markers too (a second agent, with
    "use_list_objects_v1"): markers work only in byte order, so the task must fail with the
    reason, never "Finished" with keys left out.
An agent that dropped every key at or below the greatest key of the earlier pages ended the first
task "Finished" with about a fifth of the keys, gave up on the second after 33 empty pages, and
ended the third "Finished" with keys missing.
Usage: test_unordered_listing.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import subprocess
import sys
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

TIMEOUT = 90
SRC_AK, SRC_SK = "UNORDEREDAK", "UNORDEREDSK"
TOKENS = ["t/%05d" % i for i in range(5000)]
GAPS = ["g/%05d" % i for i in range(1500)]
MARKERS = ["m/%05d" % i for i in range(3000)]


def admin(port, method, path, body=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as resp:
        return json.loads(resp.read() or b"{}")


def source(port, bucket):
    return {"ProtocolType": "S3", "AddressAccessConfig": {"S3": {
        "Ak": SRC_AK, "Sk": SRC_SK, "Region": harness.REGION,
        "Endpoint": "http://127.0.0.1:%d" % port, "Bucket": bucket, "Vendor": "KOV"}}}


def start_store(work):
    store = harness.Peer("unordered source", [
        harness.PYTHON, os.path.join(harness.REPO, "testing/fake_kov/fake_kov.py"),
        "--region", harness.REGION, "--key", "%s:%s" % (SRC_AK, SRC_SK),
        "--bucket", "tokens", "--bucket", "gaps", "--bucket", "markers",
        "--max-lifetime", "600"], os.path.join(work, "unordered_source.log"))
    port = store.port
    for bucket, keys in (("tokens", TOKENS), ("gaps", GAPS), ("markers", MARKERS)):
        admin(port, "POST", "/__admin/seed", {"bucket": bucket, "keys": keys})
    admin(port, "POST", "/__admin/list_order", {"bucket": "tokens", "order": "hash-v2"})
    admin(port, "POST", "/__admin/list_order", {"bucket": "markers", "order": "hash"})
    admin(port, "POST", "/__admin/faults", {"method": "GET", "bucket": "gaps",
                                            "query": "list-type=2", "skip": 1, "count": 40,
                                            "action": {"empty_page": True}})
    return store


def check_all(h, task_id, bucket, keys, fails):
    """The task stored every key once, each with its own bytes (a seeded object holds its key)."""
    state = h.wait_task_into(task_id, TIMEOUT, fails)
    if state is None:
        return
    c = peers.pack_counters(state)
    print("task %d (%s): %s, %d succeeded, %d failed" %
          (task_id, bucket, state["status"], c["SucceedCount"], c["FailedCount"]))
    if state["status"] != "Finished" or c["SucceedCount"] != len(keys) or c["FailedCount"] != 0:
        fails.append("task %d ended %s (%s), %d succeeded and %d failed, want Finished with %d" %
                     (task_id, state["status"], state.get("failed"), c["SucceedCount"],
                      c["FailedCount"], len(keys)))
    stored = h.objects("dst%d" % task_id)
    missing = [k for k in keys if k not in stored]
    if missing:
        fails.append("task %d: %d keys not stored, such as %s" % (task_id, len(missing), missing[:3]))
    wrong = [k for k in keys if k in stored and stored[k]["crc64"] != harness.crc64_bytes(k.encode())]
    if wrong:
        fails.append("task %d: %d keys stored with other bytes, such as %s" % (task_id, len(wrong), wrong[:3]))


def kov_check(h, port, bucket, dst, want, fails):
    """kov_check from the source bucket to the target bucket finds every object, equal."""
    argv = [h.agent_bin, "kov_check",
            "--src-endpoint", "http://127.0.0.1:%d" % port, "--src-region", harness.REGION,
            "--src-bucket", bucket, "--src-ak", SRC_AK, "--src-sk", SRC_SK,
            "--dst-endpoint", h.sink_endpoint(), "--dst-region", harness.REGION,
            "--dst-bucket", dst, "--dst-ak", harness.TARGET_AK, "--dst-sk", harness.TARGET_SK,
            "--workers", "8"]
    r = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    totals = "Total Source Objects: %d\nMissing in Target: 0\nCRC64 Mismatch: 0\n" % want
    print("kov_check %s -> %s: exit %d, %s" % (bucket, dst, r.returncode,
                                              r.stdout.strip().splitlines()[-4:]))
    if r.returncode != 0 or totals not in r.stdout:
        fails.append("kov_check %s: exit %d, want 0 with %r; out %r; err %r" %
                     (bucket, r.returncode, totals, r.stdout[-400:], r.stderr[-400:]))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    fails = []
    # Continuation tokens, the agent's default listing.
    with harness.Harness(build) as h:
        store = start_store(h.work)
        try:
            port = store.port
            h.add_task_address(7, source(port, "tokens"), bucket="dst7")
            h.add_task_address(8, source(port, "gaps"), bucket="dst8")
            h.start_agent()
            check_all(h, 7, "tokens", TOKENS, fails)
            check_all(h, 8, "gaps", GAPS, fails)
            kov_check(h, port, "tokens", "dst7", len(TOKENS), fails)
            if fails:
                print(h.agent_log_tail())
        finally:
            store.stop()
    # Key markers.
    with harness.Harness(build) as h:
        store = start_store(h.work)
        try:
            port = store.port
            h.add_task_address(9, source(port, "markers"), bucket="dst9")
            h.start_agent(use_list_objects_v1=True)
            state = h.wait_task_into(9, TIMEOUT, fails)
            if state is not None:
                failed = state.get("failed") or {}
                print("task 9 (markers): %s: %s" % (state["status"], failed.get("message", "")[:200]))
                if state["status"] != "Failed" or "out of key order" not in failed.get("message", ""):
                    fails.append("task 9 ended %s (%s), want Failed with 'out of key order'" %
                                 (state["status"], failed))
            if fails:
                print(h.agent_log_tail())
        finally:
            store.stop()
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
