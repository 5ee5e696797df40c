#!/usr/bin/env python3
"""A host installed in a folder that refuses the user's writes.

kesthost runs with its folder mounted read-only in a private mount
namespace, which refuses even root, as Program Files refuses a standard
user. The first synchronisation's save beside the host is refused: the
library copies the installed kest.xml to the user's state folder
($XDG_STATE_HOME/kestnet/<program>-<hash>/, made 0700), saves the run
there, writes kestnet.log there and says once where the copy lives. The
next start serves the copy's tips; a later run saves into the copy without
a second record. An installed kest.xml whose KEYWORDS changed (an upgrade)
wins over the copy, and the next refused save starts the copy anew from
it. The same host in a folder it can write changes nothing there: no copy,
no record.

Under Wine (--wine-run) the files Wine opens are opened by the prefix's
wineserver, which runs outside any namespace of the test's: the host
folder is then a small tmpfs of its own, remounted read-only, and the
copy goes to the prefix's %LOCALAPPDATA%\\kestnet\\.

    user_copy_test.py KESTHOST LIBRARY TIPSERVER [--wine-run SH --build BUILD]

Needs root (the namespace and the mounts); exits 77, skipped, without.
"""
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from tip_server_child import TipServer  # noqa: E402

SKIP = 77
RECORD = b"KestNet::StartUserCopy: host folder refuses writes"

TIPS_JSON = """{"pid_obj": "list", "tid_obj": "fields", "products": {
  "1001": {"editions": ["2"], "tips": {
    "57": {"title": "Welcome", "body": "Press F1"},
    "58": {"title": "Update ready", "body": "Restart now"}}}}}"""


def kest_xml(url, keywords=("title", "body")):
    """The installed kest.xml: one tip of the installer's, 9."""
    words = "".join('\t<KEYWORD id="%d" name="%s"/>\n' % (i + 1, name)
                    for i, name in enumerate(keywords))
    return ('<?xml version="1.0"?>\n'
            '<HOST url="%s">\n'
            '\t<PID obj="list" id="1001" edition="2"/>\n'
            '\t<TID obj="fields"/>\n'
            '</HOST>\n'
            '<KEYWORDS>\n%s</KEYWORDS>\n'
            '<TIPS>\n'
            '\t<TID id="9">\n'
            '\t\t<FIELD name="title">Shipped</FIELD>\n'
            '\t\t<FIELD name="body">By the installer</FIELD>\n'
            '\t</TID>\n'
            '</TIPS>\n' % (url, words)).encode("ascii")



class Host:
    """kesthost in a folder of its own, on Linux: read-only runs see the
    folder through a read-only bind mount in a private mount namespace."""

    def __init__(self, folder, state, kesthost, library):
        self.folder = folder
        folder.mkdir(parents=True)
        self.program = folder / os.path.basename(kesthost)
        shutil.copy2(kesthost, self.program)
        shutil.copy2(library, folder / "libkestnet.so")
        self.state = state / "kestnet"
        self.env = dict(os.environ, XDG_STATE_HOME=str(state))

    def install(self, data):
        (self.folder / "kest.xml").write_bytes(data)

    def command(self, command, read_only):
        args = [str(self.program), command]
        if read_only:
            args = ["unshare", "--mount", "--", "sh", "-c",
                    'mount --bind -o ro "$0" "$0" && exec "$@"',
                    str(self.folder)] + args
        return args

    def run(self, command, read_only):
        result = subprocess.run(self.command(command, read_only), cwd="/",
                                env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        if result.returncode != 0:
            raise RuntimeError("kesthost %s exited %d: %s" % (
                command, result.returncode, result.stderr.decode(errors="replace")))
        return result.stdout.decode("latin-1")

    def copies(self):
        return set(self.state.glob(self.program.name + "-*"))

    def close(self):
        pass


class WineHost(Host):
    """kesthost.exe under Wine: the folder is a tmpfs mounted read-only
    for every process (the wineserver's included) except while the test
    writes into it; the copy goes to the prefix's local application data."""

    def __init__(self, folder, kesthost, library, wine_run, build, read_only):
        self.folder = folder
        folder.mkdir(parents=True)
        self.mounted = read_only
        if read_only:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32m", "tmpfs",
                            str(folder)], check=True)
        self.program = folder / os.path.basename(kesthost)
        shutil.copy2(kesthost, self.program)
        shutil.copy2(library, folder / os.path.basename(library))
        self.wine = [wine_run, "--in", build]
        users = pathlib.Path(build, "wine-prefix", "drive_c", "users")
        self.state = [p for p in users.glob("*/AppData/Local")
                      if p.parent.parent.name != "Public"][0] / "kestnet"
        self.before = set(self.state.glob(self.program.name + "-*"))
        self.env = dict(os.environ)
        self.remount("ro")

    def remount(self, mode):
        if self.mounted:
            subprocess.run(["mount", "-o", "remount," + mode, str(self.folder)],
                           check=True)

    def install(self, data):
        self.remount("rw")
        try:
            (self.folder / "kest.xml").write_bytes(data)
        finally:
            self.remount("ro")

    def command(self, command, read_only):
        return self.wine + [str(self.program), command]

    def copies(self):
        return set(self.state.glob(self.program.name + "-*")) - self.before

    def close(self):
        for copy in self.copies():
            shutil.rmtree(copy, ignore_errors=True)
        if self.mounted:
            subprocess.run(["umount", "-l", str(self.folder)])


def tip_ids(listing):
    for line in listing.splitlines():
        if line.startswith("tip ids (ANSI):"):
            return line.split(":", 1)[1].split()
    return []


def main():
    wine = len(sys.argv) == 8 and sys.argv[4] == "--wine-run" and \
        sys.argv[6] == "--build"
    if len(sys.argv) != 4 and not wine:
        print(__doc__)
        return 2
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("user_copy_test: skipped (needs root and unshare for a "
              "read-only bind mount)")
        return SKIP
    problems = []

    def expect(condition, text):
        if not condition:
            problems.append(text)

    with tempfile.TemporaryDirectory(prefix="kestnet-usercopy-") as base:
        base = pathlib.Path(base)
        server = TipServer(sys.argv[3], base, TIPS_JSON)
        hosts = []
        try:
            def make_host(name, read_only):
                if wine:
                    return WineHost(base / name, sys.argv[1], sys.argv[2],
                                    sys.argv[5], sys.argv[7], read_only)
                return Host(base / name, base / ("state-" + name.replace("/", "-")),
                            sys.argv[1], sys.argv[2])

            # Installed where the user may not write.
            host = make_host("Program Files/Tips", True)
            hosts.append(host)
            installed = kest_xml(server.url)
            host.install(installed)
            before = sorted(p.name for p in host.folder.iterdir())

            host.run("sync", read_only=True)
            copies = list(host.copies())
            expect(len(copies) == 1, "copies made: %s" % copies)
            if len(copies) == 1:
                copy = copies[0]
                if not wine:
                    expect(stat.S_IMODE(copy.stat().st_mode) == 0o700 and
                           stat.S_IMODE(host.state.stat().st_mode) == 0o700,
                           "the user folder is not 0700")
                expect((host.folder / "kest.xml").read_bytes() == installed,
                       "the installed kest.xml changed")
                expect(sorted(p.name for p in host.folder.iterdir()) == before,
                       "files appeared beside the host: %s" %
                       sorted(p.name for p in host.folder.iterdir()))
                saved = (copy / "kest.xml").read_bytes()
                expect(b'<TID id="57">' in saved and b'<TID id="9">' not in saved,
                       "the copy does not hold the run's tips:\n%r" % saved)
                log = (copy / "kestnet.log").read_bytes()
                expect(log.count(RECORD) == 1,
                       "the record of the copy %d times:\n%r" %
                       (log.count(RECORD), log))
                # Records escape a backslash as two.
                shown = ("\\\\%s\\\\" if wine else "/%s/") % copy.name
                expect(b"folder=" in log and
                       log.split(b"folder=")[1].split(b",")[0].endswith(
                           shown.encode()),
                       "the record does not name the copy's folder:\n%r" % log)

                # The next start serves the copy; its run saves there, with
                # no second record.
                ids = tip_ids(host.run("list", read_only=True))
                expect(ids == ["57", "58"], "next start serves %s" % ids)
                host.run("sync", read_only=True)
                log = (copy / "kestnet.log").read_bytes()
                expect(log.count(RECORD) == 1,
                       "a run on the copy repeated the record")

                # An upgrade: the installed file's KEYWORDS change.
                upgraded = kest_xml(server.url, ("title", "body", "link"))
                host.install(upgraded)
                ids = tip_ids(host.run("list", read_only=True))
                expect(ids == ["9"], "after an upgrade the start serves %s, "
                       "not the installed tip" % ids)
                host.run("sync", read_only=True)
                saved = (copy / "kest.xml").read_bytes()
                expect(b'name="link"' in saved and b'<TID id="57">' in saved,
                       "the copy was not started anew from the upgrade")
                log = (copy / "kestnet.log").read_bytes()
                expect(log.count(RECORD) == 2,
                       "the copy's new start made %d records, not 2" %
                       log.count(RECORD))
                expect((host.folder / "kest.xml").read_bytes() == upgraded,
                       "the upgraded kest.xml changed")

            # A folder the host can write: everything stays beside it.
            writable = make_host("writable", False)
            hosts.append(writable)
            writable.install(installed)
            writable.run("sync", read_only=False)
            saved = (writable.folder / "kest.xml").read_bytes()
            expect(b'<TID id="57">' in saved, "a writable host did not save")
            log = (writable.folder / "kestnet.log").read_bytes()
            expect(RECORD not in log, "a writable host made a copy record")
            expect(not writable.copies(), "a writable host made a user folder")
        finally:
            server.stop()
            for made in hosts:
                made.close()
    for problem in problems:
        print("user_copy_test: " + problem)
    if not problems:
        print("user_copy_test: refused save, copy, next start, upgrade and "
              "writable folder as expected")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
