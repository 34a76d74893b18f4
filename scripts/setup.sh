#!/usr/bin/env bash
# Installs what the build needs (when run as root and something is missing),
# then configures and builds Kirano.
#   scripts/setup.sh <build-dir> [cmake options...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:?usage: scripts/setup.sh <build-dir> [cmake options...]}"
shift

packages=(
  build-essential cmake pkg-config python3
  libsdl2-dev libfreetype-dev libfontconfig-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libwebp-dev libsnappy-dev
  libogg-dev libvorbis-dev libtheora-dev libdbus-1-dev
  xvfb dbus-daemon libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev liblua5.4-dev
  fonts-ipafont-gothic fonts-ipafont-mincho
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || true
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: install them (sudo apt-get install ${missing[*]}) or run this command as root" >&2
    exit 1
  fi
fi

jobs="${KIRANO_JOBS:-2}"
cmake -S "$root" -B "$root/$build_dir" "$@" >/dev/null
# KIRANO_TARGETS limits the build to those targets (run.sh needs only the
# engine and the demo); by default everything is built.
read -r -a targets <<< "${KIRANO_TARGETS:-}"
if ((${#targets[@]})); then
  cmake --build "$root/$build_dir" -j"$jobs" --target "${targets[@]}"
else
  cmake --build "$root/$build_dir" -j"$jobs"
fi
