#!/usr/bin/env bash
# Drives `zelm-agent start` / `stop` with HOME in a temporary directory and checks that the
# agent and its watchdog keep each other alive, end together, and stay one of each while a
# diagnostics request blocks for seconds.
# Usage: processes_test.sh PATH/TO/zelm-agent
set -u
bin=$(readlink -f "$1")
# shellcheck source=../../scripts/own-children
. "$(dirname "$0")/../../scripts/own-children"
home=$(mktemp -d /tmp/zelm_proc_XXXXXX)
export HOME="$home"
agent_sock="$home/.zelm_agent.unix_domain"
daemon_sock="$home/.zelm_agent_daemon.unix_domain"
fail=0
bg_pids=()

# Whether a process is one of this test's: the executable running with this test's HOME.
ours() {  # ours PID
  [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$bin" ] &&
    tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qx "HOME=$home"
}

# The processes of this test. Only these are ever signalled, by their ids.
our_pids() {
  local d
  for d in /proc/[0-9]*; do
    ours "${d#/proc/}" && echo "${d#/proc/}"
  done
}

cleanup() {
  local p
  for p in "${bg_pids[@]}"; do kill_child "$p"; done
  "$bin" stop >/dev/null 2>&1
  sleep 1
  # The two processes restart each other: end them by id until none is left.
  for _ in $(seq 1 20); do
    local left
    left=$(our_pids)
    [ -z "$left" ] && break
    # Each checked again as it is signalled: the list is as old as the scan of /proc, and a
    # pid listed early may have ended and gone to another process since.
    for p in $left; do ours "$p" && kill -9 "$p" 2>/dev/null; done
    sleep 0.2
  done
  rm -rf "$home"
}
trap cleanup EXIT

check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; fail=1; fi
}

healthy() {  # healthy SOCKET
  curl -s --max-time 2 --unix-socket "$1" http://unix/health 2>/dev/null | grep -qx '"ok"'
}

# waits up to $2 seconds (in tenths) for a command to succeed
within() {
  local secs=$1; shift
  local i
  for ((i = 0; i < secs * 10; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The id of the running agent (_start) or watchdog (_daemon): the one holding its lock file.
pid_of() {  # pid_of _start|_daemon
  local lock="$home/.zelm_agent.lock"
  [ "$1" = _daemon ] && lock="$home/.zelm_agent_daemon.lock"
  local p
  p=$(head -1 "$lock" 2>/dev/null)
  [ -n "$p" ] && ours "$p" && echo "$p"
}

count_of() {  # count_of _start|_daemon: processes of this test running that command
  local n=0 p
  for p in $(our_pids); do
    tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | sed -n 2p | grep -qx -- "$1" && n=$((n + 1))
  done
  echo $n
}

both_down() { ! healthy "$agent_sock" && ! healthy "$daemon_sock"; }
no_processes() { [ -z "$(our_pids)" ]; }

pprof_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$home/conf.yaml" <<CONF
agent_id: '7'
api_config:
  ak: 'AK'
  sk: 'SK'
  region: 'test-1'
  endpoint: '127.0.0.1:9'
log_conf:
  log_path: '$home/logs'
pprof:
  enable: true
  port: $pprof_port
debug:
  enable: false
task:
  kov_endpoint: 'http://127.0.0.1:9'
CONF

# stop with nothing running ends at once
start=$(date +%s)
"$bin" stop >/dev/null 2>&1
check "stop with nothing running ends" test $(( $(date +%s) - start )) -lt 10

# The spawned processes inherit start's output: a file, so nothing waits for them to close it.
"$bin" start --conf "$home/conf.yaml" --sk zelmsecret42 >"$home/start.out" 2>&1
check "start brings the agent up" within 10 healthy "$agent_sock"
check "start brings the watchdog up" within 10 healthy "$daemon_sock"
sleep 1
check "start prints nothing of the HTTP engine" bash -c "! grep -q TAMBER '$home/start.out'"
check "control sockets are 0600" test "$(stat -c %a "$agent_sock")" = 600

"$bin" start --conf "$home/conf.yaml" >"$home/start2.out" 2>&1
rc=$?
out=$(cat "$home/start2.out")
check "a second start is refused" test "$rc" -ne 0
check "a second start says why" grep -q "agent already running, please stop it first. " <<<"$out"
out=$("$bin" _start --conf "$home/conf.yaml" 2>&1)
check "a second agent is refused" grep -q "agent already running, please stop it first. " <<<"$out"
out=$("$bin" _daemon --conf "$home/conf.yaml" 2>&1)
check "a second watchdog is refused" grep -q "daemon already running" <<<"$out"
no_secret_on_command_lines() {
  local p lines=""
  for p in $(our_pids); do lines+=$(tr '\0' ' ' <"/proc/$p/cmdline")$'\n'; done
  grep -q -- '--sk' <<<"$lines" && ! grep -q zelmsecret42 <<<"$lines"
}
check "no secret on a command line" no_secret_on_command_lines

# The run-time settings drive the allocator the executable runs on: jemalloc.
within 10 curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$pprof_port/debug/pprof/"
dynconf() { curl -s --max-time 5 "http://127.0.0.1:$pprof_port/debug/pprof/dynconf?cmd=$1&args=$2"; }
check "dynconf names jemalloc" test "$(dynconf get runtime.allocator)" = "config(ro): runtime.allocator=jemalloc"
dynconf set runtime.jemalloc_dirty_decay_ms=5000 >/dev/null
check "dynconf sets jemalloc's decay" test "$(dynconf get runtime.jemalloc_dirty_decay_ms)" = "config(rw): runtime.jemalloc_dirty_decay_ms=5000"
dynconf set runtime.jemalloc_background_thread=true >/dev/null
check "dynconf starts jemalloc's background thread" test "$(dynconf get runtime.jemalloc_background_thread)" = "config(rw): runtime.jemalloc_background_thread=true"
check "runtime.GC purges jemalloc's arenas" grep -q "^jemalloc: purged the unused pages of every arena" <<<"$(dynconf run runtime.GC)"

# A blocking diagnostics request (a 25 s statistics window) while the watchdog checks the agent
# for 20 s: the control socket keeps answering, no second agent is started.
agent_pid=$(pid_of _start)
curl -s --max-time 40 -o "$home/memstats.html" "http://127.0.0.1:$pprof_port/debug/pprof/memstats?seconds=25" &
bg_pids+=($!)
sleep 0.5
one_agent_throughout=true
for i in $(seq 1 20); do
  healthy "$agent_sock" || { echo "  agent control socket did not answer"; one_agent_throughout=false; }
  [ "$(pid_of _start)" = "$agent_pid" ] || { echo "  agent pid changed"; one_agent_throughout=false; }
  if (( i % 4 == 0 )); then
    n=$(count_of _start)
    [ "$n" = 1 ] || { echo "  $n agents"; one_agent_throughout=false; }
  fi
  sleep 1
done
check "one agent throughout a blocking diagnostics request" $one_agent_throughout
unhealthy=$(grep -rh 'check health failed' "$home/logs" | grep -v 'start daemon check health')
[ -n "$unhealthy" ] && echo "$unhealthy"
check "the watchdog never found the agent unhealthy" test -z "$unhealthy"
check "the engine's route table is in the log at debug only" bash -c "! grep -rq 'absolutePath=' '$home/logs'"
"$bin" stop
check "stop ends both while the request waits" within 10 no_processes
sleep 3
check "nothing respawns after stop" no_processes

"$bin" start --conf "$home/conf.yaml"
check "start again" within 10 healthy "$agent_sock"
within 10 healthy "$daemon_sock"

old=$(pid_of _start)
kill -9 "$old"
check "a killed agent comes back" within 5 bash -c "p=\$(head -1 '$home/.zelm_agent.lock'); [ -n \"\$p\" ] && [ \"\$p\" != '$old' ] && curl -s --max-time 2 --unix-socket '$agent_sock' http://unix/health | grep -qx '\"ok\"'"

old=$(pid_of _daemon)
kill -9 "$old"
check "a killed watchdog comes back" within 5 bash -c "p=\$(head -1 '$home/.zelm_agent_daemon.lock'); [ -n \"\$p\" ] && [ \"\$p\" != '$old' ] && curl -s --max-time 2 --unix-socket '$daemon_sock' http://unix/health | grep -qx '\"ok\"'"

within 5 test -n "$(pid_of _start)"
kill -TERM "$(pid_of _start)"
check "SIGTERM to the agent ends both" within 10 no_processes

"$bin" start --conf "$home/conf.yaml"
check "start again" within 10 healthy "$daemon_sock"
within 10 healthy "$agent_sock"
"$bin" stop
check "stop ends both" within 10 no_processes
sleep 3
check "nothing respawns after stop" no_processes

exit $fail
