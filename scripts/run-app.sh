#!/usr/bin/env bash
# Sets up, builds the Ruroz app beside its host and starts it on a private X
# server (xvfb-run), so it runs on a machine without a desktop:
#   bash scripts/run-app.sh [--library-home DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 0 ] && { [ $# -ne 2 ] || [ "$1" != "--library-home" ] || [ -z "$2" ]; }; then
  echo "usage: bash scripts/run-app.sh [--library-home DIR]" >&2
  exit 2
fi
if [ $# -eq 2 ] && [ ! -d "$2" ]; then
  echo "run-app.sh: no folder $2" >&2
  exit 2
fi
bash scripts/setup.sh
bash scripts/build.sh build Release -DZEVAVED_BUILD_TESTS=OFF --target zevaved Ruroz
exec xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb ./build/zevaved-cli/Ruroz "$@"
