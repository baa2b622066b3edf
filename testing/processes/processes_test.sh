#!/usr/bin/env bash
# Drives `zelm-agent start` / `stop` with HOME in a temporary directory and checks that the
# agent and its watchdog keep each other alive and end together.
# Usage: processes_test.sh PATH/TO/zelm-agent
set -u
bin=$(readlink -f "$1")
home=$(mktemp -d /tmp/zelm_proc_XXXXXX)
export HOME="$home"
agent_sock="$home/.zelm_agent.unix_domain"
daemon_sock="$home/.zelm_agent_daemon.unix_domain"
fail=0

cleanup() {
  "$bin" stop >/dev/null 2>&1
  sleep 1
  # The two processes restart each other: kill until none is left.
  for _ in $(seq 1 20); do
    pkill -9 -f -- "$home/conf.yaml" 2>/dev/null || break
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

pid_of() {  # pid_of _start|_daemon
  pgrep -f -- "^$bin $1 .*$home/conf.yaml" | head -1
}

both_down() { ! healthy "$agent_sock" && ! healthy "$daemon_sock"; }
no_processes() { [ -z "$(pid_of _start)" ] && [ -z "$(pid_of _daemon)" ]; }

cat > "$home/conf.yaml" <<CONF
agent_id: '7'
api_config:
  ak: 'AK'
  sk: 'SK'
  region: 'test-1'
  endpoint: '127.0.0.1:9'
log_conf:
  log_path: '$home/logs'
debug:
  enable: false
task:
  kov_endpoint: 'http://127.0.0.1:9'
CONF

# stop with nothing running ends at once
start=$(date +%s)
"$bin" stop >/dev/null 2>&1
check "stop with nothing running ends" test $(( $(date +%s) - start )) -lt 10

"$bin" start --conf "$home/conf.yaml" --sk zelmsecret42
check "start brings the agent up" within 10 healthy "$agent_sock"
check "start brings the watchdog up" within 10 healthy "$daemon_sock"
check "control sockets are 0600" test "$(stat -c %a "$agent_sock")" = 600

out=$("$bin" _start --conf "$home/conf.yaml" 2>&1)
check "a second agent is refused" grep -q "agent already running, please stop it first. " <<<"$out"
out=$("$bin" _daemon --conf "$home/conf.yaml" 2>&1)
check "a second watchdog is refused" grep -q "daemon already running" <<<"$out"
no_secret_on_command_lines() {
  local lines
  lines=$(pgrep -a -f -- "^$bin _(start|daemon) ")
  grep -q -- '--sk' <<<"$lines" && ! grep -q zelmsecret42 <<<"$lines"
}
check "no secret on a command line" no_secret_on_command_lines

old=$(pid_of _start)
kill -9 "$old"
check "a killed agent comes back" within 5 bash -c "p=\$(pgrep -f -- '^$bin _start .*$home/conf.yaml' | head -1); [ -n \"\$p\" ] && [ \"\$p\" != '$old' ] && curl -s --max-time 2 --unix-socket '$agent_sock' http://unix/health | grep -qx '\"ok\"'"

old=$(pid_of _daemon)
kill -9 "$old"
check "a killed watchdog comes back" within 5 bash -c "p=\$(pgrep -f -- '^$bin _daemon .*$home/conf.yaml' | head -1); [ -n \"\$p\" ] && [ \"\$p\" != '$old' ] && curl -s --max-time 2 --unix-socket '$daemon_sock' http://unix/health | grep -qx '\"ok\"'"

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
