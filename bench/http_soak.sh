#!/usr/bin/env bash
# The HTTP engine's soak under hostile clients: 1,000 normal keep-alive clients (wrk) on
# GET /health for a while alone, then again while 2,000 slow clients trickle heads, 200
# pipeliners never read their answers and 500 TLS clients stall their handshakes on the same
# server's TLS side listener (bench/http_soak/hostile.py). Prints the normal clients' requests
# per second and p99 latency of both runs beside the server's threads (the most seen while
# each ran), their ratios (with / without the hostile clients; the target is at least 0.9 for
# requests per second), and the server's peak RSS. Figures from one run on whatever else the
# machine is doing at the time; on a loaded machine the server's CPU time per normal request
# (alone / beside the hostile clients) is the steadier figure of what the hostile clients cost.
#   bench/http_soak.sh --server PATH/tamber_control_server [--transport ioloom|standard]
#                      [--duration SECONDS] [--slow N] [--pipeliners N] [--handshakes N]
#                      [--smoke]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/http_common.sh"

server=""
transport=ioloom
duration=30
normal=1000
slow=2000
pipeliners=200
handshakes=500
while [ $# -gt 0 ]; do
  case "$1" in
    --server) server="$2"; shift 2 ;;
    --transport) transport="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --smoke) duration=2; normal=50; slow=100; pipeliners=10; handshakes=30; shift ;;
    --slow) slow="$2"; shift 2 ;;
    --pipeliners) pipeliners="$2"; shift 2 ;;
    --handshakes) handshakes="$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$server" ] || { echo "usage: $0 --server PATH [--transport T] [--duration S] [--smoke]" >&2; exit 2; }
# Every client is a descriptor of the server.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

tmp=$(mktemp -d)
pid=""
hostile=""
cleanup() {
  [ -n "$hostile" ] && kill_child "$hostile" || true
  [ -n "$pid" ] && kill_child "$pid" || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

port=$(free_port)
tls_port=$(free_port)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tmp/key.pem" \
  -out "$tmp/cert.pem" -days 1 -subj /CN=localhost >/dev/null 2>&1
"$server" --network tcp --addr "127.0.0.1:$port" --transport "$transport" \
  --tls-cert "$tmp/cert.pem" --tls-key "$tmp/key.pem" --tls-addr "127.0.0.1:$tls_port" \
  >"$tmp/server.out" 2>"$tmp/server.err" &
pid=$!
wait_port "$port"

# The server's CPU time so far, in clock ticks.
server_ticks() { awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$pid/stat"; }

# server_threads: the server's threads now.
server_threads() { awk '/^Threads:/ {print $2}' "/proc/$pid/status"; }

# run_wrk NAME: requests/s, p99 in ms, the server's CPU microseconds per request of the normal
# clients and the most threads the server had meanwhile, into $tmp/NAME.
run_wrk() {
  local t0 t1 most=0 n
  t0=$(server_ticks)
  wrk -t4 -c"$normal" -d"${duration}s" --timeout 10s --latency "http://127.0.0.1:$port/health" \
    >"$tmp/$1.wrk" &
  local w=$!
  while kill -0 "$w" 2>/dev/null; do
    n=$(server_threads)
    [ "$n" -gt "$most" ] && most=$n
    sleep 0.2
  done
  wait "$w"
  t1=$(server_ticks)
  local rps p99 cpu
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$tmp/$1.wrk")
  cpu=$(awk -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v r="$rps" -v d="$duration" \
    'BEGIN { printf "%.2f", (r > 0) ? t / hz * 1e6 / (r * d) : 0 }')
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' "$tmp/$1.wrk")
  echo "$rps $p99 $cpu $most" >"$tmp/$1"
}

run_wrk alone
/usr/bin/python3 "$here/http_soak/hostile.py" --port "$port" --slow "$slow" --pipeliners "$pipeliners" \
  --tls-port "$tls_port" --handshakes "$handshakes" \
  --seconds "$((duration + 5))" >"$tmp/hostile.out" 2>&1 &
hostile=$!
for _ in $(seq 1 600); do grep -q ready "$tmp/hostile.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$tmp/hostile.out" || { echo "hostile clients did not connect:" >&2; cat "$tmp/hostile.out" >&2; exit 1; }
run_wrk hostile
peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
wait "$hostile" || true
hostile=""
curl -s -o /dev/null -X POST "http://127.0.0.1:$port/close" || true
wait "$pid" || true
pid=""

read -r rps_a p99_a cpu_a thr_a <"$tmp/alone"
read -r rps_h p99_h cpu_h thr_h <"$tmp/hostile"
echo "soak ($transport, ${duration}s, $normal normal clients; with $slow slow clients," \
  "$pipeliners never-reading pipeliners and $handshakes stalled TLS handshakes)"
echo "  normal clients alone:        ${rps_a} requests/s, ${thr_a} server threads," \
  "p99 ${p99_a} ms, server CPU ${cpu_a} us/request"
echo "  beside the hostile clients:  ${rps_h} requests/s, ${thr_h} server threads," \
  "p99 ${p99_h} ms, server CPU ${cpu_h} us/request"
echo "  server peak RSS $((peak_kib / 1024)) MiB"
awk -v a="$rps_a" -v h="$rps_h" 'BEGIN { printf "soak requests/s ratio (with hostile / alone, target >= 0.9): %.2f\n", h / a }'
awk -v a="$p99_a" -v h="$p99_h" 'BEGIN { if (h > 0) printf "soak p99 ratio (alone / with hostile): %.2f\n", a / h }'
awk -v a="$cpu_a" -v h="$cpu_h" 'BEGIN { if (h > 0) printf "soak server CPU per request ratio (alone / with hostile): %.2f\n", a / h }'
