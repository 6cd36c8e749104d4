# shellcheck shell=bash
# Sourced by benchmarks: a Firebird server of their own, apart from the one on
# port 3050 (which tests and other runs start and stop), with its own
# configuration, security database, lock folder and a port free at start.
#   private_firebird_start FOLDER PASSWORD  sets fb_port and fb_pid
#   private_firebird_alive                  true while it runs
#   private_firebird_stop                   ends it (by its pid) and removes FOLDER
# scripts/firebird-server.sh stop leaves a server started so alone (its
# environment names FIREBIRD).

private_firebird_start() {
  fb_folder=$1
  local password=$2
  mkdir -p "$fb_folder/lock"
  cp /etc/firebird/3.0/*.conf "$fb_folder/"
  cp /var/lib/firebird/3.0/system/security3.fdb "$fb_folder/"
  # The character sets are looked up under the server's root, FIREBIRD (a
  # link to the system's folder is not enough: the module is then not found).
  cp -rL /usr/lib/x86_64-linux-gnu/firebird/3.0/intl "$fb_folder/intl"
  sed -i "s|^security.db = .*|security.db = $fb_folder/security3.fdb|" "$fb_folder/databases.conf"
  fb_port=$(python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/support/free_port.py")
  printf '\nRemoteServicePort = %s\nSecurityDatabase = %s/security3.fdb\n' "$fb_port" "$fb_folder" >>"$fb_folder/firebird.conf"
  echo "create or alter user SYSDBA password '$password' using plugin Srp; commit;" |
    FIREBIRD=$fb_folder isql-fb -q -user SYSDBA "$fb_folder/security3.fdb" >/dev/null || return 1
  FIREBIRD=$fb_folder FIREBIRD_LOCK=$fb_folder/lock /usr/sbin/firebird >"$fb_folder/server.out" 2>&1 &
  fb_pid=$!
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$fb_port") 2>/dev/null && return 0
    private_firebird_alive || break
    sleep 0.05
  done
  echo "private Firebird server did not start on port $fb_port; see $fb_folder/server.out" >&2
  cat "$fb_folder/server.out" >&2
  return 1
}

private_firebird_alive() {
  [ -n "${fb_pid:-}" ] && kill -0 "$fb_pid" 2>/dev/null &&
    [ "$(awk '{print $3}' "/proc/$fb_pid/stat" 2>/dev/null)" != Z ]
}

private_firebird_stop() {
  if [ -n "${fb_pid:-}" ]; then
    kill -TERM "$fb_pid" 2>/dev/null || true
    for _ in $(seq 1 200); do private_firebird_alive || break; sleep 0.05; done
    private_firebird_alive && kill -KILL "$fb_pid" 2>/dev/null
    wait "$fb_pid" 2>/dev/null || true
    fb_pid=""
  fi
  [ -n "${fb_folder:-}" ] && rm -rf "$fb_folder"
  fb_folder=""
}
