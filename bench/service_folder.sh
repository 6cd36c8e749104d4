# Sourced by the statistics server benchmarks.

# free_port: a port the service accepts (1024 to 49151) that is free on IPv4
# and IPv6 now.
free_port() { python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/support/free_port.py"; }

# make_service_folder <folder> <port> <build-dir> [users-bytes]: a program
# folder with the service, its client library, a users.txt of make_users.py
# (200 KB unless told) and settings with no reachable database or exchange
# server (the workers only log), the statistics server on <port>.
make_service_folder() {
  local svc=$1 port=$2 build=$3 size=${4:-204800} here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$svc"
  cp "$build/bin/orlenbridge_svc" "$svc/"
  ln -s /usr/lib/x86_64-linux-gnu/libfbclient.so.2 "$svc/libfbclient.so"
  python3 "$here/make_users.py" "$svc/users.txt" "$size"
  cat >"$svc/orlenbridge.ini" <<INI
[ZUR_DB]
path=$svc/../db
[ZUR]
port=$port
[EXCHANGE_WEB]
export_url=http://127.0.0.1:1/e
import_url=http://127.0.0.1:1/i
login=bench
INI
}
