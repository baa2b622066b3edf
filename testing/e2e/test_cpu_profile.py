#!/usr/bin/python3
"""E2E: a CPU profile taken from the running agent in the middle of a migration.

The agent runs with its profiling server on; while it uploads a local tree into the kov sink,
GET /debug/pprof/profile?seconds=3 returns a profile that google-pprof (Debian google-perftools)
reads together with the executable, and its text report names functions of the transfer path.
The migration still ends complete.
Usage: test_cpu_profile.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

# Many small files rather than a few large ones: at the quota's rate large bodies cost the
# agent so little CPU that a 3 s profile could hold no sample at all; 500 objects a second
# keep the per-object path (stat, open, sign, send, record) busy.
FILES = 6000
FILE_SIZE = 100 << 10        # 586 MiB in all
QUOTA = 50 << 20             # bytes per second: about 12 s of transfer
PROFILE_SECONDS = 3
TIMEOUT = 60
# Functions of the transfer path, any of which the profile must name.
TRANSFER_PATH = ("migrator::", "crc64", "kov::", "backend::local")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    src = tempfile.mkdtemp(prefix="zelm_e2e_prof_")
    fails = []
    try:
        harness.write_blobs(src, FILES, FILE_SIZE)
        want = len(harness.source_files(src))
        port = peers.free_port()
        with harness.Harness(build) as h:
            h.add_task(src, task_id=7, running_config={"BandwidthQuota": QUOTA})
            h.start_agent(pprof_port=port, enable_rate_limiter=True)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not any(
                    not k.endswith("/") for k in h.objects()):
                time.sleep(0.1)
            url = "http://127.0.0.1:%d/debug/pprof/profile?seconds=%d" % (port, PROFILE_SECONDS)
            with urllib.request.urlopen(url, timeout=PROFILE_SECONDS + 20) as r:
                profile = r.read()
            stored = sum(1 for k in h.objects() if not k.endswith("/"))
            if stored >= FILES:
                fails.append("the transfer ended before the profile did")
            path = os.path.join(h.work, "cpu.prof")
            with open(path, "wb") as f:
                f.write(profile)
            text = subprocess.run(["google-pprof", "--text", h.agent_bin, path],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=60).stdout.decode(errors="replace")
            named = [t for t in TRANSFER_PATH if t in text]
            if not named:
                fails.append("google-pprof names no function of the transfer path:\n" +
                             text[:3000])
            state = h.wait_task(7, TIMEOUT, expect_objects=want)
            if state["status"] != "Finished":
                fails.append("task ended %s: %s" % (state["status"], state.get("failed")))
            v = h.verify(src)
            if not v.ok or v.objects != want:
                fails.append("verification: " + v.summary())
            print("cpu profile: %d bytes, names %s; %s" % (len(profile), named, v.summary()))
            print("\n".join(text.splitlines()[:12]))
            if fails:
                print(h.agent_log_tail())
    finally:
        shutil.rmtree(src, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
