#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh build

# Tests that need two processes on one database, a password login or a server
# that goes away talk to a real Firebird server.
started_fb=0
if ! scripts/firebird-server.sh running; then
  scripts/firebird-server.sh start masterkey
  started_fb=1
fi
# (an if, not &&: the status of the EXIT trap becomes the script's status)
cleanup() { if [ "$started_fb" = 1 ]; then scripts/firebird-server.sh stop; fi; }
trap cleanup EXIT
export ORLEN_FB_PASSWORD=masterkey

ctest --test-dir build --output-on-failure -j2 --timeout 600
