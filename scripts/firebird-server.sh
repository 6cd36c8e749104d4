#!/usr/bin/env bash
# Starts or stops Debian's Firebird 3 server without systemd, for the tests
# and the demo. The server listens on localhost:3050; SYSDBA's password is
# set through the security database before the start.
#   firebird-server.sh start [password]   (default password: masterkey)
#   firebird-server.sh stop [grace]       (SIGKILL after grace seconds, 3)
#   firebird-server.sh running            (exit 0 when the port answers)
# Sourced by a script that needs the server for a while, it gives
#   firebird_up [password]   starts the server unless it runs
#   firebird_down            stops it again if firebird_up started it (for
#                            the script's EXIT trap; a server that was
#                            running before is left running)
if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  firebird_script=$(realpath "${BASH_SOURCE[0]}")
  firebird_started=0
  firebird_up() {
    "$firebird_script" running && return 0
    "$firebird_script" start "${1:-masterkey}" || return 1
    firebird_started=1
  }
  firebird_down() {
    if [ "$firebird_started" = 1 ]; then "$firebird_script" stop; fi
  }
  return 0
fi
set -euo pipefail

PIDFILE=${ORLEN_FB_PIDFILE:-/tmp/orlenbridge-firebird.pid}
LOG=${ORLEN_FB_LOG:-/tmp/orlenbridge-firebird.log}
SECDB=/var/lib/firebird/3.0/system/security3.fdb

# Debian's server binds the first address of "localhost" (RemoteBindAddress):
# ::1 where /etc/hosts names it, as a stock Debian 12 does, else 127.0.0.1.
port_open() {
  (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null || (exec 3<>/dev/tcp/::1/3050) 2>/dev/null
}

# True when process $1 runs the server program (and is not a zombie).
is_server() {
  [ -n "$1" ] && [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = /usr/sbin/firebird ]
}

# Waits up to $2 steps of 50 ms for process $1 to end; a zombie has ended.
ended() {
  for _ in $(seq 1 "$2"); do
    [ -d "/proc/$1" ] || return 0
    [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ] && return 0
    sleep 0.05
  done
  return 1
}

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
    # A pid file is trusted only while its process is the server: the server
    # may have ended long ago and the number gone to another process.
    pid=""
    if [ -f "$PIDFILE" ]; then
      pid=$(cat "$PIDFILE" 2>/dev/null || true)
      is_server "$pid" || pid=""
    fi
    if [ -z "$pid" ]; then
      # Started otherwise: the server program whose parent is not one itself.
      # A private server, started with FIREBIRD naming a folder of its own
      # and listening on a port of its own, belongs to someone else.
      for proc in /proc/[0-9]*; do
        is_server "${proc#/proc/}" || continue
        tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -q '^FIREBIRD=' && continue
        parent=$(awk '{print $4}' "$proc/stat" 2>/dev/null || true)
        is_server "$parent" && continue
        pid=${proc#/proc/}
      done
    fi
    rm -f "$PIDFILE"
    [ -n "$pid" ] || exit 0
    # With connections open the server can take SIGTERM, log "Shutting down
    # the server with N active connection(s)" and go on listening for
    # minutes; after a few seconds it is killed (a crash it survives too).
    # A grace of 0 is a crash at once.
    grace=${2:-3}
    kill -TERM "$pid" 2>/dev/null || true
    if ! ended "$pid" $((grace * 20)); then
      echo "Firebird server (pid $pid) still running after SIGTERM: SIGKILL" >&2
      kill -KILL "$pid" 2>/dev/null || true
      ended "$pid" 100 || { echo "Firebird server (pid $pid) did not end" >&2; exit 1; }
    fi ;;
  *)
    echo "usage: $0 start [password] | stop | running" >&2
    exit 2 ;;
esac
