#!/usr/bin/python3
"""E2E: an "Hdfs" source whose DataNodes protect their traffic ("privacy"), migrated by the real
agent into the kov sink.

A throw-away MIT KDC (peers.Kdc) holds the user "alice" and the NameNode's service
"nn/localhost". The fake cluster of testing/fake_hdfs takes SASL GSSAPI only at its NameNode
(privacy layer), and its DataNodes take only SASL DIGEST-MD5 connections with the block access
tokens its NameNode hands out, at the privacy level. The agent's Hadoop configuration directory
sets dfs.data.transfer.protection to "privacy". Task 7 logs in as alice from her keytab and must
store every file once with its size and CRC-64; every DataNode connection must have agreed on
the privacy layer (the fake logs the layer of each), none may have been refused.
Usage: test_hdfs_data_protection.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import random
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import peers  # noqa: E402

FAKE = os.path.join(REPO, "testing/fake_hdfs/fake_hdfs.py")
REALM = "ZELM.TEST"
TIMEOUT = 90  # an upper bound for loaded machines; a normal run takes seconds


def make_tree(root, seed=47):
    rng = random.Random(seed)
    for i in range(40):
        d = os.path.join(root, "part%d" % (i % 4))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%03d.bin" % i), "wb") as f:
            f.write(rng.randbytes(rng.choice((0, 1, 513, 70000, 300000))))
    # Several blocks of 1 MiB, uploaded in parts.
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.write(rng.randbytes((5 << 20) + 4321))


def write_hadoop_conf(conf):
    os.makedirs(conf)
    with open(os.path.join(conf, "hdfs-site.xml"), "w") as f:
        f.write("<configuration><property><name>dfs.data.transfer.protection</name>"
                "<value>privacy</value></property></configuration>")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else (os.environ.get("ZELM_BUILD") or os.path.join(REPO, "build"))
    work = tempfile.mkdtemp(prefix="zelm_e2e_hdfs_dtp_")
    fails = []
    fake = kdc = None
    fake_log = os.path.join(work, "fake_hdfs.log")
    try:
        kdc = peers.Kdc(REALM)
        keytabs = {}
        for name in ("alice", "nn/localhost"):
            kdc.add_principal(name)
            keytabs[name] = os.path.join(work, name.replace("/", "_") + ".keytab")
            kdc.export_keytab(name, keytabs[name])
        src = os.path.join(work, "tree", "data")
        make_tree(src)
        want = len(harness.source_files(src))
        conf = os.path.join(work, "hadoop")
        write_hadoop_conf(conf)
        ports = os.path.join(work, "ports.json")
        fake = harness.Peer("fake_hdfs", [
            "/usr/bin/python3", FAKE, "--pb2", os.path.join(build, "hdfs_proto/py"),
            "--root", os.path.join(work, "tree"), "--ports-file", ports, "--block-size", str(1 << 20),
            "--keytab", keytabs["nn/localhost"], "--krb5-conf", kdc.krb5_conf, "--qop", "privacy",
            "--data-protection", "privacy", "--lifetime", "110"], fake_log)
        with open(ports) as f:
            namenode = json.load(f)["namenodes"][0]
        with harness.Harness(build) as h:
            h.add_task_address(7, {"ProtocolType": "Hdfs", "AddressAccessConfig": {"Hdfs": {
                "BasePath": "/data", "AuthType": 2, "NameNodeURI": "hdfs://127.0.0.1:%d" % namenode,
                "KerberosConfig": {"ConfigFile": kdc.krb5_conf, "KeytabFile": keytabs["alice"],
                                   "UserPrincipal": "alice@" + REALM,
                                   "ServicePrincipal": "nn/localhost@" + REALM}}}})
            h.start_agent(hadoop_conf_dir=conf, multi_upload_threshold=4 << 20,
                          multipart_upload_part_size=2 << 20)
            state = h.wait_task(7, TIMEOUT, expect_objects=want)
            if state["status"] != "Finished":
                fails.append("task 7 ended %s: %s" % (state["status"], state.get("failed")))
            v = h.verify(src)
            if not v.ok or v.objects != want:
                fails.append("verification: " + v.summary())
            twice = [k for k, o in h.objects().items() if o["stores"] != 1]
            if twice:
                fails.append("%d objects stored more than once (first %s)" % (len(twice), twice[0]))
            with open(fake_log, errors="replace") as f:
                log = f.read()
            layers = log.count("datanode sasl done, qop auth-conf cipher rc4")
            if layers == 0:
                fails.append("no DataNode connection agreed on the privacy layer")
            for bad in ("datanode sasl done, qop auth-int", "datanode sasl done, qop auth ",
                        "datanode sasl refused", "without the sasl handshake"):
                if bad in log:
                    fails.append("the fake's log holds %r" % bad.strip())
            print("hdfs source with data-transfer privacy: %s, %.1f MiB, %d protected DataNode connections" %
                  (v.summary(), v.bytes / 1048576.0, layers))
            if fails:
                print(h.agent_log_tail())
    except (harness.HarnessError, RuntimeError, OSError) as e:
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
