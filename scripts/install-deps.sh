#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev libspdlog-dev
  libpcre2-dev libicu-dev libsodium-dev libfftw3-dev libsndfile1-dev zlib1g-dev
  portaudio19-dev libpulse-dev libasound2-plugins
  libopencv-dev libx11-dev libxrandr-dev libxext-dev libxtst-dev
  libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg python3 locales
  pulseaudio pulseaudio-utils alsa-utils
  xvfb x11-xserver-utils
  rclone
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"
