#!/usr/bin/python3
"""Adaptive mode against fixed pools: the real `zelm-agent` migrates the same tree of small files
into the kov sink once per fixed object-pool size of a sweep and once with task.enable_adaptive
(pool sizes chosen by the task controller under the agent-wide cap), each run with a freshly
started agent. Rates are taken from the first upload to the last as the sink saw them.

Usage: adaptive_bench.py [--build DIR] [--count N] [--size BYTES] [--sweep 8,32,128] [--quick]
  default 20,000 files of 4 KiB; --quick 4,000 files.
Prints "ratio adaptive small-files objects/s = ..." (adaptive / best fixed size of the sweep;
target at least 0.9); exit status 1 when a run failed or an object did not verify.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing", "e2e"))
import agent_bench  # noqa: E402
import harness  # noqa: E402


def one_run(build, src, count, task_settings):
    with harness.Harness(build, log=lambda line: print("adaptive_bench: " + line, file=sys.stderr)) as h:
        h.write_config(**task_settings)
        started = time.time()
        h.start_agent()
        a = agent_bench.run_agent_case(h, 1, src, count, started, 120 + count / 100)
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
        adaptive = one_run(build, src, args.count, {"work_pool_size": max(fixed), "enable_adaptive": True})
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
