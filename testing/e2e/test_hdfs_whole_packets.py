#!/usr/bin/python3
"""E2E: "Hdfs" sources whose DataNodes protect their traffic and wrap each 128 KiB packet whole,
as real DataNodes do, migrated by the real agent into the kov sink.

A real DataNode sends packets of io.file.buffer.size data bytes (131072 in common set-ups) and
wraps each one in a single SASL token, whatever receive buffer the client announced (64 KiB).
Two fake clusters run side by side: one whose DataNodes take only the integrity layer, one
whose DataNodes take only privacy, both with --packet-size 131072 --whole-packets. The agent's
Hadoop configuration allows "integrity,privacy". Tasks 7 and 8 must store every file once with
its size and CRC-64; each fake must have wrapped tokens past 64 KiB, and every DataNode
connection of each must have agreed on its layer.
Usage: test_hdfs_whole_packets.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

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

TIMEOUT = 90  # an upper bound for loaded machines; a normal run takes seconds
PACKET = 128 << 10
LAYERS = {"integrity": "qop auth-int cipher None", "privacy": "qop auth-conf cipher rc4"}


def make_tree(root, seed):
    rng = random.Random(seed)
    sizes = (0, 1, 65535, 65536 + 1, PACKET, PACKET + 1, 300000, (1 << 20) + 7)
    for i, size in enumerate(sizes * 2):
        d = os.path.join(root, "part%d" % (i % 3))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%02d.bin" % i), "wb") as f:
            f.write(rng.randbytes(size))
    # Several blocks of 1 MiB, uploaded in parts.
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.write(rng.randbytes((5 << 20) + 4321))


def write_hadoop_conf(conf):
    os.makedirs(conf)
    with open(os.path.join(conf, "hdfs-site.xml"), "w") as f:
        f.write("<configuration><property><name>dfs.data.transfer.protection</name>"
                "<value>integrity,privacy</value></property></configuration>")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else (os.environ.get("ZELM_BUILD") or os.path.join(REPO, "build"))
    work = tempfile.mkdtemp(prefix="zelm_e2e_hdfs_packets_")
    fails = []
    fakes = []
    try:
        conf = os.path.join(work, "hadoop")
        write_hadoop_conf(conf)
        runs = []  # (task id, level, source dir, fake log, namenode port)
        for task_id, level in ((7, "integrity"), (8, "privacy")):
            tree = os.path.join(work, level)
            src = os.path.join(tree, "data")
            make_tree(src, task_id)
            fake_log = os.path.join(work, level + ".fake_hdfs.log")
            fake, namenodes = peers.start_fake_hdfs(
                build, tree, os.path.join(work, level + ".ports.json"), fake_log,
                ["--block-size", str(1 << 20), "--data-protection", level, "--packet-size", str(PACKET),
                 "--whole-packets", "--lifetime", str(TIMEOUT + 30)], name="fake_hdfs_" + level)
            fakes.append(fake)
            runs.append((task_id, level, src, fake_log, namenodes[0]))
        with harness.Harness(build) as h:
            for task_id, level, _, _, namenode in runs:
                h.add_task_address(task_id, peers.hdfs_address(namenode), bucket="dst-" + level)
            h.start_agent(hadoop_conf_dir=conf, multi_upload_threshold=4 << 20,
                          multipart_upload_part_size=2 << 20)
            for task_id, level, src, fake_log, _ in runs:
                bucket = "dst-" + level
                want = len(harness.source_files(src))
                state = h.wait_task(task_id, TIMEOUT)
                if state["status"] != "Finished":
                    fails.append("%s: task %d ended %s: %s" % (level, task_id, state["status"], state.get("failed")))
                failed = sum(c["FailedCount"] for c in state["finished"].values())
                if failed:
                    fails.append("%s: the service saw %d objects failed" % (level, failed))
                v = h.verify(src, bucket=bucket)
                if not v.ok or v.objects != want:
                    fails.append("%s: verification: %s" % (level, v.summary()))
                peers.check_stored_once(h, fails, bucket=bucket, name=level)
                with open(fake_log, errors="replace") as f:
                    log = f.read()
                layers = log.count("datanode sasl done, " + LAYERS[level])
                if layers == 0:
                    fails.append("%s: no DataNode connection agreed on the layer" % level)
                if "past the client's maxbuf" not in log:
                    fails.append("%s: the DataNodes sent no token past 64 KiB (the test does not "
                                 "show what it should)" % level)
                for bad in ("datanode sasl refused", "without the sasl handshake"):
                    if bad in log:
                        fails.append("%s: the fake's log holds %r" % (level, bad))
                print("hdfs source, %s, whole %d KiB packets: %s, %.1f MiB, %d protected connections" %
                      (level, PACKET >> 10, v.summary(), v.bytes / 1048576.0, layers))
            if fails:
                print(h.agent_log_tail())
                agent_log = os.path.join(h.home, "logs", "zelm-agent.log")
                why = []
                if os.path.isfile(agent_log):
                    with open(agent_log, errors="replace") as f:
                        why = [line for line in f if "wrapped token" in line]
                if why:
                    print("first token failure: " + why[0].strip())
    except (harness.HarnessError, RuntimeError, OSError) as e:
        fails.append(str(e))
    finally:
        for fake in fakes:
            fake.stop()
        shutil.rmtree(work, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
