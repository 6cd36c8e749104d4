# What the Windows service tests share, sourced by each after it has set
# `wine` (the Wine program): the service's state as Wine's service manager
# shows it and a wait while it stays in one, a free port, the end of a failed
# test and the clean-up. A test sets `trap cleanup EXIT` where its own
# clean-up may begin, and names what it has as it goes:
#   service_exe   the installed service's program as Wine sees it: the
#                 clean-up stops the service and removes it;
#   pids          processes the clean-up ends;
#   journals      journals that a failure shows (those that exist);
# and may define show_journal FILE (a journal as a failure shows it; the whole
# file unless it says otherwise) and more_cleanup (what else the clean-up does,
# after the above).
# shellcheck shell=bash

name=Orlenbridge
service_exe=
pids=()
journals=()
lib_folder=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

show_journal() { cat "$1"; }
more_cleanup() { :; }

fail() {
  echo "FAILED: $*" >&2
  local j
  for j in "${journals[@]}"; do
    [ ! -f "$j" ] || { echo "--- $j:" >&2; show_journal "$j" >&2 || true; }
  done
  exit 1
}

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$service_exe" ]; then
    "$wine" sc stop "$name" >/dev/null 2>&1 || true
    "$wine" "$service_exe" -uninstall -silent >/dev/null 2>&1 || true
  fi
  more_cleanup
}

# The state's name as "sc query" prints it ("RUNNING", ...), or nothing when
# the service is not installed.
state() {
  "$wine" sc query "$name" 2>&1 | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}
wait_while() {  # state, seconds: waits while the service is in that state; prints the state after
  local s end=$((SECONDS + $2))
  while s=$(state) && [ "$s" = "$1" ] && [ $SECONDS -lt "$end" ]; do sleep 0.1; done
  echo "$s"
}

# wait_until seconds command...: runs the command every 50 ms until it
# succeeds (0) or the seconds have passed (1).
wait_until() {
  local end=$((SECONDS + $1))
  until "${@:2}"; do
    [ $SECONDS -lt "$end" ] || return 1
    sleep 0.05
  done
}

# A port the service takes (1024 to 49151), free on IPv4 and IPv6 now.
free_port() { python3 "$lib_folder/../support/free_port.py"; }
