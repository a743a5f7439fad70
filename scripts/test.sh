#!/usr/bin/env bash
# Sets up, builds the sanitizer test build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build-test Sanitize -DZEVAVED_BUILD_TESTS=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
log=build-test/ctest-output.log
# Most tests spend their time waiting on the app they drive (the window
# tests and the walks use a fifth of a processor or less), so two run per
# processor; the walks with orca run one at a time beside them, the others
# at a lower priority (ZEVAVED_TEST_NICENESS in CMakeLists.txt).
# ZEVAVED_TEST_JOBS sets another number.
jobs=${ZEVAVED_TEST_JOBS:-$((2 * $(nproc)))}
if [ -z "${ZEVAVED_TEST_JOBS:-}" ] && [ "$jobs" -gt 16 ]; then jobs=16; fi
rc=0
ctest --test-dir build-test --output-on-failure -j "$jobs" 2>&1 | tee "$log" || rc=$?
# Where the run's time went: the ten slowest tests, from CTest's own lines
# ("N/M Test #K: name ....   Passed   12.34 sec"). CTest's summary is printed
# again after them, so that a run still closes on it. (awk, not head, takes
# the first ten: head would leave sort writing into a closed pipe.)
echo
echo "The ten slowest tests:"
sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) [ .*]*[A-Za-z* ]+ +([0-9.]+) sec$/\2 \1/p' "$log" |
  sort -rn | awk 'NR <= 10 { printf "  %8.1f s  %s\n", $1, $2 }'
echo
sed -n '/tests passed, .* tests failed out of/,$p' "$log"
exit "$rc"
