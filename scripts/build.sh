#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh <dir> <build-type> [cmake args...] [--target <name>...]
# Everything from --target on is handed to the build step, so one program can
# be built without the rest of the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; type=$2; shift 2
configure=()
build=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--target" ]; then build=("$@"); break; fi
  configure+=("$1"); shift
done
# Paths in the cache are taken relative to the tree, so a clone elsewhere hits it.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
# A file compiled with a precompiled header is looked up by the header's
# checksum file (written beside it by the build), not by the header itself.
export CCACHE_PCH_EXTSUM=true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${configure[@]}" >/dev/null
cmake --build "$dir" "${build[@]}"
