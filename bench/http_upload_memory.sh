#!/usr/bin/env bash
# Peak memory of the HTTP server engine taking one large file upload: a multipart form of one
# text field and one file (--size MiB, default 300), posted by curl to the control server's
# POST /form-field, whose handler reads only the text field (PostForm). Each transport (the
# poller, ioloom, and the standard one) takes it sent after "Expect: 100-continue" (as curl
# sends large bodies) and sent at once without it; every upload goes to a server of its own,
# whose peak resident size (VmHWM) is read once the answer is in. The form is read before the
# handler (the file spooled to a temporary file past 16 MiB), so the peak should stay near one
# upload or below; prints the peak against the upload's size and the upload's time, and
# "ratio" lines for scripts/bench.
#
#   bench/http_upload_memory.sh [--server build/tamber_control_server] [--size MIB]
#       [--server-cpus 0-3] [--limit 1.6]
#
# Exits 1 when a peak reaches --limit times the upload or the handler did not see the field.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=http_common.sh
. "${here}/http_common.sh"
server="${here}/../build/tamber_control_server"
size_mib=300
server_cpus=0-3
limit=1.6
while [ $# -gt 0 ]; do
  case "$1" in
    --server) server="$2"; shift 2 ;;
    --size) size_mib="$2"; shift 2 ;;
    --server-cpus) server_cpus="$2"; shift 2 ;;
    --limit) limit="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
for tool in taskset curl "$server"; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done
if ! taskset -c "$server_cpus" true 2>/dev/null; then
  server_cpus="0-$(( $(nproc) - 1 ))"
  echo "cores not available; using $server_cpus" >&2
fi

tmp="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill_child "$pid" || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

head -c "$((size_mib << 20))" /dev/urandom >"$tmp/upload.bin"
upload_bytes=$(stat -c %s "$tmp/upload.bin")
# The spooled file parts go to the server's own directory, removed with it.
mkdir -p "$tmp/spool"

failed=0
for transport in ioloom standard; do
  for expect in "100-continue" "none"; do
    port="$(free_port)"
    TMPDIR="$tmp/spool" taskset -c "$server_cpus" "$server" --network tcp --addr "127.0.0.1:$port" \
      --transport "$transport" --test-routes on --max-body "$((upload_bytes + (16 << 20)))" \
      >"$tmp/server.out" 2>"$tmp/server.err" &
    pid=$!
    wait_port "$port"
    expect_header="Expect: 100-continue"
    [ "$expect" = "none" ] && expect_header="Expect:"
    res="$(curl -s -o "$tmp/answer" -w '%{http_code} %{time_total}' -H "$expect_header" \
      -F "field=seen" -F "file=@$tmp/upload.bin" "http://127.0.0.1:$port/form-field?name=field")"
    read -r code seconds <<<"$res"
    peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
    kill_child "$pid" || true
    wait "$pid" 2>/dev/null || true
    pid=""
    answer="$(cat "$tmp/answer")"
    if [ "$code" != "200" ] || [ "$answer" != '"seen"' ]; then
      echo "$transport, Expect $expect: answer $code $answer" >&2
      failed=1
    fi
    ratio=$(awk -v p="$peak_kib" -v u="$upload_bytes" 'BEGIN { printf "%.2f", p * 1024 / u }')
    printf "%-8s Expect %-12s upload %d MiB  peak %7.1f MiB  %.2fx the upload  %.2f s\n" \
      "$transport" "$expect" "$size_mib" "$(awk -v p="$peak_kib" 'BEGIN { print p / 1024 }')" \
      "$ratio" "$seconds"
    echo "ratio upload_peak_${transport}_expect_${expect//-/_} $ratio"
    if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r >= l) }'; then
      echo "$transport, Expect $expect: peak ${ratio}x the upload, limit ${limit}x" >&2
      failed=1
    fi
  done
done
exit "$failed"
