#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service in a sample program
# folder under out/demo: it starts, publishes users.txt on its statistics port,
# and stops on SIGINT as on Ctrl-C. Edit out/demo/orlenbridge.ini to point it
# at a database and an exchange server; the file is kept between runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh build

demo=out/demo
mkdir -p "$demo"
cp build/bin/orlenbridge_svc "$demo/"
ln -sf "$(readlink -f /usr/lib/x86_64-linux-gnu/libfbclient.so.2)" "$demo/libfbclient.so"
if [ ! -f "$demo/orlenbridge.ini" ]; then
  cat >"$demo/orlenbridge.ini" <<INI
[ZUR_DB]
path=$PWD/$demo/db
user=SYSDBA
[ZUR]
debug=1
id=Orlenbridge
port=7555
[EXCHANGE_WEB]
import_url=http://127.0.0.1:8780/import
export_url=http://127.0.0.1:8780/export
login=demo
import_interval=720
export_interval=5
INI
fi
# users.txt as another program would leave it: Windows-1251, CR LF.
[ -f "$demo/users.txt" ] ||
  printf '[{"t":"000017","n":"\xc8\xe2\xe0\xed\xee\xe2 \xc8\xe2\xe0\xed"}]\r\n' >"$demo/users.txt"

port=$(sed -n 's/^port=//p' "$demo/orlenbridge.ini" | head -1)
echo "Running $demo/orlenbridge_svc; its journal is $demo/orlenbridge.log"
"$demo/orlenbridge_svc" &
pid=$!
for _ in $(seq 1 50); do
  curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "GET http://127.0.0.1:$port/ answers:"
  curl -s --max-time 5 "http://127.0.0.1:$port/" || echo "(no answer on port $port)"
  echo "Stopping it as Ctrl-C would"
  kill -INT "$pid"
fi
wait "$pid" || echo "the service ended with status $?"
echo "--- $demo/orlenbridge.log (last lines)"
tail -n 20 "$demo/orlenbridge.log"
