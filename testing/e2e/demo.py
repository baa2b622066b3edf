#!/usr/bin/python3
"""The demo: one real migration of a directory into a kov bucket, verified object by object.

Starts the fake management service, the kov sink and the checkpoint store on 127.0.0.1, starts
`zelm-agent` with its watchdog, has the service assign one task that migrates DIR (default: a
generated sample tree of a few hundred small files and two ~100 MB files) into the bucket
"dst", shows progress while it runs, verifies every object's size and CRC-64 against the
source, prints a summary and stops the agent. Exit status 0 only when every object is verified
and the service saw no failure; otherwise 1, with the reason (2: bad arguments).
Usage: demo.py [--build DIR] [--timeout SECONDS] [--keep] [DIR]
"""

import argparse
import os
import random
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SMALL_FILES = 300
LARGE_FILES = 2
LARGE_SIZE = 100 << 20
MB = 1e6


def make_sample(root):
    rng = random.Random(2024)
    for i in range(SMALL_FILES):
        d = os.path.join(root, "small", "group%02d" % (i % 12))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "item%03d.dat" % i), "wb") as f:
            f.write(rng.randbytes(rng.choice((0, 17, 512, 4096, 20000, 65536))))
    os.makedirs(os.path.join(root, "large"), exist_ok=True)
    for i in range(LARGE_FILES):
        with open(os.path.join(root, "large", "blob%d.bin" % i), "wb") as f:
            for _ in range(LARGE_SIZE // (4 << 20)):
                f.write(os.urandom(4 << 20))


class Progress:
    """One status line: rewritten in place on a terminal, printed every few seconds and at every
    change of the task's phase otherwise. A listing that began and ended between two polls
    still gets its line, with the times the service saw."""

    def __init__(self, want_objects, want_bytes, started, started_wall):
        self.want_objects, self.want_bytes, self.started = want_objects, want_bytes, started
        self.started_wall = started_wall  # time.time() at `started`
        self.tty = sys.stdout.isatty()
        self.last = 0.0
        self.status = None

    def __call__(self, state, objects, nbytes):
        now = time.monotonic()
        status = harness.task_phase(state)
        if self.status == "starting" and status in ("transferring", "finished"):
            self.missed_listing(state)
        if not self.tty and now - self.last < 2 and status == self.status:
            return
        self.last, self.status = now, status
        secs = now - self.started
        self.write("[%5.1fs] %-12s objects %d/%d  %.1f/%.1f MB  %.1f MB/s" % (
            secs, status, objects or 0, self.want_objects, (nbytes or 0) / MB,
            self.want_bytes / MB, (nbytes or 0) / MB / max(secs, 0.001)))

    def missed_listing(self, state):
        begun, ended = state.get("assigned_at"), state.get("list_finished_at")
        if begun is None or ended is None:
            return
        self.write("[%5.1fs] %-12s %.2f s, between two polls" % (
            begun - self.started_wall, "listing", max(0.0, ended - begun)))
        if self.tty:
            sys.stdout.write("\n")

    def write(self, line):
        if self.tty:
            sys.stdout.write("\r" + line + "   ")
        else:
            sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def end(self):
        if self.tty:
            sys.stdout.write("\n")


def counted(state, field):
    """The sum of one counter over the task's finished packs, as the agent reported them."""
    return sum(c[field] for c in (state or {}).get("finished", {}).values())


def main():
    p = argparse.ArgumentParser(description="Migrate a directory into a kov bucket and verify it.")
    p.add_argument("dir", nargs="?", help="the directory to migrate (default: a generated sample)")
    p.add_argument("--build", help="the build directory (default $ZELM_BUILD, else build/)")
    p.add_argument("--timeout", type=float, help="seconds the migration may take")
    p.add_argument("--keep", action="store_true", help="keep the work directory")
    args = p.parse_args()

    sample = None
    if args.dir:
        src = os.path.abspath(args.dir)
        if not os.path.isdir(src):
            print("demo: %s is not a directory" % src)
            return 2
    else:
        sample = src = tempfile.mkdtemp(prefix="zelm_demo_src_")
        print("demo: generating a sample tree of %d small and %d large files in %s" %
              (SMALL_FILES, LARGE_FILES, src))
        make_sample(src)
    try:
        return run(src, args)
    finally:
        if sample:
            shutil.rmtree(sample, ignore_errors=True)


def run(src, args):
    expected = harness.source_files(src)
    want_bytes = sum(os.path.getsize(p) for k, p in expected.items() if not k.endswith("/"))
    if not expected:
        print("demo: FAILED: %s holds no file or directory to migrate" % src)
        return 1
    timeout = args.timeout or 60 + want_bytes / (20 * MB) + len(expected) / 200
    print("demo: migrating %s: %d objects, %.1f MB" % (src, len(expected), want_bytes / MB))
    with harness.Harness(args.build, keep=args.keep, log=lambda line: print("demo: " + line)) as h:
        h.add_task(src, task_id=1)
        started, started_wall = time.monotonic(), time.time()
        h.start_agent()
        progress = Progress(len(expected), want_bytes, started, started_wall)
        try:
            state = h.wait_task(1, timeout, progress=progress, expect_objects=len(expected))
        except harness.HarnessError as e:
            progress.end()
            print("demo: FAILED: %s" % e)
            return 1
        seconds = time.monotonic() - started
        progress(state, len(h.objects()), want_bytes)
        progress.end()
        print("demo: verifying every object's CRC-64 against the source")
        v = h.verify(src)
        failed = counted(state, "FailedCount")
        skipped = counted(state, "SkippedCount")
        reasons = []
        if state["status"] != "Finished":
            reasons.append("the task ended %s: %s" % (state["status"],
                                                      (state.get("failed") or {}).get("message")))
        if failed:
            reasons.append("the agent reported %d failed objects" % failed)
        if not v.ok:
            reasons.append(v.summary())
        print("")
        print("summary")
        print("  objects    %d verified of %d" % (v.objects, v.files))
        print("  bytes      %d (%.1f MB)" % (v.bytes, v.bytes / MB))
        print("  seconds    %.2f" % seconds)
        print("  objects/s  %.1f" % (v.objects / seconds))
        print("  MB/s       %.1f" % (v.bytes / MB / seconds))
        print("  failures   %d" % (failed + len(v.missing) + len(v.mismatched) + len(v.extra)))
        if skipped:
            print("  skipped    %d (symbolic links are not migrated)" % skipped)
        print("demo: stopping the agent")
    if reasons:
        print("demo: FAILED: " + "; ".join(reasons))
        return 1
    print("demo: ok, every CRC-64 verified")
    return 0


if __name__ == "__main__":
    sys.exit(main())
