#!/usr/bin/python3
"""E2E: a pack saved by a migration, turned into a key list by `zelm-agent unpack`, migrates again.

Task 7 lists and transfers a local tree whose names need escaping (blanks, '%', non-ASCII).
Each file pack it saved in the checkpoint bucket is read back as the store holds it and given
to `zelm-agent unpack --input-format yaml`; the inventories go back into the checkpoint bucket
as the key-list files of task 9, a prepare task over the same tree into another bucket. Every
key of the packs must come out of unpack once, and task 9 must store every file with its size
and CRC-64 and end "Finished" with nothing failed (its directory keys go to folder packs, which
only a listing would descend).
Usage: test_unpack_roundtrip.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import json
import os
import random
import subprocess
import sys
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

TIMEOUT = 50
NAMES = ["plain.txt", "with blank.bin", "50%/off.dat", "ü/naïve ünïcode.txt", "deep/a/b/c/leaf",
         "comma,name.csv"] + ["many/f%03d" % i for i in range(40)]


def file_packs(h, task_id):
    """The raw bytes of every file pack the task saved, as the checkpoint store holds them."""
    base = "http://127.0.0.1:%d" % h.ckpt.port
    with urllib.request.urlopen(base + "/__admin/journal", timeout=10) as r:
        entries = json.loads(r.read())["entries"]
    prefix = "task%d/file" % task_id
    names = sorted({e["key"] for e in entries if e.get("method") == "PUT" and
                    e.get("bucket") == harness.CKPT_BUCKET and e.get("key", "").startswith(prefix)})
    packs = []
    for name in names:
        url = "%s/__admin/object?bucket=%s&key=%s" % (base, harness.CKPT_BUCKET,
                                                      urllib.parse.quote(name, safe=""))
        with urllib.request.urlopen(url, timeout=10) as r:
            packs.append((name, r.read()))
    return packs


def scenario(h, work, fails):
    src = os.path.join(work, "src")
    rng = random.Random(47)
    expected = {}
    for rel in NAMES:
        path = os.path.join(src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = rng.randbytes(rng.choice((0, 10, 3000, 70000)))
        with open(path, "wb") as f:
            f.write(data)
        expected[rel] = (len(data), peers.crc64_data(data))
    # The packs list the directories too, as "dir/" keys.
    dirs = {os.path.relpath(d, src) + "/" for d, _, _ in os.walk(src) if d != src}
    keys_wanted = sorted(list(expected) + list(dirs))
    h.add_task(src, task_id=7)
    h.start_agent()
    peers.check_finished(h, 7, TIMEOUT, len(keys_wanted), 0, fails)
    packs = file_packs(h, 7)
    if not packs:
        fails.append("task 7 saved no file pack")
    lists, unpacked = [], []
    for i, (name, body) in enumerate(packs):
        pack_path = os.path.join(work, "pack%d.json" % i)
        out_path = os.path.join(work, "keys%d.txt" % i)
        with open(pack_path, "wb") as f:
            f.write(body)
        r = subprocess.run([h.agent_bin, "unpack", "--input", pack_path, "--output",
                            out_path, "--input-format", "yaml"],
                           capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            fails.append("unpack of %s ended %d: %s" % (name, r.returncode, r.stderr))
            continue
        with open(out_path) as f:
            keys = f.read().splitlines()
        if "total objects: %d" % len(keys) not in r.stdout:
            fails.append("unpack of %s: %r does not count %d keys" % (name, r.stdout,
                                                                       len(keys)))
        unpacked += [urllib.parse.unquote(k) for k in keys]
        list_key = "keys/pack%d.txt" % i
        h.put_checkpoint_object(list_key, "\n".join(keys) + "\n")
        lists.append(list_key)
    if sorted(unpacked) != keys_wanted:
        fails.append("the inventories hold %d keys, the tree %d entries: %s" % (
            len(unpacked), len(keys_wanted), sorted(set(unpacked) ^ set(keys_wanted))[:5]))
    h.add_task(src, task_id=9, bucket="dst9", machine={"prepare": True, "list": False},
               task_config={"ListConfig": {"GenerateReport": False,
                                           "ListIncludeFileKeys": lists}})
    peers.check_finished(h, 9, TIMEOUT, len(expected), 0, fails, bucket="dst9")
    v = peers.verify_expected(h, expected, bucket="dst9")
    v.extra = [k for k in v.extra if k not in dirs]
    if not v.ok:
        fails.append("task 9: verification: %s" % v.summary())


def main():
    return harness.run_scenario(scenario, prefix="zelm_e2e_unpack_",
                                build_dir=sys.argv[1] if len(sys.argv) > 1 else None)


if __name__ == "__main__":
    sys.exit(main())
