#!/usr/bin/env bash
# Builds a static libcurl for Windows (i686-w64-mingw32 for 32-bit,
# x86_64-w64-mingw32 for 64-bit) from Debian's curl source package, for the
# cross-builds of kestnet.dll, with HTTP/2 through a static libnghttp2 built
# from Debian's nghttp2 source package (the library alone). HTTP and HTTPS
# only, TLS through Schannel (the system's own), ALPN on so that Schannel can
# offer h2; nothing else: no compression, IDN, PSL, HTTP/3, SSH, LDAP or
# other protocol, so it builds in a minute or two and the DLL needs no
# library beside it.
#
#   build-curl-mingw.sh [--triple TRIPLE] [PREFIX]
#
# TRIPLE is i686-w64-mingw32 (the default) or x86_64-w64-mingw32. PREFIX
# defaults to ${KESTNET_CACHE:-$HOME/.cache/kestnet}/curl-nghttp2-TRIPLE
# and receives include/ (curl's headers), lib/libcurl.a and
# lib/libnghttp2.a. A finished build there is reused; it is never part of
# the source tree. KESTNET_JOBS caps the compile jobs (default: every core).
set -euo pipefail

triple=i686-w64-mingw32
if [[ ${1:-} == --triple ]]; then
  triple=${2:?build-curl-mingw: --triple needs a target triple}
  shift 2
fi
case $triple in
  i686-w64-mingw32 | x86_64-w64-mingw32) ;;
  *)
    echo "build-curl-mingw: no recipe for $triple" >&2
    exit 2
    ;;
esac
processor=${triple%%-*}
jobs=${KESTNET_JOBS:-$(nproc)}

home=${HOME:-}
if [ -n "$home" ]; then default_cache=$home/.cache/kestnet; else default_cache=/var/tmp/kestnet-cache; fi
cache=${KESTNET_CACHE:-$default_cache}
prefix=${1:-$cache/curl-nghttp2-$triple}
# Renamed when the options or the patch below change, so an older cached
# build is redone.
recipe=schannel-alpn-no-wine-check-nghttp2-sspi-ntlm-3
stamp=$prefix/kestnet-recipe

finished() {
  [[ -f $prefix/lib/libcurl.a && -f $prefix/lib/libnghttp2.a &&
     -f $prefix/include/curl/curl.h && -f $stamp && $(cat "$stamp") == "$recipe" ]]
}

if finished; then
  echo "build-curl-mingw: reusing $prefix"
  exit 0
fi

# One build at a time for this prefix (a test run and ./dev dist may start
# together); a waiter finds the other's result.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if finished; then
  echo "build-curl-mingw: reusing $prefix"
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi

# apt-get source needs a deb-src entry. Mirror Debian's own deb entries
# (the deb822 file or the one-line list) into a file of ours, once.
has_source_index() {
  local found
  found=$(apt-cache showsrc curl 2>/dev/null) || return 1
  [[ $found == *"Package: curl"* ]]
}

ensure_source_index() {
  if has_source_index; then
    return
  fi
  local list=/etc/apt/sources.list.d/kestnet-src
  if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
      sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        "${sudo_cmd[@]}" tee "$list.sources" >/dev/null
    fi
    if [[ -f /etc/apt/sources.list ]] && grep -qE '^deb ' /etc/apt/sources.list; then
      sed -nE 's/^deb /deb-src /p' /etc/apt/sources.list |
        "${sudo_cmd[@]}" tee "$list.list" >/dev/null
    fi
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  if ! has_source_index; then
    echo "build-curl-mingw: no source package for curl in the apt sources" >&2
    exit 1
  fi
}

for tool in "$triple-gcc-posix" "$triple-ar" dpkg-source patch make cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "build-curl-mingw: $tool is missing; run scripts/setup-windows.sh" >&2
    exit 1
  fi
done

ensure_source_index

mkdir -p "$cache"
work=$(mktemp -d "$cache/curl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# unpack PACKAGE: the newest source version the sources offer, unpacked
# with Debian's patches applied, into ./PACKAGE-VERSION; prints that folder.
# Root downloads unsandboxed; that is only a warning.
unpack() {
  apt-get source -qq "$1" >"download-$1.log" 2>&1 || {
    cat "download-$1.log" >&2
    exit 1
  }
  find . -maxdepth 1 -type d -name "$1-*" | head -n 1
}

# libnghttp2 first, static, the library alone (no tools, no examples, no
# documentation), found by curl's configure through its pkg-config file.
# Its clock is GetTickCount64: with clock_gettime (winpthreads) found as
# well, this version's nghttp2_time.c calls a fallback it does not compile.
nghttp2_dir=$(unpack nghttp2)
echo "build-curl-mingw: building $(basename "$nghttp2_dir") for $triple"
cmake -S "$nghttp2_dir" -B nghttp2-build -G Ninja \
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$processor" \
  -DCMAKE_C_COMPILER="$triple-gcc-posix" -DCMAKE_CXX_COMPILER="$triple-g++-posix" \
  -DCMAKE_RC_COMPILER="$triple-windres" \
  -DCMAKE_FIND_ROOT_PATH="/usr/$triple" \
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/install" \
  -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
  -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DWITH_LIBXML2=OFF \
  -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=0 >nghttp2-configure.log 2>&1 || {
  tail -n 50 nghttp2-configure.log >&2
  exit 1
}
cmake --build nghttp2-build -j "$jobs" >nghttp2-make.log 2>&1 || {
  tail -n 50 nghttp2-make.log >&2
  exit 1
}
cmake --install nghttp2-build >/dev/null

source_dir=$(unpack curl)
cd "$source_dir"
echo "build-curl-mingw: building $(basename "$PWD") for $triple"

# curl's Schannel code leaves ALPN (and so HTTP/2) off when ntdll exports
# wine_get_version, from a time when Wine's Schannel lacked ALPN; Wine 8's
# has it. With that check gone the tests under Wine take the path of users
# on Windows 8.1 and later (the prefixes report Windows 10), and the
# Windows-version check, which keeps ALPN off on older systems, stays.
patch -p1 --forward --silent <<'PATCH'
--- a/lib/vtls/schannel.c
+++ b/lib/vtls/schannel.c
@@ -1106,8 +1106,6 @@
   /* ALPN is only supported on Windows 8.1 / Server 2012 R2 and above.
      Also it doesn't seem to be supported for Wine, see curl bug #983. */
   backend->use_alpn = connssl->alpn &&
-    !GetProcAddress(GetModuleHandle(TEXT("ntdll")),
-                    "wine_get_version") &&
     curlx_verify_windows_version(6, 3, 0, PLATFORM_WINNT,
                                  VERSION_GREATER_THAN_EQUAL);
 #else
PATCH
if grep -q wine_get_version lib/vtls/schannel.c; then
  echo "build-curl-mingw: the Wine check is still in lib/vtls/schannel.c" >&2
  exit 1
fi

# Static only, Schannel for TLS, HTTP/2 through the libnghttp2 above; every
# other optional feature and every protocol but HTTP(S) off. The threaded
# resolver stays on (Win32 threads), so a name lookup never blocks without a
# time-out. NTLM stays on: a proxy that asks for it gets the user's own
# credentials through SSPI (Negotiate needs nothing more). NGHTTP2_STATICLIB: nghttp2.h declares its functions as DLL
# imports unless told the library is static. HAS_ALPN: curl's Schannel code
# offers ALPN (and so h2) only when built by MSVC, while the mingw-w64
# headers have every ALPN type it uses; without it, an HTTPS server is never
# asked for HTTP/2 on any Windows. curl still leaves ALPN off at run time
# where Schannel lacks it (before Windows 8.1).
./configure \
  --host="$triple" \
  CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" \
  CFLAGS="-O2" CPPFLAGS="-DNGHTTP2_STATICLIB -DHAS_ALPN=1" \
  PKG_CONFIG_LIBDIR="$work/install/lib/pkgconfig" \
  --prefix="$work/install" \
  --enable-static --disable-shared \
  --with-schannel --without-openssl --without-gnutls --without-wolfssl \
  --without-mbedtls --without-rustls --without-bearssl \
  --without-zlib --without-brotli --without-zstd \
  --without-libidn2 --without-libpsl --with-nghttp2="$work/install" \
  --without-nghttp3 \
  --without-ngtcp2 --without-quiche --without-msh3 --without-libssh2 \
  --without-libssh --without-wolfssh --without-librtmp --without-libgsasl \
  --without-hyper --without-ca-bundle --without-ca-path \
  --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
  --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
  --disable-ftp --disable-file --disable-manual \
  --disable-ntlm-wb --disable-alt-svc --disable-hsts \
  --disable-unix-sockets --disable-websockets --disable-dependency-tracking \
  --enable-threaded-resolver --enable-http \
  >../configure.log 2>&1 || {
  tail -n 50 ../configure.log >&2
  exit 1
}
if ! grep -q '^#define USE_NGHTTP2 1' lib/curl_config.h; then
  echo "build-curl-mingw: curl's configure did not take libnghttp2" >&2
  grep -i nghttp2 ../configure.log | tail -n 20 >&2
  exit 1
fi

make -j"$jobs" -C lib >../make.log 2>&1 || {
  tail -n 50 ../make.log >&2
  exit 1
}
make -C lib install >/dev/null
make -C include install >/dev/null

# Put the result in place in one step, so an interrupted build never looks
# finished.
rm -rf "$prefix.new"
mkdir -p "$prefix.new/lib" "$prefix.new/include"
cp -R "$work/install/include/curl" "$prefix.new/include/"
cp "$work/install/lib/libcurl.a" "$work/install/lib/libnghttp2.a" "$prefix.new/lib/"
echo "$recipe" >"$prefix.new/kestnet-recipe"
rm -rf "$prefix"
mv "$prefix.new" "$prefix"
echo "build-curl-mingw: libcurl installed in $prefix"
