#!/usr/bin/env bash
# `cmake --install` puts what a desktop needs under the prefix: both programs,
# the desktop entry, which desktop-file-validate accepts, and the icon it names.
#   install_test.sh <build dir>
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
build=$1
prefix=$scratch/prefix

# The install copies the programs as built; a no-op once they are.
cmake --build "$build" --target zevaved Ruroz >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
DESTDIR='' cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; exit 1; }

for program in zevaved Ruroz; do
  [ -x "$prefix/bin/$program" ] || fail "no program bin/$program"
done
entry=$prefix/share/applications/ruroz.desktop
if [ -f "$entry" ]; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
  expect_line "the entry's name" "$entry" "Name=Zevaved"
  expect_line "the entry's icon" "$entry" "Icon=ruroz"
else
  fail "no desktop entry share/applications/ruroz.desktop"
fi
icon=$prefix/share/icons/hicolor/scalable/apps/ruroz.svg
[ -f "$icon" ] || fail "no icon share/icons/hicolor/scalable/apps/ruroz.svg"
finish
