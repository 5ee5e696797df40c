#!/usr/bin/env python3
"""kesthost.exe under Wine in host folders as users have them.

The folders are named in Japanese, in Greek, with a character outside the
BMP, with a full path longer than 260 characters, and in plain ASCII as the
control. In each folder, run as a user would start the host from the Linux
side (a Windows program cannot start one from a path past MAX_PATH, not
even under Wine):

  - without kest.xml: kestnet.log is written in the host folder, and its
    record of the failed load shows the path in the ANSI code page;
  - with kest.xml: the stored tips are served, and the companion library
    beside the host gets the product id and edition;
  - a synchronisation against the tip server: the server's tips are served
    and saved in kest.xml, and no temporary file is left;
  - a synchronisation over a read-only kest.xml: the save fails after its
    short wait, the file stays as it was, the record of the failed save
    shows the path, and no temporary file is left.

Wine reads the names of Linux files only under a UTF-8 locale. Code page
1252 comes with LC_ALL=C.UTF-8; code page 932 with a ja_JP.UTF-8 locale that
localedef makes in a folder of this test's own (LOCPATH), which leaves the
system's locales alone.

  host_folders_test.py --code-page {1252,932} --build BUILD --wine-run SH
      --host EXE --library DLL --companion DLL --tipserver PY
"""

import argparse
import concurrent.futures
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from tip_server_child import TipServer  # noqa: E402

# A long path: five folders of 60 characters.
LONG = "/".join(["long-folder-%d-" % i + "x" * 46 for i in range(5)])

# Each folder name, and how the records spell it in each ANSI code page:
# a character the code page lacks is "?", one for each UTF-16 unit.
FOLDERS = [
    ("ascii-control", {"1252": b"ascii-control", "932": b"ascii-control"}),
    ("日本語のフォルダ", {"1252": b"?" * 8, "932": "日本語のフォルダ".encode("cp932")}),
    ("Ελληνικά", {"1252": b"?" * 8, "932": "Ελληνικ".encode("cp932") + b"?"}),
    ("😀 host", {"1252": b"?? host", "932": b"?? host"}),
    (LONG, {"1252": LONG.encode(), "932": LONG.encode()}),
]

TIPS_JSON = """{"pid_obj": "list", "tid_obj": "fields", "products": {
  "1001": {"editions": ["2"], "tips": {
    "57": {"title": "Welcome", "body": "Press F1"},
    "58": {"title": "Update ready", "body": "Restart now"}}}}}"""

SERVED = (b"tips: 2\n"
          b"tip ids (ANSI): 57 58\n"
          b"tip ids (UTF-16): 57 58\n"
          b"tip 57\n  1: Welcome\n  2: Press F1\n"
          b"tip 58\n  1: Update ready\n  2: Restart now\n")


def saved_tip(tid, title, body):
    return ("\t<TID id=\"%s\">\r\n"
            "\t\t<FIELD name=\"title\">%s</FIELD>\r\n"
            "\t\t<FIELD name=\"body\">%s</FIELD>\r\n"
            "\t</TID>\r\n" % (tid, title, body))


def kest_xml(url, tips):
    """kest.xml in the layout the library saves."""
    return ("<?xml version=\"1.0\"?>\r\n"
            "<HOST url=\"%s\">\r\n"
            "\t<PID obj=\"list\" id=\"1001\" edition=\"2\"/>\r\n"
            "\t<TID obj=\"fields\"/>\r\n"
            "</HOST>\r\n"
            "<KEYWORDS>\r\n"
            "\t<KEYWORD id=\"1\" name=\"title\"/>\r\n"
            "\t<KEYWORD id=\"2\" name=\"body\"/>\r\n"
            "</KEYWORDS>\r\n"
            "<TIPS>\r\n%s</TIPS>\r\n" % (url, tips)).encode()



class Folder:
    """One host folder: kesthost, the library and the companion copied in."""

    def __init__(self, base, name, args, env):
        self.path = os.path.join(base, name)
        # The current folder of its runs: a folder of its own elsewhere.
        self.elsewhere = tempfile.mkdtemp(dir=os.path.dirname(base))
        self.args = args
        self.env = env
        os.makedirs(self.path)
        for built in (args.host, args.library, args.companion):
            shutil.copy(built, self.path)
        self.host = os.path.join(self.path, os.path.basename(args.host))
        # The path as the library writes it: Wine's drive Z: is /.
        self.config_path = "Z:%s/kest.xml" % self.path

    def file(self, name):
        return os.path.join(self.path, name)

    def read(self, name):
        try:
            with open(self.file(name), "rb") as data:
                return data.read()
        except FileNotFoundError:
            return b""

    def write(self, name, data):
        with open(self.file(name), "wb") as out:
            out.write(data)

    def temporaries(self):
        return [n for n in os.listdir(self.path) if n.startswith("kest.xml.tmp.")]

    def run(self, *arguments):
        """kesthost ARGUMENTS, started in another folder; its output."""
        done = subprocess.run(
            [self.args.wine_run, "--in", self.args.build, self.host] +
            list(arguments), cwd=self.elsewhere, env=self.env,
            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError("kesthost %s ended with %d: %r" % (
                " ".join(arguments), done.returncode, done.stderr[-2000:]))
        return done.stdout.replace(b"\r\n", b"\n")

    def after_sync(self):
        output = self.run("sync", "--keywords", "1,2")
        return output[output.find(b"== after\n") + 9:]


def record(method, message):
    return b"[kestnet] " + method + b": " + message + b"\r\n"


def check_folder(name, spelled, args, env, url):
    """The four runs in one folder; a list of what went wrong."""
    faults = []

    def expect(ok, what):
        if not ok:
            faults.append(what)

    folder = Folder(args.base, name, args, env)
    shown = b"Z:" + args.base.encode() + b"/" + spelled + b"/kest.xml"

    # No kest.xml: the log lands in the host folder, never the current one.
    folder.run("list", "--keywords", "1,2")
    log = folder.read("kestnet.log")
    expect(record(b"KestConfig::KestConfig", b"load xml failed. xml=" + shown)
           in log, "load record: %r" % log)
    expect(not os.listdir(folder.elsewhere), "kestnet.log in the current folder")

    # The stored tips are served; the companion gets its two texts. The
    # host finds its keyword ids in the kest.xml beside it, by its own path.
    stale = kest_xml(url, saved_tip("50", "Stale", "Gone"))
    folder.write("kest.xml", stale)
    output = folder.run("list")
    expect(b"tip 50\n  1: Stale\n  2: Gone\n" in output, "list: %r" % output)
    expect(folder.read("vomdal-calls.txt").endswith(b"4096 1001\n4097 2\n"),
           "companion: %r" % folder.read("vomdal-calls.txt"))

    # A synchronisation serves and saves the server's tips.
    output = folder.after_sync()
    expect(output == SERVED, "sync: %r" % output)
    saved = kest_xml(url, saved_tip("57", "Welcome", "Press F1") +
                     saved_tip("58", "Update ready", "Restart now"))
    expect(folder.read("kest.xml") == saved,
           "saved kest.xml: %r" % folder.read("kest.xml"))
    expect(not folder.temporaries(), "left: %r" % folder.temporaries())

    # A read-only kest.xml is not replaced: the save gives up cleanly.
    folder.write("kest.xml", stale)
    os.chmod(folder.file("kest.xml"), stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
    output = folder.after_sync()
    os.chmod(folder.file("kest.xml"), stat.S_IRUSR | stat.S_IWUSR)
    expect(output == SERVED, "sync over read-only: %r" % output)
    expect(folder.read("kest.xml") == stale, "read-only kest.xml changed")
    log = folder.read("kestnet.log")
    expect(record(b"KestConfig::~KestConfig", b"save xml failed. xml=" + shown)
           in log, "save record: %r" % log[-600:])
    expect(not folder.temporaries(), "left: %r" % folder.temporaries())
    return faults


def environment(code_page, base):
    env = dict(os.environ)
    if code_page == "1252":
        env["LC_ALL"] = "C.UTF-8"
        return env
    locales = os.path.join(base, "locales")
    os.makedirs(locales)
    made = subprocess.run(
        ["localedef", "-i", "ja_JP", "-f", "UTF-8",
         os.path.join(locales, "ja_JP.UTF-8")],
        capture_output=True, timeout=120)
    if made.returncode != 0:
        raise RuntimeError("localedef: %r" % made.stderr[-500:])
    env["LOCPATH"] = locales
    env["LC_ALL"] = "ja_JP.UTF-8"
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--code-page", choices=["1252", "932"], required=True)
    for option in ("build", "wine-run", "host", "library", "companion",
                   "tipserver"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    for option in ("build", "wine_run", "host", "library", "companion",
                   "tipserver"):
        setattr(args, option, os.path.abspath(getattr(args, option)))

    work = tempfile.mkdtemp(prefix="kestnet-host-folders-")
    server = None
    try:
        args.base = os.path.join(work, "hosts")
        os.makedirs(args.base)
        env = environment(args.code_page, work)
        server = TipServer(args.tipserver, work, TIPS_JSON, request_log=True)
        failed = 0
        with concurrent.futures.ThreadPoolExecutor(len(FOLDERS)) as pool:
            checks = [(name, pool.submit(check_folder, name,
                                         spelled[args.code_page], args, env,
                                         server.url))
                      for name, spelled in FOLDERS]
            for name, check in checks:
                try:
                    faults = check.result()
                except Exception as error:  # a run that failed or hung
                    faults = [repr(error)]
                label = name if len(name) < 40 else name[:37] + "..."
                print("%-40s %s" % (label, "ok" if not faults else "FAILED"))
                for fault in faults:
                    print("    " + fault)
                failed += 1 if faults else 0
        return 1 if failed else 0
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
