#!/usr/bin/python3
"""E2E: a kov source store whose listings never end, migrated by the real agent.

A fake kov store of its own serves two buckets as "S3" sources of vendor "KOV" (so the agent
lists them with the kov client's continuation-token listing). Fault rules script the listing
pages:
  - bucket "cycle": pages of two keys whose tokens go round, "" -> A -> B -> A, asked in pages
    of two keys, so the client hands each page to the scanner, which meets A a second time;
  - bucket "negative": one-key pages claiming KeyCount -1000000 with new tokens each time,
    which the client's gathering refuses at the first page;
  - bucket "replay": the same page of two keys again and again under new tokens, which the
    scanner takes for no progress after the first (up to 1,000 such pages: a token listing may
    answer empty pages over a long run of delete markers).
Every task must end Failed with the reason, after a bounded number of listing requests (an
agent that trusted the store listed for ever and grew its memory).
Usage: test_hostile_listing.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import sys
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TIMEOUT = 40
SRC_AK, SRC_SK = "HOSTILEAK", "HOSTILESK"
# Far more listing requests than any task needs to fail; the rules answer this many times.
RULE_COUNT = 1200


def admin(port, method, path, body=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as resp:
        return json.loads(resp.read() or b"{}")


def page_rule(bucket, token, body):
    rule = {"method": "GET", "bucket": bucket, "count": RULE_COUNT,
            "query": "list-type=2" if not token else "continuation-token=%s(&|$)" % token,
            "action": {"status": 200, "body": "raw", "raw": json.dumps(body)}}
    return rule


def listed(keys, token, key_count=None):
    return {"IsTruncated": True, "KeyCount": len(keys) if key_count is None else key_count,
            "NextContinuationToken": token,
            "Contents": [{"Key": k, "Size": len(k), "LastModified": "2024-01-02T03:04:05Z"}
                         for k in keys]}


def source(port, bucket):
    return {"ProtocolType": "S3", "AddressAccessConfig": {"S3": {
        "Ak": SRC_AK, "Sk": SRC_SK, "Region": harness.REGION,
        "Endpoint": "http://127.0.0.1:%d" % port, "Bucket": bucket, "Vendor": "KOV"}}}


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    fails = []
    with harness.Harness(build) as h:
        store = harness.Peer("hostile source", [
            harness.PYTHON, os.path.join(harness.REPO, "testing/fake_kov/fake_kov.py"),
            "--region", harness.REGION, "--key", "%s:%s" % (SRC_AK, SRC_SK),
            "--bucket", "cycle", "--bucket", "negative", "--bucket", "replay",
            "--max-lifetime", "600"],
            os.path.join(h.work, "hostile_source.log"))
        try:
            port = store.port
            admin(port, "POST", "/__admin/seed", {"bucket": "cycle", "keys": ["a1", "a2", "b1",
                                                                              "b2", "s1", "s2"]})
            admin(port, "POST", "/__admin/seed", {"bucket": "negative", "keys": ["n"]})
            admin(port, "POST", "/__admin/seed", {"bucket": "replay", "keys": ["r1", "r2"]})
            # The most specific rules first: the first matching rule answers.
            for rule in (page_rule("cycle", "A", listed(["a1", "a2"], "B")),
                         page_rule("cycle", "B", listed(["b1", "b2"], "A")),
                         page_rule("cycle", "", listed(["s1", "s2"], "A")),
                         page_rule("negative", "", listed(["n"], "t{hit}", -1000000)),
                         page_rule("replay", "", listed(["r1", "r2"], "t{hit}"))):
                admin(port, "POST", "/__admin/faults", rule)
            two = {"ListConfig": {"ListMaxKeys": 2, "GenerateReport": False}}
            h.add_task_address(7, source(port, "cycle"), bucket="dst7", task_config=two)
            h.add_task_address(8, source(port, "negative"), bucket="dst8")
            h.add_task_address(9, source(port, "replay"), bucket="dst9", task_config=two)
            h.start_agent()
            reasons = {7: 'the store answered the next marker "A" a second time',
                       8: "KeyCount -1000000",
                       9: "truncated pages in a row without a new entry"}
            for task_id, reason in reasons.items():
                state = h.wait_task_into(task_id, TIMEOUT, fails)
                if state is None:
                    continue
                failed = state.get("failed") or {}
                if state["status"] != "Failed" or reason not in failed.get("message", ""):
                    fails.append("task %d ended %s (%s), want Failed with %r" %
                                 (task_id, state["status"], failed, reason))
            journal = admin(port, "GET", "/__admin/journal")["entries"]
            for bucket, most in (("cycle", 6), ("negative", 3), ("replay", 1003)):
                lists = [e for e in journal if e["bucket"] == bucket and e["method"] == "GET" and
                         "list-type=2" in e["query"]]
                print("bucket %s: %d listing requests" % (bucket, len(lists)))
                if len(lists) > most:
                    fails.append("bucket %s: %d listing requests, want at most %d" %
                                 (bucket, len(lists), most))
            if fails:
                print(h.agent_log_tail())
        finally:
            store.stop()
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
