#!/usr/bin/env bash
# Installs what is missing, builds the planner and its content in Release and makes the Debian
# package (build/package/trassimo_<version>_<arch>.deb). The AppStream screenshots that the
# publisher uploads to the address in the metainfo file are gathered in build/package/screenshots
# when the window tests (scripts/test.sh) have drawn them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

BUILD=${TRASSIMO_PACKAGE_BUILD:-build/package}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRASSIMO_BUILD_TESTS=OFF \
  -DTRASSIMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD"
cpack --config "$BUILD/CPackConfig.cmake" -B "$BUILD"

pictures=${TRASSIMO_TEST_BUILD:-build/test}/Testing/Bilder
mkdir -p "$BUILD/screenshots"
grep -o 'https://[^<]*\.png' "$BUILD/packaging/de.velmora.trassimo.metainfo.xml" |
  while read -r url; do
    name=$(basename "$url")
    if [ -f "$pictures/$name" ]; then
      cp "$pictures/$name" "$BUILD/screenshots/"
      echo "package: upload $BUILD/screenshots/$name to $url"
    else
      echo "package: $name is missing (scripts/test.sh draws it); upload it to $url" >&2
    fi
  done
