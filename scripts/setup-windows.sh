#!/usr/bin/env bash
# Installs what the Windows cross-builds and their test runs need: the i686
# and x86_64 mingw-w64 compilers (posix threads, for std::mutex and
# std::thread), Wine with its 32-bit and 64-bit parts, the tools that fetch and build libcurl from
# Debian's source package, clang and lld-link for the MSVC-style link test,
# and Xvfb for the sample dialog. Safe to run again: it installs only what is
# missing and reads the package lists only when something must be installed.
set -euo pipefail

packages=(
  g++-mingw-w64-i686-posix
  binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64
  wine
  wine32:i386
  wine64
  dpkg-dev   # apt-get source unpacks with dpkg-source
  xz-utils
  cmake
  ninja-build
  make
  googletest  # sources in /usr/src/googletest, built for Windows
  python3     # the checks of the DLL's tables, the host folder tests
  locales     # localedef's sources: a ja_JP.UTF-8 locale (code page 932)
              # for the host folder tests, made in a folder of their own
  clang lld llvm  # a host built and linked as MSVC-style toolchains do
  xvfb        # the sample dialog's self-test runs on a virtual display
  fonts-vlgothic  # its Japanese font, with every character of its tips
)

source "$(dirname "$0")/packages.sh"

# The i386 lists exist only after an update that follows the new
# architecture, which install_packages makes before it installs.
if [[ " $(dpkg --print-foreign-architectures | tr '\n' ' ') " != *" i386 "* ]]; then
  as_root dpkg --add-architecture i386
fi
install_packages setup-windows "${packages[@]}"
