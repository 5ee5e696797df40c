#!/bin/sh
# Runs Windows test programs under Wine, in a Wine prefix that belongs to
# one build folder (BUILD/wine-prefix), so runs never share or damage a
# user's ~/.wine. A 32-bit build (KESTNET_WINEARCH=win32 in its
# CMakeCache.txt) runs under 32-bit Wine in a win32 prefix, a 64-bit one
# (win64) under wine64 in a win64 prefix. Every prefix reports Windows 10,
# so that the programs take the paths of today's users (ALPN, and with it
# HTTP/2, is offered from Windows 8.1 on).
#
#   wine-run.sh PROGRAM [ARGS...]   run one program (CTest's emulator)
#   wine-run.sh --in BUILD PROGRAM [ARGS...]
#                                   the same for a program outside the
#                                   build folder (a copy in a test folder)
#   wine-run.sh --start BUILD       create the prefix, start its wineserver
#   wine-run.sh --stop BUILD        stop that wineserver and its services
#
# Every Wine helper that outlives the program (wineserver, services.exe,
# ...) is started with its standard handles on /dev/null: a helper holding
# CTest's output pipe would keep CTest waiting for ever.
#
# Plain sh on purpose: a test may set LC_ALL to a locale the build machine
# lacks (Wine takes its ANSI code page from the name alone), and bash would
# warn about it on every run.
set -eu

WINEDEBUG=${WINEDEBUG:--all}
# No dialog offering to install Mono or Gecko; the programs need neither.
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEDEBUG WINEDLLOVERRIDES
# Console programs only: no display is needed, and none may be picked up.
unset DISPLAY WAYLAND_DISPLAY

# An inherited WINEPREFIX is ignored on purpose: it is most likely a
# user's own. The loader follows the build: Debian's wine command always
# picks the 32-bit loader when it is installed, so 64-bit programs are
# started with wine64 itself (an inherited WINELOADER is ignored too).
use_prefix_of() {
  build=$(cd "$1" && pwd)
  WINEPREFIX=$build/wine-prefix
  WINEARCH=$(sed -n 's/^KESTNET_WINEARCH:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
  WINEARCH=${WINEARCH:-win32}
  if [ "$WINEARCH" = win64 ]; then
    wine=/usr/lib/wine/wine64
    WINELOADER=$wine
    export WINELOADER
  else
    wine=wine
    unset WINELOADER
  fi
  export WINEPREFIX WINEARCH
}

# The build folder of a program: the nearest folder above it with a
# CMakeCache.txt.
build_folder_of() {
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do
    dir=$(dirname "$dir")
  done
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    echo "wine-run: no build folder above $1" >&2
    return 1
  fi
  echo "$dir"
}

# Starts the prefix's wineserver and, with a new server, boots the prefix
# (creating it on first use), so that Wine's services are started here with
# /dev/null for their standard handles: started by a test program instead,
# they would inherit its output pipe and keep CTest waiting until the server
# ends. A second wineserver for a prefix that has one exits at once with a
# non-zero status, and then the running one's services are up already.
# Parallel callers wait on a lock instead of racing two wineboots over one
# folder; the lock is not handed to the helpers that outlive this script.
prepare_prefix() {
  persistence=$1
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if wineserver "$persistence" </dev/null >/dev/null 2>&1 9>&-; then
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$wine" wineboot.exe -i </dev/null >/dev/null 2>&1 9>&-
      else
        "$wine" wineboot.exe </dev/null >/dev/null 2>&1 9>&-
      fi
      # The version winecfg sets, checked at each new server, so that a
      # prefix made before (Windows 7) reports Windows 10 as well.
      if ! grep -q '^"Version"="win10"' "$WINEPREFIX/user.reg" 2>/dev/null; then
        "$wine" reg.exe add 'HKCU\Software\Wine' /v Version /t REG_SZ \
          /d win10 /f </dev/null >/dev/null 2>&1 9>&-
      fi
      # The user's Internet Settings say "direct" (flags 1, no proxy, no
      # script): Windows' default has auto-detection on, which would look
      # for a WPAD host on whatever network the build machine is in. The
      # proxy tests write their own settings in a prefix of their own.
      if ! grep -q '^"DefaultConnectionSettings"=' "$WINEPREFIX/user.reg" 2>/dev/null; then
        "$wine" reg.exe add \
          'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
          /v DefaultConnectionSettings /t REG_BINARY \
          /d 460000000000000001000000000000000000000000000000 /f \
          </dev/null >/dev/null 2>&1 9>&-
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
}

case "${1:-}" in
  --start)
    use_prefix_of "$2"
    prepare_prefix -p
    ;;
  --stop)
    use_prefix_of "$2"
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    ;;
  --in)
    use_prefix_of "$2"
    shift 2
    prepare_prefix -p30
    exec "$wine" "$@"
    ;;
  "")
    echo "usage: wine-run.sh [--in BUILD] PROGRAM [ARGS...]" \
      "| --start BUILD | --stop BUILD" >&2
    exit 2
    ;;
  *)
    folder=$(build_folder_of "$1")
    use_prefix_of "$folder"
    # Without --start (a direct ctest run) the server ends by itself a
    # while after the last program.
    prepare_prefix -p30
    exec "$wine" "$@"
    ;;
esac
