#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need. Idempotent and quick
# when everything is present: only missing packages reach apt-get.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev libqt6opengl6-dev libgl-dev libepoxy-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
  libpugixml-dev zlib1g-dev libdeflate-dev libjpeg-dev libpng-dev libssl-dev
  libopenal-dev libogg-dev libvorbis-dev libtheora-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  zip unzip p7zip-full glslang-tools
  clang-format
  poppler-utils
  qt6-svg-dev file desktop-file-utils appstream lintian shared-mime-info
)

# scripts/fuzz.sh asks for the compiler of its own tree: clang with libFuzzer's runtime.
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# A new machine has stale or empty package lists; refresh them before the first install.
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
