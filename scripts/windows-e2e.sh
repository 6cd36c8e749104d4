#!/usr/bin/env bash
# The Windows service's end-to-end test on its own (tests/windows/service_e2e.sh):
# the installed service imports and exports under Wine, against the Firebird
# server of this machine, beside the Linux service doing the same work, as a
# Russian Windows runs it ("en" as $1: as an English one). Builds what is
# missing (scripts/windows.sh build-win, which also makes the Wine prefix)
# and leaves the sites in build-win/tests/windows/e2e-ru (or -en).
set -euo pipefail
cd "$(dirname "$0")/.."
lang=${1:-ru}
case "$lang" in ru | en) ;; *) echo "usage: $0 [ru|en]" >&2; exit 2 ;; esac
ORLEN_WINDOWS_TESTS="^WindowsService.EndToEnd_$lang\$" scripts/windows.sh build-win
work=$PWD/build-win/tests/windows/e2e-$lang
folder=$([ "$lang" = ru ] && echo "Орлен мост" || echo "Échange")
echo "The Windows site (its drive S:): $work/windows"
echo "  the service's journal:          $work/windows/$folder/orlenbridge.log"
echo "  the events the server received: $work/windows/exchange/events.jsonl"
echo "The Linux site beside it:        $work/linux"
echo "  (service/orlenbridge.log, exchange/events.jsonl)"
