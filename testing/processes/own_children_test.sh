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
[ "$fail" = 0 ] && echo PASSED || echo FAILED
exit "$fail"
