#!/usr/bin/python3
"""E2E: the management service refuses the listing's report of one file pack (three times) and
the failure reports that could follow it, while the real agent migrates a local tree cut into
small packs (task.pack_max_bytes 4000: four files of 1000 bytes a pack).

The refused report must go again, before any later report, until the service takes it: the
service then learns of every pack, hears "list finished" only after the last pack report, and
every file is migrated with its size and CRC-64. Skipping the report would leave that pack's
files saved in the checkpoint bucket but never assigned, while the task still ends "Finished".
Usage: test_refused_report.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import random
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TIMEOUT = 60
REFUSED = (1, 2)  # level 1 (the directories' files), file pack 2
REFUSALS = 3


def make_tree(root, seed=32):
    rng = random.Random(seed)
    for d in range(3):
        os.makedirs(os.path.join(root, "dir%d" % d))
        for i in range(12):
            with open(os.path.join(root, "dir%d" % d, "f%02d.bin" % i), "wb") as f:
                f.write(rng.randbytes(1000))


def refusal(when):
    return {"action": "CheckoutOperation", "when": when, "count": REFUSALS, "status": 400,
            "thrift_error": {"Message": "report refused"}}


def report_order(state):
    """The List reports as the service took them: ("pack", level, order) and ("finished",)."""
    out = []
    for act in state["list_reports"]:
        for level, orders in (act.get("FinishedFilePacks") or {}).items():
            for order in sorted(orders, key=int):
                out.append(("pack", int(level), int(order)))
        if act.get("IsListFinished"):
            out.append(("finished",))
    return out


def scenario(h, src, fails):
    make_tree(src)
    want = len(harness.source_files(src))
    level, order = REFUSED
    pack_rule = h.add_zelm_fault(refusal({"ExecutingActions": {
        "Action": 0, "FinishedFilePacks": {str(level): {str(order): {}}}}}))
    fail_rule = h.add_zelm_fault(refusal({"ExecutingActions": {"IsFailed": True}}))
    h.add_task(src, task_id=7)
    h.start_agent(pack_max_bytes=4000)
    state = h.wait_task_into(7, TIMEOUT, fails)
    if state is None:
        return
    if state["status"] != "Finished":
        fails.append("task ended %s: %s" % (state["status"], state.get("failed")))
    v = h.verify(src)
    if not v.ok or v.objects != want:
        fails.append("verification: " + v.summary())
    rules = {r["id"]: r for r in h.zelm_faults()}
    if rules[pack_rule].get("hits", 0) != REFUSALS:
        fails.append("the pack report was refused %d times, want %d" %
                     (rules[pack_rule].get("hits", 0), REFUSALS))
    if rules[fail_rule].get("hits", 0):
        fails.append("the agent reported a failure (%d times)" % rules[fail_rule]["hits"])
    seen = report_order(state)
    if ("pack", level, order) not in seen:
        fails.append("the service never took the report of pack %d-%d" % (level, order))
    if not seen or seen[-1] != ("finished",) or seen.count(("finished",)) != 1:
        fails.append("list finished is not the one last report: %s" % seen)
    packs = [r[1:] for r in seen if r[0] == "pack"]
    if packs != sorted(packs) or len(packs) != len(set(packs)):
        fails.append("pack reports out of order or repeated: %s" % packs)
    print("refused report: %s, %d packs reported" % (v.summary(), len(packs)))


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, "zelm_e2e_report_",
                                  sys.argv[1] if len(sys.argv) > 1 else None))
