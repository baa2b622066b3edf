#!/usr/bin/python3
"""E2E: HTTP sources whose answers differ while a body is read, through the real agent.

Two servers of testing/http_source serve six files each at about 1 MiB/s, so that every read
takes more than a second; five go up in one request, one (3 MiB) streamed in parts.
  - The first stamps every answer's Last-Modified with the answer's own Date, as servers that
    generate their answers do: the HEAD after a read shows a later Last-Modified for files that
    did not change (same length, same ETag). Every object must migrate whole.
  - The second rewrites each file in place once a quarter megabyte of its body went out: other
    bytes of another length, within the same second (the Last-Modified stays, the length and the
    ETag do not). The body read is half old, half new. No object may be stored mixed: each ends
    failed with the reason, or stored with the file's whole current bytes.
Usage: test_http_source_change.py [BUILD_DIR]   (default $ZELM_BUILD, else <repo>/build)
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

MiB = 1 << 20
SIZES = [MiB + 1000 * i for i in range(5)] + [3 * MiB + 17]
RATE = 1 * MiB
TIMEOUT = 60
SERVER = os.path.join(harness.REPO, "testing/http_source/http_source.py")


class HttpSource(peers._Dir):
    """testing/http_source serving root with the given mode flags."""

    def __init__(self, root, *flags):
        super().__init__("zelm_e2e_http_source_")
        self.root = root
        self.peer = harness.Peer("http source", [
            harness.PYTHON, SERVER, "--root", root, "--rate", str(RATE)] + list(flags),
            os.path.join(self.dir, "http_source.log"))
        self.port = self.peer.port

    def url(self, rel):
        return "http://127.0.0.1:%d/%s" % (self.port, rel)

    def requests(self):
        with open(os.path.join(self.dir, "http_source.log"), errors="replace") as f:
            return f.read().splitlines()


def make_files(root, seed):
    rng = random.Random(seed)
    names = []
    for i, size in enumerate(SIZES):
        rel = "f%d.bin" % i
        with open(os.path.join(root, rel), "wb") as f:
            f.write(rng.randbytes(size))
        names.append(rel)
    return names


def key_list(server, names, prefix):
    return "".join("%s,%s%s,%d\n" % (server.url(rel), prefix, rel,
                                     os.path.getsize(os.path.join(server.root, rel)))
                   for rel in names)


def check_stamped(h, server, names, fails, task_id=7, prefix="stamped/", name="stamped source"):
    state = peers.check_finished(h, task_id, TIMEOUT, len(names), 0, fails, name=name)
    if state is None:
        return
    print("%s: %d of %d succeeded" % (name, peers.pack_counters(state)["SucceedCount"], len(names)))
    objs = h.objects()
    for rel in names:
        with open(os.path.join(server.root, rel), "rb") as f:
            data = f.read()
        got = objs.get(prefix + rel)
        if got is None or got["size"] != len(data) or got["crc64"] != peers.crc64_data(data):
            fails.append("%s: %s stored as %s, want its %d bytes" % (name, rel, got, len(data)))


def check_rewritten(h, server, names, fails):
    state = h.wait_task_into(8, TIMEOUT, fails)
    if state is None:
        return
    objs = h.objects()
    failed = 0
    for rel in names:
        with open(os.path.join(server.root, rel), "rb") as f:
            data = f.read()
        if len(data) == SIZES[names.index(rel)]:
            fails.append("rewritten source: %s was never rewritten (the fake did not act)" % rel)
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
    if failed and "source changed during the upload" not in h.agent_log_tail(1000000):
        fails.append("the agent log does not give the reason of the failed objects")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    roots = [tempfile.mkdtemp(prefix="zelm_e2e_www_") for _ in range(2)]
    fails = []
    try:
        stamped_names = make_files(roots[0], 1)
        rewritten_names = make_files(roots[1], 2)
        with HttpSource(roots[0], "--stamp") as stamped, \
                HttpSource(roots[1], "--rewrite-after", str(MiB // 4)) as rewritten, \
                peers.KeyListStore() as lists, harness.Harness(build) as h:
            lists.put("keys/stamped.txt", key_list(stamped, stamped_names, "stamped/"))
            lists.put("keys/rewritten.txt", key_list(rewritten, rewritten_names, "rewritten/"))
            for task_id, name in ((7, "keys/stamped.txt"), (8, "keys/rewritten.txt")):
                h.add_task_address(task_id, lists.http_address([name]),
                                   machine={"prepare": True, "list": False})
            h.start_agent(http_stream_single_threshold=2 * MiB, buffer_chunk_size=MiB)
            check_stamped(h, stamped, stamped_names, fails)
            check_rewritten(h, rewritten, rewritten_names, fails)
            left = h.sink_admin("GET", "/__admin/uploads")["uploads"]
            if left:
                fails.append("uploads left open: %s" % left)
            heads = sum(1 for line in stamped.requests() if line.startswith("HEAD "))
            if heads < len(stamped_names):
                fails.append("the stamped source saw %d HEADs: the reads were never checked" %
                             heads)
            if fails:
                print(h.agent_log_tail())
    finally:
        for root in roots:
            shutil.rmtree(root, ignore_errors=True)
    print("http source change: %d failures" % len(fails))
    return harness.report(fails)


if __name__ == "__main__":
    sys.exit(main())
