#!/usr/bin/env bash
# Sets up, builds the sanitizer test build and runs every test.
#
# The tests of the app's real windows and the walks with orca take most of a
# run and mostly wait on the app they drive, so they do not wait for the whole
# build: the programs they drive and their own executables are built first,
# and they run while the rest of the build compiles at the lowest priority.
# Every other test runs once both are done.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build-test Sanitize -DZEVAVED_BUILD_TESTS=ON --target app/Ruroz/all
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
log=build-test/ctest-output.log
windows=build-test/app/Ruroz
windows_log=build-test/ctest-windows-output.log
# Most tests spend their time waiting on the app they drive (the window
# tests and the walks use a fifth of a processor or less), so two run per
# processor in each of the two runs; the walks with orca run one at a time
# beside them, the others at a lower priority (ZEVAVED_TEST_NICENESS in
# CMakeLists.txt), and the build below the tests.
# ZEVAVED_TEST_JOBS sets another number.
jobs=${ZEVAVED_TEST_JOBS:-$((2 * $(nproc)))}
if [ -z "${ZEVAVED_TEST_JOBS:-}" ] && [ "$jobs" -gt 16 ]; then jobs=16; fi
# The window tests are the tests of one folder of the build (app/Ruroz, label
# "window"); their run keeps its records in that folder's Testing/. It runs in
# a session of its own (its leader's number in $session), so that a failed
# build stops it with every test it started.
session=build-test/ctest-windows.session
rm -f "$session"
setsid --wait bash -c 'echo $$ >"$4"; set -o pipefail; ctest --test-dir "$1" --output-on-failure -j "$2" 2>&1 | tee "$3"' \
  _ "$windows" "$jobs" "$windows_log" "$session" &
windows_run=$!
stop_windows() { [ -s "$session" ] && kill -- "-$(cat "$session")" 2>/dev/null || true; }
trap stop_windows EXIT
rc=0
build_rc=0
# One compile per processor here, not Ninja's two more: each compile or link
# beside the tests takes memory bandwidth and disk writes from them, which
# their priority does not shield. Two runs at once on one machine, each with
# Ninja's default, failed window tests and a walk on their timing.
nice -n 19 cmake --build build-test -j "$(nproc)" || build_rc=$?
if [ "$build_rc" -ne 0 ]; then
  echo "The build failed (exit $build_rc): the tests beside it are stopped." >&2
  exit "$build_rc"
fi
# The other tests wait for the window tests too: beside them, more tests
# than two per processor would run at once, and at three per processor the
# walks lost their pace.
wait "$windows_run" || rc=$?
trap - EXIT
ctest --test-dir build-test --output-on-failure -j "$jobs" -LE '^window$' 2>&1 |
  tee "$log" || rc=$?
# Where the run's time went: the ten slowest tests, from CTest's own lines
# ("N/M Test #K: name ....   Passed   12.34 sec"). The two runs' summaries are
# printed again after them, so that a run still closes on them. (awk, not
# head, takes the first ten: head would leave sort writing into a closed pipe.)
echo
echo "The ten slowest tests:"
sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) [ .*]*[A-Za-z* ]+ +([0-9.]+) sec$/\2 \1/p' "$log" "$windows_log" |
  sort -rn | awk 'NR <= 10 { printf "  %8.1f s  %s\n", $1, $2 }'
echo
echo "The app's window tests and walks:"
sed -n '/tests passed, .* tests failed out of/,$p' "$windows_log"
echo
echo "Every other test:"
sed -n '/tests passed, .* tests failed out of/,$p' "$log"
exit "$rc"
