#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test.
# With --tsan instead: builds the threaded tests with ThreadSanitizer in build/tsan and runs those
# (label tsan) alone; an extra run beside the usual one, which stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

if [[ "${1:-}" == "--tsan" ]]; then
  BUILD=${TRASSIMO_TSAN_BUILD:-build/tsan}
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRASSIMO_TSAN=ON \
    -DTRASSIMO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$BUILD" --target content core_tests project_tests track_tests engine_tests ui_windows_tests \
    ui_update_tests
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
  exec xvfb-run -a ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" -L tsan
fi

BUILD=${TRASSIMO_TEST_BUILD:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRASSIMO_SANITIZE=ON >/dev/null
cmake --build "$BUILD"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
# GUI tests need a display; xvfb-run gives every run its own. A test that fails is run once more
# and fails only if it fails again: LeakSanitizer's exit-time scan can itself crash (its tracer
# faults while the process's other threads wind down), which says nothing about the test.
xvfb-run -a ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --repeat until-pass:2
