#!/usr/bin/python3
"""Times python3-protobuf's parse of one message for the growth benchmark.

parse_time.py REF_DIR MESSAGE FILE REPEATS   prints the fastest of REPEATS parses of the
                                             bytes in FILE as proxy.proto's MESSAGE, in seconds
REF_DIR holds protoc's api_pb2.py and proxy_pb2.py.
"""

import sys
import time

sys.path.insert(0, sys.argv[1])

import proxy_pb2  # noqa: E402


def main():
    cls = getattr(proxy_pb2, sys.argv[2])
    with open(sys.argv[3], "rb") as f:
        data = f.read()
    best = None
    for _ in range(int(sys.argv[4])):
        start = time.perf_counter()
        m = cls()
        m.ParseFromString(data)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    print("%.9f" % best)


main()
