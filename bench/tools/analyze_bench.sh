#!/usr/bin/env bash
# `zelm-agent analyze` against `du -s --apparent-size` over the same generated tree in the same
# run: ENTRIES entries (default 1,000,000: files of assorted apparent sizes in 1,000 directories
# over three levels), both tools timed twice after a warm-up walk, the faster run of each kept.
# Prints the ratio du time / analyze time (target at least 1.0).
#   bench/tools/analyze_bench.sh BUILD_DIR [ENTRIES]
set -euo pipefail
build=${1:?build directory}
entries=${2:-1000000}
agent="$build/zelm-agent"
tree=$(mktemp -d "${TMPDIR:-/tmp}/analyze_bench.XXXXXX")
trap 'rm -rf "$tree"' EXIT

/usr/bin/python3 - "$tree" "$entries" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
dirs = []
for a in range(10):
    for b in range(10):
        for c in range(10):
            d = os.path.join(root, "a%d" % a, "b%d" % b, "c%d" % c)
            os.makedirs(d)
            dirs.append(d)
for i in range(total - len(dirs) - 110):
    with open(os.path.join(dirs[i % len(dirs)], "f%d" % i), "wb") as f:
        f.truncate(rng.randrange(0, 1 << 20))  # apparent size only: nothing written
PY

best() {  # best of two runs of the command, in seconds
  local b=""
  for _ in 1 2; do
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null
    e=$(date +%s.%N)
    b=$(awk -v b="$b" -v t="$(awk -v s="$s" -v e="$e" 'BEGIN{print e-s}')" \
        'BEGIN{print (b=="" || t<b) ? t : b}')
  done
  echo "$b"
}

du -s --apparent-size "$tree" >/dev/null  # warm the entry caches once for both
ours=$(best "$agent" analyze --path "$tree" --depth 2)
theirs=$(best du -s --apparent-size "$tree")
echo "entries: $entries, analyze ${ours}s, du ${theirs}s"
awk -v o="$ours" -v t="$theirs" 'BEGIN{printf "analyze vs du -s --apparent-size ratio: %.2f (target >= 1.0)\n", t/o}'
