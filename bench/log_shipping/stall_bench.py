#!/usr/bin/python3
"""Log shipping against a stalled log agent: the real agent, inside the container platform and
at log level DEBUG (every log line is shipped), migrates a tree of small files once with no log
shipping and once with a fake log agent that accepts connections and never reads
(testing/fake_log_agent), both through the e2e harness.

Prints "ratio log-shipping stalled-agent migration time = ..." (stalled / without, from the
task's hand-over to its end); the target is at most 1.2. Exit status 1 when a run failed or an object did not verify.
Usage: stall_bench.py [--build DIR] [--files N] [--quick]   (default 50,000 files; --quick 10,000)
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing", "e2e"))
import harness  # noqa: E402
import test_log_shipping as scenario  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build")
    ap.add_argument("--files", type=int, default=50000)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    files = 10000 if args.quick else args.files
    scenario.TIMEOUT = 600
    fails = []
    src = tempfile.mkdtemp(prefix="zelm_bench_logship_")
    try:
        harness.write_blobs(src, files, 64, dirs=100)
        with harness.Harness(args.build) as h:
            h.log_level = "DEBUG"
            plain = scenario.migrate(h, src, 11, {}, fails, "without log shipping")
            h.stop_agent()
            sock = os.path.join(h.work, "stall.sock")
            agent = scenario.LogAgent(sock, "stall")
            try:
                stalled = scenario.migrate(h, src, 12, scenario.platform_env(sock), fails,
                                           "stalled log agent")
                out = scenario.agent_output(h)
                h.stop_agent()
            finally:
                agent.stop()
    finally:
        shutil.rmtree(src, ignore_errors=True)
    print("%d files: %.2f s without, %.2f s with a stalled log agent (%d records refused)" %
          (files, plain, stalled, out.count("[sinkwell-wexsdk] channel full")))
    print("ratio log-shipping stalled-agent migration time = %.3f" % (stalled / plain))
    for f in fails:
        print("FAIL " + f)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
