#!/usr/bin/env bash
# Benchmarks (not tests). Builds nothing: give it a build folder made with
# scripts/build.sh (RelWithDebInfo).
#   bench/stats_bench.sh [build-dir] [seconds]
# 1. The statistics server and Debian's nginx serving the same 200 KB
#    Windows-1251 users.txt, driven by wrk at 50 connections, every request on
#    a connection of its own: request rates, p99 latencies and their ratios.
#    nginx also serves the statistics server's own answer (the file converted
#    to UTF-8, a third larger) as a file: the same bytes on the wire.
# 2. The statistics server's memory while 200 slow clients take the answer
#    for a 20 MB users.txt (bench/stats_load.cpp, "slow").
# 3. 100,000 journal entries from two threads against a plain
#    open/append/close loop (bench/journal_bench.cpp).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/service_folder.sh
source "$here/service_folder.sh"
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${2:-10}
connections=50

for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh test installs it)" >&2; exit 1; }
done
for program in orlenbridge_svc stats_load journal_bench; do
  [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program" >&2; exit 1; }
done

work=$(mktemp -d /tmp/orlen-stats-bench.XXXXXX)
svc_pid=""
big_pid=""
cleanup() {
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null
  [ -n "$big_pid" ] && kill "$big_pid" 2>/dev/null && wait "$big_pid" 2>/dev/null
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

# One program folder with the service, its client library, settings and users.txt.
svc="$work/svc"
svc_port=$(free_port)
make_service_folder "$svc" "$svc_port" "$build"
"$svc/orlenbridge_svc" &
svc_pid=$!

# nginx from a private configuration, serving the same file, and the
# statistics server's answer saved as a file.
nginx_port=$(free_port)
same_port=$(free_port)
mkdir -p "$work/nginx" "$work/answer"
chmod 755 "$work" "$svc" "$work/answer"
user_line=""
[ "$(id -u)" = 0 ] && user_line="user nobody nogroup;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$nginx_port;
    root $svc;
    location / { default_type "application/json; charset=utf-8"; try_files /users.txt =404; }
  }
  server {
    listen 127.0.0.1:$same_port;
    root $work/answer;
    location / { default_type "application/json; charset=utf-8"; try_files /users.json =404; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>/dev/null

wait_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2
  exit 1
}
wait_port "$svc_port"
wait_port "$nginx_port"
# A users.txt changed less than 3 s ago is read again at every request (its
# time may not yet show a further change); the runs measure the settled file.
sleep 3
curl -sf "http://127.0.0.1:$svc_port/" >"$work/answer/users.json"
chmod 644 "$work/answer/users.json"
curl -sf "http://127.0.0.1:$nginx_port/" >/dev/null
curl -sf "http://127.0.0.1:$same_port/" >/dev/null

# CPU time (clock ticks) used so far by these processes.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo "$total"
}
nginx_pids() { pgrep -P "$(cat "$work/nginx/nginx.pid")" | tr '\n' ' '; }

# wrk's "Requests/sec", the 99th percentile in milliseconds and the server's
# CPU milliseconds per request (less sensitive to other load on the machine).
run_wrk() {
  local port=$1 pids=$2 out before after
  before=$(cpu_ticks $pids)
  out=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "Connection: close" "http://127.0.0.1:$port/")
  after=$(cpu_ticks $pids)
  local rate p99 requests cpu
  rate=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v}' <<<"$out")
  local errors
  errors=$(awk '/Socket errors|Non-2xx/ {print}' <<<"$out")
  [ -n "$errors" ] && echo "  wrk on port $port: $errors" >&2
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  cpu=$(awk -v t=$((after - before)) -v n="$requests" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.3f", t * 1000 / hz / n}')
  echo "$rate $p99 $cpu"
}

echo "users.txt: $(stat -c %s "$svc/users.txt") bytes (Windows-1251), answer $(stat -c %s "$work/answer/users.json") bytes (UTF-8); $connections connections, ${seconds} s a run, a new connection per request"
# Alternating runs, best of each: the machine may be busy with other work.
declare -A best_rate best_p99
names=("statistics server" "nginx" "nginx, same bytes")
for round in 1 2; do
  for name in "${names[@]}"; do
    case $name in
      "statistics server") port=$svc_port pids=$svc_pid ;;
      nginx) port=$nginx_port pids=$(nginx_pids) ;;
      *) port=$same_port pids=$(nginx_pids) ;;
    esac
    read -r rate p99 cpu < <(run_wrk "$port" "$pids")
    printf '  round %d %-18s %9s requests/s, p99 %6s ms, CPU %s ms a request\n' "$round" "$name:" "$rate" "$p99" "$cpu"
    best_rate[$name]=$(awk -v a="${best_rate[$name]:-0}" -v b="$rate" 'BEGIN {print (b > a ? b : a)}')
    best_p99[$name]=$(awk -v a="${best_p99[$name]:-1e9}" -v b="$p99" 'BEGIN {print (b < a ? b : a)}')
  done
done
printf '%-18s %12s %10s\n' "best of 2" "requests/s" "p99 ms"
for name in "${names[@]}"; do
  printf '%-18s %12.0f %10.2f\n' "$name" "${best_rate[$name]}" "${best_p99[$name]}"
done
for name in "nginx" "nginx, same bytes"; do
  awk -v a="${best_rate["statistics server"]}" -v b="${best_rate[$name]}" -v n="$name" \
    'BEGIN {printf "rate ratio server/%s: %.2f (target >= 1.00)\n", n, a / b}'
  awk -v a="${best_p99["statistics server"]}" -v b="${best_p99[$name]}" -v n="$name" \
    'BEGIN {printf "p99 ratio server/%s:  %.2f (target <= 1.00)\n", n, a / b}'
done

echo
# The service alone with a 20 MB users.txt; 200 clients that each take 64 KiB
# a second (the answer, 27 MB, would take them 7 minutes) for 20 s.
big="$work/big"
big_port=$(free_port)
make_service_folder "$big" "$big_port" "$build" $((20 << 20))
kill "$svc_pid" && wait "$svc_pid" 2>/dev/null || true
svc_pid=""
"$big/orlenbridge_svc" >/dev/null 2>&1 &
big_pid=$!
wait_port "$big_port"
file_kib=$(($(stat -c %s "$big/users.txt") / 1024))
echo "users.txt: $file_kib KiB; answer: $(($(curl -s "http://127.0.0.1:$big_port/" | wc -c) / 1024)) KiB"
out=$("$build/bin/stats_load" slow "$big_port" "$big_pid" 200 20 64) || true
echo "  $out"
awk -v f="$file_kib" '{
  for (i = 1; i <= NF; i++) {
    if ($i == "peak" && $(i+1) == "during,") rss = $(i-2)
    if ($i == "(VmHWM") hwm = $(i+1)
    if ($i == "files:" && $(i-1) == "memory" && $(i-2) == "+") total = $(i+1)
  }
} END {
  printf "peak (RSS + memory files) / file: %.2f (target < 3); peak RSS / file: %.2f; VmHWM / file: %.2f\n", total / f, rss / f, hwm / f
}' <<<"$out"

echo
echo "journal: 100,000 entries from two threads"
"$build/bin/journal_bench" "$work/journal"
