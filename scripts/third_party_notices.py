#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES for an archive of ./dev dist: the licence
text of each library linked into its binary, from the Debian packages'
copyright files on the build machine.

  third_party_notices.py windows DLL CURL_ROOT VERSION OUT
      DLL is the unstripped kestnet.dll of the release build, x86 or x64
      (read from its PE header); a library is listed when its code is in
      the DLL (its symbols are), so nghttp2 appears exactly when the static
      libcurl of CURL_ROOT brought it in
  third_party_notices.py linux LIBRARY VERSION OUT
      libkestnet.so links no third-party library statically: the file says
      which shared libraries it needs at run time, and whose they are
"""
import os
import re
import subprocess
import sys

DOC = "/usr/share/doc"

# (name, the start of a symbol only its code defines, without the leading
# underscore of x86 C names, the Debian packages whose copyright file covers
# it, first found wins; ARCH is i686 or x86-64). The DLL links all of them
# statically (cmake/KestnetWindows.cmake: -static).
WINDOWS_PARTS = [
    ("libcurl", "curl_easy_init",
     ["libcurl4-openssl-dev", "libcurl4", "curl"]),
    ("nghttp2", "nghttp2_", ["libnghttp2-dev", "libnghttp2-14"]),
    ("GCC run-time libraries (libgcc, libstdc++)", "__gxx_personality_v0",
     ["gcc-mingw-w64-ARCH-posix", "gcc-mingw-w64-base"]),
    ("MinGW-w64 run-time (CRT start-up code, libmingwex, winpthreads)",
     "pthread_mutex_lock", ["mingw-w64-ARCH-dev", "mingw-w64-common"]),
]

# PE machine field: (the archive's name for it, Debian's package suffix,
# the symbol prefix of a C name, the target triple).
MACHINES = {
    0x14C: ("x86", "i686", "_", "i686-w64-mingw32"),
    0x8664: ("x64", "x86-64", "", "x86_64-w64-mingw32"),
}


def pe_machine(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    header = int.from_bytes(data[0x3C:0x40], "little")
    if data[:2] != b"MZ" or data[header:header + 4] != b"PE\0\0":
        sys.exit(f"third_party_notices: {path} is not a PE file")
    machine = int.from_bytes(data[header + 4:header + 6], "little")
    if machine not in MACHINES:
        sys.exit(f"third_party_notices: {path}: machine 0x{machine:x}")
    return MACHINES[machine]


def output(command):
    return subprocess.run(command, check=True, capture_output=True,
                          text=True).stdout


def package_version(package):
    try:
        return output(["dpkg-query", "-W", "-f=${Version}", package])
    except (OSError, subprocess.CalledProcessError):
        return ""


def copyright_file(packages):
    """(package, path) of the first package with a copyright file."""
    for package in packages:
        path = os.path.join(DOC, package, "copyright")
        if os.path.isfile(path):
            return package, path
    sys.exit(f"third_party_notices: none of {', '.join(packages)} is "
             f"installed ({DOC}/<package>/copyright)")


def header_version(root, header, macro):
    """The version a library's header under root names, or ""."""
    for base, _, files in os.walk(root):
        if header in files:
            with open(os.path.join(base, header), encoding="utf-8",
                      errors="replace") as f:
                found = re.search(rf'#define {macro} "([^"]+)"', f.read())
            if found:
                return found.group(1)
    return ""


def section(title, package, path):
    version = package_version(package)
    rule = "=" * 78
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read().rstrip("\n")
    return (f"{rule}\n{title}\nfrom {path} (Debian package {package}"
            f"{' ' + version if version else ''})\n{rule}\n\n{text}\n")


def windows(dll, curl_root, version, out):
    machine, arch, prefix, triple = pe_machine(dll)
    symbols = set(line.split()[-1] for line in output(
        [f"{triple}-nm", dll]).splitlines() if line.strip())
    versions = {
        "libcurl": header_version(os.path.join(curl_root, "include"),
                                  "curlver.h", "LIBCURL_VERSION"),
        "nghttp2": header_version(curl_root, "nghttp2ver.h",
                                  "NGHTTP2_VERSION"),
    }
    parts = []
    for name, symbol, packages in WINDOWS_PARTS:
        if any(found.startswith(prefix + symbol) for found in symbols):
            package, path = copyright_file(
                [package.replace("ARCH", arch) for package in packages])
            shown = f"{name} {versions[name]}" if versions.get(name) else name
            parts.append((shown, package, path))
    if not parts:
        sys.exit(f"third_party_notices: {dll} has no symbol table")
    text = [f"Third-party notices of kestnet {version} for Windows {machine}\n\n",
            "kestnet.dll holds these libraries, linked statically; their "
            "licences ask\nthat their notices go with every copy. Each "
            "notice below is the copyright\nfile of the Debian package the "
            "library was built or taken from.\n\n"]
    text += [f"  - {shown}\n" for shown, _, _ in parts]
    text += ["\n" + section(*part) for part in parts]
    write(out, "".join(text))


def linux(library, version, out):
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]",
                        output(["readelf", "-d", library]))
    known = {}
    for line in output(["ldconfig", "-p"]).splitlines():
        found = re.match(r"\s*(\S+) \(libc6,x86-64[^)]*\) => (\S+)", line)
        if found:
            known.setdefault(found.group(1), found.group(2))
    rows = []
    for name in needed:
        owner = ""
        # dpkg knows a file by one of its names (/lib or /usr/lib).
        for path in ([known[name], os.path.realpath(known[name])]
                     if name in known else []):
            try:
                owner = output(["dpkg-query", "-S", path]).split(":")[0]
                break
            except (OSError, subprocess.CalledProcessError):
                continue
        rows.append(f"  - {name}" + (f" (Debian package {owner})"
                                     if owner else ""))
    text = (f"Third-party notices of kestnet {version} for Linux x86_64\n\n"
            "libkestnet.so holds no third-party library: it links none "
            "statically, so\nthis archive carries no third-party notice. It "
            "needs these shared libraries\nat run time, which the system "
            "provides, each with its own licence:\n\n" +
            "\n".join(rows) + "\n\n"
            "(The compiler's start-up code and helpers inside it fall under "
            "the GCC\nRuntime Library Exception, which asks for no notice.)\n")
    write(out, text)


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main(argv):
    if len(argv) == 5 and argv[0] == "windows":
        windows(*argv[1:])
    elif len(argv) == 4 and argv[0] == "linux":
        linux(*argv[1:])
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
