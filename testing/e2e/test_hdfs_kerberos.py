#!/usr/bin/python3
"""E2E: an "Hdfs" source with Kerberos authentication, migrated by the real agent into the kov
sink.

A throw-away MIT KDC (peers.Kdc) holds the user "alice", a user "bob" whose keytab
is stale (his key was changed after the export), the NameNode's service "nn/localhost", and
nothing more of "carol", whose keytab outlived her principal. The fake cluster of
testing/fake_hdfs takes SASL GSSAPI only and protects the connection with the privacy layer.
Task 7 logs in as alice from her keytab and must store every file once with its size and CRC-64.
Three more tasks cannot build their source, each with the Kerberos client's error in the agent's
log within seconds (the agent tries again each cycle; such a task gets no engine and stores
nothing): bob's stale keytab (8), carol unknown to the KDC (9) and a krb5.conf whose KDC is not
there (10).
Usage: test_hdfs_kerberos.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import random
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import peers  # noqa: E402

FAKE = os.path.join(REPO, "testing/fake_hdfs/fake_hdfs.py")
REALM = "ZELM.TEST"
TIMEOUT = 90  # an upper bound for loaded machines; a normal run takes seconds
REFUSAL_TIMEOUT = 30


def wait_refusals(h, refused, fails):
    """Waits until the agent's log holds every refused task's error."""
    deadline = time.monotonic() + REFUSAL_TIMEOUT
    missing = dict(refused)
    while missing and time.monotonic() < deadline:
        text = h.agent_log_tail(100000)
        for task_id, want in list(missing.items()):
            if ("build source fs fail: " + want) in text:
                del missing[task_id]
        time.sleep(0.5)
    for task_id, want in missing.items():
        fails.append("task %d: no %r in the agent's log after %d s" % (task_id, want, REFUSAL_TIMEOUT))


def make_tree(root, seed=46):
    rng = random.Random(seed)
    for i in range(60):
        d = os.path.join(root, "part%d" % (i % 3))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%03d.bin" % i), "wb") as f:
            f.write(rng.randbytes(rng.choice((0, 1, 513, 70000))))
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.write(rng.randbytes(5 << 20))


def kerberos_address(namenode, krb5_conf, keytab, principal):
    return {"ProtocolType": "Hdfs", "AddressAccessConfig": {"Hdfs": {
        "BasePath": "/data", "AuthType": 2, "NameNodeURI": "hdfs://127.0.0.1:%d" % namenode,
        "KerberosConfig": {"ConfigFile": krb5_conf, "KeytabFile": keytab, "UserPrincipal": principal,
                           "ServicePrincipal": "nn/localhost@" + REALM}}}}


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else (os.environ.get("ZELM_BUILD") or os.path.join(REPO, "build"))
    work = tempfile.mkdtemp(prefix="zelm_e2e_hdfs_krb_")
    fails = []
    fake = kdc = None
    try:
        kdc = peers.Kdc(REALM)
        keytabs = {}
        for name in ("alice", "bob", "carol", "nn/localhost"):
            kdc.add_principal(name)
            keytabs[name] = os.path.join(work, name.replace("/", "_") + ".keytab")
            kdc.export_keytab(name, keytabs[name])
        kdc.randomize_key("bob")
        kdc.admin("delprinc -force carol@" + REALM)
        away = os.path.join(work, "away.conf")
        peers.write_krb5_conf(away, REALM, 1)

        src = os.path.join(work, "tree", "data")
        make_tree(src)
        want = len(harness.source_files(src))
        ports = os.path.join(work, "ports.json")
        fake = harness.Peer("fake_hdfs", [
            "/usr/bin/python3", FAKE, "--pb2", os.path.join(build, "hdfs_proto/py"),
            "--root", os.path.join(work, "tree"), "--ports-file", ports, "--block-size", str(1 << 20),
            "--keytab", keytabs["nn/localhost"], "--krb5-conf", kdc.krb5_conf, "--qop", "privacy",
            "--lifetime", "110"], os.path.join(work, "fake_hdfs.log"))
        with open(ports) as f:
            namenode = json.load(f)["namenodes"][0]
        with harness.Harness(build) as h:
            h.add_task_address(7, kerberos_address(namenode, kdc.krb5_conf, keytabs["alice"], "alice@" + REALM))
            refused = {
                8: (kerberos_address(namenode, kdc.krb5_conf, keytabs["bob"], "bob"),
                    "kerberos login of bob@%s: Decrypt integrity check failed" % REALM),
                9: (kerberos_address(namenode, kdc.krb5_conf, keytabs["carol"], "carol"),
                    "kerberos login of carol@%s: Client 'carol@%s' not found in Kerberos database" % (REALM, REALM)),
                10: (kerberos_address(namenode, away, keytabs["alice"], "alice"),
                     "kerberos login of alice@%s: Cannot contact any KDC for realm '%s'" % (REALM, REALM)),
            }
            for task_id, (address, _) in refused.items():
                h.add_task_address(task_id, address, bucket="dst%d" % task_id)
            h.start_agent(multi_upload_threshold=4 << 20, multipart_upload_part_size=2 << 20)
            state = h.wait_task(7, TIMEOUT, expect_objects=want)
            if state["status"] != "Finished":
                fails.append("task 7 ended %s: %s" % (state["status"], state.get("failed")))
            v = h.verify(src)
            if not v.ok or v.objects != want:
                fails.append("verification: " + v.summary())
            twice = [k for k, o in h.objects().items() if o["stores"] != 1]
            if twice:
                fails.append("%d objects stored more than once (first %s)" % (len(twice), twice[0]))
            wait_refusals(h, {t: text for t, (_, text) in refused.items()}, fails)
            for task_id in refused:
                st = h.task(task_id)
                if st and st["status"] == "Finished":
                    fails.append("task %d finished without a source" % task_id)
                if h.objects("dst%d" % task_id):
                    fails.append("task %d stored objects" % task_id)
            print("hdfs kerberos source: %s, %.1f MiB" % (v.summary(), v.bytes / 1048576.0))
            if fails:
                print(h.agent_log_tail())
    except (harness.HarnessError, RuntimeError) as e:
        fails.append(str(e))
    finally:
        if fake is not None:
            fake.stop()
        if kdc is not None:
            kdc.stop()
        shutil.rmtree(work, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
