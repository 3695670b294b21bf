#!/usr/bin/env bash
# Installs what is missing, builds the planner and its content in Release, starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

BUILD=${TRASSIMO_RUN_BUILD:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRASSIMO_BUILD_TESTS=OFF \
  -DTRASSIMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target Trassimo content
exec "$BUILD/bin/Trassimo" "$@"
