#!/usr/bin/env python3
"""Checks the archives that ./dev dist writes, as a user receives them.

  test_packages.py --dist DIST [--seam-library LIB] [--windows-build BUILD]
                   [--release-library LIB]...

- SHA256SUMS names both archives, and their checksums hold;
- the Windows zip holds the DLL, the header, the .def, both import
  libraries and integrating.md, under kestnet-VERSION-windows-x86/;
- neither the DLL nor the .so carries a test seam (no "ForTests", no
  "KESTNET_TEST_CA_FILE"); nor does each --release-library, an unstripped
  library of a release build, whose symbol table names the seams whose
  names say nothing of tests (Logger::Append, KestConfig::GetState, ...);
  LIB, a library built with the seams, must show them all, so that the
  check is known to see them;
- the import libraries' members are named without a path;
- with BUILD (the Windows test build), the DLL's version resource is read
  back under Wine;
- the Linux archive, unpacked into a fresh prefix, gives a library whose
  soname is libkestnet.so.MAJOR, and a host project outside the tree builds
  and runs against it through find_package(kestnet CONFIG) and through
  pkg-config.
"""
import argparse
import hashlib
import os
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
WINDOWS_FILES = {"kestnet.dll", "kestnet.h", "kestnet.def", "kestnet.dll.a",
                 "kestnet.lib", "integrating.md"}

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
        for platform in ("windows-x86.zip", "linux-x86_64.tar.gz"):
            if name.startswith("kestnet-") and name.endswith("-" + platform):
                archives[platform] = (name, name[len("kestnet-"):-len(platform) - 1])
    if len(archives) != 2:
        fault(f"SHA256SUMS names {sorted(sums)}, not the two archives")
    return archives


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


def check_windows(dist, name, version, work, windows_build):
    top = f"kestnet-{version}-windows-x86"
    with zipfile.ZipFile(os.path.join(dist, name)) as archive:
        names = set(archive.namelist())
        expected = {f"{top}/{file}" for file in WINDOWS_FILES}
        if names != expected:
            fault(f"{name} holds {sorted(names)}, expected {sorted(expected)}")
        archive.extractall(work)
    folder = os.path.join(work, top)
    check_no_seams(os.path.join(folder, "kestnet.dll"), "kestnet.dll")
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
    parser.add_argument("--release-library", action="append", default=[])
    options = parser.parse_args(argv)
    work = tempfile.mkdtemp(prefix="kestnet-package-")
    try:
        archives = check_sums(options.dist)
        if options.seam_library:
            check_seams_seen(options.seam_library)
        for library in options.release_library:
            check_no_seams(library, library, SEAM_MARKS + SEAM_SYMBOLS)
        if "windows-x86.zip" in archives:
            name, version = archives["windows-x86.zip"]
            check_windows(options.dist, name, version, work, options.windows_build)
        if "linux-x86_64.tar.gz" in archives:
            name, version = archives["linux-x86_64.tar.gz"]
            check_linux(options.dist, name, version, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("packages:", "ok" if not faults else f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
