#!/usr/bin/python3
"""E2E: log shipping from the real agent inside the container platform, where every line of its
log also goes to the host's log agent, never slows a migration.

A local tree of 10,000 files is migrated three times, at log level DEBUG, each time into a new
bucket:
  1. outside the container platform (nothing is shipped): the reference time;
  2. inside it, with a fake log agent that accepts a connection and never reads: the migration
     must finish in about the reference time, and the sender must have dropped records (its
     queue ran full while the socket stalled, and batches failed);
  3. inside it, with no log agent socket at all: the sender tries to connect at most once a
     second, and afterwards the idle agent does not spin.
Before them, an idle agent ships to a fake log agent that decodes (python3-protobuf over
msg.proto), which checks what a shipped line looks like, and an idle agent finds no socket. The sender's debug mode ("__sdk_mode=debug") prints each dropped record and each
failed attempt on the agent's standard error, which the scenario counts.
Usage: test_log_shipping.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TIMEOUT = 60
FILES = 10000
FAKE_AGENT = os.path.join(harness.REPO, "testing/fake_log_agent/fake_log_agent.py")
# The hard target is 20 % (a benchmark figure on a quiet machine); on a shared, loaded machine
# the scenario allows this much on top, so it catches a blocked migration, not noise.
SLOWDOWN_ALLOWED = 1.5
SLACK_S = 3.0


class LogAgent:
    def __init__(self, path, mode, journal=None):
        argv = [harness.PYTHON, FAKE_AGENT, path, mode, "--max-lifetime", "120"]
        if journal:
            argv += ["--out", journal]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if line.strip() != b"ready":
            raise harness.HarnessError("the fake log agent did not start")

    def stop(self):
        self.proc.stdin.close()  # it ends when its standard input closes
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def agent_output(h):
    # The agent's processes write their standard error where the start command's output went.
    path = os.path.join(h.work, "agent_cmd.out")
    with open(path, "rb") as f:
        return f.read().decode(errors="replace")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def migrate(h, src, task_id, env, fails, what):
    """Runs one migration of src with the agent environment env; returns its seconds."""
    h.extra_env = env
    h.start_agent()
    bucket = "dst%d" % task_id
    start = time.monotonic()
    h.add_task(src, task_id=task_id, bucket=bucket)
    state = h.wait_task_into(task_id, TIMEOUT, fails)
    took = time.monotonic() - start
    if state is not None and state["status"] != "Finished":
        fails.append("%s: task ended %s" % (what, state["status"]))
    v = h.verify(src, bucket=bucket)
    if not v.ok:
        fails.append("%s: verification: %s" % (what, v.summary()))
    print("%s: %.2f s, %s" % (what, took, v.summary()))
    return took


def platform_env(sock):
    return {"IS_DRAVIK_DOCKER_ENV": "1", "ZELM_TEST_LOG_AGENT_SOCKET": sock,
            "__sdk_mode": "debug", "BRAST": "zelm.agent.e2e"}


def check_shipped_lines(h, src, journal, fails):
    records = []
    with open(journal) as f:
        for line in f:
            doc = json.loads(line)
            if "error" in doc:
                fails.append("a packet did not decode: %s" % doc["error"])
            records += doc.get("records", [])
    if not records:
        fails.append("the decoding log agent got no records")
        return
    tags = records[0]["tags"]
    if tags.get("_taskName") != "zelm.agent.e2e":
        fails.append("shipped records carry the task name %r" % tags.get("_taskName"))
    if not any("Rotate Log Init Success" in r["head"] or "[" in r["head"] for r in records):
        fails.append("no shipped record looks like a log line: %r" % records[0])
    print("decoding log agent: %d records" % len(records))


def idle_agent(h, env, seconds):
    """Starts the agent with env and lets it idle for seconds."""
    h.extra_env = env
    h.start_agent()
    time.sleep(seconds)
    h.stop_agent()


def scenario(h, src, fails):
    harness.write_blobs(src, FILES, 64, dirs=100)
    work = h.work
    h.log_level = "DEBUG"  # many lines: a stalled log agent must make the queue run full

    # What the agent ships, decoded by python3-protobuf.
    journal = os.path.join(work, "shipped.jsonl")
    sock = os.path.join(work, "decode.sock")
    decoding = LogAgent(sock, "decode", journal)
    try:
        idle_agent(h, platform_env(sock), 1.0)
    finally:
        decoding.stop()
    check_shipped_lines(h, src, journal, fails)

    reference = migrate(h, src, 11, {}, fails, "without the log agent")
    h.stop_agent()

    sock = os.path.join(work, "stall.sock")
    stalled = LogAgent(sock, "stall")
    try:
        took = migrate(h, src, 12, platform_env(sock), fails, "stalled log agent")
        out = agent_output(h)
        h.stop_agent()
    finally:
        stalled.stop()
    # Each of these lines stands for records dropped: refused by the full queue, or in a batch
    # whose two attempts failed.
    refused = out.count("[sinkwell-wexsdk] channel full")
    failed = out.count("send  to socket failed") + out.count("error=rate limit")
    print("stalled log agent: %d records refused, %d failed attempts; %.2f s against %.2f s "
          "(%+.0f %%)" % (refused, failed, took, reference,
                          100.0 * (took - reference) / max(reference, 0.001)))
    if took > reference * SLOWDOWN_ALLOWED + SLACK_S:
        fails.append("the stalled log agent slowed the migration: %.2f s against %.2f s" %
                     (took, reference))
    if refused == 0 or failed == 0:
        fails.append("the stalled log agent cost no dropped record (%d refused, %d failed)" %
                     (refused, failed))

    # No log agent socket: a migration, then a pause in which the idle agent must not spin; at
    # most one dial a second all along.
    began = time.monotonic()
    migrate(h, src, 13, platform_env(os.path.join(work, "missing.sock")), fails,
            "missing log agent")
    pid = h.agent_pids()["agent"]
    cpu0 = cpu_seconds(pid) if pid else 0
    time.sleep(2)
    cpu = (cpu_seconds(pid) - cpu0) if pid else 0
    elapsed = time.monotonic() - began
    out = agent_output(h)
    h.stop_agent()
    dials = out.count("build connection error=dial unixpacket")
    limited = out.count("build connection error=rate limit")
    print("missing log agent: %d failed dials and %d attempts held back in %.1f s, %.2f s of "
          "CPU over 2 s idle" % (dials, limited, elapsed, cpu))
    # One dial per sender when its loop starts (not printed) and at most one a second after.
    if dials > elapsed + 2:
        fails.append("%d dials to the missing socket in %.1f s" % (dials, elapsed))
    if dials == 0 or limited <= dials:
        fails.append("the missing socket was not retried under the limit (%d dials, %d held "
                     "back)" % (dials, limited))
    if cpu > 1.0:
        fails.append("the idle agent spent %.2f s of CPU in 2 s" % cpu)


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, "zelm_e2e_logship_",
                                  sys.argv[1] if len(sys.argv) > 1 else None))
