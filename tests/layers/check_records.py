#!/usr/bin/env python3
"""Holds the library's log records to the record table of docs/log-records.md.

Every LogLine call of the library names its method through a constant of
log/record_methods.h and gives its text as a literal format; each pair
(method, format) must be a row of the table, and each row must still be
written somewhere, so neither a new record nor a dropped one goes unseen.

    check_records.py [REPO]        exit 1, naming each unlisted record
"""
import pathlib
import re
import sys

LIBRARY = ("api", "core", "sync", "config", "model", "log", "text", "xml",
           "platform")
CONSTANT = re.compile(r'inline constexpr char (k\w+)\[\] = "([^"]+)";')
CALL = re.compile(r'LogLine\(\s*([\w:]+)\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|\s*`(.+)`\s*\|")


def methods(repo):
    text = (repo / "log" / "record_methods.h").read_text(encoding="utf-8")
    return {f"record::{name}": value for name, value in CONSTANT.findall(text)}


def written(repo, names):
    """(method, format) of every LogLine call, and the calls that break the
    rules (a method spelled out, a format that is not a literal)."""
    records, problems = {}, []
    for folder in LIBRARY:
        for path in sorted((repo / folder).rglob("*.cpp")):
            text = path.read_text(encoding="utf-8")
            for start in (m.start() for m in re.finditer(r"\bLogLine\(", text)):
                if text[:start].rstrip().endswith("void"):
                    continue  # the definition
                where = f"{path.relative_to(repo)}:{text.count(chr(10), 0, start) + 1}"
                match = CALL.match(text, start)
                if not match or match.group(1) not in names:
                    problems.append(f"{where}: LogLine without a record:: "
                                    "method and a literal format")
                    continue
                parts = re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(2))
                records[(names[match.group(1)], "".join(parts))] = where
    return records, problems


def listed(repo):
    rows = set()
    doc = repo / "docs" / "log-records.md"
    for line in doc.read_text(encoding="utf-8").splitlines():
        match = ROW.match(line)
        if match:
            rows.add((match.group(1), match.group(2)))
    return rows


def main():
    repo = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[2])
    records, problems = written(repo, methods(repo))
    rows = listed(repo)
    for (method, text), where in sorted(records.items(), key=lambda r: r[1]):
        if (method, text) not in rows:
            problems.append(f"{where}: {method}: \"{text}\" is not in "
                            "docs/log-records.md")
    for method, text in sorted(rows - records.keys()):
        problems.append(f"docs/log-records.md lists {method}: \"{text}\", "
                        "which the library no longer writes")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"check_records: {len(records)} records, each in "
              "docs/log-records.md")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
