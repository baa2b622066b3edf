#!/usr/bin/python3
"""E2E: two tasks of the real agent fail on their own, and the service refuses the first two
failure reports of each. Task 7 lists a local tree while the checkpoint bucket refuses every
save of its level-1 file packs (403); task 8 runs a prepare action whose key-list file does not
exist in the checkpoint bucket.

Neither may hang or stay half alive: each failure report goes again until the service takes it,
the task then ends "Failed" with the reason, and the engine stops (no more operation polls).
Before, a refused failure report left task 7's reporter waiting for a pack that would never be
saved, and task 8's engine polling without its list driver, both for ever "Transferring".
Usage: test_failed_save.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TIMEOUT = 45
REFUSALS = 2
QUIET = 4.5  # longer than the drivers' 3 s poll interval


def make_tree(root):
    for d in range(2):
        os.makedirs(os.path.join(root, "dir%d" % d))
        for i in range(3):
            with open(os.path.join(root, "dir%d" % d, "f%d.txt" % i), "w") as f:
                f.write("file %d of dir %d\n" % (i, d))


def ckpt_fault(h, rule):
    req = urllib.request.Request("http://127.0.0.1:%d/__admin/faults" % h.ckpt.port,
                                 data=json.dumps(rule).encode(), method="POST")
    with urllib.request.urlopen(req, timeout=10) as r:
        r.read()


def refuse_failures(h, task_id):
    return h.add_zelm_fault({"action": "CheckoutOperation", "count": REFUSALS, "status": 400,
                             "when": {"ExecutingActions": {"TaskId": task_id, "IsFailed": True}},
                             "thrift_error": {"Message": "failure report refused"}})


def scenario(h, src, fails):
    make_tree(src)
    ckpt_fault(h, {"method": "PUT", "key": "^task7/file/1/",
                   "action": {"status": 403, "code": "AccessDenied"}})
    rules = {7: refuse_failures(h, 7), 8: refuse_failures(h, 8)}
    h.add_task(src, task_id=7)
    h.add_task(src, task_id=8, machine={"prepare": True},
               task_config={"ListConfig": {"GenerateReport": False,
                                           "ListIncludeFileKeys": ["lists/missing.txt"]}})
    h.start_agent()
    for task_id, reason in {7: "save pack fail", 8: "lists/missing.txt"}.items():
        state = h.wait_task_into(task_id, TIMEOUT, fails)
        if state is None:
            continue
        failed = state.get("failed") or {}
        if state["status"] != "Failed" or reason not in failed.get("message", ""):
            fails.append("task %d ended %s (%s), want Failed with %r" %
                         (task_id, state["status"], failed, reason))
    hits = {r["id"]: r.get("hits", 0) for r in h.zelm_faults()}
    for task_id, rule in rules.items():
        if hits[rule] != REFUSALS:
            fails.append("task %d: %d failure reports refused, want %d" %
                         (task_id, hits[rule], REFUSALS))
    # Both engines are cancelled: after a quiet spell no operation poll comes any more.
    time.sleep(QUIET)
    log = h.zelm_log()
    now = max(e["t"] for e in log)
    late = [e for e in log if e["action"] == "CheckoutOperation" and e["t"] > now - (QUIET - 1)]
    if late:
        fails.append("%d operation polls after both tasks failed" % len(late))


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, "zelm_e2e_failsave_",
                                  sys.argv[1] if len(sys.argv) > 1 else None))
