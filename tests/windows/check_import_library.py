#!/usr/bin/env python3
"""Checks the member names of import libraries.

  check_import_library.py AR BUILD_FOLDER LIBRARY...

A member named after a path (a '/' or '\\' in it, or the name of the build
folder) would carry the build machine's layout into a shipped library.
"""
import os
import subprocess
import sys


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    tool, build = sys.argv[1], os.path.abspath(sys.argv[2])
    faults = 0
    for library in sys.argv[3:]:
        members = subprocess.run([tool, "t", library], check=True, text=True,
                                 stdout=subprocess.PIPE).stdout.split()
        print(f"{os.path.basename(library)}: {len(members)} members,",
              ", ".join(sorted(set(members))))
        if not members:
            print(f"FAULT: {library} has no members")
            faults += 1
        for member in members:
            if "/" in member or "\\" in member or \
                    os.path.basename(build) in member or "CMakeFiles" in member:
                print(f"FAULT: {library}: member {member!r} names a path")
                faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
