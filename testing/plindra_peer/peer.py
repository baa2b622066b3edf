#!/usr/bin/python3
"""The python3-protobuf peer of the key-value message tests.

peer.py REF_DIR generate N   prints N seeded random messages of every type of
                             api.proto and proxy.proto (unknown fields at every
                             level) as lines "full.name hex" ("-" for no bytes)
peer.py REF_DIR check        reads such lines and checks that each parses,
                             has its required fields and re-serialises to the
                             same bytes; exits 1 on the first mismatch
REF_DIR holds protoc's api_pb2.py and proxy_pb2.py.
"""

import random
import sys

sys.path.insert(0, sys.argv[1])

import api_pb2  # noqa: E402
import proxy_pb2  # noqa: E402
from google.protobuf import descriptor as D  # noqa: E402
from google.protobuf import message_factory  # noqa: E402


def all_types():
    out = []

    def walk(d):
        out.append(d)
        for n in d.nested_types:
            walk(n)

    for mod in (api_pb2, proxy_pb2):
        for d in mod.DESCRIPTOR.message_types_by_name.values():
            walk(d)
    return out


def message_class(d):
    return message_factory.MessageFactory().GetPrototype(d)


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


class Filler:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def u64(self):
        k = self.r.randint(0, 3)
        if k == 0:
            return self.r.randint(0, 200)
        if k == 1:
            return self.r.getrandbits(64)
        if k == 2:
            return (1 << 64) - 1 - self.r.randint(0, 3)
        return 1 << self.r.randint(0, 63)

    def value(self, f):
        t = f.type
        if t == D.FieldDescriptor.TYPE_UINT64:
            return self.u64()
        if t == D.FieldDescriptor.TYPE_UINT32:
            return self.u64() & 0xFFFFFFFF
        if t == D.FieldDescriptor.TYPE_INT32:
            v = self.u64() & 0xFFFFFFFF
            return v - (1 << 32) if v >= 1 << 31 else v
        if t == D.FieldDescriptor.TYPE_BOOL:
            return self.r.random() < 0.5
        if t == D.FieldDescriptor.TYPE_ENUM:
            return self.r.choice(f.enum_type.values).number
        if t == D.FieldDescriptor.TYPE_STRING:
            return "".join(chr(self.r.randint(0x20, 0x7E)) for _ in range(self.r.randint(0, 10)))
        if t == D.FieldDescriptor.TYPE_BYTES:
            return bytes(self.r.getrandbits(8) for _ in range(self.r.randint(0, 10)))
        raise SystemExit("unexpected field type %s" % f.full_name)

    def unknown(self, d):
        out = b""
        for _ in range(self.r.randint(0, 2)):
            num = self.r.choice([6, 7, 8, 9, 12, 15, 16, 31, 100, 2047])
            if num in d.fields_by_number:
                continue
            kind = self.r.randint(0, 3)
            if kind == 0:
                out += varint(num << 3) + varint(self.u64())
            elif kind == 1:
                out += varint(num << 3 | 5) + bytes(self.r.getrandbits(8) for _ in range(4))
            elif kind == 2:
                out += varint(num << 3 | 1) + bytes(self.r.getrandbits(8) for _ in range(8))
            else:
                body = bytes(self.r.getrandbits(8) for _ in range(self.r.randint(0, 6)))
                out += varint(num << 3 | 2) + varint(len(body)) + body
        return out

    def fill(self, m):
        d = m.DESCRIPTOR
        for f in d.fields:
            if f.label == D.FieldDescriptor.LABEL_REPEATED:
                for _ in range(self.r.randint(0, 3)):
                    if f.type == D.FieldDescriptor.TYPE_MESSAGE:
                        self.fill(getattr(m, f.name).add())
                    else:
                        getattr(m, f.name).append(self.value(f))
            elif f.label == D.FieldDescriptor.LABEL_REQUIRED or self.r.random() < 0.5:
                if f.type == D.FieldDescriptor.TYPE_MESSAGE:
                    self.fill(getattr(m, f.name))
                else:
                    setattr(m, f.name, self.value(f))
        m.MergeFromString(self.unknown(d))


def generate(n):
    for d in all_types():
        cls = message_class(d)
        for seed in range(n):
            m = cls()
            Filler(hash((d.full_name, seed)) & 0xFFFFFFFF).fill(m)
            b = m.SerializeToString()
            print(d.full_name, b.hex() if b else "-")


def check():
    types = {d.full_name: message_class(d) for d in all_types()}
    count = 0
    for line in sys.stdin:
        name, hexed = line.split()
        data = b"" if hexed == "-" else bytes.fromhex(hexed)
        m = types[name]()
        m.ParseFromString(data)
        if not m.IsInitialized():
            print("not initialized:", name, hexed)
            return 1
        if m.SerializeToString() != data:
            print("re-serialised differently:", name, hexed, m.SerializeToString().hex())
            return 1
        count += 1
    print("checked %d messages" % count)
    return 0 if count else 1


if __name__ == "__main__":
    if sys.argv[2] == "generate":
        generate(int(sys.argv[3]))
    else:
        sys.exit(check())
