#!/usr/bin/env python3
"""Runs a program as a host ships: copied into a fresh folder beside the
files it needs and, when given, a kest.xml.

  run_in_folder.py [--runner ARG]... [--copy FILE]... [--kest-xml FILE]
                   [--expect TEXT]... [--timeout SECONDS] PROGRAM [ARGS...]

PROGRAM is copied into the folder and run from there, after the runner's
arguments (for example --runner=wine-run.sh --runner=--in --runner=BUILD).
The run passes when the program exits with 0 and its output holds every
TEXT. The folder is removed afterwards, whatever happened.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def main(argv):
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--runner", action="append", default=[])
    parser.add_argument("--copy", action="append", default=[])
    parser.add_argument("--kest-xml")
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("program")
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args(argv)

    folder = tempfile.mkdtemp(prefix="kestnet-host-")
    try:
        for path in options.copy + [options.program]:
            shutil.copy(path, folder)
        if options.kest_xml:
            shutil.copy(options.kest_xml, os.path.join(folder, "kest.xml"))
        program = os.path.join(folder, os.path.basename(options.program))
        result = subprocess.run(
            options.runner + [program] + options.arguments, cwd=folder,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, timeout=options.timeout)
        output = result.stdout.decode("utf-8", "replace")
        sys.stdout.write(output)
        missing = [text for text in options.expect if text not in output]
        for text in missing:
            print(f"FAULT: output lacks {text!r}")
        if result.returncode != 0:
            print(f"FAULT: exit status {result.returncode}")
        return 0 if result.returncode == 0 and not missing else 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
