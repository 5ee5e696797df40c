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
  BUILD, the console programs they build run under Wine); every program
  they build needs no DLL beside it but kestnet.dll;
- each archive opens with README.md, whose quick start runs as typed (see
  run_quick_start): a block marked "server" runs in the background until
  the rest is done, and the tips it serves reach the sample program, whose
  output holds the README's; the sample kest.xml files ask the quick
  start's server; no shipped doc links or points (a source-tree path in
  backquotes) outside its archive;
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
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
RUN_IN_FOLDER = os.path.join(ROOT, "tests", "support", "run_in_folder.py")
KEST_XML = os.path.join(ROOT, "samples", "list_tips", "kest.xml")
CATALOGUE = os.path.join(ROOT, "samples", "tips.json")
PUBLISH = os.path.join(ROOT, "tools", "publish", "kestnet-publish")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
# What every sample kest.xml asks: where the quick start's server listens.
QUICK_START_URL = 'url="http://127.0.0.1:8080"'
EXAMPLE = os.path.join(ROOT, "samples", "list_tips", "list_tips.c")
SEAM_MARKS = (b"ForTests", b"KESTNET_TEST_CA_FILE")
# The mangled names of the seams without "ForTests" in their names, as the
# symbol table of an unstripped build holds them (a stripped one never
# does).
SEAM_SYMBOLS = (
    b"_ZN7kestnet6Logger6AppendEPKc",
    b"_ZNK7kestnet10KestConfig8GetStateEv",
    b"_ZN7kestnet22FindChildWithAttribute",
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
             "samples/wrapper/print_tips.cpp", "CHANGELOG.md",
             "samples/tips.json", "samples/wrapper/kest.xml"}
WINDOWS_FILES = {"kestnet.dll", "kestnet.h", "kestnet.def", "kestnet.dll.a",
                 "kestnet.lib", "README.md", "kestnet-publish.pyz",
                 "samples/tipdialog/tipdialog.cpp",
                 "samples/tipdialog/tipdialog.rc",
                 "samples/tipdialog/resource.h",
                 "samples/tipdialog/make_icon.py",
                 "samples/tipdialog/kest.xml"} | KIT_FILES
# The tree's top folders that no archive has: a shipped doc that names a
# path in one points at the source tree.
TREE_ONLY = {name for name in os.listdir(ROOT) if not name.startswith(".")} \
    - {"docs", "samples", "include", "LICENSE", "README.md",
       "CHANGELOG.md"} | {"build", "dist"}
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
QUOTED = re.compile(r"`([^`\n]+)`")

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
    # The archive's top folder (the Linux kit lies three levels down).
    top = folder if label.startswith("windows") else \
        os.path.dirname(os.path.dirname(os.path.dirname(folder)))
    links = 0
    for doc in shipped_docs(top):
        name = os.path.relpath(doc, top)
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue
            links += 1
            path = os.path.normpath(os.path.join(os.path.dirname(doc),
                                                 target.split("#")[0]))
            if not path.startswith(top + os.sep) or not os.path.exists(path):
                fault(f"{label}: {name} links to {target}, which is "
                      "not in the archive")
        for quoted in QUOTED.findall(text):
            words = quoted.split()
            first = words[0][2:] if words[0].startswith("./") else words[0]
            if first.split("/")[0] in TREE_ONLY and \
                    ("/" in first or words[0].startswith("./")):
                fault(f"{label}: {name} points at the source tree: "
                      f"`{quoted}`")
    print(f"{label}: {links} relative links of the docs resolve")


def shipped_docs(top):
    """Every markdown file of the unpacked archive."""
    return sorted(os.path.join(base, name)
                  for base, _, names in os.walk(top)
                  for name in names if name.endswith(".md"))


def check_sample_urls(top, label):
    """Every sample kest.xml asks the quick start's server."""
    found = 0
    for base, _, names in os.walk(top):
        for name in names:
            if name == "kest.xml":
                found += 1
                with open(os.path.join(base, name), encoding="utf-8") as f:
                    if QUICK_START_URL not in f.read():
                        fault(f"{label}: {os.path.relpath(base, top)}/"
                              f"kest.xml does not hold {QUICK_START_URL}")
    if not found:
        fault(f"{label}: no sample kest.xml")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def serve_elsewhere(top, port):
    """Points every kest.xml of the unpacked archive at port: 8080 on a
    shared machine may be anyone's."""
    for base, _, names in os.walk(top):
        if "kest.xml" in names:
            path = os.path.join(base, "kest.xml")
            with open(path, encoding="utf-8") as f:
                text = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace("127.0.0.1:8080", f"127.0.0.1:{port}"))


def quick_start(readme, where):
    """The README's shell blocks marked <!-- run: where --> or
    <!-- run: where server -->, in order, as (is a server, text), and the
    lines of its first text block: what the sample prints."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"^<!-- run: (\w+)( server)? -->\n```sh\n(.*?)^```$",
                        text, re.MULTILINE | re.DOTALL)
    if len(re.findall(r"^```sh$", text, re.MULTILINE)) != len(blocks):
        fault(f"{readme}: a shell block without <!-- run: ... -->")
    shown = re.search(r"^```text\n(.*?)^```$", text, re.MULTILINE | re.DOTALL)
    expected = shown.group(1).splitlines() if shown else []
    if not expected:
        fault(f"{readme}: no output shown for the quick start")
    return [(bool(server), block) for kind, server, block in blocks
            if kind == where], expected


class BackgroundServer:
    """A server block of a quick start, run in bash in a session of its own
    until stop(), which ends it as Ctrl-C does."""

    def __init__(self, script, folder):
        self.process = subprocess.Popen(
            ["bash", "-e", "-c", script], cwd=folder, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self.lines = []
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line)
            if line.startswith("serving "):
                self.ready.set()
        self.ready.set()

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)
        try:
            status = self.process.wait(15)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            status = self.process.wait(15)
        self.reader.join(15)
        return status


def run_quick_start(top, label, where, port, replace=(), environment=None,
                    host_runs=True):
    """The README's quick start in the unpacked archive top, as typed but
    for the port: the server listens on port, which serve_elsewhere
    pointed every kest.xml at, and each (text, replacement) of replace.
    Returns the output of its blocks and the lines it shows as the
    output. host_runs: the sample program runs, and asks the server."""
    readme = os.path.join(top, "README.md")
    blocks, expected = quick_start(readme, where)
    if not blocks:
        fault(f"{label}: README.md has no quick start to run")
        return ""
    server = None
    output = ""
    try:
        for is_server, block in blocks:
            script = block
            for old, new in replace:
                script = script.replace(old, new)
            if is_server:
                script = "\n".join(
                    line + f" --listen 127.0.0.1:{port}" if " serve " in line
                    else line for line in script.splitlines()) + "\n"
            print(f"{label}: the quick start's lines:\n{script}", end="",
                  flush=True)
            if is_server:
                server = BackgroundServer(script, top)
                if not server.ready.wait(30) or server.process.poll() \
                        is not None:
                    fault(f"{label}: the quick start's server did not start")
                    break
                continue
            done = subprocess.run(["bash", "-e", "-c", script], cwd=top,
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True,
                                  env=environment, timeout=300)
            sys.stdout.write(done.stdout)
            output += done.stdout
            if done.returncode != 0:
                fault(f"{label}: a line of the quick start failed "
                      f"({done.returncode})")
                break
    finally:
        if server is not None:
            status = server.stop()
            sys.stdout.write("".join(server.lines))
            if status != 0:
                fault(f"{label}: the quick start's server ended with "
                      f"{status}, not at Ctrl-C")
            if host_runs and not any(line.startswith("200 GET /list?")
                                     for line in server.lines):
                fault(f"{label}: the quick start's server answered no list")
    return output, expected


def check_output(output, expected, label):
    for line in expected:
        if line not in output.splitlines():
            fault(f"{label}: the quick start printed no {line!r}")


def pe_imports(program, triple):
    """The DLLs a Windows program imports, and whether it is a console
    program."""
    dump = subprocess.run([f"{triple}-objdump", "-p", program],
                          capture_output=True, text=True, check=True).stdout
    return (re.findall(r"DLL Name: (\S+)", dump),
            re.search(r"^Subsystem\s+0+3\s", dump, re.MULTILINE) is not None)


def check_opens_with_readme(names, top, label):
    first = next((name for name in names if name.rstrip("/") != top), None)
    if first != f"{top}/README.md":
        fault(f"{label}: the archive opens with {first}, not README.md")


def expected_site(work):
    """The files of the sample catalogue published, under samples/site/."""
    outdir = os.path.join(work, "expected-site")
    subprocess.run([sys.executable, PUBLISH, CATALOGUE, outdir],
                   capture_output=True, check=True, timeout=60)
    tree = os.path.join(outdir, "site")
    files = {"samples/site/nginx.conf"}
    for base, _, names in os.walk(tree, followlinks=True):
        files |= {"samples/site/site/" + os.path.relpath(
            os.path.join(base, name), tree) for name in names}
    return files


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
        check_opens_with_readme(archive.namelist(), top, label)
        names = set(archive.namelist())
        expected = {f"{top}/{file}" for file in
                    WINDOWS_FILES | expected_site(work)}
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
    check_sample_urls(folder, label)
    # Before any program runs: the guide's lines copy a sample kest.xml.
    port = free_port()
    serve_elsewhere(folder, port)
    check_windows_notices(folder, release_dll, machine)
    # The guide's and the quick start's lines are written for x86; x64 takes
    # its own compilers.
    compilers = None if machine == "x86" else ("i686-w64-mingw32", triple)
    run_guide(shell_blocks(os.path.join(folder, "docs", "integrating.md"),
                           "windows"), folder, label, replace=compilers)
    check_windows_programs(folder, windows_build, triple)
    # The quick start's program runs under Wine with BUILD; without it the
    # line that runs it is left out.
    program = "Z:" + os.path.join(folder, "print_tips.exe").replace("/", "\\")
    runner = ": not run without a Windows build"
    if windows_build:
        runner = f"'{WINE_RUN}' --in '{os.path.abspath(windows_build)}' " \
            f"'{program}'"
    replace = [("./print_tips.exe", runner)] + ([compilers] if compilers else [])
    output, expected = run_quick_start(folder, label, "windows", port, replace,
                                       host_runs=bool(windows_build))
    if windows_build:
        check_output(output, expected, label)
    check_windows_programs(folder, None, triple)
    ar = shutil.which("llvm-ar") or shutil.which("llvm-ar-14")
    run([sys.executable, os.path.join(ROOT, "tests", "windows", "check_import_library.py"),
         ar, work, os.path.join(folder, "kestnet.dll.a"),
         os.path.join(folder, "kestnet.lib")])
    if windows_build:
        reader = os.path.join(windows_build, "bin", "windows_version_resource_test.exe")
        dll = "Z:" + os.path.join(folder, "kestnet.dll").replace("/", "\\")
        run([os.path.join(ROOT, "scripts", "wine-run.sh"), "--in", windows_build,
             reader, dll])


def check_windows_programs(folder, windows_build, triple):
    """The programs built in folder: none needs a DLL beside it but
    kestnet.dll; with BUILD (windows_build), each console one runs under
    Wine. Then they are removed."""
    for program in sorted(p for p in os.listdir(folder) if p.endswith(".exe")):
        path = os.path.join(folder, program)
        dlls, console = pe_imports(path, triple)
        beside = [dll for dll in dlls if dll.lower().startswith("lib")]
        if beside:
            fault(f"{program} needs {', '.join(beside)} beside it")
        if windows_build and console:
            # Beside the DLL, as the guide builds them.
            run([WINE_RUN, "--in", windows_build,
                 "Z:" + path.replace("/", "\\")])
        os.remove(path)


def check_linux(dist, name, version, work):
    prefix = os.path.join(work, "prefix")
    top = f"kestnet-{version}-linux-x86_64"
    with tarfile.open(os.path.join(dist, name)) as archive:
        if any(not member.name.startswith(top) for member in archive.getmembers()):
            fault(f"{name} has entries outside {top}/")
        check_opens_with_readme(archive.getnames(), top, "linux")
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
    for file in ("README.md", "bin/kestnet-publish.pyz"):
        if not os.path.isfile(os.path.join(prefix, file)):
            fault(f"linux: the archive lacks {file}")
    check_sample_urls(prefix, "linux")
    port = free_port()
    serve_elsewhere(prefix, port)
    clean = {k: v for k, v in os.environ.items()
             if k not in ("PKG_CONFIG_PATH", "LD_LIBRARY_PATH")}
    check_output(*run_quick_start(prefix, "linux", "linux", port,
                                  environment=clean), "linux")
    # The guide's lines as typed, with the prefix it names.
    run_guide(shell_blocks(os.path.join(kit, "docs", "integrating.md"),
                           "linux"), work, "linux", ("/the/prefix", prefix),
              {k: v for k, v in os.environ.items()
               if k not in ("PKG_CONFIG_PATH", "LD_LIBRARY_PATH")})

    # The sample's two stored tips, with no server to ask.
    stored = os.path.join(work, "stored_tips.xml")
    with open(KEST_XML, encoding="utf-8") as f, \
            open(stored, "w", encoding="utf-8") as out:
        out.write(re.sub(r'url="[^"]*"', 'url=""', f.read()))
    expect = ["--kest-xml", stored, "--expect", "  57: Welcome",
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
