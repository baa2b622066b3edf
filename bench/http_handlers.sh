#!/usr/bin/env bash
# The HTTP server engine's transports side by side with handlers that take 0, 0.1, 0.25, 2 and
# 20 ms, each sleeping or spinning (the control server's GET /slow?us=N[&spin=1]): the default
# poller transport, the same with a
# handler task for every connection (TAMBER_IOLOOM_INLINE=0) and the standard transport (a
# thread per connection). wrk keeps 100 connections busy, one request at a time each, while a
# probe on one more connection asks GET /health every 5 ms and times each answer. All three
# servers share the same cores (--server-cpus), wrk and the probe others (--wrk-cpus); the
# order of the transports alternates from round to round, and each figure is the median of
# the rounds. Prints requests per second and the probe's p50 and p99 for each, and the
# default transport's requests per second against the better of the other two.
#
#   bench/http_handlers.sh [--server build/tamber_control_server] [--smoke]
#       [--duration SECONDS] [--rounds N] [--server-cpus 0-3] [--wrk-cpus 4-7]
#       [--cases "0 100 100s 250 250s 2000 2000s 20000 20000s"]
#
# A case is the handler's time in microseconds, with "s" when it spins instead of sleeping.
# --smoke: one round of 1 s per run.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=http_common.sh
. "${here}/http_common.sh"
server="${here}/../build/tamber_control_server"
duration=5
rounds=3
server_cpus=0-3
wrk_cpus=4-7
conns=100
cases="0 100 100s 250 250s 2000 2000s 20000 20000s"
while [ $# -gt 0 ]; do
  case "$1" in
    --server) server="$2"; shift 2 ;;
    --smoke) duration=1; rounds=1; shift ;;
    --duration) duration="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --server-cpus) server_cpus="$2"; shift 2 ;;
    --wrk-cpus) wrk_cpus="$2"; shift 2 ;;
    --cases) cases="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
for tool in wrk taskset curl "$server"; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done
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

# The probe: one keep-alive connection, GET /health every 5 ms for the given seconds; prints
# the p50 and p99 of the answers' times in milliseconds.
cat >"$tmp/probe.py" <<'PY'
import socket, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
s.settimeout(30)
req = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
times, buf, end = [], b"", time.monotonic() + seconds
while time.monotonic() < end:
    t0 = time.monotonic()
    s.sendall(req)
    while True:
        head, sep, rest = buf.partition(b"\r\n\r\n")
        if sep:
            n = 0
            for line in head.split(b"\r\n")[1:]:
                k, _, v = line.partition(b":")
                if k.strip().lower() == b"content-length":
                    n = int(v)
            if len(rest) >= n:
                buf = rest[n:]
                break
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("probe: connection closed")
        buf += chunk
    times.append((time.monotonic() - t0) * 1000)
    time.sleep(0.005)
times.sort()
print("%.3f %.3f" % (times[len(times) // 2], times[min(len(times) - 1, int(len(times) * 0.99))]))
PY

# ---- the three servers ----
declare -A port
# start_server NAME INLINE TRANSPORT: INLINE is TAMBER_IOLOOM_INLINE's value (empty: unset).
start_server() {
  local name="$1" inline="$2" transport="$3"
  port[$name]="$(free_port)"
  env -u TAMBER_IOLOOM_INLINE ${inline:+TAMBER_IOLOOM_INLINE=$inline} \
    taskset -c "$server_cpus" "$server" --network tcp --addr "127.0.0.1:${port[$name]}" \
    --transport "$transport" --test-routes on >"$tmp/$name.out" 2>"$tmp/$name.err" &
  pids+=("$!")
}
start_server default "" ioloom
start_server tasks 0 ioloom
start_server standard "" standard
for name in default tasks standard; do wait_port "${port[$name]}"; done

# case_query CASE: the /slow query of a case ("250s": 250 us spinning).
case_query() {
  local us="${1%s}"
  if [ "$us" != "$1" ]; then echo "us=${us}&spin=1"; else echo "us=${us}"; fi
}
# case_name CASE: "0.25 ms spin" and the like.
case_name() {
  local us="${1%s}" kind="sleep"
  [ "$us" != "$1" ] && kind="spin"
  awk -v us="$us" -v k="$kind" 'BEGIN { printf "%g ms %s", us / 1000, k }'
}

# One run: prints "req_per_s health_p50_ms health_p99_ms".
measure() {
  local p="$1" c="$2" out rps probe
  taskset -c "$wrk_cpus" /usr/bin/python3 "$tmp/probe.py" "$p" "$duration" >"$tmp/probe.res" &
  local probe_pid=$!
  out="$(taskset -c "$wrk_cpus" wrk -t4 -c"$conns" -d"${duration}s" "http://127.0.0.1:${p}/slow?$(case_query "$c")")"
  wait "$probe_pid"
  if echo "$out" | grep -q "Non-2xx"; then echo "non-2xx replies from port $p" >&2; exit 1; fi
  rps="$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')"
  probe="$(cat "$tmp/probe.res")"
  echo "$rps $probe"
}

names=(default tasks standard)
declare -A res
for round in $(seq 1 "$rounds"); do
  for c in $cases; do
    order=("${names[@]}")
    if [ $((round % 2)) -eq 0 ]; then order=(standard tasks default); fi
    for name in "${order[@]}"; do
      r="$(measure "${port[$name]}" "$c")"
      res["$name,$c,$round"]="$r"
      read -r rps p50 p99 <<<"$r"
      printf "round %d %-15s %-8s %10.0f req/s  /health p50 %7.3f ms  p99 %7.3f ms  load %s\n" \
        "$round" "$(case_name "$c")" "$name" "$rps" "$p50" "$p99" "$(cut -d' ' -f1 /proc/loadavg)"
    done
  done
done

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
echo "medians of $rounds round(s), $conns connections (load average $(cut -d' ' -f1-3 /proc/loadavg)):"
for c in $cases; do
  line=""
  for name in "${names[@]}"; do
    for k in 1 2 3; do
      m="$(for round in $(seq 1 "$rounds"); do echo "${res[$name,$c,$round]}" | awk -v k="$k" '{print $k}'; done | median)"
      eval "${name}_${k}=$m"
    done
    line+="$(printf "%s %.0f req/s (/health p50 %.2f p99 %.2f ms)  " "$name" \
      "$(eval echo "\$${name}_1")" "$(eval echo "\$${name}_2")" "$(eval echo "\$${name}_3")")"
  done
  echo "$(case_name "$c"): ${line% }"
  awk -v n="$(case_name "$c")" -v d="$default_1" -v t="$tasks_1" -v s="$standard_1" -v p="$default_2" 'BEGIN {
    best = (t > s) ? t : s
    printf "%-15s ratio req/s %.2f (default / better of tasks and standard), default /health p50 %.2f ms\n", n, (best > 0 ? d / best : 0), p }'
done
