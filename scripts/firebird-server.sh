#!/usr/bin/env bash
# Starts or stops Debian's Firebird 3 server without systemd, for the tests
# and the demo. The server listens on 127.0.0.1:3050; SYSDBA's password is
# set through the security database before the start.
#   firebird-server.sh start [password]   (default password: masterkey)
#   firebird-server.sh stop
#   firebird-server.sh running            (exit 0 when the port answers)
set -euo pipefail

PIDFILE=${ORLEN_FB_PIDFILE:-/tmp/orlenbridge-firebird.pid}
LOG=${ORLEN_FB_LOG:-/tmp/orlenbridge-firebird.log}
SECDB=/var/lib/firebird/3.0/system/security3.fdb

port_open() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

case "${1:-}" in
  running)
    port_open ;;
  start)
    password=${2:-masterkey}
    if port_open; then
      echo "Firebird server already running"
      exit 0
    fi
    echo "create or alter user SYSDBA password '$password' using plugin Srp; commit;" |
      isql-fb -q -user SYSDBA "$SECDB" >/dev/null
    mkdir -p /tmp/firebird
    nohup /usr/sbin/firebird >"$LOG" 2>&1 &
    echo $! >"$PIDFILE"
    for _ in $(seq 1 200); do
      port_open && { echo "Firebird server started (pid $(cat "$PIDFILE"))"; exit 0; }
      sleep 0.05
    done
    echo "Firebird server did not start; see $LOG" >&2
    exit 1 ;;
  stop)
    if [ -f "$PIDFILE" ]; then
      pid=$(cat "$PIDFILE")
    else
      # Started otherwise (no pid file): the server program whose parent is
      # not one itself.
      pid=""
      for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/exe" 2>/dev/null)" = /usr/sbin/firebird ] || continue
        parent=$(awk '{print $4}' "$proc/stat" 2>/dev/null)
        [ "$(readlink "/proc/$parent/exe" 2>/dev/null)" = /usr/sbin/firebird ] && continue
        pid=${proc#/proc/}
      done
      [ -n "$pid" ] || exit 0
    fi
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    rm -f "$PIDFILE" ;;
  *)
    echo "usage: $0 start [password] | stop | running" >&2
    exit 2 ;;
esac
