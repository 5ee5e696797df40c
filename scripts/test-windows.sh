#!/usr/bin/env bash
# Builds the Windows trees (presets win32 and win64) and runs each one's
# test suite under Wine: the x86 one under 32-bit Wine, the x64 one under
# wine64, each with one wineserver for its whole run in a Wine prefix of its
# build folder's own, stopped at the end whatever happens. The tests that
# need a tip server get it from tests/support/tip_server_broker.py, which
# CTest runs around each of them and which stops its servers when the test
# ends.
#
#   scripts/test-windows.sh [CTEST-ARGS...]
#
# KESTNET_WIN32_BUILD and KESTNET_WIN64_BUILD name other build folders than
# build/win32 and build/win64; KESTNET_WINDOWS_SUITES="win32 win64" (the
# default) chooses the suites. A kernel that runs no 32-bit programs
# (ia32_emulation off) cannot run 32-bit Wine: the x86 suite is then built
# and its PE checks run, and the rest is reported as not run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${KESTNET_JOBS:-$(nproc 2>/dev/null || echo 2)}
suites=${KESTNET_WINDOWS_SUITES:-win32 win64}

stop_wine=()
cleanup() {
  for build in "${stop_wine[@]}"; do
    scripts/wine-run.sh --stop "$build"
  done
}
trap cleanup EXIT

for suite in $suites; do
  case $suite in
    win32) build=${KESTNET_WIN32_BUILD:-build/win32} triple=i686-w64-mingw32 ;;
    win64) build=${KESTNET_WIN64_BUILD:-build/win64} triple=x86_64-w64-mingw32 ;;
    *) echo "test-windows: no suite $suite" >&2; exit 2 ;;
  esac
  echo "test-windows: $suite in $build"
  scripts/build-curl-mingw.sh --triple "$triple"
  cmake --preset "$suite" -B "$build" >/dev/null
  cmake --build "$build" -j "$jobs"
  ctest_args=()
  if [[ $suite == win32 ]] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "test-windows: NOT RUN: the x86 suite under Wine: this kernel runs" \
      "no 32-bit programs (ia32_emulation); only its checks of the DLL's" \
      "tables and its TLS run" >&2
    ctest_args=(-R '^(windows_dll_tables|windows_dll_returns|library_tls|windows_import_library_members|header_alone_.*)$')
  else
    stop_wine+=("$build")
    scripts/wine-run.sh --start "$build"
  fi
  # The options of the test presets, for whichever folder is built.
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" \
    "${ctest_args[@]}" "$@"
done
