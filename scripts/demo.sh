#!/usr/bin/env bash
# The whole system on this machine, in the foreground: installs what is
# missing, builds, and runs under out/demo
#   db/        a demo access-control database (schema and demo/seed.sql),
#              served by Debian's Firebird server, which is started when it is
#              not running
#   exchange/  the exchange simulator on loopback with demo/users.json; the
#              events it receives go to events.jsonl
#   service/   the program folder: orlenbridge_svc, libfbclient.so,
#              orlenbridge.ini (debug on, both intervals 1 minute), users.txt
# It shows the commissioning check's report (orlenbridge_svc -check), then
# starts the service and a generator that adds a door event every 1.5 s. The
# journal is shown as it grows; Ctrl-C, a closed terminal or SIGTERM stops
# everything it started and says where the results are, whatever its output
# goes to (a pipe into tee included, which Ctrl-C ends first). Each run starts
# afresh.
#
# SYSDBA's password: when the demo starts the server, ORLEN_FB_PASSWORD or
# "masterkey"; when a server already runs, ORLEN_FB_PASSWORD, the
# ISC_PASSWORD of /etc/firebird/3.0/SYSDBA.password or "masterkey", the first
# that the server accepts.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

scripts/setup.sh demo
# The demo's programs only: neither the tests nor the settings tool (whose
# packages the demo does not install).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLEN_BUILD_TESTS=OFF \
  -DORLEN_BUILD_GUI=OFF >/dev/null
cmake --build build --target orlenbridge_svc orlenbridge_exchange_sim orlenbridge_demo
bin=$repo/build/bin

demo=$repo/out/demo
journal=$demo/service/orlenbridge.log

# Programs of an earlier run that did not get to stop them (their command
# lines name the demo folder).
if [ -f "$demo/pids" ]; then
  while read -r pid; do
    if kill -0 "$pid" 2>/dev/null && grep -qaF "$demo" "/proc/$pid/cmdline"; then
      kill -TERM "$pid"
      for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
  done <"$demo/pids"
fi
rm -rf "$demo"
mkdir -p "$demo/db" "$demo/exchange"
# The server creates the database files; it may run as another user.
chmod 0777 "$demo/db"

started_fb=0
svc_pid="" sim_pid="" gen_pid="" tail_pid="" password=""
# echo, quiet when the output is gone.
say() { echo "$@" 2>/dev/null; }
# Ends a program started with setsid: its process group (the program and
# whatever it started), SIGKILL if it is still there after `grace` seconds.
stop_group() {
  local pid=$1 grace=$2
  kill -TERM -- "-$pid" "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 $((grace * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$pid" "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
finish() {
  trap - INT TERM HUP EXIT
  # The output may be gone (a closed terminal, or tee ended by the same
  # Ctrl-C): writing to it must neither kill this clean-up (SIGPIPE) nor end
  # it (a failed echo under set -e). Everything is stopped before anything
  # more is said.
  trap '' PIPE
  set +e
  say
  if [ -n "$svc_pid" ] && kill -0 "$svc_pid" 2>/dev/null; then
    say "Stopping orlenbridge_svc (SIGTERM) and waiting for it..."
    stop_group "$svc_pid" 60
    sleep 0.5  # time for tail to show the journal's last lines
  fi
  for pid in $tail_pid $gen_pid $sim_pid; do stop_group "$pid" 10; done
  if [ "$started_fb" = 1 ]; then scripts/firebird-server.sh stop >/dev/null 2>&1; fi
  [ -f "$journal" ] || return 0
  local events=0
  [ -f "$demo/exchange/events.jsonl" ] && events=$(wc -l <"$demo/exchange/events.jsonl")
  cat <<EOF 2>/dev/null

Demo stopped. What it left:
  journal          $journal
  dumps            $demo/service/tx_*.json (uploads), last_import.json (last user list)
  database         $demo/db/cbase.fdb (localhost:$demo/db/cbase.fdb, SYSDBA, password $password)
  received events  $demo/exchange/events.jsonl ($events events)
  exchange log     $demo/exchange/exchange.log
EOF
  if [ "$started_fb" = 1 ]; then
    say "The Firebird server the demo started is stopped again;"
    say "scripts/firebird-server.sh start $password brings it back to look at the database."
  fi
  return 0
}
trap 'finish; exit 0' INT TERM HUP PIPE
trap finish EXIT

if scripts/firebird-server.sh running; then
  candidates=("${ORLEN_FB_PASSWORD:-}"
    "$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/firebird/3.0/SYSDBA.password 2>/dev/null || true)"
    masterkey)
else
  candidates=("${ORLEN_FB_PASSWORD:-masterkey}")
  # A session of its own, so that Ctrl-C reaches only this script, which then
  # stops everything in order.
  setsid -w scripts/firebird-server.sh start "${candidates[0]}"
  started_fb=1
fi

for candidate in "${candidates[@]}"; do
  [ -n "$candidate" ] || continue
  status=0
  ORLEN_FB_PASSWORD=$candidate "$bin/orlenbridge_demo" database "localhost:$demo/db" \
    2>"$demo/database.err" || status=$?
  if [ "$status" = 0 ]; then
    password=$candidate
    break
  fi
  if [ "$status" != 3 ]; then
    cat "$demo/database.err" >&2
    exit 1
  fi
done
rm -f "$demo/database.err"
if [ -z "$password" ]; then
  echo "The Firebird server refuses SYSDBA's password; give it in ORLEN_FB_PASSWORD." >&2
  exit 1
fi
export ORLEN_FB_PASSWORD=$password


# The exchange simulator on a free loopback port; its first line is the port.
cp demo/users.json "$demo/exchange/users.json"
setsid "$bin/orlenbridge_exchange_sim" --port 0 --users "$demo/exchange/users.json" \
  --events "$demo/exchange/events.jsonl" --verbose >"$demo/exchange/exchange.log" 2>&1 &
sim_pid=$!
echo "$sim_pid" >>"$demo/pids"
sim_port=""
for _ in $(seq 1 1200); do
  sim_port=$(head -n 1 "$demo/exchange/exchange.log" 2>/dev/null || true)
  [ -n "$sim_port" ] && break
  sleep 0.05
done
if [ -z "$sim_port" ]; then
  echo "The exchange simulator did not start:" >&2
  cat "$demo/exchange/exchange.log" >&2
  exit 1
fi

# The statistics server on 7555, or the next free port.
stats_port=7555
while (exec 3<>"/dev/tcp/127.0.0.1/$stats_port") 2>/dev/null; do stats_port=$((stats_port + 1)); done

"$bin/orlenbridge_demo" service "$demo/service" --database "localhost:$demo/db" \
  --exchange "http://127.0.0.1:$sim_port" --stats-port "$stats_port" --interval 1

# What the service would do, before it runs: the commissioning check writes
# nothing and makes only the two requests the service makes first.
echo
echo "--- $demo/service/orlenbridge_svc -check"
"$demo/service/orlenbridge_svc" -check || true

setsid "$bin/orlenbridge_demo" events "localhost:$demo/db" --every-ms 1500 \
  >"$demo/events.log" 2>&1 &
gen_pid=$!
echo "$gen_pid" >>"$demo/pids"

setsid "$demo/service/orlenbridge_svc" >"$demo/service.out" 2>&1 &
svc_pid=$!
echo "$svc_pid" >>"$demo/pids"

cat <<EOF

Orlenbridge demo
  database           localhost:$demo/db/cbase.fdb (Firebird server, SYSDBA)
  exchange simulator http://127.0.0.1:$sim_port/import and /export, log $demo/exchange/exchange.log
  event generator    a door event every 1.5 s, log $demo/events.log
  service            $demo/service/orlenbridge_svc, settings orlenbridge.ini beside it
  users.txt          curl http://127.0.0.1:$stats_port/
  its state          $demo/service/orlenbridge_svc -status (status.json beside it)
The first import and export run at once, the next ones every minute.
Try editing $demo/exchange/users.json while it runs. Ctrl-C stops everything.

--- $journal
EOF
setsid tail -n +1 -F -s 0.2 "$journal" 2>/dev/null &
tail_pid=$!

status=0
wait "$svc_pid" || status=$?
svc_pid=""
echo "orlenbridge_svc ended by itself (exit status $status); see $demo/service.out"
exit 1
