#!/usr/bin/env bash
# Runs a command on an X server of its own:
#   own_display.sh "<Xvfb screen arguments>" <command> [arguments...]
# Xvfb picks a free display itself and writes its number (-displayfd), so
# that the window tests CTest starts many at once never meet on one display,
# as `xvfb-run -a`'s guess of a free number let them (the second then failed
# with "Authorization required"). As under xvfb-run, the server listens on
# no network port and admits only holders of its cookie.
set -euo pipefail
screen=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/own-display.XXXXXX")
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie of its file, whatever display it names; the
# client's file names the display once it is known.
: >"$dir/server"
xauth -q -f "$dir/server" add :0 . "$cookie"
# shellcheck disable=SC2086  # the screen arguments are words of their own
Xvfb -displayfd 3 -auth "$dir/server" -nolisten tcp $screen 3>"$dir/display" 2>"$dir/log" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 1 600); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "own_display.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "own_display.sh: Xvfb named no display within 30 s" >&2
  exit 1
fi
number=$(head -n 1 "$dir/display")
export XAUTHORITY="$dir/client"
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie"
export DISPLAY=":$number"
rc=0
"$@" || rc=$?
exit "$rc"
