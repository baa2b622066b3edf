#!/usr/bin/python3
"""E2E: a Kerberos "Hdfs" migration that outlives its tickets. The throw-away MIT KDC gives
alice's tickets a life of 60 s; the byte-rate limit keeps the transfer of her files going for
about 85 s, and the fake NameNode closes each connection once it is 5 s old, so that new
connections (each a new GSSAPI handshake) keep coming after the first ticket ended; the realm
tolerates 5 s past a ticket's end, not the default 300 s. The agent must log in again from the
keytab before its tickets end: every file lands once with its size and CRC-64 and none fails.
Usage: test_hdfs_ticket_renewal.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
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
TIMEOUT = 150
FILES = 100
RATE = 128 << 10  # bytes a second: about 85 s for the tree


def make_tree(root, seed=47):
    rng = random.Random(seed)
    for i in range(FILES):
        d = os.path.join(root, "part%d" % (i % 3))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%03d.bin" % i), "wb") as f:
            f.write(rng.randbytes(110000 + i))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else (
        os.environ.get("ZELM_BUILD") or os.path.join(REPO, "build"))
    work = tempfile.mkdtemp(prefix="zelm_e2e_hdfs_renew_")
    fails = []
    fake = kdc = None
    try:
        kdc = peers.Kdc(REALM, lifetime=200, clockskew=5)
        keytabs = {}
        for name in ("alice", "nn/localhost"):
            kdc.add_principal(name)
            keytabs[name] = os.path.join(work, name.replace("/", "_") + ".keytab")
            kdc.export_keytab(name, keytabs[name])
        kdc.admin('modprinc -maxlife "60 seconds" alice@' + REALM)

        src = os.path.join(work, "tree", "data")
        make_tree(src)
        want = harness.source_files(src)
        ports = os.path.join(work, "ports.json")
        fake = harness.Peer("fake_hdfs", [
            "/usr/bin/python3", FAKE, "--pb2", os.path.join(build, "hdfs_proto/py"),
            "--root", os.path.join(work, "tree"), "--ports-file", ports,
            "--keytab", keytabs["nn/localhost"], "--krb5-conf", kdc.krb5_conf,
            "--qop", "privacy", "--conn-life", "5", "--lifetime", "190"],
            os.path.join(work, "fake_hdfs.log"))
        with open(ports) as f:
            namenode = json.load(f)["namenodes"][0]
        with harness.Harness(build) as h:
            address = {"ProtocolType": "Hdfs", "AddressAccessConfig": {"Hdfs": {
                "BasePath": "/data", "AuthType": 2,
                "NameNodeURI": "hdfs://127.0.0.1:%d" % namenode,
                "KerberosConfig": {"ConfigFile": kdc.krb5_conf, "KeytabFile": keytabs["alice"],
                                   "UserPrincipal": "alice@" + REALM,
                                   "ServicePrincipal": "nn/localhost@" + REALM}}}}
            if os.environ.get("ZELM_E2E_KRB5_TRACE"):
                h.extra_env["KRB5_TRACE"] = os.environ["ZELM_E2E_KRB5_TRACE"]
            h.add_task_address(7, address, running_config={"BandwidthQuota": RATE})
            start = time.monotonic()
            # Two objects at a time: files are opened (NameNode calls) until the end.
            h.start_agent(enable_rate_limiter=True, work_pool_size=2)
            peers.check_finished(h, 7, TIMEOUT, len(want), 0, fails)
            took = time.monotonic() - start
            if took < 75:
                fails.append("the migration took %.0f s, not past the +75 s it must reach" % took)
            v = h.verify(src)
            if not v.ok or v.objects != len(want):
                fails.append("verification: " + v.summary())
            print("hdfs ticket renewal: %s in %.0f s" % (v.summary(), took))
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
