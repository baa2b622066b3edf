#!/usr/bin/env bash
# The upload benchmark of the transfer path: 10,000 small files (4 KiB) and one large file
# (4 GiB; --large-mib to change) uploaded into the kov sink (testing/kov_sink) by the plain
# parallel libcurl PUT loop (bench/upload_anchor) and by the agent's transfer path
# (bench_transfer), the same bytes to the same server with the same number of concurrent
# uploads; prints both lines per case and "ratio ... = agent / anchor".
#   bench/transfer/run.sh [--threads N] [--build DIR] [--small-count N] [--large-mib N] [--part-mib N]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${ZELM_BUILD_DIR:-$ROOT/build}"
# shellcheck source=../../scripts/own-children
. "$ROOT/scripts/own-children"  # kill_child
THREADS=16
SMALL_COUNT=10000
SMALL_SIZE=4096
LARGE_MIB=4096
PART_MIB=16
BUCKET=bench

usage() { sed -n '2,7p' "$0" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --threads) THREADS="${2:?}"; shift 2 ;;
    --build) BUILD="${2:?}"; shift 2 ;;
    --small-count) SMALL_COUNT="${2:?}"; shift 2 ;;
    --large-mib) LARGE_MIB="${2:?}"; shift 2 ;;
    --part-mib) PART_MIB="${2:?}"; shift 2 ;;
    *) usage ;;
  esac
done
for bin in bench_curl_put_loop kov_sink bench_transfer; do
  if [ ! -x "$BUILD/$bin" ]; then
    echo "run.sh: $BUILD/$bin is missing; build it with: ninja -C $BUILD kov_sink bench_curl_put_loop bench_transfer" >&2
    exit 1
  fi
done

WORK="$(mktemp -d /tmp/transfer-bench.XXXXXX)"
PEER_PID=""
cleanup() {
  if [ -n "$PEER_PID" ]; then kill_child "$PEER_PID" || true; wait "$PEER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The sources of the anchor's run.sh: small files over 100 directories, one large file.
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
cat "$WORK/large/large.bin" > /dev/null

"$BUILD/kov_sink" --bucket "$BUCKET" --max-lifetime 3600 > "$WORK/peer.out" 2> "$WORK/peer.err" &
PEER_PID=$!
PORT=""
for _ in $(seq 1 200); do
  PORT="$(awk '/^PORT /{print $2}' "$WORK/peer.out" 2>/dev/null || true)"
  [ -n "$PORT" ] && break
  sleep 0.05
done
[ -n "$PORT" ] || { echo "run.sh: the kov sink did not start" >&2; cat "$WORK/peer.err" >&2; exit 1; }
EP="http://127.0.0.1:$PORT"
PART=$((PART_MIB << 20))

run() { "$@" | tee -a "$WORK/lines"; }
run "$BUILD/bench_curl_put_loop" --endpoint "$EP" --bucket "$BUCKET" --dir "$WORK/small" --prefix small/ \
  --threads "$THREADS" --label small
run "$BUILD/bench_curl_put_loop" --endpoint "$EP" --bucket "$BUCKET" --dir "$WORK/large" --prefix large/ \
  --threads "$THREADS" --part-size "$PART" --label large
curl -sf -X POST "$EP/__admin/reset" > /dev/null
run "$BUILD/bench_transfer" --endpoint "$EP" --bucket "$BUCKET" --dir "$WORK/small" --prefix small/ \
  --threads "$THREADS" --part-size "$PART" --label small
run "$BUILD/bench_transfer" --endpoint "$EP" --bucket "$BUCKET" --dir "$WORK/large" --prefix large/ \
  --threads "$THREADS" --part-size "$PART" --label large

# What the agent wrote: every object's size and CRC-64 must be its source's.
curl -sf "$EP/__admin/objects?bucket=$BUCKET" > "$WORK/objects.json"
/usr/bin/python3 - "$WORK" "$WORK/objects.json" <<'PY'
import json, os, sys
import crcmod
crc64 = crcmod.mkCrcFun(0x142F0E1EBA9EA3693, initCrc=0, rev=True, xorOut=0xFFFFFFFFFFFFFFFF)
work, doc = sys.argv[1], json.load(open(sys.argv[2]))
held = {o["key"]: o for o in doc["objects"]}
bad = 0
for sub in ("small", "large"):
    root = os.path.join(work, sub)
    for d, _, files in os.walk(root):
        for f in files:
            path = os.path.join(d, f)
            crc = 0
            with open(path, "rb") as fh:
                for block in iter(lambda: fh.read(1 << 20), b""):
                    crc = crc64(block, crc)
            o = held.get(sub + "/" + os.path.relpath(path, root))
            if o is None or o["size"] != os.path.getsize(path) or o["crc64"] != str(crc):
                bad += 1
print("agent objects verified against the sources, mismatched or missing: %d" % bad)
sys.exit(1 if bad else 0)
PY

# The ratios, agent / anchor.
awk '
  function field(line, name,   i, n, kv) { n = split(line, kv, " "); for (i = 1; i <= n; i++) if (index(kv[i], name "=") == 1) return substr(kv[i], length(name) + 2); return 0 }
  /^anchor small:/ { aso = field($0, "objects/s"); asr = field($0, "peak_rss_MiB") }
  /^anchor large:/ { alg = field($0, "GB/s"); alr = field($0, "peak_rss_MiB") }
  /^agent small:/  { gso = field($0, "objects/s"); gsr = field($0, "peak_rss_MiB") }
  /^agent large:/  { glg = field($0, "GB/s"); glr = field($0, "peak_rss_MiB") }
  END {
    printf "ratio small-files objects/s = %.3f (agent %s, anchor %s; peak RSS MiB agent %s, anchor %s)\n", gso / aso, gso, aso, gsr, asr
    printf "ratio large-file GB/s = %.3f (agent %s, anchor %s; peak RSS MiB agent %s, anchor %s)\n", glg / alg, glg, alg, glr, alr
  }' "$WORK/lines"
