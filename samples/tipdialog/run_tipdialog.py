#!/usr/bin/env python3
"""Runs the tip dialog under Wine on a virtual display (Xvfb), against the
tip server on 127.0.0.1, in a fresh folder with tipdialog.exe, kestnet.dll
and a kest.xml that holds one stored tip the server no longer lists.

  run_tipdialog.py --build BUILD --self-test
      the dialog's self-test: what its controls show at start-up, for every
      served tip after Next, and after one Previous, compared with the tips
      file, and that their font has a glyph for every character; exit
      status 0 when all match
  run_tipdialog.py --build BUILD --screenshot PNG
      the dialog once the served tips are on show, as a PNG, after a check
      that its text is smoothed (grey levels at the edges of the glyphs)

  --tips FILE      the tips the server serves (default: tips.json here)
  --locale NAME    LC_ALL for Wine, which takes the ANSI code page from it
                   (default ja_JP.UTF-8: code page 932, for the Japanese tip)

BUILD is the Windows build folder (bin/tipdialog.exe, bin/kestnet.dll). The
Wine prefix BUILD/wine-prefix-gui is this script's own: its wineserver is
started with the display and stopped at the end, as are Xvfb and the tip
server, whatever happens. The prefix draws text as Windows does with font
smoothing on (grey levels), and code page 932's dialog font, MS UI Gothic,
is VL PGothic (Debian's fonts-vlgothic), which has every character of the
sample tips and lets its small sizes be smoothed.
"""
import argparse
import fcntl
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TIPSERVER = os.path.join(ROOT, "tools", "tipserver", "tipserver.py")
WINE_FONTS = "/usr/share/wine/fonts"  # Debian's fonts-wine
STORED = ("A tip kept from the last synchronisation",
          "The dialog shows the stored tips at once.")
# Keyword names of the fields the dialog shows, as tips.json names them.
FIELDS = ("title", "body", "link")
START_SECONDS = 30
# The prefix's settings: font smoothing in grey levels (type 1, standard
# smoothing), and the dialog font of code page 932.
PREFIX_SETTINGS = """Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Control Panel\\Desktop]
"FontSmoothing"="2"
"FontSmoothingType"=dword:00000001
"FontSmoothingGamma"=dword:00000578
"FontSmoothingOrientation"=dword:00000001

[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]
"MS UI Gothic"="VL PGothic"
"""
# Smoothed text shows many grey levels in the body's rectangle; 1-bit text
# shows two.
SMOOTH_LEVELS = 8
RUN_SECONDS = 180


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise RuntimeError(f"{what} did not come up within {seconds} s")


class Processes:
    """Everything started here, stopped in reverse order."""

    def __init__(self):
        self.stops = []

    def add(self, stop):
        self.stops.append(stop)

    def stop_all(self):
        for stop in reversed(self.stops):
            try:
                stop()
            except Exception as error:  # keep stopping the others
                print(f"run_tipdialog: while stopping: {error}", file=sys.stderr)


def terminate(process):
    def stop():
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    return stop


def start_xvfb(processes, work):
    """A virtual display on a number of its own choice; its DISPLAY."""
    read, write = os.pipe()
    log = open(os.path.join(work, "xvfb.log"), "wb")
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24",
         "-nolisten", "tcp"], pass_fds=(write,), stdin=subprocess.DEVNULL,
        stdout=log, stderr=log)
    os.close(write)
    processes.add(terminate(xvfb))
    number = b""
    deadline = time.monotonic() + START_SECONDS
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip().isdigit():
        raise RuntimeError("Xvfb did not start: see " + log.name)
    return ":" + number.strip().decode()


def start_tip_server(processes, work, tips):
    port_file = os.path.join(work, "port")
    log = open(os.path.join(work, "tipserver.log"), "wb")
    server = subprocess.Popen(
        [sys.executable, TIPSERVER, "--tips", tips, "--port-file", port_file],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    processes.add(terminate(server))
    wait_for(lambda: os.path.exists(port_file) or server.poll() is not None,
             START_SECONDS, "the tip server")
    if server.poll() is not None:
        raise RuntimeError("the tip server ended: see " + log.name)
    with open(port_file, encoding="ascii") as f:
        return "http://127.0.0.1:" + f.read().strip()


def wine_arch(build):
    """win32 or win64: the Wine prefix the build's programs need."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("KESTNET_WINEARCH:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return "win32"


def wine_environment(build, display, locale):
    environment = dict(os.environ)
    environment.pop("WINELOADER", None)
    arch = wine_arch(build)
    if arch == "win64":
        # Debian's wine command picks the 32-bit loader whenever it is there.
        environment["WINELOADER"] = "/usr/lib/wine/wine64"
    environment.update({
        "WINEPREFIX": os.path.join(os.path.abspath(build), "wine-prefix-gui"),
        "WINEARCH": arch,
        "WINEDEBUG": "-all",
        # No dialog offering to install Mono or Gecko.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "DISPLAY": display,
        "LC_ALL": locale,
    })
    environment.pop("WAYLAND_DISPLAY", None)
    return environment


def wine(environment):
    """The loader for the prefix's programs."""
    return environment.get("WINELOADER", "wine")


def start_wine(processes, environment):
    """The prefix's wineserver and services, started here with the display,
    so that none of them holds this script's output."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, env=environment)
    os.makedirs(environment["WINEPREFIX"], exist_ok=True)

    def stop():
        subprocess.run(["wineserver", "-k"], timeout=60, **quiet)
        subprocess.run(["wineserver", "-w"], timeout=60, **quiet)

    processes.add(stop)
    subprocess.run(["wineserver", "-p"], timeout=60, **quiet)
    first = not os.path.exists(os.path.join(environment["WINEPREFIX"],
                                            "system.reg"))
    subprocess.run([wine(environment), "wineboot.exe", "-i" if first else "-u"],
                   timeout=300, **quiet)


def make_folder(work, build, url):
    folder = os.path.join(work, "host")
    os.mkdir(folder)
    for name in ("tipdialog.exe", "kestnet.dll"):
        shutil.copy(os.path.join(build, "bin", name), folder)
    with open(os.path.join(HERE, "kest.xml.in"), encoding="ascii") as f:
        text = f.read().replace("@URL@", url)
    with open(os.path.join(folder, "kest.xml"), "w", encoding="ascii",
              newline="\r\n") as f:
        f.write(text)
    return folder


def run_dialog(folder, environment, arguments, desktop=()):
    result = subprocess.run(
        [wine(environment), *desktop, os.path.join(folder, "tipdialog.exe"),
         *arguments],
        cwd=folder, env=environment, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=RUN_SECONDS)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def escaped(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\n", "\\n").replace("\r", "\\r"))


def expected_report(tips_file, locale):
    """The lines the self-test must write for the tips of the tips file."""
    with open(tips_file, encoding="utf-8") as f:
        products = json.load(f)["products"]
    tips = {}
    for product in products.values():
        tips.update(product["tips"])
    # The library lists tip ids in ascending byte order of their ANSI form.
    encoding = "cp932" if locale.startswith("ja_JP") else "cp1252"
    order = sorted(tips, key=lambda tid: tid.encode(encoding))
    lines = [["start", "Tip 1 of 1", *STORED, "", "000"]]
    for index, tid in enumerate(order):
        fields = [tips[tid].get(name, "") for name in FIELDS]
        web = fields[2].lower().startswith(("http://", "https://"))
        flags = "%d%d%d" % (index > 0, index + 1 < len(order), web)
        lines.append(["tip", f"Tip {index + 1} of {len(order)}",
                      *map(escaped, fields), flags])
    back = list(lines[-2] if len(order) > 1 else lines[-1])
    back[0] = "back"
    lines.append(back)
    lines.append(["glyphs", "all drawn"])
    return ["\t".join(line) for line in lines]


def self_test(folder, environment, tips, locale):
    status, output = run_dialog(folder, environment,
                                ["--self-test", "report.txt"])
    report_file = os.path.join(folder, "report.txt")
    report = []
    if os.path.exists(report_file):
        with open(report_file, encoding="utf-8") as f:
            report = f.read().splitlines()
    expected = expected_report(tips, locale)
    faults = []
    if status != 0:
        faults.append(f"tipdialog exited with {status}: {output.strip()}")
    for number in range(max(len(report), len(expected))):
        got = report[number] if number < len(report) else "(none)"
        want = expected[number] if number < len(expected) else "(none)"
        print(("   " if got == want else "!! ") + got)
        if got != want:
            faults.append(f"line {number + 1}: expected {want}")
    if not os.path.exists(os.path.join(folder, "kestnet.log")):
        faults.append("no kestnet.log: KestNetCleanup did not flush the log")
    for fault in faults:
        print("FAULT:", fault)
    print("tipdialog self-test:", "ok" if not faults else "failed")
    return 0 if not faults else 1


def png_from_bmp(bmp, png):
    """A 32-bit bottom-up BMP (as the dialog writes it) as an RGB PNG."""
    with open(bmp, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 32 or width <= 0 or height <= 0:
        raise RuntimeError("unexpected BMP layout")
    rows = []
    for y in range(height - 1, -1, -1):
        row = data[offset + y * width * 4: offset + (y + 1) * width * 4]
        pixels = bytearray(width * 3)
        pixels[0::3], pixels[1::3], pixels[2::3] = row[2::4], row[1::4], row[0::4]
        rows.append(b"\0" + bytes(pixels))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))

    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 9)))
        f.write(chunk(b"IEND", b""))


def prepare_prefix(environment, work):
    """Wine's own fonts (Tahoma, and Marlett for the caption's buttons) in
    the prefix's Fonts folder, and PREFIX_SETTINGS in its registry."""
    fonts = os.path.join(environment["WINEPREFIX"], "drive_c", "windows", "Fonts")
    os.makedirs(fonts, exist_ok=True)
    for name in sorted(os.listdir(WINE_FONTS)) if os.path.isdir(WINE_FONTS) else []:
        if name.endswith(".ttf") and not os.path.exists(os.path.join(fonts, name)):
            os.symlink(os.path.join(WINE_FONTS, name), os.path.join(fonts, name))
    settings = os.path.join(work, "settings.reg")
    with open(settings, "w", encoding="utf-16") as out:
        out.write(PREFIX_SETTINGS)
    subprocess.run([wine(environment), "regedit", "/S", "Z:" + settings.replace("/", "\\")],
                   env=environment, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60, check=True)


def grey_levels(bmp, rectangle):
    """The number of grey levels in rectangle (left, top, right, bottom) of
    a 32-bit bottom-up BMP."""
    with open(bmp, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    left, top, right, bottom = rectangle
    levels = set()
    for y in range(max(top, 0), min(bottom, height)):
        row = offset + (height - 1 - y) * width * 4
        for x in range(max(left, 0), min(right, width)):
            b, g, r = data[row + 4 * x: row + 4 * x + 3]
            if max(r, g, b) - min(r, g, b) <= 8:
                levels.add(g)
    return len(levels)


def screenshot(folder, environment, png):
    # In a virtual desktop Wine draws the window's frame and caption itself,
    # as Windows does; on the bare display no window manager would.
    status, output = run_dialog(folder, environment, ["--screenshot", "shot.bmp"],
                                desktop=("explorer", "/desktop=tipdialog,640x400"))
    bmp = os.path.join(folder, "shot.bmp")
    if status != 0 or not os.path.exists(bmp):
        print(f"FAULT: tipdialog exited with {status}, no screenshot: {output.strip()}")
        return 1
    with open(bmp + ".txt", encoding="ascii") as f:
        body = tuple(int(n) for n in f.read().split()[1:5])
    levels = grey_levels(bmp, body)
    if levels < SMOOTH_LEVELS:
        print(f"FAULT: the body text shows {levels} grey levels: it is not "
              "smoothed (is fonts-vlgothic installed?)")
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(png)), exist_ok=True)
    png_from_bmp(bmp, png)
    print(f"tipdialog: wrote {png} (body text in {levels} grey levels)")
    return 0


def main(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--self-test", action="store_true")
    mode.add_argument("--screenshot", metavar="PNG")
    parser.add_argument("--tips", default=os.path.join(HERE, "tips.json"))
    parser.add_argument("--locale", default="ja_JP.UTF-8")
    options = parser.parse_args(argv)

    build = os.path.abspath(options.build)
    processes = Processes()
    work = tempfile.mkdtemp(prefix="kestnet-tipdialog-")
    # One GUI run at a time per build folder: they share its prefix.
    with open(os.path.join(build, "wine-prefix-gui.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            display = start_xvfb(processes, work)
            url = start_tip_server(processes, work, options.tips)
            environment = wine_environment(build, display, options.locale)
            start_wine(processes, environment)
            prepare_prefix(environment, work)
            folder = make_folder(work, build, url)
            if options.self_test:
                return self_test(folder, environment, options.tips, options.locale)
            return screenshot(folder, environment, options.screenshot)
        except (RuntimeError, OSError, subprocess.TimeoutExpired) as error:
            print("FAULT:", error)
            return 1
        finally:
            processes.stop_all()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
