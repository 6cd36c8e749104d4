#!/usr/bin/env bash
# Benchmark of a site's first import (not a test). Builds nothing: give it a
# build folder made with scripts/build.sh (RelWithDebInfo).
#   bench/first_import_bench.sh [build-dir] [people] [limit-s]
# Starts the Firebird server when it is not running (and stops it again), then
# runs first_import_bench for fb_upd with and without its index on id_upd,
# the notices taken every second by a stand-in for the installation's
# software, and once more without the index while a transaction is held open
# as the import's query transaction was before (see
# bench/first_import_bench.cpp and docs/performance.md).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
people=${2:-10000}
limit=${3:-900}

[ -x "$build/bin/first_import_bench" ] || { echo "no $build/bin/first_import_bench" >&2; exit 1; }

source "$here/../scripts/firebird-server.sh"
trap firebird_down EXIT
firebird_up "${ORLEN_FB_PASSWORD:-masterkey}"

for run in "index taker mended" "noindex taker mended" "noindex notaker mended" \
  "noindex taker held"; do
  # shellcheck disable=SC2086
  "$build/bin/first_import_bench" "$people" $run "$limit"
  echo
done
