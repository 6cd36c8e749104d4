#!/usr/bin/env bash
# The service program under Wine's service manager, from a program folder
# with a Cyrillic name: installed with its event source; refused without a
# client library, with a 32-bit one and without a login, each with its
# service-specific exit code; started with a 64-bit one (the tests' client bridge,
# tests/fbclient_bridge), RUNNING within the wait hint, its statistics server
# answering a Linux client on 127.0.0.1, its sessions reaching Firebird and
# told that the configured database is not there, "-status" telling its
# state; stopped with "Service STOPPED" as the journal's last line and
# "-status" saying so; uninstalled, the event source with it.
#
#   service_smoke.sh <wine> <orlenbridge_svc.exe> <the bridge's fbclient.dll> <work folder>
#
# Runs inside scripts/windows.sh, which provides the Wine prefix and server.
set -euo pipefail
wine=$1 svc=$2 stub=$3 work=$4
source "$(dirname "$0")/lib.sh"

folder="$work/Орлен мост"
rm -rf "$work"
mkdir -p "$folder"
cp "$svc" "$folder/orlenbridge_svc.exe"
journal="$folder/orlenbridge.log"
journals=("$journal")
port=$(free_port)
# The exchange server's address refuses connections: the sessions fail and
# say so, the service goes on.
printf '[ZUR_DB]\r\npath=C:\\nowhere\r\n[ZUR]\r\nport=%s\r\n[EXCHANGE_WEB]\r\nexport_url=http://127.0.0.1:1/export\r\nimport_url=http://127.0.0.1:1/import\r\nlogin=smoke\r\n' \
  "$port" >"$folder/orlenbridge.ini"
# Without a byte-order mark users.txt is in the ANSI code page (1251 here);
# the answer is UTF-8.
printf 'Иванов;12345\n' | iconv -t CP1251 >"$folder/users.txt"

service_exe=$folder/orlenbridge_svc.exe
trap cleanup EXIT

# The service-specific exit code as "sc query" prints it.
exit_code() {
  "$wine" sc query "$name" 2>&1 | tr -d '\r' | sed -n 's/^ *SERVICE_EXIT_CODE *: *\([0-9]*\).*/\1/p'
}
# The value of the event source, or nothing.
event_file() {
  "$wine" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Orlenbridge' \
    /v EventMessageFile 2>/dev/null | tr -d '\r' | sed -n 's/^ *EventMessageFile *REG_SZ *//p'
}

start() {
  : >"$journal"
  "$wine" sc start "$name" >/dev/null 2>&1 || true
}
# The journal's lines without their time stamps.
lines() { tr -d '\r' <"$journal" | sed 's/^\[[^]]*\]//'; }

# A run that failed in this prefix may have left the service behind.
[ -z "$(state)" ] || "$wine" "$folder/orlenbridge_svc.exe" -uninstall -silent >/dev/null 2>&1 || true
out=$("$wine" "$folder/orlenbridge_svc.exe" -install -silent 2>&1) || fail "-install: $out"
[ "$(state)" = STOPPED ] || fail "installed service not STOPPED: $(state)"
# Event Viewer finds the texts of the service's events in the program.
[[ "$(event_file)" == *'\orlenbridge_svc.exe' ]] || fail "event source: '$(event_file)'"


# Refused starts: the banner, the reason, no statistics server, and the
# service-specific exit code of the kind.
for case in missing 32-bit no-login; do
  code=4
  if [ "$case" = 32-bit ]; then
    # "MZ", the header's offset at byte 60, "PE\0\0" and the i386 machine.
    { printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0PE\0\0\x4c\x01'; head -c 64 /dev/zero; } \
      >"$folder/fbclient.dll"
    want="[Main][ERROR]64-bit library fbclient.dll required"
  elif [ "$case" = no-login ]; then
    cp "$stub" "$folder/fbclient.dll"
    cp "$folder/orlenbridge.ini" "$work/ini"
    perl -pi -e 's/^login=[^\r\n]*/login=/' "$folder/orlenbridge.ini"
    want="[Main][ERROR]Exchange server login not specified"
    code=2
  else
    want="[Main][ERROR]Library fbclient.dll not found"
    code=3
  fi
  start
  s=$(wait_while START_PENDING 20)
  [ "$s" = STOPPED ] || fail "$case: the service is $s, not STOPPED"
  [[ "$(lines | sed -n 1p)" == "[Main][INFO]Service v."*" STARTS "* ]] ||
    fail "$case: no banner first"
  [ "$(lines | sed 1d)" = "$want" ] || fail "$case: the banner and $want expected"
  [ "$(exit_code)" = "$code" ] || fail "$case: service-specific exit code $(exit_code), not $code"
done
cp "$work/ini" "$folder/orlenbridge.ini"

# A 64-bit image: the service runs within the wait hint (5 s from the start).
cp "$stub" "$folder/fbclient.dll"
start
began=$SECONDS
s=$(wait_while START_PENDING 20)
[ "$s" = RUNNING ] || fail "with a 64-bit client library the service is $s, not RUNNING"
[ $((SECONDS - began)) -le 5 ] || fail "RUNNING after $((SECONDS - began)) s, past the wait hint"
curl -sS --max-time 10 -o "$work/answer" "http://127.0.0.1:$port/" || fail "no answer on port $port"
cmp -s "$work/answer" <(printf 'Иванов;12345\r\n') || fail "statistics answer: $(cat -A "$work/answer")"
# The sessions loaded the client library from the program folder and asked
# Firebird for C:\nowhere\cbase.fdb, which Wine keeps in the prefix.
loaded='DB:I/O error during "open" operation for file "'"$(realpath "$WINEPREFIX/drive_c")"'/nowhere/cbase.fdb"'
has_loaded() { lines | grep -qF "$loaded"; }
wait_until 60 has_loaded || fail "no session line: $loaded"
lines | grep -q "Statistics server running on port $port" || fail "no statistics server line"

# -status from a console: both workers fail at the database, one
# failure in a row or more, so a warning with the journal's text; read while
# the service replaces the file.
status() {
  rc=0
  out=$("$wine" "$folder/orlenbridge_svc.exe" -status "$@" 2>&1 | tr -d '\r') || rc=$?
}
status
[ $rc = 1 ] || fail "-status while running: exit $rc, not 1 (WARNING): $out"
[[ "$(sed -n 1p <<<"$out")" == "ORLENBRIDGE WARNING - import failed "*"$loaded"* ]] ||
  fail "-status while running: $out"
grep -q "^Service: runs from " <<<"$out" || fail "-status: no service line: $out"
status -json
[ $rc = 1 ] || fail "-status -json: exit $rc"
python3 -c 'import json, sys; r = json.loads(sys.stdin.read()); assert r["state"] == "WARNING" and r["running"] and r["status"]["import"]["failures"] >= 1, r' <<<"$out" ||
  fail "-status -json: $out"

"$wine" sc stop "$name" >/dev/null 2>&1 || fail "sc stop"
s=$(wait_while STOP_PENDING 20)
[ "$s" = STOPPED ] || fail "after stop the service is $s"
[ "$(lines | tail -n 1)" = "[Main][INFO]Service STOPPED" ] || fail "last line is not Service STOPPED"
status
[ $rc = 2 ] || fail "-status after the stop: exit $rc, not 2 (CRITICAL): $out"
[[ "$(sed -n 1p <<<"$out")" == "ORLENBRIDGE CRITICAL - the service is not running; it stopped at "* ]] ||
  fail "-status after the stop: $out"

out=$("$wine" "$folder/orlenbridge_svc.exe" -uninstall -silent 2>&1) || fail "-uninstall: $out"
[ -z "$(state)" ] || fail "still installed: $(state)"
[ -z "$(event_file)" ] || fail "event source left: $(event_file)"
trap - EXIT
echo "service smoke test passed"
