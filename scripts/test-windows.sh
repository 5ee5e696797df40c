#!/usr/bin/env bash
# Builds the Windows tree (preset win32) and runs its test suite under Wine,
# with one wineserver for the whole run in a Wine prefix of the build
# folder's own, stopped at the end whatever happens.
#
#   scripts/test-windows.sh [CTEST-ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/win32
jobs=$(nproc 2>/dev/null || echo 2)

scripts/build-curl-mingw.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"

trap 'scripts/wine-run.sh --stop "$build"' EXIT
scripts/wine-run.sh --start "$build"
ctest --preset win32 -j "$jobs" "$@"
