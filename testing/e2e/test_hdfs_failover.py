#!/usr/bin/python3
"""E2E: a NameNode failover in the middle of an "Hdfs" migration (the fake NameNodes and
DataNodes of testing/fake_hdfs behind an HA nameservice of two NameNodes).

The byte-rate limit keeps the transfer of 240 files going for some seconds; once part of them
is stored, both NameNodes answer every call as standbys for 8 s (as while the standby takes
over), then one is active again. No object may fail for it: every file must land once with
its size and CRC-64, and the service must see all of them succeeded.
Usage: test_hdfs_failover.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import random
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAKE = os.path.join(REPO, "testing/fake_hdfs/fake_hdfs.py")
TIMEOUT = 100
FILES = 240
STANDBY_S = 8


def make_tree(root, seed=46):
    rng = random.Random(seed)
    for i in range(FILES):
        d = os.path.join(root, "d%d" % (i % 4))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%04d.bin" % i), "wb") as f:
            f.write(rng.randbytes(40000 + i))


def write_hadoop_conf(conf, namenodes):
    os.makedirs(conf)
    with open(os.path.join(conf, "core-site.xml"), "w") as f:
        f.write("<configuration><property><name>fs.defaultFS</name><value>hdfs://ns1</value>"
                "</property></configuration>")
    with open(os.path.join(conf, "hdfs-site.xml"), "w") as f:
        f.write("<configuration><property><name>dfs.ha.namenodes.ns1</name><value>a,b</value>"
                "</property><property><name>dfs.namenode.rpc-address.ns1.a</name>"
                "<value>127.0.0.1:%d</value></property><property>"
                "<name>dfs.namenode.rpc-address.ns1.b</name><value>127.0.0.1:%d</value>"
                "</property></configuration>" % tuple(namenodes))


def wait_stored(h, low, timeout=40):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        n = sum(1 for k in h.objects() if not k.endswith("/"))
        if n >= low:
            return n
        time.sleep(0.1)
    raise harness.HarnessError("fewer than %d files stored after %d s" % (low, timeout))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else (
        os.environ.get("ZELM_BUILD") or os.path.join(REPO, "build"))
    work = tempfile.mkdtemp(prefix="zelm_e2e_failover_")
    fails = []
    fake = None
    try:
        src = os.path.join(work, "tree", "data")
        make_tree(src)
        want = harness.source_files(src)
        ports = os.path.join(work, "ports.json")
        standby = os.path.join(work, "standby")
        fake = harness.Peer("fake_hdfs", [
            "/usr/bin/python3", FAKE, "--pb2", os.path.join(build, "hdfs_proto/py"),
            "--root", os.path.join(work, "tree"), "--ports-file", ports, "--namenodes", "2",
            "--standby-file", standby, "--lifetime", "150"], os.path.join(work, "fake_hdfs.log"))
        with open(ports) as f:
            namenodes = json.load(f)["namenodes"]
        conf = os.path.join(work, "hadoop")
        write_hadoop_conf(conf, namenodes)
        with harness.Harness(build) as h:
            address = {"ProtocolType": "Hdfs", "AddressAccessConfig": {"Hdfs": {
                "BasePath": "/data", "AuthType": 1, "User": "migrator",
                "NameNodeURI": "hdfs://ns1"}}}
            h.add_task_address(7, address, running_config={"BandwidthQuota": 1 << 20})
            h.start_agent(hadoop_conf_dir=conf, enable_rate_limiter=True)
            stored = wait_stored(h, FILES // 5)
            open(standby, "w").close()
            time.sleep(STANDBY_S)
            during = sum(1 for k in h.objects() if not k.endswith("/"))
            os.remove(standby)
            print("failover from %d to %d stored files" % (stored, during))
            if during >= FILES:
                fails.append("the transfer was over before the failover ended")
            peers.check_finished(h, 7, TIMEOUT, len(want), 0, fails)
            v = h.verify(src)
            if not v.ok or v.objects != len(want):
                fails.append("verification: " + v.summary())
            peers.check_stored_once(h, fails)
            print("hdfs failover: %s" % v.summary())
            if fails:
                print(h.agent_log_tail())
    except harness.HarnessError as e:
        fails.append(str(e))
    finally:
        if fake is not None:
            fake.stop()
        shutil.rmtree(work, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
