#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: when nothing is missing it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev
  libswscale-dev libswresample-dev libavdevice-dev
  libdvdread-dev libdvdnav-dev
  qt6-base-dev
  libsdl2-dev libjpeg-dev libblkid-dev
  libgtest-dev
  ffmpeg dvdauthor genisoimage lsdvd xvfb xauth hyperfine
  fonts-dejavu-core python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
