#!/usr/bin/env bash
# Installs every Debian package the project builds and tests with.
# Idempotent: packages already present are left alone; runs as root on Debian 12.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache lld pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libssl-dev libicu-dev
  libtomlplusplus-dev libsodium-dev libargon2-dev libsecret-1-dev
  libcpp-httplib-dev
  qt6-base-dev libyaml-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  dbus gnome-keyring argon2 libsecret-tools
  xvfb xauth qt6-qpa-plugins fonts-dejavu-core adwaita-icon-theme libqt6svg6
)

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
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"
