#!/usr/bin/python3
"""E2E: adaptive mode (task.enable_adaptive) through the real executable.

A local tree of small files migrates into the kov sink while the sink answers "503 SlowDown" once
to the first upload of every fifth file of the later directories. The pools start small (the
agent-wide cap starts at one and grows) and must grow, back off on the throttling answers (the
pool size the debug endpoint shows falls and throttle backoffs are counted), and grow again
once the answers stop; the task must end "Finished" with every file stored with its size and
CRC-64 and nothing failed.
Usage: test_adaptive.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import random
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

TIMEOUT = 60
FILES = 3000


def adaptive_status(port, task_id):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/debug/tasks" % port, timeout=2) as r:
            doc = json.loads(r.read())
    except (OSError, ValueError):
        return None
    return (doc.get(str(task_id)) or {}).get("adaptive")


def dedup(sizes):
    return [v for i, v in enumerate(sizes) if i == 0 or v != sizes[i - 1]]


def shrank_then_grew(sizes):
    """A size below an earlier one and, after it, one above it."""
    peak = None
    for i, v in enumerate(sizes):
        if peak is not None and v < peak and any(w > v for w in sizes[i + 1:]):
            return True
        peak = v if peak is None else max(peak, v)
    return False


def scenario(h, src, fails):
    rng = random.Random(44)
    expected = {}
    for i in range(FILES):
        rel = "d%02d/f%04d.bin" % (i % 30, i)
        path = os.path.join(src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = rng.randbytes(rng.choice((1, 900, 9000)))
        with open(path, "wb") as f:
            f.write(data)
        expected[rel] = (len(data), peers.crc64_data(data))
        if i % 30 >= 20 and i % 5 == 0:
            h.sink_admin("POST", "/__admin/faults", {"match": rel, "status": 503, "code": "SlowDown",
                                                     "count": 1})
    port = peers.free_port()
    h.add_task(src, task_id=7)
    h.start_agent(debug_port=port, enable_adaptive=True, work_pool_size=64)
    seen = []  # the pool sizes the controller set, in time order
    backoffs = 0
    deadline = time.monotonic() + TIMEOUT
    state = None
    while time.monotonic() < deadline:
        a = adaptive_status(port, 7)
        if a:
            seen.append(a["concurrency"])
            backoffs = max(backoffs, a["throttle_backoffs"])
        state = h.task(7)
        if state and state.get("status") == "Finished":
            break
        time.sleep(0.2)
    # After the last backoff the controller grows the pool again, a step per 2 s at least.
    end = time.monotonic() + 15
    while time.monotonic() < end and not shrank_then_grew(seen):
        a = adaptive_status(port, 7)
        if a:
            seen.append(a["concurrency"])
        time.sleep(0.3)
    if not seen:
        fails.append("the debug endpoint never showed the task's adaptive status")
    else:
        print("adaptive: pool sizes %s ... %s (highest %d); %d throttle backoffs" %
              (dedup(seen)[:12], dedup(seen)[-6:], max(seen), backoffs))
        if backoffs < 1:
            fails.append("no throttle backoff was counted")
        if not shrank_then_grew(seen):
            fails.append("the pool did not grow, shrink and grow again: %s" % dedup(seen))
    peers.check_finished(h, 7, 5, FILES + 30, 0, fails)
    v = peers.verify_expected(h, expected)
    v.extra = [k for k in v.extra if not k.endswith("/")]
    if not v.ok:
        fails.append("verification: %s" % v.summary())
    for rule in h.sink_admin("GET", "/__admin/faults")["faults"]:
        if rule["count"] != 0:
            fails.append("the 503 rule was not used up: %d left" % rule["count"])


def main():
    return harness.run_scenario(scenario, prefix="zelm_e2e_adaptive_",
                                build_dir=sys.argv[1] if len(sys.argv) > 1 else None)


if __name__ == "__main__":
    sys.exit(main())
