#!/usr/bin/env python3
"""Regenerates the key-value message records into a temporary directory and
fails when they differ from the committed lib/plindra/proto/*_gen.{h,cpp}."""

import difflib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROTO_DIR = os.path.join(ROOT, "lib", "plindra", "proto")
NAMES = ["api_gen.h", "api_gen.cpp", "proxy_gen.h", "proxy_gen.cpp"]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(HERE, "gen_plindra_proto.py"), "--out", tmp],
                       check=True, timeout=60)
        stale = []
        for name in NAMES:
            want = open(os.path.join(tmp, name)).read().splitlines()
            got = open(os.path.join(PROTO_DIR, name)).read().splitlines()
            if want != got:
                stale.append(name)
                sys.stdout.writelines(line + "\n" for line in list(
                    difflib.unified_diff(got, want, "committed/" + name, "generated/" + name, lineterm=""))[:40])
        if stale:
            print("stale generated files: %s (run tools/gen_plindra_proto.py)" % ", ".join(stale))
            return 1
    print("generated records are up to date")
    return 0


if __name__ == "__main__":
    sys.exit(main())
