#!/usr/bin/env bash
# Benchmark of the event export (not a test). Builds nothing: give it a build
# folder made with scripts/build.sh (RelWithDebInfo).
#   bench/export_bench.sh [build-dir] [events] [rounds]
# 1. A database of `events` events (1,000,000) on the 50 doors of the access
#    scheme, 90% of them of exported kinds, served by the Firebird server.
# 2. The raw fetch: the export's event query from LEID 0 read through the
#    same client library, every column read, nothing built; then the same
#    events collected in batches as the worker does (export_bench fetch).
#    Between the two, the read of the highest event id from LEID 0 with
#    which a session begins when export_settle is on (the default), and what
#    keeping the state for the operators adds to each session: the lag read
#    after it and the two publications of status.json.
# 3. The service itself (orlenbridge_svc in a program folder of its own, the
#    default export_batch) exporting the whole backlog from LEID 0 to a fresh
#    exchange simulator: the time from the first "Start session (LEID=0)" to
#    the closing line of the session that found less than a full batch, the
#    first and the last ten full batches (averaged), the service's CPU time and
#    its peak resident memory (VmHWM). The simulator's answer log must account for
#    every record, once. The settle wait (default 10 s) comes before the first
#    "Start session" line and is not counted; chained batches do not wait. The simulator checks every record, which costs it
#    about as much per batch as the service's own work, so the same export
#    runs to a plain HTTP sink as well (it reads the body and acknowledges its
#    last id at once): the service's own time. And once more to a sink that
#    takes 100 ms over each upload before it answers, as a real server takes
#    its time: there the service collects the next batch while it waits, so
#    the whole should take the larger of the raw fetch and the server's time
#    (uploads x 100 ms), not their sum.
# Steps 2 and 3 run `rounds` times (1), alternating; the best of each counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
events=${2:-1000000}
rounds=${3:-1}
batch=10000 # the service's default export_batch

for program in export_bench orlenbridge_svc orlenbridge_exchange_sim; do
  [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program" >&2; exit 1; }
done

work=$(mktemp -d /tmp/orlen-export-bench.XXXXXX)
sim_pid=""
sink_pid=""
slow_pid=""
svc_pid=""
source "$here/../scripts/firebird-server.sh"
cleanup() {
  set +e
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null && wait "$sink_pid" 2>/dev/null
  [ -n "$slow_pid" ] && kill "$slow_pid" 2>/dev/null && wait "$slow_pid" 2>/dev/null
  firebird_down
  rm -rf "$work"
}
trap cleanup EXIT

firebird_up "${ORLEN_FB_PASSWORD:-masterkey}"

echo "creating $events events in $work/db ..."
mkdir -p "$work/db" "$work/prog"
"$build/bin/export_bench" create "$work/db" "$events"
database="127.0.0.1:$work/db/cbase.fdb"

cp "$build/bin/orlenbridge_svc" "$work/prog/"
ln -s "$(readlink -f /usr/lib/x86_64-linux-gnu/libfbclient.so.2)" "$work/prog/libfbclient.so"
stored_password=$("$build/bin/export_bench" password "${ORLEN_FB_PASSWORD:-masterkey}")

cat >"$work/sink.py" <<'PY'
import socket, sys, time
delay = float(sys.argv[1]) if len(sys.argv) > 1 else 0.0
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
    if delay:
        time.sleep(delay)
    reply = ('{"i":%s}' % last).encode()
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(reply) + reply)
    conn.close()
PY
python3 "$work/sink.py" >"$work/sink.out" 2>&1 &
sink_pid=$!
python3 "$work/sink.py" 0.1 >"$work/slow.out" 2>&1 &
slow_pid=$!
for _ in $(seq 1 100); do [ -s "$work/sink.out" ] && [ -s "$work/slow.out" ] && break; sleep 0.05; done
sink_port=$(head -1 "$work/sink.out")
slow_port=$(head -1 "$work/slow.out")

cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }

# run_export simulator|sink|slow: one service run until the backlog is
# through, to a fresh simulator (it keeps the ids it received in memory only),
# to the sink or to the sink that takes 100 ms an upload. Sets
# total_seconds, first_batch, last_full_batch, sessions, uploads, service_cpu, peak_kb,
# outcome, delivered (records new to the simulator) and resent.
run_export() {
  local log="$work/prog/orlenbridge.log" answers="$work/answers.log" line start="" begin=""
  local cpu_start=0 tail_pid sent port=$sink_port
  [ "$1" = slow ] && port=$slow_port
  rm -f "$log" "$answers"
  touch "$answers"
  if [ "$1" = simulator ]; then
    "$build/bin/orlenbridge_exchange_sim" --port 0 --answer-log "$answers" >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 1 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
    port=$(head -1 "$work/sim.out")
  fi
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
  outcome="" sessions=0 uploads=0
  local full=()
  # tail -F wakes on changes of the journal, so that watching it costs the
  # service nothing; $EPOCHREALTIME stamps each line without a fork.
  until [ -e "$log" ]; do sleep 0.01; done
  exec 3< <(tail -n +1 -F "$log" 2>/dev/null)
  tail_pid=$!
  while IFS= read -r -t 900 line <&3; do
    line=${line%$'\r'}
    case "$line" in
      *"[ExExportThread][INFO]Start session (LEID="*)
        start=$EPOCHREALTIME
        if [ -z "$begin" ]; then begin=$start; cpu_start=$(cpu_of "$svc_pid"); fi
        ;;
      *"End session. Events sent:"*)
        local took
        took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}')
        sent=${line##*:}
        sessions=$((sessions + 1))
        [ "$sent" -gt 0 ] && uploads=$((uploads + 1))
        [ "$sent" -eq "$batch" ] && full+=("$took")
        if [ "$sent" -lt "$batch" ]; then outcome="backlog through"; break; fi
        ;;
      *"[ExExportThread][ERROR]"*) outcome=${line#*]}; break ;;
    esac
  done
  kill "$tail_pid"
  exec 3<&-
  total_seconds=$(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}')
  # The first and the last ten full batches, averaged.
  first_batch=$(printf '%s\n' "${full[@]}" | head -10 | awk '{s += $1} END {print (NR ? s / NR : 0)}')
  last_full_batch=$(printf '%s\n' "${full[@]}" | tail -10 | awk '{s += $1} END {print (NR ? s / NR : 0)}')
  service_cpu=$(awk -v a="$cpu_start" -v b="$(cpu_of "$svc_pid")" 'BEGIN {print b - a}')
  peak_kb=$(awk '/^VmHWM/ {print $2}' "/proc/$svc_pid/status")
  kill "$svc_pid"
  wait "$svc_pid" || true
  svc_pid=""
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid"
    wait "$sim_pid" || true
    sim_pid=""
  fi
  delivered=$(awk '$1 == "upload" {n += $3} END {print n + 0}' "$answers")
  resent=$(awk '$1 == "upload" {n += $2 - $3} END {print n + 0}' "$answers")
}

best() { awk -v a="$1" -v b="$2" 'BEGIN {print (a < b ? a : b)}'; }
field() { awk -v k="$1" '$1 == k {print $2}' "$work/fetch.txt"; }

fetch_seconds=1e9 fetch_cpu=1e9 collect_seconds=1e9 collect_cpu=1e9 settle=1e9 lag=1e9 publish=1e9
total=1e9 cpu=1e9 first=1e9 last=1e9 peak=0
sink_total=1e9 sink_cpu=1e9 sink_first=1e9 sink_last=1e9 sink_peak=0
slow_total=1e9 slow_cpu=1e9 slow_first=1e9 slow_last=1e9 slow_peak=0 slow_uploads=0
for round in $(seq 1 "$rounds"); do
  echo "round $round: raw fetch and batched collection, then the service's export ..."
  "$build/bin/export_bench" fetch "$database" 1 >"$work/fetch.txt"
  fetch_seconds=$(best "$(field fetch_seconds)" "$fetch_seconds")
  fetch_cpu=$(best "$(field fetch_cpu_seconds)" "$fetch_cpu")
  collect_seconds=$(best "$(field collect_seconds)" "$collect_seconds")
  collect_cpu=$(best "$(field collect_cpu_seconds)" "$collect_cpu")
  settle=$(best "$(field settle_seconds)" "$settle")
  lag=$(best "$(field lag_read_seconds)" "$lag")
  publish=$(best "$(field state_publish_seconds)" "$publish")
  run_export sink
  echo "  to the sink: $outcome; $sessions sessions, ${total_seconds} s"
  sink_total=$(best "$total_seconds" "$sink_total")
  sink_cpu=$(best "$service_cpu" "$sink_cpu")
  sink_first=$(best "$first_batch" "$sink_first")
  sink_last=$(best "$last_full_batch" "$sink_last")
  [ "$peak_kb" -gt "$sink_peak" ] && sink_peak=$peak_kb
  run_export slow
  echo "  to the sink taking 100 ms an upload: $outcome; $sessions sessions, ${total_seconds} s"
  slow_total=$(best "$total_seconds" "$slow_total")
  slow_cpu=$(best "$service_cpu" "$slow_cpu")
  slow_first=$(best "$first_batch" "$slow_first")
  slow_last=$(best "$last_full_batch" "$slow_last")
  slow_uploads=$uploads
  [ "$peak_kb" -gt "$slow_peak" ] && slow_peak=$peak_kb
  run_export simulator
  echo "  to the simulator: $outcome; $sessions sessions, ${total_seconds} s, records delivered $delivered, resent $resent"
  [ "$delivered" = "$(field records)" ] || echo "  NOT ALL DELIVERED: $delivered of $(field records) records"
  total=$(best "$total_seconds" "$total")
  cpu=$(best "$service_cpu" "$cpu")
  first=$(best "$first_batch" "$first")
  last=$(best "$last_full_batch" "$last")
  [ "$peak_kb" -gt "$peak" ] && peak=$peak_kb
done
records=$(field records)

awk -v fetch="$fetch_seconds" -v fcpu="$fetch_cpu" -v collect="$collect_seconds" \
    -v ccpu="$collect_cpu" -v events="$events" -v records="$records" \
    -v bytes="$(field body_bytes)" -v largest="$(field largest_body_bytes)" \
    -v batches="$(field batches)" -v cfirst="$(field first_batches_seconds)" \
    -v clast="$(field last_full_batches_seconds)" -v total="$total" -v cpu="$cpu" \
    -v first="$first" -v last="$last" -v peak="$peak" -v sessions="$sessions" \
    -v stotal="$sink_total" -v scpu="$sink_cpu" -v sfirst="$sink_first" -v slast="$sink_last" \
    -v speak="$sink_peak" -v settle="$settle" -v lag="$lag" -v publish="$publish" \
    -v wtotal="$slow_total" -v wcpu="$slow_cpu" -v wfirst="$slow_first" -v wlast="$slow_last" \
    -v wpeak="$slow_peak" -v wuploads="$slow_uploads" 'BEGIN {
  printf "events %d, of exported kinds %d, in %d uploads of at most 10,000 (%.1f MB, largest %.2f MB)\n", events, records, sessions, bytes / 1048576, largest / 1048576
  printf "                                      wall s  x fetch   CPU s   first 10 batches s  last 10 full s  last/first\n"
  printf "raw fetch                            %7.2f            %6.2f\n", fetch, fcpu
  printf "collection in batches, bench process %7.2f  %6.2f    %6.2f   %8.3f       %8.3f           %5.2f\n", collect, collect / fetch, ccpu, cfirst, clast, clast / cfirst
  printf "service to a plain sink              %7.2f  %6.2f    %6.2f   %8.3f       %8.3f           %5.2f\n", stotal, stotal / fetch, scpu, sfirst, slast, slast / sfirst
  printf "service to the simulator             %7.2f  %6.2f    %6.2f   %8.3f       %8.3f           %5.2f\n", total, total / fetch, cpu, first, last, last / first
  printf "service to a sink of 100 ms an upload %6.2f  %6.2f    %6.2f   %8.3f       %8.3f           %5.2f\n", wtotal, wtotal / fetch, wcpu, wfirst, wlast, wlast / wfirst
  server = wuploads * 0.1
  longer = fetch > server ? fetch : server
  printf "  the server'"'"'s time %.2f s (%d uploads of 100 ms), raw fetch %.2f s: %.2f x the larger (target <= 1.2)\n", server, wuploads, fetch, wtotal / longer
  printf "service peak RSS %.1f MB (sink), %.1f MB (sink of 100 ms), %.1f MB (simulator)\n", speak / 1024, wpeak / 1024, peak / 1024
  printf "settle read from LEID 0 %.3f s: %.2f%% of the export to the sink, %.2f%% to the simulator\n", settle, 100 * settle / stotal, 100 * settle / total
  printf "state kept per session: lag read %.2f ms + 2 x %.3f ms publication = %.2f%% of a full batch (%.3f s)\n", lag * 1000, publish * 1000, 100 * (lag + 2 * publish) / slast, slast
  printf "targets: service <= 1.3 x the raw fetch, last full batch <= 1.2 x the first, peak RSS < 64 MB, settle read < 1%%, state < 1%% of a batch\n"
}'
