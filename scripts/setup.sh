#!/usr/bin/env bash
# Installs every Debian package the project builds and tests with.
# Idempotent: packages already present are left alone; runs as root on Debian 12.
# While another package manager run holds apt's or dpkg's locks (as on a
# machine that has just booted and updates itself), it says so and waits for
# up to ten minutes instead of failing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache lld pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libssl-dev libicu-dev
  libtomlplusplus-dev libsodium-dev libargon2-dev libsecret-1-dev
  libcpp-httplib-dev
  qt6-base-dev libyaml-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  dbus gnome-keyring argon2 libsecret-tools at-spi2-core
  xvfb xauth libxcb1-dev qt6-qpa-plugins qt6-wayland fonts-dejavu-core adwaita-icon-theme libqt6svg6
  desktop-file-utils
  util-linux
  orca speech-dispatcher speech-dispatcher-espeak-ng speech-dispatcher-audio-plugins libao4 python3-pyatspi xdotool
)

# The locks a package manager run holds: dpkg's two, the package lists' and
# the download cache's.
read -r -a locks <<<"${ZEVAVED_TEST_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"
lock_wait=${ZEVAVED_TEST_APT_LOCK_SECONDS:-600}
said_waiting=

# Names the first process that has one of the locks open, as "process <pid>
# (<program>) holds <lock>"; nothing when none has. apt and dpkg keep a lock
# file open exactly as long as they hold its lock.
lock_holder() {
  local names=() lock fd pid
  for lock in "${locks[@]}"; do names+=(-o -lname "$lock"); done
  fd=$(find /proc/[0-9]*/fd -maxdepth 1 \( "${names[@]:1}" \) -print -quit 2>/dev/null || true)
  [ -n "$fd" ] || return 0
  pid=${fd#/proc/}
  pid=${pid%%/*}
  echo "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo "ended")) holds $(readlink "$fd" || true)"
}

# Waits until no other run holds a lock, for at most lock_wait seconds; says
# once that it waits. apt-get gets the same bound for dpkg's lock, which
# another run may take between this check and its start; the package lists'
# lock has no such option, hence this check.
wait_for_package_manager() {
  local holder deadline=$((SECONDS + lock_wait))
  while holder=$(lock_holder) && [ -n "$holder" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "setup: another package manager run still holds its lock after $lock_wait seconds ($holder)" >&2
      exit 1
    fi
    if [ -z "$said_waiting" ]; then
      echo "setup: waiting for another package manager run to finish ($holder), up to $lock_wait seconds"
      said_waiting=1
    fi
    sleep 1
  done
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  wait_for_package_manager
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" update -qq
  wait_for_package_manager
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"
