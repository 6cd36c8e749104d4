#!/usr/bin/env bash
# The installed Windows service killed during an export under Wine (as the
# Linux fault test kills the Linux one), three times, and started again each
# time through the service manager: the exchange simulator answers each
# upload a second late, so that the kills land between an upload and its
# answer. Afterwards the simulator must hold every event the export sends,
# each once, and no event may have been sent again that the server had
# acknowledged (the rule of the Linux fault tests: only what a killed run
# sent without reading the answer goes again).
#
#   service_kill.sh <wine64> <Windows programs> <work folder>
#
# Env: ORLEN_LINUX_BIN (the simulator), ORLEN_FB_PASSWORD; the Wine variables
# of scripts/windows.sh.
set -euo pipefail
wine=$1 winbin=$2 work=$3
linbin=${ORLEN_LINUX_BIN:?ORLEN_LINUX_BIN must name the Linux build\'s programs}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
export ORLEN_FB_PASSWORD=${ORLEN_FB_PASSWORD:-masterkey}
folder_dos='S:\Orlenbridge' db_dos='S:\ACS\DB'
folder=$work/site/Orlenbridge db=$work/site/ACS/DB
exchange=$work/site/exchange

check() { python3 "$here/site_check.py" "$@"; }
journals=("$folder/orlenbridge.log")
show_journal() { check journal "$1" | tail -n 40; }
rm -rf "$work"
mkdir -p "$db" "$exchange"
ln -sfn "$work/site" "$WINEPREFIX/dosdevices/s:"
service_exe="$folder_dos\\orlenbridge_svc.exe"
trap cleanup EXIT

uploads() {
  if [ -f "$exchange/answers.log" ]; then grep -c '^upload ' "$exchange/answers.log" || true; else echo 0; fi
}
# Wine's service manager does not notice that a service's process was
# killed: it goes on showing it RUNNING, and starts it again when asked (a
# copy still running would refuse to start, holding the folder's lock).
start_service() {
  "$wine" sc start "$name" >/dev/null 2>&1 || fail "sc start"
  [ "$(wait_while START_PENDING 20)" = RUNNING ] || fail "the service is not RUNNING"
}

# The demo's site with 400 more door events, about 200 of them to export.
"$wine" "$winbin/orlenbridge_demo.exe" database "localhost:$db_dos" || fail "database"
"$wine" "$winbin/orlenbridge_demo.exe" events "localhost:$db_dos" --count 400 --every-ms 0 \
  >"$work/events.out" 2>&1 || fail "events: $(tail -n 3 "$work/events.out")"
cp "$here/../../demo/users.json" "$exchange/users.json"
echo "--only upload --delay-ms 1000" >"$exchange/control"
"$linbin/orlenbridge_exchange_sim" --port 0 --users "$exchange/users.json" \
  --events "$exchange/events.jsonl" --answer-log "$exchange/answers.log" \
  --control "$exchange/control" >"$exchange/sim.out" 2>&1 &
pids+=($!)
wait_until 60 test -s "$exchange/sim.out" || fail "the exchange simulator did not start"
"$wine" "$winbin/orlenbridge_demo.exe" service "$folder_dos" --database "localhost:$db_dos" \
  --exchange "http://127.0.0.1:$(head -n 1 "$exchange/sim.out")" --interval 0 \
  --stats-port "$(free_port)" ||
  fail "program folder"
# Uploads of 25 events each, sessions back to back, no settle time: the
# export is busy when a kill comes.
sed -i 's/^\[EXCHANGE_WEB\]\r$/[EXCHANGE_WEB]\r\nexport_batch=25\r\nexport_settle=0\r/' \
  "$folder/orlenbridge.ini"
grep -aq '^export_batch=25' "$folder/orlenbridge.ini" || fail "orlenbridge.ini not amended"

[ -z "$(state)" ] || "$wine" "$folder_dos\\orlenbridge_svc.exe" -uninstall -silent >/dev/null 2>&1
out=$("$wine" "$folder_dos\\orlenbridge_svc.exe" -install -silent 2>&1) || fail "-install: $out"
for kill in 1 2 3; do
  before=$(uploads)
  start_service
  # An upload answered, then into the second's wait for the next answer.
  end=$((SECONDS + 60))
  while [ "$(uploads)" -le "$before" ]; do
    [ $SECONDS -lt "$end" ] || fail "kill $kill: no upload answered within 60 s"
    sleep 0.05
  done
  sleep "0.$((RANDOM % 8 + 1))"
  # The service's process, ended as a crash ends it (TerminateProcess).
  "$wine" taskkill /f /im orlenbridge_svc.exe >/dev/null 2>&1 || fail "kill $kill: taskkill"
  echo "kill $kill after upload $(uploads)"
  journal_lines=$(check journal "$folder/orlenbridge.log" | wc -l)
  sleep 2
  [ "$(check journal "$folder/orlenbridge.log" | wc -l)" -eq "$journal_lines" ] ||
    fail "kill $kill: the service goes on writing its journal"
done

# Started once more and left to finish.
echo "--delay-ms 0" >"$exchange/control"
start_service
exported=$(isql-fb -q -user SYSDBA -password "$ORLEN_FB_PASSWORD" "localhost:$db/cbase.fdb" <<'SQL' |
SET LIST ON;
SELECT a.id FROM fb_evn a WHERE a.dvs IN (SELECT o.kont FROM fb_odo2 o JOIN fb_odo s ON s.id=o.ob
 WHERE s.flag1=1) AND ((a.evnh=0 AND a.evn IN (3,5)) OR (a.evnh=2 AND a.evn IN (2,4))) ORDER BY a.id;
SQL
  awk '$1 == "ID" {print $2}')
[ "$(echo "$exported" | wc -l)" -gt 150 ] || fail "only $(echo "$exported" | wc -l) events to export"
received() { check events "$exchange/events.jsonl" | python3 -c '
import json, sys
print("\n".join(str(json.loads(l)["i"]) for l in sys.stdin))'; }
end=$((SECONDS + 120))
until [ "$(received | sort -n -u)" = "$exported" ]; do
  [ $SECONDS -lt "$end" ] || fail "events lost: $(comm -13 <(received | sort -u) <(echo "$exported" | sort) | wc -l) never received"
  sleep 0.5
done
[ "$(received | wc -l)" -eq "$(echo "$exported" | wc -l)" ] || fail "events stored twice"
check answer-log "$exchange/answers.log" || fail "events sent again that the server had acknowledged"

"$wine" sc stop "$name" >/dev/null 2>&1 || fail "sc stop"
[ "$(wait_while STOP_PENDING 30)" = STOPPED ] || fail "the service did not stop"
[ "$(check journal "$folder/orlenbridge.log" | tail -n 1)" = "[Main][INFO]Service STOPPED" ] ||
  fail "the journal does not end with Service STOPPED"
out=$("$wine" "$folder_dos\\orlenbridge_svc.exe" -uninstall -silent 2>&1) || fail "-uninstall: $out"
trap - EXIT
cleanup
echo "killed-service test passed: $(echo "$exported" | wc -l) events, each received once"
