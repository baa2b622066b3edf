#!/usr/bin/python3
"""E2E: HTTP sources that send no ETag, through the real agent.

Two servers of testing/http_source (no ETag) serve six files each at about 1 MiB/s, so that
every read takes more than a second; five go up in one request, one (3 MiB) streamed in parts.
  - The first stamps every answer's Last-Modified with the answer's own Date and its files do
    not change: the HEAD after a read shows a later Last-Modified, the same length and no tag.
    Every object must migrate whole.
  - The second has a writer at work: each file is written (its own bytes) as its GET begins,
    so the GET's Last-Modified is its Date, and rewritten in place with other bytes of the same
    length just after the next second begins, near the end of the body; the HEAD after the read
    then shows the rewrite's second as both its Last-Modified and its Date, as a stamping
    server's would. The body read is old bytes, then new. No object may be stored mixed: each
    ends failed with the reason, or stored with the file's whole current bytes.
  - Two more stamp every answer too, with a clock that is set 30 s back (the one) or on (the
    other) before each answer: the HEAD after a read, and the one a second later, show a
    Last-Modified that moved back or on by far with its Date. Every object must migrate whole.
Usage: test_http_no_etag.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
"""

import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import peers  # noqa: E402
from test_http_source_change import (MiB, SIZES, TIMEOUT, HttpSource, check_stamped,  # noqa: E402
                                     key_list, make_files)

# Past the end of the 1 MiB files but for their last 64 KiB: what follows the rewrite goes out
# within its second.
REWRITE_AFTER = MiB - (64 << 10)


def read_all(root, names):
    out = {}
    for rel in names:
        with open(os.path.join(root, rel), "rb") as f:
            out[rel] = f.read()
    return out


def check_rewritten(h, server, names, before, fails):
    state = h.wait_task_into(10, TIMEOUT, fails)
    if state is None:
        return
    objs = h.objects()
    now = read_all(server.root, names)
    failed = 0
    for rel in names:
        data = now[rel]
        if len(data) != len(before[rel]) or data == before[rel]:
            fails.append("rewritten source: %s was not rewritten at its length (the fake did not "
                         "act)" % rel)
        got = objs.get("rewritten/" + rel)
        if got is None:
            failed += 1
        elif got["size"] != len(data) or got["crc64"] != peers.crc64_data(data):
            fails.append("rewritten source: %s stored with %d bytes of no single version" %
                         (rel, got["size"]))
    c = peers.pack_counters(state)
    if c["FailedCount"] != failed or c["SucceedCount"] != len(names) - failed:
        fails.append("rewritten source: the service saw %d succeeded and %d failed, want %d and %d"
                     % (c["SucceedCount"], c["FailedCount"], len(names) - failed, failed))
    print("rewritten source: %d of %d failed, the others stored whole" % (failed, len(names)))
    reasons = {}  # failed key: its reason (the agent's log may hold a line more than once)
    for line in h.agent_log_tail(1000000).splitlines():
        if "upload failed, key:" in line and "source changed during the upload" in line:
            key = line.split("key:", 1)[1].split(",", 1)[0]
            if key.startswith("rewritten/"):  # not another source's object
                reasons[key] = line.split("err:", 1)[1]
    if len(reasons) != failed:
        fails.append("the agent log gives the reason of %d of the %d failed objects" %
                     (len(reasons), failed))
    if reasons:
        print("reason: " + min(reasons.values()))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    roots = [tempfile.mkdtemp(prefix="zelm_e2e_www_") for _ in range(4)]
    fails = []
    try:
        stamped_names = make_files(roots[0], 3)
        rewritten_names = make_files(roots[1], 4)
        back_names = make_files(roots[2], 5)
        on_names = make_files(roots[3], 6)
        before = read_all(roots[1], rewritten_names)
        with HttpSource(roots[0], "--stamp", "--no-etag") as stamped, \
                HttpSource(roots[1], "--no-etag", "--rewrite-after", str(REWRITE_AFTER),
                           "--same-length", "--moving-mtime") as rewritten, \
                HttpSource(roots[2], "--stamp", "--no-etag", "--clock-step", "-30") as back, \
                HttpSource(roots[3], "--stamp", "--no-etag", "--clock-step", "30") as on, \
                peers.KeyListStore() as lists, harness.Harness(build) as h:
            lists.put("keys/stamped.txt", key_list(stamped, stamped_names, "stamped/"))
            lists.put("keys/rewritten.txt", key_list(rewritten, rewritten_names, "rewritten/"))
            lists.put("keys/back.txt", key_list(back, back_names, "clock-back/"))
            lists.put("keys/on.txt", key_list(on, on_names, "clock-on/"))
            for task_id, name in ((9, "keys/stamped.txt"), (10, "keys/rewritten.txt"),
                                  (11, "keys/back.txt"), (12, "keys/on.txt")):
                h.add_task_address(task_id, lists.http_address([name]),
                                   machine={"prepare": True, "list": False})
            h.start_agent(http_stream_single_threshold=2 * MiB, buffer_chunk_size=MiB)
            check_stamped(h, stamped, stamped_names, fails, task_id=9)
            check_rewritten(h, rewritten, rewritten_names, before, fails)
            check_stamped(h, back, back_names, fails, task_id=11, prefix="clock-back/",
                          name="stamped source, clock set back")
            check_stamped(h, on, on_names, fails, task_id=12, prefix="clock-on/",
                          name="stamped source, clock set on")
            for server, label in ((stamped, "stamped"), (rewritten, "rewritten"),
                                  (back, "clock set back"), (on, "clock set on")):
                heads = sum(1 for line in server.requests() if line.startswith("HEAD "))
                print("%s source: %d HEADs for %d objects" % (label, heads, len(SIZES)))
                if heads > 2 * len(SIZES):
                    fails.append("the %s source saw %d HEADs: more than one check and one "
                                 "further HEAD an object" % (label, heads))
            left = h.sink_admin("GET", "/__admin/uploads")["uploads"]
            if left:
                fails.append("uploads left open: %s" % left)
            if fails:
                print(h.agent_log_tail())
    finally:
        for root in roots:
            shutil.rmtree(root, ignore_errors=True)
    print("http source without ETag: %d failures" % len(fails))
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
