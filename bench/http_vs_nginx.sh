#!/usr/bin/env bash
# Side-by-side load comparison of the HTTP server engine (the control server
# on loopback TCP) and nginx (one worker, a fixed `return 200 '"ok"'`
# location), both pinned to the same cores, wrk pinned to other cores. Each round
# pins both servers to one and the same core of --server-cpus (the next core each round):
# two cores of a shared host can differ in speed for minutes, and a server left to the
# scheduler may sit on the faster one for a whole run. wrk
# runs at 16, 64 and 256 connections, alternating the two servers (which one
# goes first alternates from round to round), three rounds (--rounds); then the medians
# and the ratios (engine / nginx) are printed: requests per second, p99 latency
# and requests per server CPU-second. The machine's speed drifts, so a second
# figure compares each round's back-to-back pair: the median of the rounds'
# own req/cpu-s ratios.
#
#   bench/http_vs_nginx.sh [--server build/tamber_control_server] [--smoke]
#       [--duration SECONDS] [--rounds N] [--server-cpus 0-1] [--wrk-cpus 4-7]
#       [--transport standard|ioloom]
#
# --smoke: one round at 16 and 64 connections, 1 s each (a few seconds in all).
# The poller transport serves whole requests, handlers included, on its poller thread (a
# handler that runs past the poller's inline budget hands the poller to a standby thread).
# TAMBER_IOLOOM_INLINE=1 keeps handlers on the poller however long they run; =0 gives every
# connection a handler task. The setting is passed through to the engine, so the modes can be
# compared.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=http_common.sh
. "${here}/http_common.sh"
server="${here}/../build/tamber_control_server"
duration=10
rounds=3
conns=(16 64 256)
server_cpus=0-1
wrk_cpus=4-7
transport=()
while [ $# -gt 0 ]; do
  case "$1" in
    --server) server="$2"; shift 2 ;;
    --smoke) duration=1; rounds=1; conns=(16 64); shift ;;
    --duration) duration="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --server-cpus) server_cpus="$2"; shift 2 ;;
    --wrk-cpus) wrk_cpus="$2"; shift 2 ;;
    --transport) transport=(--transport "$2"); shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
for tool in wrk taskset "$nginx_bin" "$server"; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done

# On a host without the requested cores both sides share every core.
if ! taskset -c "$server_cpus" true 2>/dev/null || ! taskset -c "$wrk_cpus" true 2>/dev/null; then
  all="0-$(( $(nproc) - 1 ))"
  echo "cores $server_cpus / $wrk_cpus not available; using $all for both" >&2
  server_cpus="$all"
  wrk_cpus="$all"
fi

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill_child "$p" || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# ---- the two servers ----
engine_port="$(free_port)"
taskset -c "$server_cpus" "$server" --network tcp --addr "127.0.0.1:${engine_port}" ${transport[@]+"${transport[@]}"} \
  >"$tmp/engine.out" 2>"$tmp/engine.err" &
engine_pid=$!
pids+=("$engine_pid")

nginx_port="$(free_port)"
write_nginx_conf "$tmp/nginx" "$nginx_port"
taskset -c "$server_cpus" "$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" \
  -e "$tmp/nginx/logs/error.log" >"$tmp/nginx.out" 2>&1 &
nginx_pid=$!
pids+=("$nginx_pid")

wait_port "$engine_port"
wait_port "$nginx_port"
echo "engine reply: $(curl -s "http://127.0.0.1:${engine_port}/health")  nginx reply: $(curl -s "http://127.0.0.1:${nginx_port}/health")"

clk="$(getconf CLK_TCK)"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# One wrk run: prints "req_per_s p99_ms req_per_cpu_s".
measure() {
  local pid="$1" port="$2" c="$3"
  local t0 t1 out rps p99 cpu
  t0="$(cpu_ticks "$pid")"
  out="$(taskset -c "$wrk_cpus" wrk -t4 -c"$c" -d"${duration}s" --latency \
    "http://127.0.0.1:${port}/health")"
  t1="$(cpu_ticks "$pid")"
  if echo "$out" | grep -q "Non-2xx"; then echo "non-2xx replies from port $port" >&2; exit 1; fi
  rps="$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')"
  p99="$(echo "$out" | awk '$1 == "99%" {v=$2; u=v; sub(/[a-z]+$/, "", v); sub(/^[0-9.]+/, "", u);
          f = (u == "us") ? 0.001 : (u == "ms") ? 1 : (u == "s") ? 1000 : 1; printf "%.3f", v * f}')"
  total="$(echo "$out" | awk '/requests in/ {print $1}')"
  cpu="$(awk -v d="$((t1 - t0))" -v clk="$clk" -v n="$total" 'BEGIN { s = d / clk; if (s <= 0) s = 1 / clk; printf "%.0f", n / s }')"
  echo "$rps $p99 $cpu"
}

# The cores of --server-cpus one by one ("0-1,4" gives 0 1 4).
server_cores=()
IFS=, read -r -a cpu_parts <<<"$server_cpus"
for part in "${cpu_parts[@]}"; do
  if [[ "$part" == *-* ]]; then
    for ((k = ${part%-*}; k <= ${part#*-}; k++)); do server_cores+=("$k"); done
  else
    server_cores+=("$part")
  fi
done
# Every thread of both servers (nginx's master and worker) onto one core. A server that exited
# ends the run: its pid may be another program's by now, which is not to be pinned.
pin_servers() {
  local core="$1" p
  kill_child "$engine_pid" 0 || { echo "the engine server exited" >&2; exit 1; }
  kill_child "$nginx_pid" 0 || { echo "nginx exited" >&2; exit 1; }
  for p in "$engine_pid" "$nginx_pid" $(pgrep -P "$nginx_pid" || true); do
    taskset -a -p -c "$core" "$p" >/dev/null
  done
}

declare -A res
for round in $(seq 1 "$rounds"); do
  pin_servers "${server_cores[$(( (round - 1) % ${#server_cores[@]} ))]}"
  for c in "${conns[@]}"; do
    order=(engine nginx)
    if [ $((round % 2)) -eq 0 ]; then order=(nginx engine); fi
    for srv in "${order[@]}"; do
      if [ "$srv" = engine ]; then r="$(measure "$engine_pid" "$engine_port" "$c")";
      else r="$(measure "$nginx_pid" "$nginx_port" "$c")"; fi
      res["$srv,$c,$round"]="$r"
      read -r rps p99 cpu <<<"$r"
      printf "round %d c=%-3d %-6s %10.0f req/s  p99 %8.3f ms  %10.0f req/cpu-s\n" \
        "$round" "$c" "$srv" "$rps" "$p99" "$cpu"
    done
  done
done

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
for c in "${conns[@]}"; do
  for srv in engine nginx; do
    for k in 1 2 3; do
      m="$(for round in $(seq 1 "$rounds"); do echo "${res[$srv,$c,$round]}" | awk -v k="$k" '{print $k}'; done | median)"
      eval "${srv}_${k}=$m"
    done
  done
  printf "c=%-3d engine %10.0f req/s p99 %.3f ms %10.0f req/cpu-s | nginx %10.0f req/s p99 %.3f ms %10.0f req/cpu-s\n" \
    "$c" "$engine_1" "$engine_2" "$engine_3" "$nginx_1" "$nginx_2" "$nginx_3"
  awk -v c="$c" -v a="$engine_1" -v b="$nginx_1" -v pa="$engine_2" -v pb="$nginx_2" \
      -v ca="$engine_3" -v cb="$nginx_3" 'BEGIN {
    printf "c=%-3d ratio req/s %.2f  ratio p99 %.2f  ratio req/cpu-s %.2f  (engine / nginx)\n",
      c, (b > 0 ? a / b : 0), (pb > 0 ? pa / pb : 0), (cb > 0 ? ca / cb : 0) }'
  paired=""
  for round in $(seq 1 "$rounds"); do
    paired+="$(awk -v e="${res[engine,$c,$round]}" -v n="${res[nginx,$c,$round]}" 'BEGIN {
      split(e, x, " "); split(n, y, " "); printf "%.3f ", (y[3] > 0 ? x[3] / y[3] : 0) }')"
  done
  m="$(for v in $paired; do echo "$v"; done | median)"
  printf "c=%-3d paired ratio req/cpu-s %.2f  (median of the rounds: %s)\n" "$c" "$m" "${paired% }"
done
