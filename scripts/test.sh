#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test

# Every C++ source as .clang-format has it (clang-format -i mends a file).
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

scripts/build.sh build

# The programs once more with link-time optimisation, which sees all of a
# program at once: two different types or functions of one name (the
# one-definition rule broken) fail this build. -O1 and no tests keep it to a
# minute or two. It is a release build as well, which needs no test
# framework: configured without the tests, the settings tool included.
cmake -S . -B build-lto -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DORLEN_BUILD_TESTS=OFF -DORLEN_BUILD_GUI=ON \
  -DCMAKE_CXX_FLAGS="-Wodr -Werror=odr -Werror=lto-type-mismatch" >/dev/null
cmake --build build-lto --target orlenbridge_svc orlenbridge_gui orlenbridge_exchange_sim \
  orlenbridge_demo
# The same for the Windows cross-build, configured only (a few seconds; the
# Windows build below compiles the same programs).
cmake -S . -B build-win-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DORLEN_BUILD_TESTS=OFF \
  -DORLEN_BUILD_GUI=ON >/dev/null

# Tests that need two processes on one database, a password login or a server
# that goes away talk to a real Firebird server.
source scripts/firebird-server.sh
firebird_up masterkey
trap firebird_down EXIT
export ORLEN_FB_PASSWORD=masterkey

ctest --test-dir build --output-on-failure -j2 --timeout 600 -LE faults

# The fault tests stop the shared Firebird server, kill the service and load
# the machine: one at a time, after the others.
ctest --test-dir build --output-on-failure -j1 --timeout 600 -L faults

# The Windows programs, cross-built with mingw-w64 and tested under Wine:
# every unit test, those of the database, import and export against the
# Firebird server above through the tests' client bridge; the service under
# Wine's service manager, doing a site's work beside the Linux service and
# killed during an export; the exchange client against the simulator. Run
# alone, as Wine's services are timed by the wait hints.
scripts/windows.sh build-win
scripts/package-windows.sh build-win

# The sanitizer builds and the fuzz smoke take most of the run's time;
# ORLEN_SANITIZERS=0 leaves them out of a quick local run.
if [ "${ORLEN_SANITIZERS:-1}" = 1 ]; then
  # Both sanitizer builds use -O1 -g1: they compile in little more than half the
  # time of -O2 -g and still give file and line in every report.
  sanitizer_flags=-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"

  # The tests again, built with AddressSanitizer + UBSan; any report fails the
  # test that caused it. LeakSanitizer leaves thread-local storage unscanned
  # (use_tls=0): its scan of the dynamic TLS that the Firebird engine sets up
  # crashes LeakSanitizer itself at exit. The suppressions it used are not
  # listed: tests compare the programs' standard error.
  scripts/build.sh build-asan -DORLEN_SANITIZE=ON -DORLEN_BUILD_GUI=OFF "$sanitizer_flags"
  LSAN_OPTIONS="use_tls=0:print_suppressions=0:suppressions=$PWD/scripts/sanitizers/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j2 --timeout 900 -LE faults

  # The threaded tests (journal, statistics server, service host and the
  # status it reports to Windows' service manager, database session with
  # ConnectLock, both workers, the service as a process) built with
  # ThreadSanitizer. Its lock-order checker is off: it gives up with an
  # internal error inside the Firebird engine, which holds more than 64 locks
  # at once; data races are still found (tsan.supp: the engine's own).
  tsan_targets=(journal_test stats_test service_test service_host_test db_test import_thread_test
    export_thread_test security_test orlenbridge_svc orlenbridge_exchange_sim)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLEN_TSAN=ON \
    -DORLEN_BUILD_GUI=OFF "$sanitizer_flags" >/dev/null
  cmake --build build-tsan --target "${tsan_targets[@]}"
  # (tests of programs not built here are listed as <name>_NOT_BUILT)
  TSAN_OPTIONS="halt_on_error=1:detect_deadlocks=0:suppressions=$PWD/scripts/sanitizers/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j2 --timeout 900 -E '_NOT_BUILT$'

  # Every fuzz target for a short while, from the seeds in fuzz/corpus/.
  scripts/fuzz.sh "${ORLEN_FUZZ_SECONDS:-30}"
fi
