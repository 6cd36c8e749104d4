#!/usr/bin/env bash
# Benchmarks (not tests). Builds nothing: give it a build folder made with
# scripts/build.sh (RelWithDebInfo).
#   bench/stats_bench.sh [build-dir] [seconds]
# 1. The statistics server and Debian's nginx serving the same 200 KB
#    Windows-1251 users.txt, driven by wrk at 50 connections, every request on
#    a connection of its own: request rates, p99 latencies and their ratios.
# 2. 100,000 journal entries from two threads against a plain
#    open/append/close loop (bench/journal_bench.cpp).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/service_folder.sh
source "$here/service_folder.sh"
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${2:-10}
connections=50

for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$build/bin/orlenbridge_svc" ] || { echo "no $build/bin/orlenbridge_svc" >&2; exit 1; }

work=$(mktemp -d /tmp/orlen-stats-bench.XXXXXX)
svc_pid=""
cleanup() {
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 - <<'PY'
import random, socket
for _ in range(200):
    p = random.randint(20000, 32000)
    try:
        for fam, addr in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
            s = socket.socket(fam, socket.SOCK_STREAM)
            if fam == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            s.bind((addr, p))
            s.close()
        print(p)
        break
    except OSError:
        pass
PY
}

# One program folder with the service, its client library, settings and users.txt.
svc="$work/svc"
svc_port=$(free_port)
make_service_folder "$svc" "$svc_port" "$build"
"$svc/orlenbridge_svc" &
svc_pid=$!

# nginx from a private configuration, serving the same file.
nginx_port=$(free_port)
mkdir -p "$work/nginx"
chmod 755 "$work" "$svc"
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
curl -sf "http://127.0.0.1:$svc_port/" >/dev/null
curl -sf "http://127.0.0.1:$nginx_port/" >/dev/null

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

echo "users.txt: $(stat -c %s "$svc/users.txt") bytes (Windows-1251); $connections connections, ${seconds} s a run, a new connection per request"
# Alternating runs, best of each: the machine may be busy with other work.
svc_rate=0 svc_p99=1e9 nginx_rate=0 nginx_p99=1e9
for round in 1 2; do
  read -r rate p99 cpu < <(run_wrk "$svc_port" "$svc_pid")
  echo "  round $round statistics server: $rate requests/s, p99 $p99 ms, CPU $cpu ms a request"
  svc_rate=$(awk -v a="$svc_rate" -v b="$rate" 'BEGIN {print (b > a ? b : a)}')
  svc_p99=$(awk -v a="$svc_p99" -v b="$p99" 'BEGIN {print (b < a ? b : a)}')
  read -r rate p99 cpu < <(run_wrk "$nginx_port" "$(nginx_pids)")
  echo "  round $round nginx:             $rate requests/s, p99 $p99 ms, CPU $cpu ms a request"
  nginx_rate=$(awk -v a="$nginx_rate" -v b="$rate" 'BEGIN {print (b > a ? b : a)}')
  nginx_p99=$(awk -v a="$nginx_p99" -v b="$p99" 'BEGIN {print (b < a ? b : a)}')
done
printf '%-18s %12s %10s\n' "best of 2" "requests/s" "p99 ms"
printf '%-18s %12.0f %10.2f\n' "statistics server" "$svc_rate" "$svc_p99"
printf '%-18s %12.0f %10.2f\n' "nginx" "$nginx_rate" "$nginx_p99"
awk -v a="$svc_rate" -v b="$nginx_rate" 'BEGIN {printf "rate ratio server/nginx: %.2f (target >= 1.00)\n", a / b}'
awk -v a="$svc_p99" -v b="$nginx_p99" 'BEGIN {printf "p99 ratio server/nginx:  %.2f (target <= 1.00)\n", a / b}'

echo
echo "journal: 100,000 entries from two threads"
"$build/bin/journal_bench" "$work/journal"
