#!/usr/bin/env bash
# Sets up, builds the Ruroz app beside its host and starts it on the person's
# own display (DISPLAY or WAYLAND_DISPLAY). Only where there is no display, as
# on a server, it starts on a private X server (xvfb-run), where no window
# shows, and says so:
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
app=./build/zevaved-cli/Ruroz
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # A Wayland session without an X server needs Qt's Wayland platform; where
  # both are there, or the person chose a platform, Qt's own choice stands.
  if [ -z "${DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    export QT_QPA_PLATFORM=wayland
  fi
  exec "$app" "$@"
fi
echo "run-app.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset): Ruroz runs on a private X server (xvfb-run), where no window shows"
exec xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb "$app" "$@"
