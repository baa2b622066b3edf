#!/usr/bin/env bash
# kill_child (scripts/own-children) signals a child of this shell and nothing else: not a
# process of the same user that another shell started, not a child that has ended and been
# reaped.
# Usage: own_children_test.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/own-children
. "$here/../../scripts/own-children"
fail=0
check() {  # check NAME COMMAND...
  local name="$1"; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; fail=1; fi
}
alive() { kill -0 "$1" 2>/dev/null; }
# running PID: whether PID is a job of this shell that bash has not seen end (and reaped).
running() { [[ " $(jobs -rp | tr '\n' ' ') " == *" $1 "* ]]; }
# ends_soon PID: whether the child PID ends within 5 s; it is ended and reaped either way.
ends_soon() {
  local i
  for ((i = 0; i < 50; i++)); do
    running "$1" || { wait "$1" 2>/dev/null; return 0; }
    sleep 0.1
  done
  kill -KILL "$1"  # still running: not reaped, so the pid is still this child's
  wait "$1" 2>/dev/null
  return 1
}

# A child of this shell.
sleep 30 &
child=$!
check "a running child is signalled" kill_child "$child"
wait "$child" 2>/dev/null
check "and it ended" bash -c "! kill -0 $child 2>/dev/null"

# A process this shell did not start: the grandchild of a subshell, whose parent is gone, so
# that it stands where a recycled pid would.
other=$(bash -c 'sleep 30 >/dev/null 2>&1 & echo $!')
check "a stranger is not signalled" bash -c ". '$here/../../scripts/own-children'; ! kill_child $other"
check "not even from this shell" eval '! kill_child "$other"'
check "and it still runs" alive "$other"
kill "$other" 2>/dev/null  # started above; its pid is known to be live and ours

# A child that ended and was reaped: its pid is free.
true &
gone=$!
wait "$gone"
check "a reaped child is not signalled" eval '! kill_child "$gone"'

# A process whose name holds ") " does not confuse the parse of its parent.
odd_dir=$(mktemp -d)
cp /bin/sleep "$odd_dir/odd) name"
"$odd_dir/odd) name" 30 &
odd=$!
check "a child named with ') ' is signalled" kill_child "$odd"
wait "$odd" 2>/dev/null
rm -rf "$odd_dir"

check "a pid that is no number is refused" eval '! kill_child "1 2"'

# The forms of a signal callers write: each ends the child.
for sig in TERM KILL SIGTERM 9 -9 -KILL -TERM; do
  sleep 30 &
  child=$!
  check "signal $sig is sent" kill_child "$child" "$sig"
  check "and $sig ended the child" ends_soon "$child"
done
# A signal that does not exist is an error of its own (status 2, said on stderr), not taken for
# a pid that is no child: a cleanup would wait for that child for ever.
sleep 30 &
child=$!
kill_child "$child" NOSUCH 2>"${TMPDIR:-/tmp}/own_children.$$.err"
rc=$?
check "an unknown signal returns 2" test "$rc" = 2
check "and says so" grep -q "NOSUCH" "${TMPDIR:-/tmp}/own_children.$$.err"
rm -f "${TMPDIR:-/tmp}/own_children.$$.err"
kill -KILL "$child"  # running: still a child of this shell
wait "$child" 2>/dev/null
# Without a pid (an empty variable unquoted), under set -u: refused, the caller goes on.
check "no pid under set -u is refused and the shell goes on" \
  bash -c "set -u; . '$here/../../scripts/own-children'; kill_child; [ \$? = 1 ]"
# Without /proc (a mount namespace with an empty /proc, where one can be made): a running child
# is still signalled, from a cleanup trap too, and a reaped one still is not.
if unshare -Urm true 2>/dev/null; then
  check "without /proc, a running child is signalled and a reaped one is not" \
    unshare -Urm bash -c '
      mount -t tmpfs none /proc || exit 1
      . "$1/../../scripts/own-children"
      true & gone=$!
      wait "$gone"
      kill_child "$gone" && exit 1
      sleep 30 & child=$!
      trap "kill_child $child || exit 1; wait $child; [ \$? = 143 ] || exit 1" EXIT
      exit 0' _ "$here"
else
  echo "skip without /proc: no mount namespace"
fi

[ "$fail" = 0 ] && echo PASSED || echo FAILED
exit "$fail"
