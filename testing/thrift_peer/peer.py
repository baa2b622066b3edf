#!/usr/bin/python3
"""The Python peer of the codec tests: Apache Thrift's Python library over the test IDL.

usage: peer.py GEN_DIR echo        hex records on stdin, each decoded and encoded again
       peer.py GEN_DIR gen SEED N  N random records, hex, one a line
       peer.py GEN_DIR check       lines "hexA hexB" on stdin; prints ok or mismatch per line
"""
import random
import sys

sys.path.insert(0, sys.argv[1])

from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.TSerialization import deserialize, serialize  # noqa: E402
from thrift_peer.ttypes import Batch, Entry, Kind, Leaf  # noqa: E402

FACTORY = TBinaryProtocol.TBinaryProtocolFactory()


def decode(hexed):
    return deserialize(Batch(), bytes.fromhex(hexed), FACTORY)


def encode(obj):
    return serialize(obj, FACTORY).hex()


def rand_i64(r):
    return r.choice([r.randint(-3, 3), -2**63, 2**63 - 1, r.randint(-2**63, 2**63 - 1)])


def rand_text(r):
    return "".join(r.choice(["a", "Z", "0", " ", "\"", "\\", "\u00e9", "\u20ac", "\U0001F642", "\n"])
                   for _ in range(r.randint(0, 12)))


def maybe(r, make):
    return make() if r.random() < 0.5 else None


def rand_leaf(r):
    return Leaf(Id=rand_i64(r), Name=maybe(r, lambda: rand_text(r)),
                Blob=maybe(r, lambda: bytes(r.randint(0, 255) for _ in range(r.randint(0, 8)))),
                Score=maybe(r, lambda: r.uniform(-1e6, 1e6)))


def rand_entry(r):
    return Entry(Id=rand_i64(r), Key=rand_text(r),
                 Size=maybe(r, lambda: r.randint(-2**31, 2**31 - 1)),
                 Flag=maybe(r, lambda: r.random() < 0.5),
                 Sort=maybe(r, lambda: r.choice([Kind.A, Kind.B, Kind.C])),
                 Tags=maybe(r, lambda: [rand_text(r) for _ in range(r.randint(0, 3))]),
                 Counts=maybe(r, lambda: {rand_text(r): rand_i64(r) for _ in range(r.randint(0, 3))}),
                 Detail=maybe(r, lambda: rand_leaf(r)),
                 Small=maybe(r, lambda: r.randint(-2**15, 2**15 - 1)),
                 Tiny=maybe(r, lambda: r.randint(-128, 127)))


def rand_batch(r):
    return Batch(Name=rand_text(r),
                 Entries=maybe(r, lambda: [rand_entry(r) for _ in range(r.randint(0, 4))]),
                 ById=maybe(r, lambda: {rand_i64(r): rand_leaf(r) for _ in range(r.randint(0, 3))}),
                 Ids=maybe(r, lambda: {r.randint(-2**31, 2**31 - 1) for _ in range(r.randint(0, 4))}),
                 Nested=maybe(r, lambda: {rand_i64(r): [rand_i64(r) for _ in range(r.randint(0, 3))]
                                          for _ in range(r.randint(0, 3))}),
                 Scores=maybe(r, lambda: [r.uniform(-1e300, 1e300) for _ in range(r.randint(0, 3))]),
                 Sorts=maybe(r, lambda: [r.choice([0, 1, 2]) for _ in range(r.randint(0, 3))]),
                 Bits=maybe(r, lambda: [r.random() < 0.5 for _ in range(r.randint(0, 5))]))


def main():
    mode = sys.argv[2]
    if mode == "echo":
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                print(encode(decode(line)))
            except Exception as e:  # a record we wrote that the peer cannot read
                print("ERR " + repr(e))
    elif mode == "gen":
        r = random.Random(int(sys.argv[3]))
        for _ in range(int(sys.argv[4])):
            print(encode(rand_batch(r)))
    elif mode == "check":
        for line in sys.stdin:
            parts = line.split()
            if len(parts) != 2:
                continue
            try:
                print("ok" if decode(parts[0]) == decode(parts[1]) else "mismatch")
            except Exception as e:
                print("ERR " + repr(e))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
