#!/usr/bin/python3
"""E2E: an "S3" and an "S3Directory" source (s3rver) migrated by the real agent into the kov sink.

s3rver holds 300 small objects under nested prefixes (a few with blanks, "+" and non-ASCII
letters in their keys, which travel URL-encoded in the listings) and one 13 MiB object that
the agent uploads in parts (multi_upload_threshold 8 MiB, parts of 4 MiB). Two tasks run at
once: task 7 lists the bucket flat ("S3") into bucket "dst", task 8 lists it one directory
level at a time ("S3Directory", delimiter "/") into bucket "dirs", both in listing pages of 40
keys. In both every object must land once under its key with the size and CRC-64 of the bytes
put into s3rver, the service must see all of them succeeded and none failed, and nothing else
may be stored.
s3rver leaves out of a delimited listing every common prefix that holds no object directly
(only deeper ones), so each such prefix gets a small "_index" object.
Usage: test_s3_source.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import random
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402

SMALL = 300
LARGE_KEY = "media/video/big one.bin"
LARGE_SIZE = 13 << 20
TIMEOUT = 35  # seconds per task (two tasks)
PAGE = 40  # listing page size: the flat listing takes several continued pages


def small_key(i):
    if i % 50 == 7:
        return "odd names/%03d a+b c\u00e9.txt" % i
    top = ("photos", "logs", "docs")[i % 3]
    return "%s/%d/%02d/obj%04d.dat" % (top, 2020 + i % 4, i % 12, i)


def make_objects(s3, bucket, seed=23):
    """Puts the objects into s3rver; returns {key: (size, crc64)}."""
    rng = random.Random(seed)
    expected = {}
    for i in range(SMALL):
        data = rng.randbytes(rng.choice((0, 1, 333, 2048, 9000)))
        key = small_key(i)
        s3.put(bucket, key, data)
        expected[key] = (len(data), peers.crc64_data(data))
    keys = list(expected) + [LARGE_KEY]
    dirs = {k[:i + 1] for k in keys for i in range(len(k)) if k[i] == "/"}
    direct = {k[:k.rindex("/") + 1] for k in keys if "/" in k}
    for d in sorted(dirs - direct):
        data = ("index of " + d).encode()
        s3.put(bucket, d + "_index", data)
        expected[d + "_index"] = (len(data), peers.crc64_data(data))
    data = rng.randbytes(LARGE_SIZE)
    s3.put(bucket, LARGE_KEY, data)
    expected[LARGE_KEY] = (len(data), peers.crc64_data(data))
    return expected


def check_task(h, task_id, bucket, expected, fails):
    name = "task %d (%s)" % (task_id, bucket)
    try:
        state = h.wait_task(task_id, TIMEOUT, expect_objects=len(expected), bucket=bucket)
    except harness.HarnessError as e:
        fails.append("%s: %s" % (name, e))
        state = None
    if state is not None:
        if state["status"] != "Finished":
            fails.append("%s ended %s: %s" % (name, state["status"], state.get("failed")))
        counters = peers.pack_counters(state)
        if counters["SucceedCount"] != len(expected) or counters["FailedCount"]:
            fails.append("%s: the service saw %d succeeded and %d failed, want %d and 0" %
                         (name, counters["SucceedCount"], counters["FailedCount"], len(expected)))
    v = peers.verify_expected(h, expected, bucket)
    if not v.ok:
        fails.append("%s: verification: %s" % (name, v.summary()))
    objs = h.objects(bucket)
    twice = [k for k, o in objs.items() if o["stores"] != 1]
    if twice:
        fails.append("%s: %d objects stored more than once (first %s)" %
                     (name, len(twice), twice[0]))
    etag = objs.get(LARGE_KEY, {}).get("etag", "")
    parts = etag.strip('"').rpartition("-")[2]
    if not parts.isdigit() or int(parts) < 2:
        fails.append("%s: %s was not uploaded in parts (ETag %s)" % (name, LARGE_KEY, etag))
    print("%s: %s, %.1f MiB" % (name, v.summary(), v.bytes / 1048576.0))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    fails = []
    with peers.S3rver(["src"]) as s3:
        expected = make_objects(s3, "src")
        with harness.Harness(build) as h:
            pages = {"ListConfig": {"ListMaxKeys": PAGE, "GenerateReport": False}}
            h.add_task_address(7, s3.address("src"), bucket="dst", task_config=pages)
            h.add_task_address(8, s3.address("src", directory=True), bucket="dirs",
                               task_config=pages)
            h.start_agent(multi_upload_threshold=8 << 20, multipart_upload_part_size=4 << 20)
            check_task(h, 7, "dst", expected, fails)
            check_task(h, 8, "dirs", expected, fails)
            if fails:
                print(h.agent_log_tail())
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
