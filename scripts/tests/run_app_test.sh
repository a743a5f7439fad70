#!/usr/bin/env bash
# run-app.sh starts the app on the person's own display when there is one, and
# on a private X server (xvfb-run) only when there is none, saying so.
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"

# A tree holding the real run-app.sh, with a setup and a build that only
# record their arguments and a stand-in app that records its display.
tree=$scratch/tree
mkdir -p "$tree/scripts" "$tree/build/zevaved-cli" "$scratch/bin"
cp "$repo/scripts/run-app.sh" "$tree/scripts/"
for script in setup build; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"%s/calls"\n' "$script" "$scratch" >"$tree/scripts/$script.sh"
done
cat >"$tree/build/zevaved-cli/Ruroz" <<STANDIN
#!/usr/bin/env bash
printf '%s\n' "DISPLAY=\${DISPLAY-}" "WAYLAND_DISPLAY=\${WAYLAND_DISPLAY-}" \
  "QT_QPA_PLATFORM=\${QT_QPA_PLATFORM-}" "args=\$*" >"$scratch/app"
STANDIN
# xvfb-run records its options and runs the command on its own display.
cat >"$scratch/bin/xvfb-run" <<STANDIN
#!/usr/bin/env bash
options=()
while [ "\$1" = -a ] || [ "\$1" = -s ]; do
  if [ "\$1" = -s ]; then options+=("\$1" "\$2"); shift 2; else options+=("\$1"); shift; fi
done
echo "\${options[*]}" >"$scratch/xvfb"
DISPLAY=:99 exec "\$@"
STANDIN
chmod +x "$tree/build/zevaved-cli/Ruroz" "$scratch/bin/xvfb-run"

private_line="run-app.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset): Ruroz runs on a private X server (xvfb-run), where no window shows"

# case | environment given | DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM the app sees | xvfb-run's options
cases=(
  "X display|DISPLAY=:5|:5,,|"
  "Wayland display alone|WAYLAND_DISPLAY=wayland-1|,wayland-1,wayland|"
  "both displays: Qt chooses|DISPLAY=:5 WAYLAND_DISPLAY=wayland-1|:5,wayland-1,|"
  "the person's platform is kept|WAYLAND_DISPLAY=wayland-1 QT_QPA_PLATFORM=wayland-egl|,wayland-1,wayland-egl|"
  "no display|QT_QPA_PLATFORM=wayland|:99,,xcb|-a -s -screen 0 1600x1000x24"
  "empty display names|DISPLAY= WAYLAND_DISPLAY=|:99,,xcb|-a -s -screen 0 1600x1000x24"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name given seen xvfb <<<"$row"
  rm -f "$scratch/calls" "$scratch/app" "$scratch/xvfb"
  read -r -a assignments <<<"$given"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${assignments[@]}" PATH="$scratch/bin:$PATH" \
    bash "$tree/scripts/run-app.sh" --library-home "$scratch" >"$scratch/out" 2>&1 || status=$?
  expect_eq "$name: exit status" "$status" 0
  IFS=, read -r display wayland platform <<<"$seen"
  expect_line "$name" "$scratch/app" "DISPLAY=$display"
  expect_line "$name" "$scratch/app" "WAYLAND_DISPLAY=$wayland"
  expect_line "$name" "$scratch/app" "QT_QPA_PLATFORM=$platform"
  expect_line "$name: arguments handed on" "$scratch/app" "args=--library-home $scratch"
  expect_line "$name: set up first" "$scratch/calls" "setup "
  expect_line "$name: then built" "$scratch/calls" "build build Release -DZEVAVED_BUILD_TESTS=OFF --target zevaved Ruroz"
  if [ -n "$xvfb" ]; then
    expect_eq "$name: xvfb-run's options" "$(cat "$scratch/xvfb" 2>/dev/null)" "$xvfb"
    expect_eq "$name: says where the window went" "$(cat "$scratch/out")" "$private_line"
  else
    [ ! -e "$scratch/xvfb" ] || fail "$name: started xvfb-run on a machine with a display"
    expect_eq "$name: prints nothing" "$(cat "$scratch/out")" ""
  fi
done
finish
