#!/usr/bin/python3
"""E2E: an "Http" source: key-list files of URLs served by nginx, migrated by the real agent.

nginx serves a directory of 240 small files under nested directories and one 13 MiB file; two
key-list files in a kov bucket (the "Http" address's endpoint, bucket and keys) name them as
"url,key[,size[,crc64]]" lines: a third with the URL and the key only (the prepare action
finds the size with a HEAD), a third with the size, a third with size and CRC-64 (which the
upload checks against the store's answer); some keys carry percent escapes ("%2C" for a
comma). One more line names a served file with a CRC-64 that is not the file's: the upload's
check must report that object failed (it is listed in the failed pack), never done. The
service assigns Prepare and then the transfer of the packs it reported. Every other object
must land once under its key with the file's size and CRC-64, the service must see them all
succeeded and only the one failed, and nothing else may be stored; the large file goes up in
parts.
Usage: test_http_list.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import random
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

SMALL = 240
LARGE = "video/large.bin"
LARGE_SIZE = 13 << 20
TIMEOUT = 50
WRONG_CRC_KEY = "web/wrong-crc.html"


def make_files(root, seed=24):
    """Writes the served files; returns {relative path: bytes}."""
    rng = random.Random(seed)
    files = {}
    for i in range(SMALL):
        rel = "site/%s/%02d/page%04d.html" % (("en", "fr", "de")[i % 3], i % 10, i)
        files[rel] = rng.randbytes(rng.choice((0, 1, 500, 3000, 12000)))
    files[LARGE] = rng.randbytes(LARGE_SIZE)
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files


def key_lists(nginx, files):
    """Two key-list texts, the expected objects {key: (size, crc64)} and the paths listed
    without a size."""
    texts = ["", ""]
    expected = {}
    unsized = set()
    for n, rel in enumerate(sorted(files)):
        data = files[rel]
        crc = peers.crc64_data(data)
        if n % 17 == 3:  # an escaped comma in the key
            listed, key = "web/a%2Cb/" + rel, "web/a,b/" + rel
        else:
            listed = key = "web/" + rel
        fields = [nginx.url(rel), listed]
        if n % 3 >= 1:
            fields.append(str(len(data)))
        else:
            unsized.add("/" + rel)
        if n % 3 == 2:
            fields.append(str(crc))
        texts[n % 2] += ",".join(fields) + ("\r\n" if n % 5 == 0 else "\n")
        expected[key] = (len(data), crc)
    rel = sorted(files)[1]
    wrong = (peers.crc64_data(files[rel]) + 1) & 0xFFFFFFFFFFFFFFFF
    texts[0] += "%s,%s,%d,%d\n" % (nginx.url(rel), WRONG_CRC_KEY, len(files[rel]), wrong)
    return texts, expected, unsized


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    root = tempfile.mkdtemp(prefix="zelm_e2e_www_")
    fails = []
    try:
        files = make_files(root)
        with peers.Nginx(root) as nginx, peers.KeyListStore() as lists, \
                harness.Harness(build) as h:
            texts, expected, unsized = key_lists(nginx, files)
            names = ["keys/list-a.txt", "keys/list-b.txt"]
            for name, text in zip(names, texts):
                lists.put(name, text)
            h.add_task_address(7, lists.http_address(names),
                               machine={"prepare": True, "list": False})
            h.start_agent(http_stream_single_threshold=8 << 20, buffer_chunk_size=4 << 20)
            try:
                state = h.wait_task(7, TIMEOUT, expect_objects=len(expected))
            except harness.HarnessError as e:
                fails.append(str(e))
                state = None
            if state is not None:
                if state["status"] != "Finished" or not state["prepare_finished"]:
                    fails.append("task ended %s (prepare finished %s): %s" %
                                 (state["status"], state["prepare_finished"], state.get("failed")))
                counters = peers.pack_counters(state)
                if counters["SucceedCount"] != len(expected) or counters["FailedCount"] != 1:
                    fails.append("the service saw %d succeeded and %d failed, want %d and 1" %
                                 (counters["SucceedCount"], counters["FailedCount"], len(expected)))
            listed = peers.failed_keys(h, 7)
            if listed != {WRONG_CRC_KEY}:
                fails.append("the failed packs list %s, want only %s" % (sorted(listed),
                                                                         WRONG_CRC_KEY))
            v = peers.verify_expected(h, expected)
            # The object of the wrong line is stored (the store cannot know the listed CRC-64)
            # but reported failed.
            v.extra = [k for k in v.extra if k != WRONG_CRC_KEY]
            if not v.ok:
                fails.append("verification: " + v.summary())
            objs = h.objects()
            twice = [k for k, o in objs.items() if o["stores"] != 1 and k != WRONG_CRC_KEY]
            if twice:
                fails.append("%d objects stored more than once (first %s)" % (len(twice), twice[0]))
            etag = objs.get("web/" + LARGE, {}).get("etag", "")
            parts = etag.strip('"').rpartition("-")[2]
            if not parts.isdigit() or int(parts) < 2:
                fails.append("%s was not uploaded in parts (ETag %s)" % (LARGE, etag))
            heads = {line.split('"')[1].split()[1] for line in nginx.access_log()
                     if '"HEAD ' in line}
            if not unsized <= heads:
                fails.append("%d files listed without a size were never stat'ed with a HEAD" %
                             len(unsized - heads))
            print("http key list: %s, %.1f MiB" % (v.summary(), v.bytes / 1048576.0))
            if fails:
                print(h.agent_log_tail())
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
