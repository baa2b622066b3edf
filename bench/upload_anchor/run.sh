#!/usr/bin/env bash
# Runs the upload anchor: starts a kov peer on loopback (the C++ kov sink by default, or the
# Python fake store in sink mode), uploads 10,000 small files (4 KiB) and one large file
# (1 GiB; 4 GiB with --full) with the plain parallel libcurl PUT loop, once as one PUT and
# once as a multipart upload whose parts the threads share, checks what the peer received,
# and prints the anchor's figures on lines containing "anchor".
#   bench/upload_anchor/run.sh [--full] [--peer sink|fake] [--threads N] [--build DIR]
#                              [--small-count N] [--large-mib N] [--part-mib N]
#                              [--transport standard|ioloom]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${ZELM_BUILD_DIR:-$ROOT/build}"
# shellcheck source=../../scripts/own-children
. "$ROOT/scripts/own-children"  # kill_child
PEER=sink
THREADS=16
SMALL_COUNT=10000
SMALL_SIZE=4096
LARGE_MIB=1024
PART_MIB=16
TRANSPORT=standard
BUCKET=bench

usage() { sed -n '2,9p' "$0" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --full) LARGE_MIB=4096; shift ;;
    --peer) PEER="${2:?}"; shift 2 ;;
    --threads) THREADS="${2:?}"; shift 2 ;;
    --build) BUILD="${2:?}"; shift 2 ;;
    --small-count) SMALL_COUNT="${2:?}"; shift 2 ;;
    --large-mib) LARGE_MIB="${2:?}"; shift 2 ;;
    --part-mib) PART_MIB="${2:?}"; shift 2 ;;
    --transport) TRANSPORT="${2:?}"; shift 2 ;;
    *) usage ;;
  esac
done
case "$PEER" in sink|fake) ;; *) usage ;; esac

LOOP="$BUILD/bench_curl_put_loop"
SINK="$BUILD/kov_sink"
for bin in "$LOOP" "$SINK"; do
  if [ ! -x "$bin" ]; then
    echo "run.sh: $bin is missing; build it with: ninja -C $BUILD kov_sink bench_curl_put_loop" >&2
    exit 1
  fi
done

WORK="$(mktemp -d /tmp/upload-anchor.XXXXXX)"
PEER_PID=""
cleanup() {
  if [ -n "$PEER_PID" ]; then kill_child "$PEER_PID" || true; wait "$PEER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The source files: small ones spread over 100 directories, one large one of random blocks.
/usr/bin/python3 - "$WORK" "$SMALL_COUNT" "$SMALL_SIZE" "$LARGE_MIB" <<'PY'
import os, sys
work, count, size, large_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for i in range(count):
    d = os.path.join(work, "small", "d%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
os.makedirs(os.path.join(work, "large"), exist_ok=True)
block = os.urandom(1 << 20)
with open(os.path.join(work, "large", "large.bin"), "wb") as f:
    for i in range(large_mib):
        f.write(block[i % 251:] + block[:i % 251])
PY
cat "$WORK/large/large.bin" > /dev/null  # read from the page cache, as the agent's runs will

if [ "$PEER" = sink ]; then
  "$SINK" --bucket "$BUCKET" --transport "$TRANSPORT" --max-lifetime 3600 \
    > "$WORK/peer.out" 2> "$WORK/peer.err" &
else
  /usr/bin/python3 "$ROOT/testing/fake_kov/fake_kov.py" --sink --anonymous --bucket "$BUCKET" \
    --max-lifetime 3600 --no-stdin-watch > "$WORK/peer.out" 2> "$WORK/peer.err" &
fi
PEER_PID=$!
PORT=""
for _ in $(seq 1 200); do
  PORT="$(awk '/^PORT /{print $2}' "$WORK/peer.out" 2>/dev/null || true)"
  [ -n "$PORT" ] && break
  sleep 0.05
done
if [ -z "$PORT" ]; then
  echo "run.sh: the $PEER peer did not start:" >&2
  cat "$WORK/peer.err" >&2
  exit 1
fi
ENDPOINT="http://127.0.0.1:$PORT"
echo "peer: $PEER on $ENDPOINT, threads: $THREADS"

"$LOOP" --endpoint "$ENDPOINT" --bucket "$BUCKET" --dir "$WORK/small" --prefix small/ \
  --threads "$THREADS" --label "small-files($SMALL_COUNT x $SMALL_SIZE B, peer=$PEER)"
"$LOOP" --endpoint "$ENDPOINT" --bucket "$BUCKET" --dir "$WORK/large" --prefix large/ \
  --threads "$THREADS" --label "large-file(${LARGE_MIB} MiB, one PUT, peer=$PEER)"
"$LOOP" --endpoint "$ENDPOINT" --bucket "$BUCKET" --dir "$WORK/large" --prefix large-multipart/ \
  --threads "$THREADS" --part-size $((PART_MIB << 20)) \
  --label "large-file(${LARGE_MIB} MiB, multipart ${PART_MIB} MiB parts, peer=$PEER)"

# The sink tells what it holds: every object's size and CRC-64 must be the source's.
if [ "$PEER" = sink ]; then
  curl -sf "$ENDPOINT/__admin/objects?bucket=$BUCKET" > "$WORK/objects.json"
  /usr/bin/python3 - "$WORK" "$WORK/objects.json" <<'PY'
import json, os, sys
import crcmod
crc64 = crcmod.mkCrcFun(0x142F0E1EBA9EA3693, initCrc=0, rev=True, xorOut=0xFFFFFFFFFFFFFFFF)
work, doc = sys.argv[1], json.load(open(sys.argv[2]))
held = {o["key"]: o for o in doc["objects"]}
want = {}
for sub, prefixes in (("small", ["small/"]), ("large", ["large/", "large-multipart/"])):
    root = os.path.join(work, sub)
    for d, _, files in os.walk(root):
        for f in files:
            path = os.path.join(d, f)
            with open(path, "rb") as fh:
                crc = 0
                for block in iter(lambda: fh.read(1 << 20), b""):
                    crc = crc64(block, crc)
            rel = os.path.relpath(path, root)
            for p in prefixes:
                want[p + rel] = (os.path.getsize(path), str(crc))
bad = [k for k, (size, crc) in want.items()
       if k not in held or held[k]["size"] != size or held[k]["crc64"] != crc]
print("peer holds: objects=%d bytes=%d, verified against the sources: %d, mismatched or missing: %d"
      % (len(held), sum(o["size"] for o in held.values()), len(want) - len(bad), len(bad)))
if bad or len(held) != len(want):
    sys.exit("run.sh: the sink does not hold the sources: %r" % bad[:5])
PY
fi
