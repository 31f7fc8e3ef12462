#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev openssl curl ca-certificates
  zlib1g-dev rapidjson-dev libjsoncpp-dev libpugixml-dev libcpp-httplib-dev
  libgtk-3-dev libx11-dev libxext-dev libcairo2-dev libpango1.0-dev libfontconfig-dev
  fonts-wqy-microhei fonts-dejavu-core
  xvfb xauth xdotool imagemagick
  libglib2.0-bin shared-mime-info desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
