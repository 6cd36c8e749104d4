#!/usr/bin/env bash
# Benchmark of the event export (not a test). Builds nothing: give it a build
# folder made with scripts/build.sh (RelWithDebInfo).
#   bench/export_bench.sh [build-dir] [events]
# 1. A database of `events` events (1,000,000) on the 50 doors of the access
#    scheme, 90% of them of exported kinds, served by the Firebird server.
# 2. The raw fetch: the export's event query from LEID 0 read through the
#    same client library, every column read, nothing built.
# 3. The service itself (orlenbridge_svc in a program folder of its own)
#    exporting all of them from LEID 0 in one session, first to a plain HTTP
#    sink, then to the exchange simulator: the time from "Start session
#    (LEID=0)" to the session's closing (or error) line in its journal, and
#    its peak resident memory (VmHWM) at that moment.
# The fetch and the session to the sink run three times, alternating; the
# best of each counts. Prints the times, their ratios to the raw fetch, the
# body size and peak memory / body.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
events=${2:-1000000}

for program in export_bench orlenbridge_svc orlenbridge_exchange_sim; do
  [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program" >&2; exit 1; }
done

work=$(mktemp -d /tmp/orlen-export-bench.XXXXXX)
sim_pid=""
sink_pid=""
svc_pid=""
started_fb=0
cleanup() {
  set +e
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null && wait "$sink_pid" 2>/dev/null
  [ "$started_fb" = 1 ] && "$here/../scripts/firebird-server.sh" stop
  rm -rf "$work"
}
trap cleanup EXIT

if ! "$here/../scripts/firebird-server.sh" running; then
  "$here/../scripts/firebird-server.sh" start "${ORLEN_FB_PASSWORD:-masterkey}"
  started_fb=1
fi

echo "creating $events events in $work/db ..."
mkdir -p "$work/db" "$work/prog"
"$build/bin/export_bench" create "$work/db" "$events"
database="127.0.0.1:$work/db/cbase.fdb"


# A plain HTTP sink that reads the whole body and acknowledges its last id at
# once: the service's own time. The simulator parses and checks every record,
# which takes it longer than the service's 5 s receive time-out at a million
# events; it is run second, and its outcome is printed as it is.
cat >"$work/sink.py" <<'PY'
import socket, sys
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
print(srv.getsockname()[1], flush=True)
while True:
    conn, _ = srv.accept()
    data = bytearray()
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    got = len(body)
    body = bytearray(body) + bytearray(max(0, length - got))
    view = memoryview(body)
    while got < length:
        n = conn.recv_into(view[got:], min(1 << 20, length - got))
        if n == 0:
            break
        got += n
    at = body.rfind(b'{"i":')
    last = body[at + 5:body.index(b",", at)].decode() if b'"d":[' in body and at >= 0 else "null"
    reply = ('{"i":%s}' % last).encode()
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(reply) + reply)
    conn.close()
PY
python3 "$work/sink.py" >"$work/sink.out" 2>&1 &
sink_pid=$!
"$build/bin/orlenbridge_exchange_sim" --port 0 --no-store >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do [ -s "$work/sim.out" ] && [ -s "$work/sink.out" ] && break; sleep 0.05; done
sim_port=$(head -1 "$work/sim.out")
sink_port=$(head -1 "$work/sink.out")

cp "$build/bin/orlenbridge_svc" "$work/prog/"
ln -s "$(readlink -f /usr/lib/x86_64-linux-gnu/libfbclient.so.2)" "$work/prog/libfbclient.so"
stored_password=$("$build/bin/export_bench" password "${ORLEN_FB_PASSWORD:-masterkey}")

# run_session PORT: one service run until its first session ends; sets
# session_seconds, session_cpu (the service's CPU seconds in the session),
# peak_kb and outcome.
now() { date +%s.%N; }
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }
run_session() {
  local port=$1 log="$work/prog/orlenbridge.log" start="" cpu_start=0 line tail_pid
  rm -f "$log"
  cat >"$work/prog/orlenbridge.ini" <<INI
[ZUR_DB]
path=127.0.0.1:$work/db
user=SYSDBA
password=$stored_password
[ZUR]
debug=0
port=0
[EXCHANGE_WEB]
import_url=http://127.0.0.1:$port/import
export_url=http://127.0.0.1:$port/export
login=bench
export_interval=5
timezone_offset=3
INI
  "$work/prog/orlenbridge_svc" >"$work/svc.out" 2>&1 &
  svc_pid=$!
  outcome=""
  # tail -F wakes on changes of the journal, so that watching it costs the
  # service nothing.
  until [ -e "$log" ]; do sleep 0.01; done
  exec 3< <(tail -n +1 -F "$log" 2>/dev/null)
  tail_pid=$!
  while IFS= read -r -t 900 line <&3; do
    line=${line%$'\r'}
    case "$line" in
      *"Start session (LEID=0)") start=$(now); cpu_start=$(cpu_of "$svc_pid") ;;
      *"End session. Events sent:"* | *"[ExExportThread][ERROR]"*) outcome=${line#*]}; break ;;
    esac
  done
  kill "$tail_pid"
  exec 3<&-
  session_seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN {print b - a}')
  session_cpu=$(awk -v a="$cpu_start" -v b="$(cpu_of "$svc_pid")" 'BEGIN {print b - a}')
  peak_kb=$(awk '/^VmHWM/ {print $2}' "/proc/$svc_pid/status")
  kill "$svc_pid"
  wait "$svc_pid" || true
  svc_pid=""
}

# Three rounds of the raw fetch and the session to the sink, alternating, so
# that both meet the same load; the best of each counts.
fetch_seconds=1e9 collect_seconds=1e9 sink_seconds=1e9 sink_peak_kb=0
fetch_cpu=1e9 collect_cpu=1e9 sink_cpu=1e9
for round in 1 2 3; do
  echo "round $round: raw fetch, then the service's export session to a plain sink ..."
  "$build/bin/export_bench" fetch "$database" 1 >"$work/fetch.txt"
  fetch_seconds=$(awk -v best="$fetch_seconds" '$1 == "fetch_seconds" {print ($2 < best ? $2 : best)}' "$work/fetch.txt")
  collect_seconds=$(awk -v best="$collect_seconds" '$1 == "collect_seconds" {print ($2 < best ? $2 : best)}' "$work/fetch.txt")
  fetch_cpu=$(awk -v best="$fetch_cpu" '$1 == "fetch_cpu_seconds" {print ($2 < best ? $2 : best)}' "$work/fetch.txt")
  collect_cpu=$(awk -v best="$collect_cpu" '$1 == "collect_cpu_seconds" {print ($2 < best ? $2 : best)}' "$work/fetch.txt")
  run_session "$sink_port"
  sink_seconds=$(awk -v a="$session_seconds" -v best="$sink_seconds" 'BEGIN {print (a < best ? a : best)}')
  sink_cpu=$(awk -v a="$session_cpu" -v best="$sink_cpu" 'BEGIN {print (a < best ? a : best)}')
  [ "$peak_kb" -gt "$sink_peak_kb" ] && sink_peak_kb=$peak_kb
  sink_outcome=$outcome
done
body_bytes=$(awk '$1 == "body_bytes" {print $2}' "$work/fetch.txt")
records=$(awk '$1 == "records" {print $2}' "$work/fetch.txt")
echo "the service's export session to the simulator ..."
run_session "$sim_port"

awk -v fetch="$fetch_seconds" -v collect="$collect_seconds" -v body="$body_bytes" \
    -v events="$events" -v records="$records" -v fcpu="$fetch_cpu" -v ccpu="$collect_cpu" \
    -v s1="$sink_seconds" -v c1="$sink_cpu" -v p1="$sink_peak_kb" -v o1="$sink_outcome" \
    -v s2="$session_seconds" -v c2="$session_cpu" -v p2="$peak_kb" -v o2="$outcome" 'BEGIN {
  printf "events %d, of exported kinds %d, upload body %.1f MB\n", events, records, body / 1048576
  printf "                                 wall s  x fetch   client CPU s   peak RSS MB  x body\n"
  printf "raw fetch                       %7.2f            %7.2f\n", fetch, fcpu
  printf "fetch + records, bench process  %7.2f  %6.2f    %7.2f\n", collect, collect / fetch, ccpu
  printf "session to a plain sink         %7.2f  %6.2f    %7.2f        %7.1f    %5.2f\n", s1, s1 / fetch, c1, p1 / 1024, p1 * 1024 / body
  printf "  %s\n", o1
  printf "session to the simulator        %7.2f  %6.2f    %7.2f        %7.1f    %5.2f\n", s2, s2 / fetch, c2, p2 / 1024, p2 * 1024 / body
  printf "  %s\n", o2
  printf "targets: session <= 1.3 x the raw fetch, peak RSS <= 2.5 x the body\n"
}'
