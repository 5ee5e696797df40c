#!/usr/bin/env bash
# Writes the distributable folders from the release builds:
#
#   dist/windows-x86/    kestnet.dll, kestnet.h, kestnet.def and kestnet.lib,
#                        the import library (for MSVC and mingw-w64 alike)
#   dist/linux-x86_64/   libkestnet.so, kestnet.h
#
# from build/win32-release and build/linux-release (the presets of those
# names: no tests, no test seams), configured here when missing and brought
# up to date.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

# Configures the preset's tree if it has no cache yet, then builds the
# library alone (the tests are not needed for a release).
build_library() {
  local preset=$1 folder=$2
  if [[ ! -f $folder/CMakeCache.txt ]]; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset" -j "$jobs" --target kestnet
}

# The one file of that name the build wrote (outside CMake's own folders).
built_file() {
  local folder=$1 name=$2 found
  found=$(find "$folder" -name "$name" -type f -not -path '*/CMakeFiles/*')
  if [[ -z $found || $(wc -l <<<"$found") -ne 1 ]]; then
    echo "dist: expected one $name in $folder, found: ${found:-none}" >&2
    exit 1
  fi
  echo "$found"
}

scripts/setup-windows.sh
scripts/build-curl-mingw.sh
build_library win32-release build/win32-release
build_library linux-release build/linux-release

windows=dist/windows-x86
linux=dist/linux-x86_64
rm -rf "$windows" "$linux"
mkdir -p "$windows" "$linux"

# The shipped binaries carry no symbol table; the build trees keep theirs
# for the tests that read the exports' code.
i686-w64-mingw32-strip --strip-unneeded -o "$windows/kestnet.dll" \
  "$(built_file build/win32-release kestnet.dll)"
cp "$(built_file build/win32-release kestnet.dll.a)" "$windows/kestnet.lib"
cp include/kestnet.h api/kestnet.def "$windows/"

strip --strip-unneeded -o "$linux/libkestnet.so" \
  "$(built_file build/linux-release libkestnet.so)"
cp include/kestnet.h "$linux/"

echo "dist: wrote $windows and $linux"
ls -l "$windows" "$linux"
