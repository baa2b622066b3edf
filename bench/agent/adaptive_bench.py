#!/usr/bin/python3
"""Adaptive mode against fixed pools: the real `zelm-agent` migrates the same tree of small files
into the kov sink once per fixed object-pool size of a sweep and once with task.enable_adaptive
(pool sizes chosen by the task controller under the agent-wide cap), each run with a freshly
started agent. Rates are taken from the first upload to the last as the sink saw them.

Usage: adaptive_bench.py [--build DIR] [--count N] [--size BYTES] [--sweep 8,32,128] [--quick]
                         [--trace]
  default 20,000 files of 4 KiB; --quick 4,000 files; --trace prints the adaptive run's pool
  sizes over time as the debug endpoint showed them.
Prints "ratio adaptive small-files objects/s = ..." (adaptive / best fixed size of the sweep;
target at least 0.9); exit status 1 when a run failed or an object did not verify.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing", "e2e"))
import agent_bench  # noqa: E402
import harness  # noqa: E402
import peers  # noqa: E402

TASK_ID = 1


class PoolTrace:
    """Polls the debug endpoint every 0.25 s while a run lasts: the task controller's pool sizes."""

    def __init__(self, port):
        self.port = port
        self.rows = []  # (seconds since start, adaptive status)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._poll, daemon=True)

    def __enter__(self):
        self.t0 = time.monotonic()
        self.wall0 = time.time()
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(5)

    def _poll(self):
        while not self.stop.wait(0.25):
            try:
                url = "http://127.0.0.1:%d/debug/tasks" % self.port
                with urllib.request.urlopen(url, timeout=2) as r:
                    a = (json.loads(r.read()).get(str(TASK_ID)) or {}).get("adaptive")
            except (OSError, ValueError):
                continue
            if a:
                self.rows.append((time.monotonic() - self.t0, a))

    def print(self, totals):
        print("  uploads from t=%.2fs to t=%.2fs" % (totals["first_upload_us"] / 1e6 - self.wall0,
                                                   totals["last_upload_us"] / 1e6 - self.wall0))
        last = None
        for t, a in self.rows:
            key = (a["concurrency"], a["max_concurrency"], a["small_limit"], a["last_reason"])
            if key == last:
                continue
            last = key
            print("  t=%5.2fs concurrency=%d max=%d running=%d small_limit=%d large_limit=%d "
                  "share=%d last=%s(%s) %s" % (t, a["concurrency"], a["max_concurrency"],
                                               a["pool_running"], a["small_limit"], a["large_limit"],
                                               a["small_share_permille"], a["last_action"],
                                               a["last_source"], a["last_reason"]))


def one_run(build, src, count, task_settings, trace=False):
    with harness.Harness(build, log=lambda line: print("adaptive_bench: " + line, file=sys.stderr)) as h:
        port = peers.free_port() if trace else None
        h.write_config(debug_port=port, **task_settings)
        started = time.time()
        h.start_agent()
        if trace:
            with PoolTrace(port) as pt:
                a = agent_bench.run_agent_case(h, TASK_ID, src, count, started, 120 + count / 100)
            pt.print(h.totals())
        else:
            a = agent_bench.run_agent_case(h, TASK_ID, src, count, started, 120 + count / 100)
        v = h.verify(src)
        if not v.ok:
            raise harness.HarnessError("objects did not verify: " + v.summary())
        return count / a["upload_s"]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    p.add_argument("--count", type=int, default=20000)
    p.add_argument("--size", type=int, default=4096)
    p.add_argument("--sweep", default="8,32,128")
    p.add_argument("--quick", action="store_true", help="4,000 files")
    p.add_argument("--trace", action="store_true", help="print the adaptive run's pool sizes")
    args = p.parse_args()
    if args.quick:
        args.count = 4000
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="zelm_adaptive_bench_")
    try:
        agent_bench.make_sources(work, args.count, args.size, 0)
        src = os.path.join(work, "small")
        fixed = {}
        for size in (int(s) for s in args.sweep.split(",")):
            fixed[size] = one_run(build, src, args.count, {"work_pool_size": size})
            print("fixed pool %d: objects/s=%.0f" % (size, fixed[size]))
        best = max(fixed, key=fixed.get)
        adaptive = one_run(build, src, args.count, {"work_pool_size": max(fixed), "enable_adaptive": True},
                           trace=args.trace)
        print("adaptive (pool capacity %d): objects/s=%.0f" % (max(fixed), adaptive))
        print("ratio adaptive small-files objects/s = %.3f (adaptive %.0f, best fixed pool %d %.0f; "
              "target >= 0.9)" % (adaptive / fixed[best], adaptive, best, fixed[best]))
        return 0
    except (harness.HarnessError, subprocess.TimeoutExpired) as e:
        print("adaptive_bench: FAILED: %s" % e)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
