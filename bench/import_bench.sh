#!/usr/bin/env bash
# Benchmark of the user import (not a test). Builds nothing: give it a build
# folder made with scripts/build.sh (RelWithDebInfo).
#   bench/import_bench.sh [build-dir] [users] [rounds]
# Starts the Firebird server when it is not running (and stops it again), then
# runs import_bench: the import's session against two raw loops of the same
# statements (one commit per statement, one per unit), for all-new,
# nothing-to-do and churn replies (see bench/import_bench.cpp and
# docs/performance.md).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
users=${2:-10000}
rounds=${3:-3}

[ -x "$build/bin/import_bench" ] || { echo "no $build/bin/import_bench" >&2; exit 1; }

source "$here/../scripts/firebird-server.sh"
trap firebird_down EXIT
firebird_up "${ORLEN_FB_PASSWORD:-masterkey}"

"$build/bin/import_bench" "$users" "$rounds"
