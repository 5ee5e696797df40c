#!/usr/bin/env bash
# Builds the Windows tree (preset win32) and runs its test suite under Wine,
# with one wineserver for the whole run in a Wine prefix of the build
# folder's own, stopped at the end whatever happens. The tests that need a
# tip server get it from tests/support/tip_server_broker.py, which CTest
# runs around each of them and which stops its servers when the test ends.
#
#   scripts/test-windows.sh [CTEST-ARGS...]
#
# KESTNET_WIN32_BUILD names another build folder than build/win32.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KESTNET_WIN32_BUILD:-build/win32}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/build-curl-mingw.sh
cmake --preset win32 -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

trap 'scripts/wine-run.sh --stop "$build"' EXIT
scripts/wine-run.sh --start "$build"
# The options of the win32 test preset, for whichever folder is built.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" "$@"
