#!/usr/bin/env python3
"""Holds the library's includes to the layer table of docs/architecture.md.

The table under "## Layers" lists the library's folders in rows, top to
bottom. A file may include its own folder, the public header and folders of
lower rows; folders of one row never include each other. Only platform/
includes the operating system's headers. Every folder that adds sources to
the library must have a row, so a new folder cannot slip past the check.

    check_layers.py [REPO]        exit 1, naming each bad include
"""
import pathlib
import re
import sys

OS_HEADERS = re.compile(
    r"^(windows|winsock2|ws2tcpip|unistd|pthread|dlfcn|iconv|fcntl|sys/.*)\.h$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
ROW = re.compile(r"^\|\s*\d+\s*\|(.*)\|\s*$")


def layer_rows(architecture):
    """The folder names of each row of the Layers table, top row first."""
    rows, inside = [], False
    for line in architecture.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            inside = line.strip() == "## Layers"
            continue
        match = ROW.match(line) if inside else None
        if match:
            rows.append(re.findall(r"`([a-z_]+)/`", match.group(1)))
    return rows


def library_folders(repo):
    """Top-level folders whose CMakeLists.txt adds sources to the library."""
    return {
        path.parent.name
        for path in repo.glob("*/CMakeLists.txt")
        if "target_sources(kestnet_objects" in path.read_text(encoding="utf-8")
    }


def main():
    repo = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[2])
    rows = layer_rows(repo / "docs" / "architecture.md")
    if not rows:
        print("check_layers: docs/architecture.md has no Layers table")
        return 1
    rank = {folder: i for i, row in enumerate(rows) for folder in row}
    problems = []
    for folder in sorted(library_folders(repo) - rank.keys()):
        problems.append(f"{folder}/ adds to the library but has no row in "
                        "the Layers table of docs/architecture.md")
    for folder in sorted(rank):
        if not (repo / folder).is_dir():
            problems.append(f"the Layers table names {folder}/, which does "
                            "not exist")
            continue
        for path in sorted((repo / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, name = match.groups()
                where = f"{path.relative_to(repo)}:{number}"
                if kind == "<":
                    if folder != "platform" and OS_HEADERS.match(name):
                        problems.append(f"{where}: <{name}> outside platform/")
                    continue
                target = name.split("/", 1)[0] if "/" in name else None
                if target is None or target == folder:
                    continue
                if target not in rank:
                    continue  # a header beside the library, as kestnet.h
                if rank[target] <= rank[folder]:
                    how = "beside" if rank[target] == rank[folder] else "above"
                    problems.append(f'{where}: "{name}" is {how} {folder}/')
    for problem in problems:
        print(problem)
    if not problems:
        print("check_layers: every include points down "
              + " > ".join("/".join(row) for row in rows))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
