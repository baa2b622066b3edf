#!/usr/bin/env bash
# Lists a generated tree of 1,000,000 files (1000 directories of 1000) with the engine into
# in-memory encoded packs, and compares the time with `find -type f | wc -l` on the same tree.
# Usage: bench/listing/list_bench.sh [build dir] [entries]
set -euo pipefail
BUILD=${1:-build}
N=${2:-1000000}
BIN=$BUILD/bench_listing
[ -x "$BIN" ] || ninja -C "$BUILD" bench_listing
ROOT=$(mktemp -d /tmp/list_bench_XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
DIRS=1000
PER=$(( N / DIRS ))
echo "generating $N files under $ROOT"
/usr/bin/python3 - "$ROOT" "$DIRS" "$PER" <<'PY'
import os, sys
root, dirs, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(dirs):
    p = os.path.join(root, "d%04d" % d)
    os.mkdir(p)
    for f in range(per):
        os.close(os.open(os.path.join(p, "f%05d" % f), os.O_CREAT | os.O_WRONLY, 0o644))
PY
find "$ROOT" -type f | wc -l >/dev/null   # warm the dentry cache for both runs
t0=$(date +%s.%N); COUNT=$(find "$ROOT" -type f | wc -l); t1=$(date +%s.%N)
FIND=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
echo "find: $COUNT files in $FIND s"
OUT=$("$BIN" "$ROOT" 2>/dev/null)
echo "engine: $OUT"
ENG=$(echo "$OUT" | sed -n 's/.* seconds \([0-9.]*\) .*/\1/p')
awk -v e="$ENG" -v f="$FIND" 'BEGIN { printf "ratio engine/find time: %.2f\n", e / f }'
