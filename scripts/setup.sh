#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, then builds.
# Quick when everything is present: apt runs only when a package is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev libzip-dev zlib1g-dev libdeflate-dev
  zip unzip p7zip-full python3 zipcmp
  xvfb xauth xdotool x11-utils openbox imagemagick fonts-dejavu-core
  desktop-file-utils groff-base dpkg-dev file gzip bash
  clang libclang-rt-14-dev
  libgtest-dev time
  libarchive-tools zstd util-linux
  libbz2-dev liblzma-dev libzstd-dev bzip2 xz-utils
  libisal-dev isal
  libarchive-dev
  libxcb1-dev
  libattr1-dev libacl1-dev libutf8proc-dev acl attr
  weston qt6-wayland lintian appstream dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi
  x11-xserver-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$build_dir"
