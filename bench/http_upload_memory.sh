#!/usr/bin/env bash
# Peak memory of the HTTP server engine taking large bodies, each sent to a server of its own
# whose peak resident size (VmHWM) is read once the answer is in:
# - a file upload: a multipart form of one text field and one file (--size MiB, default 300),
#   posted by curl to the control server's POST /form-field, whose handler reads only the text
#   field (PostForm). Each transport (the poller, ioloom, and the standard one) takes it sent
#   after "Expect: 100-continue" (as curl sends large bodies) and sent at once without it. The
#   form is read before the handler (the file spooled to a temporary file past 16 MiB), so the
#   peak should stay near one upload or below (--limit times the upload).
# - the same upload with pre-parsing off ("lazy"): the body is read whole, and the form from it
#   when the handler asks (the file spooled as well): at most --lazy-limit times the upload.
#   Read by a thread as it arrives, the body is held about once; the standard transport sent
#   the body at once (no 100-continue) holds it whole in its gate before a thread copies it
#   out, in nodes that go back to the system as they are copied: about once as well.
# - an urlencoded body of the same size, read whole, whose handler (POST /body-length) reads
#   it with BodyE alone, or extends it with AppendBody first: the append costs at most one
#   copy of the body more (--append-limit times the upload, over the BodyE peak).
# Prints each peak against the body's size and the time taken, and "ratio" lines for
# scripts/bench.
#
#   bench/http_upload_memory.sh [--server build/tamber_control_server] [--size MIB]
#       [--server-cpus 0-3] [--limit 1.6] [--lazy-limit 2.0] [--append-limit 1.1]
#
# Exits 1 when a peak passes its limit or a handler did not see the field or the whole body.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=http_common.sh
. "${here}/http_common.sh"
server="${here}/../build/tamber_control_server"
size_mib=300
server_cpus=0-3
limit=1.6
lazy_limit=2.0
append_limit=1.1
while [ $# -gt 0 ]; do
  case "$1" in
    --server) server="$2"; shift 2 ;;
    --size) size_mib="$2"; shift 2 ;;
    --server-cpus) server_cpus="$2"; shift 2 ;;
    --limit) limit="$2"; shift 2 ;;
    --lazy-limit) lazy_limit="$2"; shift 2 ;;
    --append-limit) append_limit="$2"; shift 2 ;;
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

{ printf 'field='; head -c "$((size_mib << 20))" /dev/zero | tr '\0' 'v'; } >"$tmp/form.txt"
form_bytes=$(stat -c %s "$tmp/form.txt")

# measure TRANSPORT PRE_PARSE PATH CURL_ARGS...: starts a server, sends one request to PATH with
# curl, and sets code, answer, seconds and peak_kib.
measure() {
  local transport="$1" pre_parse="$2" path="$3" port res
  shift 3
  port="$(free_port)"
  TMPDIR="$tmp/spool" taskset -c "$server_cpus" "$server" --network tcp --addr "127.0.0.1:$port" \
    --transport "$transport" --test-routes on --pre-parse "$pre_parse" \
    --max-body "$((upload_bytes + (16 << 20)))" >"$tmp/server.out" 2>"$tmp/server.err" &
  pid=$!
  wait_port "$port"
  res="$(curl -s -o "$tmp/answer" -w '%{http_code} %{time_total}' "$@" "http://127.0.0.1:$port$path")"
  read -r code seconds <<<"$res"
  peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  kill_child "$pid" || true
  wait "$pid" 2>/dev/null || true
  pid=""
  answer="$(cat "$tmp/answer")"
}

# report NAME BYTES: prints the last measure's peak against BYTES; sets ratio.
report() {
  ratio=$(awk -v p="$peak_kib" -v u="$2" 'BEGIN { printf "%.2f", p * 1024 / u }')
  printf "%-44s %d MiB  peak %7.1f MiB  %.2fx the body  %.2f s\n" "$1" "$size_mib" \
    "$(awk -v p="$peak_kib" 'BEGIN { print p / 1024 }')" "$ratio" "$seconds"
}

# over LIMIT NAME: fails the run when ratio reaches LIMIT.
over() {
  if awk -v r="$ratio" -v l="$1" 'BEGIN { exit !(r >= l) }'; then
    echo "$2: peak ${ratio}x the body, limit ${1}x" >&2
    failed=1
  fi
}

# expect_answer NAME WANT: fails the run unless the last answer is 200 WANT.
expect_answer() {
  if [ "$code" != "200" ] || [ "$answer" != "$2" ]; then
    echo "$1: answer $code $(head -c 200 "$tmp/answer")" >&2
    failed=1
  fi
}

failed=0
for transport in ioloom standard; do
  for pre_parse in on off; do
    for expect in "100-continue" "none"; do
      expect_header="Expect: 100-continue"
      [ "$expect" = "none" ] && expect_header="Expect:"
      name="$transport Expect $expect"
      key="${transport}_expect_${expect//-/_}"
      [ "$pre_parse" = "off" ] && name="$name, lazy" && key="lazy_$key"
      measure "$transport" "$pre_parse" "/form-field?name=field" -H "$expect_header" \
        -F "field=seen" -F "file=@$tmp/upload.bin"
      expect_answer "$name" '"seen"'
      report "upload, $name" "$upload_bytes"
      echo "ratio upload_peak_${key} $ratio"
      if [ "$pre_parse" = "on" ]; then over "$limit" "$name"; else over "$lazy_limit" "$name"; fi
    done
  done
  # An urlencoded body read whole, then extended: the append's cost is its peak over BodyE's.
  urlencoded=(-H "Content-Type: application/x-www-form-urlencoded" -H "Expect:" --data-binary "@$tmp/form.txt")
  measure "$transport" on "/body-length" "${urlencoded[@]}"
  expect_answer "$transport BodyE" "\"$form_bytes\""
  report "urlencoded, $transport, BodyE" "$form_bytes"
  body_kib=$peak_kib
  measure "$transport" on "/body-length?append=%26x%3D1" "${urlencoded[@]}"
  expect_answer "$transport AppendBody" "\"$((form_bytes + 4))\""
  report "urlencoded, $transport, AppendBody" "$form_bytes"
  echo "ratio append_peak_${transport} $ratio"
  peak_kib=$((peak_kib - body_kib))
  report "urlencoded, $transport, AppendBody over BodyE" "$form_bytes"
  echo "ratio append_over_bodye_${transport} $ratio"
  over "$append_limit" "$transport AppendBody over BodyE"
done
exit "$failed"
