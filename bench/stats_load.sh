#!/usr/bin/env bash
# Benchmark (not a test): the statistics server's memory under load. Builds
# nothing: give it a build folder made with scripts/build.sh.
#   bench/stats_load.sh [build-dir]
# A service with the 200 KB users.txt of bench/make_users.py and no database
# or exchange server (its workers only log); then, on one server, rounds of
# idle connections held open while requests are answered (stats_load), with
# the server's resident memory before, at its peak and after each round.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/service_folder.sh
source "$here/service_folder.sh"
build=$(cd "${1:-$here/../build}" && pwd)
for program in orlenbridge_svc stats_load; do
  [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program" >&2; exit 1; }
done
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }
# Both ends of the idle connections, in this shell's children.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
[ "$(ulimit -n)" = unlimited ] || [ "$(ulimit -n)" -ge 4500 ] ||
  echo "ulimit -n is $(ulimit -n): the larger rounds will fail" >&2

work=$(mktemp -d /tmp/orlen-stats-load.XXXXXX)
svc_pid=""
cleanup() {
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(free_port)
svc="$work/svc"
make_service_folder "$svc" "$port" "$build"
"$svc/orlenbridge_svc" >/dev/null 2>&1 &
svc_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

echo "users.txt: $(stat -c %s "$svc/users.txt") bytes; one server, rounds in this order:"
"$build/bin/stats_load" "$port" "$svc_pid" 0 10000
"$build/bin/stats_load" "$port" "$svc_pid" 1000 10000
"$build/bin/stats_load" "$port" "$svc_pid" 1000 10000 128
# (2,000: the server serves 2,048 connections at once and refuses the others)
"$build/bin/stats_load" "$port" "$svc_pid" 2000 10000
"$build/bin/stats_load" "$port" "$svc_pid" 0 10000
