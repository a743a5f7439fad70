# shellcheck shell=bash
# Shared by the scripts' tests: a scratch folder removed at exit, checks that
# name what they expected and count failures, and a bounded wait on a
# condition.
set -euo pipefail
# The physical path: processes' open files are compared with it.
scratch=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$scratch"' EXIT
# shellcheck disable=SC2034 # read by the tests that source this file
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_eq <what> <actual> <expected>
expect_eq() {
  [ "$2" = "$3" ] || fail "$1: expected [$3], got [$2]"
}

# expect_line <what> <file> <exact line>
expect_line() {
  grep -qxF -- "$3" "$2" 2>/dev/null || fail "$1: no line [$3] in $(cat "$2" 2>/dev/null || echo "(no file)")"
}

# Runs the command until it succeeds, for at most 30 seconds.
eventually() {
  local tries=300
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
