#!/usr/bin/env python3
"""A sample host with the samples' kest.xml of no tips, against the sample
tips served by kestnet-publish serve on 127.0.0.1: what the archives'
quick start does, in the build tree.

  synced_sample.py KEST_XML -- RUN_IN_FOLDER_ARGUMENTS...

The sample catalogue (samples/tips.json) is published into a temporary
folder and served on a port the system chooses; KEST_XML, pointed at that
port, goes beside the program (run_in_folder.py, which gets the arguments
after --). The server is stopped and the folder removed afterwards.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PUBLISH = os.path.join(ROOT, "tools", "publish", "kestnet-publish")
RUN_IN_FOLDER = os.path.join(ROOT, "tests", "support", "run_in_folder.py")


def main(argv):
    kest_xml, separator, arguments = argv[0], argv[1], argv[2:]
    if separator != "--":
        raise SystemExit(__doc__)
    folder = tempfile.mkdtemp(prefix="kestnet-synced-sample-")
    server = None
    try:
        site = os.path.join(folder, "site")
        subprocess.run([sys.executable, PUBLISH,
                        os.path.join(ROOT, "samples", "tips.json"), site],
                       check=True, stdout=subprocess.DEVNULL, timeout=60)
        server = subprocess.Popen(
            [sys.executable, PUBLISH, "serve", site, "--listen",
             "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
        first = server.stdout.readline()
        if "http://127.0.0.1:" not in first:
            print(f"FAULT: serve did not start: {first!r}")
            return 1
        port = first.split("http://127.0.0.1:")[1].split()[0]
        with open(kest_xml, encoding="utf-8") as f:
            text = f.read()
        if "127.0.0.1:8080" not in text:
            print(f"FAULT: {kest_xml} does not ask 127.0.0.1:8080")
            return 1
        pointed = os.path.join(folder, "kest.xml")
        with open(pointed, "w", encoding="utf-8") as out:
            out.write(text.replace("127.0.0.1:8080", f"127.0.0.1:{port}"))
        return subprocess.run([sys.executable, RUN_IN_FOLDER, "--kest-xml",
                               pointed, *arguments], timeout=180).returncode
    finally:
        if server is not None:
            server.terminate()
            server.wait(10)
            server.stdout.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
