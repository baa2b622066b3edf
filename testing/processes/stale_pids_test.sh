#!/usr/bin/env bash
# Cleanups that hold the pid of a job that may have ended leave the process now holding that
# pid alone. Runs in a pid namespace of its own, where the next pid can be chosen: a stranger
# (a process this shell did not start) is made to take the pid of a job that ended and was
# reaped, as another test's process takes a recycled pid on a busy host.
# Usage: stale_pids_test.sh   (exits 77, skipped, where no pid namespace can be made)
set -u
here=$(cd "$(dirname "$0")" && pwd)
root="$here/../.."
if [ "${1:-}" != --inside ]; then
  unshare -Urpf --mount-proc true 2>/dev/null || { echo "SKIPPED: no pid namespace"; exit 77; }
  # Pid 1 is a shell of its own, so that orphans (the strangers) are not children of the test.
  exec unshare -Urpf --mount-proc bash -c 'bash "$0" --inside & wait $!' "$0"
fi

fail=0
check() {  # check NAME COMMAND...
  local name="$1"; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; fail=1; fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# stranger_at PID: starts a `sleep` that is no child of this shell with pid PID (free now) and
# prints PID; fails when the pid went to another process.
stranger_at() {
  local got
  got=$(bash -c 'echo $(($1 - 1)) >/proc/sys/kernel/ns_last_pid
                 sleep 60 </dev/null >/dev/null 2>&1 &
                 echo $!' _ "$1")
  [ "$got" = "$1" ] && echo "$got"
}
alive() { kill -0 "$1" 2>/dev/null; }

# The fixture itself: a reaped job's pid goes to a stranger, which kill_child leaves alone.
. "$root/scripts/own-children"
true &
gone=$!
wait "$gone"
s=$(stranger_at "$gone") || { echo "FAIL the stranger did not get pid $gone"; exit 1; }
check "kill_child leaves a stranger on a reaped child's pid alone" eval '! kill_child "$s"'
check "and it runs" alive "$s"

# The stages of scripts/test: a background stage that ended well and was not waited for when
# the script failed. Its pid is a stranger's now; a stage still running is ended, with what it
# started.
cat >"$work/stages.sh" <<'SCRIPT'
set -euo pipefail
. "$1/scripts/stages"
stage_bg quick true
stage_bg long bash -c 'echo $$ >"$1"; exec sleep 60' _ "$4"
while [ ! -s "$4" ] || [ ! -f "$stages_dir/quick.status" ]; do sleep 0.02; done
while [ -d "/proc/${stages_pid[quick]}" ]; do sleep 0.02; done  # ended and reaped
echo "${stages_pid[quick]}" >"$2"
read -r _ <"$3"  # the stranger holds the pid (no process is started meanwhile to take it)
exit 1
SCRIPT
mkfifo "$work/go"
bash "$work/stages.sh" "$root" "$work/stage.pid" "$work/go" "$work/long.pid" >"$work/stages.out" 2>&1 &
script=$!
for _ in $(seq 1 500); do [ -s "$work/stage.pid" ] && break; sleep 0.02; done
s=$(stranger_at "$(cat "$work/stage.pid")") || { echo "FAIL the stranger did not get the stage's pid"; exit 1; }
echo go >"$work/go"
wait "$script"
check "a failed script's end leaves a stranger on an ended stage's pid alone" alive "$s"
long=$(cat "$work/long.pid")
for _ in $(seq 1 100); do alive "$long" || break; sleep 0.05; done
check "and the stage still running is ended, below it too" eval '! alive "$long"'
grep -q "quick" "$work/stages.out" || { echo "  the stages' table is missing:"; cat "$work/stages.out"; fail=1; }

[ "$fail" = 0 ] && echo PASSED || echo FAILED
exit "$fail"
