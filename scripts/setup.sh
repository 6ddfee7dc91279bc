#!/usr/bin/env bash
# Installs the Debian packages TLKit needs, then fetches RNNoise when the system has none.
# With --with-browser also chromium, for the tests only.
# Idempotent: installs nothing when all packages are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  nlohmann-json3-dev zlib1g-dev libssl-dev libboost-dev
  libavcodec-dev libavutil-dev libswscale-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev
  libcairo2-dev libpango1.0-dev libjpeg-dev libturbojpeg0-dev libpng-dev libwebp-dev fonts-dejavu-core
  libpoppler-glib-dev poppler-utils
  libopus-dev libtgowt-dev locales
  libspeexdsp-dev libsndfile1-dev espeak-ng wabt
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libasound2-dev alsa-utils libv4l-dev
  libopencv-dev
  nats-server libnats-dev libnice-dev coturn nftables iproute2
  libxml2-dev
)
# --with-browser: also the headless browser in which the tests open the demo's report.
if [ "${1:-}" = "--with-browser" ]; then
  packages+=(chromium)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

"$(dirname "$0")/fetch-rnnoise.sh"
