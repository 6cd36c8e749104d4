#!/usr/bin/env bash
# The Windows Installer package under Wine, in a Wine prefix of its own made
# afresh, as a site's administrator uses it, every step silent (/qn) with a
# log (/l*v):
#   install: the files in C:\Program Files\Orlenbridge, the settings tool in
#     the Start menu, the product in "Apps and features", the service
#     registered exactly as "-install" registers it, and not started;
#   the site configures the program folder (the demo's database through the
#     Firebird server, the exchange simulator, the test client library) and
#     starts the service, which imports the demo's users;
#   the site sets its own start type, account and dependencies on the
#     service (what Wine keeps of a site's settings);
#   upgrade to a higher version while it runs: running again afterwards, the
#     site's files and the service's settings untouched; upgrade while it is
#     stopped: still stopped, settings untouched; a repair keeps them too; an
#     older version over a newer one is refused;
#   remove: the service and the package's files gone, the site's files kept;
#   an installation that fails after registering the service (a copy of the
#     package with a failing action added) leaves no service behind on a
#     clean system, and leaves a service registered with "-install" from
#     another folder as it was; the real package takes that one over, with
#     its settings.
#
#   msi_test.sh <wine> <package> <msi build folder> <client library> <Windows programs> <service_settings.exe> <work folder>
#
# The msi build folder is where the build made the package (msi.sh there
# makes the higher versions); the client library is the tests' bridge to the
# Linux one (tests/fbclient_bridge), the Windows programs folder has
# orlenbridge_demo.exe. Env: ORLEN_LINUX_BIN, the Linux build's programs (the
# exchange simulator); ORLEN_FB_PASSWORD (default masterkey); WINEDLLPATH as
# scripts/windows.sh sets it.
set -euo pipefail
wine=$1 package=$2 msi_dir=$3 client=$4 winbin=$5 service_settings=$6 work=$7
linbin=${ORLEN_LINUX_BIN:?ORLEN_LINUX_BIN must name the Linux build\'s programs}
export ORLEN_FB_PASSWORD=${ORLEN_FB_PASSWORD:-masterkey}
here=$(dirname "$(realpath "$0")")
source "$here/lib.sh"
version=$(basename "$package" | sed 's/^orlenbridge-\(.*\)-x64\.msi$/\1/')
IFS=. read -r major minor patch <<<"$version"
newer=$major.$minor.$((patch + 1))
newest=$major.$minor.$((patch + 2))

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
more_cleanup() { wineserver -k 2>/dev/null || true; }
trap cleanup EXIT
"$wine" wineboot --init </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p

for v in "$newer" "$newest"; do
  (cd "$msi_dir" && bash "$here/../../packaging/windows/msi.sh" "$v" "$work/orlenbridge-$v-x64.msi")
done

folder="$WINEPREFIX/drive_c/Program Files/Orlenbridge"
journal="$folder/orlenbridge.log"
journals=("$journal")
package_files=(orlenbridge_svc.exe orlenbridge_gui.exe orlenbridge_exchange_sim.exe README-Windows.txt)
site_files=(orlenbridge.ini users.txt fbclient.dll orlenbridge.log last_import.json)

# msiexec with its log; the log must exist afterwards.
msiexec() {  # log name, arguments...
  local log=$work/$1.log rc=0
  "$wine" msiexec "${@:2}" /qn /l*v "$(winepath "$log")" >/dev/null 2>&1 || rc=$?
  [ -s "$log" ] || fail "msiexec ${*:2}: no log"
  return $rc
}
winepath() { echo "Z:${1//\//\\}"; }
# The service's registry key as a file (reg export writes UTF-16).
registration() {
  rm -f "$work/key.reg"
  "$wine" reg export 'HKLM\System\CurrentControlSet\Services\Orlenbridge' \
    "$(winepath "$work/key.reg")" >/dev/null 2>&1 || fail "reg export"
  iconv -f UTF-16 -t UTF-8 "$work/key.reg" | tr -d '\r'
}
# What the site set on the service, as the service manager keeps it in the
# registry (Wine keeps no failure actions), a value a line.
site_settings() {
  "$wine" reg query 'HKLM\System\CurrentControlSet\Services\Orlenbridge' 2>/dev/null | tr -d '\r' |
    sed -n 's/^    \(Start\|DelayedAutostart\|ObjectName\|DependOnService\|FailureActions\)    REG_[A-Z_]*    \(.*\)$/\1=\2/p' |
    sort
}
# The same through the service manager's functions.
site_settings_api() { "$wine" "$service_settings" "$name" 2>&1 | tr -d '\r'; }
# The entries of "Apps and features", value name and value, one per line.
entries() {
  "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | sed -n 's/^    \([A-Za-z]*\)    REG_[A-Z_]*    \(.*\)$/\1 \2/p; s/^HKEY.*/--/p'
}
# The event source's message file, or nothing.
event_file() {
  "$wine" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Orlenbridge' \
    /v EventMessageFile 2>/dev/null | tr -d '\r' | sed -n 's/^ *EventMessageFile *REG_SZ *//p'
}
# The version of every product of that name there.
products() {
  entries | awk '/^--/ {n = ""} /^DisplayName / {n = $2} /^DisplayVersion / && n == "Orlenbridge" {print $2}'
}

# --- install
msiexec install /i "$(winepath "$package")" || fail "install exited $?"
for f in "${package_files[@]}"; do [ -f "$folder/$f" ] || fail "installed: $f missing"; done
shortcut=$(find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/Orlenbridge Settings.lnk' | head -n 1)
[ -n "$shortcut" ] || fail "no Start menu entry"
iconv -f UTF-16LE -t UTF-8 "$shortcut" 2>/dev/null | grep -qa 'orlenbridge_gui.exe' ||
  strings -a "$shortcut" | grep -q 'orlenbridge_gui.exe' || fail "the Start menu entry names no settings tool"
[ "$(products)" = "$version" ] || fail "Apps and features: '$(products)', not $version"
entries | grep -qx 'InstallLocation C:\\Program Files\\Orlenbridge\\' || fail "no install location"
entries | grep -q '^UninstallString MsiExec.exe /X{' || fail "no way to uninstall"
[ "$(state)" = STOPPED ] || fail "installed service is '$(state)', not STOPPED"
[ "$(event_file)" = 'C:\Program Files\Orlenbridge\orlenbridge_svc.exe' ] ||
  fail "event source: '$(event_file)'"
packaged=$(registration)
grep -q '^"ImagePath"="\\"C:\\\\Program Files\\\\Orlenbridge\\\\orlenbridge_svc.exe\\""' <<<"$packaged" ||
  fail "service program: $packaged"
# The same service as the program's own -install makes.
"$wine" "$folder/orlenbridge_svc.exe" -uninstall -silent >/dev/null 2>&1 || fail "-uninstall"
"$wine" "$folder/orlenbridge_svc.exe" -install -silent >/dev/null 2>&1 || fail "-install"
installed=$(registration)
diff <(echo "$packaged") <(echo "$installed") >&2 || fail "the package's service differs from -install's"

# --- the site configures it, as the end-to-end test's site: the demo's
# database on drive S: (the folder site/ here) served by the Firebird server,
# the simulator with the demo's user list, orlenbridge.ini and users.txt as
# the demo's set-up writes them (in a folder of their own, then copied), the
# client library copied in.
mkdir -p "$work/site/db" "$work/site/exchange"
ln -sfn "$work/site" "$WINEPREFIX/dosdevices/s:"
"$wine" "$winbin/orlenbridge_demo.exe" database 'localhost:S:\db' >/dev/null || fail "database"
cp "$here/../../demo/users.json" "$work/site/exchange/users.json"
"$linbin/orlenbridge_exchange_sim" --port 0 --users "$work/site/exchange/users.json" \
  --events "$work/site/exchange/events.jsonl" >"$work/site/exchange/sim.out" 2>&1 &
pids+=($!)
wait_until 60 test -s "$work/site/exchange/sim.out" || fail "the exchange simulator did not start"
port=$(free_port)
"$wine" "$winbin/orlenbridge_demo.exe" service 'S:\setup' --database 'localhost:S:\db' \
  --exchange "http://127.0.0.1:$(head -n 1 "$work/site/exchange/sim.out")" --stats-port "$port" \
  --interval 1 >/dev/null || fail "settings"
cp "$work/site/setup/orlenbridge.ini" "$work/site/setup/users.txt" "$folder/"
cp "$client" "$folder/fbclient.dll"
# The journal's lines from byte $1 on, without their time stamps.
lines_from() { tail -c +$(($1 + 1)) "$journal" | tr -d '\r' | sed 's/^\[[^]]*\]//'; }
wait_for() {  # byte, line, seconds: waits until the journal has the line after that byte
  local end=$((SECONDS + $3))
  until lines_from "$1" | grep -qxF -- "$2"; do
    [ $SECONDS -lt "$end" ] || fail "no \"$2\" within $3 s"
    sleep 0.2
  done
}
"$wine" sc start "$name" >/dev/null 2>&1 || true
[ "$(wait_while START_PENDING 20)" = RUNNING ] || fail "configured service is '$(state)', not RUNNING"
wait_for 0 "[ExImportThread][INFO]End session #1 (add,delete,modify) 4,0,0" 90
mkdir -p "$work/kept"
for f in "${site_files[@]}"; do cp "$folder/$f" "$work/kept/"; done
# The site's own settings: started by hand, another account, another
# dependency. (Wine 8 refuses delayed start and the failure actions' flag,
# and takes failure actions without keeping them.)
"$wine" "$service_settings" "$name" start=3 'account=NT AUTHORITY\LocalService' depends=Tcpip ||
  fail "service_settings"
site_settings >"$work/settings"
site_settings_api >"$work/settings-api"
printf '%s\n' 'DependOnService=Tcpip' 'ObjectName=NT AUTHORITY\LocalService' 'Start=0x3' \
  >"$work/settings-wanted"
diff "$work/settings-wanted" "$work/settings" >&2 || fail "the site's settings did not take"
settings_kept() {  # when
  diff "$work/settings" <(site_settings) >&2 || fail "$1 changed the service's settings"
  diff "$work/settings-api" <(site_settings_api) >&2 || fail "$1 changed the service's settings"
}

# --- upgrade while it runs: stopped for the new files, running again after.
msiexec upgrade /i "$(winepath "$work/orlenbridge-$newer-x64.msi")" || fail "upgrade exited $?"
[ "$(products)" = "$newer" ] || fail "after the upgrade Apps and features shows '$(products)'"
[ -n "$(event_file)" ] || fail "the upgrade lost the event source"
[ "$(wait_while START_PENDING 20)" = RUNNING ] || fail "after the upgrade the service is '$(state)'"
settings_kept "the upgrade"
for f in orlenbridge.ini users.txt fbclient.dll; do
  cmp -s "$folder/$f" "$work/kept/$f" || fail "the upgrade changed $f"
done
old=$(stat -c %s "$work/kept/orlenbridge.log")
cmp -s -n "$old" "$journal" "$work/kept/orlenbridge.log" || fail "the upgrade changed the journal"
lines_from "$old" >"$work/after-upgrade"
grep -qx '\[Main\]\[INFO\]Service STOPPED' "$work/after-upgrade" || fail "not stopped for the upgrade"
grep -q '^\[Main\]\[INFO\]Service v.* STARTS ' "$work/after-upgrade" || fail "not started again"
# The new version's first import finds nothing to change.
wait_for "$old" "[ExImportThread][INFO]End session #1 (add,delete,modify) 0,0,0" 90

# --- upgrade while it is stopped: it stays stopped.
"$wine" sc stop "$name" >/dev/null 2>&1 || fail "sc stop"
[ "$(wait_while STOP_PENDING 20)" = STOPPED ] || fail "sc stop: '$(state)'"
msiexec upgrade-stopped /i "$(winepath "$work/orlenbridge-$newest-x64.msi")" ||
  fail "second upgrade exited $?"
[ "$(products)" = "$newest" ] || fail "after the second upgrade: '$(products)'"
[ "$(state)" = STOPPED ] || fail "a stopped service was started by the upgrade: '$(state)'"
settings_kept "the second upgrade"

# --- a repair puts the package's files back and keeps the settings. (What
# "msiexec /fa" asks for; Wine's msiexec does not take /f.)
rm "$folder/orlenbridge_gui.exe"
msiexec repair /i "$(winepath "$work/orlenbridge-$newest-x64.msi")" REINSTALL=ALL REINSTALLMODE=amus ||
  fail "repair exited $?"
[ -f "$folder/orlenbridge_gui.exe" ] || fail "the repair did not put orlenbridge_gui.exe back"
[ "$(state)" = STOPPED ] || fail "after the repair the service is '$(state)'"
settings_kept "the repair"

# --- an older version over a newer one is refused and changes nothing.
if msiexec downgrade /i "$(winepath "$package")"; then fail "the older package installed"; fi
[ "$(products)" = "$newest" ] || fail "after the refused downgrade: '$(products)'"

# --- remove: the service and the package's files go, the site's stay.
for f in "${site_files[@]}"; do cp "$folder/$f" "$work/kept/"; done
msiexec remove /x "$(winepath "$work/orlenbridge-$newest-x64.msi")" || fail "remove exited $?"
[ -z "$(state)" ] || fail "the service is still installed: '$(state)'"
[ -z "$(event_file)" ] || fail "the event source is still there: '$(event_file)'"
[ -z "$(products)" ] || fail "still in Apps and features: '$(products)'"
for f in "${package_files[@]}"; do [ ! -e "$folder/$f" ] || fail "removed: $f is still there"; done
[ ! -e "$shortcut" ] || fail "the Start menu entry is still there"
for f in "${site_files[@]}"; do
  cmp -s "$folder/$f" "$work/kept/$f" || fail "the removal changed or removed $f"
done

# --- an installation that fails after RegisterService undoes only its own:
# the package with a deferred action after it that fails (a program run in
# the program folder that exits with 1: type 34, deferred 1024, as LocalSystem
# 2048).
cp "$package" "$work/failing.msi"
msibuild "$work/failing.msi" -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('ForcedFailure', 3106, 'INSTALLDIR', '\"[System64Folder]cmd.exe\" /c exit 1')"
msibuild "$work/failing.msi" -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('ForcedFailure', '', 4003)"
log_has() { iconv -f CP1251 -t UTF-8 "$work/$1.log" | tr -d '\r' | grep -q "$2"; }
if msiexec failing-clean /i "$(winepath "$work/failing.msi")"; then fail "the failing package installed"; fi
log_has failing-clean 'Orlenbridge service registered' ||
  fail "the failing package failed before it registered the service"
[ -z "$(state)" ] || fail "a failed installation left its service: '$(state)'"
[ -z "$(products)" ] || fail "a failed installation is in Apps and features: '$(products)'"
# A service registered with -install from the zip's folder, with a setting of
# the site's.
zip="$WINEPREFIX/drive_c/Orlenbridge zip"
mkdir -p "$zip"
cp "$winbin/orlenbridge_svc.exe" "$zip/"
"$wine" "$zip/orlenbridge_svc.exe" -install -silent >/dev/null 2>&1 || fail "-install from the zip"
"$wine" "$service_settings" "$name" start=4 || fail "service_settings"
before=$(registration)
if msiexec failing-over /i "$(winepath "$work/failing.msi")"; then fail "the failing package installed"; fi
log_has failing-over 'Orlenbridge service updated' ||
  fail "the failing package failed before it updated the service"
diff <(echo "$before") <(echo "$(registration)") >&2 || fail "a failed installation changed the earlier service"
# The real package takes it over: its program, the site's settings.
msiexec take-over /i "$(winepath "$package")" || fail "installation over -install's exited $?"
grep -q '^"ImagePath"="\\"C:\\\\Program Files\\\\Orlenbridge\\\\orlenbridge_svc.exe\\""' <<<"$(registration)" ||
  fail "not taken over: $(registration)"
site_settings | grep -qx 'Start=0x4' || fail "the installation changed the start type: $(site_settings)"
msiexec remove-taken-over /x "$(winepath "$package")" || fail "remove exited $?"
[ -z "$(state)" ] || fail "the service is still installed: '$(state)'"
echo "package test passed"
