#!/usr/bin/env bash
# Prints what a build cost from its .ninja_log: the job-minutes (the sum of
# every job's duration), how many objects took over 60 s and the ten slowest.
#   scripts/build-cost.sh [build-dir]        (default: build-test)
# Where an output was built more than once, its last build counts.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-test}
log="$dir/.ninja_log"
if [ ! -f "$log" ]; then
  echo "build-cost: no $log (build the tree first)" >&2
  exit 1
fi
# One line per output: milliseconds, tab, output.
jobs=$(awk -F '\t' '!/^#/ && NF >= 4 { ms[$4] = $2 - $1 } END { for (o in ms) print ms[o] "\t" o }' "$log" | sort -rn)
awk -F '\t' '{ total += $1; n++; if ($1 > 60000) over++ }
  END { printf "jobs: %d\njob-minutes: %.1f\nobjects over 60 s: %d\nslowest:\n", n, total / 60000, over }' <<<"$jobs"
head -10 <<<"$jobs" | awk -F '\t' '{ printf "  %7.1f s  %s\n", $1 / 1000, $2 }'
