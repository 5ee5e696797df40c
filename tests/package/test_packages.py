#!/usr/bin/env python3
"""Checks the archives that ./dev dist writes, as a user receives them.

  test_packages.py --dist DIST [--seam-library LIB] [--windows-build BUILD]
                   [--windows64-build BUILD] [--release-library LIB]...

- SHA256SUMS names the three archives and the publisher's zipapp, and their
  checksums hold;
- each Windows zip holds the DLL (of its machine), the header, the .def,
  both import libraries and the kit, under kestnet-VERSION-windows-x86/ or
  kestnet-VERSION-windows-x64/ (whose .def names carry no @n); the Linux
  archive holds the kit in share/doc/kestnet/. The kit: LICENSE (the one at
  the root of the tree), THIRD-PARTY-NOTICES (on Windows the copyright file
  of every library linked into the DLL, nghttp2 exactly when the DLL holds
  it; on Linux the shared libraries the .so needs, and no notice), the docs
  and the samples; every relative link of a shipped doc resolves inside its
  archive;
- neither the DLL nor the .so carries a test seam (no "ForTests", no
  "KESTNET_TEST_CA_FILE"); nor does each --release-library, an unstripped
  library of a release build, whose symbol table names the seams whose
  names say nothing of tests (Logger::Append, KestConfig::GetState, ...);
  LIB, a library built with the seams, must show them all, so that the
  check is known to see them;
- the import libraries' members are named without a path;
- with BUILD (the Windows test build of the zip's machine: --windows-build
  for x86, --windows64-build for x64), the DLL's version resource is read
  back under Wine;
- the Linux archive, unpacked into a fresh prefix, gives a library whose
  soname is libkestnet.so.MAJOR, and a host project outside the tree builds
  and runs against it through find_package(kestnet CONFIG) and through
  pkg-config;
- every shell block of the shipped integration guide runs as typed: the
  Linux ones in the unpacked prefix, the Windows ones in each unpacked zip
  (for x64 with the x86_64 compilers in place of the i686 ones; with
  BUILD, the programs they build run under Wine);
- kestnet-publish-VERSION.pyz, copied alone into a fresh folder, publishes
  a catalogue and refuses a faulty one, with Python's standard library only
  (python3 -I -S).
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
RUN_IN_FOLDER = os.path.join(ROOT, "tests", "support", "run_in_folder.py")
KEST_XML = os.path.join(ROOT, "samples", "list_tips", "kest.xml")
EXAMPLE = os.path.join(ROOT, "samples", "list_tips", "list_tips.c")
SEAM_MARKS = (b"ForTests", b"KESTNET_TEST_CA_FILE")
# The mangled names of the seams without "ForTests" in their names, as the
# symbol table of an unstripped build holds them (a stripped one never
# does).
SEAM_SYMBOLS = (
    b"_ZN7kestnet6Logger6AppendEPKc",
    b"_ZNK7kestnet10KestConfig8GetStateEv",
    b"_ZNK7kestnet10KestConfig11ParseFieldsERSt3map",
    b"_ZN7kestnet22FindChildWithAttribute",
    b"_ZNK7kestnet12FlatTipTable10ToTipTable",
    # SaveFile(path) alone; the product's SaveFile(path, text) goes on
    # with the second parameter.
    b"_ZNK7kestnet11XmlDocument8SaveFileERKNSt7__cxx1112basic_stringIcSt11"
    b"char_traitsIcESaIcEEE\0",
    b"_ZNK7kestnet7XmlNode13WriteChildren",
)
# The kit in both archives.
KIT_FILES = {"LICENSE", "THIRD-PARTY-NOTICES", "docs/integrating.md",
             "docs/kest-xml.md", "docs/protocol.md", "docs/publishing.md",
             "docs/windows.md", "samples/list_tips/list_tips.c",
             "samples/list_tips/kest.xml", "samples/wrapper/kestnet_tips.hpp",
             "samples/wrapper/print_tips.cpp"}
WINDOWS_FILES = {"kestnet.dll", "kestnet.h", "kestnet.def", "kestnet.dll.a",
                 "kestnet.lib"} | KIT_FILES
LINUX_KIT = "share/doc/kestnet"
# What THIRD-PARTY-NOTICES must hold for each library linked into the DLL:
# a line of its copyright file, and the symbol that shows it is linked
# (without the leading underscore of x86 C names).
WINDOWS_NOTICES = [
    ("libcurl", "Daniel Stenberg", "curl_easy_init"),
    ("nghttp2", "Tatsuhiro Tsujikawa", "nghttp2_"),
    ("GCC run-time libraries", "GCC RUNTIME LIBRARY EXCEPTION",
     "__gxx_personality_v0"),
    ("MinGW-w64 run-time", "winpthreads", "pthread_mutex_lock"),
]
# Each Windows zip's machine: the PE machine field of its DLL, the target
# triple of its tools, the prefix of a C name's symbol.
WINDOWS_MACHINES = {
    "x86": (0x14C, "i686-w64-mingw32", "_"),
    "x64": (0x8664, "x86_64-w64-mingw32", ""),
}
LINK = re.compile(r"\]\(([^)\s]+)\)")

faults = []


def fault(text):
    print("FAULT:", text)
    faults.append(text)


def run(command, **options):
    print("+", " ".join(command), flush=True)
    result = subprocess.run(command, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, **options)
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        fault(f"{os.path.basename(command[0])} failed ({result.returncode})")
    return result


def check_sums(dist):
    with open(os.path.join(dist, "SHA256SUMS"), encoding="ascii") as f:
        sums = dict(reversed(line.split(None, 1)) for line in f.read().splitlines())
    sums = {name.strip().lstrip("*"): digest for name, digest in sums.items()}
    archives = {}
    for name, digest in sums.items():
        with open(os.path.join(dist, name), "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != digest:
                fault(f"SHA256SUMS: {name} does not match")
        for platform in ("windows-x86.zip", "windows-x64.zip",
                         "linux-x86_64.tar.gz"):
            if name.startswith("kestnet-") and name.endswith("-" + platform) \
                    and not name.startswith("kestnet-publish-"):
                archives[platform] = (name, name[len("kestnet-"):-len(platform) - 1])
        if name.startswith("kestnet-publish-") and name.endswith(".pyz"):
            archives["pyz"] = (name, name[len("kestnet-publish-"):-len(".pyz")])
    if len(archives) != 4:
        fault(f"SHA256SUMS names {sorted(sums)}, not the three archives and "
              "the zipapp")
    return archives


def check_kit(folder, label):
    """The kit unpacked in folder: LICENSE as the tree's, every relative
    link of every shipped doc leading to a file inside the archive."""
    with open(os.path.join(folder, "LICENSE"), "rb") as f, \
            open(os.path.join(ROOT, "LICENSE"), "rb") as tree:
        if f.read() != tree.read():
            fault(f"{label}: LICENSE is not the tree's")
    for file in sorted(KIT_FILES):
        if not os.path.isfile(os.path.join(folder, file)):
            fault(f"{label}: the kit lacks {file}")
    docs = os.path.join(folder, "docs")
    # The archive's top folder (the Linux kit lies three levels down).
    top = folder if label.startswith("windows") else \
        os.path.dirname(os.path.dirname(os.path.dirname(folder)))
    links = 0
    for name in sorted(os.listdir(docs)):
        with open(os.path.join(docs, name), encoding="utf-8") as f:
            text = f.read()
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue
            links += 1
            path = os.path.normpath(os.path.join(docs, target.split("#")[0]))
            if not path.startswith(top + os.sep) or not os.path.exists(path):
                fault(f"{label}: docs/{name} links to {target}, which is "
                      "not in the archive")
    print(f"{label}: {links} relative links of the docs resolve")


def pe_machine(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    header = int.from_bytes(data[0x3C:0x40], "little")
    if data[:2] != b"MZ" or data[header:header + 4] != b"PE\0\0":
        return None
    return int.from_bytes(data[header + 4:header + 6], "little")


def check_windows_notices(folder, release_dll, machine):
    _, triple, prefix = WINDOWS_MACHINES[machine]
    with open(os.path.join(folder, "THIRD-PARTY-NOTICES"),
              encoding="utf-8") as f:
        notices = f.read()
    if f"for Windows {machine}\n" not in notices:
        fault(f"windows-{machine}: THIRD-PARTY-NOTICES names another machine")
    symbols = ""
    if release_dll:
        nm = shutil.which(f"{triple}-nm")
        symbols = subprocess.run([nm, release_dll], capture_output=True,
                                 text=True, check=True).stdout
    for name, line, symbol in WINDOWS_NOTICES:
        linked = re.search(r"^\S+ \S " + re.escape(prefix + symbol), symbols,
                           re.MULTILINE) is not None
        noted = f"- {name}" in notices and line in notices
        if release_dll and linked != noted:
            fault(f"THIRD-PARTY-NOTICES {'lacks' if linked else 'names'} "
                  f"{name}, which the DLL {'holds' if linked else 'lacks'}")
        elif not release_dll and name != "nghttp2" and not noted:
            fault(f"THIRD-PARTY-NOTICES lacks {name}")
    print(f"windows-{machine}: THIRD-PARTY-NOTICES names what the DLL holds")


def check_linux_notices(folder, library):
    with open(os.path.join(folder, "THIRD-PARTY-NOTICES"),
              encoding="utf-8") as f:
        notices = f.read()
    if "holds no third-party library" not in notices or \
            "libcurl.so.4" not in notices:
        fault("linux: THIRD-PARTY-NOTICES does not say what the .so needs")
    needed = re.findall(r"Shared library: \[([^]]+)\]",
                        run(["readelf", "-d", library]).stdout)
    for name in needed:
        if f"- {name}" not in notices:
            fault(f"linux: THIRD-PARTY-NOTICES lacks {name}")


def shell_blocks(guide, where):
    """The shell blocks of the guide marked <!-- run: where -->."""
    with open(guide, encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"^<!-- run: (\w+) -->\n```sh\n(.*?)^```$", text,
                        re.MULTILINE | re.DOTALL)
    if len(re.findall(r"^```sh$", text, re.MULTILINE)) != len(blocks):
        fault(f"{guide}: a shell block without <!-- run: linux|windows -->")
    return [block for kind, block in blocks if kind == where]


def run_guide(blocks, folder, label, replace=None, environment=None):
    """Runs each block in bash in folder, line by line as typed."""
    if not blocks:
        fault(f"{label}: the guide has no shell block to run")
    for block in blocks:
        script = block if replace is None else block.replace(*replace)
        print(f"{label}: the guide's lines:\n{script}", end="", flush=True)
        done = subprocess.run(["bash", "-e", "-c", script], cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, env=environment, timeout=300)
        sys.stdout.write(done.stdout)
        if done.returncode != 0:
            fault(f"{label}: a line of the guide failed ({done.returncode})")


def check_zipapp(dist, name, work):
    """The zipapp alone in a folder of its own, far from the tree."""
    folder = os.path.join(work, "zipapp")
    os.mkdir(folder)
    shutil.copy(os.path.join(dist, name), folder)
    good = os.path.join(folder, "tips.json")
    with open(good, "w", encoding="utf-8") as out:
        json.dump({"products": {"1001": {"editions": ["2"], "tips": {
            "57": {"title": "Welcome", "body": "Press F1"}}}}}, out)
    bad = os.path.join(folder, "bad.json")
    with open(bad, "w", encoding="utf-8") as out:
        json.dump({"products": {"1001": {"tips": {
            "57": {"title": "Don't panic", "body": "Press F1"}}}}}, out)
    # -I: no user site, no PYTHONPATH, not the current folder; -S: no site
    # packages at all.
    command = [sys.executable, "-I", "-S", name]
    published = subprocess.run(command + ["tips.json", "out"], cwd=folder,
                               capture_output=True, text=True, timeout=60)
    reply = os.path.join(folder, "out", "site", "fields", "tid=57")
    if published.returncode != 0 or not os.path.isfile(reply):
        fault(f"{name} alone did not publish: {published.stderr.strip()}")
    else:
        with open(reply, "rb") as f:
            if f.read() != b"\xeatitle=Welcome*body=Press F1\xea":
                fault(f"{name} published another reply")
    refused = subprocess.run(command + ["bad.json", "refused"], cwd=folder,
                             capture_output=True, text=True, timeout=60)
    if refused.returncode != 2 or "tip '57', field 'title'" not in \
            refused.stderr or os.path.exists(os.path.join(folder, "refused")):
        fault(f"{name} alone did not refuse a faulty catalogue: "
              f"{refused.returncode} {refused.stderr.strip()}")
    print(f"{name}: publishes and refuses on its own")


def check_no_seams(path, label, marks=SEAM_MARKS):
    with open(path, "rb") as f:
        data = f.read()
    for mark in marks:
        if mark in data:
            fault(f"{label} carries a test seam: {mark.decode()}")
    print(f"{label}: no test seam")


def check_seams_seen(path):
    with open(path, "rb") as f:
        data = f.read()
    for mark in SEAM_MARKS + SEAM_SYMBOLS:
        if mark not in data:
            fault(f"the seam build {path} lacks {mark.decode()}: the check "
                  "would not see a seam")


def check_windows(dist, name, version, work, windows_build, release_dll,
                  machine):
    label = f"windows-{machine}"
    pe, triple, _ = WINDOWS_MACHINES[machine]
    top = f"kestnet-{version}-{label}"
    with zipfile.ZipFile(os.path.join(dist, name)) as archive:
        names = set(archive.namelist())
        expected = {f"{top}/{file}" for file in WINDOWS_FILES}
        if names != expected:
            fault(f"{name} holds {sorted(names)}, expected {sorted(expected)}")
        archive.extractall(work)
    folder = os.path.join(work, top)
    if pe_machine(os.path.join(folder, "kestnet.dll")) != pe:
        fault(f"{name}: kestnet.dll is not an {machine} DLL")
    with open(os.path.join(folder, "kestnet.def"), encoding="ascii") as f:
        decorated = "@" in f.read()
    if decorated != (machine == "x86"):
        fault(f"{name}: kestnet.def names the functions "
              f"{'with' if decorated else 'without'} their @n")
    check_no_seams(os.path.join(folder, "kestnet.dll"), f"{label} kestnet.dll")
    check_kit(folder, label)
    check_windows_notices(folder, release_dll, machine)
    # The guide's lines are written for x86; x64 takes its own compilers.
    run_guide(shell_blocks(os.path.join(folder, "docs", "integrating.md"),
                           "windows"), folder, label,
              replace=None if machine == "x86" else
              ("i686-w64-mingw32", triple))
    for program in sorted(p for p in os.listdir(folder) if p.endswith(".exe")):
        if windows_build:
            # Beside the DLL, as the guide builds them.
            run([os.path.join(ROOT, "scripts", "wine-run.sh"), "--in",
                 windows_build, "Z:" + os.path.join(folder, program)
                 .replace("/", "\\")])
        os.remove(os.path.join(folder, program))
    ar = shutil.which("llvm-ar") or shutil.which("llvm-ar-14")
    run([sys.executable, os.path.join(ROOT, "tests", "windows", "check_import_library.py"),
         ar, work, os.path.join(folder, "kestnet.dll.a"),
         os.path.join(folder, "kestnet.lib")])
    if windows_build:
        reader = os.path.join(windows_build, "bin", "windows_version_resource_test.exe")
        dll = "Z:" + os.path.join(folder, "kestnet.dll").replace("/", "\\")
        run([os.path.join(ROOT, "scripts", "wine-run.sh"), "--in", windows_build,
             reader, dll])


def check_linux(dist, name, version, work):
    prefix = os.path.join(work, "prefix")
    top = f"kestnet-{version}-linux-x86_64"
    with tarfile.open(os.path.join(dist, name)) as archive:
        if any(not member.name.startswith(top) for member in archive.getmembers()):
            fault(f"{name} has entries outside {top}/")
        archive.extractall(work)
    os.rename(os.path.join(work, top), prefix)
    major = version.split(".")[0]
    library = os.path.join(prefix, "lib", f"libkestnet.so.{version}")
    check_no_seams(library, "libkestnet.so")
    dynamic = run(["readelf", "-d", library]).stdout
    if f"Library soname: [libkestnet.so.{major}]" not in dynamic:
        fault(f"libkestnet.so.{version} has no soname libkestnet.so.{major}")
    for link, target in ((f"libkestnet.so.{major}", f"libkestnet.so.{version}"),
                         ("libkestnet.so", f"libkestnet.so.{major}")):
        path = os.path.join(prefix, "lib", link)
        if not os.path.islink(path) or os.readlink(path) != target:
            fault(f"lib/{link} is not a link to {target}")

    kit = os.path.join(prefix, LINUX_KIT)
    check_kit(kit, "linux")
    check_linux_notices(kit, library)
    # The guide's lines as typed, with the prefix it names.
    run_guide(shell_blocks(os.path.join(kit, "docs", "integrating.md"),
                           "linux"), work, "linux", ("/the/prefix", prefix),
              {k: v for k, v in os.environ.items()
               if k not in ("PKG_CONFIG_PATH", "LD_LIBRARY_PATH")})

    expect = ["--kest-xml", KEST_XML, "--expect", "  57: Welcome",
              "--expect", "  58: Update ready"]
    # find_package(kestnet CONFIG) in a project of its own.
    project = os.path.join(work, "consumer")
    shutil.copytree(os.path.join(HERE, "consumer"), project)
    shutil.copy(EXAMPLE, project)
    build = os.path.join(work, "consumer-build")
    if run(["cmake", "-S", project, "-B", build, "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release", f"-DCMAKE_PREFIX_PATH={prefix}"]).returncode == 0 \
            and run(["cmake", "--build", build]).returncode == 0:
        run([sys.executable, RUN_IN_FOLDER, *expect, os.path.join(build, "list_tips")])
    # pkg-config, with the archive's own .pc file.
    environment = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
    flags = run(["pkg-config", "--cflags", "--libs", "kestnet"], env=environment)
    if flags.returncode == 0:
        program = os.path.join(work, "list_tips_pc")
        if run(["cc", "-o", program, EXAMPLE, *flags.stdout.split(),
                "-Wl,-rpath," + os.path.join(prefix, "lib")]).returncode == 0:
            run([sys.executable, RUN_IN_FOLDER, *expect, program])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--seam-library")
    parser.add_argument("--windows-build")
    parser.add_argument("--windows64-build")
    parser.add_argument("--release-library", action="append", default=[])
    options = parser.parse_args(argv)
    work = tempfile.mkdtemp(prefix="kestnet-package-")
    try:
        archives = check_sums(options.dist)
        if options.seam_library:
            check_seams_seen(options.seam_library)
        for library in options.release_library:
            check_no_seams(library, library, SEAM_MARKS + SEAM_SYMBOLS)
        builds = {"x86": options.windows_build, "x64": options.windows64_build}
        for machine, (pe, _, _) in WINDOWS_MACHINES.items():
            if f"windows-{machine}.zip" not in archives:
                continue
            release_dll = next((library for library in options.release_library
                                if library.endswith(".dll")
                                and pe_machine(library) == pe), None)
            name, version = archives[f"windows-{machine}.zip"]
            check_windows(options.dist, name, version, work, builds[machine],
                          release_dll, machine)
        if "linux-x86_64.tar.gz" in archives:
            name, version = archives["linux-x86_64.tar.gz"]
            check_linux(options.dist, name, version, work)
        if "pyz" in archives:
            check_zipapp(options.dist, archives["pyz"][0], work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("packages:", "ok" if not faults else f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
