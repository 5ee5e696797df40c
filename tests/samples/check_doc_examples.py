#!/usr/bin/env python3
"""Checks that the code shown in docs/*.md is the code that is built.

  check_doc_examples.py SOURCE_DIR

A fenced block right after a line "<!-- file: PATH -->" must hold the whole
file PATH (relative to SOURCE_DIR), byte for byte; the sample builds and
tests compile and run those files, so the docs show code that works.
"""
import glob
import os
import re
import sys

MARK = re.compile(r"^<!-- file: (\S+) -->\n```[a-z+]*\n(.*?)^```$",
                  re.MULTILINE | re.DOTALL)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = sys.argv[1]
    faults, shown = 0, 0
    for doc in sorted(glob.glob(os.path.join(root, "docs", "*.md"))):
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        for path, block in MARK.findall(text):
            shown += 1
            try:
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    source = f.read()
            except OSError as error:
                print(f"FAULT: {os.path.basename(doc)} shows {path}: {error}")
                faults += 1
                continue
            if block != source:
                print(f"FAULT: {os.path.basename(doc)} shows {path}, "
                      "but not as the file is")
                faults += 1
            else:
                print(f"{os.path.basename(doc)}: {path} as built")
    if shown == 0:
        print("FAULT: no example marked in docs/*.md")
        faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
