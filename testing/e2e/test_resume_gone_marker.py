#!/usr/bin/python3
"""E2E: a listing resumed after a name that no longer exists, from a local and from an "Hdfs"
source (the fake NameNode and DataNodes of testing/fake_hdfs).

The service resumes the List action with StartAfter "b.bin", a file deleted since the earlier
lease listed it. The names after it ("c.bin", the directory "d" and what it holds) must all be
listed and migrated with their sizes and CRC-64s; the names before it ("a0.bin", "a1/") were
listed by the earlier lease and are not listed again.
Usage: test_resume_gone_marker.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAKE = os.path.join(REPO, "testing/fake_hdfs/fake_hdfs.py")
TIMEOUT = 60
MARKER = "b.bin"
BEFORE = ("a0.bin", "a1/x.bin")
AFTER = ("c.bin", "d/y.bin", "d/z/w.bin", "e.bin")


def make_tree(root):
    for i, rel in enumerate(BEFORE + AFTER):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(1000 + 317 * i))


def check(h, src, fails, name):
    """The task resumed after MARKER stored exactly the names after it."""
    want = {k for k in harness.source_files(src) if k > MARKER}
    state = peers.check_finished(h, 7, TIMEOUT, len(want), 0, fails, name=name)
    if state is None:
        return
    # What the earlier lease listed is not part of this one: drop it before comparing.
    for rel in BEFORE:
        shutil.rmtree(os.path.join(src, rel.split("/")[0]), ignore_errors=True)
        if os.path.exists(os.path.join(src, rel)):
            os.remove(os.path.join(src, rel))
    v = h.verify(src)
    if not v.ok or v.objects != len(want):
        fails.append("%s: verification: %s" % (name, v.summary()))
    print("%s: %s" % (name, v.summary()))


def local_source(build, fails):
    src = tempfile.mkdtemp(prefix="zelm_e2e_resume_")
    try:
        make_tree(src)
        with harness.Harness(build) as h:
            h.add_task(src, task_id=7, machine={"resume": {"StartAfter": MARKER}})
            h.start_agent()
            check(h, src, fails, "local")
            if fails:
                print(h.agent_log_tail())
    finally:
        shutil.rmtree(src, ignore_errors=True)


def hdfs_source(build, fails):
    work = tempfile.mkdtemp(prefix="zelm_e2e_resume_hdfs_")
    fake = None
    try:
        src = os.path.join(work, "tree", "data")
        make_tree(src)
        ports = os.path.join(work, "ports.json")
        fake = harness.Peer("fake_hdfs", [
            "/usr/bin/python3", FAKE, "--pb2", os.path.join(build, "hdfs_proto/py"),
            "--root", os.path.join(work, "tree"), "--ports-file", ports,
            "--lifetime", "100"], os.path.join(work, "fake_hdfs.log"))
        with open(ports) as f:
            namenode = json.load(f)["namenodes"][0]
        with harness.Harness(build) as h:
            address = {"ProtocolType": "Hdfs", "AddressAccessConfig": {"Hdfs": {
                "BasePath": "/data", "AuthType": 1, "User": "migrator",
                "NameNodeURI": "hdfs://127.0.0.1:%d" % namenode}}}
            h.add_task_address(7, address, machine={"resume": {"StartAfter": MARKER}})
            h.start_agent()
            check(h, src, fails, "hdfs")
            if fails:
                print(h.agent_log_tail())
    finally:
        if fake is not None:
            fake.stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else (
        os.environ.get("ZELM_BUILD") or os.path.join(REPO, "build"))
    fails = []
    try:
        local_source(build, fails)
        hdfs_source(build, fails)
    except harness.HarnessError as e:
        fails.append(str(e))
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
