#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service in a sample program
# folder under out/demo.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh build

demo=out/demo
mkdir -p "$demo"
cp build/bin/orlenbridge_svc "$demo/"
ln -sf "$(readlink -f /usr/lib/x86_64-linux-gnu/libfbclient.so.2)" "$demo/libfbclient.so"
echo "Running $demo/orlenbridge_svc; its journal is $demo/orlenbridge.log"
"$demo/orlenbridge_svc" || true
cat "$demo/orlenbridge.log"
