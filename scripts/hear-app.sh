#!/usr/bin/env bash
# Lets a developer hear the Ruroz app as a screen-reader user does: it runs
# Debian's screen reader `orca` and the app on a private X server, plays a walk
# of keys on them and prints, after each step, what orca spoke.
#
#   bash scripts/hear-app.sh --app PATH --library-home DIR --walk FILE --out DIR
#                            [--time-limit SECONDS] [--quiet SECONDS] [--screen WxH]
#
#   --app           the built app (build-test/zevaved-cli/Ruroz or build/zevaved-cli/Ruroz);
#                   the zevaved host beside it is started by the app as usual
#   --library-home  the library home the app opens (`Ruroz --library-home DIR`)
#   --walk          the walk: one step a line (below)
#   --out           the output folder (made if missing): speech.txt (what is printed), orca-debug.log
#                   (orca's whole debug log), app.log, orca.log, speech-dispatcher's logs, the shots
#   --time-limit    the whole run stops after this many seconds (default 300)
#   --quiet         a step ends once orca has been silent this long after it (default 1.0; at most 10 s
#                   a step); the app's start waits for at least 3 s of silence, as its window fills
#   --screen        the private display's size (default 1600x1000)
#
# A walk's steps (blank lines and lines starting with # are skipped):
#   key KEY...      xdotool key names, one press each: `key Tab`, `key shift+F10`, `key ctrl+w Escape`
#   type TEXT       types the text
#   wait SECONDS    waits; what orca speaks meanwhile is this step's
#   say LABEL       prints the label as a marker in the output
#   shot NAME       a screenshot of the whole display to OUT/NAME.png
# Keys go through the X server's test extension to the focused window, as a
# keyboard's do, so both the app and orca's key handling see them.
#
# The app's welcome shows until it is finished in that library home (its
# .config/Ruroz/Features.json says so), as for anyone: a walk that starts
# with it finishes it, or the home's Features.json has
# "completedOnboarding": true.
#
# The output: a block for the app's start and then one per step,
#   step: key Tab
#     spoke: "Sign In push button"
# with the lines orca's speech log ("SPEECH OUTPUT") holds from the step to
# its end; orca's key echo (such as "tab") shows that orca got the key.
#
# Everything runs with a private home, XDG folders, D-Bus session, AT-SPI bus
# and X display inside one temporary folder: the person's own settings, screen
# reader and desktop are left alone. Speech goes through speech-dispatcher to
# libao's null output (no sound card needed). On every exit (the end, an
# error, Ctrl+C, the time limit) each process the run started is stopped and
# the temporary folder removed. Missing Debian packages are installed with
# apt-get (as root or with sudo). A developer tool; the window tests that
# listen to orca (app/Ruroz/tests/hearing) start it with the same launcher.
set -euo pipefail

usage() {
  echo "usage: bash scripts/hear-app.sh --app PATH --library-home DIR --walk FILE --out DIR" \
    "[--time-limit SECONDS] [--quiet SECONDS] [--screen WxH]" >&2
  exit 2
}
fail() {
  echo "hear-app.sh: $*" >&2
  exit 1
}

app="" library="" walk="" out="" limit=300 quiet=1.0 screen=1600x1000
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --app) app=$2 ;;
    --library-home) library=$2 ;;
    --walk) walk=$2 ;;
    --out) out=$2 ;;
    --time-limit) limit=$2 ;;
    --quiet) quiet=$2 ;;
    --screen) screen=$2 ;;
    *) usage ;;
  esac
  shift 2
done
if [ -z "$app" ] || [ -z "$library" ] || [ -z "$walk" ] || [ -z "$out" ]; then usage; fi
[[ "$limit" =~ ^[1-9][0-9]*$ ]] || fail "--time-limit takes whole seconds, not $limit"
[[ "$quiet" =~ ^[0-9]+(\.[0-9]+)?$ ]] || fail "--quiet takes seconds, not $quiet"
[[ "$screen" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || fail "--screen takes WIDTHxHEIGHT, not $screen"
if [ ! -f "$app" ] || [ ! -x "$app" ]; then fail "no program $app"; fi
[ -d "$library" ] || fail "no folder $library"
if [ ! -f "$walk" ] || [ ! -r "$walk" ]; then fail "no walk file $walk"; fi
app=$(realpath "$app")
library=$(realpath "$library")
launcher=$(realpath "$(dirname "$0")/hear/orca-launcher.py")

# Reads the walk before anything starts, so a faulty line stops the run with
# its line number and nothing to clean up.
steps=()
number=0
while IFS= read -r line || [ -n "$line" ]; do
  number=$((number + 1))
  line=${line%$'\r'}
  [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
  read -r verb rest <<<"$line" || true
  case "$verb" in
    key) [ -n "$rest" ] || fail "$walk:$number: key needs a key name" ;;
    type) [ -n "$rest" ] || fail "$walk:$number: type needs a text" ;;
    say) [ -n "$rest" ] || fail "$walk:$number: say needs a label" ;;
    wait) [[ "$rest" =~ ^[0-9]+(\.[0-9]+)?$ ]] || fail "$walk:$number: wait takes seconds, not '$rest'" ;;
    shot) [[ "$rest" =~ ^[A-Za-z0-9][A-Za-z0-9._-]*$ ]] || fail "$walk:$number: shot takes a name of letters, digits, . _ -, not '$rest'" ;;
    *) fail "$walk:$number: unknown step '$verb' (key, type, wait, say, shot)" ;;
  esac
  steps+=("$verb $rest")
done <"$walk"

# --- Packages ------------------------------------------------------------------
packages=(orca speech-dispatcher speech-dispatcher-espeak-ng speech-dispatcher-audio-plugins libao4 at-spi2-core
  python3-pyatspi openbox xdotool xvfb dbus x11-utils imagemagick)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "hear-app.sh: installing ${missing[*]}" >&2
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=600 "${missing[@]}" >&2 ||
    fail "could not install ${missing[*]}"
fi

mkdir -p "$out"
out=$(realpath "$out")
for old in speech.txt orca-debug.log orca.log app.log openbox.log xvfb.log bus.log speech-dispatcher; do
  rm -rf "${out:?}/$old"
done

# --- Clean-up ------------------------------------------------------------------
# Each program the run starts carries HEAR_APP_RUN=<its temporary folder> in
# its environment, and the programs others start for it (the AT-SPI registry,
# speech-dispatcher) inherit it; the app's host, started with an environment
# of its own, keeps the private HOME. Clean-up stops exactly the processes
# with either, the X server last, and removes the folder.
run=$(mktemp -d /tmp/hear-app.XXXXXXXX)
watchdog=""
xserver=""
apppid=""
orca=""
run_processes() {
  local entry pid
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    [ "$pid" = "$$" ] && continue
    [ -n "$xserver" ] && [ "$pid" = "$xserver" ] && continue
    grep -qzx -e "HEAR_APP_RUN=$run" -e "HOME=$run/home" "$entry/environ" 2>/dev/null && echo "$pid"
  done
  return 0
}
stop_processes() {
  local pids
  pids=$(run_processes)
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086 # a list of process ids
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 50); do
    pids=$(run_processes)
    [ -n "$pids" ] || return 0
    sleep 0.1
  done
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
  sleep 0.2
}
# Ends one process: asked first, then made to.
stop_process() {
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP ALRM
  # Clean-up goes on past any step that fails.
  set +e
  # The clean-up's own helpers must not carry the run's mark.
  unset HEAR_APP_RUN
  [ -n "$watchdog" ] && kill "$watchdog" 2>/dev/null
  # The app first, then orca while the buses it says goodbye on still run,
  # then everything else (the app's host, speech-dispatcher, the buses, the
  # window manager) and the X server last.
  stop_process "$apppid"
  stop_process "$orca"
  stop_processes
  if [ -n "$xserver" ]; then
    kill -TERM "$xserver" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$xserver" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$xserver" 2>/dev/null || true
    xserver=""
  fi
  stop_processes
  if [ -d "$run/runtime/speech-dispatcher/log" ]; then
    cp -r "$run/runtime/speech-dispatcher/log" "$out/speech-dispatcher" 2>/dev/null || true
  fi
  rm -rf "$run"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# A wait that the traps above can cut short.
pause() {
  sleep "$1" &
  wait $! || true
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    pause 0.1
  done
  return 1
}

# --- The private session ---------------------------------------------------------
mkdir -p "$run/home" "$run/tmp" "$run/runtime"
chmod 700 "$run/runtime"
export HEAR_APP_RUN=$run
# The time limit: a sleep that carries the run's mark (so clean-up ends it)
# and holds none of the script's outputs open.
trap 'echo "hear-app.sh: the time limit of $limit s ran out" >&2; exit 124' ALRM
(
  exec >/dev/null 2>&1 </dev/null
  sleep "$limit" && kill -ALRM $$
) &
watchdog=$!
disown
export HOME=$run/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_STATE_HOME=$HOME/.local/state
export XDG_CACHE_HOME=$HOME/.cache XDG_RUNTIME_DIR=$run/runtime TMPDIR=$run/tmp MAGICK_TEMPORARY_PATH=$run/tmp
export GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER
unset XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DESKTOP_SESSION SPEECHD_ADDRESS

mkdir -p "$XDG_CONFIG_HOME/speech-dispatcher" "$XDG_DATA_HOME/orca" "$XDG_CACHE_HOME"
# speech-dispatcher reads this file instead of the system's; libao's null
# driver takes the sound where there is no sound card.
cat >"$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf" <<'EOF'
LogLevel 3
LogDir "default"
AudioOutputMethod "libao"
DefaultModule espeak-ng
DefaultLanguage "en"
SymbolsPreproc "char"
SymbolsPreprocFile "gender-neutral.dic"
SymbolsPreprocFile "font-variants.dic"
SymbolsPreprocFile "symbols.dic"
SymbolsPreprocFile "emojis.dic"
SymbolsPreprocFile "orca.dic"
SymbolsPreprocFile "orca-chars.dic"
EOF
echo "default_driver=null" >"$HOME/.libao"

exec 3>"$run/display"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset >"$out/xvfb.log" 2>&1 &
xserver=$!
disown
exec 3>&-
wait_for 15 grep -q . "$run/display" || fail "the X server did not start (see $out/xvfb.log)"
DISPLAY=":$(head -1 "$run/display")"
export DISPLAY

bus=$XDG_RUNTIME_DIR/bus
dbus-daemon --session --address="unix:path=$bus" --nofork --nopidfile >"$out/bus.log" 2>&1 &
disown
export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
wait_for 10 dbus-send --session --reply-timeout=2000 --dest=org.freedesktop.DBus --type=method_call --print-reply / \
  org.freedesktop.DBus.GetId || fail "the D-Bus session did not start (see $out/bus.log)"

# The accessibility bus (the session bus starts it when first asked), with
# its switches on as a desktop with a screen reader has them: toolkits that
# ask before joining it find it enabled.
wait_for 10 dbus-send --session --reply-timeout=2000 --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress ||
  fail "the accessibility bus did not start (see $out/bus.log)"
for property in IsEnabled ScreenReaderEnabled; do
  dbus-send --session --reply-timeout=5000 --dest=org.a11y.Bus --print-reply /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:$property variant:boolean:true >/dev/null
done

openbox >"$out/openbox.log" 2>&1 &
disown
wait_for 10 timeout 5 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  fail "the window manager did not start (see $out/openbox.log)"

# orca with its debug log written line by line (the launcher says why).
log=$out/orca-debug.log
/usr/bin/python3 "$launcher" "$log" >"$out/orca.log" 2>&1 &
orca=$!
disown
wait_for 60 grep -q "ORCA: Starting ATSPI registry" "$log" ||
  fail "orca did not start (see $out/orca.log and $log)"

# --- Speech -------------------------------------------------------------------------
size() { stat -c %s "$log"; }
# The number of speech lines in the log from byte offset $1 on.
spoken_count() { tail -c +$(($1 + 1)) "$log" | grep -c "SPEECH OUTPUT: " || true; }
# Waits until orca has said nothing for $2 seconds since it last spoke (or
# since the step that began at byte offset $3), at most $1 seconds.
settle() {
  local most=$1 calm=$2 start=$3 count last now seen
  count=$(spoken_count "$start")
  last=$(date +%s.%N)
  local began=$last
  while :; do
    pause 0.1
    now=$(date +%s.%N)
    seen=$(spoken_count "$start")
    if [ "$seen" != "$count" ]; then
      count=$seen
      last=$now
    fi
    awk -v n="$now" -v l="$last" -v b="$began" -v q="$calm" -v m="$most" \
      'BEGIN { exit !((n - l >= q) || (n - b >= m)) }' && return 0
  done
}
# Prints what orca spoke between byte offsets $1 and $2: each entry's text
# within its quotes, a line that a multi-line text continues on joined to it.
spoken_between() {
  tail -c +$(($1 + 1)) "$log" | head -c $(($2 - $1)) | awk '
    function flush() {
      if (entry == "") return
      text = substr(entry, index(entry, "SPEECH OUTPUT: \x27") + 16)
      # The text ends at the quote before the voice: " voice=NAME" (a voice
      # other than the default one) and the voice settings "{...}".
      note = ""
      if (match(text, /\x27( voice=[A-Za-z-]+)? ?\{[^\x27]*(\x27[^\x27]*\x27[^\x27]*)*\}$/)) {
        voice = substr(text, RSTART, RLENGTH)
        text = substr(text, 1, RSTART - 1)
        if (match(voice, / voice=[A-Za-z-]+/)) note = " (" substr(voice, RSTART + 1, RLENGTH - 1) ")"
      } else sub(/\x27$/, "", text)
      sub(/ +$/, "", text)
      printf "  spoke: \"%s\"%s\n", text, note
      entry = ""
    }
    /SPEECH OUTPUT: \x27/ { flush(); entry = $0; next }
    entry != "" && /^                  / { sub(/^ +/, " "); entry = entry $0; next }
    { flush() }
    END { flush() }'
}
report() { printf '%s\n' "$*" | tee -a "$out/speech.txt"; }
# Prints what orca spoke since the last print, under the block printed last:
# speech that comes after a step's quiet time still belongs before the next
# step. `mark` is where the last print ended.
mark=0
report_speech() {
  local end
  end=$(size)
  spoken_between "$mark" "$end" | tee -a "$out/speech.txt"
  mark=$end
}

# --- The app ------------------------------------------------------------------------
# Qt joins the accessibility bus only when told to or when the bus says a
# screen reader runs; both are set. A sanitizer build reports leaks at exit,
# which an interactive run does not want.
mark=$(size)
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$app" --library-home "$library" >"$out/app.log" 2>&1 &
apppid=$!
disown
window_of_app() { timeout 5 xdotool search --onlyvisible --pid "$apppid" 2>/dev/null | head -1 | grep .; }
# The window, or the app's end, whichever comes first.
window_or_end() { window_of_app || ! kill -0 "$apppid" 2>/dev/null; }
wait_for 60 window_or_end || true
window_of_app >/dev/null || fail "the app showed no window (see $out/app.log)"
window=$(window_of_app)
timeout 10 xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
# The start's speech comes in bursts as the window fills.
settle 20 "$(awk -v q="$quiet" 'BEGIN { print (q > 3 ? q : 3) }')" "$mark"
report "step: start the app ($(basename "$app") --library-home $library)"
report_speech

# --- The walk -----------------------------------------------------------------------
for step in "${steps[@]}"; do
  read -r verb rest <<<"$step" || true
  kill -0 "$apppid" 2>/dev/null || fail "the app ended before '$step' (see $out/app.log)"
  kill -0 "$orca" 2>/dev/null || fail "orca ended before '$step' (see $out/orca.log)"
  report_speech
  if [ "$verb" = say ]; then
    report "== $rest"
    continue
  fi
  if [ "$verb" = shot ]; then
    timeout 30 import -window root "$out/$rest.png" || fail "the shot $rest could not be taken"
    report "step: shot $rest"
    report "  saved: $out/$rest.png"
    continue
  fi
  case "$verb" in
    key)
      # shellcheck disable=SC2086 # one argument a key name
      timeout 60 xdotool key --delay 120 $rest || fail "xdotool could not press '$rest'"
      ;;
    type) timeout 60 xdotool type --delay 80 -- "$rest" || fail "xdotool could not type '$rest'" ;;
    wait) pause "$rest" ;;
  esac
  settle 10 "$quiet" "$mark"
  report "step: $verb $rest"
  report_speech
done

pause "$quiet"
report_speech
report "the walk ended; orca's log: $log"
