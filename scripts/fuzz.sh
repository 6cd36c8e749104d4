#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a given
# time, two at a time, starting from the seeds kept in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [seconds] [target...]    default: 30 s, every target
#
# ORLEN_FUZZ_RUNS=N ends a target after N executions if that comes first.
# Targets: ini password hex import_reply last_event_id users_text stats_request.
# The build goes to build-fuzz/ (or $ORLEN_FUZZ_BUILD). Inputs the fuzzer finds
# stay in build-fuzz/corpus/<target>/, so a later run goes on from them; the
# seeds in the repository are never changed. A crash, a sanitizer report or a
# broken property leaves its input in build-fuzz/findings/<target>/ and makes
# the script fail; rerun it with: build-fuzz/fuzz/fuzz_<target> <input file>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(ini password hex import_reply last_event_id users_text stats_request)
dir=${ORLEN_FUZZ_BUILD:-build-fuzz}
jobs=${ORLEN_FUZZ_JOBS:-2}

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLEN_FUZZ=ON \
  -DORLEN_BUILD_GUI=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" --target "${targets[@]/#/fuzz_}"

# Token lists that lead the fuzzer into the formats faster.
dict_of() {
  case $1 in
    ini) echo fuzz/dict/ini.dict ;;
    stats_request) echo fuzz/dict/http.dict ;;
    import_reply | last_event_id) echo fuzz/dict/json.dict ;;
  esac
}
# Long enough for values past the 2047-character cut and for user lists of
# some size; the statistics server's own header limit is 8 KiB.
max_len_of() {
  case $1 in
    ini | import_reply | users_text) echo 16384 ;;
    *) echo 12288 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

run_one() {
  local t=$1 work="$dir/corpus/$1" findings="$dir/findings/$1/" log="$dir/fuzz_$1.log"
  mkdir -p "$work" "$findings"
  local args=(-max_total_time="$seconds" -max_len="$(max_len_of "$t")" -timeout=10
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings")
  local dict
  dict=$(dict_of "$t")
  [ -z "$dict" ] || args+=(-dict="$dict")
  [ -z "${ORLEN_FUZZ_RUNS:-}" ] || args+=(-runs="$ORLEN_FUZZ_RUNS")
  # The first folder takes what the fuzzer finds; the seeds are only read.
  if "$dir/fuzz/fuzz_$t" "${args[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    local runs rate
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz_$t: ${runs:-?} runs (${rate:-?}/s), no finding"
  else
    echo "fuzz_$t: FAILED; input and report in $findings, log $log"
    grep -E -A30 'ERROR: |runtime error|property failed|deadly signal' "$log" | head -60
    return 1
  fi
}

# Every target runs equally long, so waiting for the oldest frees a slot.
failed=0
pids=()
for t in "${targets[@]}"; do
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
  run_one "$t" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit "$failed"
