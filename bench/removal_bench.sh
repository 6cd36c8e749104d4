#!/usr/bin/env bash
# Benchmark of the import's removals over a long history (not a test). Builds
# nothing: give it a build folder made with scripts/build.sh (RelWithDebInfo).
#   bench/removal_bench.sh [build-dir] [history] [rounds] [template-folder]
# Starts the Firebird server when it is not running (and stops it again), then
# runs removal_bench (see bench/removal_bench.cpp and docs/performance.md).
# The template databases are kept in the template folder
# (/var/tmp/orlen-removal-bench by default) and reused by later runs: the
# history of `history` rows (1,000,000) in each of three tables takes minutes
# to write. Remove the folder to make them afresh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
history=${2:-1000000}
rounds=${3:-2}
templates=${4:-/var/tmp/orlen-removal-bench}

[ -x "$build/bin/removal_bench" ] || { echo "no $build/bin/removal_bench" >&2; exit 1; }

source "$here/../scripts/firebird-server.sh"
trap firebird_down EXIT
firebird_up "${ORLEN_FB_PASSWORD:-masterkey}"

mkdir -p "$templates"
"$build/bin/removal_bench" "$templates" "$history" "$rounds"
