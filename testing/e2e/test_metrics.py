#!/usr/bin/python3
"""E2E: the legacy metrics of a migration reach the host's metrics agent, and a stalled agent
never holds the migration up.

The agent looks for the metrics agent's socket at fixed paths; the scenario runs the real
executable in a private mount namespace (unshare -m) where /opt is a temporary directory, so
its /opt/tmp/sock/metric.sock is the fake metrics agent's socket
(testing/fake_metrics_agent/fake_metrics_agent.py, decoding with python3-msgpack).

1. Live agent: a tree whose files get one 503 each at the kov sink is migrated; the transfer
   retries are counted through the core library's metric client, so "kov.corelib.invoke.retry"
   counters and "kov.corelib.invoke.retry.cost.latency" timers reach the fake agent, carrying
   the start-up tags (pod_name, _pod_ip, dc, host, cluster, kov_version), in batch datagrams of
   at most 32767 bytes.
2. Stalled agent: the same migration with the fake agent reading nothing finishes within 20%
   (plus 0.5 s) of the first one's time, and the agent reports the datagrams it lost at exit.
Usage: test_metrics.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAKE_AGENT = os.path.join(REPO, "testing", "fake_metrics_agent", "fake_metrics_agent.py")
TIMEOUT = 40
FILES = 60
QUOTA = 40000  # bytes per second: about 4 s of uploads
SKIP = 77


class MetricsAgent:
    """The fake metrics agent on <opt>/tmp/sock/metric.sock."""

    def __init__(self, opt, stalled=False):
        sock_dir = os.path.join(opt, "tmp", "sock")
        os.makedirs(sock_dir)
        self.out = os.path.join(opt, "datagrams.jsonl")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", FAKE_AGENT, "--unixgram", os.path.join(sock_dir, "metric.sock"),
             "--out", self.out, "--lifetime", "120"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("PORT"):
            raise harness.HarnessError("the fake metrics agent did not start: %r" % line)
        self.syncs = 0
        if stalled:
            self.command("stall")

    def command(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def datagrams(self):
        self.syncs += 1
        token = str(self.syncs)
        self.command("sync " + token)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            got, synced = [], False
            with open(self.out) as f:
                for line in f:
                    try:
                        d = json.loads(line)
                    except ValueError:
                        break
                    if "sync" in d:
                        synced = synced or d["sync"] == token
                    else:
                        got.append(d)
            if synced:
                return got
            time.sleep(0.05)
        raise harness.HarnessError("the fake metrics agent did not answer")

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def namespace_prefix(opt):
    return ["unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
            'mount --bind "$0" /opt && exec "$@"', opt]


def namespaces_work():
    probe = tempfile.mkdtemp(prefix="zelm_e2e_ns_")
    try:
        r = subprocess.run(namespace_prefix(probe) + ["/bin/true"], capture_output=True)
        return r.returncode == 0
    finally:
        shutil.rmtree(probe, ignore_errors=True)


def make_tree(root):
    keys = []
    for i in range(FILES):
        key = "d%d/f%03d.bin" % (i % 4, i)
        os.makedirs(os.path.dirname(os.path.join(root, key)), exist_ok=True)
        with open(os.path.join(root, key), "wb") as f:
            f.write(os.urandom(2500 + i))
        keys.append(key)
    return keys


def migrate(build, src, keys, opt, fails, what):
    """One migration with a 503 on every file; the seconds from start to finish and the text
    the agent wrote to its logs and its standard error."""
    with harness.Harness(build, agent_prefix=namespace_prefix(opt)) as h:
        for key in keys:
            h.sink_admin("POST", "/__admin/faults", {"match": key, "status": 503, "count": 1})
        # A bandwidth limit spreads the uploads, and so the retries, over several seconds.
        h.add_task(src, task_id=7, running_config={"BandwidthQuota": QUOTA})
        start = time.monotonic()
        h.start_agent(enable_rate_limiter=True)
        try:
            state = h.wait_task(7, TIMEOUT)
            if state["status"] != "Finished":
                fails.append("%s: task ended %s" % (what, state["status"]))
        except harness.HarnessError as e:
            fails.append("%s: %s" % (what, e))
        took = time.monotonic() - start
        v = h.verify(src)
        if not v.ok:
            fails.append("%s: %s" % (what, v.summary()))
        h.stop_agent()
        text = ""
        for base, _dirs, names in os.walk(h.home):
            for name in names:
                path = os.path.join(base, name)
                if name.endswith((".log", ".out", ".err")) and os.path.isfile(path):
                    with open(path, "rb") as f:
                        text += f.read().decode(errors="replace")
        with open(os.path.join(h.work, "agent_cmd.out"), "rb") as f:
            text += f.read().decode(errors="replace")
        return took, text


def check_records(datagrams, fails):
    records = []
    for d in datagrams:
        if d.get("form") != "batch":
            fails.append("a datagram that is no batch: %s" % d.get("form"))
        if d["size"] > 32767 or d.get("oversize"):
            fails.append("a batch datagram of %d bytes" % d["size"])
        records.extend(d.get("records", []))
    retries = [r for r in records if r[2] == "kov.corelib.invoke.retry"]
    latencies = [r for r in records if r[2] == "kov.corelib.invoke.retry.cost.latency"]
    counted = sum(float(r[3]) for r in retries)
    if counted < FILES:
        fails.append("the agent counted %d retries, want at least %d" % (counted, FILES))
    if not latencies or any(r[1] != "timer" for r in latencies):
        fails.append("no retry latency timers arrived")
    for r in retries[:1] + latencies[:1]:
        tags = r[4].split("|")
        for want in ("pod_name=-", "cluster=e2e-cluster", "kov_version=e2e-1"):
            if want not in tags:
                fails.append("record %s lacks the start-up tag %s: %s" % (r[2], want, r[4]))
        for name in ("_pod_ip=", "dc=", "host="):
            if not any(t.startswith(name) for t in tags):
                fails.append("record %s lacks the start-up tag %s: %s" % (r[2], name, r[4]))
    return len(retries), len(latencies)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    if not namespaces_work():
        print("skipped: no private mount namespace here (unshare -m)")
        return SKIP
    os.environ["SERVICE_CLUSTER"] = "e2e-cluster"
    os.environ["CLUSTER_VERSION"] = "e2e-1"
    fails = []
    src = tempfile.mkdtemp(prefix="zelm_e2e_metrics_")
    opt = tempfile.mkdtemp(prefix="zelm_e2e_opt_")
    stalled_opt = tempfile.mkdtemp(prefix="zelm_e2e_opt_")
    agents = []
    try:
        keys = make_tree(src)
        live = MetricsAgent(opt)
        agents.append(live)
        normal, _ = migrate(build, src, keys, opt, fails, "live agent")
        n_retries, n_latencies = check_records(live.datagrams(), fails)

        stalled = MetricsAgent(stalled_opt, stalled=True)
        agents.append(stalled)
        took, text = migrate(build, src, keys, stalled_opt, fails, "stalled agent")
        if took > normal * 1.2 + 0.5:
            fails.append("with the agent stalled the migration took %.1f s, %.1f s without" %
                         (took, normal))
        if "datagrams lost: the metrics agent did not take them" not in text:
            fails.append("the agent did not report the datagrams it lost")
        print("metrics: %d retry counters and %d latency timers arrived; %.1f s live, "
              "%.1f s stalled" % (n_retries, n_latencies, normal, took))
    finally:
        for a in agents:
            a.close()
        for d in (src, opt, stalled_opt):
            shutil.rmtree(d, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
