#!/usr/bin/python3
"""Decodes flat metrics messages (version 4) field by field with struct and prints them as JSON.

Written apart from the encoder, from the wire layout: a header (magic "2scirtem", version, body
offset and length, compress mode, compressed length, client and gateway timestamps, flags,
metric and series counts, tenant, header tags, SDK version) followed by metric blocks (length,
measurement count, type, name hash, time, name, fields) holding measurement records (series
hash, tags, field indices, values). Several messages may follow each other in one file.

    decode_flat_message.py FILE
"""
import json
import struct
import sys


class Reader:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("truncated at %d" % self.pos)
        (value,) = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return value

    def string(self):
        n = self.take("<i")
        if n < 0 or n > 255 or self.pos + n > len(self.data):
            raise ValueError("bad string length %d at %d" % (n, self.pos))
        s = self.data[self.pos:self.pos + n]
        self.pos += n
        return s.decode("latin-1")

    def strings(self):
        return [self.string() for _ in range(self.take("<i"))]

    def int32s(self):
        return [self.take("<i") for _ in range(self.take("<i"))]

    def doubles(self):
        out = []
        for _ in range(self.take("<i")):
            if self.take("<i") != 8:
                raise ValueError("double without its length 8")
            out.append(self.take("<d"))
        return out


def decode_block(r, end):
    start = r.pos
    block = {
        "length": r.take("<i"),
        "count": r.take("<i"),
        "type": r.take("<b"),
        "name_hash": r.take("<I"),
        "time": r.take("<q"),
        "name": r.string(),
    }
    block["fields"] = [[r.string(), r.take("<b")] for _ in range(r.take("<i"))]
    records = []
    for _ in range(block["count"]):
        records.append({
            "series_hash": r.take("<I"),
            "tags": r.strings(),
            "field_indices": r.int32s(),
            "values": r.doubles(),
        })
    block["records"] = records
    if r.pos - start != block["length"] or r.pos > end:
        raise ValueError("block length %d, read %d" % (block["length"], r.pos - start))
    return block


def decode_message(data, pos):
    r = Reader(data, pos)
    if data[pos:pos + 8] != b"2scirtem":
        raise ValueError("no magic at %d" % pos)
    r.pos += 8
    msg = {
        "version": r.take("<b"),
        "body_offset": r.take("<i"),
        "body_length": r.take("<i"),
        "compress_mode": r.take("<b"),
        "compressed_length": r.take("<i"),
        "client_timestamp": r.take("<q"),
        "gateway_timestamp": r.take("<q"),
        "flags": r.take("<i"),
        "metric_count": r.take("<i"),
        "series_count": r.take("<i"),
        "tenant": r.string(),
        "tags": r.strings(),
        "sdk_version": r.string(),
    }
    if r.pos - pos != msg["body_offset"]:
        raise ValueError("header ends at %d, body offset says %d" % (r.pos - pos, msg["body_offset"]))
    end = r.pos + msg["body_length"]
    blocks = []
    while r.pos < end:
        blocks.append(decode_block(r, end))
    msg["blocks"] = blocks
    if len(blocks) != msg["metric_count"]:
        raise ValueError("%d blocks, metric count %d" % (len(blocks), msg["metric_count"]))
    if sum(b["count"] for b in blocks) != msg["series_count"]:
        raise ValueError("series count does not match the records")
    return msg, end


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    messages, pos = [], 0
    while pos < len(data):
        msg, pos = decode_message(data, pos)
        messages.append(msg)
    json.dump(messages, sys.stdout, sort_keys=True)


if __name__ == "__main__":
    main()
