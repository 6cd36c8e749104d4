#!/usr/bin/env bash
# Builds the Windows packages into <build dir>/packages (build-win/ unless
# given): the installer orlenbridge-<version>-x64.msi and the zip
# orlenbridge-<version>-win64.zip, both with the service, the settings tool,
# the exchange simulator and README-Windows.txt. Cross-builds first (the
# build makes the installer), configuring a new build dir as scripts/windows.sh
# does; needs no Wine. Fails when a program is missing, and when the tests'
# client bridge (tests/fbclient_bridge) got in.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
fi
nice -n 10 cmake --build "$dir"
rm -rf "$dir/packages"
(cd "$dir" && cpack -G ZIP >/dev/null)
cp "$dir"/msi/orlenbridge-*-x64.msi "$dir/packages/"

zip=$(realpath "$dir"/packages/orlenbridge-*-win64.zip)
python3 - "$zip" <<'PY'
import sys, zipfile
path = sys.argv[1]
top = path.rsplit("/", 1)[1][: -len(".zip")]
names = set(zipfile.ZipFile(path).namelist())
wanted = ["orlenbridge_svc.exe", "orlenbridge_gui.exe", "orlenbridge_exchange_sim.exe",
          "README-Windows.txt"]
missing = [n for n in wanted if f"{top}/{n}" not in names]
if missing:
    sys.exit(f"{path} lacks " + ", ".join(missing))
# The tests' Firebird client bridge and the demo's program are never shipped:
# a site brings its own fbclient.dll.
shipped = [n for n in names if "fbclient" in n.lower() or "orlenbridge_demo" in n]
if shipped:
    sys.exit(f"{path} holds test support: " + ", ".join(shipped))
PY
msi=$(realpath "$dir"/packages/orlenbridge-*-x64.msi)
tables=$(msiinfo export "$msi" File | cut -f 3)
for name in orlenbridge_svc.exe orlenbridge_gui.exe orlenbridge_exchange_sim.exe README-Windows.txt; do
  grep -qE "(^|\|)$name\$" <<<"$tables" || { echo "$msi lacks $name" >&2; exit 1; }
done
# The actions that undo the service's stop and registration are rollback
# actions (msi.sh makes them so): run only when the installation fails.
actions=$(msiinfo export "$msi" CustomAction | tr -d '\r')
for action in UndoStopService UndoRegisterService; do
  awk -F'\t' -v a="$action" '$1 == a && $2 == 3393 {found = 1} END {exit !found}' <<<"$actions" ||
    { echo "$msi: $action is no rollback action" >&2; exit 1; }
done
echo "$msi"
echo "$zip"
