#!/usr/bin/env bash
# User-space instructions per request of the HTTP server engine (the control server's GET
# /health) and of nginx (one worker, the same fixed `return 200 '"ok"'` location), each run
# under callgrind while wrk drives it over loopback TCP. Instruction counts do not depend on
# how busy the machine is, so this separates the work each server does per request from the
# timing noise of bench/http_vs_nginx.sh; kernel time (the larger share for both) is not seen.
# Only the steady state counts: after start-up and a warm-up run of wrk (--warmup seconds)
# the counters are zeroed, and they are dumped right after the measured run, before the
# server stops (start-up alone is some 40 million instructions of the engine's, which at the
# requests a run under callgrind serves would add hundreds per request).
#
#   bench/http_instructions.sh [--server build/tamber_control_server] [--duration SECONDS]
#       [--warmup SECONDS]
#
# Prints requests, instructions and instructions per request for both, and the ratio.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=http_common.sh
. "${here}/http_common.sh"
server="${here}/../build/tamber_control_server"
duration=10
warmup=2
while [ $# -gt 0 ]; do
  case "$1" in
    --server) server="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --warmup) warmup="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
for tool in valgrind callgrind_annotate callgrind_control wrk curl "$nginx_bin" "$server"; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done

tmp="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill_child "$pid" || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# measure NAME PORT STOP -- COMMAND...: runs COMMAND under callgrind, warms it up with wrk,
# zeroes the counters, drives it with wrk, dumps the counters, stops it with STOP (a
# function), and prints "NAME requests instructions per_request" for the measured run.
measure() {
  local name="$1" port="$2" stop="$3"
  shift 4
  valgrind --tool=callgrind --callgrind-out-file="$tmp/$name.cg" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  pid=$!
  wait_port "$port" 1500  # slow to start under valgrind
  wrk -t1 -c8 -d"${warmup}s" "http://127.0.0.1:${port}/health" >/dev/null
  callgrind_control -z "$pid" >/dev/null 2>&1
  local requests
  requests="$(wrk -t1 -c8 -d"${duration}s" "http://127.0.0.1:${port}/health" | awk '/requests in/ {print $1}')"
  callgrind_control -d "$pid" >/dev/null 2>&1
  "$stop" "$port"
  wait "$pid" || true
  pid=""
  # The dump made above (the one at the exit comes after it).
  local dump
  dump="$(ls "$tmp/$name.cg".* 2>/dev/null | sort -t. -k2 -n | head -1)"
  [ -n "$dump" ] || { echo "no dump of the counters for $name" >&2; exit 1; }
  local total
  total="$(callgrind_annotate "$dump" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')"
  if [ -z "$total" ] || [ -z "$requests" ] || [ "$requests" -eq 0 ]; then
    echo "no measurement for $name" >&2
    exit 1
  fi
  echo "$name $requests $total $((total / requests))"
}

stop_engine() { curl -s -X POST "http://127.0.0.1:$1/close" >/dev/null || true; }
stop_nginx() { kill_child "$pid" TERM || true; }

engine_port="$(free_port)"
engine="$(measure engine "$engine_port" stop_engine -- "$server" --network tcp --addr "127.0.0.1:${engine_port}")"

nginx_port="$(free_port)"
write_nginx_conf "$tmp/nginx" "$nginx_port"
nginx="$(measure nginx "$nginx_port" stop_nginx -- "$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" \
  -e "$tmp/nginx/logs/error.log")"

read -r _ er et ep <<<"$engine"
read -r _ nr nt np <<<"$nginx"
printf "engine %8d requests %12d instructions %6d per request\n" "$er" "$et" "$ep"
printf "nginx  %8d requests %12d instructions %6d per request\n" "$nr" "$nt" "$np"
awk -v a="$ep" -v b="$np" 'BEGIN { printf "ratio user-space instructions per request %.2f (engine / nginx)\n", a / b }'
