#!/usr/bin/env bash
# Configures and builds into build/ (or $1) with extra CMake arguments after it:
# everything, the tests and the settings tool included, unless they say
# otherwise (scripts/demo.sh configures build/ without them).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLEN_BUILD_TESTS=ON \
  -DORLEN_BUILD_GUI=ON "$@" >/dev/null
cmake --build "$dir"
