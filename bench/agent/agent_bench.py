#!/usr/bin/python3
"""The whole-agent benchmark: the real `zelm-agent` with its watchdog, the fake management
service and the kov sink (testing/e2e/harness.py) migrate a tree of small files and then one
large file end to end, against the plain parallel libcurl PUT loop (bench_curl_put_loop) over
the same files into the same sink with the same number of concurrent uploads.

The agent's rate is taken from its first upload to its last as the sink saw them (the first
object or part stored and the last); the protocol's fixed waits before the first upload (the
agent's start, its first heartbeat, the task and operation checkouts) are printed apart, with
the listing time and the peak RSS of the agent, its watchdog and the loop. Every object the
agent stored is verified (size and CRC-64) against its source afterwards, untimed.

Usage: agent_bench.py [--build DIR] [--small-count N] [--small-size BYTES] [--large-mib N]
                      [--threads N] [--part-mib N] [--compare-count N] [--quick] [--smoke]
  default 100,000 files of 4 KiB and one 4 GiB file; --quick 10,000 files and 512 MiB;
  --smoke 200 files and 8 MiB (a check that the benchmark runs, no meaningful ratio);
  --small-count and --large-mib override the counts of any of them. Above 100,000 small files
  the agent first migrates a tree of --compare-count files (default 100,000) in the same way and
  prints "scale small-files ..." with the rate of the large run against it and both peak RSS.
Prints "ratio whole-agent small-files objects/s = ..." and "ratio whole-agent large-file
GB/s = ..." (agent / loop); exit status 1 when a run failed or an object did not verify.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing", "e2e"))
import harness  # noqa: E402

MIB = 1 << 20


def make_small(root, count, size, block):
    """count files of size bytes over 100 directories under root."""
    for i in range(count):
        d = os.path.join(root, "d%03d" % (i % 100))
        if i < 100:
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%06d.bin" % i), "wb") as f:
            off = (i * 7919) % (MIB - size) if size < MIB else 0
            f.write(block[off:off + size] if size <= MIB else os.urandom(size))


def make_sources(root, count, size, large_mib, compare_count=0):
    """count files of size bytes over 100 directories under root/small (and compare_count more
    under root/compare), one file under root/large; the large file is read once so both runs
    take it from the page cache."""
    block = os.urandom(MIB)
    make_small(os.path.join(root, "small"), count, size, block)
    if compare_count:
        make_small(os.path.join(root, "compare"), compare_count, size, block)
    os.makedirs(os.path.join(root, "large"), exist_ok=True)
    with open(os.path.join(root, "large", "large.bin"), "wb") as f:
        for i in range(large_mib):
            f.write(block[i % 251:] + block[:i % 251])
    with open(os.path.join(root, "large", "large.bin"), "rb") as f:
        while f.read(8 * MIB):
            pass


def field(line, name):
    for kv in line.split():
        if kv.startswith(name + "="):
            return float(kv[len(name) + 1:])
    return 0.0


def run_anchor(build, h, src, prefix, label, threads, part_bytes):
    """The libcurl loop over src into the bucket "anchor": its result line, its listing time
    (the process's wall time less its own upload time) and its fields."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    out = subprocess.run([os.path.join(build, "bench_curl_put_loop"), "--endpoint",
                          h.sink_endpoint(), "--bucket", "anchor", "--dir", src, "--prefix",
                          prefix, "--threads", str(threads), "--part-size", str(part_bytes),
                          "--label", label], capture_output=True, text=True, timeout=3600)
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    line = out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""
    if out.returncode != 0 or not line.startswith("anchor "):
        raise harness.HarnessError("the libcurl loop failed: %s %s" % (line, out.stderr[-300:]))
    # The loop's CPU time (user and system, its listing included) per object, in microseconds.
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    objects = max(field(line, "objects"), 1)
    line += " cpu_us_per_object=%.1f" % (cpu * 1e6 / objects)
    return line, wall - field(line, "seconds")


def cpu_seconds(pid):
    """User and system CPU time of a live process so far, in seconds (0 when it is gone)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, TypeError, IndexError, ValueError):
        return 0.0


def peak_rss_mib(pid):
    """VmHWM of a live process, in MiB (0 when it is gone)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except (OSError, TypeError):
        pass
    return 0.0


def run_agent_case(h, task_id, src, files, started, timeout):
    """One task of the agent over src; the timings of its run as the service and the sink saw
    them, and the peak RSS of the agent and its watchdog at its end."""
    h.sink_admin("POST", "/__admin/reset")
    cpu_before = cpu_seconds(h.agent_pids()["agent"])
    asked = time.time()
    h.add_task(src, task_id=task_id)
    expected = len(harness.source_files(src))
    state = h.wait_task(task_id, timeout, expect_objects=expected)
    if state["status"] != "Finished":
        raise harness.HarnessError("task %d ended %s: %s" % (task_id, state["status"],
                                                             state.get("failed")))
    t = h.totals()
    first, last = t["first_upload_us"] / 1e6, t["last_upload_us"] / 1e6
    pids = h.agent_pids()
    cpu = cpu_seconds(pids["agent"]) - cpu_before
    return {
        # The agent's CPU time for the task (its listing, protocol and idle work included).
        "cpu_us_per_object": cpu * 1e6 / max(files, 1),
        "files": files, "bytes": t["bytes"], "upload_s": max(last - first, 1e-6),
        "idle_s": t["idle_gaps_us"] / 1e6,
        # From the agent's start (the first task) or the task's being added (later tasks).
        "wait_to_assign_s": (state["assigned_at"] or first) - max(started, asked),
        "wait_assign_to_upload_s": first - (state["assigned_at"] or first),
        "listing_s": (state["list_finished_at"] or last) - (state["assigned_at"] or first),
        "agent_rss": peak_rss_mib(pids["agent"]), "watchdog_rss": peak_rss_mib(pids["watchdog"]),
    }


def report_case(name, a, anchor_line, anchor_list_s, unit):
    if unit == "objects/s":
        ours = a["files"] / a["upload_s"]
    else:
        ours = a["bytes"] / a["upload_s"] / 1e9
    theirs = field(anchor_line, unit)
    print(anchor_line)
    print("agent %s: objects=%d bytes=%d seconds=%.3f objects/s=%.0f GB/s=%.3f "
          "peak_rss_MiB=%.1f watchdog_peak_rss_MiB=%.1f cpu_us_per_object=%.1f" % (
              name, a["files"], a["bytes"], a["upload_s"], a["files"] / a["upload_s"],
              a["bytes"] / a["upload_s"] / 1e9, a["agent_rss"], a["watchdog_rss"],
              a["cpu_us_per_object"]))
    busy = max(a["upload_s"] - a["idle_s"], 1e-6)
    print("agent %s: of the %.3f s from the first upload to the last, %.3f s without a store "
          "(pauses over 0.5 s, such as waits for the next pack assignment); without them objects/s=%.0f "
          "GB/s=%.3f" % (name, a["upload_s"], a["idle_s"], a["files"] / busy,
                         a["bytes"] / busy / 1e9))
    print("agent %s: fixed waits before the first upload: %.2f s to the first action "
          "(start, heartbeat, task and operation checkout), %.2f s from it to the first upload; "
          "listing %.2f s (to its end as reported on an operation poll); loop listing %.2f s" % (
              name, a["wait_to_assign_s"], a["wait_assign_to_upload_s"], a["listing_s"],
              anchor_list_s))
    print("ratio whole-agent %s %s = %.3f (agent %.3f, loop %.3f; peak RSS MiB agent %.1f, "
          "loop %.1f; CPU us/object agent %.1f, loop %.1f)" % (
              name, unit, ours / theirs if theirs else 0.0, ours, theirs, a["agent_rss"],
              field(anchor_line, "peak_rss_MiB"), a["cpu_us_per_object"],
              field(anchor_line, "cpu_us_per_object")))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    # None: the default of the chosen size (--quick, --smoke or the full run).
    p.add_argument("--small-count", type=int, default=None)
    p.add_argument("--small-size", type=int, default=4096)
    p.add_argument("--large-mib", type=int, default=None)
    p.add_argument("--threads", type=int, default=16)
    p.add_argument("--part-mib", type=int, default=16)
    p.add_argument("--compare-count", type=int, default=100000,
                   help="the small run that a run of more files is compared with (0: none)")
    p.add_argument("--quick", action="store_true", help="10,000 small files and 512 MiB")
    p.add_argument("--smoke", action="store_true", help="200 small files and 8 MiB")
    args = p.parse_args()
    # --small-count and --large-mib given on the command line win over the chosen size's.
    count, mib = (200, 8) if args.smoke else (10000, 512) if args.quick else (100000, 4096)
    if args.small_count is None:
        args.small_count = count
    if args.large_mib is None:
        args.large_mib = mib
    build = os.path.abspath(args.build)
    for b in ("zelm-agent", "kov_sink", "bench_curl_put_loop"):
        if not os.access(os.path.join(build, b), os.X_OK):
            print("agent_bench: %s/%s is missing; build zelm-agent kov_sink manage_peer_py "
                  "bench_curl_put_loop" % (build, b))
            return 1
    part = args.part_mib * MIB
    work = tempfile.mkdtemp(prefix="zelm_agent_bench_")
    try:
        compare_count = args.compare_count if args.small_count > max(args.compare_count, 100000) else 0
        make_sources(work, args.small_count, args.small_size, args.large_mib, compare_count)
        small, large = os.path.join(work, "small"), os.path.join(work, "large")
        with harness.Harness(build, log=lambda line: print("agent_bench: " + line,
                                                           file=sys.stderr)) as h:
            h.sink_admin("POST", "/__admin/buckets", {"name": "anchor"})
            small_line, small_list = run_anchor(build, h, small, "small/", "small",
                                                args.threads, part)
            large_line, large_list = run_anchor(build, h, large, "large/", "large",
                                                args.threads, part)
            # The agent uploads as many objects and parts at once as the loop.
            h.write_config(work_pool_size=args.threads, part_pool_size=args.threads,
                           multipart_upload_part_size=part)
            started = time.time()
            h.start_agent()
            timeout = 120 + args.small_count / 200 + args.large_mib / 50
            a_compare = None
            if compare_count:
                # The smaller run first: the agent's peak RSS after it is that run's.
                a_compare = run_agent_case(h, 3, os.path.join(work, "compare"), compare_count,
                                           started, timeout)
            a_small = run_agent_case(h, 1, small, args.small_count, started, timeout)
            v = h.verify(small)
            a_large = run_agent_case(h, 2, large, 1, started, timeout)
            v_large = h.verify(large)
        report_case("small-files", a_small, small_line, small_list, "objects/s")
        if a_compare is not None:
            big, base = a_small["files"] / a_small["upload_s"], a_compare["files"] / a_compare["upload_s"]
            print("scale small-files: %d files at objects/s=%.0f against %d files at objects/s=%.0f: "
                  "rate ratio = %.3f; peak RSS MiB %.1f against %.1f (x%.2f)" % (
                      a_small["files"], big, a_compare["files"], base, big / base if base else 0.0,
                      a_small["agent_rss"], a_compare["agent_rss"],
                      a_small["agent_rss"] / a_compare["agent_rss"] if a_compare["agent_rss"] else 0.0))
        report_case("large-file", a_large, large_line, large_list, "GB/s")
        bad = [x.summary() for x in (v, v_large) if not x.ok]
        print("agent objects verified against the sources: %s" % ("; ".join(bad) or "all"))
        return 1 if bad else 0
    except (harness.HarnessError, subprocess.TimeoutExpired) as e:
        print("agent_bench: FAILED: %s" % e)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
