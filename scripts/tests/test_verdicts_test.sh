#!/usr/bin/env bash
# CTest counts a module's GoogleTest suite as the suite went: failed when a
# test failed (also when it was the suite's only one), skipped only when every
# test that ran was skipped, passed otherwise.
#   test_verdicts_test.sh <probe program> <gtest_suites.cmake> <the skipped line>
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
probe=$1 suites=$2 skipped=$3

cmake -D "EXE=$probe" -D NAME=probe -D "OUT=$scratch/suites.cmake" -D "WORKDIR=$scratch" -D "SKIPPED=$skipped" \
  -P "$suites"
echo "include([==[$scratch/suites.cmake]==])" >"$scratch/CTestTestfile.cmake"
# The verdicts alone: the failing suites make CTest exit 8.
(cd "$scratch" && ctest --no-tests=error >"$scratch/ctest.out" 2>&1) || true

verdict() {
  local line
  line=$(grep -E "Test +#[0-9]+: probe\.$1 " "$scratch/ctest.out" || true)
  case "$line" in
    *"***Failed"*) echo failed ;;
    *"***Skipped"*) echo skipped ;;
    *Passed*) echo passed ;;
    *) echo "not run: $(cat "$scratch/ctest.out")" ;;
  esac
}

expect_eq "a suite whose only test fails" "$(verdict LoneFailure)" failed
expect_eq "a suite whose every test is skipped" "$(verdict EverySkipped)" skipped
expect_eq "a suite with a skipped and a failing test" "$(verdict SkippedAndFailed)" failed
expect_eq "a suite with a skipped and a passing test" "$(verdict SkippedAndPassed)" passed
finish
