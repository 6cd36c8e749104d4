#!/usr/bin/env bash
# A site's long run, compressed (a benchmark, not a test; figures in
# docs/reliability.md). Builds nothing: give it a build folder made with
# scripts/build.sh.
#   bench/soak.sh [build-dir] [days] [speed] [events-a-day] [people] [debug-days]
# The service's own composition (bench/soak_service.cpp) runs its import
# every simulated hour and its export every 5 simulated minutes on a clock
# `speed` times faster than the real one (720: a simulated month an hour),
# against a Firebird server of its own (bench/private_firebird.sh) and the
# exchange simulator, while bench/soak_driver.cpp plays the site: door events
# at `events-a-day`, a user list of `people` that changes every simulated
# hour, the same changes done by a raw loop of short transactions in a second
# database, the change notices taken every ten simulated minutes. One line of
# figures a simulated day for `days` days; then the same for `debug-days`
# with debug=1 in fresh databases. A session's own length counts in
# simulated time too (a second is 12 simulated minutes at speed 720), so a
# simulated day holds about 23 imports and 266 exports: 33 days for a year of
# imports at two a day (730) and a month of exports (8,640).
# Defaults: 33 days, speed 720 (66 minutes), 40,000 events a day, 2,000
# people, 2 days with debug. For development: bench/soak.sh build 2 720
# 40000 2000 0.5 takes five minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/service_folder.sh
source "$here/service_folder.sh"
# shellcheck source=bench/private_firebird.sh
source "$here/private_firebird.sh"
build=$(cd "${1:-$here/../build}" && pwd)
days=${2:-33}
speed=${3:-720}
events=${4:-40000}
people=${5:-2000}
debug_days=${6:-2}
for program in soak_service soak_driver orlenbridge_exchange_sim export_bench; do
  [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program" >&2; exit 1; }
done

work=$(mktemp -d /tmp/orlen-soak.XXXXXX)
svc_pid="" sim_pid="" driver_pid=""
cleanup() {
  for pid in $driver_pid $svc_pid $sim_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  private_firebird_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

export ORLEN_FB_PASSWORD=masterkey
private_firebird_start "$work/fb" "$ORLEN_FB_PASSWORD"
echo "# private Firebird server on 127.0.0.1:$fb_port (pid $fb_pid)"
stored_password=$("$build/bin/export_bench" password "$ORLEN_FB_PASSWORD")

# phase NAME DEBUG DAYS: a fresh site (two databases, exchange simulator,
# program folder) and one run of it; the figures go to standard output.
phase() {
  local name=$1 debug=$2 length=$3 p="$work/$1" status=0
  mkdir -p "$p/svc_db" "$p/raw_db" "$p/prog"
  "$build/bin/soak_driver" create "$p/svc_db"
  "$build/bin/soak_driver" create "$p/raw_db"
  "$build/bin/soak_driver" users "$p/users.json" "$people"
  "$build/bin/orlenbridge_exchange_sim" --port 0 --users "$p/users.json" \
    --events "$p/events.jsonl" >"$p/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do [ -s "$p/sim.out" ] && break; sleep 0.05; done
  local sim_port
  sim_port=$(head -1 "$p/sim.out")
  cp "$build/bin/soak_service" "$p/prog/"
  ln -s "$(readlink -f /usr/lib/x86_64-linux-gnu/libfbclient.so.2)" "$p/prog/libfbclient.so"
  cat >"$p/prog/orlenbridge.ini" <<INI
[ZUR_DB]
path=127.0.0.1/$fb_port:$p/svc_db
user=SYSDBA
password=$stored_password
[ZUR]
debug=$debug
port=$(free_port)
[EXCHANGE_WEB]
import_url=http://127.0.0.1:$sim_port/import
export_url=http://127.0.0.1:$sim_port/export
login=soak
import_interval=60
export_interval=5
INI
  local start_ms
  start_ms=$(date +%s%3N)
  "$p/prog/soak_service" "$p/prog" "$speed" "$start_ms" >"$p/svc.out" 2>&1 &
  svc_pid=$!
  echo "# $name: debug=$debug, $length simulated days at speed $speed, $events events a day," \
    "$people people; service pid $svc_pid"
  "$build/bin/soak_driver" run "127.0.0.1/$fb_port:$p/svc_db" "$p/svc_db" \
    "127.0.0.1/$fb_port:$p/raw_db" "$p/raw_db" "$p/users.json" "$p/prog" "$svc_pid" "$speed" \
    "$start_ms" "$length" "$events" "$people" &
  driver_pid=$!
  while kill -0 "$driver_pid" 2>/dev/null; do
    if ! private_firebird_alive; then
      echo "the private Firebird server (pid $fb_pid) has ended" >&2
      exit 1
    fi
    kill -0 "$svc_pid" 2>/dev/null || { echo "the service has ended:" >&2; cat "$p/svc.out" >&2; exit 1; }
    sleep 1
  done
  wait "$driver_pid" || status=$?
  driver_pid=""
  echo "# $name: program folder, dump files aside: $(find "$p/prog" -mindepth 1 -maxdepth 1 -not -name '[tr]x_*.json' -printf '%f ')"
  echo "# $name: tx/rx dump files: $(find "$p/prog" -name '[tr]x_*.json' | wc -l)," \
    "journal $(wc -l <"$p/prog/orlenbridge.log") lines"
  kill "$svc_pid"
  wait "$svc_pid" || status=$?
  svc_pid=""
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  [ "$status" = 0 ] || { echo "$name failed ($status); journal tail:" >&2; tail -20 "$p/prog/orlenbridge.log" >&2; exit 1; }
  rm -rf "$p"
}

phase debug-off 0 "$days"
[ "$debug_days" = 0 ] || phase debug-on 1 "$debug_days"
