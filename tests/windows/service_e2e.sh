#!/usr/bin/env bash
# The installed Windows service doing a site's work under Wine, against the
# Firebird server of this machine (through the test-only client bridge,
# tests/fbclient_bridge), beside the Linux service doing the same work:
#
# - each site set up by the demo's own programs (orlenbridge_demo database and
#   service; the Windows one writes orlenbridge.ini in the ANSI code page and
#   stores the password with the Windows settings code), with the demo's
#   database and user list and the exchange simulator;
# - the Windows service installed ("-install"), started through Wine's
#   service manager, the Linux one as a process;
# - the first import ("End session #1 (add,delete,modify) 4,0,0") and
#   export, door events added, the simulator's user list changed, the second
#   import applying it and the second export sending the events;
# - "-check" and "-status" (OK) on both builds, the stop, "-status" (not
#   running), "-uninstall";
# - then the two compared: the journals (each thread's lines, in order; the
#   paths and the client library's name aside), the events the simulators
#   received, the users, keys, schedule rows and change notices in the
#   databases, the reports of "-check".
#
# "ru" runs the Windows site as a Russian Windows would (code page 1251, a
# database and a program folder named in Cyrillic), in the Wine prefix and
# server of scripts/windows.sh; "en" as an English one (code page 1252 and
# its formats; names in Latin-1, which that code page holds) in a prefix of
# its own, since Wine's services take the locale of the Wine server's start.
#
#   service_e2e.sh <wine64> <Windows programs> <work folder> ru|en
#
# Env: ORLEN_LINUX_BIN, the Linux build's programs; ORLEN_FB_PASSWORD
# (default masterkey); the Wine variables of scripts/windows.sh. The work
# folder keeps everything afterwards: windows/ and linux/, each with its
# program folder (the journal orlenbridge.log) and exchange/events.jsonl.
set -euo pipefail
wine=$1 winbin=$2 work=$3 lang=$4
linbin=${ORLEN_LINUX_BIN:?ORLEN_LINUX_BIN must name the Linux build\'s programs}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
export ORLEN_FB_PASSWORD=${ORLEN_FB_PASSWORD:-masterkey}

check() { python3 "$here/site_check.py" "$@"; }
show_journal() { check journal "$1"; }

rm -rf "$work"
mkdir -p "$work"
# The Linux service's pid is in a file: a site's work runs in a subshell.
more_cleanup() {
  if [ -s "$work/linux/service.pid" ]; then kill "$(cat "$work/linux/service.pid")" 2>/dev/null || true; fi
  if [ "$lang" = en ]; then wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT

# The Windows site's drive S: is the folder windows/ here.
if [ "$lang" = en ]; then
  export LC_ALL=en_US.UTF-8 WINEPREFIX=$work/wine
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
  wineserver -w
  wineserver -p
  "$wine" wineboot </dev/null >/dev/null 2>&1
  code_page=CP1252
  win_folder_dos='S:\Échange' win_db_dos='S:\ACS\Données'
else
  code_page=CP1251
  win_folder_dos='S:\Орлен мост' win_db_dos='S:\ACS\База данных'
fi
mkdir -p "$work/windows"
ln -sfn "$work/windows" "$WINEPREFIX/dosdevices/s:"
unix_of() { local p=${1#S:\\}; echo "$work/windows/${p//\\//}"; }
win_folder=$(unix_of "$win_folder_dos")
win_db=$(unix_of "$win_db_dos")
lin_folder=$work/linux/service
lin_db=$work/linux/db
service_exe="$win_folder_dos\\orlenbridge_svc.exe"
journals=("$win_folder/orlenbridge.log" "$lin_folder/orlenbridge.log")
mkdir -p "$win_db" "$lin_db" "$work/windows/exchange" "$work/linux/exchange"

# The simulator of a site: $1 the site's folder; sets sim_port.
start_sim() {
  cp "$here/../../demo/users.json" "$1/exchange/users.json"
  "$linbin/orlenbridge_exchange_sim" --port 0 --users "$1/exchange/users.json" \
    --events "$1/exchange/events.jsonl" >"$1/exchange/sim.out" 2>&1 &
  pids+=($!)
  wait_until 60 test -s "$1/exchange/sim.out" || fail "the exchange simulator did not start"
  sim_port=$(head -n 1 "$1/exchange/sim.out")
}

# --- Set-up, by the demo's programs --------------------------------------
"$linbin/orlenbridge_demo" database "localhost:$lin_db" || fail "Linux database"
"$wine" "$winbin/orlenbridge_demo.exe" database "localhost:$win_db_dos" ||
  fail "Windows database at localhost:$win_db_dos"
[ -f "$win_db/cbase.fdb" ] && [ -f "$win_db/gbase.fdb" ] ||
  fail "the server did not make the database in $win_db"
start_sim "$work/linux"
lin_sim=$sim_port
start_sim "$work/windows"
win_sim=$sim_port
"$linbin/orlenbridge_demo" service "$lin_folder" --database "localhost:$lin_db" \
  --exchange "http://127.0.0.1:$lin_sim" --stats-port "$(free_port)" --interval 1 ||
  fail "Linux program folder"
"$wine" "$winbin/orlenbridge_demo.exe" service "$win_folder_dos" --database "localhost:$win_db_dos" \
  --exchange "http://127.0.0.1:$win_sim" --stats-port "$(free_port)" --interval 1 ||
  fail "Windows program folder"

# orlenbridge.ini in the ANSI code page, the password stored as the Linux
# settings code stores it.
ini=$win_folder/orlenbridge.ini
grep -qF "$(printf 'path=localhost:%s' "$win_db_dos" | iconv -t "$code_page")" "$ini" ||
  fail "orlenbridge.ini does not hold the path in $code_page: $(cat -A "$ini")"
stored() { tr -d '\r' <"$1" | grep -a '^password='; }
[ "$(stored "$ini")" = "$(stored "$lin_folder/orlenbridge.ini")" ] ||
  fail "the stored password differs from the Linux one"

# --- The Windows service installed and started by the service manager -----
[ -z "$(state)" ] || "$wine" "$win_folder_dos\\orlenbridge_svc.exe" -uninstall -silent >/dev/null 2>&1
out=$("$wine" "$win_folder_dos\\orlenbridge_svc.exe" -install -silent 2>&1) || fail "-install: $out"

has() { check journal "$1/orlenbridge.log" 2>/dev/null | grep -c -F -- "$2" || true; }
wait_for() {  # folder, text, count, seconds
  local end=$((SECONDS + $4))
  while [ "$(has "$1" "$2")" -lt "$3" ]; do
    [ $SECONDS -lt "$end" ] || fail "$1: no $3 x \"$2\" within $4 s"
    sleep 0.2
  done
}

# "-status" of a site: $1 linux or windows, $2 a name for its report (kept
# as <site>/status-<name>.txt), $3 the exit status, $4 its first line's start.
status() {
  local out=$work/$1/status-$2.txt rc=0
  if [ "$1" = windows ]; then
    "$wine" "$win_folder_dos\\orlenbridge_svc.exe" -status 2>&1 | tr -d '\r' >"$out" || rc=$?
  else
    "$lin_folder/orlenbridge_svc" -status >"$out" 2>&1 || rc=$?
  fi
  [ "$rc" = "$3" ] && [[ "$(head -n 1 "$out")" == "$4"* ]] ||
    fail "$1: -status ($2) exit $rc, not $3: $(cat "$out")"
}

# One site's work; $1 linux or windows.
run_site() {
  local site=$1 folder db_name demo
  if [ "$site" = windows ]; then
    folder=$win_folder db_name="localhost:$win_db_dos"
    demo=("$wine" "$winbin/orlenbridge_demo.exe")
    "$wine" sc start "$name" >/dev/null 2>&1 || true
    [ "$(wait_while START_PENDING 20)" = RUNNING ] || fail "the Windows service is not RUNNING"
  else
    folder=$lin_folder db_name="localhost:$lin_db"
    demo=("$linbin/orlenbridge_demo")
    (cd / && exec "$folder/orlenbridge_svc") >"$work/linux/service.out" 2>&1 &
    echo $! >"$work/linux/service.pid"
  fi
  wait_for "$folder" "[ExImportThread][INFO]End session #1 (add,delete,modify) 4,0,0" 1 90
  wait_for "$folder" "[ExExportThread][INFO]End session. Events sent:" 1 90
  "${demo[@]}" events "$db_name" --count 24 --every-ms 20 >"$work/$site/events.out" 2>&1 ||
    fail "$site: adding events"
  check change-users "$work/$site/exchange/users.json"
  # The next sessions, a minute after the first.
  wait_for "$folder" "[ExImportThread][INFO]End session #2 " 1 120
  wait_for "$folder" "[ExExportThread][INFO]End session. Events sent:" 2 120
  # Both workers' last sessions succeeded: "-status" says OK; after the stop
  # it says that the service does not run.
  status "$site" running 0 "ORLENBRIDGE OK - import succeeded "
  if [ "$site" = windows ]; then
    "$wine" "$win_folder_dos\\orlenbridge_svc.exe" -check >"$work/$site/check.txt" 2>&1 ||
      fail "windows: -check: $(cat "$work/$site/check.txt")"
    "$wine" sc stop "$name" >/dev/null 2>&1 || fail "sc stop"
    [ "$(wait_while STOP_PENDING 30)" = STOPPED ] || fail "the Windows service did not stop"
  else
    "$folder/orlenbridge_svc" -check >"$work/$site/check.txt" 2>&1 ||
      fail "linux: -check: $(cat "$work/$site/check.txt")"
    local pid
    pid=$(cat "$work/linux/service.pid")
    kill -TERM "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  fi
  [ "$(check journal "$folder/orlenbridge.log" | tail -n 1)" = "[Main][INFO]Service STOPPED" ] ||
    fail "$site: the journal does not end with Service STOPPED"
  status "$site" stopped 2 "ORLENBRIDGE CRITICAL - the service is not running; it stopped at "
}

run_site linux &
linux_run=$!
run_site windows &
windows_run=$!
wait "$windows_run" || fail "the Windows site"
wait "$linux_run" || fail "the Linux site"

out=$("$wine" "$win_folder_dos\\orlenbridge_svc.exe" -uninstall -silent 2>&1) || fail "-uninstall: $out"
[ -z "$(state)" ] || fail "still installed: $(state)"

# --- The two sites compared ---------------------------------------------
check same-journal "$win_folder/orlenbridge.log" "$lin_folder/orlenbridge.log" \
  "localhost:$win_db_dos\\=<db>/" "localhost:$lin_db/=<db>/" \
  "$win_folder_dos\\=<folder>/" "$lin_folder/=<folder>/" \
  "fbclient.dll=<library>" "libfbclient.so=<library>" || fail "the journals differ"

check events "$work/windows/exchange/events.jsonl" >"$work/windows/events.txt"
check events "$work/linux/exchange/events.jsonl" >"$work/linux/events.txt"
[ "$(wc -l <"$work/linux/events.txt")" -eq 17 ] || fail "the Linux simulator did not get 17 events"
cmp -s "$work/windows/events.txt" "$work/linux/events.txt" ||
  fail "the simulators received different events: $(diff "$work/windows/events.txt" "$work/linux/events.txt")"

# The record numbers of users and divisions come from the clock: users by
# personnel number, divisions by name.
rows() {  # database file
  isql-fb -q -ch UTF8 -user SYSDBA -password "$ORLEN_FB_PASSWORD" "localhost:$1" <<'SQL'
SET LIST ON;
SELECT u.tabnum,u.lname,u.fname,u.sname,u.dop4,p.name FROM fb_usr u JOIN fb_pod p ON p.id=u.podr
 ORDER BY u.tabnum;
SELECT k.id,u.tabnum,k.dn,k.descr FROM fb_key k LEFT JOIN fb_usr u ON u.id=k.guid ORDER BY k.id;
SELECT u.tabnum,t.td,t.flag1,t.graph1 FROM fb_tdg t LEFT JOIN fb_usr u ON u.id=t.userid
 ORDER BY u.tabnum,t.flag1;
SELECT type_upd,id_upd,flag_upd FROM fb_upd ORDER BY type_upd,id_upd,flag_upd;
SELECT parent,name FROM fb_pod ORDER BY name;
SQL
}
rows "$win_db/cbase.fdb" >"$work/windows/rows.txt" || fail "reading the Windows site's database"
rows "$lin_db/cbase.fdb" >"$work/linux/rows.txt" || fail "reading the Linux site's database"
grep -q "Кузнецов" "$work/linux/rows.txt" || fail "the Linux site's database has not the imported users"
cmp -s "$work/windows/rows.txt" "$work/linux/rows.txt" ||
  fail "the databases differ: $(diff "$work/windows/rows.txt" "$work/linux/rows.txt")"

# Windows rotates the journal itself by default, Linux leaves it to logrotate.
check same-check "$work/windows/check.txt" "$work/linux/check.txt" \
  "localhost:$win_db_dos\\=<db>/" "localhost:$win_db_dos=<db>" \
  "localhost:$lin_db/=<db>/" "localhost:$lin_db=<db>" \
  "$win_folder_dos\\=<folder>/" "$lin_folder/=<folder>/" \
  "fbclient.dll=<library>" "libfbclient.so=<library>" \
  "log_max_size              10 (default)=log_max_size <the system's default>" \
  "log_max_size              0 (default)=log_max_size <the system's default>" >"$work/check.diff" ||
  fail "the reports of -check differ: $(cat "$work/check.diff")"

trap - EXIT
cleanup
# The English site's own Wine prefix (700 MB) is not kept once it passed.
if [ "$lang" = en ]; then rm -rf "$WINEPREFIX"; fi
echo "end-to-end test ($lang) passed: journal $win_folder/orlenbridge.log," \
  "received events $work/windows/exchange/events.jsonl"
