#!/usr/bin/env bash
# Writes the distributable folders and archives from the release builds:
#
#   dist/windows-x86/    kestnet.dll (with its version resource), kestnet.h,
#                        kestnet.def, the import libraries kestnet.dll.a
#                        (MinGW's ld) and kestnet.lib (link.exe, lld-link),
#                        and the kit below
#   dist/windows-x64/    the same for 64-bit Windows (the .def and the
#                        import libraries name the functions without @n)
#   dist/linux-x86_64/   the installed library: lib/libkestnet.so.VERSION
#                        (soname libkestnet.so.MAJOR) and its links,
#                        include/kestnet.h, lib/cmake/kestnet/ (the CMake
#                        package), lib/pkgconfig/kestnet.pc, and the kit
#                        below in share/doc/kestnet/
#                        the kit: LICENSE, THIRD-PARTY-NOTICES (the licence
#                        of each library inside the archive's binary, from
#                        the Debian packages' copyright files), docs/ (the
#                        guides for integrators and operators) and samples/
#                        (the C host, the C++ wrapper and its program)
#                        and, for each archive to stand alone, README.md at
#                        its top (docs/kit/), CHANGELOG.md, the publisher
#                        as kestnet-publish.pyz (bin/ on Linux), the sample
#                        catalogue and, in the zip, the sample dialog's
#                        source and the sample catalogue published
#   dist/kestnet-VERSION-windows-x86.zip, dist/kestnet-VERSION-windows-x64.zip,
#   dist/kestnet-VERSION-linux-x86_64.tar.gz
#                        the three folders, each under kestnet-VERSION-PLATFORM/
#   dist/kestnet-publish-VERSION.pyz
#                        tools/publish as a Python zipapp that runs alone
#   dist/SHA256SUMS      the checksums of the four
#
# from build/win32-release, build/win64-release and build/linux-release (the presets of those
# names: no tests, no test seams), configured here when missing and brought
# up to date. VERSION is the CMake project version.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${KESTNET_JOBS:-$(nproc 2>/dev/null || echo 2)}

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

# Two runs on one commit write the same bytes: the archives' file times are
# the last commit's, and so are the time stamps that ld and strip write
# into the DLL.
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH=$stamp

scripts/setup-windows.sh
scripts/build-curl-mingw.sh --triple i686-w64-mingw32
scripts/build-curl-mingw.sh --triple x86_64-w64-mingw32
build_library win32-release build/win32-release
build_library win64-release build/win64-release
build_library linux-release build/linux-release

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux-release/CMakeCache.txt)
if [[ -z $version ]]; then
  echo "dist: no project version in build/linux-release/CMakeCache.txt" >&2
  exit 1
fi

windows=dist/windows-x86
windows64=dist/windows-x64
linux=dist/linux-x86_64
rm -rf dist
mkdir -p "$windows" "$windows64" "$linux"

# The shipped binaries carry no symbol table; the build trees keep theirs
# for the tests that read the exports' code.
dll=$(built_file build/win32-release kestnet.dll)
i686-w64-mingw32-strip --strip-unneeded -o "$windows/kestnet.dll" "$dll"
cp "$(built_file build/win32-release kestnet.dll.a)" \
  "$(built_file build/win32-release kestnet.lib)" \
  include/kestnet.h api/kestnet.def "$windows/"
# x64: the .def the DLL was linked with, whose names carry no @n.
dll64=$(built_file build/win64-release kestnet.dll)
x86_64-w64-mingw32-strip --strip-unneeded -o "$windows64/kestnet.dll" "$dll64"
cp "$(built_file build/win64-release kestnet.dll.a)" \
  "$(built_file build/win64-release kestnet.lib)" \
  include/kestnet.h "$windows64/"
cp "$(built_file build/win64-release kestnet-x64.def)" "$windows64/kestnet.def"

cmake --install build/linux-release --strip --prefix "$linux" >/dev/null

# The docs and samples an integrator and an operator read; their relative
# links resolve inside the archive (docs/ beside samples/).
shipped_docs=(integrating.md kest-xml.md protocol.md publishing.md windows.md)
shipped_samples=(list_tips/list_tips.c list_tips/kest.xml
  wrapper/kestnet_tips.hpp wrapper/print_tips.cpp)
kit() {
  local folder=$1
  mkdir -p "$folder/docs"
  cp LICENSE "$folder/"
  for doc in "${shipped_docs[@]}"; do cp "docs/$doc" "$folder/docs/"; done
  for sample in "${shipped_samples[@]}"; do
    mkdir -p "$folder/samples/$(dirname "$sample")"
    cp "samples/$sample" "$folder/samples/$sample"
  done
}
kit "$windows"
kit "$windows64"
kit "$linux/share/doc/kestnet"
# The notices follow what the binaries hold: the DLL as built (its symbol
# table tells), the .so as installed.
curl_root=$(sed -n 's/^KESTNET_CURL_ROOT:PATH=//p' build/win32-release/CMakeCache.txt)
python3 scripts/third_party_notices.py windows "$dll" "$curl_root" "$version" \
  "$windows/THIRD-PARTY-NOTICES"
curl_root64=$(sed -n 's/^KESTNET_CURL_ROOT:PATH=//p' build/win64-release/CMakeCache.txt)
python3 scripts/third_party_notices.py windows "$dll64" "$curl_root64" "$version" \
  "$windows64/THIRD-PARTY-NOTICES"
python3 scripts/third_party_notices.py linux \
  "$linux/lib/libkestnet.so.$version" "$version" \
  "$linux/share/doc/kestnet/THIRD-PARTY-NOTICES"

# The publisher as one file: its package, an entry point and the licence,
# with the same fixed times, run by any python3 (standard library only).
python3 - "dist/kestnet-publish-$version.pyz" "$stamp" <<'PYTHON'
import os, sys, time, zipfile
archive, stamp = sys.argv[1], int(sys.argv[2])
package = "tools/publish/kestnet_publish"
entries = [("__main__.py", os.path.join(package, "__main__.py")),
           ("LICENSE", "LICENSE")]
entries += [("kestnet_publish/" + name, os.path.join(package, name))
            for name in sorted(os.listdir(package)) if name.endswith(".py")]
with open(archive, "wb") as f:
    f.write(b"#!/usr/bin/env python3\n")
    with zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED) as out:
        for name, path in entries:
            info = zipfile.ZipInfo(name, time.gmtime(stamp)[:6])
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as source:
                out.writestr(info, source.read())
os.chmod(archive, 0o755)
PYTHON
# What makes each archive stand alone: a README at its top whose quick
# start runs as typed (tests/package runs it), the CHANGELOG, the publisher,
# whose serve is the quick start's tip server, the sample catalogue and the
# kest.xml of no tips that asks that server; in the zip also the sample
# dialog's source and, since the publisher writes its sites on POSIX
# systems only, the sample catalogue published.
standalone() {
  local top=$1 kit=$2 platform=$3 publisher=$4
  cp "docs/kit/README.$platform.md" "$top/README.md"
  cp CHANGELOG.md "$kit/"
  mkdir -p "$(dirname "$publisher")" "$kit/samples/wrapper"
  cp "dist/kestnet-publish-$version.pyz" "$publisher"
  cp samples/tips.json "$kit/samples/"
  cp samples/wrapper/kest.xml "$kit/samples/wrapper/"
}
standalone "$windows" "$windows" windows "$windows/kestnet-publish.pyz"
standalone "$windows64" "$windows64" windows "$windows64/kestnet-publish.pyz"
# The x64 zip's quick start builds with the x86_64 compilers.
sed -i -e 's/i686-w64-mingw32/x86_64-w64-mingw32/g' \
  -e 's/g++-mingw-w64-i686/g++-mingw-w64-x86-64/g' "$windows64/README.md"
standalone "$linux" "$linux/share/doc/kestnet" linux \
  "$linux/bin/kestnet-publish.pyz"
sample_site=$(mktemp -d)
chmod 755 "$sample_site"  # else the publisher warns that nginx could not enter
python3 tools/publish/kestnet-publish samples/tips.json "$sample_site" >/dev/null
for zipped in "$windows" "$windows64"; do
  mkdir -p "$zipped/samples/tipdialog" "$zipped/samples/site"
  cp samples/tipdialog/{tipdialog.cpp,tipdialog.rc,resource.h,make_icon.py} \
    "$zipped/samples/tipdialog/"
  sed 's|@URL@|http://127.0.0.1:8080|' samples/tipdialog/kest.xml.in \
    >"$zipped/samples/tipdialog/kest.xml"
  cp "$sample_site/nginx.conf" "$zipped/samples/site/"
  cp -RL "$sample_site/site" "$zipped/samples/site/site"
done
rm -rf "$sample_site"

# Archives whose one top folder names the version and the platform. The
# file times are those of the last commit, so that two runs on one commit
# write the same bytes.
pack() {
  local folder=$1 platform=$2 format=$3
  local top="kestnet-$version-$platform"
  python3 - "$folder" "$top" "dist/$top.$format" "$stamp" <<'PYTHON'
import gzip, io, os, sys, tarfile, time, zipfile
folder, top, archive, stamp = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
entries = []
for base, folders, files in os.walk(folder):
    folders.sort()
    for name in sorted(folders + files):
        path = os.path.join(base, name)
        entries.append((path, top + "/" + os.path.relpath(path, folder)))
# The archive opens with its README.
entries.sort(key=lambda entry: entry[1] != top + "/README.md")
if archive.endswith(".zip"):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        moment = time.gmtime(stamp)[:6]
        for path, name in entries:
            if os.path.isdir(path):
                continue
            info = zipfile.ZipInfo(name, moment)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as f:
                out.writestr(info, f.read())
else:
    def normal(info):
        info.mtime, info.uid, info.gid, info.uname, info.gname = stamp, 0, 0, "", ""
        return info
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.PAX_FORMAT) as out:
        out.add(folder, arcname=top, recursive=False, filter=normal)
        for path, name in entries:
            out.add(path, arcname=name, recursive=False, filter=normal)
    with open(archive, "wb") as f, gzip.GzipFile(fileobj=f, mode="wb", mtime=stamp, filename="") as z:
        z.write(data.getvalue())
PYTHON
}
pack "$windows" windows-x86 zip
pack "$windows64" windows-x64 zip
pack "$linux" linux-x86_64 tar.gz

(cd dist && sha256sum -- *.zip *.tar.gz *.pyz >SHA256SUMS)

echo "dist: wrote $windows, $windows64, $linux and, for version $version:"
(cd dist && cat SHA256SUMS)
